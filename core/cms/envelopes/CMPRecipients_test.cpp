// ov: own unit (file-local names shared with other files)
// Enveloping for the certificates of an organisation code, which come from
// the test CMP server on 127.0.0.1, in a started library over the shared
// signing fixtures: the national user B, whom the store does not hold yet,
// develops what A enveloped for its key-agreement certificate; a certificate of an authority the store does
// not hold makes no envelope and enters nothing.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CMPTestServer.h"
#include "SigningFixtures.h"
#include "TempFolder.h"
#include "certificates/cmp/CMPCertificateDownload.h"
#include "certificates/stores/FileStoreStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "library/testing/StoreCertificateTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;

// Runs enveloping by organisation code against a local server and checks both the result and what
// entered the store. The fixture prepares a store folder and its settings, starts the library,
// then starts the server and points the CMP settings at its port. Each test sets the server's
// answer with Serve, loads a key with ReadKey and calls Envelop, and storetest::Held tells whether
// a certificate was saved. The number of requests the server saw shows whether the library asked
// at all.
const std::string kText = "for the organisation";
const Bytes kContent(kText.begin(), kText.end());
const char kOCode[] = "12345678";


class CMPRecipients : public ::testing::Test {
 protected:
  // The order matters: the settings must name the copied store before OVInitialize runs, and the
  // server's port is known only once the server exists.
  void SetUp() override {
    std::string why;
    m_pFixtures = SigningFixtures::Get(&why);
    ASSERT_NE(m_pFixtures, nullptr) << why;
    // GoogleTest still calls TearDown after a skip, so TearDown has to cope with a server and a
    // library that were never started.
    if (!filestoretest::UseRealFileStore(true))
      GTEST_SKIP() << "no real algobase";
    // The store holds the authority and A, not B; what comes is saved.
    ASSERT_TRUE(m_dir.Run("mkdir store && cp " + m_pFixtures->StoreDir() + "/* store/"));
    ASSERT_TRUE(filestoretest::WriteSettings(m_dir.Path("store"), {"", 1, 0, 0, 0, 0, 1, 3600}));
    ASSERT_EQ(OVInitialize(), 0u);
    m_server = std::make_unique<ovtest::CMPTestServer>(nullptr);
    ASSERT_FALSE(m_server->Port().empty());
    ASSERT_EQ(OVSetCMPSettings(TRUE, "127.0.0.1", m_server->Port().c_str(), ""), 0u);
  }
  void TearDown() override {
    m_server.reset();
    OVResetPrivateKey();
    filestoretest::StopLibrary();
  }
  void Serve(const Bytes& bundle) { m_server->SetPlainReply(CMP_REQUEST_CERTIFICATES_BY_OCODE, bundle); }
  // Drops the current key first, so that the calls after it work as the named user and not as the
  // one before.
  DWORD ReadKey(FixtureUser user) {
    OVResetPrivateKey();
    return OVReadPrivateKeyFile(m_pFixtures->Container(user, FixtureContainer::PFX).c_str(),
                                SigningFixtures::Password(), nullptr);
  }
  // On success the bytes are copied and the library's buffer is freed. On failure the buffer
  // pointer must still be null and pEnvelope is left untouched, which the empty-envelope check of
  // the second test relies on.
  DWORD Envelop(Bytes* pEnvelope) {
    BYTE* p = nullptr;
    DWORD n = 0;
    const DWORD r = OVEnvelopDataToRecipientsWithOCode(kOCode, 1, FALSE, kContent.data(), DWORD(kContent.size()),
                                                       nullptr, &p, &n);
    if (r == 0) {
      pEnvelope->assign(p, p + n);
      OVFreeMemory(p);
    } else {
      EXPECT_EQ(p, nullptr);
    }
    return r;
  }
  Bytes Agreement(FixtureUser user) const { return SigningFixtures::Read(m_pFixtures->AgreementCertificate(user)); }

  const SigningFixtures* m_pFixtures = nullptr;
  settingstest::TempSettingsFile m_settings{"cmprecipients"};
  ovtest::TempFolder m_dir{"ovcmprecipients_"};
  std::unique_ptr<ovtest::CMPTestServer> m_server;
};

TEST_F(CMPRecipients, TheOrganisationsRecipientDevelopsTheEnvelope) {
  const Bytes b = Agreement(FixtureUser::NationalM257B);
  // If the store held B already, finding it there after enveloping would prove nothing.
  ASSERT_FALSE(storetest::Held(b));
  Serve(storetest::Bundle({b}));
  ASSERT_EQ(ReadKey(FixtureUser::NationalM257), 0u);
  Bytes envelope;
  ASSERT_EQ(Envelop(&envelope), 0u);
  // Asserted rather than expected, because the next line indexes the first request.
  ASSERT_EQ(m_server->Requests().size(), 1u);
  const ovtest::CMPTestRequest request = m_server->Requests()[0];
  EXPECT_EQ(request.type, uint32_t(CMP_REQUEST_CERTIFICATES_BY_OCODE));
  ASSERT_EQ(request.data.size(), 37u);
  // Nine bytes are compared: the eight digits of the code and its terminating zero.
  EXPECT_EQ(std::string(request.data.begin(), request.data.begin() + 9), std::string(kOCode, 9));
  EXPECT_TRUE(storetest::Held(b));

  // The envelope was made with A's key; from here the current key is B's.
  ASSERT_EQ(ReadKey(FixtureUser::NationalM257B), 0u);
  BYTE* p = nullptr;
  DWORD n = 0;
  ASSERT_EQ(OVDevelopData(nullptr, envelope.data(), DWORD(envelope.size()), &p, &n, nullptr), 0u);
  EXPECT_EQ(Bytes(p, p + n), kContent);
  OVFreeMemory(p);
  // C, of the same authority, is no recipient.
  for (const Bytes& der : {SigningFixtures::Read(m_pFixtures->Certificate(FixtureUser::NationalM257C)),
                           Agreement(FixtureUser::NationalM257C)})
    ASSERT_EQ(OVSaveCertificate(der.data(), DWORD(der.size())), 0u);
  // C's certificates were saved just before, so the refusal below is not owed to their absence
  // from the store.
  ASSERT_EQ(ReadKey(FixtureUser::NationalM257C), 0u);
  EXPECT_EQ(OVDevelopData(nullptr, envelope.data(), DWORD(envelope.size()), &p, &n, nullptr), 37u);
}

TEST_F(CMPRecipients, ARecipientThatDoesNotChainMakesNoEnvelope) {
  std::string why;
  std::unique_ptr<ovtest::CMPTestAuthority> stranger =
      ovtest::CMPTestAuthority::Make(ovtest::CMPTestKeyKind::National, ThePKIFormats(), "stranger", &why);
  ASSERT_TRUE(stranger) << why;
  const Bytes b = Agreement(FixtureUser::NationalM257B);
  // The second case mixes a certificate that would be accepted alone with a foreign one, and the
  // third also offers the foreign root, which must not make its subscriber acceptable.
  struct Case {
    const char* what;
    std::vector<Bytes> certificates;
  } const cases[] = {
      {"another authority's subscriber", {stranger->SubscriberCertificate()}},
      {"one good, one foreign", {b, stranger->SubscriberCertificate()}},
      {"a foreign root with its subscriber", {stranger->CACertificate(), stranger->SubscriberCertificate()}},
  };
  ASSERT_EQ(ReadKey(FixtureUser::NationalM257), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Serve(storetest::Bundle(c.certificates));
    Bytes envelope;
    EXPECT_NE(Envelop(&envelope), 0u);
    EXPECT_TRUE(envelope.empty());
    EXPECT_FALSE(storetest::Held(stranger->SubscriberCertificate()));
    EXPECT_FALSE(storetest::Held(stranger->CACertificate()));
    // B is good and is served in the second case, yet it must stay out too: one foreign
    // certificate keeps the whole answer from the store.
    EXPECT_FALSE(storetest::Held(b));
  }
  // A code that does not fit its field asks nothing.
  const size_t before = m_server->Requests().size();
  BYTE* p = nullptr;
  DWORD n = 0;
  EXPECT_EQ(OVEnvelopDataToRecipientsWithOCode(std::string(33, '7').c_str(), 1, FALSE, kContent.data(),
                                               DWORD(kContent.size()), nullptr, &p, &n),
            2u);
  EXPECT_EQ(m_server->Requests().size(), before);
}

}  // namespace
