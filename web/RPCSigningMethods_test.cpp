// The signing and verifying methods' argument mapping over a recording core
// table: what each method hands its export for the page's parameters, the
// forms of a verification's result, the order its paths are asked for, and
// the operation-context tokens.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "RPCRecordingService.h"
#include "TempFolder.h"

namespace rpcsigningtest {
namespace {

using rpctest::Args;
using rpctest::Record;
using rpctest::RecordingService;
using rpctest::Text;

// Renders a byte block as text, so recorded arguments compare as strings. The length comes from
// cb, so zero bytes inside the block are kept. A null pointer gives "<null>/" and the length,
// which sets null with length 0 ("<null>/0") apart from an empty block that does have an address
// ("").
std::string Block(const BYTE* pb, DWORD cb) {
  return pb != nullptr ? std::string(reinterpret_cast<const char*>(pb), cb) : "<null>/" + std::to_string(cb);
}

// The results the table hands out are static arrays, not heap blocks, so OVFreeMemory can merely
// count its calls. They are not const because the exports return them through char** and BYTE**.
char g_szSign[] = "U0lHTg==";
BYTE g_abContent[] = {'c', 'o', 'n'};
char g_szSubject[] = "CN=Signer";
unsigned char g_abContext[16];
// Serves as an identity: the table hands this address out and compares it, but does not read what
// it points at.
OrvelOperationContext* const kContext = reinterpret_cast<OrvelOperationContext*>(g_abContext);

// Clears the whole structure first, so fields not set here are zero and nothing is left from an
// earlier call.
void FillInfo(OrvelSignInfo* pInfo) {
  *pInfo = OrvelSignInfo{};
  pInfo->isFilled = 1;
  pInfo->subject = g_szSubject;
  pInfo->isTimeAvail = 1;
  // SYSTEMTIME runs year, month, day of week, day, hour, minute, second, milliseconds. The 5 is
  // therefore Friday and the 18 the day, which the text form shows as 18.12.2026 06:07:08.
  pInfo->time = SYSTEMTIME{2026, 12, 5, 18, 6, 7, 8, 0};
}

// Lays the signing and verifying exports over the startup table. The lambdas capture nothing,
// because they have to convert to plain function pointers; what they see goes out through the
// shared recorder and argument map instead. An output parameter left unnamed is one the table does
// not fill.
OV_INTERFACE SigningTable() {
  OV_INTERFACE t = rpctest::StartupTable();
  t.OVFreeMemory = [](void*) { rpctest::Recorder()->Call("OVFreeMemory"); };
  // Counted without arguments: the mapping rows need to know how often the dialog was shown, not
  // with what.
  t.OVShowSignInfo = [](OrvelSignInfo*) { rpctest::Recorder()->Call("OVShowSignInfo"); };
  t.OVFreeSignInfo = [](OrvelSignInfo*) { rpctest::Recorder()->Call("OVFreeSignInfo"); };
  // Records the signature in both its forms, text and bytes. A row expecting "sig" and then
  // "<null>/0" thus checks that the page's signature travels as text and the byte form stays
  // unused.
  t.OVVerifyData = [](const BYTE* pb, DWORD cb, const char* pszSign, const BYTE* pbSign, DWORD cbSign,
                      OrvelSignInfo* pInfo) {
    Record("OVVerifyData", {Block(pb, cb), Text(pszSign), Block(pbSign, cbSign)});
    FillInfo(pInfo);
    return OVErrorCode(0);
  };
  // Hands back content of its own, since with an internal signature the data comes out of the
  // signature. The bytes c, o, n reach the page as Base64 "Y29u".
  t.OVVerifyDataInternal = [](const char* pszSign, const BYTE*, DWORD, BYTE** ppb, DWORD* pcb, OrvelSignInfo* pInfo) {
    Record("OVVerifyDataInternal", {Text(pszSign)});
    *ppb = g_abContent;
    *pcb = sizeof g_abContent;
    FillInfo(pInfo);
    return OVErrorCode(0);
  };
  t.OVVerifyFile = [](const char* pszSignFile, const char* pszFile, OrvelSignInfo* pInfo) {
    Record("OVVerifyFile", {Text(pszSignFile), Text(pszFile)});
    FillInfo(pInfo);
    return OVErrorCode(0);
  };
  t.OVRawVerifyFile = [](const char* pszSignFile, const char* pszFile, OrvelSignInfo* pInfo) {
    Record("OVRawVerifyFile", {Text(pszSignFile), Text(pszFile)});
    FillInfo(pInfo);
    return OVErrorCode(0);
  };
  // The certificate goes through Block and the previous signature through Text, so a row can tell
  // a null certificate from a given one.
  t.OVAppendSigner = [](const char* pszSigner, const BYTE*, DWORD, const BYTE* pbCert, DWORD cbCert,
                        const char* pszPrevious, const BYTE*, DWORD, char** ppsz, BYTE**, DWORD*) {
    Record("OVAppendSigner", {Text(pszSigner), Block(pbCert, cbCert), Text(pszPrevious)});
    *ppsz = g_szSign;
    return OVErrorCode(0);
  };
  t.OVCreateEmptySign = [](const BYTE* pb, DWORD cb, char** ppsz, BYTE**, DWORD*) {
    Record("OVCreateEmptySign", {Block(pb, cb)});
    *ppsz = g_szSign;
    return OVErrorCode(0);
  };
  // Of the time, the year alone is recorded, enough to tell a parsed time from a null pointer. The
  // two flags are joined in order: true, false becomes "10", so swapped flags would show.
  t.OVVerifyDataOnTimeEx = [](const BYTE* pb, DWORD cb, DWORD dwIndex, const char* pszSign, const BYTE*, DWORD,
                              const SYSTEMTIME* pTime, BOOL b1, BOOL b2, OrvelSignInfo* pInfo) {
    Record("OVVerifyDataOnTimeEx", {Block(pb, cb), std::to_string(dwIndex), Text(pszSign),
                                    pTime != nullptr ? std::to_string(pTime->wYear) : "<null>",
                                    std::to_string(b1) + std::to_string(b2)});
    FillInfo(pInfo);
    return OVErrorCode(0);
  };
  t.OVSignDataEnd = [](char** ppsz, BYTE**, DWORD*) {
    Record("OVSignDataEnd", {});
    *ppsz = g_szSign;
    return OVErrorCode(0);
  };
  t.OVSignDataRSAEnd = [](BOOL bAppend, char** ppsz, BYTE**, DWORD*) {
    Record("OVSignDataRSAEnd", {std::to_string(bAppend)});
    *ppsz = g_szSign;
    return OVErrorCode(0);
  };
  // Joins both flags into one string, append first: false, true is recorded as "01".
  t.OVSignDataRSA = [](const BYTE* pb, DWORD cb, BOOL bAppend, BOOL bExternal, char** ppsz, BYTE**, DWORD*) {
    Record("OVSignDataRSA", {Block(pb, cb), std::to_string(bAppend) + std::to_string(bExternal)});
    *ppsz = g_szSign;
    return OVErrorCode(0);
  };
  t.OVVerifyDataSpecific = [](const BYTE* pb, DWORD cb, DWORD dwIndex, const char* pszSign, const BYTE*, DWORD,
                              OrvelSignInfo* pInfo) {
    Record("OVVerifyDataSpecific", {Block(pb, cb), std::to_string(dwIndex), Text(pszSign)});
    FillInfo(pInfo);
    return OVErrorCode(0);
  };
  // The handle goes in and out. Null on entry means a new operation and is recorded as "new"; the
  // export then stores kContext, and the next call with the same context records "kept". "other"
  // would reveal a pointer the table did not give out.
  t.OVSignDataContinueCtx = [](OrvelOperationContext** ph, const BYTE* pb, DWORD cb) {
    Record("OVSignDataContinueCtx", {*ph == nullptr ? "new" : *ph == kContext ? "kept" : "other", Block(pb, cb)});
    *ph = kContext;
    return OVErrorCode(0);
  };
  t.OVSignDataEndCtx = [](OrvelOperationContext* h, BOOL, char** ppsz, BYTE**, DWORD*) {
    Record("OVSignDataEndCtx", {h == kContext ? "kept" : "other"});
    *ppsz = g_szSign;
    return OVErrorCode(0);
  };
  t.OVSignDataContinue = [](const BYTE* pb, DWORD cb) {
    Record("OVSignDataContinue", {Block(pb, cb)});
    return OVErrorCode(0);
  };
  t.OVVerifyDataBegin = [](const char* pszSign, const BYTE*, DWORD) {
    Record("OVVerifyDataBegin", {Text(pszSign)});
    return OVErrorCode(0);
  };
  t.OVVerifyDataContinue = [](const BYTE* pb, DWORD cb) {
    Record("OVVerifyDataContinue", {Block(pb, cb)});
    return OVErrorCode(0);
  };
  t.OVResetOperation = [] { Record("OVResetOperation", {}); };
  t.OVResetOperationCtx = [](OrvelOperationContext* h) { Record("OVResetOperationCtx", {h == kContext ? "kept" : "other"}); };
  return t;
}

// {"data": Base64 of the text} as a page sends bytes.
std::string Bytes(const std::string& text) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  // Packs three bytes into 24 bits and cuts them into four 6-bit digits. "abc" is 0x616263, giving
  // 24, 22, 9, 35 and so "YWJj". Missing bytes count as zero, and the casts to unsigned char keep
  // bytes from 0x80 up from spreading their sign over the other bits.
  for (size_t i = 0; i < text.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(text[i]) << 16) |
                       (i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) << 8 : 0) |
                       (i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0);
    b64 += kDigits[n >> 18 & 63];
    b64 += kDigits[n >> 12 & 63];
    // A short last group is padded to four characters: "de" becomes "ZGU=", and a single byte
    // would end in "==". Empty text skips the loop and sends an empty data string.
    b64 += i + 1 < text.size() ? kDigits[n >> 6 & 63] : '=';
    b64 += i + 2 < text.size() ? kDigits[n & 63] : '=';
  }
  return "{\"className\":\"OrvelByteArray\",\"classVersion\":1,\"classFields\":{\"data\":\"" + b64 + "\"}}";
}

class SigningMethods : public RecordingService {
 protected:
  // The table is in place before the base SetUp runs. The argument map is shared by the tests, so
  // it is emptied here, or the checks that nothing was recorded would see an earlier test's calls.
  void SetUp() override {
    m_Table = SigningTable();
    Args().clear();
    RecordingService::SetUp();
  }
};

// One method's parameters and what reached its export.
struct MappingRow {
  const char* pszWhat;
  rpctest::Handler handler;
  std::string params;
  // In this table 0 goes with the rows that reach an export and 2 with the rows whose parameters
  // are turned down.
  DWORD dwCode;
  const char* pszExport;              // null: no export is reached
  std::vector<std::string> args;      // what the export was handed
  // Looked for as a part of the result, so a row can name one field of a class object without
  // spelling out the rest.
  std::string result;                 // the result's JSON text, "" not checked
  int nShown;                         // OVShowSignInfo calls
};

TEST_F(SigningMethods, ParametersReachTheirExportsAsTheMethodsSay) {
  // Several rows sit on a limit. Signer index 4294967295 passes while 4294967296 is refused rather
  // than wrapping to 0; a time of 19 characters passes while one trailing space more is refused.
  // "[]" is the form for no parameters, and "[null]" counts as one too many.
  const MappingRow rows[] = {
      {"show null: the class object with the data sent", &OVSignRPC::OnVerify,
       "[\"sig\"," + Bytes("abc") + ",null]", 0, "OVVerifyData", {"abc", "sig", "<null>/0"},
       "\"data\":\"YWJj\"", 0},
      {"show false: the text form, no dialog", &OVSignRPC::OnVerify, "[\"sig\"," + Bytes("abc") + ",false]", 0,
       "OVVerifyData", {"abc", "sig", "<null>/0"}, "\"CN=Signer\\n18.12.2026 06:07:08\"", 0},
      {"show true: the text form and the dialog", &OVSignRPC::OnVerify, "[\"sig\"," + Bytes("abc") + ",true]", 0,
       "OVVerifyData", {"abc", "sig", "<null>/0"}, "\"CN=Signer\\n18.12.2026 06:07:08\"", 1},
      {"internal, show false: the content as bytes", &OVSignRPC::OnVerifyInternal, "[\"sd\",false]", 0,
       "OVVerifyDataInternal", {"sd"}, "\"data\":\"Y29u\"", 0},
      {"a signer index past 32 bits", &OVSignRPC::OnVerifySpecific,
       "[\"sig\"," + Bytes("abc") + ",4294967296,null]", 2, nullptr, {}, "", 0},
      {"the signer index", &OVSignRPC::OnVerifySpecific, "[\"sig\"," + Bytes("abc") + ",4294967295,false]", 0,
       "OVVerifyDataSpecific", {"abc", "4294967295", "sig"}, "", 0},
      {"null certificate: null and length 0", &OVSignRPC::OnAppendSigner, "[\"signer\",null,\"prev\"]", 0,
       "OVAppendSigner", {"signer", "<null>/0", "prev"}, "\"U0lHTg==\"", 0},
      {"the certificate given", &OVSignRPC::OnAppendSigner, "[\"signer\"," + Bytes("crt") + ",\"prev\"]", 0,
       "OVAppendSigner", {"signer", "crt", "prev"}, "", 0},
      {"null data: null and length 0", &OVSignRPC::OnCreateEmptySign, "[null]", 0, "OVCreateEmptySign",
       {"<null>/0"}, "", 0},
      {"null time: a null pointer", &OVSignRPC::OnVerifyDataOnTimeEx,
       "[" + Bytes("abc") + ",1,\"sig\",null,true,false,false]", 0, "OVVerifyDataOnTimeEx",
       {"abc", "1", "sig", "<null>", "10"}, "", 0},
      {"a time", &OVSignRPC::OnVerifyDataOnTimeEx,
       "[" + Bytes("abc") + ",1,\"sig\",\"01.02.2025 03:04:05\",false,true,false]", 0, "OVVerifyDataOnTimeEx",
       {"abc", "1", "sig", "2025", "01"}, "", 0},
      {"a time of 20 characters", &OVSignRPC::OnVerifyDataOnTimeEx,
       "[" + Bytes("abc") + ",1,\"sig\",\"01.02.2025 03:04:05 \",false,true,false]", 2, nullptr, {}, "", 0},
      {"no parameters: []", &OVSignRPC::OnEndSign, "[]", 0, "OVSignDataEnd", {}, "\"U0lHTg==\"", 0},
      {"no parameters: [null]", &OVSignRPC::OnEndSign, "[null]", 2, nullptr, {}, "", 0},
      {"a flag that is not a bool", &OVSignRPC::OnEndRSASign, "[\"true\"]", 2, nullptr, {}, "", 0},
      {"one parameter too many", &OVSignRPC::OnEndRSASign, "[true,true]", 2, nullptr, {}, "", 0},
      {"a path of 1041 characters, before any question", &OVSignRPC::OnSignFile,
       "[\"/" + std::string(1040, 'p') + "\",\"/tmp/s\",true]", 2, nullptr, {}, "", 0},
      {"the flags in order", &OVSignRPC::OnSignRSA, "[" + Bytes("abc") + ",false,true]", 0, "OVSignDataRSA",
       {"abc", "01"}, "", 0},
  };
  // Queued once for the whole table, not for each row: the loop clears the question texts but
  // leaves the answers, so the rows draw on the same eight.
  m_Boxes.answers = std::deque<int>(8, IDYES);
  for (const MappingRow& row : rows) {
    SCOPED_TRACE(row.pszWhat);
    // Counts, arguments and question texts start afresh for each row; otherwise the exact counts
    // below would add up over rows that share an export.
    m_Calls.Reset();
    Args().clear();
    m_Boxes.texts.clear();
    const auto outcome = Run(m_SessionA.get(), row.params, row.handler);
    EXPECT_EQ(outcome.dwCode, row.dwCode) << outcome.result;
    // A refused row must leave no trace: no export recorded and no question put to the user, which
    // shows that the parameters are checked before anyone is asked.
    if (row.pszExport == nullptr) {
      EXPECT_TRUE(Args().empty());
      EXPECT_TRUE(m_Boxes.texts.empty());
      continue;
    }
    // The count matters even where the arguments match. For OVSignDataEnd the expected list is
    // empty, so it is the count that proves the call took place.
    EXPECT_EQ(m_Calls.Calls(row.pszExport), 1);
    EXPECT_EQ(Args()[row.pszExport], row.args);
    if (!row.result.empty()) {
      EXPECT_NE(outcome.result.find(row.result), std::string::npos) << outcome.result;
    }
    EXPECT_EQ(m_Calls.Calls("OVShowSignInfo"), row.nShown);
  }
}

TEST_F(SigningMethods, PathsAreAskedForInTheOrderOfTheMethodAndRawVerifyFileSwapsThem) {
  ovtest::TempFolder dir("ovrpcpaths_");
  dir.Write("A", {'a'});
  dir.Write("B", {'b'});
  const std::string a = dir.Path("A"), b = dir.Path("B");
  // The same two paths in the same order are given to both methods below, so the differences in
  // questions and arguments come from the methods alone. The final null is the show parameter.
  const std::string params = "[\"" + a + "\",\"" + b + "\",null]";
  const std::wstring question = L"Web-сайт запитує дозвіл на доступ до файлу ";
  // The whole file system is refused once; then each file is asked for.
  m_Boxes.answers = {IDNO, IDYES, IDYES};
  EXPECT_EQ(Run(m_SessionA.get(), params, &OVSignRPC::OnRawVerifyFile).dwCode, 0u);
  ASSERT_EQ(m_Boxes.texts.size(), 3u);
  // Widening byte by byte gives the right text for ASCII paths, which is why the files here are
  // named A and B.
  EXPECT_EQ(m_Boxes.texts[1], question + std::wstring(a.begin(), a.end()) + L". Дозволити?");
  EXPECT_EQ(m_Boxes.texts[2], question + std::wstring(b.begin(), b.end()) + L". Дозволити?");
  // The questions followed the page's order, a then b, but the export takes the signature file
  // first and so receives b, a.
  EXPECT_EQ(Args()["OVRawVerifyFile"], (std::vector<std::string>{b, a}));

  // VerifyFile takes the signature first and asks for the data file first;
  // a refusal there asks nothing more.
  m_Boxes.texts.clear();
  // The other session starts without the answers given in the first, so the whole-file-system
  // question comes again. The second no is for the data file b, and the signature file is not
  // asked about.
  m_Boxes.answers = {IDNO, IDNO};
  EXPECT_EQ(Run(m_SessionB.get(), "[\"" + a + "\",\"" + b + "\",null]", &OVSignRPC::OnVerifyFile).dwCode, 2u);
  ASSERT_EQ(m_Boxes.texts.size(), 2u);
  EXPECT_EQ(m_Boxes.texts[1], question + std::wstring(b.begin(), b.end()) + L". Дозволити?");
  EXPECT_EQ(m_Calls.Calls("OVVerifyFile"), 0);
  // The texts are not cleared, so the count runs on from two to four. The refusal of the whole
  // file system is remembered and not asked again, while the refused file b is asked for once
  // more.
  m_Boxes.answers = {IDYES, IDYES};
  EXPECT_EQ(Run(m_SessionB.get(), "[\"" + a + "\",\"" + b + "\",null]", &OVSignRPC::OnVerifyFile).dwCode, 0u);
  ASSERT_EQ(m_Boxes.texts.size(), 4u);
  EXPECT_EQ(m_Boxes.texts[2], question + std::wstring(b.begin(), b.end()) + L". Дозволити?");
  EXPECT_EQ(m_Boxes.texts[3], question + std::wstring(a.begin(), a.end()) + L". Дозволити?");
  EXPECT_EQ(Args()["OVVerifyFile"], (std::vector<std::string>{a, b}));
}

// A path outside ASCII reaches the export as the bytes the file system
// names the file by, and its question names it as the page wrote it.
TEST_F(SigningMethods, PathsOutsideASCIIReachTheExportAsTheFileSystemNamesThem) {
  ovtest::TempFolder dir("ovrpcpaths_");
  dir.Write("Дані файлу", {'a'});
  dir.Write("підпис.p7s", {'b'});
  const std::string a = dir.Path("Дані файлу"), b = dir.Path("підпис.p7s");
  // The folder part is widened byte by byte, which holds while the temporary folder's path is
  // ASCII. The file name is not, so the expected question spells it as a wide literal.
  const std::wstring folder(dir.Dir().begin(), dir.Dir().end());
  m_Boxes.answers = {IDNO, IDYES, IDYES};
  EXPECT_EQ(Run(m_SessionA.get(), "[\"" + a + "\",\"" + b + "\",null]", &OVSignRPC::OnRawVerifyFile).dwCode, 0u);
  ASSERT_EQ(m_Boxes.texts.size(), 3u);
  EXPECT_EQ(m_Boxes.texts[1], L"Web-сайт запитує дозвіл на доступ до файлу " + folder + L"/Дані файлу. Дозволити?");
  // The recorded bytes equal those of dir.Path, so the names came through the JSON and the mapping
  // unchanged, again with the signature first.
  EXPECT_EQ(Args()["OVRawVerifyFile"], (std::vector<std::string>{b, a}));
}

// Refusing the key ends the call with code 12, distinct from the 2 of bad parameters, and before
// the signing export is called.
TEST_F(SigningMethods, ARefusedKeyQuestionReachesNoSigningExport) {
  m_Boxes.answers = {IDNO};
  EXPECT_EQ(Run(m_SessionA.get(), "[" + Bytes("abc") + ",true,true]", &OVSignRPC::OnSignRSA).dwCode, 12u);
  EXPECT_EQ(m_Calls.Calls("OVSignDataRSA"), 0);
}

TEST_F(SigningMethods, OperationContextTokensAreTheSessionsAndDieWithTheContext) {
  // A null handle in the context object asks for a new context. The object that comes back carries
  // a token in its place, and the page sends that object with its later calls.
  m_Boxes.answers = {IDYES, IDYES};
  const auto started = Run(m_SessionA.get(), "[{\"className\":\"OrvelOperationContext\",\"classVersion\":1,"
                                             "\"classFields\":{\"handle\":null}}," + Bytes("abc") + "]",
                           &OVSignRPC::OnContinueSignCtx);
  ASSERT_EQ(started.dwCode, 0u) << started.result;
  EXPECT_EQ(Args()["OVSignDataContinueCtx"], (std::vector<std::string>{"new", "abc"}));
  const std::string context = started.result;
  // The 10 skips the characters of "handle":" up to the token, and 16 is the token's length.
  const std::string token = context.substr(context.find("\"handle\":\"") + 10, 16);
  std::string forged = context;
  // The forgery keeps the length and the hexadecimal form, so it is refused for not being known
  // rather than for being malformed.
  forged.replace(context.find(token), 16, "0123456789abcdef");
  const std::string more = "[" + context + "," + Bytes("de") + "]";

  // Another session's token and a forged one reach nothing.
  EXPECT_EQ(Run(m_SessionB.get(), more, &OVSignRPC::OnContinueSignCtx).dwCode, 2u);
  EXPECT_EQ(Run(m_SessionA.get(), "[" + forged + "," + Bytes("de") + "]", &OVSignRPC::OnContinueSignCtx).dwCode, 2u);
  // Still the one call that started the operation. The owner's call that follows succeeds, so the
  // failed attempts did not retire the token.
  EXPECT_EQ(m_Calls.Calls("OVSignDataContinueCtx"), 1);
  EXPECT_EQ(Run(m_SessionA.get(), more, &OVSignRPC::OnContinueSignCtx).dwCode, 0u);
  EXPECT_EQ(Args()["OVSignDataContinueCtx"], (std::vector<std::string>{"kept", "de"}));

  // The end retires the token.
  EXPECT_EQ(Run(m_SessionA.get(), "[" + context + ",true]", &OVSignRPC::OnEndSignCtx).dwCode, 0u);
  EXPECT_EQ(Run(m_SessionA.get(), more, &OVSignRPC::OnContinueSignCtx).dwCode, 2u);
  EXPECT_EQ(Run(m_SessionA.get(), "[" + context + ",true]", &OVSignRPC::OnEndSignCtx).dwCode, 2u);
  // Two calls in all, the start and the "de" block; continuing after the end added none, and the
  // second end did not reach its export either.
  EXPECT_EQ(m_Calls.Calls("OVSignDataContinueCtx"), 2);
  EXPECT_EQ(m_Calls.Calls("OVSignDataEndCtx"), 1);

  // So does the reset.
  const auto again = Run(m_SessionA.get(), "[{\"className\":\"OrvelOperationContext\",\"classVersion\":1,"
                                           "\"classFields\":{\"handle\":null}}," + Bytes("abc") + "]",
                         &OVSignRPC::OnContinueSignCtx);
  ASSERT_EQ(again.dwCode, 0u);
  EXPECT_EQ(Run(m_SessionA.get(), "[" + again.result + "]", &OVSignRPC::OnResetOperationCtx).dwCode, 0u);
  // The table gives out the same kContext for each new operation, so "kept" is expected here too.
  // What tells the two operations apart is the token, not the pointer.
  EXPECT_EQ(Args()["OVResetOperationCtx"], (std::vector<std::string>{"kept"}));
  EXPECT_EQ(Run(m_SessionA.get(), "[" + again.result + "]", &OVSignRPC::OnResetOperationCtx).dwCode, 2u);
  EXPECT_EQ(m_Calls.Calls("OVResetOperationCtx"), 1);
}

// The operations without a context share one signing stream and one verifying stream, each held by
// the session that began it. The first session takes signing and the second verifying, and each
// gets code 2 on the other's stream without the export being called.
TEST_F(SigningMethods, AStreamOfASessionThatWentIsResetForTheNextPage) {
  m_Boxes.answers = {IDYES, IDYES};
  const std::string data = "[" + Bytes("abc") + "]";
  ASSERT_EQ(Run(m_SessionA.get(), data, &OVSignRPC::OnContinueSign).dwCode, 0u);
  ASSERT_EQ(Run(m_SessionB.get(), "[\"sig\"]", &OVSignRPC::OnBeginVerify).dwCode, 0u);
  EXPECT_EQ(Run(m_SessionB.get(), data, &OVSignRPC::OnContinueSign).dwCode, 2u);
  EXPECT_EQ(Run(m_SessionA.get(), data, &OVSignRPC::OnContinueVerify).dwCode, 2u);
  EXPECT_EQ(m_Calls.Calls("OVSignDataContinue"), 1);
  EXPECT_EQ(m_Calls.Calls("OVVerifyDataContinue"), 0);
  // The first page's session expires and goes.
  OVRPCSessions* pSessions = m_Service.GetSessions();
  // The clock jumps two hours to expire the first session. The second is extended after the jump
  // and before sweeps are sped up, so it outlives them.
  pSessions->GetClock()->Advance(2 * 3600);
  m_SessionB->ExtendExpiry(3600);
  const ULONGLONG qwSweeps = pSessions->GetSweepCount();
  pSessions->SetSweepInterval(1);
  // Waits for two more sweeps, not one: a sweep already running when the clock moved may be the
  // first to be counted, and the second then surely began after it.
  while (pSessions->GetSweepCount() < qwSweeps + 2)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(Run(m_SessionB.get(), data, &OVSignRPC::OnContinueSign).dwCode, 0u);
  // The core is reset once before the new page's data goes in, so the block left by the departed
  // session does not become part of the new signature.
  EXPECT_EQ(m_Calls.Calls("OVResetOperation"), 1);
  EXPECT_EQ(m_Calls.Calls("OVSignDataContinue"), 2);
  // The reset took the verification stream too: its page is told, once.
  EXPECT_EQ(Run(m_SessionB.get(), data, &OVSignRPC::OnContinueVerify).dwCode, 65534u);
  // Code 65534 was answered without calling the export, so the page learns of the lost stream
  // before more data is fed to it. A new begin then makes the stream usable again.
  EXPECT_EQ(m_Calls.Calls("OVVerifyDataContinue"), 0);
  EXPECT_EQ(Run(m_SessionB.get(), "[\"sig\"]", &OVSignRPC::OnBeginVerify).dwCode, 0u);
  EXPECT_EQ(Run(m_SessionB.get(), data, &OVSignRPC::OnContinueVerify).dwCode, 0u);
}

// The reset without a context reaches across sessions: the first session holds no stream here, yet
// its call takes away the second one's verification. The second page gets 65534 rather than a
// plain parameter error, and can begin again.
TEST_F(SigningMethods, APagesResetOperationTellsTheStreamsPageItsStreamWentOnce) {
  const std::string data = "[" + Bytes("abc") + "]";
  ASSERT_EQ(Run(m_SessionB.get(), "[\"sig\"]", &OVSignRPC::OnBeginVerify).dwCode, 0u);
  EXPECT_EQ(Run(m_SessionA.get(), "[]", &OVSignRPC::OnResetOperation).dwCode, 0u);
  EXPECT_EQ(m_Calls.Calls("OVResetOperation"), 1);
  EXPECT_EQ(Run(m_SessionB.get(), data, &OVSignRPC::OnContinueVerify).dwCode, 65534u);
  EXPECT_EQ(m_Calls.Calls("OVVerifyDataContinue"), 0);
  EXPECT_EQ(Run(m_SessionB.get(), "[\"sig\"]", &OVSignRPC::OnBeginVerify).dwCode, 0u);
  EXPECT_EQ(Run(m_SessionB.get(), data, &OVSignRPC::OnContinueVerify).dwCode, 0u);
}

}  // namespace
}  // namespace rpcsigningtest
