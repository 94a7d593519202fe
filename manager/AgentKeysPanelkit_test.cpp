// The interactive import as the user sees it on an Xvfb screen: the
// progress window, then the question when the import fails; "Ні" ends the
// start with nothing stored.

#include <gtest/gtest.h>

#include <memory>

#include "PanelkitTestSupport.h"
#include "testing/AgentKeysFixture.h"

namespace {

using agentkeystest::AgentKeysTest;

const char kCaption[] = "Повідомлення оператору";

// The Panelkit dialogs with a user who answers the question: the user
// waits for its box only once the progress window, which bears the same
// caption, has gone.
struct AnsweredDialogs : IAgentKeysDialogs {
  std::unique_ptr<IAgentKeysDialogs> pShown{NewPanelkitAgentKeysDialogs(nullptr)};
  std::unique_ptr<pnktest::BoxAnswer> pUser;
  std::string answer;
  int nProgress = 0;
  bool ShowPrompt(const char* pszText) override {
    pnktest::WaitForNoWindow(kCaption);
    pUser.reset(new pnktest::BoxAnswer(kCaption, answer));
    return pShown->ShowPrompt(pszText);
  }
  void ShowError(const char* pszText) override { pShown->ShowError(pszText); }
  void ShowProgress(const char* pszText) override {
    ++nProgress;
    pShown->ShowProgress(pszText);
  }
  void HideProgress() override { pShown->HideProgress(); }
};

class AgentKeysPanelkit : public AgentKeysTest {
 protected:
  static void SetUpTestSuite() {
    AgentKeysTest::SetUpTestSuite();
    ASSERT_TRUE(pnktest::StartApplication()) << "no display";
  }
};

TEST_F(AgentKeysPanelkit, DecliningTheFailedImportEndsTheStart) {
  UseReadySet();
  // No NSS database can be made where a file stands.
  ASSERT_TRUE(m_home.Run("echo x > .pki"));
  AnsweredDialogs dialogs;
  dialogs.answer = "Ні";
  BOOL bResult = TRUE;
  pnktest::RunApplicationWhile([&] {
    OVSA_SETTINGS_COMMON common = Common();
    bResult = m_pKeys->ImportSSLCertificate(FALSE, &common, &dialogs);
  });
  ASSERT_NE(dialogs.pUser, nullptr);
  EXPECT_TRUE(dialogs.pUser->Join());
  EXPECT_EQ(dialogs.pUser->Buttons(), (std::vector<std::string>{"Ні", "Так"}));
  EXPECT_EQ(dialogs.nProgress, 1);
  EXPECT_FALSE(bResult);
  EXPECT_EQ(Common().bCertImportedSystem, 0);
}

}  // namespace
