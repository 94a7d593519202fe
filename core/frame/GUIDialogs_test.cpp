/*
 * Runs the dialog wrappers against a headless dialog library that the tests steer through
 * environment variables: OV_AUTHUI_VERSION sets the version it reports, and OV_AUTHUI_ANSWERS or a
 * script file sets what the operator answers. Most tests are tables whose rows load the library at
 * one version, call a wrapper, and compare the return value, the outputs and the log of what the
 * library was asked. Reading the log empties it, so a bare Log() call drops the lines of earlier
 * steps. The proxy credentials cache, the initialised flag and the service objects are shared by
 * the whole process, and the tests that change them put them back.
 */
#include "frame/GUIDialogs.h"
#include "frame/GUIDialogsKeyMedia.h"
#include "frame/GUIDialogsLists.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ScriptedDialogs.h"
#include "TempFolder.h"
#include "authui/CertificateListResult.h"
#include "frame/GUILibrary.h"
#include "frame/LibraryState.h"
#include "frame/testing/FrameTestSupport.h"
#include "ovsign.h"

namespace {

using Lines = std::vector<std::string>;

// The headless dialog library of the build, answering from the environment
// the test sets, and the log of what it was asked.
class ScriptedDialogs : public ::testing::Test {
 protected:
  void SetUp() override { ClearProxyCredentialsCache(); }
  // Loads are counted, so a test that stopped at a failed assertion may leave more than one
  // behind; the loop unloads until none is left.
  void TearDown() override {
    while (IsDialogLibraryLoaded())
      UnloadGUI();
    ClearProxyCredentialsCache();
  }
  // Hands over the lines noted since the last call. A second call with nothing in between gives an
  // empty list, which the tests use to show that a step asked the library nothing.
  Lines Log() { return m_dialogs.Log(); }
  // Declared before m_dialogs, which is built from it: members are constructed in this order and
  // destroyed in reverse, so the folder outlives its user.
  ovtest::TempFolder m_dir{"authui_"};
  ovtest::ScriptedDialogs m_dialogs{m_dir};
};

// Which generation of each version-gated operation a library version gets.
TEST_F(ScriptedDialogs, VersionTable) {
  // Both generations of the confirmation accept, so the return value does not tell which one was
  // reached; the operation's name in the log does.
  setenv("OV_AUTHUI_ANSWERS", "ShowSecureConfirmDialog = 1;ShowSecureConfirmDialogEx = 1;ShowSignServerWaitWindow = 1", 1);
  struct Row {
    const char* version;
    Lines loading;
    const char* confirmEx;  // the operation the Ex confirmation reaches
    // 65534 is the answer of a library too old for the window; in this table 46 is the first
    // version that shows it.
    DWORD signWait;
  } rows[] = {
      {"0", {"SetPrivateKeyManager manager", "SetEventsLog"}, "ShowSecureConfirmDialog", 65534},
      {"33", {"SetPrivateKeyManager manager", "SetEventsLog"}, "ShowSecureConfirmDialog", 65534},
      {"34", {"SetPrivateKeyManager manager", "SetEventsLog"}, "ShowSecureConfirmDialogEx", 65534},
      {"37", {"SetPrivateKeyManager manager", "SetEventsLog"}, "ShowSecureConfirmDialogEx", 65534},
      {"38", {"SetPrivateKeyManagerEx 34 manager", "SetEventsLog"}, "ShowSecureConfirmDialogEx", 65534},
      {"39", {"SetPrivateKeyManagerEx 34 manager", "StartKeyManagerServices", "SetEventsLog"},
       "ShowSecureConfirmDialogEx", 65534},
      {"45", {"SetPrivateKeyManagerEx 34 manager", "StartKeyManagerServices", "SetEventsLog"},
       "ShowSecureConfirmDialogEx", 65534},
      {"46", {"SetPrivateKeyManagerEx 34 manager", "StartKeyManagerServices", "SetEventsLog"},
       "ShowSecureConfirmDialogEx", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.version);
    // Set before the load, because the version also decides which objects LoadGUI hands over and
    // how: the plain manager call up to 37, the Ex call from 38, and the services start from 39.
    setenv("OV_AUTHUI_VERSION", row.version, 1);
    ASSERT_EQ(LoadGUI(), 0u);
    EXPECT_EQ(Log(), row.loading);
    // The second load adds to the count and logs nothing. Two unloads are then needed, and the
    // Release line must come with the second of them.
    ASSERT_EQ(LoadGUI(), 0u);
    EXPECT_EQ(Log(), Lines{}) << "only the first load hands the objects over";
    EXPECT_EQ(ShowSecureConfirmDialogEx(0, nullptr, "so", 0, nullptr, nullptr), 0u);
    Lines confirm = Log();
    ASSERT_EQ(confirm.size(), 1u);
    // A log line starts with the operation's name and a space. Cutting at the space compares the
    // whole name, so the plain name cannot pass as the beginning of the Ex one.
    EXPECT_EQ(confirm[0].substr(0, confirm[0].find(' ')), row.confirmEx);
    EXPECT_EQ(ShowSignServerWaitWindow("wait", 0, nullptr, nullptr), row.signWait);
    CloseSignServerWaitWindow();
    // Showing and closing the window log one line each. Where the window is refused, the close
    // must not reach the library either, hence 0 lines.
    EXPECT_EQ(Log().size(), row.signWait == 0 ? 2u : 0u);
    UnloadGUI();
    EXPECT_EQ(Log(), Lines{}) << "one load still holds it";
    UnloadGUI();
    EXPECT_EQ(Log(), Lines{"Release"});
    EXPECT_FALSE(IsDialogLibraryLoaded());
  }
}

// The answers of the script reach the wrapper's caller, from a file or from
// the environment setting; an unscripted dialog is refused.
TEST_F(ScriptedDialogs, ScriptedAnswersReachTheCaller) {
  ASSERT_EQ(LoadGUI(), 0u);
  char szUser[65] = "", szPassword[65] = "";
  // No answer is scripted yet, so the library refuses, the wrapper gives 12, and the user buffer
  // keeps its empty string.
  EXPECT_EQ(ShowProxyAuthenticationDialog(szUser, szPassword, nullptr, nullptr), 12u);
  EXPECT_STREQ(szUser, "");

  // Entries are separated by semicolons. The number is the library's own result, 1 for accepted
  // and 0 for refused, and the values after it fill the dialog's outputs.
  setenv("OV_AUTHUI_ANSWERS", "ShowSettingsDialog = 0; ShowProxyAuthenticationDialog = 1 user=bob password=s3cret", 1);
  EXPECT_EQ(ShowProxyAuthenticationDialog(szUser, szPassword, nullptr, nullptr), 0u);
  EXPECT_STREQ(szUser, "bob");
  EXPECT_STREQ(szPassword, "s3cret");
  // The scripted 0 reaches the caller as 12, the same value as for a dialog without an entry.
  EXPECT_EQ(ShowSettingsDialog(0, nullptr, nullptr), 12u);

  const std::string script = m_dir.Path("answers.txt");
  // The stream is a temporary, closed at the end of this statement, so the script is complete on
  // disk before the next dialog reads it.
  std::ofstream(script) << "# the operator confirms\nShowSettingsDialog = 1\n";
  setenv("OV_AUTHUI_SCRIPT", script.c_str(), 1);
  EXPECT_EQ(ShowSettingsDialog(0, nullptr, nullptr), 0u) << "the file is read before the setting";
  Lines log = Log();
  ASSERT_FALSE(log.empty());
  // The log also holds the lines of the load and of the earlier dialogs, so the last line is the
  // one to compare.
  EXPECT_EQ(log.back(), "ShowSettingsDialog flags=0x809F mode=0")
      << "the settings dialog's flags";
}

// A dialog sees the cached proxy credentials and may change them: they come
// back into the cache, and the block is zero afterwards.
TEST_F(ScriptedDialogs, ProxyCredentialsGoBackAndTheBlockIsWiped) {
  // A reference to the shared cache, so the checks below see what the wrappers write back without
  // fetching it again.
  ProxyCredentialsCache& cache = TheProxyCredentialsCache();
  strcpy(cache.szUser, "old");
  strcpy(cache.szPassword, "old-password");
  cache.dwKnown = 1;
  ASSERT_EQ(LoadGUI(), 0u);
  // The scripted dialog replaces the credentials it was given, so finding the new ones in the
  // cache shows that the block was copied back after the dialog and not merely dropped.
  setenv("OV_AUTHUI_ANSWERS", "ShowSecureConfirmDialog = 1 proxyuser=new proxypassword=new-password proxyknown=1", 1);
  EXPECT_EQ(ShowSecureConfirmDialog(0, nullptr, "text", nullptr), 0u);
  EXPECT_STREQ(cache.szUser, "new");
  EXPECT_STREQ(cache.szPassword, "new-password");

  // From here the block is filled and released by hand, because a wrapper's own block is gone when
  // the wrapper returns.
  GUIParameterBlock block;
  FillGUIParameterBlock("CN=issuer", &block);
  EXPECT_STREQ(block.szProxyPassword, "new-password");
  EXPECT_STREQ(block.szText, "CN=issuer");
  // Fills the text to its last byte with no terminator, so a wipe that stopped at the end of a
  // string would leave bytes for the comparison to find.
  memset(block.szText, 'x', sizeof(block.szText));
  block.dwFlags = 0x212;
  ReleaseGUIParameterBlock(&block, nullptr);
  const std::vector<char> zero(sizeof(block), 0);
  EXPECT_EQ(memcmp(&block, zero.data(), sizeof(block)), 0);
  // The release hands the credentials back before it zeroes the block. In the other order the
  // cache would now hold an empty password.
  EXPECT_STREQ(cache.szPassword, "new-password");

  // A text longer than the area is cut, not run past it.
  const std::string longText(5000, 'a');
  FillGUIParameterBlock(longText.c_str(), &block);
  // Of the 5000 characters as many stay as fit with the terminator, which makes the length one
  // less than the size of the area.
  EXPECT_EQ(strlen(block.szText), sizeof(block.szText) - 1);
  ReleaseGUIParameterBlock(&block, nullptr);
}

// The sign-info view by version, and what the certificate viewers carry in
// their blocks.
TEST_F(ScriptedDialogs, ViewersAndTheirGenerations) {
  setenv("OV_AUTHUI_ANSWERS", "ShowSignInfoDialog = 1;ShowSignInfoDialogEx = 1;ShowCertificatesDialog = 1", 1);
  // Stands for a sign-info record; the dialogs here are given its address and the test looks at
  // whether one was passed, not at its content.
  int record = 0;
  // The rows sit on both sides of the gate at 40. At 39 a null record gives 0 with nothing logged,
  // so the wrapper answers by itself; at 40 the null goes on to the Ex dialog.
  struct Row {
    const char* version;
    void* pSignInfo;
    Lines log;
  } rows[] = {
      {"39", &record, {"ShowSignInfoDialog flags=0x0"}},
      {"39", nullptr, {}},
      {"40", &record, {"ShowSignInfoDialogEx flags=0x0"}},
      {"40", nullptr, {"ShowSignInfoDialogEx flags=0x0"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.version) + (row.pSignInfo ? " record" : " none"));
    setenv("OV_AUTHUI_VERSION", row.version, 1);
    ASSERT_EQ(LoadGUI(), 0u);
    // Drops the lines of the load, so the comparison below sees the dialog's line alone.
    Log();
    EXPECT_EQ(ShowSignInfoDialogEx(row.pSignInfo, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(Log(), row.log);
    UnloadGUI();
    Log();
  }
  // The version is still 40 from the last row. The viewers below share this one load, and their
  // three lines are compared together at the end.
  ASSERT_EQ(LoadGUI(), 0u);
  Log();
  EXPECT_EQ(ShowCertificatesDialog("CN=Issuer", nullptr, 0, nullptr, nullptr), 0u);
  // A made-up handle. It passes through uintptr_t so that the number has the width of a pointer
  // before it becomes one.
  HWND hWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
  // With a window given, the block's text carries the handle in place of the issuer name, and flag
  // 0x1000 joins 0x212 to make 0x1212.
  EXPECT_EQ(ShowCertificatesDialog("CN=Issuer", hWindow, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(ShowCRLsDialog("CN=Issuer", 0, nullptr, nullptr), 12u) << "not scripted";
  char szKey[32];
  // How %p prints a pointer depends on the C library, so the expected text is made with the same
  // format and not written out as a literal.
  snprintf(szKey, sizeof(szKey), "####%p", static_cast<void*>(hWindow));
  EXPECT_EQ(Log(), (Lines{"ShowCertificatesDialog flags=0x212 text=CN=Issuer",
                          "ShowCertificatesDialog flags=0x1212 text=" + std::string(szKey),
                          "ShowCRLsDialog flags=0x0 text=CN=Issuer"}));
}

// No test step loads the library here, so each dialog must give 9 even with null arguments, and
// the window calls that return nothing must simply come back. The empty log at the end shows that
// none of them reached the library.
TEST_F(ScriptedDialogs, WithoutTheDialogLibraryDialogsGive9) {
  char sz[65] = "";
  EXPECT_EQ(ShowSettingsDialog(0, nullptr, nullptr), 9u);
  EXPECT_EQ(ShowProxyAuthenticationDialog(sz, sz, nullptr, nullptr), 9u);
  EXPECT_EQ(ShowSecureConfirmDialog(0, nullptr, "x", nullptr), 9u);
  EXPECT_EQ(ShowSecureConfirmDialogEx(0, nullptr, "x", 0, nullptr, nullptr), 9u);
  EXPECT_EQ(ShowSignServerWaitWindow("x", 0, nullptr, nullptr), 9u);
  EXPECT_EQ(ShowCertificatesDialog("x", nullptr, 0, nullptr, nullptr), 9u);
  EXPECT_EQ(ShowCRLsDialog("x", 0, nullptr, nullptr), 9u);
  EXPECT_EQ(ShowCertificateDialog(nullptr, 0, nullptr, nullptr), 9u);
  EXPECT_EQ(ShowKeyInfoDialog(nullptr, 0, nullptr, nullptr), 9u);
  EXPECT_EQ(ShowSignInfoDialog(nullptr, 0, nullptr, nullptr), 9u);
  EXPECT_EQ(ShowSignInfoDialogEx(nullptr, 0, nullptr, nullptr), 9u);
  ShowProgressWindow(9, "x", FALSE, 0, nullptr);
  CloseProgressWindow(nullptr);
  CloseSignServerWaitWindow();
  EXPECT_EQ(Log(), Lines{});
}

// The export joins caption and text with a line feed; a refusal is FALSE
// without a report, no dialog library is FALSE with code 9 reported.
TEST_F(ScriptedDialogs, SecureConfirmExport) {
  // Called before the capture exists, so the single box counted below belongs to the second call,
  // which is made in the initialised state but without a dialog library.
  EXPECT_FALSE(OVShowSecureConfirmDialog(nullptr, "caption", "text")) << "not initialised";
  TheLibraryState().SetInitialized(true);
  frametest::BoxCapture capture;
  EXPECT_FALSE(OVShowSecureConfirmDialog(nullptr, "caption", "text"));
  ASSERT_EQ(capture.boxes.size(), 1u);
  // Looks for the message as a part of the box text, so whatever stands around it is not fixed by
  // this test.
  EXPECT_NE(capture.boxes[0].text.find("Виникла помилка при відображенні захищенного діалогу "), std::string::npos);

  ASSERT_EQ(LoadGUI(), 0u);
  Log();
  // Nothing is scripted yet, so this is the refusal: FALSE, but a logged dialog, which is why
  // three lines are expected at the end.
  EXPECT_FALSE(OVShowSecureConfirmDialog(nullptr, nullptr, "text"));
  setenv("OV_AUTHUI_ANSWERS", "ShowSecureConfirmDialog = 1", 1);
  EXPECT_TRUE(OVShowSecureConfirmDialog(nullptr, "caption", "text"));
  EXPECT_TRUE(OVShowSecureConfirmDialog(nullptr, "caption", nullptr));
  // The count is still the one box from the call without a library, so neither the refusal nor the
  // two acceptances added a report.
  EXPECT_EQ(capture.boxes.size(), 1u) << "a refusal is not reported";
  // The flag belongs to the whole process and the fixture does not reset it, so it is put back
  // here for the tests that follow.
  TheLibraryState().SetInitialized(false);
  Lines log = Log();
  ASSERT_EQ(log.size(), 3u);
  // The log writes a line feed as a backslash and an n, hence the doubled backslash. The line feed
  // comes with the text: a null caption keeps it, a null text drops it.
  EXPECT_EQ(log[0], "ShowSecureConfirmDialog flags=0x0 message=\\ntext") << "a null caption: a line feed and the text";
  EXPECT_EQ(log[1], "ShowSecureConfirmDialog flags=0x0 message=caption\\ntext");
  EXPECT_EQ(log[2], "ShowSecureConfirmDialog flags=0x0 message=caption");
}

// The certificate-list dialogs as one table: the scripted answer reaches
// the caller (a list dialog's chosen certificates as DER), an unscripted
// dialog gives the refusal, and every dialog's block went back through the
// release (its proxy values reach the cache before the block is zeroed).
TEST_F(ScriptedDialogs, CertificateListDialogs) {
  // The rows' calls capture this by reference, so both runs of a row write their result here, and
  // the loop checks and frees it from the same place.
  void* pResult = nullptr;
  int store = 0;
  // The two files are five bytes long and differ in the last one, 7 and 8, which is how the loop
  // below tells them and their order apart.
  m_dir.Write("cert-7", std::vector<uint8_t>{0x30, 0x03, 0x02, 0x01, 0x07});
  m_dir.Write("cert-8", std::vector<uint8_t>{0x30, 0x03, 0x02, 0x01, 0x08});
  const std::string seven = "selected=" + m_dir.Path("cert-7");
  const std::string both = "selected=" + m_dir.Path("cert-7") + "," + m_dir.Path("cert-8");
  // The last row shows a dialog whose value is not mapped: a scripted 5 comes back as 5, and a
  // refusal as 0 where the others give 12.
  struct Row {
    const char* operation;
    std::function<DWORD()> call;
    const char* result;  // the scripted result
    const char* answer;  // the scripted values beyond it
    DWORD accepted;      // what the caller gets when the operator accepts
    DWORD refused;       // and without a script line (12 also where no answer is written)
    const char* logged;  // the line the dialog library logs
  } rows[] = {
      {"ShowCertificateListDialog",
       [&] { return ShowCertificateListDialog("CN=Issuer", 0, nullptr, &pResult, nullptr); }, "1", seven.c_str(), 0,
       12, "ShowCertificateListDialog flags=0x212 text=CN=Issuer"},
      {"ShowCertificateListDialogEx",
       [&] { return ShowCertificateListDialogEx(nullptr, &store, 0, nullptr, &pResult, nullptr); },
       "1", both.c_str(), 0, 12, "ShowCertificateListDialogEx flags=0x212 store"},
      {"ShowSelectCertificateDialog", [] { return ShowSelectCertificateDialog(1, nullptr, TRUE, FALSE, nullptr); },
       "1", "answer=77", 77, 12, "ShowSelectCertificateDialog flags=0x232"},
      {"ShowSelectCertificateDialog34",
       [] { return ShowSelectCertificateDialogEx(1, nullptr, FALSE, TRUE, nullptr); }, "1", "answer=3", 3, 12,
       "ShowSelectCertificateDialog34 flags=0x252"},
      {"ShowKeyCertificatesDialog", [] { return ShowKeyCertificatesDialog(nullptr, nullptr, nullptr); }, "5", "", 5, 0,
       "ShowKeyCertificatesDialog flags=0x212"},
  };
  ASSERT_EQ(LoadGUI(), 0u);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.operation);
    // Each row runs twice. The first run has no script and must refuse, leaving pResult null; the
    // second has the row's answer.
    unsetenv("OV_AUTHUI_ANSWERS");
    pResult = nullptr;
    EXPECT_EQ(row.call(), row.refused);
    EXPECT_EQ(pResult, nullptr);
    // The proxy password is made from the operation's name, so the value found in the cache
    // afterwards must come from this row's block and cannot be left over from the row before.
    const std::string line = std::string(row.operation) + " = " + row.result + " " +
                             row.answer + " proxypassword=pw-" + row.operation;
    setenv("OV_AUTHUI_ANSWERS", line.c_str(), 1);
    // Drops the line of the refused run, and in the first row those of the load too.
    Log();
    EXPECT_EQ(row.call(), row.accepted);
    EXPECT_STREQ(TheProxyCredentialsCache().szPassword, (std::string("pw-") + row.operation).c_str());
    EXPECT_EQ(Log(), Lines{row.logged});
    // The list dialogs are the ones that fill pResult. It was cleared at the start of the row, so
    // the other rows skip this part.
    if (pResult != nullptr) {
      const auto* pList = static_cast<const CertificateListResult*>(pResult);
      // A comma in the scripted answer parts two files, so the expected count follows from the row
      // itself: 1 for cert-7 alone, 2 for both.
      const size_t chosen = std::string(row.answer).find(',') != std::string::npos ? 2 : 1;
      ASSERT_EQ(pList->dwCount, chosen);
      for (size_t i = 0; i < chosen; ++i) {
        ASSERT_EQ(pList->pdwLengths[i], 5u);
        // The last byte is 7 for index 0 and 8 for index 1, which also fixes the order of the
        // certificates.
        EXPECT_EQ(pList->ppCertificates[i][4], 7 + i);
      }
      FreeCertificateListResult(pResult);
      EXPECT_EQ(Log(), Lines{"FreeCertificateListResult"});
    }
  }
  EXPECT_EQ(ShowCertificateListDialog(nullptr, 0, nullptr, nullptr, nullptr), 2u) << "no place for the result";
}

// Which generation of the certificate choice a library version gets.
TEST_F(ScriptedDialogs, CertificateChoiceGenerations) {
  // Each generation answers with a number of its own, so the value that comes back names the one
  // that was reached.
  setenv("OV_AUTHUI_ANSWERS",
         "ShowSelectCertificateDialog = 1 answer=12;ShowSelectCertificateDialog32 = 1 answer=32;"
         "ShowSelectCertificateDialog34 = 1 answer=34",
         1);
  // The versions come in pairs around the two gates. 32 still gets the plain dialog and 33 the
  // next one; 34 stays there and 35 moves on.
  const struct {
    const char* version;
    DWORD answer;
  } rows[] = {{"0", 12}, {"32", 12}, {"33", 32}, {"34", 32}, {"35", 34}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.version);
    setenv("OV_AUTHUI_VERSION", row.version, 1);
    ASSERT_EQ(LoadGUI(), 0u);
    EXPECT_EQ(ShowSelectCertificateDialogEx(0, nullptr, FALSE, FALSE, nullptr), row.answer);
    EXPECT_EQ(ShowSelectCertificateDialog(0, nullptr, FALSE, FALSE, nullptr), 12u) << "the plain one at any version";
    UnloadGUI();
  }
  // The loop has unloaded the library, so these calls have nothing to ask and give 9.
  void* pResult = nullptr;
  EXPECT_EQ(ShowCertificateListDialog(nullptr, 0, nullptr, &pResult, nullptr), 9u);
  EXPECT_EQ(ShowCertificateListDialogEx(nullptr, nullptr, 0, nullptr, &pResult, nullptr), 9u);
  EXPECT_EQ(ShowSelectCertificateDialogEx(0, nullptr, FALSE, FALSE, nullptr), 9u);
  EXPECT_EQ(ShowKeyCertificatesDialog(nullptr, nullptr, nullptr), 9u);
  // Without the library the call returns before it uses its argument, so the address of a local
  // variable can take the place of a list result.
  FreeCertificateListResult(&pResult);
}

// The key-medium dialogs as one table, at a library version and the one
// below each gate: the scripted type, device and password reach the caller
// on acceptance only, a refusal leaves the caller's outputs alone, and the
// block went back through the release.
TEST_F(ScriptedDialogs, KeyMediaDialogs) {
  int preset = 0, extra = 0;
  BOOL bExtra = FALSE;
  // 99 and the text below are markers that no scripted answer uses, so a refused dialog that wrote
  // to the outputs would show.
  DWORD dwType = 99, dwDevice = 99;
  char szPassword[65] = "untouched";
  // The choice holds the addresses of the locals above, so one choice serves all rows while the
  // loop resets what it points to.
  const KeyMediaChoice choice = {&dwType, &dwDevice, szPassword};
  // The log says preset in the first row alone, the one that hands one over. The write dialog asks
  // for the extra choice in both of its rows: as 0x400 with 0x800, making 0xC00, at 39, and as the
  // flags word 1 at 38.
  struct Row {
    const char* version;
    const char* operation;  // the operation the wrapper reaches
    std::function<DWORD()> call;
    const char* logged;
    BOOL extraBack;  // the write dialog's extra choice as the caller sees it
  } rows[] = {
      {"46", "ShowKeyMediaDialog", [&] { return ShowKeyMediaDialog(&preset, 1, 2, nullptr, choice, nullptr); },
       "ShowKeyMediaDialog flags=0x500 preset", FALSE},
      {"37", "ShowKeyMediaDialogWithSettings",
       [&] { return ShowKeyMediaDialogWithSettings(nullptr, 1, 2, nullptr, &extra, choice, nullptr); },
       "ShowKeyMediaDialogWithSettings flags=0x500 extra", FALSE},
      {"36", "ShowKeyMediaDialog",
       [&] { return ShowKeyMediaDialogWithSettings(nullptr, 1, 2, nullptr, &extra, choice, nullptr); },
       "ShowKeyMediaDialog flags=0x500", FALSE},
      {"39", "ShowWriteKeyMediaDialog",
       [&] { return ShowWriteKeyMediaDialog(nullptr, TRUE, &bExtra, nullptr, choice, nullptr); },
       "ShowWriteKeyMediaDialog flags=0xC00", TRUE},
      {"38", "ShowWriteKeyMediaDialog",
       [&] { return ShowWriteKeyMediaDialog(nullptr, TRUE, &bExtra, nullptr, choice, nullptr); },
       "ShowWriteKeyMediaDialog flags=0x1", TRUE},
      {"46", "ShowChangePasswordDialogBasic",
       [&] { return ShowChangePasswordDialogBasic(nullptr, 0, nullptr, choice, nullptr); },
       "ShowChangePasswordDialogBasic flags=0x500", FALSE},
      {"46", "ShowKeyMediaPasswordDialog",
       [&] { return ShowKeyMediaPasswordDialog(nullptr, nullptr, nullptr, choice, nullptr); },
       "ShowKeyMediaPasswordDialog flags=0x400 caption=Знищення особистого ключа", FALSE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.operation) + " at " + row.version);
    setenv("OV_AUTHUI_VERSION", row.version, 1);
    // Cleared for the first call of the row, since the answers set for the row before would
    // otherwise still be in force.
    unsetenv("OV_AUTHUI_ANSWERS");
    ASSERT_EQ(LoadGUI(), 0u);
    dwType = dwDevice = 99;
    strcpy(szPassword, "untouched");
    bExtra = FALSE;
    EXPECT_EQ(row.call(), 12u);
    EXPECT_EQ(dwType, 99u);
    EXPECT_STREQ(szPassword, "untouched");
    // Every row gets the full set of values, extra=1 included. The rows that give no place for the
    // extra choice must leave bExtra FALSE.
    const std::string line = std::string(row.operation) + " = 1 type=3 device=4 password=medium-pw extra=1" +
                             " proxypassword=pw-" + row.operation;
    setenv("OV_AUTHUI_ANSWERS", line.c_str(), 1);
    Log();
    EXPECT_EQ(row.call(), 0u);
    EXPECT_EQ(dwType, 3u);
    EXPECT_EQ(dwDevice, 4u);
    EXPECT_STREQ(szPassword, "medium-pw");
    // The two write rows see TRUE although one library gives back a single bit and the other the
    // whole flags word: the wrapper evens out the difference.
    EXPECT_EQ(bExtra, row.extraBack);
    EXPECT_STREQ(TheProxyCredentialsCache().szPassword, (std::string("pw-") + row.operation).c_str());
    const Lines log = Log();
    EXPECT_EQ(log, Lines{row.logged});
    for (const std::string& logged : log)
      EXPECT_EQ(logged.find("medium-pw"), std::string::npos) << "a password is never logged";
    UnloadGUI();
  }
  EXPECT_EQ(ShowKeyMediaDialog(nullptr, 0, 0, nullptr, choice, nullptr), 9u);
  EXPECT_EQ(ShowKeyMediaDialogWithSettings(nullptr, 0, 0, nullptr, nullptr, choice, nullptr), 9u);
  EXPECT_EQ(ShowWriteKeyMediaDialog(nullptr, FALSE, nullptr, nullptr, choice, nullptr), 9u);
  EXPECT_EQ(ShowChangePasswordDialogBasic(nullptr, 0, nullptr, choice, nullptr), 9u);
  EXPECT_EQ(ShowKeyMediaPasswordDialog(nullptr, nullptr, nullptr, choice, nullptr), 9u);
}

// The newer key-medium dialogs and their older generations: the record's
// mask rule, the preset the older dialog gets, and the choice in the
// record.
TEST_F(ScriptedDialogs, FullRecordKeyMediaDialogs) {
  // The newer dialogs answer type 5 and the older ones type 7, so the type left in the record
  // tells which generation filled it.
  setenv("OV_AUTHUI_ANSWERS",
         "ShowKeyMediaDialog = 1 type=7 device=8;ShowKeyMediaDialogEx = 1 type=5 device=6;ShowKeyMediaDialogWithSettings = 1 type=7 device=8;"
         "ShowWriteKeyMediaDialogEx = 1 type=5 device=6;ShowWriteKeyMediaDialog = 1 type=7 device=8;"
         "ShowChangePasswordDialog = 1 type=5 device=6;ShowChangePasswordDialogBasic = 1 type=7 device=8;"
         "ShowKeyMediaPasswordDialogEx = 1 type=5 device=6;ShowKeyMediaPasswordDialog = 1 type=7 device=8",
         1);
  KeyMediaRecord record = {}, preset = {};
  // The calls hold the record and the preset by reference and read what the loop has just put
  // there. The write call passes no preset, so that the record can serve as its own.
  auto keyMedia = [&] { return ShowKeyMediaDialogEx(&record, &preset, 0, 0, nullptr, nullptr, nullptr); };
  auto write = [&] { return ShowWriteKeyMediaDialogEx(&record, nullptr, nullptr, nullptr); };
  auto change = [&] { return ShowChangePasswordDialog(&record, &preset, nullptr, nullptr); };
  auto password = [&] { return ShowKeyMediaPasswordDialogEx(&record, &preset, nullptr, nullptr, nullptr); };
  // The highest bit of a DWORD, worked out from its size so that it holds for any width; with four
  // bytes it is 1 shifted by 31. As a preset type it marks the files form, which the newer
  // password dialog must not be given.
  const DWORD kFilesType = static_cast<DWORD>(1) << (8 * sizeof(DWORD) - 1);
  struct Row {
    const char* version;
    std::function<DWORD()> call;
    // The mask before and after shows the rule for older libraries. At 40 the mask 0x4C7 is cut to
    // 0x7 and the dialog runs; 0x4C3 is cut to 0x3, lacks 0x4 and gives 65534. The password change
    // needs 0x17, so 0x7 is refused there.
    DWORD mask, presetMask, presetType;
    DWORD result, maskAfter, typeAfter;
    // An empty list means the wrapper refused before it asked the library. The word preset is
    // missing where the preset gives the type without the device, as with mask 0x1 at 36, or where
    // a write record has neither 0x01 nor 0x40.
    Lines log;
  } rows[] = {
      {"41", keyMedia, 0x4C3, 0x3, 2, 0, 0x4C3, 5, {"ShowKeyMediaDialogEx flags=0xA500 preset"}},
      {"40", keyMedia, 0x4C7, 0x3, 2, 0, 0x7, 7, {"ShowKeyMediaDialogWithSettings flags=0x500 preset"}},
      {"40", keyMedia, 0x4C3, 0x3, 2, 65534, 0x3, 0, {}},
      {"36", keyMedia, 0x7, 0x1, 2, 0, 0x7, 7, {"ShowKeyMediaDialog flags=0x500"}},
      {"42", write, 0x1, 0, 0, 0, 0x1, 5, {"ShowWriteKeyMediaDialogEx flags=0x2400 preset"}},
      {"42", write, 0x4, 0, 0, 0, 0x4, 5, {"ShowWriteKeyMediaDialogEx flags=0x2400"}},
      {"41", write, 0xF, 0, 0, 0, 0x7, 7, {"ShowWriteKeyMediaDialog flags=0x400 preset"}},
      {"43", change, 0x3, 0x3, 2, 0, 0x3, 5, {"ShowChangePasswordDialog flags=0x2500 preset"}},
      {"42", change, 0x17, 0x3, 2, 0, 0x17, 7, {"ShowChangePasswordDialogBasic flags=0x500 preset"}},
      {"42", change, 0x7, 0x3, 2, 65534, 0x7, 0, {}},
      {"44", password, 0x7, 0x1, kFilesType, 0, 0x7, 5,
       {"ShowKeyMediaPasswordDialogEx flags=0x2400 caption=Знищення особистого ключа"}},
      {"44", password, 0x7, 0x1, 2, 0, 0x7, 5,
       {"ShowKeyMediaPasswordDialogEx flags=0x2400 preset caption=Знищення особистого ключа"}},
      {"43", password, 0x3, 0x3, 2, 65534, 0x3, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.version) + " " + (row.log.empty() ? "refused" : row.log[0]));
    setenv("OV_AUTHUI_VERSION", row.version, 1);
    ASSERT_EQ(LoadGUI(), 0u);
    Log();
    // Started from zero for each row, so a refused row must leave type 0 and a type from the row
    // before cannot pass for this one's.
    record = {};
    record.dwMask = row.mask;
    preset = {};
    preset.dwMask = row.presetMask;
    preset.dwTypeIndex = row.presetType;
    // Set in every row, even where the preset's mask lacks 0x2: the mask decides whether the
    // device counts, not the value in the field.
    preset.dwDevIndex = 3;
    EXPECT_EQ(row.call(), row.result);
    EXPECT_EQ(record.dwMask, row.maskAfter);
    EXPECT_EQ(record.dwTypeIndex, row.typeAfter);
    EXPECT_EQ(Log(), row.log);
    UnloadGUI();
  }
  EXPECT_EQ(keyMedia(), 9u);
  EXPECT_EQ(write(), 9u);
  EXPECT_EQ(change(), 9u);
  EXPECT_EQ(password(), 9u);
  // The version is still 43 from the last row, above the gates of the two calls below. A null
  // record must give 2 before anything is asked.
  ASSERT_EQ(LoadGUI(), 0u);
  EXPECT_EQ(ShowKeyMediaDialogEx(nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr), 2u);
  EXPECT_EQ(ShowChangePasswordDialog(nullptr, nullptr, nullptr, nullptr), 2u);
}

// Stand-ins for the key-media settings: each call is noted, a read gives
// type 21 and device 22.
struct FakeKeyMediaSettings {
  // Holds the calls in the order they came, so a row can fix that the settings are read first,
  // then kept, and freed last.
  Lines calls;
  GUIServiceObjects saved;

  FakeKeyMediaSettings() : saved(TheGUIServiceObjects()) {
    s_pThis = this;
    GUIServiceObjects& o = TheGUIServiceObjects();
    o.GetKeyMediaSettings = [](KeyMediaSelection* p) { return Read("Get", p); };
    o.GetKeyMediaFilesSettings = [](KeyMediaSelection* p) { return Read("GetFiles", p); };
    o.FreeKeyMediaFilesSettings = [](KeyMediaSelection*) { s_pThis->calls.push_back("FreeFiles"); };
    // Notes a password if one is handed over. The rows expect the bare "SetFiles 3/4" even after
    // an answer with a password, so a kept password would fail the comparison.
    o.SetKeyMediaFilesSettings = [](const KeyMediaSelection* p) {
      s_pThis->calls.push_back("SetFiles " + Medium(p->dwTypeIndex, p->dwDevIndex) +
                               (p->szPassword[0] != '\0' ? " with a password" : ""));
      return TRUE;
    };
    // Notes the mask and the buffer sizes as they come in, before the mask is changed, so the test
    // sees what the wrapper asked for.
    o.GetKeyMediaFullSettings = [](KeyMediaRecord* p) {
      char sz[64];
      snprintf(sz, sizeof(sz), "GetFull 0x%lX %lu/%lu/%lu", p->dwMask, p->dwTypeNameSize, p->dwDeviceNameSize,
               p->dwKeyNameSize);
      s_pThis->calls.push_back(sz);
      // Answers that only the type and the device are known: the asked 0x4C3 becomes 0x3. Both
      // being given is what lets an older dialog start from this preset.
      p->dwMask &= 0x3;
      p->dwTypeIndex = 21;
      p->dwDevIndex = 22;
      return TRUE;
    };
    o.FreeKeyMediaFullSettings = [](KeyMediaRecord*) { s_pThis->calls.push_back("FreeFull"); };
    o.SetKeyMediaFullSettings = [](const KeyMediaRecord* p) {
      s_pThis->calls.push_back("SetFull " + Medium(p->dwTypeIndex, p->dwDevIndex));
      return TRUE;
    };
  }
  ~FakeKeyMediaSettings() {
    TheGUIServiceObjects() = saved;
    s_pThis = nullptr;
  }
  static std::string Medium(DWORD dwType, DWORD dwDevice) {
    return std::to_string(dwType) + "/" + std::to_string(dwDevice);
  }
  static BOOL Read(const char* pszName, KeyMediaSelection* p) {
    s_pThis->calls.push_back(pszName);
    p->dwTypeIndex = 21;
    p->dwDevIndex = 22;
    return TRUE;
  }
  static FakeKeyMediaSettings* s_pThis;
};
FakeKeyMediaSettings* FakeKeyMediaSettings::s_pThis = nullptr;

// Without a preset of the caller the dialogs start from the key-media
// settings, which are freed after; an accepted choice dialog keeps the
// choice in them (never when refused, never the password); the write dialog's settings preset
// carries the caller's value of field 0x20.
TEST_F(ScriptedDialogs, KeyMediaSettingsArePresetAndKept) {
  // Declared in the test's body, so its destructor puts the real service objects back before the
  // fixture's TearDown runs.
  FakeKeyMediaSettings settings;
  DWORD dwType = 0, dwDevice = 0;
  char szPassword[65] = "";
  const KeyMediaChoice choice = {&dwType, &dwDevice, szPassword};
  // Its address alone matters: a preset of the caller must keep the dialog from reading the
  // settings.
  int callerPreset = 0;
  KeyMediaRecord record = {};
  // One script for all rows. The older dialogs choose 3/4 and the newer ones 5/6, and the first
  // carries a password, which must not show up in the settings.
  const char* kAccept =
      "ShowKeyMediaDialog = 1 type=3 device=4 password=pw;ShowKeyMediaDialogWithSettings = 1 type=3 device=4;"
      "ShowWriteKeyMediaDialog = 1 type=3 device=4;ShowChangePasswordDialogBasic = 1 type=3 device=4;"
      "ShowKeyMediaPasswordDialog = 1 type=3 device=4;ShowKeyMediaDialogEx = 1 type=5 device=6;"
      "ShowWriteKeyMediaDialogEx = 1 type=5 device=6;ShowChangePasswordDialog = 1 type=5 device=6;"
      "ShowKeyMediaPasswordDialogEx = 1 type=5 device=6";
  // What each read of the full settings asks for: the mask 0x4C3 and the sizes of the three name
  // buffers. It is the same in all full rows, whatever mask the caller's record has.
  const char* kFull = "GetFull 0x4C3 257/257/64";
  // The choice dialogs read the files settings and free them; the plain write and password dialogs
  // use the simple read, with nothing to free. A caller's preset saves the read and the free, but
  // an accepted choice is kept all the same. On an older library the full choice reads the full
  // settings and keeps the result through the files ones.
  struct Row {
    const char* name;
    const char* version;
    bool accept;
    // Mask 0x24 has the field 0x20 but neither 0x01 nor 0x40, so the preset comes from the
    // settings and takes over the value 9. Mask 0x21 has 0x01, so the record is its own preset and
    // the settings are not touched.
    DWORD mask, value;  // the caller's record
    std::function<DWORD()> call;
    Lines calls;
    const char* logged;
  } rows[] = {
      {"choice", "46", true, 0, 0, [&] { return ShowKeyMediaDialog(nullptr, 0, 0, nullptr, choice, nullptr); },
       {"GetFiles", "SetFiles 3/4", "FreeFiles"}, "ShowKeyMediaDialog flags=0x500 preset"},
      {"choice refused", "46", false, 0, 0,
       [&] { return ShowKeyMediaDialog(nullptr, 0, 0, nullptr, choice, nullptr); }, {"GetFiles", "FreeFiles"},
       "ShowKeyMediaDialog flags=0x500 preset"},
      {"choice, caller's preset", "46", true, 0, 0,
       [&] { return ShowKeyMediaDialog(&callerPreset, 0, 0, nullptr, choice, nullptr); },
       {"SetFiles 3/4"}, "ShowKeyMediaDialog flags=0x500 preset"},
      {"choice with settings", "37", true, 0, 0,
       [&] { return ShowKeyMediaDialogWithSettings(nullptr, 0, 0, nullptr, nullptr, choice, nullptr); },
       {"GetFiles", "SetFiles 3/4", "FreeFiles"}, "ShowKeyMediaDialogWithSettings flags=0x500 preset"},
      {"write", "46", true, 0, 0,
       [&] { return ShowWriteKeyMediaDialog(nullptr, FALSE, nullptr, nullptr, choice, nullptr); }, {"Get"},
       "ShowWriteKeyMediaDialog flags=0x400 preset"},
      {"password change", "46", true, 0, 0,
       [&] { return ShowChangePasswordDialogBasic(nullptr, 0, nullptr, choice, nullptr); },
       {"GetFiles", "FreeFiles"}, "ShowChangePasswordDialogBasic flags=0x500 preset"},
      {"password", "46", true, 0, 0,
       [&] { return ShowKeyMediaPasswordDialog(nullptr, nullptr, nullptr, choice, nullptr); }, {"Get"},
       "ShowKeyMediaPasswordDialog flags=0x400 preset caption=Знищення особистого ключа"},
      {"full choice", "46", true, 0x4C3, 0,
       [&] { return ShowKeyMediaDialogEx(&record, nullptr, 0, 0, nullptr, nullptr, nullptr); },
       {kFull, "SetFull 5/6", "FreeFull"}, "ShowKeyMediaDialogEx flags=0xA500 preset"},
      {"full choice refused", "46", false, 0x4C3, 0,
       [&] { return ShowKeyMediaDialogEx(&record, nullptr, 0, 0, nullptr, nullptr, nullptr); }, {kFull, "FreeFull"},
       "ShowKeyMediaDialogEx flags=0xA500 preset"},
      {"full choice, older library", "40", true, 0x7, 0,
       [&] { return ShowKeyMediaDialogEx(&record, nullptr, 0, 0, nullptr, nullptr, nullptr); },
       {kFull, "SetFiles 3/4", "FreeFull"}, "ShowKeyMediaDialogWithSettings flags=0x500 preset"},
      {"full write carries the value", "46", true, 0x24, 9,
       [&] { return ShowWriteKeyMediaDialogEx(&record, nullptr, nullptr, nullptr); }, {kFull, "FreeFull"},
       "ShowWriteKeyMediaDialogEx flags=0x2400 preset presetvalue=9"},
      {"full write, own preset", "46", true, 0x21, 9,
       [&] { return ShowWriteKeyMediaDialogEx(&record, nullptr, nullptr, nullptr); }, {},
       "ShowWriteKeyMediaDialogEx flags=0x2400 preset presetvalue=9"},
      {"full password change", "46", true, 0x17, 0,
       [&] { return ShowChangePasswordDialog(&record, nullptr, nullptr, nullptr); }, {kFull, "FreeFull"},
       "ShowChangePasswordDialog flags=0x2500 preset"},
      {"full password", "46", true, 0x7, 0,
       [&] { return ShowKeyMediaPasswordDialogEx(&record, nullptr, nullptr, nullptr, nullptr); },
       {kFull, "FreeFull"}, "ShowKeyMediaPasswordDialogEx flags=0x2400 preset caption=Знищення особистого ключа"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    setenv("OV_AUTHUI_VERSION", row.version, 1);
    if (row.accept)
      setenv("OV_AUTHUI_ANSWERS", kAccept, 1);
    else
      unsetenv("OV_AUTHUI_ANSWERS");
    ASSERT_EQ(LoadGUI(), 0u);
    Log();
    settings.calls.clear();
    record = {};
    record.dwMask = row.mask;
    // Written in every row, but the value counts only where the mask has 0x20; the log shows it as
    // presetvalue.
    record.dwValue = row.value;
    EXPECT_EQ(row.call(), row.accept ? 0u : 12u);
    EXPECT_EQ(settings.calls, row.calls);
    EXPECT_EQ(Log(), Lines{row.logged});
    UnloadGUI();
  }
}

// Falling back to an older dialog clears the record's password buffers
// first: the older dialog's password comes into the first one; the older
// password change fills neither.
TEST_F(ScriptedDialogs, OlderDialogFallbackClearsThePasswordBuffers) {
  // Both buffers have the full size the record's password fields call for, so a wipe of that size
  // stays inside them.
  char szPassword[KEY_MEDIA_PASSWORD_SIZE], szNewPassword[KEY_MEDIA_PASSWORD_SIZE];
  KeyMediaRecord record = {};
  const std::vector<char> zero(KEY_MEDIA_PASSWORD_SIZE, 0);
  // Each version is the last one below the gate of its dialog, so all four calls fall back to the
  // older operation named in the row.
  struct Row {
    const char* version;
    const char* older;  // the older operation reached
    std::function<DWORD()> call;
    const char* passwordAfter;  // on acceptance
    // True for the password change alone. The other three dialogs have no use for a new password,
    // and its buffer must not come back as all zero.
    bool newPasswordCleared;
  } rows[] = {
      {"40", "ShowKeyMediaDialogWithSettings",
       [&] { return ShowKeyMediaDialogEx(&record, nullptr, 0, 0, nullptr, nullptr, nullptr); }, "typed-pw", false},
      {"41", "ShowWriteKeyMediaDialog", [&] { return ShowWriteKeyMediaDialogEx(&record, nullptr, nullptr, nullptr); },
       "typed-pw", false},
      {"42", "ShowChangePasswordDialogBasic",
       [&] { return ShowChangePasswordDialog(&record, nullptr, nullptr, nullptr); }, "", true},
      {"43", "ShowKeyMediaPasswordDialog",
       [&] { return ShowKeyMediaPasswordDialogEx(&record, nullptr, nullptr, nullptr, nullptr); }, "typed-pw", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.older);
    setenv("OV_AUTHUI_VERSION", row.version, 1);
    ASSERT_EQ(LoadGUI(), 0u);
    // The refusal comes first and the acceptance second, under one load. Both start from freshly
    // filled buffers, so the order does not carry anything over.
    for (bool bAccept : {false, true}) {
      if (bAccept)
        setenv("OV_AUTHUI_ANSWERS", (std::string(row.older) + " = 1 type=1 device=2 password=typed-pw").c_str(), 1);
      else
        unsetenv("OV_AUTHUI_ANSWERS");
      // Fills every byte and leaves no terminator, so an old password that was only cut short, and
      // not wiped, would still show in the bytes behind it.
      memset(szPassword, 'o', sizeof(szPassword));
      memset(szNewPassword, 'n', sizeof(szNewPassword));
      record = {};
      // 0x17 holds the 0x7 that three of the older dialogs need and the 0x10 that the password
      // change needs besides, so no row is refused for its mask.
      record.dwMask = 0x17;
      record.pszPassword = szPassword;
      record.pszNewPassword = szNewPassword;
      EXPECT_EQ(row.call(), bAccept ? 0u : 12u);
      if (bAccept) {
        EXPECT_STREQ(szPassword, row.passwordAfter);
        // Checks the rest of the buffer behind the new text. With typed-pw that is everything from
        // the ninth byte on; after the password change the text is empty and the whole buffer must
        // be zero.
        EXPECT_EQ(memcmp(szPassword + strlen(szPassword), zero.data(), sizeof(szPassword) - strlen(szPassword)), 0)
            << "nothing of the old password is left after the new one";
      } else {
        EXPECT_EQ(memcmp(szPassword, zero.data(), sizeof(szPassword)), 0) << "the old password is gone";
      }
      // Checked after the refusal as well as the acceptance, since the clearing happens before the
      // older dialog is shown and does not depend on its answer.
      EXPECT_EQ(memcmp(szNewPassword, zero.data(), sizeof(szNewPassword)) == 0, row.newPasswordCleared);
      for (const std::string& line : Log())
        EXPECT_EQ(line.find("typed-pw"), std::string::npos);
    }
    UnloadGUI();
  }
}

} // namespace
