// ov: own unit (file-local names shared with other files)
// A running session's certificates checked again: the server's
// key-agreement certificate issued anew by an authority of the test's own
// whose CRL a file server on 127.0.0.1 serves. Once the authority revokes
// it, a session is refused at its next check and its traffic with it, and
// no session checks more often than its interval asks.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LocalServer.h"
#include "TempFolder.h"
#include "cms/SigningTestSupport.h"
#include "keys/PrivateKeyTestSupport.h"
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

  // The authority revokes the server's certificate in the CRL it serves,
  // and the store starts checking CRLs (downloading them).
  void Revoke() {
    SPKIFormats* f = ThePKIFormats();
    Blob der = AsBlob(m_server);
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

}  // namespace
