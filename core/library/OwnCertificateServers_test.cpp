// ov: own unit (file-local names shared with other files)
// The own certificate of a key identifier in a started library whose store
// holds a test authority and the operator's certificate but not the
// authority's CMP server: with the server checks on, the missing server
// certificate is fetched from the test CMP server on 127.0.0.1 by the own
// certificate, and only one that chains to the held authority enters.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CMPTestServer.h"
#include "TempFolder.h"
#include "certificates/OwnCertificateAcquisition.h"
#include "certificates/cmp/CMPCertificateDownload.h"
#include "certificates/stores/FileStoreStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "library/testing/StoreCertificateTestSupport.h"
#include "ovsign.h"

namespace {

using ovtest::CMPBytes;
using ovtest::CMPTestKeyKind;
using ovtest::CMPTestReply;
using ovtest::CMPTestRequest;


class OwnCertificateServers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!filestoretest::UseRealFileStore(true))
      GTEST_SKIP() << "no real algobase";
    // No CRL checks; downloaded certificates are saved.
    ASSERT_TRUE(filestoretest::WriteSettings(m_store.Dir(), {"", 0, 0, 0, 0, 0, 1, 3600}));
    ASSERT_EQ(OVInitialize(), 0u);
    std::string why;
    m_authority = ovtest::CMPTestAuthority::Make(CMPTestKeyKind::ECDSA, ThePKIFormats(), "localhost", &why);
    ASSERT_TRUE(m_authority) << why;
    for (const CMPBytes* p : {&m_authority->CACertificate(), &m_authority->SubscriberCertificate()}) {
      Blob b = {p->size(), const_cast<BYTE*>(p->data())};
      ASSERT_EQ(StoreSaveCertificate(&b), 0u);
    }
    m_server = std::make_unique<ovtest::CMPTestServer>(nullptr);
    ASSERT_FALSE(m_server->Port().empty());
    ASSERT_EQ(OVSetCMPSettings(TRUE, "127.0.0.1", m_server->Port().c_str(), ""), 0u);
  }
  void TearDown() override {
    m_server.reset();
    m_authority.reset();
    filestoretest::StopLibrary();
  }

  // The certificates request (by certificate) answered with the bundle.
  void Serve(const CMPBytes& bundle) { m_server->SetPlainReply(CMP_REQUEST_CERTIFICATES_OF_CERTIFICATE, bundle); }
  DWORD Find(BOOL bCheckServers, CMPBytes* pFound) {
    const std::vector<BYTE> id = storetest::KeyID(m_authority->SubscriberCertificate());
    IPKICertificate* pCertificate = nullptr;
    char szText[OWN_CERTIFICATE_TEXT_SIZE] = "";
    const DWORD r =
        FindOwnCertificate(nullptr, id.data(), &pCertificate, nullptr, szText, FALSE, TRUE, bCheckServers, nullptr);
    if (pCertificate != nullptr) {
      Blob encoded = {0, nullptr};
      EXPECT_EQ(pCertificate->Encode(&encoded), 0u);
      pFound->assign(encoded.data, encoded.data + encoded.length);
      ThePKIFormats()->FreeBlob(&encoded);
      pCertificate->Release();
    }
    return r;
  }

  settingstest::TempSettingsFile m_settings{"ownservers"};
  ovtest::TempFolder m_store{"ovownservers_"};
  std::unique_ptr<ovtest::CMPTestAuthority> m_authority;
  std::unique_ptr<ovtest::CMPTestServer> m_server;
};

TEST_F(OwnCertificateServers, AMissingCMPServerCertificateIsFetchedByTheOwnCertificate) {
  // Without the server checks nothing is asked.
  CMPBytes found;
  ASSERT_EQ(Find(FALSE, &found), 0u);
  EXPECT_EQ(found, m_authority->SubscriberCertificate());
  EXPECT_EQ(m_server->HTTPRequestCount(), 0);

  Serve(storetest::Bundle({m_authority->ServerCertificate()}));
  found.clear();
  ASSERT_EQ(Find(TRUE, &found), 0u);
  EXPECT_EQ(found, m_authority->SubscriberCertificate());
  ASSERT_EQ(m_server->Requests().size(), 1u);
  const CMPTestRequest request = m_server->Requests()[0];
  EXPECT_EQ(request.type, uint32_t(CMP_REQUEST_CERTIFICATES_OF_CERTIFICATE));
  EXPECT_EQ(request.level, 0);
  EXPECT_TRUE(storetest::Held(m_authority->ServerCertificate()));
  // Held now: the next run asks nothing.
  ASSERT_EQ(Find(TRUE, &found), 0u);
  EXPECT_EQ(m_server->HTTPRequestCount(), 1);
}

TEST_F(OwnCertificateServers, AServerCertificateOfAnotherAuthorityIsRefused) {
  std::string why;
  std::unique_ptr<ovtest::CMPTestAuthority> stranger =
      ovtest::CMPTestAuthority::Make(CMPTestKeyKind::ECDSA, ThePKIFormats(), "localhost", &why);
  ASSERT_TRUE(stranger) << why;
  struct Case {
    const char* what;
    std::vector<CMPBytes> certificates;
  } const cases[] = {
      {"another authority's server", {stranger->ServerCertificate()}},
      {"with its own root", {stranger->CACertificate(), stranger->ServerCertificate()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Serve(storetest::Bundle(c.certificates));
    CMPBytes found;
    EXPECT_NE(Find(TRUE, &found), 0u);
    EXPECT_TRUE(found.empty());
    EXPECT_FALSE(storetest::Held(stranger->ServerCertificate()));
    EXPECT_FALSE(storetest::Held(stranger->CACertificate()));
  }
  // Offline the missing server certificate is not fetched.
  ASSERT_EQ(OVSetModeSettings(TRUE), 0u);
  const int before = m_server->HTTPRequestCount();
  CMPBytes found;
  EXPECT_EQ(Find(TRUE, &found), 0u);
  EXPECT_EQ(m_server->HTTPRequestCount(), before);
  OVSetModeSettings(FALSE);
}

}  // namespace
