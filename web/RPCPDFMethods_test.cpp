// The PDF methods over a recording core table: signing asks the key
// question first, the context forms take only their own class of token
// and give what the library handed out back through that context, and past
// the last signer is no error.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RPCContextClasses.h"
#include "RPCRecordingService.h"

namespace rpcpdftest {
namespace {

using rpctest::After;
using rpctest::Args;
using rpctest::Record;
using rpctest::RecordingService;

// The two handles of the tests. They are told apart by address alone, so their contents do not
// matter.
unsigned char g_abKey[8];
unsigned char g_abLibrary[8];
// Four bytes with no terminating zero; as base64 they read JVBERg==, which the signing tests
// expect as the result.
BYTE g_abSigned[] = {'%', 'P', 'D', 'F'};
// Three bytes that read Y3J0 as base64, the piece of the signer's result the last test looks for.
BYTE g_abCertificate[] = {'c', 'r', 't'};
char g_szIssuer[] = "CN=Authority";
OrvelCertificateInfoEx g_Info = {};
OrvelTimeInfo g_Time = {};

// Takes the length from the caller, as the buffers of the library carry no terminating zero.
std::string Bytes(const BYTE* pb, DWORD cb) { return std::string(reinterpret_cast<const char*>(pb), cb); }
// Turns a handle into a word, so that a failed comparison of recorded arguments shows which
// context was used.
const char* Which(const void* h) { return h == g_abKey ? "key" : h == g_abLibrary ? "library" : "other"; }

// The startup table with the PDF entries replaced. The lambdas capture nothing, so what they share
// with the tests lives in globals and in the recorder. Each entry records its call first and then
// hands out pointers to static data.
OV_INTERFACE PDFTable() {
  OV_INTERFACE t = rpctest::StartupTable();
  t.OVPDFSignData = [](const BYTE* pb, DWORD cb, DWORD dwType, BYTE** pp, DWORD* pcb) {
    Record("OVPDFSignData", {Bytes(pb, cb), std::to_string(dwType)});
    *pp = g_abSigned;
    *pcb = sizeof g_abSigned;
    return OVErrorCode(0);
  };
  t.OVCtxPDFSignData = [](void* h, ULONGLONG qwAlgorithm, const BYTE* pb, DWORD cb, DWORD dwType, BYTE** pp,
                          DWORD* pcb) {
    Record("OVCtxPDFSignData", {Which(h), std::to_string(qwAlgorithm), Bytes(pb, cb), std::to_string(dwType)});
    *pp = g_abSigned;
    *pcb = sizeof g_abSigned;
    return OVErrorCode(0);
  };
  t.OVPDFGetSignerInfo = [](DWORD dwIndex, const BYTE*, DWORD, OrvelCertificateInfoEx** ppInfo, BYTE** pp,
                            DWORD* pcb) {
    Record("OVPDFGetSignerInfo", {std::to_string(dwIndex)});
    // There is one signer, at index 0. Any other index ends the enumeration with the outputs left
    // untouched.
    if (dwIndex > 0)
      return OVErrorCode(OV_ERROR_END_OF_ENUM);
    *ppInfo = &g_Info;
    *pp = g_abCertificate;
    *pcb = sizeof g_abCertificate;
    return OVErrorCode(0);
  };
  // Ignores the index and the document: what the tests want to know is which context the call came
  // with.
  t.OVCtxPDFGetSignerInfo = [](void* h, DWORD, const BYTE*, DWORD, OrvelCertificateInfoEx** ppInfo, BYTE** pp,
                               DWORD* pcb) {
    Record("OVCtxPDFGetSignerInfo", {Which(h)});
    *ppInfo = &g_Info;
    *pp = g_abCertificate;
    *pcb = sizeof g_abCertificate;
    return OVErrorCode(0);
  };
  t.OVPDFGetSignTimeInfo = [](DWORD dwIndex, const BYTE*, DWORD, OrvelTimeInfo** pp) {
    Record("OVPDFGetSignTimeInfo", {std::to_string(dwIndex)});
    if (dwIndex > 0)
      return OVErrorCode(OV_ERROR_END_OF_ENUM);
    *pp = &g_Time;
    return OVErrorCode(0);
  };
  // The free entries only record that they were called, since what the entries above hand out is
  // static and must not be deleted.
  t.OVFreeCertificateInfoEx = [](OrvelCertificateInfoEx*) { rpctest::Recorder()->Call("OVFreeCertificateInfoEx"); };
  t.OVFreeTimeInfo = [](OrvelTimeInfo*) { rpctest::Recorder()->Call("OVFreeTimeInfo"); };
  t.OVCtxFreeMemory = [](void* h, void*) { Record("OVCtxFreeMemory", {Which(h)}); };
  t.OVCtxFreeCertificateInfoEx = [](void* h, OrvelCertificateInfoEx*) {
    Record("OVCtxFreeCertificateInfoEx", {Which(h)});
  };
  return t;
}

// The class object of a byte array as a page sends it; its data is base64 for the two bytes "In",
// which the recorded arguments show decoded.
const char kDocument[] =
    "{\"className\":\"OrvelByteArray\",\"classVersion\":1,\"classFields\":{\"data\":\"SW4=\"}}";

// Issues the token of a stand-in handle in the request's session.
template <RPCHandleClass C>
DWORD IssueToken(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  // No params and no Call step: the write step alone makes the token. The class is a template
  // argument because a handler has a fixed signature with no room for one more parameter.
  RPCMethodSteps steps;
  steps.bWriteUnderLock = TRUE;
  steps.Write = [&]() -> BOOL {
    if (C == RPC_HANDLE_CONTEXT)
      return WriteContext(pMessage, g_abLibrary, pResult);
    OrvelOwnerInfo owner = {};
    return WritePrivateKeyContext(pMessage, g_abKey, &owner, pResult);
  };
  return pService->RunMethod(pMessage, pParams, pResult, steps);
}

class PDFMethods : public RecordingService {
 protected:
  // The recorded arguments and the two records are globals that would carry over from the test
  // before, so they are reset here.
  void SetUp() override {
    m_Table = PDFTable();
    Args().clear();
    g_Info = OrvelCertificateInfoEx{};
    g_Info.isFilled = 1;
    g_Info.issuer = g_szIssuer;
    g_Time = OrvelTimeInfo{};
    RecordingService::SetUp();
  }
  // The class object of a token of the class, as the page got it.
  std::string Token(RPCHandleClass dwClass) {
    // Run in session A, so the token belongs to that session and reads as unknown in session B.
    const auto issued = Run(m_SessionA.get(), "[]",
                            dwClass == RPC_HANDLE_CONTEXT ? &IssueToken<RPC_HANDLE_CONTEXT>
                                                          : &IssueToken<RPC_HANDLE_PRIVATE_KEY_CONTEXT>);
    EXPECT_EQ(issued.dwCode, 0u);
    return issued.result;
  }
};

TEST_F(PDFMethods, SigningWithTheLibrarysKeyAsksFirstAndAnswersTheDocumentAsBase64) {
  const std::string params = std::string("[") + kDocument + ",4]";
  // One refusal: the request ends with code 12 and the library is not reached.
  m_Boxes.answers = {IDNO};
  EXPECT_EQ(Run(m_SessionA.get(), params, &OVSignRPC::OnPDFSign).dwCode, 12u);
  EXPECT_EQ(m_Calls.Calls("OVPDFSignData"), 0);
  // The refusal was not remembered, so the same request asks again and this time gets its yes.
  m_Boxes.answers = {IDYES};
  const auto signed_ = Run(m_SessionA.get(), params, &OVSignRPC::OnPDFSign);
  ASSERT_EQ(signed_.dwCode, 0u);
  EXPECT_EQ(signed_.result, "\"JVBERg==\"");
  EXPECT_EQ(Args()["OVPDFSignData"], (std::vector<std::string>{"In", "4"}));
  // The signed document is freed exactly once, by the library's global function, as no context
  // made it.
  EXPECT_EQ(m_Calls.Calls("OVFreeMemory"), 1);
  // Allowed once for the key the library holds.
  EXPECT_EQ(Run(m_SessionA.get(), params, &OVSignRPC::OnPDFSign).dwCode, 0u);
  // Three requests and two questions: one refused, one allowed, and none for the third.
  EXPECT_EQ(m_Boxes.texts.size(), 2u);
}

TEST_F(PDFMethods, TheContextFormsTakeTheirOwnTokensAndFreeThroughThem) {
  const std::string key = Token(RPC_HANDLE_PRIVATE_KEY_CONTEXT);
  const std::string library = Token(RPC_HANDLE_CONTEXT);
  // After cuts the handle's text out of the library token; finding it in the key token would mean
  // that both classes got the same handle.
  EXPECT_EQ(key.find(After(library, "\"handle\":\"", "\"")), std::string::npos);
  // A library context where a key context belongs, and the other way round.
  EXPECT_EQ(Run(m_SessionA.get(), "[" + library + ",2," + kDocument + ",1]", &OVSignRPC::OnCtxPDFSign).dwCode, 2u);
  EXPECT_EQ(Run(m_SessionA.get(), "[" + key + ",0," + kDocument + "]", &OVSignRPC::OnCtxPDFGetSignerInfo).dwCode,
            2u);
  // Another page's token reads as no token.
  EXPECT_EQ(Run(m_SessionB.get(), "[" + library + ",0," + kDocument + "]", &OVSignRPC::OnCtxPDFGetSignerInfo).dwCode,
            2u);
  // All three requests failed while their tokens were read, before either core function was
  // called.
  EXPECT_EQ(m_Calls.Calls("OVCtxPDFSignData") + m_Calls.Calls("OVCtxPDFGetSignerInfo"), 0);
  // The first answer refuses, the second allows, so the same request is run twice with different
  // outcomes.
  m_Boxes.answers = {IDNO, IDYES};
  const std::string sign = "[" + key + ",2," + kDocument + ",1]";
  EXPECT_EQ(Run(m_SessionA.get(), sign, &OVSignRPC::OnCtxPDFSign).dwCode, 12u);
  EXPECT_EQ(m_Calls.Calls("OVCtxPDFSignData"), 0);
  const auto signed_ = Run(m_SessionA.get(), sign, &OVSignRPC::OnCtxPDFSign);
  ASSERT_EQ(signed_.dwCode, 0u);
  EXPECT_EQ(signed_.result, "\"JVBERg==\"");
  // The token was resolved to the key's handle; algorithm, document and signature type follow in
  // the order of the library's call.
  EXPECT_EQ(Args()["OVCtxPDFSignData"], (std::vector<std::string>{"key", "2", "In", "1"}));
  EXPECT_EQ(Args()["OVCtxFreeMemory"], std::vector<std::string>{"key"});
  EXPECT_EQ(m_Calls.Calls("OVFreeMemory"), 0);
  // Allowed for that context; the library's own key is still asked for.
  EXPECT_EQ(Run(m_SessionA.get(), sign, &OVSignRPC::OnCtxPDFSign).dwCode, 0u);
  // Two questions for the whole test so far: the requests with a wrong token asked nothing, and
  // neither did the third signing with this context.
  EXPECT_EQ(m_Boxes.texts.size(), 2u);
  m_Boxes.answers = {IDNO};
  EXPECT_EQ(Run(m_SessionA.get(), std::string("[") + kDocument + ",1]", &OVSignRPC::OnPDFSign).dwCode, 12u);
  EXPECT_EQ(m_Boxes.texts.size(), 3u);
  const auto signer =
      Run(m_SessionA.get(), "[" + library + ",0," + kDocument + "]", &OVSignRPC::OnCtxPDFGetSignerInfo);
  ASSERT_EQ(signer.dwCode, 0u);
  EXPECT_NE(signer.result.find("\"className\":\"OrvelCertificate\""), std::string::npos) << signer.result;
  EXPECT_EQ(Args()["OVCtxPDFGetSignerInfo"], std::vector<std::string>{"library"});
  EXPECT_EQ(Args()["OVCtxFreeCertificateInfoEx"], std::vector<std::string>{"library"});
  // Args holds the latest call of each name, so "library" here has replaced the "key" left by the
  // signing above.
  EXPECT_EQ(Args()["OVCtxFreeMemory"], std::vector<std::string>{"library"});
  EXPECT_EQ(m_Calls.Calls("OVFreeCertificateInfoEx"), 0);
}

TEST_F(PDFMethods, PastTheLastSignerIsNoErrorButPastTheLastTimeIs) {
  // The library gives the same end-of-enumeration error in both "past" rows; the signer method
  // turns it into code 0, the time method passes it on as 7. Both answer null. pszFree names the
  // function that has to free the record, or is null where nothing was handed out.
  const struct {
    const char* pszWhat;
    rpctest::Handler handler;
    DWORD dwIndex;
    DWORD dwCode;
    const char* pszResult;  // a piece of the result's text
    const char* pszFree;
  } rows[] = {
      {"a signer", &OVSignRPC::OnPDFGetSignerInfo, 0, 0, "\"data\":\"Y3J0\"", "OVFreeCertificateInfoEx"},
      {"past the last signer", &OVSignRPC::OnPDFGetSignerInfo, 1, 0, "null", nullptr},
      {"a time", &OVSignRPC::OnPDFGetSignTimeInfo, 0, 0, "\"className\":\"OrvelTimeInfo\"", "OVFreeTimeInfo"},
      {"past the last time", &OVSignRPC::OnPDFGetSignTimeInfo, 1, 7, "null", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pszWhat);
    // The counts below are per row, so the calls of the row before are cleared.
    m_Calls.Reset();
    const auto outcome =
        Run(m_SessionA.get(), "[" + std::to_string(row.dwIndex) + "," + kDocument + "]", row.handler);
    EXPECT_EQ(outcome.dwCode, row.dwCode);
    EXPECT_NE(outcome.result.find(row.pszResult), std::string::npos) << outcome.result;
    if (row.pszFree != nullptr) {
      EXPECT_EQ(m_Calls.Calls(row.pszFree), 1);
    }
    // The bool compares as 1 or 0: only a found signer has a certificate to free with
    // OVFreeMemory. The time record has its own free function, and the "past" rows hand out
    // nothing.
    EXPECT_EQ(m_Calls.Calls("OVFreeMemory"), row.pszFree != nullptr && row.handler == &OVSignRPC::OnPDFGetSignerInfo);
  }
}

}  // namespace
}  // namespace rpcpdftest
