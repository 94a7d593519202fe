#ifndef OVSIGN_LIBRARY_AUTHORITYSERVERSTESTSUPPORT_H
#define OVSIGN_LIBRARY_AUTHORITYSERVERSTESTSUPPORT_H

// For tests of a started library against an openssl authority made in a
// folder (index.txt, ca.pem, ocsp.pem and .key, tsa.pem and .key,
// tsa.cnf): the library with the real file store and network, the XML
// library's provider factory, and the authority's OCSP responder and
// time-stamp server on 127.0.0.1, named in the settings with time stamping
// and OCSP on.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LocalServer.h"
#include "TempFolder.h"
#include "certificates/NetFacade.h"
#include "documents/xml/XMLCryptoObjects.h"
#include "frame/OutsideLibraries.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"
#include "settings/CASettings.h"
#include "settings/SettingsStartup.h"
#include "settings/testing/SettingsTestSupport.h"

namespace filestoretest {

struct AuthorityServers {
  std::unique_ptr<ovtest::LocalServer> ocsp, tsa;

  // Start: call with ASSERT_NO_FATAL_FAILURE.
  void Start(const ovtest::TempFolder& pki) {
    ocsp = std::make_unique<ovtest::LocalServer>(std::vector<std::string>{
        "ocsp", "/ocsp", pki.Path("index.txt"), pki.Path("ca.pem"), pki.Path("ocsp.pem"), pki.Path("ocsp.key")});
    tsa = std::make_unique<ovtest::LocalServer>(
        std::vector<std::string>{"tsa", "/tsp", pki.Path("tsa.pem"), pki.Path("tsa.key"), pki.Path("tsa.cnf")});
    ASSERT_FALSE(ocsp->Port().empty());
    ASSERT_FALSE(tsa->Port().empty());
    SettingsLock lock;
    TSPSettings tsp = {};
    tsp.bGetStamps = 1;
    strcpy(tsp.Server.szAddress, "127.0.0.1/tsp");
    strcpy(tsp.Server.szPort, tsa->Port().c_str());
    OCSPSettings status = {};
    status.bUse = 1;
    strcpy(status.Server.szAddress, "127.0.0.1/ocsp");
    strcpy(status.Server.szPort, ocsp->Port().c_str());
    ASSERT_TRUE(TheSettingsCaches().pCASettings->SetTSPSettings(&tsp));
    ASSERT_TRUE(TheSettingsCaches().pCASettings->SetOCSPSettings(&status));
    ASSERT_EQ(LoadSettings(TRUE), 0u);
  }
};

// The started library over a store holding certificates of the authority;
// a derived fixture calls StartLibrary from its SetUp.
class AuthorityLibraryTest : public ::testing::Test {
 protected:
  explicit AuthorityLibraryTest(const char* pszName) : m_store(std::string("ov") + pszName + "_"), m_file(pszName) {}

  // StartLibrary: call with ASSERT_NO_FATAL_FAILURE; the store holds the
  // named DER files of the folder (as NAME.cer). Skips without the real
  // providers.
  void StartLibrary(const ovtest::TempFolder& pki, const std::vector<std::string>& certificates) {
    if (!UseRealFileStore(true)) GTEST_SKIP() << "no real algobase";
    m_connectors = std::string(OV_LIB_DIR) + "/authlink.dylib";
    m_savedConnectors = TheOutsideLibraries().ConnectorsLibrary.pszFileName;
    TheOutsideLibraries().ConnectorsLibrary.pszFileName = m_connectors.c_str();
    for (const std::string& name : certificates)
      m_store.Write(name.substr(0, name.rfind('.')) + ".cer", pki.Read(name));
    ASSERT_TRUE(WriteSettings(m_store.Dir(), {"", 0, 0, 0, 0, 0, 0, 3600}));
    ASSERT_EQ(OVInitialize(), 0u);
    m_bStarted = true;
    ASSERT_EQ(NetSetConnectionsTimeout(15), 0u);
    m_pFactory.reset(new CAXMLCryptoProviderFactory(LibraryXMLCryptoServices()));
  }
  void TearDown() override {
    m_pFactory.reset();
    if (m_bStarted) StopLibrary();
    if (m_savedConnectors != nullptr) TheOutsideLibraries().ConnectorsLibrary.pszFileName = m_savedConnectors;
  }

  ovtest::TempFolder m_store;
  settingstest::TempSettingsFile m_file;
  std::string m_connectors;
  const char* m_savedConnectors = nullptr;
  bool m_bStarted = false;
  std::unique_ptr<CAXMLCryptoProviderFactory> m_pFactory;
  AuthorityServers m_servers;
};

}  // namespace filestoretest

#endif
