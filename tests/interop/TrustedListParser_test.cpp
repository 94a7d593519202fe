// The trusted-list parser over the core library's model objects, in a
// started library over a copy of the fixtures' store: a list that a script
// writes and xmlsec1 signs enveloped (XAdES-B) lands in the model field by
// field; a missing required part refuses the list; an unsigned list is
// read but not verified; a list signed by anyone but the scheme operator is
// refused, whatever the flags.

#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "DsigBridgeTest.h"
#include "RefHolder.h"
#include "SigningFixtures.h"
#include "TempFolder.h"
#include "XSECTLXAdES.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "trustedlists/TrustedList.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ovtest::FixtureUser;
// Holds an interface pointer that a call fills through out() or outVoid(). Where a test takes a
// raw pointer instead, as Parse does for its second GetTSL, it has to call Release itself.
template <class T>
using Held = ov::RefHolder<T>;

using dsigtest::kDS;
using dsigtest::kExcC14N;
using dsigtest::kSHA256;
using dsigtest::kXAdES;

const std::string kETSI = "http://uri.etsi.org/TrstSvc";

// Makes a wide string comparable with plain literals. Characters from 0x80 up become '?', and a
// null pointer gives "(null)", so a missing value is told apart from an empty one.
std::string Narrow(LPCWSTR p) {
  std::string out;
  for (; p != nullptr && *p != 0; ++p) out.push_back(*p < 0x80 ? (char)*p : '?');
  return p == nullptr ? "(null)" : out;
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Edits the first occurrence only and returns false when the text is not there. Callers assert on
// the result; otherwise a change in the script's output would leave the list unedited and the row
// would test nothing.
bool Replace(std::string& text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at == std::string::npos) return false;
  text.replace(at, from.size(), to);
  return true;
}

// Makes the lists in a folder of its own through shell commands: the script writes the XML, with a
// signature template inside when a signer is given, and xmlsec1 fills the template in. The library
// runs over a store in the same folder.
class TrustedListParser : public dsigtest::DsigBridgeTest {
 protected:
  void SetUp() override {
    DsigBridgeTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before the library is restarted.
    if (IsSkipped() || HasFatalFailure()) return;
    RestartOverFixtureStore(m_dir);
    if (HasFatalFailure()) return;
  }
  void TearDown() override {
    // The factory reference is dropped first, so that it is gone when the base class tears down.
    m_pFactory.reset();
    DsigBridgeTest::TearDown();
  }

  // The command must itself write its result to the file named by out, inside the folder. A
  // failing command is reported but does not stop the test; the file is read all the same.
  std::string Run(const std::string& cmd, const std::string& out) {
    EXPECT_TRUE(m_dir.Run(cmd)) << cmd;
    return Text(m_dir.Read(out));
  }

  std::string CertificateBase64(FixtureUser user) {
    // With -w0 the base64 has no line breaks. It can then be passed to the script as one shell
    // argument, and the tests can search the list for it as one piece.
    return Run("base64 -w0 " + m_pFixtures->Certificate(user) + " > cert.b64", "cert.b64");
  }

  // Template: an enveloped XAdES-B signature of the list for xmlsec1 to
  // fill with the user's key.
  std::string Template(FixtureUser user) {
    // The certificate digest is worked out here because it is part of the signed properties:
    // xmlsec1 fills the empty digests of the references, but not this value. It is the SHA-256 of
    // the whole certificate file, in base64.
    const std::string digest = Run("openssl dgst -sha256 -binary " + m_pFixtures->Certificate(user) +
                                       " | base64 -w0 > certdigest.txt",
                                   "certdigest.txt");
    // The algorithm named in the template has to fit the signer's key, since xmlsec1 signs with
    // the method it finds there.
    const std::string method = user == FixtureUser::ECDSA ? "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256"
                                                          : "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
    // Used for both references; the empty DigestValue is the place xmlsec1 fills in.
    const std::string empty = "<ds:DigestMethod Algorithm=\"" + kSHA256 + "\"/><ds:DigestValue/>";
    // Two references are signed. The one with the empty URI covers the whole document, and its
    // enveloped-signature transform takes the signature itself out, as the digest could not
    // otherwise be stored inside the document it covers. The other covers the signed properties
    // through their Id. The Ids must stay in step: "#xades-id-S" points to SignedProperties and
    // the Target "#id-S" to the Signature.
    return "<ds:Signature xmlns:ds=\"" + kDS + "\" Id=\"id-S\"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"" +
           kExcC14N + "\"/><ds:SignatureMethod Algorithm=\"" + method +
           "\"/><ds:Reference Id=\"id-S-1\" URI=\"\"><ds:Transforms><ds:Transform Algorithm=\"" + kDS +
           "enveloped-signature\"/><ds:Transform Algorithm=\"" + kExcC14N + "\"/></ds:Transforms>" + empty +
           "</ds:Reference><ds:Reference Type=\"http://uri.etsi.org/01903#SignedProperties\" URI=\"#xades-id-S\">"
           "<ds:Transforms><ds:Transform Algorithm=\"" + kExcC14N + "\"/></ds:Transforms>" + empty +
           "</ds:Reference></ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data><ds:X509Certificate/>"
           "</ds:X509Data></ds:KeyInfo><ds:Object><xades:QualifyingProperties xmlns:xades=\"" + kXAdES +
           "\" Target=\"#id-S\"><xades:SignedProperties Id=\"xades-id-S\"><xades:SignedSignatureProperties>"
           "<xades:SigningTime>2026-01-01T10:20:30Z</xades:SigningTime><xades:SigningCertificateV2><xades:Cert>"
           "<xades:CertDigest><ds:DigestMethod Algorithm=\"" + kSHA256 + "\"/><ds:DigestValue>" + digest +
           "</ds:DigestValue></xades:CertDigest></xades:Cert></xades:SigningCertificateV2>"
           "</xades:SignedSignatureProperties></xades:SignedProperties></xades:QualifyingProperties></ds:Object>"
           "</ds:Signature>";
  }

  // List: the script's list naming the RSA user's certificate, signed by
  // the signer given (or unsigned); made once per program.
  std::string List(const FixtureUser* pSigner = nullptr) {
    static std::map<int, std::string> s_lists;
    // Unsigned lists are kept under -1, which no signer's value may equal.
    const int key = pSigner != nullptr ? (int)*pSigner : -1;
    auto found = s_lists.find(key);
    // On a hit no command runs, so the current test's folder gets no list.xml, signed.xml or
    // xmlsec1.log; only the returned text may be relied on.
    if (found != s_lists.end()) return found->second;
    std::string made = MakeList(pSigner);
    // Only text that holds the list element is kept. After a failed script or signing run the next
    // caller tries again instead of getting the broken result.
    if (made.find("TrustServiceStatusList") != std::string::npos) s_lists[key] = made;
    return made;
  }

  std::string MakeList(const FixtureUser* pSigner) {
    // The certificate named in the list is the RSA user's whoever signs, so the lists differ in
    // their signature and not in the operator they name.
    const std::string script = std::string("python3 ") + OV_TSL_FIXTURE_SCRIPT + " list.xml " +
                               CertificateBase64(FixtureUser::RSA);
    if (pSigner == nullptr) return Run(script, "list.xml");
    const std::string tmpl = Template(*pSigner);
    m_dir.Write("template.xml", Bytes(tmpl.begin(), tmpl.end()));
    // The same script with one more argument, which makes it write the list with the signature
    // template in it.
    Run(script + " template.xml", "list.xml");
    // The certificate follows the key after a comma, which gives xmlsec1 what it needs to fill
    // X509Certificate. The --id-attr option declares Id on SignedProperties as an identifier;
    // without a DTD the reference "#xades-id-S" would not be resolved. Messages go to xmlsec1.log,
    // which the tests print when no signature value is found.
    return Run("xmlsec1 --sign --privkey-pem " + m_pFixtures->PrivateKeyPem(*pSigner) + "," +
                   m_pFixtures->CertificatePem(*pSigner) + " --id-attr:Id '" + kXAdES +
                   ":SignedProperties' --output signed.xml list.xml 2>xmlsec1.log",
               "signed.xml");
  }

  // The scheme operator is the RSA user, so a list signed by that user is expected to verify and
  // one signed by the ECDSA user is not.
  Bytes Operator() { return ovtest::SigningFixtures::Read(m_pFixtures->Certificate(FixtureUser::RSA)); }

  ovtest::TempFolder m_dir;
};

struct Parsed {
  // The codes start at 99, which no test expects, so a value that was never set cannot pass for
  // success.
  DWORD load = 99, verify = 99, verifyAll = 99, list = 99;
  Held<IXMLTSL> tsl;
};

// Parse: Load, Verify with the operator's certificate under flags 6 and
// GetTSL on one parser, as an IXML call would; Verify under flags 7 (the
// skip bit given) on another.
Parsed Parse(IXMLCryptoProviderFactory* pFactory, const std::string& xml, const Bytes& op) {
  Parsed p;
  const BYTE* pb = reinterpret_cast<const BYTE*>(xml.data());
  {
    // The parser gets a pointer into the text and its length, so the text has to outlive it; both
    // parsers here end before the caller's string does.
    XSECTLXAdES parser(pb, xml.size(), pFactory);
    // Flags 7 are the 6 used below with the lowest bit added. A parser of its own keeps this call
    // from affecting the results of the other one.
    p.verifyAll = parser.Verify(op.data(), op.size(), 0, 7, nullptr);
  }
  XSECTLXAdES parser(pb, xml.size(), pFactory);
  p.load = parser.Load();
  Held<IXMLSignatureStore> store;
  p.verify = parser.Verify(op.data(), op.size(), 0, 6, store.out());
  // The signature store must be handed out exactly when Verify returns 0.
  EXPECT_EQ(p.verify == 0, (bool)store);
  // Asked for whatever Verify returned: a list with a refused signature or none at all can still
  // be read, and the tests check both codes separately.
  p.list = parser.GetTSL(p.tsl.out());
  if (p.list == 0) {
    // A second call hands out the same model.
    IXMLTSL* pAgain = nullptr;
    EXPECT_EQ(parser.GetTSL(&pAgain), 0u);
    EXPECT_EQ(pAgain, p.tsl.get());
    // The second call gave a reference of its own, held in a raw pointer, so it is released by
    // hand.
    if (pAgain != nullptr) pAgain->Release();
  }
  return p;
}

// Gives the fields to the second, zero-padded, so that times compare as text; milliseconds are not
// looked at.
std::string Time(const SYSTEMTIME& t) {
  char s[64];
  snprintf(s, sizeof s, "%04u-%02u-%02uT%02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  return s;
}

TEST_F(TrustedListParser, SignedListLandsInTheModel) {
  const FixtureUser signer = FixtureUser::RSA;
  const std::string xml = List(&signer);
  // Checks that signing worked before the parser is blamed: the template has an empty
  // ds:SignatureValue element, so the opening tag appears only once it is filled.
  ASSERT_NE(xml.find("<ds:SignatureValue>"), std::string::npos) << Text(m_dir.Read("xmlsec1.log"));
  // An independent check that the signature is valid XML-DSig. It needs the same --id-attr as
  // signing did and reads signed.xml from this test's folder.
  EXPECT_TRUE(m_dir.Run("xmlsec1 --verify --pubkey-cert-pem " + m_pFixtures->CertificatePem(signer) + " --id-attr:Id '" +
                        kXAdES + ":SignedProperties' signed.xml >/dev/null 2>&1"));
  Parsed p = Parse(m_pFactory.get(), xml, Operator());
  EXPECT_EQ(p.load, 0u);
  EXPECT_EQ(p.verify, 0u);
  EXPECT_EQ(p.verifyAll, 0u);
  ASSERT_EQ(p.list, 0u);
  IXMLTSL* tsl = p.tsl.get();
  EXPECT_EQ(tsl->GetVersionIdentifier(), 5u);
  EXPECT_EQ(tsl->GetSequenceNumber(), 17u);
  EXPECT_EQ(Narrow(tsl->GetTSLType()), kETSI + "/TrustedList/TSLType/EUgeneric");
  EXPECT_EQ(Narrow(tsl->GetSchemeTerritory()), "UA");
  EXPECT_EQ(tsl->GetHistoricalInformationPeriod(), 65535u);
  SYSTEMTIME t{};
  EXPECT_EQ(tsl->GetListIssueDateTime(&t), 0u);
  EXPECT_EQ(Time(t), "2016-01-01T08:20:30");
  ASSERT_TRUE(tsl->HasNextUpdate());
  EXPECT_EQ(tsl->GetNextUpdate(&t), 0u);
  EXPECT_EQ(Time(t), "2016-07-01T10:20:30");
  ASSERT_EQ(tsl->GetDistributionPointsCount(), 2u);
  // Indexes count from zero, so this is the second of the two points.
  EXPECT_EQ(Narrow(tsl->GetDistributionPoint(1)), "http://example.org/mirror/tsl.xml");

  // The PDF list's pointer is read and dropped.
  ASSERT_EQ(tsl->GetOtherTSLPointersCount(), 1u);
  Held<IXMLOtherTSLPointer> pointer;
  ASSERT_EQ(tsl->GetOtherTSLPointer(0, pointer.out()), 0u);
  EXPECT_EQ(Narrow(pointer->GetTSLLocation()), "http://example.org/eu.xml");
  EXPECT_EQ(Narrow(pointer->GetSchemeTerritory()), "EU");
  EXPECT_EQ(Narrow(pointer->GetMimeType()), "application/vnd.etsi.tsl+xml");
  EXPECT_EQ(Narrow(pointer->GetTSLType()), kETSI + "/TrustedList/TSLType/EUgeneric");
  EXPECT_EQ(pointer->GetServiceDigitalIdentitiesCount(), 1u);

  ASSERT_EQ(tsl->GetTrustServiceProvidersCount(), 1u);
  Held<IXMLTrustServiceProvider> provider;
  ASSERT_EQ(tsl->GetTrustServiceProvider(0, provider.out()), 0u);
  ASSERT_EQ(provider->GetTSPServicesCount(), 1u);
  Held<IXMLTSPService> service;
  ASSERT_EQ(provider->GetTSPService(0, service.out()), 0u);
  EXPECT_EQ(Narrow(service->GetServiceName()), "Test CA");
  EXPECT_EQ(Narrow(service->GetServiceTypeIdentifier()), kETSI + "/Svctype/CA/QC");
  EXPECT_EQ(Narrow(service->GetServiceStatus()), kETSI + "/TrustedList/Svcstatus/granted");
  EXPECT_EQ(service->GetStatusStartingTime(&t), 0u);
  EXPECT_EQ(Time(t), "2016-07-01T00:00:00");
  Held<IXMLCertificate> identity;
  EXPECT_EQ(service->GetServiceDigitalIdentity(identity.out()), 0u);
  // The service is identified by a certificate here, so an object is handed out;
  // ServicePartsAsTheyCome covers the service without one.
  EXPECT_TRUE(identity);

  ASSERT_EQ(service->GetServiceHistoryInstancesCount(), 1u);
  Held<IXMLTSPService> instance;
  ASSERT_EQ(service->GetServiceHistoryInstance(0, instance.out()), 0u);
  EXPECT_EQ(Narrow(instance->GetServiceStatus()), kETSI + "/TrustedList/Svcstatus/accredited");

  // Qualifications, additional information, expired-certificates information.
  ASSERT_EQ(service->GetServiceInformationExtensionsCount(), 3u);
  std::vector<Held<IXMLServiceInformationExtension>> extensions(3);
  // The vector already has its three holders, one for each extension counted above. They are read
  // in list order: kinds 3, 5 and 2.
  for (DWORD i = 0; i < 3; ++i) ASSERT_EQ(service->GetServiceInformationExtension(i, extensions[i].out()), 0u);
  EXPECT_EQ(extensions[0]->GetKind(), 3u);
  EXPECT_TRUE(extensions[0]->IsCritical());
  EXPECT_EQ(extensions[1]->GetKind(), 5u);
  EXPECT_FALSE(extensions[1]->IsCritical());
  EXPECT_EQ(extensions[2]->GetKind(), 2u);
  Held<IXMLAdditiomalServiceInformation> additional;
  // QueryInterface takes the same number that GetKind returned, here 5 for the second extension
  // and below 3 for the first.
  ASSERT_EQ(extensions[1]->QueryInterface(5, additional.outVoid()), 0u);
  EXPECT_EQ(Narrow(additional->GetURI()), kETSI + "/TrustedList/SvcInfoExt/ForeSignatures");
  Held<IXMLQualifications> qualifications;
  ASSERT_EQ(extensions[0]->QueryInterface(3, qualifications.outVoid()), 0u);
  ASSERT_EQ(qualifications->GetQualificationElementsCount(), 1u);
  Held<IXMLQualificationElement> element;
  ASSERT_EQ(qualifications->GetQualificationElement(0, element.out()), 0u);
  ASSERT_EQ(element->GetQualifiersCount(), 1u);
  EXPECT_EQ(Narrow(element->GetQualifier(0)), kETSI + "/TrustedList/SvcInfoExt/QCWithQSCD");
  EXPECT_EQ(Narrow(element->GetCriteriaAssert()), "atLeastOne");
  ASSERT_EQ(element->GetPolicySetsCount(), 2u);
  EXPECT_EQ(Narrow(element->GetPolicyIdentifier(0, 0)), "1.2.3.4");
  // The first index selects the policy set and the second the identifier within it, so this is the
  // first identifier of the second set.
  EXPECT_EQ(Narrow(element->GetPolicyIdentifier(1, 0)), "1.2.3.5");
  ASSERT_EQ(element->GetKeyUsagesCount(), 1u);
  // The list has digitalSignature true and nonRepudiation false, and only the true bit counts: 1 +
  // 0 = 1.
  EXPECT_EQ(element->GetKeyUsage(0), 1u);
}

// Someone else's signature over the same list verifies as XML but does not
// make the list the operator's, also when the caller asks to skip the
// signer check; the list is still read.
TEST_F(TrustedListParser, SignerOtherThanTheOperatorIsRefused) {
  const FixtureUser signer = FixtureUser::ECDSA;
  const std::string xml = List(&signer);
  ASSERT_NE(xml.find("<ds:SignatureValue>"), std::string::npos) << Text(m_dir.Read("xmlsec1.log"));
  Parsed p = Parse(m_pFactory.get(), xml, Operator());
  EXPECT_EQ(p.load, 0u);
  // Only a non-zero code is required; the test does not fix which one. Flags 7 must not turn the
  // refusal into success either.
  EXPECT_NE(p.verify, 0u);
  EXPECT_NE(p.verifyAll, 0u);
  EXPECT_EQ(p.list, 0u);
  // The same signature with its own certificate as the operator's verifies.
  const Bytes own = ovtest::SigningFixtures::Read(m_pFixtures->Certificate(signer));
  // Shows that the refusals above come from who signed and not from the ECDSA signature itself:
  // only the operator's certificate differs between the two calls.
  EXPECT_EQ(Parse(m_pFactory.get(), xml, own).verify, 0u);
}

TEST_F(TrustedListParser, UnsignedListIsReadButNotVerified) {
  Parsed p = Parse(m_pFactory.get(), List(), Operator());
  // Code 8 comes back from Load and from both Verify calls when there is no signature, yet GetTSL
  // still gives the full model.
  EXPECT_EQ(p.load, 8u);
  EXPECT_EQ(p.verify, 8u);
  EXPECT_EQ(p.verifyAll, 8u);
  ASSERT_EQ(p.list, 0u);
  EXPECT_EQ(p.tsl->GetSequenceNumber(), 17u);
  EXPECT_EQ(p.tsl->GetTrustServiceProvidersCount(), 1u);
}

// Each part the parser needs where the list schema lets it be absent (and
// one the schema itself requires), taken away or made unusable in an
// unsigned list: the list is refused with 5 and no model is handed out.
TEST_F(TrustedListParser, MissingRequiredPartRefusesTheList) {
  // Edits are made to the unsigned list, so a refusal cannot come from a signature broken by the
  // edit.
  const std::string list = List();
  const std::string cert = CertificateBase64(FixtureUser::RSA);
  // The identity that follows the name is made part of the search text for the service name row.
  // This ties the edit to the name standing directly before that identity, and not to an equal
  // name elsewhere in the list.
  const std::string identity =
      "<tsl:ServiceDigitalIdentity><tsl:DigitalId><tsl:X509Certificate>" + cert +
      "</tsl:X509Certificate></tsl:DigitalId></tsl:ServiceDigitalIdentity>";
  const struct {
    const char* what;
    // Each from must stand in the script's list exactly as written, since the replacement is by
    // text. A row sets close only when its edit renames an opening tag whose end tag must follow.
    std::string from, to, close = "";
  } rows[] = {
      {"no list element", "TrustServiceStatusList xmlns", "TrustServiceStatusLost xmlns"},
      {"version", "<tsl:TSLVersionIdentifier>5</tsl:TSLVersionIdentifier>", ""},
      {"territory", "<tsl:SchemeTerritory>UA</tsl:SchemeTerritory>", ""},
      {"closed list", "<tsl:NextUpdate><tsl:dateTime>2016-07-01T10:20:30Z</tsl:dateTime></tsl:NextUpdate>",
       "<tsl:NextUpdate/>"},
      {"pointer MIME type",
       "<tsl:OtherInformation><tslx:MimeType xmlns:tslx=\"http://uri.etsi.org/02231/v2/additionaltypes#\">"
       "application/vnd.etsi.tsl+xml</tslx:MimeType></tsl:OtherInformation>",
       ""},
      {"English service name", "<tsl:Name xml:lang=\"en\">Test CA</tsl:Name></tsl:ServiceName>" + identity,
       "<tsl:Name xml:lang=\"de\">Test CA</tsl:Name></tsl:ServiceName>" + identity},
      {"critical extension of no known kind", "<tsl:Extension Critical=\"false\"><tsl:ExpiredCertsRevocationInfo>",
       "<tsl:Extension Critical=\"true\"><tsl:ExpiredCertsRevocationInfoX>", "tsl:ExpiredCertsRevocationInfo"},
      {"qualifier URI", "<sie:Qualifier uri=\"" + kETSI + "/TrustedList/SvcInfoExt/QCWithQSCD\"/>", "<sie:Qualifier/>"},
      {"key usage bit name", "<sie:KeyUsageBit name=\"digitalSignature\">", "<sie:KeyUsageBit>"},
      {"additional information in English", "<tsl:URI xml:lang=\"en\">" + kETSI + "/TrustedList/SvcInfoExt/",
       "<tsl:URI xml:lang=\"uk\">" + kETSI + "/TrustedList/SvcInfoExt/"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Every row starts from an unedited copy and changes one thing, so the code can be put down to
    // that part alone.
    std::string xml = list;
    ASSERT_TRUE(Replace(xml, row.from, row.to));
    // A renamed element is closed under its new name.
    if (!row.close.empty()) {
      // For the critical extension row, </tsl:ExpiredCertsRevocationInfo> becomes
      // </tsl:ExpiredCertsRevocationInfoX>, matching the opening tag changed above. The XML stays
      // well formed and the refusal is about the unknown element.
      ASSERT_TRUE(Replace(xml, "</" + row.close + ">", "</" + row.close + "X>"));
    }
    XSECTLXAdES parser(reinterpret_cast<const BYTE*>(xml.data()), xml.size(), m_pFactory.get());
    IXMLTSL* pList = nullptr;
    // GetTSL is called without Load or Verify before it; it does the parsing it needs by itself.
    EXPECT_EQ(parser.GetTSL(&pList), 5u);
    EXPECT_EQ(pList, nullptr);
  }
}

}  // namespace

namespace {

// Optional parts of a service as they come: a service named by a key
// identifier only keeps no certificate; an unknown non-critical extension
// is of the other kind; key-usage bits make the mask by name.
TEST_F(TrustedListParser, ServicePartsAsTheyCome) {
  const std::string list = List();
  const std::string cert = CertificateBase64(FixtureUser::RSA);
  const std::string certificate = "<tsl:X509Certificate>" + cert + "</tsl:X509Certificate>";
  const std::string expired = "<tsl:ExpiredCertsRevocationInfo>2016-01-01T00:00:00Z</tsl:ExpiredCertsRevocationInfo>";
  // Both bits as the script writes them. They are searched for as one string, so the row that
  // swaps their values replaces the pair together.
  const std::string bits = "<sie:KeyUsageBit name=\"digitalSignature\">true</sie:KeyUsageBit>"
                           "<sie:KeyUsageBit name=\"nonRepudiation\">false</sie:KeyUsageBit>";
  // The unedited list would give a certificate, third kind 2 and mask 1. Each row departs from
  // that in one column: no certificate, kind 1, or mask 2.
  const struct {
    const char* what;
    std::string from, to;
    bool bCertificate;
    ULONGLONG qwThirdKind, qwMask;
  } rows[] = {
      {"key identifier only", "</tsl:ServiceName><tsl:ServiceDigitalIdentity><tsl:DigitalId>" + certificate,
       "</tsl:ServiceName><tsl:ServiceDigitalIdentity><tsl:DigitalId><tsl:X509SKI>AQID</tsl:X509SKI>", false, 2, 1},
      {"unknown extension", expired, "<tsl:SomethingElse>x</tsl:SomethingElse>", true, 1, 1},
      {"non-repudiation only", bits,
       "<sie:KeyUsageBit name=\"digitalSignature\">false</sie:KeyUsageBit>"
       "<sie:KeyUsageBit name=\"nonRepudiation\">true</sie:KeyUsageBit>",
       true, 2, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::string xml = list;
    // The first row's search text starts at the end of the service name, because the pointer to
    // the other list carries a digital identity too and must not be the one edited.
    ASSERT_TRUE(Replace(xml, row.from, row.to));
    XSECTLXAdES parser(reinterpret_cast<const BYTE*>(xml.data()), xml.size(), m_pFactory.get());
    Held<IXMLTSL> tsl;
    ASSERT_EQ(parser.GetTSL(tsl.out()), 0u);
    Held<IXMLTSPService> service;
    // The two zeros select the first provider and its first service, the only ones in the list.
    ASSERT_EQ(XMLTSLGetService(tsl.get(), 0, 0, service.out()), 0u);
    Held<IXMLCertificate> identity;
    // A service without a certificate is still part of the model; only the request for its
    // identity answers 6.
    EXPECT_EQ(service->GetServiceDigitalIdentity(identity.out()), row.bCertificate ? 0u : 6u);
    Held<IXMLServiceInformationExtension> third;
    ASSERT_EQ(service->GetServiceInformationExtension(2, third.out()), 0u);
    // The third extension is the one with the expired-certificates information, which the second
    // row replaces. An unknown element there turns kind 2 into kind 1, and the list is accepted
    // because the extension is not critical.
    EXPECT_EQ(third->GetKind(), row.qwThirdKind);
    Held<IXMLServiceInformationExtension> first;
    ASSERT_EQ(service->GetServiceInformationExtension(0, first.out()), 0u);
    Held<IXMLQualifications> qualifications;
    ASSERT_EQ(first->QueryInterface(3, qualifications.outVoid()), 0u);
    Held<IXMLQualificationElement> element;
    ASSERT_EQ(qualifications->GetQualificationElement(0, element.out()), 0u);
    // digitalSignature counts 1 and nonRepudiation 2, and a bit listed as false adds nothing. With
    // the values swapped the mask is 0 + 2 = 2.
    EXPECT_EQ(element->GetKeyUsage(0), row.qwMask);
  }
}

}  // namespace
