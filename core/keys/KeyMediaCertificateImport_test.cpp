// ov: own unit (file-local names shared with other files)
// The key manager's import of a certificate onto a key medium when the
// file store holds none for the medium's key information: the certificates
// come from the test CMP server on 127.0.0.1 by the key's identifiers, and
// only a certificate that chains to the store's authority and belongs to
// one of the medium's keys is written after the information record.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CMPTestServer.h"
#include "certificates/cmp/CMPCertificateDownload.h"
#include "certificates/stores/FileStoreStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "keys/CAPrivateKeyManager.h"
#include "keys/PrivateKeyGeneration.h"
#include "keys/testing/PrivateKeyTestSupport.h"
#include "library/testing/StoreCertificateTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;


class KeyMediaCertificateImport : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!m_library.Start(&why, false, true, true)) {
      if (why == "no real algobase")
        GTEST_SKIP() << why;
      FAIL() << why;
    }
    m_folder = m_library.AddFileMedium(
        "medium", m_library.Fixtures().Container(FixtureUser::NationalM257, FixtureContainer::Own));
    ASSERT_FALSE(m_folder.empty());
    ASSERT_TRUE(keytest::FindKeyMedium(m_folder, &m_medium));
    strcpy(m_medium.szPassword, SigningFixtures::Password());
    // The medium's information record, as key generation writes it.
    BYTE* pInfo = nullptr;
    DWORD dwInfo = 0;
    ASSERT_EQ(OVGetKeyInfo(&m_medium, &pInfo, &dwInfo), 0u);
    m_info.assign(pInfo, pInfo + dwInfo);
    OVFreeMemory(pInfo);
    m_library.Folder().Write("medium/OVKey-17.dat", m_info);
    // The store forgets the user's certificates; the authority stays.
    ASSERT_TRUE(m_library.Folder().Run("rm -f store/national-m257.cer store/national-m257-ka.cer"));
    ASSERT_EQ(FileStoreRefresh(TRUE), 0u);
    m_server = std::make_unique<ovtest::CMPTestServer>(nullptr);
    ASSERT_FALSE(m_server->Port().empty());
    ASSERT_EQ(OVSetCMPSettings(TRUE, "127.0.0.1", m_server->Port().c_str(), ""), 0u);
  }
  void TearDown() override {
    m_server.reset();
    m_library.Stop();
  }
  void Serve(const Bytes& bundle) { m_server->SetPlainReply(CMP_REQUEST_CERTIFICATES_OF_KEYS, bundle); }
  DWORD Import() {
    CAPrivateKeyManager manager;
    return manager.ImportCertificateToKeyMedia(&m_medium, TRUE, 0, nullptr);
  }
  Bytes Record() const { return SigningFixtures::Read(m_folder + "/OVKey-17.dat"); }
  Bytes Certificate(FixtureUser user) const { return SigningFixtures::Read(m_library.Fixtures().Certificate(user)); }

  keytest::FixtureLibrary m_library;
  std::string m_folder;
  OrvelKeyMedia m_medium = {0, 0, {}};
  Bytes m_info;
  std::unique_ptr<ovtest::CMPTestServer> m_server;
};

TEST_F(KeyMediaCertificateImport, TheKeysCertificateFromTheServerFollowsTheRecord) {
  const Bytes own = Certificate(FixtureUser::NationalM257);
  const Bytes agreement =
      SigningFixtures::Read(m_library.Fixtures().AgreementCertificate(FixtureUser::NationalM257));
  Serve(storetest::Bundle({own, agreement}));
  ASSERT_EQ(Import(), 0u);
  // Asked by the record's identifiers (the key form of the search record).
  ASSERT_EQ(m_server->Requests().size(), 1u);
  const ovtest::CMPTestRequest request = m_server->Requests()[0];
  EXPECT_EQ(request.type, uint32_t(CMP_REQUEST_CERTIFICATES_OF_KEYS));
  ASSERT_GE(request.data.size(), 36u);
  EXPECT_EQ(Bytes(request.data.begin() + 4, request.data.begin() + 36),
            Bytes(m_info.begin() + 16, m_info.begin() + 48));
  Bytes expected(m_info.begin(), m_info.begin() + OV_KEY_INFO_SIZE_V1);
  expected.insert(expected.end(), own.begin(), own.end());
  EXPECT_EQ(Record(), expected);
}

TEST_F(KeyMediaCertificateImport, WhatDoesNotChainOrBelongIsNotWritten) {
  std::string why;
  std::unique_ptr<ovtest::CMPTestAuthority> stranger =
      ovtest::CMPTestAuthority::Make(ovtest::CMPTestKeyKind::National, ThePKIFormats(), "stranger", &why);
  ASSERT_TRUE(stranger) << why;
  struct Case {
    const char* what;
    std::vector<Bytes> certificates;
    DWORD code;
  } const cases[] = {
      {"another authority's certificate", {stranger->SubscriberCertificate()}, OV_ERROR_CERTIFICATE_NOT_FOUND},
      {"a held authority's certificate of another key", {Certificate(FixtureUser::NationalM431)},
       OV_ERROR_CERTIFICATE_NOT_FOUND},
      {"an empty bundle", {}, OV_ERROR_DATA_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Serve(storetest::Bundle(c.certificates));
    EXPECT_EQ(Import(), c.code);
    EXPECT_EQ(Record(), m_info);
  }
  EXPECT_EQ(m_server->Requests().size(), 3u);
}

}  // namespace
