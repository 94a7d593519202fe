// ov: own unit (file-local names shared with other files)
// A running session's certificates checked again: the server's
// key-agreement certificate issued anew by an authority of the test's own
// whose CRL a file server on 127.0.0.1 serves. Once the authority revokes
// it, a session is refused at its next check and its traffic with it, and
// no session checks more often than its interval asks. The separate
// key-agreement certificate of either side of a two-step set-up is checked
// as its signing certificate is.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LocalServer.h"
#include "TempFolder.h"
#include "cms/sessions/SessionProtocol.h"
#include "cms/testing/SigningTestSupport.h"
#include "keys/testing/PrivateKeyTestSupport.h"
#include "ovsign.h"

namespace {

using cmstest::AsBlob;
using cmstest::Bytes;
using cmstest::Take;

constexpr const char* kCRLName = "session-ca.crl";

// A CRLDistributionPoints value with one full-name URI.
Bytes DistributionPoints(const std::string& url) {
  using namespace spkitest;
  return Seq({Seq({Tlv(0xA0, Tlv(0xA0, Tlv(0x86, Str(url))))})});
}

class SessionPeerChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!m_library.Start(&why, false, false, true)) {
      if (why == "no real algobase")
        GTEST_SKIP() << why;
      FAIL() << why;
    }
    ASSERT_TRUE(m_pki.Make("M257_PB"));
    const Bytes& ca = m_pki.Authority().der;
    ASSERT_EQ(OVSaveCertificate(ca.data(), (DWORD)ca.size()), 0u);
    m_files = std::make_unique<ovtest::LocalServer>(std::vector<std::string>{"files", m_served.Dir()});
    ASSERT_FALSE(m_files->Port().empty());

    // The server's key-agreement certificate, from this authority, naming
    // the served CRL.
    const Bytes fixture = ovtest::SigningFixtures::Read(
        m_library.Fixtures().AgreementCertificate(ovtest::FixtureUser::NationalM431));
    const Bytes points = DistributionPoints("http://127.0.0.1:" + m_files->Port() + "/" + kCRLName);
    Blob templ = AsBlob(fixture), p = AsBlob(points), out = {0, nullptr};
    SYSTEMTIME from = {2025, 1, 0, 1, 0, 0, 0, 0}, to = {2035, 1, 0, 1, 0, 0, 0, 0};
    BYTE serial[20] = {0x52, 0x31};
    ASSERT_TRUE(ThePKIFormats()->IssueCertificate(&templ, m_pki.Authority().key.get(),
                                                  m_pki.Authority().cert.get(), &from, &to, serial, 0, &p, nullptr, 0,
                                                  &out));
    m_server = Take(out);
  }
  void TearDown() override {
    for (OrvelSession* s : m_open)
      OVSessionDestroy(s);
    m_pki.Clear();
    m_library.Stop();
  }

  // A dynamic-key client session for the server's certificate: 0 or the
  // creation's code.
  DWORD Open(DWORD dwInterval, OrvelSession** ppSession) {
    BYTE* p = nullptr;
    DWORD n = 0;
    const DWORD r = OVClientDynamicKeySessionCreate(dwInterval, nullptr, nullptr, m_server.data(),
                                                    (DWORD)m_server.size(), ppSession, &p, &n);
    if (r == 0) {
      OVFreeMemory(p);
      m_open.push_back(*ppSession);
    }
    return r;
  }

  // The authority revokes the server's certificate (or the one given) in
  // the CRL it serves, and the store starts checking CRLs (downloading them).
  void Revoke() { Revoke(m_server); }
  void Revoke(const Bytes& revoked) {
    SPKIFormats* f = ThePKIFormats();
    Blob der = AsBlob(revoked);
    ov::RefHolder<IPKICertificate> certificate;
    ASSERT_TRUE(f->DecodeCertificate(&der, certificate.out()));
    std::string issuer(4096, '\0');
    BYTE serial[20] = {};
    ASSERT_TRUE(f->GetCertificateIssuerAndSerial(certificate.get(), &issuer[0], serial, nullptr));
    SYSTEMTIME now = {};
    GetSystemTime(&now);
    SYSTEMTIME thisUpdate = {WORD(now.wYear - 1), 1, 0, 1, 0, 0, 0, 0};
    SYSTEMTIME nextUpdate = {WORD(now.wYear + 1), 1, 0, 1, 0, 0, 0, 0};
    BYTE number = 2;
    Blob numberBlob = {1, &number};
    ov::RefHolder<IPKICRL> crl;
    ASSERT_TRUE(f->CreateCRL(&thisUpdate, &nextUpdate, &numberBlob, crl.out()));
    ASSERT_TRUE(f->AddCRLEntry(crl.get(), serial, &thisUpdate, 1, nullptr));
    Blob signedCRL = {0, nullptr};
    ASSERT_TRUE(f->SignCRL(crl.get(), m_pki.Authority().key.get(), m_pki.Authority().cert.get(), PKI_KEY_NATIONAL,
                           FALSE, &signedCRL));
    m_served.Write(kCRLName, Take(signedCRL));
    ASSERT_EQ(OVSetFileStoreSettings(m_library.StoreDir().c_str(), TRUE, FALSE, FALSE, FALSE, TRUE, FALSE, 3600), 0u);
  }

  static DWORD Encrypt(OrvelSession* s) {
    const BYTE data[5] = {1, 2, 3, 4, 5};
    BYTE* p = nullptr;
    DWORD n = 0;
    const DWORD r = OVSessionEncrypt(s, data, sizeof data, &p, &n);
    if (r == 0)
      OVFreeMemory(p);
    return r;
  }

  keytest::FixtureLibrary m_library;
  cmstest::NationalPki m_pki;
  ovtest::TempFolder m_served{"sessioncrl_"};
  std::unique_ptr<ovtest::LocalServer> m_files;
  Bytes m_server;
  std::vector<OrvelSession*> m_open;
};

TEST_F(SessionPeerChecks, ARevokedPeerIsRefused) {
  OrvelSession* session = nullptr;
  ASSERT_EQ(Open(3600, &session), 0u);
  Revoke();
  if (HasFatalFailure())
    return;
  // The first check of a session runs at once: the peer is refused, and
  // so is the traffic, each time.
  EXPECT_EQ(OVSessionCheckCertificates(session), OV_ERROR_CERTIFICATE_REVOKED_CRL);
  EXPECT_EQ(Encrypt(session), OV_ERROR_CERTIFICATE_REVOKED_CRL);
  BYTE data[3] = {7, 8, 9};
  EXPECT_EQ(OVSessionEncryptContinue(session, data, sizeof data), OV_ERROR_CERTIFICATE_REVOKED_CRL);
  EXPECT_EQ(OVSessionCheckCertificates(session), OV_ERROR_CERTIFICATE_REVOKED_CRL);
  // No new session with the revoked server.
  OrvelSession* late = nullptr;
  EXPECT_EQ(Open(3600, &late), OV_ERROR_CERTIFICATE_REVOKED_CRL);
}

TEST_F(SessionPeerChecks, ASessionIsCheckedAtMostOncePerInterval) {
  using Clock = std::chrono::steady_clock;
  OrvelSession *hourly = nullptr, *shortly = nullptr;
  ASSERT_EQ(Open(3600, &hourly), 0u);
  ASSERT_EQ(Open(2, &shortly), 0u);
  EXPECT_EQ(OVSessionCheckCertificates(hourly), 0u);
  EXPECT_EQ(OVSessionCheckCertificates(shortly), 0u);
  const auto checked = Clock::now();
  Revoke();
  if (HasFatalFailure())
    return;
  // Within its interval a session is not checked again: the revocation
  // does not show yet.
  EXPECT_EQ(OVSessionCheckCertificates(hourly), 0u);
  EXPECT_EQ(Encrypt(hourly), 0u);
  if (Clock::now() - checked < std::chrono::milliseconds(1500)) {
    EXPECT_EQ(OVSessionCheckCertificates(shortly), 0u);
  }
  // Once its two seconds have passed, the next check finds it; a failed
  // check keeps the session due.
  std::this_thread::sleep_until(checked + std::chrono::milliseconds(2100));
  EXPECT_EQ(OVSessionCheckCertificates(shortly), OV_ERROR_CERTIFICATE_REVOKED_CRL);
  EXPECT_EQ(OVSessionCheckCertificates(shortly), OV_ERROR_CERTIFICATE_REVOKED_CRL);
  EXPECT_EQ(Encrypt(shortly), OV_ERROR_CERTIFICATE_REVOKED_CRL);
  EXPECT_EQ(OVSessionCheckCertificates(hourly), 0u);
}

// A side of a two-step session made of the authority's parties: a signing
// certificate linking a key-agreement certificate of the same subject (the
// same key -P, held by the one key object), both naming the served CRL.
// How the key-agreement certificate goes wrong is the row's.
enum class Agreement { kGood, kRevoked, kEnded, kForeign };

// Rows: the failures before the good one, whose checks confirm the
// authority's certificates for a while.
const struct {
  const char* what;
  Agreement how;
} kAgreementRows[] = {{"revoked", Agreement::kRevoked},
                      {"ended", Agreement::kEnded},
                      {"of another authority", Agreement::kForeign},
                      {"good", Agreement::kGood}};

class SessionAgreementChecks : public SessionPeerChecks {
 protected:
  struct Side {
    cmstest::Party signing, agreement, held;
  };
  // A side named `cn`: its signing certificate and the row's key-agreement
  // certificate, which the side's certificate links and its key object
  // holds the key of; with bHoldsAGoodOne the side holds a good one in its
  // place, and only a peer's store knows the row's.
  Side& MakeSide(const std::string& cn, BYTE serial, Agreement how, bool bHoldsAGoodOne = false) {
    using namespace spkitest;
    const Bytes points =
        Ext("2.5.29.31", DistributionPoints("http://127.0.0.1:" + m_files->Port() + "/" + kCRLName));
    const SYSTEMTIME from = {2025, 1, 0, 1, 0, 0, 0, 0}, to = {2035, 1, 0, 1, 0, 0, 0, 0};
    const SYSTEMTIME ended = {2025, 6, 0, 1, 0, 0, 0, 0};
    m_sides.emplace_back(new Side);
    Side& side = *m_sides.back();
    EXPECT_TRUE(m_pki.IssueNamed(cn.c_str(), 0x03, points, serial, from, to, side.signing));
    // Another authority under the stored one's name and key identifier.
    if (how == Agreement::kForeign && !m_foreign.Authority().cert) {
      EXPECT_TRUE(m_foreign.Make("M431_PB"));
    }
    cmstest::NationalPki& issuer = how == Agreement::kForeign ? m_foreign : m_pki;
    EXPECT_TRUE(issuer.IssueNamed(cn.c_str(), 0x10, points, (BYTE)(serial + 1), from,
                                  how == Agreement::kEnded ? ended : to, side.agreement));
    if (how == Agreement::kRevoked) {
      m_revoked.push_back(side.agreement.der);
    }
    if (!bHoldsAGoodOne) {
      EXPECT_TRUE(issuer.GiveAgreementKey(side.signing, side.agreement));
      return side;
    }
    EXPECT_TRUE(m_pki.IssueNamed(cn.c_str(), 0x10, points, (BYTE)(serial + 2), from, to, side.held));
    EXPECT_TRUE(m_pki.GiveAgreementKey(side.signing, side.held));
    return side;
  }
  // Serves the CRL of the revoked certificate, turns CRL checks on, and
  // takes each row's side through `step` with the code the row expects.
  template <class Step>
  void ForEachRow(const std::vector<Side*>& sides, Step step) {
    ASSERT_EQ(m_revoked.size(), 1u);
    Revoke(m_revoked.front());
    if (HasFatalFailure())
      return;
    for (size_t i = 0; i < sides.size(); ++i) {
      SCOPED_TRACE(kAgreementRows[i].what);
      step(*sides[i], ExpectedOf(kAgreementRows[i].how));
    }
  }
  static DWORD ExpectedOf(Agreement how) {
    switch (how) {
      case Agreement::kRevoked: return OV_ERROR_CERTIFICATE_REVOKED_CRL;
      case Agreement::kEnded: return OV_ERROR_CERTIFICATE_EXPIRED;
      case Agreement::kForeign: return OV_ERROR_BAD_CERTIFICATE;
      case Agreement::kGood: break;
    }
    return 0;
  }

  void TearDown() override {
    m_sides.clear();
    m_foreign.Clear();
    SessionPeerChecks::TearDown();
  }

  std::vector<std::unique_ptr<Side>> m_sides;
  std::vector<Bytes> m_revoked;
  cmstest::NationalPki m_foreign;
};

TEST_F(SessionAgreementChecks, TheServerChecksTheClientsKeyAgreementCertificate) {
  std::vector<Side*> clients;
  BYTE serial = 0x60;
  for (const auto& row : kAgreementRows) {
    clients.push_back(&MakeSide(std::string("Test Session Client ") + row.what, serial, row.how));
    serial += 2;
  }
  if (HasFailure())
    return;
  cmstest::Party& server = MakeSide("Test Session Server", serial, Agreement::kGood).signing;
  ForEachRow(clients, [&](Side& client, DWORD expected) {
    Blob hello = {0, nullptr};
    SessionStateHold clientState, serverState;
    ASSERT_EQ(CreateClientSessionStep1(client.signing.key.get(), client.signing.cert.get(), &hello, &clientState.p),
              0u);
    const Bytes message = Take(hello);
    const Blob in = AsBlob(message);
    Blob answer = {0, nullptr};
    IPKICertificate* pClient = nullptr;
    EXPECT_EQ(CreateServerSessionStep1(server.key.get(), server.cert.get(), &in, &answer, &pClient, &serverState.p, 0),
              expected);
    ov::RefHolder<IPKICertificate> held(pClient);
    ThePKIFormats()->FreeBlob(&answer);
  });
}

TEST_F(SessionAgreementChecks, TheClientChecksTheServersKeyAgreementCertificate) {
  std::vector<Side*> servers;
  BYTE serial = 0x70;
  for (const auto& row : kAgreementRows) {
    // A server would not sign with a companion its own check refuses: the
    // row's certificate is what the client's store holds for it.
    Side& side = MakeSide(std::string("Test Session Server ") + row.what, serial, row.how, true);
    serial += 3;
    // The client finds the server's certificates in its store.
    ASSERT_EQ(OVSaveCertificate(side.signing.der.data(), (DWORD)side.signing.der.size()), 0u);
    ASSERT_EQ(OVSaveCertificate(side.agreement.der.data(), (DWORD)side.agreement.der.size()), 0u);
    servers.push_back(&side);
  }
  ForEachRow(servers, [&](Side& server, DWORD expected) {
    ASSERT_EQ(m_library.ReadKey(keytest::FixtureUser::NationalM257, keytest::FixtureContainer::PFX), 0u);
    OrvelSession* client = nullptr;
    BYTE* p = nullptr;
    DWORD n = 0;
    ASSERT_EQ(OVClientSessionCreateStep1(3600, &client, &p, &n), 0u);
    const Bytes hello(p, p + n);
    OVFreeMemory(p);
    const Blob in = AsBlob(hello);
    Blob answer = {0, nullptr};
    IPKICertificate* pClient = nullptr;
    SessionStateHold serverState;
    ASSERT_EQ(CreateServerSessionStep1(server.signing.key.get(), server.signing.cert.get(), &in, &answer, &pClient,
                                       &serverState.p, 0),
              0u);
    ov::RefHolder<IPKICertificate> held(pClient);
    const Bytes sent = Take(answer);
    EXPECT_EQ(OVClientSessionCreateStep2(client, sent.data(), (DWORD)sent.size(), &p, &n), expected);
    // A failed step destroys the session.
    if (expected == 0) {
      OVFreeMemory(p);
      m_open.push_back(client);
    }
  });
}

}  // namespace
