// The bundle import export in a started library: of an openssl bundle only
// what chains to the root held in the store is kept.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CRLChain.h"
#include "TempFolder.h"
#include "certificates/stores/FSCertificates.h"
#include "certificates/stores/FileStoreStartup.h"
#include "cms/testing/CryptoExportsTestSupport.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"
#include "settings/CASettings.h"
#include "settings/SettingsStartup.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One chain serves the whole suite. It stays null when openssl could not make the certificates or
// the two bundles, and SetUp turns that into a failure of the test.
crltest::Chain* s_chain = nullptr;

class StoreImportExport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_chain = crltest::Chain::Make();
    if (s_chain != nullptr &&
        ovtest::RunQuiet("cd '" + s_chain->Dir() +
                         "' && openssl crl2pkcs7 -nocrl -certfile good.pem -certfile int.pem -outform DER "
                         "-out good-int.p7b && openssl crl2pkcs7 -nocrl -certfile late.pem -outform DER "
                         "-out late.p7b") != 0) {
      // A chain without its bundles is of no use to the tests, so it is dropped and counts as not
      // made.
      delete s_chain;
      s_chain = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete s_chain;
    s_chain = nullptr;
  }
  void SetUp() override {
    if (!cryptotest::RealProvidersPresent())
      GTEST_SKIP() << "no real algobase";
    ASSERT_NE(s_chain, nullptr) << "openssl could not make the chain";
    // The store folder needs its root and its settings before OVInitialize starts the library over
    // it.
    ASSERT_TRUE(m_store.Run("cp " + s_chain->Path("root.der") + " root.cer"));
    ASSERT_TRUE(filestoretest::UseRealFileStore());
    ASSERT_TRUE(filestoretest::WriteSettings(m_store.Dir(), {"", 0, 0, 1, 0, 0, 0, 3600}));
    ASSERT_EQ(OVInitialize(), 0u);
    // Set only after a successful start, so that TearDown, which also runs after a skip or a
    // failed assertion, does not stop a library that never started.
    m_started = true;
  }
  void TearDown() override {
    if (!m_started)
      return;
    filestoretest::StopLibrary();
  }
  static DWORD Held() {
    DWORD count = 0;
    EXPECT_EQ(TheStoreCertificates()->GetCount(&count, FALSE, 0, 0), 0u);
    return count;
  }

  ovtest::TempFolder m_store{"ovimport_"};
  bool m_started = false;
};

TEST_F(StoreImportExport, KeepsOnlyWhatChainsToTheHeldRoot) {
  ASSERT_EQ(Held(), 1u);
  // The old intermediate is not in the bundle: its leaf stays out.
  Bytes late = s_chain->Read("late.p7b");
  // Success is returned even though nothing is kept, so only the count shows that the leaf was
  // left out.
  EXPECT_EQ(OVSaveCertificatesEx(late.data(), late.size(), nullptr, 0), 0u);
  EXPECT_EQ(Held(), 1u);
  Bytes bundle = s_chain->Read("good-int.p7b");
  EXPECT_EQ(OVSaveCertificatesEx(bundle.data(), bundle.size(), nullptr, 0), 0u);
  // The root held from the start plus the leaf and the intermediate of the bundle: 1 + 2 = 3.
  EXPECT_EQ(Held(), 3u);
}

TEST_F(StoreImportExport, BadInputGetsACode) {
  const BYTE junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  EXPECT_EQ(OVSaveCertificatesEx(nullptr, 0, nullptr, 0), 2u);
  EXPECT_EQ(OVSaveCertificatesEx(junk, sizeof junk, nullptr, 0), 49u);
  // Neither refused call changed the store; it still holds just the root.
  EXPECT_EQ(Held(), 1u);
}

}  // namespace
