// A service's Qualifications extension read into the list model and
// applied to certificates made by openssl: criteria under each assert,
// qualifiers in order, and the lists the reader refuses.

#include "trustedlists/TrustedListQualification.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "OpenSSLFolder.h"
#include "RefHolder.h"
#include "documents/testing/TrustedListOwnCheckTestSupport.h"
#include "documents/testing/TrustedListQualificationTestSupport.h"
#include "documents/testing/TrustedListTestSupport.h"
#include "formats/testing/SPKIFormatsTestSupport.h"

namespace {

using spkitest::Bytes;

using namespace tslqual;

// An openssl configuration with one section per certificate. The name section is empty because the
// subject is given on the command line. The "statements" section that "qualified" refers to is not
// in this text, so kStatementSections has to supply it.
const std::string kExtensions = std::string(R"(
[ req ]
distinguished_name = dn
[ dn ]
[ plain ]
keyUsage = critical, nonRepudiation
certificatePolicies = 1.2.3.4, 1.2.3.5
[ qualified ]
keyUsage = critical, nonRepudiation
certificatePolicies = 1.2.3.4
1.3.6.1.5.5.7.1.3 = ASN1:SEQUENCE:statements
)") + kStatementSections;

// The key and the two certificates are made once for the suite and only read by the tests.
// ServiceWith then builds a fresh list for each case, so cases share no parsed objects.
class Qualification : public spkitest::FormatsFixture {
 protected:
  static void SetUpTestSuite() {
    s_dir = new ovtest::OpenSSLFolder("tslqual_");
    // Written before any command runs, because the certificate requests below read it by this
    // name.
    s_dir->Write("ext.cnf", Bytes(kExtensions.begin(), kExtensions.end()));
    // Success is only recorded here; SetUp turns a failure into a failed assertion for each test.
    // Both certificates use this one key, and after a failed step the && below skips the remaining
    // commands.
    s_ready = s_dir->Run("openssl ecparam -genkey -name prime256v1 -noout -out key.pem");
    for (const char* section : {"plain", "qualified"})
      s_ready = s_ready && s_dir->Run(std::string("openssl req -new -x509 -config ext.cnf -key key.pem -days 30 "
                                                  "-subj /C=UA/CN=Signer -extensions ") +
                                      section + " -outform DER -out " + section + ".der");
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  void SetUp() override {
    // The base fixture goes first, since the tests depend on the formats object it provides.
    FormatsFixture::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to read
    // certificates that were never made.
    ASSERT_TRUE(s_ready) << "openssl could not make the certificates";
  }
  // The first service of a one-service list with these extensions; 0 or the parser's code.
  DWORD ServiceWith(const std::string& extensions, IXMLTSPService** ppService) {
    tsltest::ListSpec spec;
    tsltest::ServiceSpec service;
    service.extensions = extensions;
    // One service under one provider makes index 0, 0 below the only valid pair.
    spec.services = {service};
    const std::string xml = tsltest::MakeList(spec);
    IXMLTSL* list = nullptr;
    const DWORD rc = XMLParseTSL(reinterpret_cast<const BYTE*>(xml.data()), (DWORD)xml.size(), &list, m_pFormats);
    // Returns without touching ppService, so a caller that wants to check it after a refusal must
    // set it to null beforehand.
    if (rc != 0) return rc;
    // The list is released on return, while the service handed out carries its own reference and
    // is used after that.
    ov::RefHolder<IXMLTSL> hold(list);
    return XMLTSLGetService(list, 0, 0, ppService);
  }
  static ovtest::OpenSSLFolder* s_dir;
  static bool s_ready;
};
ovtest::OpenSSLFolder* Qualification::s_dir = nullptr;
bool Qualification::s_ready = false;

TEST_F(Qualification, CriteriaAndQualifiersDecideBothFlags) {
  // "plain": key usage nonRepudiation (2), policies 1.2.3.4 and 1.2.3.5, no
  // statements. "qualified": the same usage, policy 1.2.3.4, compliance and
  // device statements.
  const std::string nr = Usage(Bit("nonRepudiation", true));
  // As mask values, nr is 2 and ds is 1, so ds never equals the usage of either certificate.
  const std::string ds = Usage(Bit("digitalSignature", true));
  // Each row gives the flags expected after the criteria are applied. The superset row requires 2
  // + 1 = 3, which differs from the certificate's 2, so nothing is applied. In "elements in order"
  // the first element sets both flags and the second clears only the qualified one, giving FALSE
  // and TRUE. In "only the first extension counts" the device qualifier sits in the second
  // extension and is never read.
  const struct {
    const char* name;
    const char* certificate;
    std::string extensions;
    BOOL qualified, qscd;
  } rows[] = {
      {"no extension: the statements", "qualified", "", TRUE, TRUE},
      {"no extension, no statements", "plain", "", FALSE, FALSE},
      {"atLeastOne, usage equal", "plain", Qualifications(Element({"QCStatement", "QCWithQSCD"}, "atLeastOne", nr)),
       TRUE, TRUE},
      {"atLeastOne, usage differs", "plain", Qualifications(Element({"QCStatement"}, "atLeastOne", ds)), FALSE, FALSE},
      {"atLeastOne, usage a superset", "plain",
       Qualifications(Element({"QCStatement"}, "atLeastOne", Usage(Bit("nonRepudiation", true) +
                                                                    Bit("digitalSignature", true)))),
       FALSE, FALSE},
      {"atLeastOne, nothing to match", "plain", Qualifications(Element({"QCStatement"}, "atLeastOne", "")), FALSE,
       FALSE},
      {"atLeastOne, second policy set whole", "plain",
       Qualifications(Element({"QCForESig"}, "atLeastOne", Policies({"9.9"}) + Policies({"1.2.3.4", "1.2.3.5"}))),
       TRUE, FALSE},
      {"atLeastOne, a set half present", "plain",
       Qualifications(Element({"QCForESig"}, "atLeastOne", Policies({"1.2.3.4", "9.9"}))), FALSE, FALSE},
      {"all, policies and usage held", "plain",
       Qualifications(Element({"QCStatement", "QCWithSSCD"}, "all", Policies({"1.2.3.4"}) + nr)), TRUE, TRUE},
      {"all, one policy missing", "plain", Qualifications(Element({"QCStatement"}, "all", Policies({"1.2.3.4", "9.9"}))),
       FALSE, FALSE},
      {"all, usage differs", "plain", Qualifications(Element({"QCStatement"}, "all", Policies({"1.2.3.4"}) + ds)),
       FALSE, FALSE},
      {"none, nothing held", "plain", Qualifications(Element({"QCStatement"}, "none", Policies({"9.9"}) + ds)), TRUE,
       FALSE},
      {"none, a policy held", "plain", Qualifications(Element({"QCStatement"}, "none", Policies({"9.9", "1.2.3.5"}))),
       FALSE, FALSE},
      {"all without criteria clears", "qualified", Qualifications(Element({"NotQualified", "QCNoQSCD"}, "all", "")),
       FALSE, FALSE},
      {"qualifiers without effect", "qualified",
       Qualifications(Element({"QCForLegalPerson", "QCForESeal", "QCQSCDStatusAsInCert"}, "all", "")), TRUE, TRUE},
      {"no assert: skipped", "qualified", Qualifications(Element({"NotQualified"}, "", "")), TRUE, TRUE},
      {"unknown assert: skipped", "qualified", Qualifications(Element({"NotQualified"}, "some", "")), TRUE, TRUE},
      {"elements in order", "plain",
       Qualifications(Element({"QCStatement", "QCWithQSCD"}, "all", "") + Element({"NotQualified"}, "all", "")),
       FALSE, TRUE},
      {"only the first extension counts", "plain",
       Qualifications(Element({"QCStatement"}, "all", "")) + Qualifications(Element({"QCWithQSCD"}, "all", "")),
       TRUE, FALSE},
      {"empty Qualifications", "qualified", Qualifications(""), TRUE, TRUE},
  };
  for (const auto& r : rows) {
    // Names the row in any failure below, since the rows share the same assertions.
    SCOPED_TRACE(r.name);
    IPKICertificate* certificate = Decode(s_dir->Read(std::string(r.certificate) + ".der"));
    ASSERT_NE(certificate, nullptr);
    IXMLTSPService* service = nullptr;
    ASSERT_EQ(ServiceWith(r.extensions, &service), 0u);
    // Takes over the reference from ServiceWith, so it is released even if an assertion leaves the
    // test early.
    ov::RefHolder<IXMLTSPService> hold(service);
    // 7 is neither TRUE nor FALSE, so a flag that was never written cannot pass for a correct
    // answer.
    BOOL qualified = 7, qscd = 7;
    ASSERT_EQ(XMLTSPServiceGetQualification(m_pFormats, certificate, service, &qualified, &qscd), 0u);
    EXPECT_EQ(qualified, r.qualified);
    EXPECT_EQ(qscd, r.qscd);
    // Both outputs may be null; the evaluation still runs and returns its code.
    EXPECT_EQ(XMLTSPServiceGetQualification(m_pFormats, certificate, service, nullptr, nullptr), 0u);
  }
}

// The known QCStatement comes first, so one qualifier has already been applied when the unknown
// one is met. The flags must still read 7 afterwards, which shows that no partial result gets out.
TEST_F(Qualification, UnknownQualifierFailsWithoutFlags) {
  IPKICertificate* certificate = Decode(s_dir->Read("qualified.der"));
  ASSERT_NE(certificate, nullptr);
  IXMLTSPService* service = nullptr;
  ASSERT_EQ(ServiceWith(Qualifications(Element({"QCStatement", "QCSomethingElse"}, "all", "")), &service), 0u);
  ov::RefHolder<IXMLTSPService> hold(service);
  BOOL qualified = 7, qscd = 7;
  EXPECT_EQ(XMLTSPServiceGetQualification(m_pFormats, certificate, service, &qualified, &qscd), 33u);
  EXPECT_EQ(qualified, 7);
  EXPECT_EQ(qscd, 7);
  // A null certificate or service is refused with 2 before anything is read.
  EXPECT_EQ(XMLTSPServiceGetQualification(m_pFormats, nullptr, service, &qualified, &qscd), 2u);
  EXPECT_EQ(XMLTSPServiceGetQualification(m_pFormats, certificate, nullptr, &qualified, &qscd), 2u);
}

// Looks at the parsed model directly, without a certificate: how named key usage bits become
// masks, and whether policy sets stay apart and in order.
TEST_F(Qualification, ReaderKeepsMasksAndPolicySets) {
  // All nine names set to true. Nine bits from 1 up to 256 add up to the 511 expected below.
  const std::string all = Bit("digitalSignature", true) + Bit("nonRepudiation", true) +
                          Bit("keyEncipherment", true) + Bit("dataEncipherment", true) + Bit("keyAgreement", true) +
                          Bit("keyCertSign", true) + Bit("crlSign", true) + Bit("encipherOnly", true) +
                          Bit("decipherOnly", true);
  // The first usage has nonRepudiation false, so only digitalSignature counts and the mask is 1.
  // The second names a bit the reader does not know, which adds nothing and leaves 2.
  const std::string criteria = Usage(Bit("digitalSignature", true) + Bit("nonRepudiation", false)) +
                               Usage(Bit("nonRepudiation", true) + Bit("unknownBit", true)) + Usage(all) +
                               Policies({"1.1"}) + Policies({"2.1", "2.2"});
  IXMLTSPService* service = nullptr;
  // The extension in front is unknown but not critical, so the reader must accept it and the
  // lookup must pass over it to reach the Qualifications one.
  ASSERT_EQ(ServiceWith("<Extension Critical=\"false\"><Other/></Extension>" +
                            Qualifications(Element({"QCStatement"}, "all", criteria)),
                        &service),
            0u);
  ov::RefHolder<IXMLTSPService> hold(service);
  IXMLQualifications* pQualifications = nullptr;
  ASSERT_EQ(XMLTSPServiceGetQualifications(service, &pQualifications), 0u);
  ov::RefHolder<IXMLQualifications> qualifications(pQualifications);
  ASSERT_EQ(qualifications->GetQualificationElementsCount(), 1u);
  IXMLQualificationElement* pElement = nullptr;
  ASSERT_EQ(qualifications->GetQualificationElement(0, &pElement), 0u);
  ov::RefHolder<IXMLQualificationElement> e(pElement);
  std::vector<ULONGLONG> usages;
  for (DWORD i = 0; i < e->GetKeyUsagesCount(); ++i) usages.push_back(e->GetKeyUsage(i));
  EXPECT_EQ(usages, (std::vector<ULONGLONG>{1, 2, 511}));
  // Two separate sets, not one of three identifiers: under atLeastOne a certificate needs only one
  // set in full, so merging them would change which certificates match.
  ASSERT_EQ(e->GetPolicySetsCount(), 2u);
  // Collects one policy set in order, so that its content and its length are checked in a single
  // comparison.
  auto set = [&](DWORD n) {
    std::vector<std::wstring> ids;
    for (DWORD i = 0; i < e->GetPolicyIdentifiersCount(n); ++i) ids.push_back(e->GetPolicyIdentifier(n, i));
    return ids;
  };
  EXPECT_EQ(set(0), (std::vector<std::wstring>{L"1.1"}));
  EXPECT_EQ(set(1), (std::vector<std::wstring>{L"2.1", L"2.2"}));
  EXPECT_STREQ(e->GetCriteriaAssert(), L"all");
  ASSERT_EQ(e->GetQualifiersCount(), 1u);
  EXPECT_STREQ(e->GetQualifier(0), L"http://uri.etsi.org/TrstSvc/TrustedList/SvcInfoExt/QCStatement");

  IXMLTSPService* bare = nullptr;
  ASSERT_EQ(ServiceWith("", &bare), 0u);
  ov::RefHolder<IXMLTSPService> holdBare(bare);
  // 7 tells that the service has no such extension. XMLTSPServiceGetQualification then leaves the
  // flags as the certificate's own statements set them.
  EXPECT_EQ(XMLTSPServiceGetQualifications(bare, qualifications.out()), 7u);
}

// These faults must be caught while the list is parsed, so no service ever comes out of them.
TEST_F(Qualification, ReaderRefusesBrokenExtensions) {
  // The first three rows vary only the Critical attribute around the same unknown element, which
  // ReaderKeepsMasksAndPolicySets shows to be accepted when it is "false". The others break one
  // required part each: a missing attribute, element or text, or "1" where true or false is
  // expected.
  const struct {
    const char* name;
    std::string extensions;
  } rows[] = {
      {"unknown critical extension", "<Extension Critical=\"true\"><Other/></Extension>"},
      {"criticality not a boolean", "<Extension Critical=\"yes\"><Other/></Extension>"},
      {"criticality missing", "<Extension><Other/></Extension>"},
      {"qualifier without uri",
       Qualifications("<QualificationElement><Qualifiers><Qualifier/></Qualifiers><CriteriaList/>"
                      "</QualificationElement>")},
      {"no Qualifiers", Qualifications("<QualificationElement><CriteriaList/></QualificationElement>")},
      {"no CriteriaList", Qualifications("<QualificationElement><Qualifiers/></QualificationElement>")},
      {"key usage bit not a boolean",
       Qualifications(Element({"QCStatement"}, "all", "<KeyUsage><KeyUsageBit name=\"crlSign\">1</KeyUsageBit>"
                                                      "</KeyUsage>"))},
      {"key usage bit without name",
       Qualifications(Element({"QCStatement"}, "all", "<KeyUsage><KeyUsageBit>true</KeyUsageBit></KeyUsage>"))},
      {"policy without identifier",
       Qualifications(Element({"QCStatement"}, "all", "<PolicySet><PolicyIdentifier/></PolicySet>"))},
      {"additional information without English URI",
       "<Extension Critical=\"false\"><AdditionalServiceInformation><URI xml:lang=\"uk\">http://x.test/</URI>"
       "</AdditionalServiceInformation></Extension>"},
  };
  for (const auto& r : rows) {
    // Must start as null, because ServiceWith returns the parser's code without writing it.
    IXMLTSPService* service = nullptr;
    // A non-fatal check, so one wrongly accepted row does not hide the rows after it.
    EXPECT_EQ(ServiceWith(r.extensions, &service), 33u) << r.name;
    EXPECT_EQ(service, nullptr) << r.name;
  }
  IXMLTSPService* service = nullptr;
  // The accepted counterpart of the refusals: additional information with an English URI, and a
  // critical extension of a kind the reader knows. Being critical is thus no ground for refusal by
  // itself.
  ASSERT_EQ(ServiceWith("<Extension Critical=\"false\"><AdditionalServiceInformation><URI xml:lang=\"en\">"
                        "http://uri.etsi.org/TrstSvc/TrustedList/SvcInfoExt/ForeSignatures</URI>"
                        "</AdditionalServiceInformation></Extension>"
                        "<Extension Critical=\"true\"><ExpiredCertsRevocationInfo>2020-01-01T00:00:00Z"
                        "</ExpiredCertsRevocationInfo></Extension>",
                        &service),
            0u);
  ov::RefHolder<IXMLTSPService> hold(service);
  IXMLQualifications* none = nullptr;
  // Both extensions were accepted, yet neither is a Qualifications one, so the search runs through
  // them and reports 7.
  EXPECT_EQ(XMLTSPServiceGetQualifications(service, &none), 7u);
}

}  // namespace
