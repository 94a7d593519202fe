/*
 * Runs the dialog mode's two entry points against a scripted dialog library and compares both the
 * result codes and the logged request. Each row sets its script, loads the library, empties the
 * log, makes one call and unloads again. The calls after the loops depend on that unloading, as
 * they expect the code for an absent library.
 */
#include "certificates/CertificateDialogCheck.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "ScriptedDialogs.h"
#include "TempFolder.h"
#include "certificates/CertificateCheck.h"
#include "certificates/CertificateFinders.h"
#include "frame/GUILibrary.h"
#include "ovsign.h"

namespace {

using Lines = std::vector<std::string>;

// The engine's dialog mode over the headless dialog library of the build:
// its scripted certificate checker decides.
class CertificateDialogCheck : public ::testing::Test {
 protected:
  // A fatal assertion can leave a test before its UnloadGUI, so this repeats until nothing is
  // loaded and the next test starts clean.
  void TearDown() override {
    while (IsDialogLibraryLoaded())
      UnloadGUI();
  }
  // Reading also empties the log: the tests call it once before the check to drop the lines
  // written while loading, then expect exactly one line.
  Lines Log() { return m_dialogs.Log("ShowSelectCertificateDialog"); }
  // Must be declared before m_dialogs, which takes it in its constructor; members are built in
  // order of declaration.
  ovtest::TempFolder m_dir{"dialogcheck_"};
  ovtest::ScriptedDialogs m_dialogs{m_dir};
};

TEST_F(CertificateDialogCheck, TheEngineAsksTheDialogLibrarysChecker) {
  EXPECT_EQ(DefaultCertificateCheckEnvironment().CheckByDialog, &CheckCertificateByDialog);
  EXPECT_EQ(TheCertificateFinderEnvironment().SelectCertificateByKeyID, &SelectCertificateByKeyIDByDialog);
}

// The checker's result code reaches the engine unchanged, whichever
// generation the library's version selects; an acceptance that hands out no
// certificate where one was to be found is no success.
TEST_F(CertificateDialogCheck, CheckersResultReachesTheEngine) {
  // These only lend distinct non-null addresses. The scripted checker reports such pointers in its
  // log as bare words like "signer".
  int certificate = 0, signer = 0, issuer = 0;
  const SYSTEMTIME time = {};
  BYTE serial[20] = {};
  serial[19] = 7;
  const std::string check = " check option=5 hash=1";
  const std::string rest =
      " issuer=CN=Test CA serial=0000000000000000000000000000000000000007 signer issuercertificate time nonetwork "
      "nocrl";
  // The version picks the operation: 46 leads to the 34 generation, 33 to the 32 one, and 32 to
  // the plain one. The script hands out no certificate, so answer=0 counts as success for a given
  // certificate but becomes 51 for a search.
  struct Row {
    const char* version;
    const char* answers;  // null: no script
    bool given;
    DWORD expected;
    const char* operation;
  } rows[] = {
      {"46", "ShowSelectCertificateDialog34 = 1 answer=0", true, 0, "ShowSelectCertificateDialog34"},
      {"46", "ShowSelectCertificateDialog34 = 1 answer=53", true, 53, "ShowSelectCertificateDialog34"},
      {"46", nullptr, true, 12, "ShowSelectCertificateDialog34"},
      {"33", "ShowSelectCertificateDialog32 = 1 answer=0", true, 0, "ShowSelectCertificateDialog32"},
      {"32", "ShowSelectCertificateDialog = 1 answer=83", true, 83, "ShowSelectCertificateDialog"},
      {"46", "ShowSelectCertificateDialog34 = 1 answer=0", false, 51, "ShowSelectCertificateDialog34"},
      {"46", "ShowSelectCertificateDialog34 = 1 answer=83", false, 83, "ShowSelectCertificateDialog34"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.version) + " " + (row.answers ? row.answers : "no script"));
    // The version and the answer are set before loading, so that each row's library starts with
    // its own.
    setenv("OV_AUTHUI_VERSION", row.version, 1);
    ovtest::ScriptedDialogs::Answer(row.answers);
    ASSERT_EQ(LoadGUI(), 0u);
    Log();
    IPKICertificate* pCertificate = row.given ? reinterpret_cast<IPKICertificate*>(&certificate) : nullptr;
    EXPECT_EQ(CheckCertificateByDialog(&pCertificate, reinterpret_cast<IPKISignerInfo*>(&signer),
                                       reinterpret_cast<IPKICertificate*>(&issuer), "CN=Test CA", serial, 1, &time, 5,
                                       TRUE, TRUE),
              row.expected);
    // A given pointer comes back unchanged even after a refusal, and a failed search leaves it
    // null.
    EXPECT_EQ(pCertificate, row.given ? reinterpret_cast<IPKICertificate*>(&certificate) : nullptr);
    EXPECT_EQ(Log(), Lines{std::string(row.operation) + " flags=0x212" + check + (row.given ? " certificate" : "") +
                           rest});
    UnloadGUI();
  }
  IPKICertificate* pCertificate = nullptr;
  EXPECT_EQ(CheckCertificateByDialog(&pCertificate, nullptr, nullptr, "CN=Test CA", serial, 0, nullptr, 0, FALSE,
                                     FALSE),
            9u)
      << "no dialog library";
  EXPECT_EQ(CheckCertificateByDialog(nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, FALSE, FALSE), 2u);
}

// The choice of the certificate of a key goes to the plain generation at
// any version, with the key's identifier.
TEST_F(CertificateDialogCheck, KeyCertificateChoice) {
  BYTE keyID[32];
  memset(keyID, 0xA5, sizeof(keyID));
  // Each byte is logged as two hex digits, so the identifier appears as "A5" repeated 32 times.
  std::string expectedKey;
  for (int i = 0; i < 32; i++)
    expectedKey += "A5";
  struct Row {
    const char* answers;
    DWORD expected;
  } rows[] = {
      {"ShowSelectCertificateDialog = 1 answer=0", 51},
      {"ShowSelectCertificateDialog = 1 answer=50", 50},
      {nullptr, 12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answers ? row.answers : "no script");
    ovtest::ScriptedDialogs::Answer(row.answers);
    ASSERT_EQ(LoadGUI(), 0u);
    Log();
    IPKICertificate* pCertificate = nullptr;
    EXPECT_EQ(SelectCertificateByKeyIDByDialog(keyID, 3, &pCertificate), row.expected);
    EXPECT_EQ(pCertificate, nullptr);
    EXPECT_EQ(Log(), Lines{"ShowSelectCertificateDialog flags=0x212 check option=3 hash=0 keyid=" + expectedKey});
    UnloadGUI();
  }
  IPKICertificate* pCertificate = nullptr;
  EXPECT_EQ(SelectCertificateByKeyIDByDialog(keyID, 0, &pCertificate), 9u) << "no dialog library";
  // The library is not loaded here either, yet the result is 2 and not 9: arguments are checked
  // before the dialog library is tried.
  EXPECT_EQ(SelectCertificateByKeyIDByDialog(nullptr, 0, &pCertificate), 2u);
}

} // namespace
