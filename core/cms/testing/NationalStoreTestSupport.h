#ifndef OVSIGN_CMS_NATIONALSTORETESTSUPPORT_H
#define OVSIGN_CMS_NATIONALSTORETESTSUPPORT_H

// The national parties (SigningTestSupport.h) in a started library whose
// real file store trusts their authority, with the signing frame's current
// key the test party: what the signing exports sign there the verification
// exports verify.

#include <gtest/gtest.h>

#include <string>

#include "certificates/stores/FSCertificates.h"
#include "certificates/stores/FileStoreStartup.h"
#include "cms/signing/SigningExportFrame.h"
#include "cms/testing/SigningTestSupport.h"
#include "library/testing/FileStoreLibraryTestSupport.h"

namespace cmstest {

// A started library over a fresh store folder (its CRL check off: the
// authority publishes none) with the parties made on Curve() and their
// authority in the store, and the signing frame's current key the test party
// (CurrentTestParty, the signer to begin with; a test changes it as it
// likes). Skipped without the real algobase.
class NationalStoreTest : public ::testing::Test {
 protected:
  virtual std::string Curve() const = 0;
  // KeyMedia: the key-media library starts too.
  virtual bool KeyMedia() const { return false; }
  void SetUp() override {
    if (!filestoretest::UseRealFileStore())
      GTEST_SKIP() << "no real algobase";
    if (KeyMedia()) {
      TheComponents().KeyMediaInitialize = TheDefaultComponents().KeyMediaInitialize;
      TheComponents().KeyMediaFinalize = TheDefaultComponents().KeyMediaFinalize;
    }
    ASSERT_TRUE(filestoretest::WriteSettings(m_store.Dir(), {"", 0, 0, 0, 0, 0, 0, 3600}));
    ASSERT_EQ(OVInitialize(), 0u);
    ASSERT_TRUE(m_pki.Make(Curve()));
    Blob ca = AsBlob(m_pki.Authority().der);
    ASSERT_EQ(TheStoreCertificates()->SaveCertificate(&ca, nullptr), 0u);
    m_saved = TheSigningKeyEnvironment();
    TheSigningKeyEnvironment() = {CurrentTestKey, [](const HeldKey&) { return DWORD(0); }, [] { return BOOL(FALSE); }};
    CurrentTestParty() = &m_pki.Signer();
  }
  void TearDown() override {
    CurrentTestParty() = nullptr;
    TheSigningKeyEnvironment() = m_saved;
    m_pki.Clear();
    filestoretest::StopLibrary();
  }
  // Take: bytes the library-wide exports handed out, freed.
  static Bytes Take(BYTE* p, DWORD n) {
    Bytes b(p, p + n);
    OVFreeMemory(p);
    return b;
  }

  settingstest::TempSettingsFile m_settings{"nationalstore"};
  ovtest::TempFolder m_store{"nationalstore_"};
  NationalPki m_pki;
  SigningKeyEnvironment m_saved = TheSigningKeyEnvironment();
};

}  // namespace cmstest

#endif
