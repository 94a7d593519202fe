#pragma once
// What the tests of the manager's key work share: a scratch home folder
// (HOME points at it while a test runs), store type 1 on folders of the
// test, the key manager of the built TLS library and the agent's settings
// with the defaults of a first launch.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "AgentKeys.h"
#include "TempFolder.h"

namespace agentkeystest {

using ovtest::ReadFile;
using ovtest::RunShell;
using ovtest::TempFolder;

inline std::string Quoted(const std::string& s) { return "'" + s + "'"; }

class AgentKeysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_hTLS = LoadLibrary(OV_LIB_DIR "/libtlsaux.so");
    ASSERT_NE(s_hTLS, nullptr);
    s_pfnGetKeyManager = reinterpret_cast<SSLGetKeyManagerProc>(GetProcAddress(s_hTLS, "SSLGetKeyManager"));
    ASSERT_NE(s_pfnGetKeyManager, nullptr);
  }

  void SetUp() override {
    const char* pszHome = getenv("HOME");
    m_oldHome = pszHome != nullptr ? pszHome : "";
    setenv("HOME", m_home.Dir().c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(s_pfnGetKeyManager(&m_pManager));
    // Store type 1 on folders of the test, never the machine's anchors.
    ASSERT_TRUE(m_stores.Run("mkdir local etc hooks && : > certs.conf"));
    ASSERT_TRUE(m_pManager->SetSystemStoreFolders(m_stores.Path("local").c_str(), m_stores.Path("etc").c_str(),
                                                  m_stores.Path("certs.conf").c_str(),
                                                  m_stores.Path("hooks").c_str()));
    ASSERT_TRUE(OVSASettingsInitialize(nullptr, nullptr, &m_pSettings));
    ASSERT_TRUE(GetApplicationSupportDirectory(true, &m_folder));
    OVSA_SETTINGS_COMMON common;
    ASSERT_TRUE(AgentDefaultSettings(m_folder, &common));
    common.bCertImportedSystem = 1;
    ASSERT_TRUE(m_pSettings->SetCommon(&common));
    m_pKeys = new AgentKeys(m_pManager, m_pSettings);
  }
  void TearDown() override {
    delete m_pKeys;
    delete m_pSettings;
    if (m_pManager != nullptr) {
      EXPECT_EQ(m_pManager->Release(), 0u);
    }
    setenv("HOME", m_oldHome.c_str(), 1);
  }

  OVSA_SETTINGS_COMMON Common() const {
    OVSA_SETTINGS_COMMON c = {};
    EXPECT_TRUE(m_pSettings->GetCommon(&c));
    return c;
  }
  // A set made once per process for the tests that only import it: key
  // pairs take time.
  void UseReadySet() {
    static std::vector<uint8_t> s_files[3];
    const std::string paths[] = {CA(), Server(), KeyFile()};
    if (s_files[0].empty()) {
      ASSERT_TRUE(m_pKeys->CheckAndGenerateKeys());
      for (int i = 0; i < 3; ++i)
        s_files[i] = ReadFile(paths[i]);
    } else {
      for (int i = 0; i < 3; ++i)
        ovtest::WriteFile(paths[i], s_files[i]);
      OVSA_SETTINGS_COMMON common = Common();
      common.bCertImportedSystem = 0;
      ASSERT_TRUE(m_pSettings->SetCommon(&common));
    }
  }
  std::string File(const char* pszName) const { return m_folder + "/" + pszName; }
  std::string CA() const { return File("OVSignAgentCA.cer"); }
  std::string Server() const { return File("OVSignAgent.cer"); }
  std::string KeyFile() const { return File("OVSignAgent.pem"); }
  std::string UserDatabase() const { return "sql:" + m_home.Dir() + "/.pki/nssdb"; }
  // The nicknames and trust flags of an NSS database, one line each.
  std::string Listed(const std::string& db) const {
    return RunShell("certutil -L -d " + Quoted(db) + " | tail -n +5 | sed 's/  */ /g'").output;
  }

  static inline HMODULE s_hTLS = nullptr;
  static inline SSLGetKeyManagerProc s_pfnGetKeyManager = nullptr;
  TempFolder m_home{"ovkeys_home_"};
  TempFolder m_stores{"ovkeys_stores_"};
  std::string m_oldHome, m_folder;
  ISSLKeyManager* m_pManager = nullptr;
  OVSASettings* m_pSettings = nullptr;
  AgentKeys* m_pKeys = nullptr;
};


}  // namespace agentkeystest
