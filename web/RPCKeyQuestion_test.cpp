// The private-key question of the common handler sequence, over a recording
// core table: who is asked, how often, and that a refusal reaches nothing.

#include <gtest/gtest.h>

#include <string>

#include "RPCRecordingService.h"

namespace {

using rpctest::RecordingService;

// A signing-shaped method that asks as told and records its one call.
rpctest::Mapping Signer(RPCKeyAsk dwAsk, DWORD dwOperation = kRPCKeyUseSigning) {
  return [dwAsk, dwOperation](OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
    RPCMethodSteps steps;
    steps.dwKeyAsk = dwAsk;
    steps.dwKeyOperation = dwOperation;
    steps.Call = [](const OV_INTERFACE*) {
      rpctest::Recorder()->Call("sign");
      return DWORD(0);
    };
    return pService->RunMethod(pMessage, pParams, pResult, steps);
  };
}

const std::wstring kSigningQuestion =
    L"Web-сайт https://a.example запитує дозвіл на використання ос. ключа для підпису. Дозволити?";

class KeyQuestion : public RecordingService {};

TEST_F(KeyQuestion, OnceAsksBeforeTheFirstUseOfEachKeyInEachSession) {
  m_Boxes.answers = {IDYES, IDYES, IDYES};
  EXPECT_EQ(Run(m_SessionA.get(), "[]", Signer(RPC_KEY_ASK_ONCE)).dwCode, 0u);
  EXPECT_EQ(Run(m_SessionA.get(), "[]", Signer(RPC_KEY_ASK_ONCE)).dwCode, 0u);
  ASSERT_EQ(m_Boxes.texts.size(), 1u);
  EXPECT_EQ(m_Boxes.texts[0], kSigningQuestion);
  // Another page's allowance is its own.
  EXPECT_EQ(Run(m_SessionB.get(), "[]", Signer(RPC_KEY_ASK_ONCE)).dwCode, 0u);
  ASSERT_EQ(m_Boxes.texts.size(), 2u);
  EXPECT_NE(m_Boxes.texts[1].find(L"https://b.example"), std::wstring::npos);
  // A new key asks again, and so does another operation.
  KeyChanged();
  EXPECT_EQ(Run(m_SessionA.get(), "[]", Signer(RPC_KEY_ASK_ONCE)).dwCode, 0u);
  EXPECT_EQ(m_Boxes.texts.size(), 3u);
  EXPECT_EQ(Run(m_SessionA.get(), "[]", Signer(RPC_KEY_ASK_ONCE, kRPCKeyUseEncryption)).dwCode, 12u);
  ASSERT_EQ(m_Boxes.texts.size(), 4u);
  EXPECT_NE(m_Boxes.texts[3].find(L"шифрування"), std::wstring::npos);
  EXPECT_EQ(m_Calls.Calls("sign"), 4);
}

TEST_F(KeyQuestion, EveryCallAsksEachTime) {
  m_Boxes.answers = {IDYES, IDYES};
  EXPECT_EQ(Run(m_SessionA.get(), "[]", Signer(RPC_KEY_ASK_EVERY_CALL)).dwCode, 0u);
  EXPECT_EQ(Run(m_SessionA.get(), "[]", Signer(RPC_KEY_ASK_EVERY_CALL)).dwCode, 0u);
  EXPECT_EQ(m_Boxes.texts.size(), 2u);
  // An every-call answer is no allowance for later calls.
  EXPECT_EQ(Run(m_SessionA.get(), "[]", Signer(RPC_KEY_ASK_ONCE)).dwCode, 12u);
  EXPECT_EQ(m_Boxes.texts.size(), 3u);
  EXPECT_EQ(m_Calls.Calls("sign"), 2);
}

TEST_F(KeyQuestion, NoAFailingBoxOrAKeyChangedMeanwhileAnswer12WithoutTheLibrary) {
  const struct {
    const char* pszWhat;
    int nAnswer;
    bool bKeyChanges;
  } rows[] = {
      {"No", IDNO, false},
      {"a failing box", 0, false},
      {"the key changed while the user answered", IDYES, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pszWhat);
    m_Boxes.answers = {row.nAnswer};
    m_Boxes.Then = row.bKeyChanges ? std::function<void()>([this] { KeyChanged(); }) : nullptr;
    EXPECT_EQ(Run(m_SessionA.get(), "[]", Signer(RPC_KEY_ASK_ONCE)).dwCode, 12u);
    EXPECT_EQ(m_Calls.Calls("sign"), 0);
  }
  m_Boxes.Then = nullptr;
  // Nothing refused was kept: the next call asks again.
  m_Boxes.answers = {IDYES};
  const size_t nAsked = m_Boxes.texts.size();
  EXPECT_EQ(Run(m_SessionA.get(), "[]", Signer(RPC_KEY_ASK_ONCE)).dwCode, 0u);
  EXPECT_EQ(m_Boxes.texts.size(), nAsked + 1);
}

TEST_F(KeyQuestion, ANewPageLoadsAnotherKey) {
  m_Boxes.answers = {IDYES, IDYES};
  EXPECT_EQ(Run(m_SessionA.get(), "[]", Signer(RPC_KEY_ASK_ONCE)).dwCode, 0u);
  // A request that opens a session resets the library's key.
  char* pResponse = nullptr;
  ULONGLONG cbResponse = 0;
  const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"NoSuchMethod","params":[],"session_id":null})";
  ASSERT_TRUE(m_Service.ProcessRequestFromOrigin(1, 1, "https://c.example", request.data(), request.size(),
                                                 &pResponse, &cbResponse));
  m_Service.FreeMemory(pResponse);
  EXPECT_EQ(Run(m_SessionA.get(), "[]", Signer(RPC_KEY_ASK_ONCE)).dwCode, 0u);
  EXPECT_EQ(m_Boxes.texts.size(), 2u);
}

// A destructive method: it asks the action question and records its call.
rpctest::Mapping Destroyer() {
  return [](OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
    RPCMethodSteps steps;
    steps.pszAction = "знищення ос. ключа";
    steps.Call = [](const OV_INTERFACE*) {
      rpctest::Recorder()->Call("destroy");
      return DWORD(0);
    };
    return pService->RunMethod(pMessage, pParams, pResult, steps);
  };
}

TEST_F(KeyQuestion, TheActionQuestionNamesTheOriginAndGrantsOnlyOnYes) {
  const struct {
    const char* pszWhat;
    int nAnswer;
    DWORD dwCode;
    int nCalls;
  } rows[] = {
      {"No", IDNO, 12, 0},
      {"a failing box", 0, 12, 0},
      {"Yes", IDYES, 0, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pszWhat);
    m_Boxes.answers = {row.nAnswer};
    m_Boxes.texts.clear();
    m_Boxes.styles.clear();
    EXPECT_EQ(Run(m_SessionA.get(), "[]", Destroyer()).dwCode, row.dwCode);
    EXPECT_EQ(m_Calls.Calls("destroy"), row.nCalls);
    ASSERT_EQ(m_Boxes.texts.size(), 1u);
    EXPECT_EQ(m_Boxes.texts[0], L"Web-сайт https://a.example запитує дозвіл на знищення ос. ключа. Дозволити?");
    // No is the default button: a stray Enter destroys nothing.
    EXPECT_EQ(m_Boxes.styles[0] & 0xF00u, UINT(MB_DEFBUTTON2));
  }
  // A Yes is not remembered.
  m_Boxes.answers = {IDNO};
  EXPECT_EQ(Run(m_SessionA.get(), "[]", Destroyer()).dwCode, 12u);
  EXPECT_EQ(m_Calls.Calls("destroy"), 1);
}

}  // namespace
