// The qualification of certificates made by openssl: by the Qualifications
// extension of the stored list that names their issuer's service, or by
// their own statements when trusted lists are off, ignored or silent.

#include "certificates/CertificateQualification.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "RefHolder.h"
#include "certificates/stores/FSCertificates.h"
#include "certificates/testing/CertificateQualificationTestSupport.h"
#include "documents/testing/TrustedListOwnCheckTestSupport.h"
#include "formats/SPKIFormatsSigningSupport.h"

namespace {

using qualtest::Certificates;

// Opens an empty list store and an empty certificate store in temporary folders, then saves one
// list naming the test root's service. The tests pass m_services explicitly, so the settings in
// the process environment play no part in which source decides.
class CertificateQualification : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!m_env.Start(&why)) GTEST_SKIP() << why;
    ASSERT_TRUE(Certificates::Get().ok) << "openssl could not make the certificates";
    m_savedEnvironment = TheTrustedListEnvironment();
    TheTrustedListEnvironment() = {};
    m_lists =
        std::make_unique<FSTSLs>(m_env.Formats(), m_env.InternationalProvider(), tsltest::OwnParser(m_env.Formats()));
    m_certificates = std::make_unique<FSCertificates>(m_env.Formats());
    // Both stores must be open before the services are put together and the list is saved through
    // SaveTSL below.
    ASSERT_EQ(m_lists->Open(m_listFolder.Dir().c_str(), FALSE, FALSE), 0u);
    ASSERT_EQ(m_certificates->Open(m_certificateFolder.Dir().c_str(), FALSE, FALSE), 0u);
    m_services = {TRUE, m_env.Formats(), m_lists.get(), m_certificates.get(), L"http://national.test", {}};

    const std::string xml = qualtest::ListNamingTheRoot();
    // The blob only points into xml, with the const cast away to fit its type, so the string has
    // to live until SaveTSL returns.
    Blob blob = {xml.size(), reinterpret_cast<BYTE*>(const_cast<char*>(xml.data()))};
    ASSERT_EQ(m_lists->SaveTSL(&blob), 0u);
  }
  void TearDown() override { TheTrustedListEnvironment() = m_savedEnvironment; }
  IPKICertificate* Certificate(const std::string& name) {
    IPKICertificate* c = m_env.Certificate(Certificates::Get().dir.Read(name + ".der"));
    EXPECT_NE(c, nullptr) << name;
    // The fixture keeps the reference until the test ends; callers use the returned pointer
    // without releasing it.
    if (c) m_held.emplace_back(c);
    return c;
  }

  // Declared first and so destroyed last: the stores were built on its formats object, and the
  // certificates in m_held, declared last, are released before any of them.
  spkisigning::SigningEnvironment m_env;
  TrustedListEnvironment m_savedEnvironment{};
  ovtest::TempFolder m_listFolder{"qual_lists_"}, m_certificateFolder{"qual_certs_"};
  std::unique_ptr<FSTSLs> m_lists;
  std::unique_ptr<FSCertificates> m_certificates;
  TrustedListServices m_services{};
  std::vector<ov::RefHolder<IPKICertificate>> m_held;
};

TEST_F(CertificateQualification, ListFirstThenTheCertificatesOwnStatements) {
  // listed-denied shows best which source was used: the list answers FALSE for both flags and its
  // own statements TRUE. listed-plain does the same from the other side, with TRUE from the list
  // and 33 on its own.
  const struct {
    const char* certificate;
    BOOL useTSL, autoDownload, ignoreTSL;
    DWORD rc;
    BOOL qualified, qscd;
  } rows[] = {
      // The listed service decides, whatever the certificate states.
      {"listed-plain", TRUE, FALSE, FALSE, 0, TRUE, TRUE},
      {"listed-qualified", TRUE, TRUE, FALSE, 0, TRUE, TRUE},
      {"listed-denied", TRUE, FALSE, FALSE, 0, FALSE, FALSE},
      // Lists off or ignored: the statements; none is a failure.
      {"listed-plain", FALSE, FALSE, FALSE, 33, 0, 0},
      {"listed-plain", TRUE, TRUE, TRUE, 33, 0, 0},
      {"listed-denied", FALSE, TRUE, FALSE, 0, TRUE, TRUE},
      {"listed-denied", TRUE, FALSE, TRUE, 0, TRUE, TRUE},
      // No service for the issuer: its statements, unless lists are fetched
      // on demand.
      {"unlisted-qualified", TRUE, FALSE, FALSE, 0, TRUE, TRUE},
      {"unlisted-plain", TRUE, FALSE, FALSE, 33, 0, 0},
      {"unlisted-qualified", TRUE, TRUE, FALSE, 50, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.certificate) + (r.useTSL ? " lists" : "") + (r.autoDownload ? " download" : "") +
                 (r.ignoreTSL ? " ignored" : ""));
    // 7 is no value the function would write, so it shows on the failing rows that the outputs
    // stayed as they were, and on the others that both were written.
    BOOL qualified = 7, qscd = 7;
    EXPECT_EQ(GetCertificateQualification(m_services, r.useTSL, r.autoDownload, Certificate(r.certificate),
                                          &qualified, &qscd, r.ignoreTSL),
              r.rc);
    if (r.rc != 0) {
      EXPECT_EQ(qualified, 7) << "left alone";
      EXPECT_EQ(qscd, 7) << "left alone";
      continue;
    }
    EXPECT_EQ(qualified, r.qualified);
    EXPECT_EQ(qscd, r.qscd);
  }
}

TEST_F(CertificateQualification, StoresNotStartedFailWithTheSearch) {
  TrustedListServices stopped = m_services;
  // Only the flag in the copy changes; the store pointers stay valid, so the 1 below comes from
  // the flag alone. It also shows that a failed search is returned as it is and does not fall back
  // to the certificate's statements, which would have given 0.
  stopped.bInitialized = FALSE;
  BOOL qualified = FALSE, qscd = FALSE;
  EXPECT_EQ(GetCertificateQualification(stopped, TRUE, FALSE, Certificate("listed-qualified"), &qualified, &qscd,
                                        FALSE),
            1u);
  // Without lists the stores are not needed.
  EXPECT_EQ(GetCertificateQualification(stopped, FALSE, FALSE, Certificate("listed-qualified"), &qualified, &qscd,
                                        FALSE),
            0u);
  EXPECT_TRUE(qualified && qscd);
}

}  // namespace
