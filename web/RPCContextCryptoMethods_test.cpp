// The hashing, signing, envelope and authentication methods on contexts
// over a recording core table: the key question per context, the server
// certificate that must name the page's own host, and the hash context's
// life as a token.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "RPCContextClasses.h"
#include "RPCRecordingService.h"
#include "RPCTestObjects.h"

namespace ctxcrypto {

using rpctest::After;
using rpctest::Recorder;
using rpctest::RecordingService;

// Drives the context methods of the RPC service through made-up page sessions and checks what
// reaches the core library, what the user is asked and what the page gets back. The stubs write
// down their arguments in the recorder and hand out fixed static objects. The fixture installs
// them and turns raw addresses into the class objects a page would hold, which the tests splice
// into JSON parameter lists. Stubs and tests share the globals below, so what a test writes to the
// server record decides the next parse.
unsigned char g_abKey1[8], g_abKey2[8], g_abContext[8], g_abHash[8];
// The output of the signing, opening, authentication and hash end stubs alike. In Base64 the five
// bytes are MAMCAQc=, the text the tests expect as result. The array is static, so the free stub
// may only record the pointer.
BYTE g_abOutput[] = {0x30, 0x03, 0x02, 0x01, 0x07};
OrvelCertificateInfoEx g_Server = {};
// A writable buffer, because the server record points at it: rewriting the text changes the
// certificate's DNS name without touching the record.
char g_szDNS[64] = "localhost";

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Starts from the startup table and replaces the exports these tests reach. The lambdas capture
// nothing, so whatever they share with a test goes through the globals or the recorder. The order
// of the values given to Call is the index a test later passes to Arg.
OV_INTERFACE Table() {
  OV_INTERFACE t = rpctest::StartupTable();
  t.OVCtxFreeMemory = [](void* h, void* p) { Recorder()->Call("OVCtxFreeMemory", h, p); };
  t.OVCtxSignData = [](void* h, ULONGLONG qwAlgorithm, const BYTE*, ULONGLONG qwLength, uint32_t, uint32_t,
                       BYTE** ppOut, ULONGLONG* pqwOut) {
    Recorder()->Call("OVCtxSignData", h, qwAlgorithm, qwLength);
    *ppOut = g_abOutput;
    *pqwOut = sizeof g_abOutput;
    return OVErrorCode(0);
  };
  // Records only the handle and the length, so index 1 is the length here, whereas for
  // OVCtxSignData it is the algorithm.
  t.OVCtxSignHashValue = [](void* h, ULONGLONG, const BYTE*, ULONGLONG qwLength, uint32_t, BYTE** ppOut,
                            ULONGLONG* pqwOut) {
    Recorder()->Call("OVCtxSignHashValue", h, qwLength);
    *ppOut = g_abOutput;
    *pqwOut = sizeof g_abOutput;
    return OVErrorCode(0);
  };
  t.OVCtxDevelopData = [](void* h, const char*, const BYTE*, ULONGLONG, const BYTE*, ULONGLONG, BYTE** ppData,
                          ULONGLONG* pqwData, OrvelSenderInfo*) {
    Recorder()->Call("OVCtxDevelopData", h);
    *ppData = g_abOutput;
    *pqwData = sizeof g_abOutput;
    return OVErrorCode(0);
  };
  t.OVCtxFreeSenderInfo = [](void* h, OrvelSenderInfo*) { Recorder()->Call("OVCtxFreeSenderInfo", h); };
  // Ignores the bytes it is given: whatever certificate a call carries, the fields of g_Server
  // decide the outcome.
  t.OVParseCertificateEx = [](const BYTE*, DWORD, OrvelCertificateInfoEx** ppInfo) {
    Recorder()->Call("OVParseCertificateEx");
    *ppInfo = &g_Server;
    return OVErrorCode(0);
  };
  t.OVFreeCertificateInfoEx = [](OrvelCertificateInfoEx* p) { Recorder()->Call("OVFreeCertificateInfoEx", p); };
  t.OVCtxCreateAuthData = [](void* h, const BYTE*, ULONGLONG, const BYTE*, ULONGLONG qwChallenge, BYTE** ppOut,
                             ULONGLONG* pqwOut) {
    Recorder()->Call("OVCtxCreateAuthData", h, qwChallenge);
    *ppOut = g_abOutput;
    *pqwOut = sizeof g_abOutput;
    return OVErrorCode(0);
  };
  // Keeps the parameter pointer and its length as received, so that a test can tell a null block
  // from an empty one.
  t.OVCtxHashDataBegin = [](void* h, DWORD dwKind, const BYTE* p, DWORD cb, void** phHash) {
    Recorder()->Call("OVCtxHashDataBegin", h, dwKind, p, cb);
    *phHash = g_abHash;
    return OVErrorCode(0);
  };
  t.OVCtxHashDataEnd = [](void* h, BYTE** ppOut, DWORD* pcbOut) {
    Recorder()->Call("OVCtxHashDataEnd", h);
    *ppOut = g_abOutput;
    *pcbOut = sizeof g_abOutput;
    return OVErrorCode(0);
  };
  t.OVCtxFreeHash = [](void* h) { Recorder()->Call("OVCtxFreeHash", h); };
  return t;
}

class ContextCrypto : public RecordingService {
 protected:
  void SetUp() override {
    m_Table = Table();
    // The record is global and would otherwise carry the fields of an earlier test over. The text
    // in g_szDNS is not reset here, so a test that depends on the name writes it itself.
    g_Server = OrvelCertificateInfoEx{};
    g_Server.isFilled = 1;
    g_Server.publicKeyType = 1;
    g_Server.keyUsageType = 0x10;
    g_Server.subjDNS = g_szDNS;
    RecordingService::SetUp();
  }

  // The class object the writer of dwClass gives for h in the session.
  std::string Issue(OVRPCSession* pSession, RPCHandleClass dwClass, void* h) {
    // Runs a stand-alone method with an empty parameter list whose only step is the writer, so the
    // token is registered in this session just as a real method's result would be. The returned
    // JSON text can be placed directly in the parameters of a later call.
    const Outcome outcome =
        Run(pSession, "[]", [dwClass, h](OVSignRPC* p, JSONRPCMessage* m, IRPCArray* a, IRPCItem* r) {
          RPCMethodSteps steps;
          steps.bWriteUnderLock = TRUE;
          // Captures by reference, so the step is valid only while the enclosing lambda is
          // running.
          steps.Write = [&]() -> BOOL {
            if (dwClass == RPC_HANDLE_HASH_CONTEXT)
              return WriteHashContext(m, h, r);
            if (dwClass == RPC_HANDLE_CONTEXT)
              return WriteContext(m, h, r);
            // Reached for any class other than the two above, so a new class needs its own branch.
            OrvelOwnerInfo owner = {};
            owner.isFilled = 1;
            return WritePrivateKeyContext(m, h, &owner, r);
          };
          return p->RunMethod(m, a, r, steps);
        });
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(outcome.dwCode, 0u);
    return outcome.result;
  }
  OVRPCSession* SessionOf(const char* pszOrigin) {
    OVRPCSession* p = nullptr;
    EXPECT_TRUE(m_Service.GetSessions()->CreateSession(pszOrigin, &p));
    // The holder stays in the fixture, so the raw pointer can be used until the end of the test.
    m_Held.emplace_back(p);
    return p;
  }

  std::vector<ov::RefHolder<OVRPCSession>> m_Held;
};

// AQID is Base64 for the bytes 1, 2, 3, hence the length of 3 expected at the signing export.
const char kData[] = "{\"className\":\"OrvelByteArray\",\"classVersion\":1,\"classFields\":{\"data\":\"AQID\"}}";

TEST_F(ContextCrypto, KeyQuestionIsPerContextAndANoReachesNoExport) {
  const std::string key1 = Issue(m_SessionA.get(), RPC_HANDLE_PRIVATE_KEY_CONTEXT, g_abKey1);
  const std::string key2 = Issue(m_SessionA.get(), RPC_HANDLE_PRIVATE_KEY_CONTEXT, g_abKey2);
  const auto sign = [&](const std::string& key) {
    return Run(m_SessionA.get(), "[" + key + ",2," + kData + ",false,true]", &OVSignRPC::OnCtxSign);
  };
  // The Base64 text holds 32 bytes, 0x00 to 0x1F, the size of one hash value.
  const auto signHash = [&](const std::string& key) {
    return Run(m_SessionA.get(), "[" + key + ",2,\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\",true]",
               &OVSignRPC::OnCtxSignHash);
  };
  // The rows depend on their order, since they share one session and the counts are not reset. The
  // Yes in the second row is what keeps the third silent, and the fourth shows that it does not
  // cover the other key: its No leaves the count at 2.
  const struct {
    const char* what;
    std::function<Outcome()> run;
    int answer;  // 0: no question is to be asked
    // 12 is the code after a No, 2 the one when the call is turned down without a question.
    DWORD code;
    const char* exportName;
    int calls;  // of the export so far
  } rows[] = {
      {"No to the first context", [&] { return sign(key1); }, IDNO, 12, "OVCtxSignData", 0},
      {"Yes to it", [&] { return sign(key1); }, IDYES, 0, "OVCtxSignData", 1},
      {"the same context again", [&] { return sign(key1); }, 0, 0, "OVCtxSignData", 2},
      {"another context asks", [&] { return sign(key2); }, IDNO, 12, "OVCtxSignData", 2},
      {"a page-chosen hash asks", [&] { return signHash(key1); }, IDNO, 12, "OVCtxSignHashValue", 0},
      {"and asks every call", [&] { return signHash(key1); }, IDYES, 0, "OVCtxSignHashValue", 1},
      {"and again", [&] { return signHash(key1); }, IDYES, 0, "OVCtxSignHashValue", 2},
      {"opening asks every call", [&] {
         return Run(m_SessionA.get(), "[" + key1 + ",\"MAA=\",null,false]", &OVSignRPC::OnCtxDevelop);
       }, IDNO, 12, "OVCtxDevelopData", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    m_Boxes.texts.clear();
    m_Boxes.answers = {row.answer};
    const Outcome outcome = row.run();
    EXPECT_EQ(outcome.dwCode, row.code);
    if (row.answer != 0) {
      // ASSERT, because the next line reads the first text and must not run on an empty list.
      ASSERT_EQ(m_Boxes.texts.size(), 1u);
      EXPECT_NE(m_Boxes.texts[0].find(L"https://a.example"), std::wstring::npos);
    } else {
      EXPECT_TRUE(m_Boxes.texts.empty());
    }
    EXPECT_EQ(m_Calls.Calls(row.exportName), row.calls);
    if (row.code == 0) {
      EXPECT_EQ(outcome.result, "\"MAMCAQc=\"");
      // The page sent a token, yet the export receives the address it was issued for.
      EXPECT_EQ(m_Calls.Arg(row.exportName, 0), Address(g_abKey1));
      // Given back through the context it came from.
      EXPECT_EQ(m_Calls.Arg("OVCtxFreeMemory", 0), Address(g_abKey1));
      EXPECT_EQ(m_Calls.Arg("OVCtxFreeMemory", 1), Address(g_abOutput));
    } else {
      EXPECT_EQ(outcome.result, "null");
    }
  }
  EXPECT_EQ(m_Calls.Arg("OVCtxSignData", 1), 2u);
  EXPECT_EQ(m_Calls.Arg("OVCtxSignData", 2), 3u);
  // Another page cannot use the context, and is asked nothing.
  m_Boxes.texts.clear();
  // The token is one the user has already allowed for signing, but it was issued in the other
  // session, so that answer does not help here.
  EXPECT_EQ(Run(m_SessionB.get(), "[" + key1 + ",2," + kData + ",false,true]", &OVSignRPC::OnCtxSign).dwCode, 2u);
  EXPECT_TRUE(m_Boxes.texts.empty());
  EXPECT_EQ(m_Calls.Calls("OVCtxSignData"), 2);
}

TEST_F(ContextCrypto, AuthenticationDataOnlyForAServerOfThePagesOwnHost) {
  // Closes the parameter list. Certificate and challenge are the same three bytes, which works
  // because the parse stub does not look at them.
  const std::string challenge = std::string(",") + kData + "]";
  // The accepted rows show that scheme and port play no part in comparing the host, that case is
  // ignored, and that bits besides 0x10 may be set in the usage: 0x11 passes, 0x01 does not.
  const struct {
    const char* what;
    const char* origin;
    DWORD keyType;
    DWORD usage;
    const char* dns;
    int answer;  // 0: no question is to be asked
    DWORD code;
  } rows[] = {
      {"the page's own host", "http://localhost:18443", 1, 0x10, "localhost", IDYES, 0},
      {"the host in another case", "https://LocalHost", 1, 0x11, "localhost", IDYES, 0},
      {"the user refuses", "http://localhost:18443", 1, 0x10, "localhost", IDNO, 12},
      {"another site", "https://evil.test", 1, 0x10, "localhost", 0, 2},
      {"a host that only starts the same", "http://localhost.evil.test", 1, 0x10, "localhost", 0, 2},
      {"an RSA certificate", "http://localhost:18443", 2, 0x10, "localhost", 0, 2},
      {"no key agreement", "http://localhost:18443", 1, 0x01, "localhost", 0, 2},
      {"no DNS name", "http://localhost:18443", 1, 0x10, "", 0, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Counts start again in each row, unlike in the test above, so the expected numbers below are
    // per row.
    m_Calls.Reset();
    m_Boxes.texts.clear();
    m_Boxes.answers = {row.answer};
    g_Server.publicKeyType = row.keyType;
    g_Server.keyUsageType = row.usage;
    snprintf(g_szDNS, sizeof g_szDNS, "%s", row.dns);
    // A new session and a new token per row, so no answer from an earlier row carries over.
    OVRPCSession* pSession = SessionOf(row.origin);
    const std::string key = Issue(pSession, RPC_HANDLE_PRIVATE_KEY_CONTEXT, g_abKey1);
    const Outcome outcome = Run(pSession, "[" + key + "," + kData + challenge, &OVSignRPC::OnCtxCreateAuthData);
    EXPECT_EQ(outcome.dwCode, row.code);
    if (row.answer != 0) {
      ASSERT_EQ(m_Boxes.texts.size(), 1u);
      const std::string origin = row.origin;
      // Widening char by char is enough because the origins are plain ASCII.
      EXPECT_NE(m_Boxes.texts[0].find(std::wstring(origin.begin(), origin.end())), std::wstring::npos);
    } else {
      EXPECT_TRUE(m_Boxes.texts.empty());
    }
    EXPECT_EQ(m_Calls.Calls("OVParseCertificateEx"), 1);
    // Holds for the refused rows too: parsed information has to be given back on every path, not
    // only after success.
    EXPECT_EQ(m_Calls.Calls("OVFreeCertificateInfoEx"), 1);
    EXPECT_EQ(m_Calls.Calls("OVCtxCreateAuthData"), row.code == 0 ? 1 : 0);
    EXPECT_EQ(outcome.result, row.code == 0 ? "\"MAMCAQc=\"" : "null");
  }
  // A certificate that does not parse gives the library's code.
  m_Table.OVParseCertificateEx = [](const BYTE*, DWORD, OrvelCertificateInfoEx**) {
    // Leaves the output pointer unset and returns the failure, which must come back unchanged
    // instead of as the 2 of a refused certificate.
    return OVErrorCode(OV_ERROR_BAD_CERTIFICATE);
  };
  m_Boxes.texts.clear();
  OVRPCSession* pSession = SessionOf("http://localhost:18443");
  const std::string key = Issue(pSession, RPC_HANDLE_PRIVATE_KEY_CONTEXT, g_abKey1);
  EXPECT_EQ(Run(pSession, "[" + key + "," + kData + challenge, &OVSignRPC::OnCtxCreateAuthData).dwCode,
            static_cast<DWORD>(OV_ERROR_BAD_CERTIFICATE));
  EXPECT_TRUE(m_Boxes.texts.empty());
}

TEST_F(ContextCrypto, HashContextLivesFromBeginToFree) {
  const std::string context = Issue(m_SessionA.get(), RPC_HANDLE_CONTEXT, g_abContext);
  const Outcome begun = Run(m_SessionA.get(), "[" + context + ",1,null]", &OVSignRPC::OnCtxHashBegin);
  // The rest of the test is built on this result, so it stops here if the hash context was not
  // created.
  ASSERT_EQ(begun.dwCode, 0u);
  // A null parameters block reaches the library as null and 0.
  EXPECT_EQ(m_Calls.Arg("OVCtxHashDataBegin", 0), Address(g_abContext));
  EXPECT_EQ(m_Calls.Arg("OVCtxHashDataBegin", 1), 1u);
  EXPECT_EQ(m_Calls.Arg("OVCtxHashDataBegin", 2), 0u);
  EXPECT_EQ(m_Calls.Arg("OVCtxHashDataBegin", 3), 0u);
  EXPECT_NE(begun.result.find("\"className\":\"OrvelHashContext\""), std::string::npos) << begun.result;
  char szAddress[kRPCHandleTextLength + 1] = {};
  // Writes the address in the text form used for handles, to search the result for it.
  HandleToText(Address(g_abHash), szAddress);
  EXPECT_EQ(begun.result.find(szAddress), std::string::npos) << "the page sees a token, not the address";
  const std::string hash = "[" + begun.result + "]";

  const Outcome ended = Run(m_SessionA.get(), hash, &OVSignRPC::OnCtxHashEnd);
  EXPECT_EQ(ended.dwCode, 0u);
  EXPECT_EQ(ended.result, "\"MAMCAQc=\"");
  // The output is released through the hash context that produced it, not through the context it
  // was begun on.
  EXPECT_EQ(m_Calls.Arg("OVCtxFreeMemory", 0), Address(g_abHash));
  EXPECT_EQ(m_Calls.Calls("OVCtxFreeHash"), 0) << "the end leaves the hash context alive";
  EXPECT_EQ(Run(m_SessionB.get(), hash, &OVSignRPC::OnCtxHashFree).dwCode, 2u) << "another page's";
  EXPECT_EQ(Run(m_SessionA.get(), hash, &OVSignRPC::OnCtxHashFree).dwCode, 0u);
  // Still one after two free calls: the other session's attempt did not reach the library and did
  // not retire the token for its owner.
  EXPECT_EQ(m_Calls.Calls("OVCtxFreeHash"), 1);
  EXPECT_EQ(m_Calls.Arg("OVCtxFreeHash", 0), Address(g_abHash));
  // Retired: the token reaches the library no more.
  EXPECT_EQ(Run(m_SessionA.get(), hash, &OVSignRPC::OnCtxHashEnd).dwCode, 2u);
  // The count is from the first end; the second was turned down before the export.
  EXPECT_EQ(m_Calls.Calls("OVCtxHashDataEnd"), 1);
}

}  // namespace ctxcrypto
