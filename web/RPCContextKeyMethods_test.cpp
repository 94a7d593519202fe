// The methods on library and private-key contexts over a recording core
// table: a key context reaches the page as a token of its session that its
// free retires, a page cannot make a context exportable, every change at the
// authority and every key export waits for the user's Yes, and a device
// certificate is asked only of a server the page may have reached.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RPCClassObjects.h"
#include "RPCContextClasses.h"
#include "RPCRecordingService.h"
#include "RPCTestObjects.h"

namespace rpcctxkeytest {
namespace {

using rpctest::Args;
using rpctest::Asked;
using rpctest::Record;
using rpctest::RecordingService;
using rpctest::Text;

// The records whose addresses the stand-in hands out as handles.
unsigned char g_abContext[8];
unsigned char g_abKey[8];
// These bytes are handed out as if the library had allocated them, though they are static memory,
// so the table's free entries may only record the call and must release nothing.
BYTE g_abPFX[] = {'p', 'f', 'x'};
// Each block is three bytes, so its base64 has no padding and is easy to find in an answer: ce1 is
// Y2Ux, ce2 is Y2Uy, ce3 is Y2Uz and ce4 is Y2U0.
BYTE g_abCertificates[4][3] = {{'c', 'e', '1'}, {'c', 'e', '2'}, {'c', 'e', '3'}, {'c', 'e', '4'}};
// The CMP server the table reports as configured; while it is empty, the settings are reported as
// not in use. SetUp empties it, so a test that needs a server fills it in its own body.
char g_szCMPAddress[64] = "";

void Give(BYTE** ppb, DWORD* pcb, DWORD i) {
  if (ppb != nullptr && pcb != nullptr) {
    *ppb = g_abCertificates[i];
    *pcb = sizeof g_abCertificates[i];
  }
}
std::string Block(const BYTE* pb, DWORD cb) { return pb != nullptr ? std::string(pb, pb + cb) : "<null>"; }

// Starts from StartupTable's entries and replaces those these tests watch. The lambdas capture
// nothing, so whatever they hand out or look at lives in the globals above, and what they saw is
// read back through Args() or m_Calls.
OV_INTERFACE ContextTable() {
  OV_INTERFACE t = rpctest::StartupTable();
  t.OVCtxCreate = [](void** ph) {
    Record("OVCtxCreate", {});
    *ph = g_abContext;
    return OVErrorCode(0);
  };
  t.OVCtxFree = [](void* h) { rpctest::Recorder()->Call("OVCtxFree", h); };
  t.OVCtxSetParameter = [](void* h, const char* pszName, const void* pValue, DWORD dwSize) {
    uint32_t dwValue = 0;
    // Copies four bytes whatever dwSize says, so the caller's value must be at least that long;
    // dwSize itself is only recorded, for the test to check.
    memcpy(&dwValue, pValue, sizeof dwValue);
    Record("OVCtxSetParameter", {h == g_abContext ? "context" : "?", Text(pszName), std::to_string(dwValue),
                                 std::to_string(dwSize)});
    return OVErrorCode(0);
  };
  t.OVCtxReadPrivateKeyBinary = [](void* h, const BYTE*, DWORD, const char* pszPassword, void** phKey,
                                   OrvelOwnerInfo* pOwner) {
    Record("OVCtxReadPrivateKeyBinary", {h == g_abContext ? "context" : "?", Text(pszPassword)});
    *phKey = g_abKey;
    memset(pOwner, 0, sizeof *pOwner);
    return OVErrorCode(0);
  };
  t.OVCtxFreeCertOwnerInfo = [](void*, OrvelOwnerInfo*) { rpctest::Recorder()->Call("OVCtxFreeCertOwnerInfo"); };
  t.OVCtxFreePrivateKey = [](void* h) { rpctest::Recorder()->Call("OVCtxFreePrivateKey", h); };
  t.OVCtxFreeMemory = [](void* h, void*) { rpctest::Recorder()->Call("OVCtxFreeMemory", h); };
  t.OVCtxExportPrivateKeyPFXContainer = [](void* h, const char* pszPassword, DWORD dwOption, DWORD dwCount,
                                           DWORD dwWithCertificates, const char* pszKeyIDs, BYTE** ppb,
                                           DWORD* pcb) {
    std::string ids;
    // pszKeyIDs is a run of strings, each with its own end, closed by an empty one. For
    // "id-1\0id-2\0\0" p moves on by 5 twice, then meets the empty string, and ids is
    // "id-1;id-2;". A null list gives an empty text.
    for (const char* p = pszKeyIDs; p != nullptr && *p != '\0'; p += strlen(p) + 1)
      ids += std::string(p) + ";";
    Record("OVCtxExportPrivateKeyPFXContainer", {h == g_abKey ? "key" : "?", Text(pszPassword),
                                                 std::to_string(dwOption), std::to_string(dwCount),
                                                 std::to_string(dwWithCertificates), ids});
    *ppb = g_abPFX;
    *pcb = sizeof g_abPFX;
    return OVErrorCode(0);
  };
  t.OVCtxChangeOwnCertificatesStatus = [](void* h, DWORD dwKind, DWORD dwReason) {
    Record("OVCtxChangeOwnCertificatesStatus",
           {h == g_abKey ? "key" : "?", std::to_string(dwKind), std::to_string(dwReason)});
    return OVErrorCode(0);
  };
  t.OVCtxMakeNewOwnCertificate = [](void* h, DWORD, DWORD, BOOL, DWORD, const char*, DWORD, DWORD, const char*) {
    Record("OVCtxMakeNewOwnCertificate", {h == g_abKey ? "key" : "?"});
    return OVErrorCode(0);
  };
  t.OVCtxMakeNewOwnCertificateEx = [](void* h, DWORD, DWORD, BOOL, DWORD, const char*, DWORD, DWORD, const char*,
                                      DWORD, const char*, BYTE** ppRequest, DWORD* pcbRequest, BYTE** pp1,
                                      DWORD* pcb1, BYTE** pp2, DWORD* pcb2, BYTE** pp3, DWORD* pcb3, BYTE** pp4,
                                      DWORD* pcb4) {
    // Asked turns each output pointer into one digit, and the four are joined in the order of the
    // outputs: "1010" means the first and third certificates were wanted.
    Record("OVCtxMakeNewOwnCertificateEx",
           {h == g_abKey ? "key" : "?", std::string(Asked(pp1)) + Asked(pp2) + Asked(pp3) + Asked(pp4)});
    *ppRequest = nullptr;
    *pcbRequest = 0;
    Give(pp1, pcb1, 0);
    Give(pp2, pcb2, 1);
    Give(pp3, pcb3, 2);
    Give(pp4, pcb4, 3);
    return OVErrorCode(0);
  };
  t.OVCtxMakeNewOwnCertificateWithCR = [](void* h, const BYTE* pb1, DWORD cb1, const BYTE* pb2, DWORD cb2,
                                          const BYTE* pb3, DWORD cb3, const BYTE* pb4, DWORD cb4) {
    Record("OVCtxMakeNewOwnCertificateWithCR",
           {h == g_abKey ? "key" : "?", Block(pb1, cb1), Block(pb2, cb2), Block(pb3, cb3), Block(pb4, cb4)});
    return OVErrorCode(0);
  };
  t.OVCtxMakeDeviceCertificate = [](void* h, const char* pszName, const BYTE*, DWORD, const BYTE*, DWORD,
                                    const BYTE*, DWORD, const BYTE*, DWORD, const char* pszAddress,
                                    const char* pszPort, BYTE** pp1, DWORD* pcb1, BYTE** pp2, DWORD* pcb2,
                                    BYTE** pp3, DWORD* pcb3, BYTE** pp4, DWORD* pcb4) {
    // The request blocks are not recorded, so the digits of the wanted outputs are the element at
    // index 4, after handle, name, address and port.
    Record("OVCtxMakeDeviceCertificate", {h == g_abKey ? "key" : "?", Text(pszName), Text(pszAddress), Text(pszPort),
                                          std::string(Asked(pp1)) + Asked(pp2) + Asked(pp3) + Asked(pp4)});
    Give(pp1, pcb1, 0);
    Give(pp2, pcb2, 1);
    Give(pp3, pcb3, 2);
    Give(pp4, pcb4, 3);
    return OVErrorCode(0);
  };
  t.OVCtxModifyOwnOrvelParams = [](void* h, const char* pszPhone, const char* pszEMail) {
    Record("OVCtxModifyOwnOrvelParams", {h == g_abKey ? "key" : "?", Text(pszPhone), Text(pszEMail)});
    return OVErrorCode(0);
  };
  t.OVGetCMPSettings = [](BOOL* pbUse, char* pszAddress, char* pszPort, char* pszCommonName) {
    return rpctest::GiveCMPSettings(g_szCMPAddress[0] != '\0', g_szCMPAddress, pbUse, pszAddress, pszPort, pszCommonName);
  };
  return t;
}

std::string HexOf(const void* p) {
  char sz[kRPCHandleTextLength + 1] = {};
  HandleToText(reinterpret_cast<uintptr_t>(p), sz);
  return sz;
}
std::string Handle(const char* pszClass, ULONGLONG qwToken) {
  char sz[kRPCHandleTextLength + 1] = {};
  HandleToText(qwToken, sz);
  return std::string("{\"className\":\"") + pszClass + "\",\"classVersion\":1,\"classFields\":{\"handle\":\"" + sz +
         "\"}}";
}
// The base64 cnE= is the two bytes "rq", the text Block records when the request reaches the
// library.
const char kRequest[] = R"({"className":"OrvelByteArray","classVersion":1,"classFields":{"data":"cnE="}})";

class ContextKeyMethods : public RecordingService {
 protected:
  // m_Table is filled before RecordingService::SetUp runs, and m_SessionA is used only after it.
  // The tokens are issued directly in the session's handle table, so a test starts with a context
  // and a key without calling the library for them.
  void SetUp() override {
    m_Table = ContextTable();
    // The recorded arguments live outside the fixture, so those of an earlier test would otherwise
    // still be there to match.
    Args().clear();
    g_szCMPAddress[0] = '\0';
    RecordingService::SetUp();
    ASSERT_TRUE(m_SessionA->GetHandles()->Issue(RPC_HANDLE_CONTEXT, g_abContext, &m_qwContext));
    ASSERT_TRUE(m_SessionA->GetHandles()->Issue(RPC_HANDLE_PRIVATE_KEY_CONTEXT, g_abKey, &m_qwKey));
    m_context = Handle("OrvelContext", m_qwContext);
    m_key = Handle("OrvelPrivateKeyContext", m_qwKey);
  }
  ULONGLONG m_qwContext = 0, m_qwKey = 0;
  std::string m_context, m_key;
};

// Follows one key from the read to its free: the answer of the read is passed back unchanged as
// the parameter of the later calls. Code 2 marks a handle the session does not accept, and the
// call counts show that the library was not reached.
TEST_F(ContextKeyMethods, AKeyContextIsATokenOfItsSessionThatItsFreeRetires) {
  // SetUp has already issued a token for g_abKey, and the read below returns the same address.
  // Revoked first, the address has no token left, so the one in the answer was issued by the read
  // itself.
  m_SessionA->GetHandles()->Revoke(RPC_HANDLE_PRIVATE_KEY_CONTEXT, g_abKey);
  const auto read = Run(m_SessionA.get(), "[" + m_context + R"(,{"className":"OrvelByteArray","classVersion":1,)"
                                                             R"("classFields":{"data":"a2V5"}},"pw"])",
                        &OVSignRPC::OnCtxReadPrivateKeyBinary);
  ASSERT_EQ(read.dwCode, 0u) << read.result;
  EXPECT_EQ(Args()["OVCtxReadPrivateKeyBinary"], (std::vector<std::string>{"context", "pw"}));
  EXPECT_NE(read.result.find("\"className\":\"OrvelPrivateKeyContext\""), std::string::npos) << read.result;
  EXPECT_NE(read.result.find("\"ownerInfo\":{"), std::string::npos) << read.result;
  EXPECT_EQ(read.result.find(HexOf(g_abKey)), std::string::npos) << read.result;
  EXPECT_EQ(m_Calls.Calls("OVCtxFreeCertOwnerInfo"), 1);
  const std::string key = "[" + read.result + "]";
  // Another page's session does not know the token.
  EXPECT_EQ(Run(m_SessionB.get(), key, &OVSignRPC::OnCtxFreePrivateKey).dwCode, 2u);
  EXPECT_EQ(m_Calls.Calls("OVCtxFreePrivateKey"), 0);
  EXPECT_EQ(Run(m_SessionA.get(), key, &OVSignRPC::OnCtxFreePrivateKey).dwCode, 0u);
  ASSERT_EQ(m_Calls.Calls("OVCtxFreePrivateKey"), 1);
  EXPECT_EQ(m_Calls.Arg("OVCtxFreePrivateKey", 0), reinterpret_cast<uintptr_t>(g_abKey));
  // Retired: neither freed again nor used.
  EXPECT_EQ(Run(m_SessionA.get(), key, &OVSignRPC::OnCtxFreePrivateKey).dwCode, 2u);
  // A Yes is ready, so the code 2 below comes from the retired token and not from an unanswered
  // question.
  m_Boxes.answers = {IDYES};
  EXPECT_EQ(Run(m_SessionA.get(), "[" + read.result + ",1,0]", &OVSignRPC::OnCtxChangeOwnCertificatesStatus).dwCode,
            2u);
  EXPECT_EQ(m_Calls.Calls("OVCtxFreePrivateKey"), 1);
  // A library context is no key context.
  EXPECT_EQ(Run(m_SessionA.get(), "[" + m_context + "]", &OVSignRPC::OnCtxFreePrivateKey).dwCode, 2u);
}

TEST_F(ContextKeyMethods, APageCannotMakeAContextExportable) {
  // nCalls matters as much as the code: the refused name has to stop before OVCtxSetParameter,
  // while another name with the same value 1 passes, so the refusal depends on the name.
  const struct {
    const char* pszName;
    DWORD dwCode;
    int nCalls;
  } rows[] = {
      {"ExportableContext", 2, 0},
      {"ResolveOIDs", 0, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pszName);
    m_Calls.Reset();
    const auto outcome =
        Run(m_SessionA.get(), "[" + m_context + ",\"" + row.pszName + "\",1]", &OVSignRPC::OnCtxSetParameter);
    EXPECT_EQ(outcome.dwCode, row.dwCode);
    EXPECT_EQ(m_Calls.Calls("OVCtxSetParameter"), row.nCalls);
  }
  // Args() keeps the last recorded call, and only ResolveOIDs made one. The number 1 arrives as a
  // four-byte value, hence "1" with size "4".
  EXPECT_EQ(Args()["OVCtxSetParameter"], (std::vector<std::string>{"context", "ResolveOIDs", "1", "4"}));
}

// Each row needs a parameter array its handler accepts, or the run would not come to the question.
// In the PFX row false becomes option "0", the two IDs count "2", and the two equal flags the
// single "1".
TEST_F(ContextKeyMethods, NoToAConfirmedActionAnswers12AndReachesNoExport) {
  const std::string keys = "1,1,false,1,null,0,0,null";
  const struct {
    const char* pszWhat;
    rpctest::Handler handler;
    std::string params;
    const char* pszExport;
    const wchar_t* pwszAction;  // a word of the question
  } rows[] = {
      {"a key let out as a PFX", &OVSignRPC::OnCtxExportPrivateKeyPFXContainer,
       "[" + m_key + ",\"export pw\",false,[true,true],[\"id-1\",\"id-2\"]]", "OVCtxExportPrivateKeyPFXContainer",
       L"PFX"},
      {"revocation of the own certificates", &OVSignRPC::OnCtxChangeOwnCertificatesStatus, "[" + m_key + ",1,0]",
       "OVCtxChangeOwnCertificatesStatus", L"статус"},
      {"new own certificates", &OVSignRPC::OnCtxMakeNewOwnCertificate, "[" + m_key + "," + keys + "]",
       "OVCtxMakeNewOwnCertificate", L"сертифікатів"},
      {"new own certificates, Ex", &OVSignRPC::OnCtxMakeNewOwnCertificateEx,
       "[" + m_key + "," + keys + ",0,null]", "OVCtxMakeNewOwnCertificateEx", L"сертифікатів"},
      {"certificates of the page's requests", &OVSignRPC::OnCtxMakeNewOwnCertificateWithCR,
       "[" + m_key + "," + kRequest + ",null,null,null]", "OVCtxMakeNewOwnCertificateWithCR", L"запитами"},
      {"changed registration data", &OVSignRPC::OnCtxModifyOwnOrvelParams,
       "[" + m_key + ",\"+380440000000\",null]", "OVCtxModifyOwnOrvelParams", L"реєстраційних"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pszWhat);
    ExpectConfirmed(row.params, row.handler, row.pszExport, row.pwszAction);
    EXPECT_EQ(Args()[row.pszExport][0], "key");
  }
  // What the export was given after Yes, and its container given back.
  EXPECT_EQ(Args()["OVCtxExportPrivateKeyPFXContainer"],
            (std::vector<std::string>{"key", "export pw", "0", "2", "1", "id-1;id-2;"}));
  EXPECT_EQ(Args()["OVCtxMakeNewOwnCertificateWithCR"],
            (std::vector<std::string>{"key", "rq", "<null>", "<null>", "<null>"}));
}

// The library takes one dwWithCertificates for all key IDs, so [true,false] for id-1 and id-2
// cannot be passed on. The array is refused with code 2 before the user sees a box.
TEST_F(ContextKeyMethods, KeyFlagsThatDifferDoNotFitAndNothingIsAsked) {
  m_Boxes.answers = {IDYES};
  const auto outcome = Run(m_SessionA.get(), "[" + m_key + ",\"pw\",false,[true,false],[\"id-1\",\"id-2\"]]",
                           &OVSignRPC::OnCtxExportPrivateKeyPFXContainer);
  EXPECT_EQ(outcome.dwCode, 2u);
  EXPECT_TRUE(m_Boxes.texts.empty());
  EXPECT_EQ(m_Calls.Calls("OVCtxExportPrivateKeyPFXContainer"), 0);
}

TEST_F(ContextKeyMethods, ADeviceCertificateIsAskedOnlyOfAServerThePageMayReach) {
  // Set before the first call, since the allowed server comes from these settings. The port that
  // goes with it is filled in by GiveCMPSettings; the rows show that 80 passes for this host and
  // 8080 does not.
  strcpy(g_szCMPAddress, "http://ca.example");
  // Requests one and three are given, two and four are null; the digits "1010" and the
  // certificates ce1 and ce3 below follow from this pattern.
  const std::string head = "[" + m_key + ",\"device-7\"," + kRequest + ",null," + kRequest + ",null,";
  const struct {
    const char* pszWhat;
    const char* pszServer;
    DWORD dwCode;
    int nCalls;
  } rows[] = {
      {"the own certificate's server", "null,null", 0, 1},
      {"the configured server", "\"http://ca.example\",\"80\"", 0, 1},
      {"a server the page names", "\"http://evil.test\",\"80\"", 2, 0},
      {"the configured host on another port", "\"http://ca.example\",\"8080\"", 2, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pszWhat);
    m_Calls.Reset();
    const auto outcome =
        Run(m_SessionA.get(), head + row.pszServer + "]", &OVSignRPC::OnCtxMakeDeviceCertificate);
    EXPECT_EQ(outcome.dwCode, row.dwCode) << outcome.result;
    EXPECT_EQ(m_Calls.Calls("OVCtxMakeDeviceCertificate"), row.nCalls);
    if (row.dwCode != 0)
      continue;
    // One certificate per request given, packed in the requests' order.
    EXPECT_EQ(Args()["OVCtxMakeDeviceCertificate"][4], "1010");
    EXPECT_NE(outcome.result.find("\"Y2Ux\""), std::string::npos) << outcome.result;
    EXPECT_NE(outcome.result.find("\"Y2Uz\""), std::string::npos) << outcome.result;
    EXPECT_EQ(outcome.result.find("\"Y2Uy\""), std::string::npos) << outcome.result;
    EXPECT_EQ(m_Calls.Calls("OVCtxFreeMemory"), 2);
  }
}

// Here the wanted outputs follow from the key parameters instead of from requests. Every 1 in
// pszAsked has its certificate in the list, in the same order: "0001" leaves only ce4, which then
// becomes the single element of the array.
TEST_F(ContextKeyMethods, MakeNewOwnCertificateExGivesTheCertificatesOfTheKindsAskedFor) {
  const struct {
    const char* pszKeys;
    const char* pszAsked;
    std::vector<std::string> certificates;
  } rows[] = {
      {"1,1,false,1,null,6,2,null", "1111", {"Y2Ux", "Y2Uy", "Y2Uz", "Y2U0"}},
      {"1,1,true,1,null,0,2,null", "1000", {"Y2Ux"}},
      {"0,1,false,1,null,4,2,null", "0001", {"Y2U0"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pszKeys);
    m_Calls.Reset();
    m_Boxes.answers = {IDYES};
    const auto outcome = Run(m_SessionA.get(), "[" + m_key + "," + row.pszKeys + ",0,null]",
                             &OVSignRPC::OnCtxMakeNewOwnCertificateEx);
    ASSERT_EQ(outcome.dwCode, 0u) << outcome.result;
    EXPECT_EQ(Args()["OVCtxMakeNewOwnCertificateEx"][1], row.pszAsked);
    // The array is compared as exact text, commas included, so a missing, extra or reordered
    // certificate fails. The order classFields, className, classVersion is the one the service
    // writes and has to be kept here.
    std::string expected;
    for (const std::string& certificate : row.certificates)
      expected += (expected.empty() ? "" : ",") + std::string(R"({"classFields":{"data":")") + certificate +
                  R"("},"className":"OrvelByteArray","classVersion":1})";
    EXPECT_NE(outcome.result.find("\"certificates\":[" + expected + "]"), std::string::npos) << outcome.result;
    EXPECT_NE(outcome.result.find("\"privateKey\":null"), std::string::npos) << outcome.result;
    // Every certificate goes back through the key context.
    EXPECT_EQ(m_Calls.Calls("OVCtxFreeMemory"), static_cast<int>(row.certificates.size()));
  }
}

TEST_F(ContextKeyMethods, AContextThePageCannotBeToldOfIsFreedAgain) {
  // Without a session no token can be issued, so the context is not written.
  const auto outcome = Run(m_SessionA.get(), "[]", [](OVSignRPC* p, JSONRPCMessage* m, IRPCArray* a, IRPCItem* r) {
    // The session is taken away inside the wrapper, just before the handler, so the rest of the
    // run is unchanged and only the issuing of the token fails.
    m->SetSession(nullptr);
    return p->OnCtxCreate(m, a, r);
  });
  EXPECT_EQ(outcome.dwCode, static_cast<DWORD>(OV_ERROR_MEMORY));
  // The context was really made before the failure, so the free below undoes it; a refusal ahead
  // of the library would show no create.
  EXPECT_EQ(m_Calls.Calls("OVCtxCreate"), 1);
  ASSERT_EQ(m_Calls.Calls("OVCtxFree"), 1);
  EXPECT_EQ(m_Calls.Arg("OVCtxFree", 0), reinterpret_cast<uintptr_t>(g_abContext));
}

}  // namespace
}  // namespace rpcctxkeytest
