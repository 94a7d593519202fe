#ifndef OV_WEB_RPCRECORDINGSERVICE_H
#define OV_WEB_RPCRECORDINGSERVICE_H

// What the handler tests over a recording core table share: the table's
// start-up slots, a service over it with two pages' sessions, a run of a
// method in a session, and a box handler that answers from a script and
// keeps the texts it was shown.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FakeRecorder.h"
#include "OVSignRPC.h"
#include "RPCTestObjects.h"
#include "RefHolder.h"
#include "TempFolder.h"

namespace rpctest {

inline ovtest::FakeRecorder*& Recorder() {
  static ovtest::FakeRecorder* s_pCalls = nullptr;
  return s_pCalls;
}

// What the stand-ins of a test's table were handed, per export: its texts
// and blocks ("<null>" for a null pointer), kept by Record with the call.
inline std::map<std::string, std::vector<std::string>>& Args() {
  static std::map<std::string, std::vector<std::string>> s_args;
  return s_args;
}
inline std::string Text(const char* psz) { return psz != nullptr ? psz : "<null>"; }
// "1" for an output the export was asked for, "0" for one passed as null.
inline const char* Asked(const void* p) { return p != nullptr ? "1" : "0"; }
inline void Record(const char* pszExport, std::vector<std::string> args) {
  Recorder()->Call(pszExport);
  Args()[pszExport] = std::move(args);
}

// WritePolicy puts the policy text into a file the service may trust (root's,
// not writable by others) and points the service at it.
inline void WritePolicy(OVSignRPC* pService, const ovtest::TempFolder& dir, const std::string& text) {
  const std::string policy = dir.Path("signweb.policy");
  ASSERT_TRUE(WritePolicyFile(policy, text));
  pService->SetPolicyFile(policy.c_str());
}

// The slots the service calls when it starts, stops and meets a new page.
inline OV_INTERFACE StartupTable() {
  OV_INTERFACE t = {};
  t.OVIsInitialized = [] { return BOOL(FALSE); };
  t.OVSetUIMode = [](BOOL) { return OVErrorCode(0); };
  t.OVInitialize = [] { return OVErrorCode(0); };
  t.OVFinalize = [] {};
  t.OVSetRuntimeParameter = [](const char*, const void*, DWORD) { return OVErrorCode(0); };
  t.OVGetTSLSettings = [](BOOL*, BOOL*, char*) { return OVErrorCode(0); };
  t.OVSetTSLSettings = [](BOOL, BOOL, const char*) { return OVErrorCode(0); };
  t.OVResetPrivateKey = [] { Recorder()->Call("OVResetPrivateKey"); };
  t.OVGetErrorLangDesc = [](OVErrorCode, OVLanguage) { return "text"; };
  t.OVFreeMemory = [](void* p) { Recorder()->Call("OVFreeMemory", p); };
  return t;
}

// GiveCMPSettings: what a stand-in's OVGetCMPSettings answers for a CMP
// server at the address on port 80.
inline OVErrorCode GiveCMPSettings(BOOL bUse, const char* pszServer, BOOL* pbUse, char* pszAddress, char* pszPort,
                                   char* pszCommonName) {
  *pbUse = bUse;
  strcpy(pszAddress, pszServer);
  strcpy(pszPort, "80");
  strcpy(pszCommonName, "");
  return 0;
}

// The boxes shown, answered from a script (0, a failing handler, once it
// runs out); Then runs after an answer is taken, before it is returned.
struct Boxes {
  std::deque<int> answers;
  std::vector<std::wstring> texts;
  std::vector<UINT> styles;
  std::function<void()> Then;

  static int Answer(LPCWSTR text, LPCWSTR, UINT style, void* context) {
    auto* self = static_cast<Boxes*>(context);
    self->texts.emplace_back(text);
    self->styles.push_back(style);
    int answer = 0;
    if (!self->answers.empty()) {
      answer = self->answers.front();
      self->answers.pop_front();
    }
    if (self->Then)
      self->Then();
    return answer;
  }
};

using Handler = DWORD (OVSignRPC::*)(JSONRPCMessage*, IRPCArray*, IRPCItem*);
using Mapping = std::function<DWORD(OVSignRPC*, JSONRPCMessage*, IRPCArray*, IRPCItem*)>;

class RecordingService : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder() = &m_Calls;
    ASSERT_TRUE(m_Service.InitializeOver(&m_Table));
    ASSERT_TRUE(m_Service.GetSessions()->CreateSession("https://a.example", m_SessionA.out()));
    ASSERT_TRUE(m_Service.GetSessions()->CreateSession("https://b.example", m_SessionB.out()));
    WPSetMessageBoxHandler(&Boxes::Answer, &m_Boxes);
  }
  void TearDown() override {
    WPSetMessageBoxHandler(nullptr, nullptr);
    m_SessionA.Reset();
    m_SessionB.Reset();
    m_Service.Finalize();
    Recorder() = nullptr;
  }

  struct Outcome {
    DWORD dwCode;
    std::string result;  // the result value as JSON text
  };
  // Run: the mapping in the session with the given "params" text.
  Outcome Run(OVRPCSession* pSession, const std::string& params, const Mapping& mapping) {
    JSONRPCMessage message(1, 1);
    const std::string request = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"M\",\"params\":" + params + "}";
    EXPECT_TRUE(message.Parse(request.data(), static_cast<DWORD>(request.size()))) << request;
    message.SetSession(pSession);
    message.SetOrigin(pSession->GetOrigin());
    ov::RefHolder<IRPCArray> array;
    ov::RefHolder<IRPCItem> result;
    EXPECT_TRUE(message.GetParams(array.out()));
    EXPECT_TRUE(message.CreateItem(result.out()));
    Outcome outcome{mapping(&m_Service, &message, array.get(), result.get()), ""};
    char* pText = nullptr;
    DWORD cbText = 0;
    EXPECT_TRUE(message.Build(0, result.get(), &pText, &cbText));
    const std::string text(pText, cbText);
    delete[] pText;
    const std::string key = "\"result\":";
    const size_t at = text.find(key);
    outcome.result = at == std::string::npos ? "" : text.substr(at + key.size(), text.size() - at - key.size() - 1);
    return outcome;
  }
  Outcome Run(OVRPCSession* pSession, const std::string& params, Handler handler) {
    return Run(pSession, params, [handler](OVSignRPC* p, JSONRPCMessage* m, IRPCArray* a, IRPCItem* r) {
      return (p->*handler)(m, a, r);
    });
  }
  // The key the library holds changed (another page read one).
  void KeyChanged() {
    OVSignRPC::LibraryScope library(&m_Service);
    library.LoadedKey()->Changed();
  }

  // ExpectConfirmed: the method in page A's session answers 12 and reaches
  // no export after No and after a box that cannot be shown, one question
  // naming the Origin and a word of the action asked; after Yes it answers
  // 0 with one call of the export.
  void ExpectConfirmed(const std::string& params, Handler handler, const char* pszExport, const wchar_t* pwszAction) {
    m_Calls.Reset();
    m_Boxes.texts.clear();
    m_Boxes.answers = {IDNO};
    Outcome outcome = Run(m_SessionA.get(), params, handler);
    EXPECT_EQ(outcome.dwCode, static_cast<DWORD>(OV_ERROR_CANCELED));
    EXPECT_EQ(outcome.result, "null");
    EXPECT_EQ(m_Calls.Calls(pszExport), 0);
    ASSERT_EQ(m_Boxes.texts.size(), 1u);
    EXPECT_NE(m_Boxes.texts[0].find(L"https://a.example"), std::wstring::npos);
    EXPECT_NE(m_Boxes.texts[0].find(pwszAction), std::wstring::npos);
    // A box that cannot be shown is no consent either.
    m_Boxes.answers.clear();
    EXPECT_EQ(Run(m_SessionA.get(), params, handler).dwCode, static_cast<DWORD>(OV_ERROR_CANCELED));
    EXPECT_EQ(m_Calls.Calls(pszExport), 0);
    m_Boxes.answers = {IDYES};
    outcome = Run(m_SessionA.get(), params, handler);
    EXPECT_EQ(outcome.dwCode, 0u) << outcome.result;
    EXPECT_EQ(m_Calls.Calls(pszExport), 1);
  }

  ovtest::FakeRecorder m_Calls;
  OV_INTERFACE m_Table = StartupTable();
  OVSignRPC m_Service;
  ov::RefHolder<OVRPCSession> m_SessionA, m_SessionB;
  Boxes m_Boxes;
};

}  // namespace rpctest

#endif
