// ov: own unit (file-local names shared with other files)
// What a caller passes in, over the exports that take it:
// - a byte input given as a null pointer with a nonzero length: every
//   export answers 33 before reading anything (never reads at the length
//   claimed), whatever its other arguments; a BOOL answer is 0 and a void
//   export does nothing;
// - a time that is no calendar time (month 13, the 31st of April, the 29th
//   of February of a common year, hour 24, minute or second 60 ...) is
//   refused by every export that takes one, with local times and with
//   "UseUTCTime" set; a calendar time is taken.

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "keys/testing/PrivateKeyTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<uint8_t>;
using keytest::FixtureContainer;
using keytest::FixtureUser;
using ovtest::SigningFixtures;

// 2147483647, the largest value that is still positive as a signed 32-bit number, so a signed
// length check cannot reject it as negative. Paired with a null pointer, an export that read its
// input at this length would fault instead of answering.
constexpr DWORD kLong = 0x7FFFFFFF;

// One call with all its arguments already bound. The name is printed when the expectation fails
// and, where an export has several byte inputs, says in parentheses which of them is null.
struct InputRow {
  const char* name;
  std::function<DWORD()> call;
};

// The refusal is kept per row because it differs: the transport header exports answer
// OV_ERROR_BAD_PARAMETER, the verifying and certificate lookup exports OV_ERROR_DATA_FORMAT. The
// time is the one argument left open, so the same row serves bad and good times.
struct TimeRow {
  const char* name;
  DWORD dwRefused;  // the export's answer to a time that is no calendar time
  std::function<DWORD(const SYSTEMTIME*)> call;
};

struct Time {
  const char* name;
  SYSTEMTIME time;
};

// {year, month, day of week, day, hour, minute, second, milliseconds}
const Time kNoCalendarTimes[] = {
    {"month 13", {2024, 13, 0, 15, 12, 30, 30, 0}},
    {"month 0", {2024, 0, 0, 15, 12, 30, 30, 0}},
    {"day 0", {2024, 6, 0, 0, 12, 30, 30, 0}},
    {"day 32", {2024, 1, 0, 32, 12, 30, 30, 0}},
    {"April 31", {2024, 4, 0, 31, 12, 30, 30, 0}},
    {"February 29, 2023", {2023, 2, 0, 29, 12, 30, 30, 0}},
    {"February 30, 2024", {2024, 2, 0, 30, 12, 30, 30, 0}},
    {"hour 24", {2024, 6, 0, 15, 24, 0, 0, 0}},
    {"minute 60", {2024, 6, 0, 15, 12, 60, 0, 0}},
    {"second 60", {2024, 6, 0, 15, 12, 30, 60, 0}},
};

// Now as the national local time the library's clock gives (a time the
// fixture certificates are valid at).
SYSTEMTIME Now() {
  // Adding 10800 seconds before gmtime_r gives UTC+3 whatever time zone the machine is set to:
  // 22:30 UTC becomes 01:30 of the next day, with the date carried over.
  const std::time_t t = std::time(nullptr) + 3 * 3600;
  std::tm tm = {};
  gmtime_r(&t, &tm);
  SYSTEMTIME st = {};
  // tm counts years from 1900 and months from 0, SYSTEMTIME from year 0 and month 1: June 2024
  // arrives as 124 and 5 and leaves as 2024 and 6. The day of week and the milliseconds stay 0.
  st.wYear = WORD(tm.tm_year + 1900);
  st.wMonth = WORD(tm.tm_mon + 1);
  st.wDay = WORD(tm.tm_mday);
  st.wHour = WORD(tm.tm_hour);
  st.wMinute = WORD(tm.tm_min);
  st.wSecond = WORD(tm.tm_sec);
  return st;
}

// SetUp makes real material with the fixture user's key: a certificate, a signature, a hash and a
// signed file over the same bytes. The row builders then vary one argument around it, so a
// calendar time can lead to a full success and not merely to a different error.
class CallerArguments : public keytest::FixtureLibrarySuite {
 protected:
  void SetUp() override {
    keytest::FixtureLibrarySuite::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // tested here before the library is used.
    if (IsSkipped() || HasFatalFailure())
      return;
    // The key must be read before the signing calls below, and its certificate is the one used as
    // m_own.
    ASSERT_EQ(s_library->ReadKey(FixtureUser::NationalM257, FixtureContainer::PFX), 0u);
    m_own = SigningFixtures::Read(s_library->Fixtures().Certificate(FixtureUser::NationalM257));
    ASSERT_FALSE(m_own.empty());
    OrvelCertificateInfoEx* pInfo = nullptr;
    ASSERT_EQ(OVParseCertificateEx(m_own.data(), DWORD(m_own.size()), &pInfo), 0u);
    // Assigning to std::string copies the texts, so they outlive the record freed two lines on.
    m_issuer = pInfo->issuer;
    m_serial = pInfo->serial;
    OVFreeCertificateInfoEx(pInfo);
    // The file holds the same bytes as m_data, so the file row and the in-memory rows verify the
    // same content.
    m_dir.Write("data.bin", m_data);
    ASSERT_EQ(OVSignFile(Path("data.bin"), Path("data.p7s"), TRUE), 0u);
    char* pszText = nullptr;
    ASSERT_EQ(OVSignData(m_data.data(), DWORD(m_data.size()), &pszText, nullptr, nullptr), 0u);
    // The text is copied and handed back to the library at once, which leaves pszText free for the
    // hash call.
    m_sign = pszText;
    OVFreeMemory(pszText);
    ASSERT_EQ(OVHashData(m_data.data(), DWORD(m_data.size()), &pszText, nullptr, nullptr), 0u);
    m_hash = pszText;
    OVFreeMemory(pszText);
  }
  // The refusal test ends its loop with UseUTCTime at 1, and the setting belongs to the library,
  // not to this object. Putting it back to 0 keeps later tests on local time, and the reset ends
  // an implicit stream that a failed row may have left running.
  void TearDown() override {
    UseUTCTime(0);
    OVResetOperation();
  }
  // ASSERT_EQ needs a function returning void, and on failure it leaves only this helper: the
  // failure is recorded, but the calling test goes on.
  static void UseUTCTime(uint32_t dwValue) {
    ASSERT_EQ(OVSetRuntimeParameter("UseUTCTime", &dwValue, sizeof dwValue), 0u);
  }
  const char* Path(const std::string& name) {
    m_paths.push_back(m_dir.Path(name));
    return m_paths.back().c_str();
  }

  // Every output an export could hand out; freed at the end of the test.
  struct Outputs {
    char* pszText = nullptr;
    BYTE* pData = nullptr;
    DWORD dwLength = 0;
    DWORD dwNumber = 0;
    OrvelCertificateInfoEx* pInfo = nullptr;
    // gtest builds a new fixture object for each test, so this runs once per test, after its last
    // row. It matters when a row hands something out against expectation.
    ~Outputs() {
      OVFreeMemory(pszText);
      OVFreeMemory(pData);
      if (pInfo != nullptr)
        OVFreeCertificateInfoEx(pInfo);
    }
  };

  // The answer has to be 33 even where another argument is unusable. "AAAA", for instance, is
  // Base64 for three zero bytes, neither a signature nor an envelope, so the null input must be
  // refused before that text is judged. The rows hold pointers into the fixture and may not
  // outlive it.
  std::vector<InputRow> InputRows() {
    // Capturing o by reference binds the closures to m_outputs itself, not to this local name, so
    // they stay valid after the function returns.
    Outputs& o = m_outputs;
    const BYTE* pOwn = m_own.data();
    const DWORD dwOwn = DWORD(m_own.size());
    const BYTE* pData = m_data.data();
    const DWORD dwData = DWORD(m_data.size());
    const char* pszSign = m_sign.c_str();
    const char* pszIssuer = m_issuer.c_str();
    const char* pszSerial = m_serial.c_str();
    return {
        {"OVSignData", [&o] { return OVSignData(nullptr, kLong, &o.pszText, nullptr, nullptr); }},
        {"OVRawSignData", [&o] { return OVRawSignData(nullptr, kLong, &o.pszText, nullptr, nullptr); }},
        {"OVRawSignHash", [&o] { return OVRawSignHash(nullptr, nullptr, kLong, &o.pszText, nullptr, nullptr); }},
        {"OVSignHash", [&o] { return OVSignHash(nullptr, nullptr, kLong, &o.pszText, nullptr, nullptr); }},
        {"OVNBUSignData", [&o] { return OVNBUSignData(nullptr, kLong, 0, &o.pszText, nullptr, nullptr); }},
        {"OVAppendSign (data)",
         [&o, pszSign] { return OVAppendSign(nullptr, kLong, pszSign, nullptr, 0, &o.pszText, nullptr, nullptr); }},
        {"OVAppendSign (previous)",
         [&o, pData, dwData] {
           // The row above nulls the data and gives the previous signature as text. Here the data
           // is right, and the text is null so that the signature is taken from the binary pair,
           // which is the null one.
           return OVAppendSign(pData, dwData, nullptr, nullptr, kLong, &o.pszText, nullptr, nullptr);
         }},
        {"OVSignDataContinueCtx",
         [] {
           OrvelOperationContext* pContext = nullptr;
           const DWORD dwResult = OVSignDataContinueCtx(&pContext, nullptr, kLong);
           // Should the call create a context although it refuses the input, it is released here.
           if (pContext != nullptr)
             OVResetOperationCtx(pContext);
           return dwResult;
         }},
        {"OVVerifyData",
         [pszSign] {
           // Zeroed first, because the record is freed below even when the refused call has
           // written nothing to it.
           OrvelSignInfo info = {};
           const DWORD dwResult = OVVerifyData(nullptr, kLong, pszSign, nullptr, 0, &info);
           OVFreeSignInfo(&info);
           return dwResult;
         }},
        {"OVRawVerifyDataEx (certificate)",
         [pData, dwData] { return OVRawVerifyDataEx(nullptr, kLong, pData, dwData, "AAAA", nullptr, 0, nullptr); }},
        {"OVGetSignsCount", [&o] { return OVGetSignsCount(nullptr, nullptr, kLong, &o.dwNumber); }},
        {"OVGetSignerInfo",
         [&o] { return OVGetSignerInfo(0, nullptr, nullptr, kLong, &o.pInfo, &o.pData, &o.dwLength); }},
        {"OVCheckDataStruct", [] { return OVCheckDataStruct(nullptr, kLong); }},
        {"OVHashData", [&o] { return OVHashData(nullptr, kLong, &o.pszText, nullptr, nullptr); }},
        {"OVHashDataWithParams (certificate)",
         [&o, pData, dwData] {
           return OVHashDataWithParams(nullptr, kLong, pData, dwData, &o.pszText, nullptr, nullptr);
         }},
        {"OVHashDataContinue", [] { return OVHashDataContinue(nullptr, kLong); }},
        {"OVGetMACData", [&o] { return OVGetMACData(nullptr, kLong, "password", &o.pszText, nullptr, nullptr); }},
        {"OVEnvelopData",
         [&o, pszIssuer, pszSerial] {
           return OVEnvelopData(pszIssuer, pszSerial, FALSE, nullptr, kLong, &o.pszText, nullptr, nullptr);
         }},
        {"OVDevelopData",
         [&o] { return OVDevelopData(nullptr, nullptr, kLong, &o.pData, &o.dwLength, nullptr); }},
        {"OVProtectDataByPassword",
         [&o] { return OVProtectDataByPassword(nullptr, kLong, "password", &o.pszText, nullptr, nullptr); }},
        {"OVUnprotectDataByPassword",
         [&o] { return OVUnprotectDataByPassword(nullptr, nullptr, kLong, "password", &o.pData, &o.dwLength); }},
        {"OVBASE64Encode", [&o] { return OVBASE64Encode(nullptr, kLong, &o.pszText); }},
        {"OVBASE45Encode", [&o] { return OVBASE45Encode(nullptr, kLong, &o.pszText); }},
        {"OVCompressData", [&o] { return OVCompressData(6, nullptr, kLong, &o.pData, &o.dwLength); }},
        {"OVUncompressData", [&o] { return OVUncompressData(nullptr, kLong, &o.pData, &o.dwLength); }},
        {"OVAppendCryptoHeader",
         [&o] { return OVAppendCryptoHeader("UA1", 2, nullptr, kLong, &o.pData, &o.dwLength); }},
        {"OVAppendTransportHeader (data)",
         [&o, pOwn, dwOwn] {
           // This row and the next swap roles: here the certificate is real and the data null,
           // there the data is real and the certificate null. Together they show that each pair is
           // checked by itself.
           return OVAppendTransportHeader("UA1", "f.bin", "r@x.ua", pOwn, dwOwn, nullptr, kLong, &o.pData,
                                          &o.dwLength);
         }},
        {"OVAppendTransportHeader (certificate)",
         [&o, pData, dwData] {
           return OVAppendTransportHeader("UA1", "f.bin", "r@x.ua", nullptr, kLong, pData, dwData, &o.pData,
                                          &o.dwLength);
         }},
        {"OVParseTransportHeader",
         [&o] { return OVParseTransportHeader(nullptr, kLong, &o.dwNumber, &o.pData, &o.dwLength); }},
        {"OVParseCertificateEx", [&o] { return OVParseCertificateEx(nullptr, kLong, &o.pInfo); }},
        {"OVSaveCertificate", [] { return OVSaveCertificate(nullptr, kLong); }},
        {"OVParseCRL",
         [] {
           OrvelCRLDetailedInfo info = {};
           const DWORD dwResult = OVParseCRL(nullptr, kLong, &info);
           OVFreeCRLDetailedInfo(&info);
           return dwResult;
         }},
        {"OVGetSenderInfo (certificate)",
         [&o] {
           BOOL bDynamic = FALSE;
           return OVGetSenderInfo("AAAA", nullptr, 0, nullptr, kLong, &bDynamic, &o.pInfo, &o.pData, &o.dwLength);
         }},
        {"OVReadPrivateKeyBinary", [] { return OVReadPrivateKeyBinary(nullptr, kLong, "password", nullptr); }},
        {"OVSessionLoad",
         [] {
           OrvelSession* pSession = nullptr;
           return OVSessionLoad(nullptr, kLong, &pSession);
         }},
    };
  }

  // The exports that take a time, each with the rest of its arguments
  // right; a verification's info record is freed.
  std::vector<TimeRow> TimeRows() {
    // Plain pointers are taken first so that the [=] closures copy them and refer to nothing on
    // this function's stack. They point into fixture members, which must not change after SetUp.
    const BYTE* pOwn = m_own.data();
    const DWORD dwOwn = DWORD(m_own.size());
    const BYTE* pData = m_data.data();
    const DWORD dwData = DWORD(m_data.size());
    const char* pszSign = m_sign.c_str();
    const char* pszHash = m_hash.c_str();
    const char* pszIn = Path("data.bin");
    const char* pszOut = Path("with-header.bin");
    const char* pszSignFile = Path("data.p7s");
    // The export call is written as the first argument, so it has filled the record before this
    // body frees it. The result passes through unchanged.
    auto verified = [](DWORD r, OrvelSignInfo* pInfo) {
      OVFreeSignInfo(pInfo);
      return r;
    };
    return {
        {"OVAppendTransportHeaderEx", OV_ERROR_BAD_PARAMETER,
         [=](const SYSTEMTIME* pTime) {
           BYTE* pOut = nullptr;
           DWORD dwOut = 0;
           // pOut stays null if the time is refused, and then OVFreeMemory is called on null.
           const DWORD r = OVAppendTransportHeaderEx("UA1", "T", "1.0", pTime, "f.bin", "r@x.ua", pOwn, dwOwn, pData,
                                                     dwData, &pOut, &dwOut);
           OVFreeMemory(pOut);
           return r;
         }},
        {"OVAppendFileTransportHeaderEx", OV_ERROR_BAD_PARAMETER,
         [=](const SYSTEMTIME* pTime) {
           return OVAppendFileTransportHeaderEx("UA1", "T", "1.0", pTime, "f.bin", "r@x.ua", pOwn, dwOwn, pszIn,
                                                pszOut);
         }},
        {"OVVerifyDataOnTime", OV_ERROR_DATA_FORMAT,
         [=](const SYSTEMTIME* pTime) {
           OrvelSignInfo info = {};
           return verified(OVVerifyDataOnTime(pData, dwData, 0, pszSign, nullptr, 0, pTime, &info), &info);
         }},
        {"OVVerifyDataWithParams", OV_ERROR_DATA_FORMAT,
         [=](const SYSTEMTIME* pTime) {
           OrvelSignInfo info = {};
           return verified(OVVerifyDataWithParams(pData, dwData, 0, pszSign, nullptr, 0, pTime, TRUE, FALSE, pOwn,
                                                  dwOwn, FALSE, &info),
                           &info);
         }},
        {"OVVerifyHashOnTime", OV_ERROR_DATA_FORMAT,
         [=](const SYSTEMTIME* pTime) {
           OrvelSignInfo info = {};
           // m_hash was made over the same bytes as m_sign, so the two agree and only the time can
           // decide the answer.
           return verified(OVVerifyHashOnTime(pszHash, nullptr, 0, 0, pszSign, nullptr, 0, pTime, &info), &info);
         }},
        {"OVVerifyFileOnTime", OV_ERROR_DATA_FORMAT,
         [=](const SYSTEMTIME* pTime) {
           OrvelSignInfo info = {};
           return verified(OVVerifyFileOnTime(0, pszSignFile, pszIn, pTime, &info), &info);
         }},
        {"OVVerifyDataOnTimeBegin", OV_ERROR_DATA_FORMAT,
         [=](const SYSTEMTIME* pTime) {
           DWORD r = OVVerifyDataOnTimeBegin(0, pszSign, nullptr, 0, pTime);
           // A bad time is expected to stop at Begin, so data and End follow only for a time that
           // was taken. Whichever step fails first gives the row its answer.
           if (r == 0 && (r = OVVerifyDataContinue(pData, dwData)) == 0) {
             OrvelSignInfo info = {};
             r = verified(OVVerifyDataEnd(&info), &info);
           }
           // Runs on success and failure alike, so that the next call of this row does not meet an
           // implicit stream still in progress.
           OVResetOperation();
           return r;
         }},
        {"OVGetCertificateByEMail", OV_ERROR_DATA_FORMAT,
         [](const SYSTEMTIME* pTime) {
           char szIssuer[1024] = "", szSerial[128] = "";
           return OVGetCertificateByEMail("nobody@example.ua", 1, 0, pTime, szIssuer, szSerial);
         }},
        {"OVGetCertificatesByOCode", OV_ERROR_DATA_FORMAT,
         [](const SYSTEMTIME* pTime) {
           DWORD dwIssuers = 0, dwCertificates = 0;
           return OVGetCertificatesByOCode("00000000", 1, 0, pTime, &dwIssuers, &dwCertificates, nullptr, nullptr);
         }},
    };
  }

  ovtest::TempFolder m_dir{"callerarguments_"};
  std::vector<std::string> m_paths;
  // The content behind m_sign, m_hash, data.bin and data.p7s. Changing it after SetUp would make
  // the verifying rows fail for a reason other than the time.
  Bytes m_data = Bytes(300, 0x5A);
  Bytes m_own;
  std::string m_issuer, m_serial, m_sign, m_hash;
  Outputs m_outputs;
};

// EXPECT_EQ lets the remaining rows run after a failure, so one run lists all the exports that
// answer wrongly.
TEST_F(CallerArguments, ANullInputWithALengthIs33OnEveryExport) {
  for (const InputRow& row : InputRows())
    EXPECT_EQ(row.call(), DWORD(OV_ERROR_DATA_FORMAT)) << row.name;
}

// These forms have no error code to compare. What can be seen is a false answer, or simply a
// return, where a read at the claimed length would fault.
TEST_F(CallerArguments, TheAnswersOfOtherFormsReadNothing) {
  EXPECT_FALSE(OVIsSignedData(nullptr, kLong));
  EXPECT_FALSE(OVIsEnvelopedData(nullptr, kLong));
  // The dialog form has nothing to show; it returns without reading.
  OVShowCertificate("title", nullptr, kLong);
  // The key still signs: the refused inputs changed nothing.
  char* pszSign = nullptr;
  ASSERT_EQ(OVSignData(m_data.data(), DWORD(m_data.size()), &pszSign, nullptr, nullptr), 0u);
  OVFreeMemory(pszSign);
}

// Two settings, nine rows and ten times make 180 calls. Both settings are tried so that a time is
// checked whether it is taken as local or as UTC.
TEST_F(CallerArguments, ATimeThatIsNoCalendarTimeIsRefusedByEveryExportThatTakesOne) {
  for (uint32_t dwUTC : {0u, 1u}) {
    UseUTCTime(dwUTC);
    for (const TimeRow& row : TimeRows())
      for (const Time& bad : kNoCalendarTimes)
        EXPECT_EQ(row.call(&bad.time), row.dwRefused) << row.name << ", " << bad.name << ", UseUTCTime " << dwUTC;
  }
}

TEST_F(CallerArguments, ACalendarTimeIsTaken) {
  const SYSTEMTIME now = Now();
  // 2024 is divisible by 4 and not by 100, so the day exists, and the clock fields stand at their
  // upper limits: 23, 59, 59 and 999.
  const SYSTEMTIME leapDay = {2024, 2, 0, 29, 23, 59, 59, 999};
  for (const TimeRow& row : TimeRows()) {
    const std::string name = row.name;
    // The expected outcome is chosen by the row's name. A new row that holds neither
    // "TransportHeader" nor the prefix "OVVerify" falls to the last branch, which asks only that
    // the answer is not the refusal.
    if (name.find("TransportHeader") != std::string::npos) {
      EXPECT_EQ(row.call(&leapDay), 0u) << row.name;
    } else if (name.find("OVVerify") == 0) {
      // Verifying depends on the certificates being valid at the given time, so these rows get the
      // present and not the fixed leap day.
      EXPECT_EQ(row.call(&now), 0u) << row.name;
    } else {
      // Nothing is found, but the time is taken.
      EXPECT_NE(row.call(&now), row.dwRefused) << row.name;
    }
  }
}

}  // namespace
