// The key-side operations of a private-key context at the authority's CMP
// server (the test server of tests/support on 127.0.0.1): the context's own
// key signs its status changes while the library has no current key, the
// reasons go out as the CRL reasons they stand for, refused requests and
// registration data not yet read reach no server.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "certificates/cmp/CMPRegistration.h"
#include "certificates/cmp/CMPStatusChange.h"
#include "contexts/PrivateKeyContext.h"
#include "formats/FormatsStartup.h"
#include "keys/CurrentPrivateKey.h"
#include "keys/testing/CMPTestSupport.h"
#include "keys/testing/PrivateKeyTestSupport.h"

namespace {

using ovtest::CMPBytes;
using ovtest::CMPTestReply;
using ovtest::CMPTestRequest;
using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;

uint32_t AtU32(const CMPBytes& b, size_t at) {
  return at + 4 <= b.size() ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                                  uint32_t(b[at + 3]) << 24
                            : 0xDEADBEEF;
}

class PrivateKeyContextCMP : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!m_library.Start(&why, true, false, true)) {
      if (why == "no real algobase")
        GTEST_SKIP() << why;
      FAIL() << why;
    }
    ASSERT_TRUE(keytest::StartTrustedCMPServer(ovtest::CMPTestKeyKind::RSA, "cmp.test", &m_authority, &m_server, &why))
        << why;
    m_own = SigningFixtures::Read(m_library.Fixtures().Certificate(FixtureUser::RSA));
    m_server->AddCertificate(m_own);
    m_server->SetHandler(CMP_TYPE_DATABASE_VERSION, [](const CMPTestRequest&) {
      return CMPTestReply{CMP_TYPE_DATABASE_VERSION, 1, {2, 0, 0, 0}, 0};
    });
    m_server->SetHandler(CMP_TYPE_STATUS_CHANGE,
                         [](const CMPTestRequest&) { return CMPTestReply{CMP_TYPE_STATUS_CHANGE, 1, {}, 1}; });
    ASSERT_EQ(OVCtxCreate(&h), 0u);
    const std::string path = m_library.Fixtures().Container(FixtureUser::RSA, FixtureContainer::PFX);
    ASSERT_EQ(OVCtxReadPrivateKeyFile(h, path.c_str(), SigningFixtures::Password(), &m_hKey, nullptr), 0u);
  }
  void TearDown() override {
    OVCtxFreePrivateKey(m_hKey);
    OVCtxFree(h);
    m_server.reset();
    m_authority.reset();
    m_library.Stop();
  }
  OVPrivateKeyContext& Key() { return *static_cast<OVPrivateKeyContext*>(m_hKey); }
  std::vector<CMPTestRequest> StatusChanges() const {
    std::vector<CMPTestRequest> found;
    for (const CMPTestRequest& r : m_server->Requests())
      if (r.type == CMP_TYPE_STATUS_CHANGE)
        found.push_back(r);
    return found;
  }

  keytest::FixtureLibrary m_library;
  std::unique_ptr<ovtest::CMPTestAuthority> m_authority;
  std::unique_ptr<ovtest::CMPTestServer> m_server;
  CMPBytes m_own;
  void* h = nullptr;
  void* m_hKey = nullptr;
};

TEST_F(PrivateKeyContextCMP, StatusChangesGoOutSignedByTheContextsKeyWithTheirReasons) {
  ASSERT_EQ(GetCurrentPrivateKey(), nullptr);
  struct Row {
    DWORD kind, index;
    uint32_t operation, reason;
  } rows[] = {{1, 0, CMP_STATUS_REVOKE, 1}, {1, 1, CMP_STATUS_REVOKE, 3}, {1, 2, CMP_STATUS_REVOKE, 6},
              {2, 0, CMP_STATUS_HOLD, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.kind) + "/" + std::to_string(row.index));
    const size_t before = StatusChanges().size();
    ASSERT_EQ(Key().ChangeOwnCertificatesStatus(row.kind, row.index), 0u);
    const std::vector<CMPTestRequest> sent = StatusChanges();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().signerCertificate, m_own);
    const size_t tail = sent.back().data.size() - 12;
    EXPECT_EQ(AtU32(sent.back().data, tail), row.operation);
    EXPECT_EQ(AtU32(sent.back().data, tail + 4), row.reason);
  }
  // Refused requests, and a change of registration data never read, reach
  // no server.
  const int before = m_server->HTTPRequestCount();
  EXPECT_EQ(Key().ChangeOwnCertificatesStatus(1, 3), 2u);
  EXPECT_EQ(Key().ChangeOwnCertificatesStatus(2, 1), 2u);
  EXPECT_EQ(Key().ModifyOwnOrvelParams("+380", nullptr), 2u);
  EXPECT_EQ(m_server->HTTPRequestCount(), before);
  EXPECT_EQ(GetCurrentPrivateKey(), nullptr);
}

}  // namespace
