// The hashing and sign-info methods over a recording core table: the
// implicit hash stream belongs to the page that began it, and the signer
// methods ask their export only for the output they answer.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "RPCRecordingService.h"

namespace rpchashtest {
namespace {

using rpctest::Args;
using rpctest::Asked;
using rpctest::Record;
using rpctest::RecordingService;
using rpctest::Text;


// These outputs have static storage and are handed out by the stubs below as if the library had
// allocated them, so the matching free stubs must only count calls and never release anything.
char g_szHash[] = "SEFTSA==";
// Three bytes without a terminator, so the length has to travel with the pointer; sizeof gives 3.
BYTE g_abCertificate[] = {'c', 'r', 't'};
char g_szIssuer[] = "CN=Authority";
OrvelCertificateInfoEx g_Info = {};

// Starts from the startup table and replaces the entries these tests reach. The lambdas capture
// nothing, as plain function pointers require, so they report through Record() and Recorder()
// instead of the fixture's members.
OV_INTERFACE HashTable() {
  OV_INTERFACE t = rpctest::StartupTable();
  t.OVFreeMemory = [](void*) { rpctest::Recorder()->Call("OVFreeMemory"); };
  t.OVHashDataBeginWithParams = [](const BYTE* pb, DWORD cb) {
    Record("OVHashDataBeginWithParams", {std::string(reinterpret_cast<const char*>(pb), cb)});
    return OVErrorCode(0);
  };
  t.OVHashDataContinue = [](const BYTE* pb, DWORD cb) {
    Record("OVHashDataContinue", {std::string(reinterpret_cast<const char*>(pb), cb)});
    return OVErrorCode(0);
  };
  t.OVHashDataEnd = [](char** ppsz, BYTE** ppb, DWORD* pcb) {
    // Records only whether each binary output was requested, not the pointer itself, so a test can
    // compare against fixed text.
    Record("OVHashDataEnd", {Asked(ppb), Asked(pcb)});
    *ppsz = g_szHash;
    return OVErrorCode(0);
  };
  t.OVResetOperation = [] { Record("OVResetOperation", {}); };
  t.OVGetSignerInfo = [](DWORD dwIndex, const char* pszSign, const BYTE* pbSign, DWORD cbSign,
                         OrvelCertificateInfoEx** ppInfo, BYTE** ppCertificate, DWORD* pcbCertificate) {
    // Four entries: the index, the signature text, the binary signature's presence with its
    // length, and one digit for each of the three outputs. A null signature of length 0 gives
    // "00".
    Record("OVGetSignerInfo",
           {std::to_string(dwIndex), Text(pszSign), std::string(Asked(pbSign)) + std::to_string(cbSign),
            std::string(Asked(ppInfo)) + Asked(ppCertificate) + Asked(pcbCertificate)});
    // Signers 0 and 1 exist. Index 2 fails before any output is written, so the caller has nothing
    // to free.
    if (dwIndex > 1)
      return OVErrorCode(OV_ERROR_BAD_PARAMETER);
    if (ppInfo != nullptr)
      *ppInfo = &g_Info;
    if (ppCertificate != nullptr && pcbCertificate != nullptr) {
      *ppCertificate = g_abCertificate;
      *pcbCertificate = sizeof g_abCertificate;
    }
    return OVErrorCode(0);
  };
  t.OVFreeCertificateInfoEx = [](OrvelCertificateInfoEx*) { rpctest::Recorder()->Call("OVFreeCertificateInfoEx"); };
  t.OVIsSignedData = [](const BYTE*, DWORD) { return BOOL(FALSE); };
  t.OVShowSignInfo = [](OrvelSignInfo*) { rpctest::Recorder()->Call("OVShowSignInfo"); };
  return t;
}

// The data field is base64: "Y3J0" reaches the library as the bytes "crt", and "YWJj" in kData as
// "abc".
const char kCertificate[] =
    "[{\"className\":\"OrvelByteArray\",\"classVersion\":1,\"classFields\":{\"data\":\"Y3J0\"}}]";
const char kData[] = "[{\"className\":\"OrvelByteArray\",\"classVersion\":1,\"classFields\":{\"data\":\"YWJj\"}}]";

class HashMethods : public RecordingService {
 protected:
  void SetUp() override {
    // The table, the recorded arguments and g_Info outlive or precede the base set-up, so they are
    // put in order before it runs; g_Info is shared between tests and is rebuilt each time.
    m_Table = HashTable();
    Args().clear();
    g_Info = OrvelCertificateInfoEx{};
    g_Info.isFilled = 1;
    g_Info.issuer = g_szIssuer;
    RecordingService::SetUp();
  }
};

TEST_F(HashMethods, TheImplicitHashStreamIsThePagesThatBeganIt) {
  ASSERT_EQ(Run(m_SessionA.get(), kCertificate, &OVSignRPC::OnHashBeginWithParams).dwCode, 0u);
  EXPECT_EQ(Args()["OVHashDataBeginWithParams"], std::vector<std::string>{"crt"});
  // Another page neither feeds nor ends it, nor begins its own over it.
  EXPECT_EQ(Run(m_SessionB.get(), kData, &OVSignRPC::OnContinueHash).dwCode, 2u);
  // Code 2 alone could also come from a library call, so the counts below show that the refused
  // requests never reached the exports.
  EXPECT_EQ(Run(m_SessionB.get(), "[]", &OVSignRPC::OnEndHash).dwCode, 2u);
  EXPECT_EQ(Run(m_SessionB.get(), kCertificate, &OVSignRPC::OnHashBeginWithParams).dwCode, 2u);
  EXPECT_EQ(m_Calls.Calls("OVHashDataContinue"), 0);
  EXPECT_EQ(m_Calls.Calls("OVHashDataBeginWithParams"), 1);
  ASSERT_EQ(Run(m_SessionA.get(), kData, &OVSignRPC::OnContinueHash).dwCode, 0u);
  EXPECT_EQ(Args()["OVHashDataContinue"], std::vector<std::string>{"abc"});
  // An end with a parameter does not end it.
  EXPECT_EQ(Run(m_SessionA.get(), "[1]", &OVSignRPC::OnEndHash).dwCode, 2u);
  // Page B is still refused, which shows that page A's rejected end left its ownership in place.
  EXPECT_EQ(Run(m_SessionB.get(), "[]", &OVSignRPC::OnEndHash).dwCode, 2u);
  const auto end = Run(m_SessionA.get(), "[]", &OVSignRPC::OnEndHash);
  ASSERT_EQ(end.dwCode, 0u);
  EXPECT_EQ(end.result, "\"SEFTSA==\"");
  // Both binary outputs are null because the method answers with the hash as text, and that one
  // text accounts for the single free.
  EXPECT_EQ(Args()["OVHashDataEnd"], (std::vector<std::string>{"0", "0"}));
  EXPECT_EQ(m_Calls.Calls("OVFreeMemory"), 1);
  // Once ended the next page's stream is its own.
  EXPECT_EQ(Run(m_SessionB.get(), kData, &OVSignRPC::OnContinueHash).dwCode, 0u);
  // Page B's continue, without a begin, took the stream, so the former owner is now refused. The
  // count of 2 is one accepted block from each page.
  EXPECT_EQ(Run(m_SessionA.get(), kData, &OVSignRPC::OnContinueHash).dwCode, 2u);
  EXPECT_EQ(m_Calls.Calls("OVHashDataContinue"), 2);
  EXPECT_EQ(m_Calls.Calls("OVResetOperation"), 0);
}

TEST_F(HashMethods, ASignerIsAskedForTheOneOutputItsMethodAnswers) {
  const struct {
    const char* pszWhat;
    rpctest::Handler handler;
    std::string params;
    DWORD dwCode;
    std::string asked;   // record, certificate, its length
    std::string result;  // a piece of the result's text
  } rows[] = {
      {"the record", &OVSignRPC::OnGetSignerInfo, "[1,\"U0lH\"]", 0, "100", "\"issuer\":\"CN=Authority\""},
      {"the certificate", &OVSignRPC::OnGetSignerCertificate, "[0,\"U0lH\"]", 0, "011",
       "{\"classFields\":{\"data\":\"Y3J0\"},\"className\":\"OrvelByteArray\""},
      {"past the last signer: the library's code, no result", &OVSignRPC::OnGetSignerInfo, "[2,\"U0lH\"]", 2, "100",
       "null"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pszWhat);
    // Counters restart for each row, since the free counts below are expected to be exactly 0 or
    // 1.
    m_Calls.Reset();
    const auto outcome = Run(m_SessionA.get(), row.params, row.handler);
    EXPECT_EQ(outcome.dwCode, row.dwCode);
    const std::vector<std::string>& args = Args()["OVGetSignerInfo"];
    // Guards the indexing that follows: a failed size check stops the test before args[3] is read.
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[1], "U0lH");
    EXPECT_EQ(args[2], "00");
    EXPECT_EQ(args[3], row.asked);
    EXPECT_NE(outcome.result.find(row.result), std::string::npos) << outcome.result;
    // An output is freed only if the call succeeded and asked for it. The three rows expect record
    // and certificate frees of 1 and 0, 0 and 1, then 0 and 0.
    EXPECT_EQ(m_Calls.Calls("OVFreeCertificateInfoEx"), row.dwCode == 0 && row.asked[0] == '1' ? 1 : 0);
    EXPECT_EQ(m_Calls.Calls("OVFreeMemory"), row.dwCode == 0 && row.asked[1] == '1' ? 1 : 0);
  }
}

TEST_F(HashMethods, UnsignedDataIsNoErrorAndAWrongRecordShowsNothing) {
  // The stub answers FALSE, which must arrive as the result "false" with code 0, not as a failure
  // code.
  const auto outcome = Run(m_SessionA.get(), kData, &OVSignRPC::OnIsSigned);
  EXPECT_EQ(outcome.dwCode, 0u);
  EXPECT_EQ(outcome.result, "false");
  EXPECT_EQ(Run(m_SessionA.get(),
                "[{\"className\":\"OrvelCertificateInfoEx\",\"classVersion\":9,\"classFields\":{}}]",
                &OVSignRPC::OnShowSignInfo)
                .dwCode,
            2u);
  EXPECT_EQ(m_Calls.Calls("OVShowSignInfo"), 0);
  // The path is 1041 characters, the slash and 1040 letters. It is refused with code 2, and the
  // empty box list shows that the user was not asked about it first.
  EXPECT_EQ(Run(m_SessionA.get(), "[\"/" + std::string(1040, 'p') + "\"]", &OVSignRPC::OnHashFile).dwCode, 2u);
  EXPECT_TRUE(m_Boxes.texts.empty());
}

}  // namespace
}  // namespace rpchashtest
