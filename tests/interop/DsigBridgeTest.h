#ifndef OV_TESTS_INTEROP_DSIGBRIDGETEST_H
#define OV_TESTS_INTEROP_DSIGBRIDGETEST_H

// For the XML library's tests over the core library's provider objects: a
// started library, the parser, the crypto bridge over a factory of the
// library's own, the shared signing fixtures, and xmlsec1 and openssl
// (missing: skipped, in CI failed).

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <xercesc/util/PlatformUtils.hpp>

#include "RefHolder.h"
#include "SigningFixtures.h"
#include "TempFolder.h"
#include "XSECCryptoProviderImpl.h"
#include "cms/testing/CryptoExportsTestSupport.h"
#include "cms/testing/SigningTestSupport.h"
#include "documents/xml/XMLCryptoObjects.h"
#include "keys/PrivateKeyOpening.h"
#include "library/testing/FileStoreLibraryTestSupport.h"

namespace dsigtest {

// Namespaces and algorithms of the XAdES texts the tests write.
inline const std::string kDS = "http://www.w3.org/2000/09/xmldsig#";
inline const std::string kXAdES = "http://uri.etsi.org/01903/v1.3.2#";
inline const std::string kExcC14N = "http://www.w3.org/2001/10/xml-exc-c14n#";
inline const std::string kSHA256 = "http://www.w3.org/2001/04/xmlenc#sha256";

class DsigBridgeTest : public cryptotest::CryptoLibraryTest {
 protected:
  void SetUp() override {
    CryptoLibraryTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool : {"xmlsec1 --version", "openssl version"})
      if (ovtest::RunQuiet(tool) != 0) {
        const char* ci = getenv("CI");
        if (ci != nullptr && std::string(ci) == "true") FAIL() << tool << " is missing";
        GTEST_SKIP() << tool << " is missing";
      }
    std::string why;
    m_pFixtures = ovtest::SigningFixtures::Get(&why);
    ASSERT_NE(m_pFixtures, nullptr) << why;
    static bool s_started = [] {
      XERCES_CPP_NAMESPACE::XMLPlatformUtils::Initialize();
      return true;
    }();
    (void)s_started;
    m_pFactory.reset(new CAXMLCryptoProviderFactory(LibraryXMLCryptoServices()));
    ASSERT_EQ(XSECInstallCryptoBridge(m_pFactory.get()), 0u);
  }

  // RestartOverFixtureStore: the library started again over a copy of the
  // fixtures' store in the folder, where the fixture users' certificates
  // check, with a new factory and bridge.
  void RestartOverFixtureStore(const ovtest::TempFolder& dir) {
    m_pFactory.reset();
    OVFinalize();
    ASSERT_TRUE(filestoretest::UseRealFileStore());
    ASSERT_TRUE(dir.Run("cp -r " + m_pFixtures->StoreDir() + " store"));
    ASSERT_TRUE(filestoretest::WriteSettings(dir.Path("store"), {"", 0, 0, 0, 0, 0, 0, 3600}));
    ASSERT_EQ(OVInitialize(), 0u);
    m_pFactory.reset(new CAXMLCryptoProviderFactory(LibraryXMLCryptoServices()));
    ASSERT_EQ(XSECInstallCryptoBridge(m_pFactory.get()), 0u);
  }

  // PrivateKey: the user's key of its openssl PFX with its certificate, as
  // the factory's key object of that kind (PKI_KEY_*); null on failure.
  IXMLPrivateKey* PrivateKey(ovtest::FixtureUser user, ULONGLONG qwKind) {
    std::string list = m_pFixtures->Container(user, ovtest::FixtureContainer::OpenSSLPFX);
    list.push_back('\0');
    list.push_back('\0');
    IPKIPrivateKey* key = nullptr;
    EXPECT_EQ(OpenPrivateKeyFromFiles(list.data(), ovtest::SigningFixtures::Password(), &key), 0u);
    ov::RefHolder<IPKICertificate> cert(
        cmstest::DecodedCertificate(ovtest::SigningFixtures::Read(m_pFixtures->Certificate(user))));
    XMLPrivateKeyInfo info = {2, qwKind, key, cert.get(), 2, 32};
    IXMLPrivateKey* p = nullptr;
    EXPECT_EQ(m_pFactory->CreatePrivateKey(&info, &p), 0u);
    ReleasePrivateKey(key);
    return p;
  }

  const ovtest::SigningFixtures* m_pFixtures = nullptr;
  std::unique_ptr<CAXMLCryptoProviderFactory> m_pFactory;
};

}  // namespace dsigtest

#endif
