// The library's schema-aware parses accept and refuse what xmllint does
// over the same published schema files (an XML catalog maps the system ids
// the schemas import to those files; no network). The XAdES signature is
// made by xmlsec1 from a template, with a key made for the test.

#include <cstdlib>
#include <string>
#include <vector>

#include "DsigTestSupport.h"
#include "XAdESDOM.h"

namespace {

// SetUp copies these side by side into the test's folder, so an import by bare file name resolves
// there, while imports by URL go through the catalog. Each file named in s_sets or in the
// catalog's URL table must be listed here too.
const char* const s_schemaFiles[] = {
    "XMLSchema.dtd", "datatypes.dtd", "xml.xsd", "xmldsig-core-schema.xsd", "ts_102231v030102_xsd.xsd", "XAdES.xsd",
    "ts_102231v030102_additionaltypes_xsd.xsd", "ts_102918v010201.xsd", "ts_119612v020201_201601xsd.xsd",
    "XAdESv141.xsd", "ts_119612v020101_additionaltypes_xsd.xsd", "ts_119612v020101_sie_xsd.xsd",
};

// The namespaces and files of each parse, as wrapper schemas for xmllint.
struct SchemaSet {
  // Selects the library's parse that this wrapper is compared with.
  SchemaParse kind;
  // Name under which SetUp writes the wrapper into the test's folder.
  const char* file;
  // Pairs of namespace and schema file, each written as one xs:import in this order.
  std::vector<std::pair<std::string, std::string>> imports;
};

// These strings must stay above s_sets: objects at namespace scope in one file are initialised in
// order of definition, and s_sets copies them while it is being built.
const std::string W3C = "http://www.w3.org", ETSI = "http://uri.etsi.org";
const std::string DSIG = W3C + "/2000/09/xmldsig#", XADES = ETSI + "/01903/v1.3.2#", XADES141 = ETSI + "/01903/v1.4.1#",
                  TSL = ETSI + "/02231/v2#", TSLTYPES = ETSI + "/02231/v2/additionaltypes#", ASIC = ETSI + "/02918/v1.2.1#";

// TSL comes from ts_119612v020201_201601xsd.xsd in the trusted list set but from
// ts_102231v030102_xsd.xsd in the signatures set, and TSLTYPES differs in the same way. One
// wrapper for all parses could therefore not stand for both.
const SchemaSet s_sets[] = {
    {SchemaParse::ASiCManifest,
     "asic-manifest.xsd",
     {{ASIC, "ts_102918v010201.xsd"}, {DSIG, "xmldsig-core-schema.xsd"}, {XADES, "XAdES.xsd"}}},
    {SchemaParse::TrustedList,
     "tsl.xsd",
     {{TSL, "ts_119612v020201_201601xsd.xsd"},
      {TSLTYPES, "ts_119612v020101_additionaltypes_xsd.xsd"},
      {ETSI + "/TrstSvc/SvcInfoExt/eSigDir-1999-93-EC-TrustedList/#", "ts_119612v020101_sie_xsd.xsd"},
      {DSIG, "xmldsig-core-schema.xsd"},
      {XADES, "XAdES.xsd"}}},
    {SchemaParse::ASiCSignatures,
     "asic-signatures.xsd",
     {{TSL, "ts_102231v030102_xsd.xsd"},
      {DSIG, "xmldsig-core-schema.xsd"},
      {XADES, "XAdES.xsd"},
      {XADES141, "XAdESv141.xsd"},
      {TSLTYPES, "ts_102231v030102_additionaltypes_xsd.xsd"},
      {ASIC, "ts_102918v010201.xsd"}}},
};

// SetUp builds an offline schema folder, then ExpectAgreement gives one document to the library
// and to xmllint and holds both to the same expected verdict. SignXAdES supplies documents that
// need a real signature. Googletest makes a new fixture for each test, so no test sees another's
// files.
class SchemasAgainstXmllint : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each tool is only asked for its version, as a cheap proof that it can be started.
    for (const char* tool : {"xmllint --version", "xmlsec1 --version", "openssl version"})
      if (ovtest::RunQuiet(tool) != 0) {
        // Both macros return from SetUp and keep the test body from running. In CI a lost tool
        // must turn the run red, while on a developer's machine it only skips the comparison.
        if (dsigtest::InCI()) FAIL() << tool << " is missing";
        GTEST_SKIP() << tool << " is missing";
      }
    ASSERT_FALSE(m_dir.Dir().empty());
    for (const char* file : s_schemaFiles)
      m_dir.Write(file, ovtest::ReadFile(std::string(OV_SCHEMAS_DIR) + "/" + file));
    // The locations the schemas import by URL, mapped to the same files.
    std::string catalog =
        "<?xml version=\"1.0\"?>\n<catalog xmlns=\"urn:oasis:names:tc:entity:xmlns:xml:catalog\">\n";
    // The two dated xmldsig URLs lead to one local file, because different schemas import the same
    // namespace under different addresses.
    const std::pair<std::string, std::string> urls[] = {
        {W3C + "/2001/XMLSchema.dtd", "XMLSchema.dtd"},
        {W3C + "/2001/xml.xsd", "xml.xsd"},
        {W3C + "/TR/2002/REC-xmldsig-core-20020212/xmldsig-core-schema.xsd", "xmldsig-core-schema.xsd"},
        {W3C + "/TR/2008/REC-xmldsig-core-20080610/xmldsig-core-schema.xsd", "xmldsig-core-schema.xsd"},
        {ETSI + "/02231/v3.1.2/tsl.xsd", "ts_102231v030102_xsd.xsd"},
        {ETSI + "/01903/v1.3.2/XAdES.xsd", "XAdES.xsd"},
    };
    for (const auto& u : urls) {
      // Every URL is entered twice: the system entry answers a lookup by system identifier, as a
      // DOCTYPE makes, and the uri entry answers one for a plain URI reference. The targets are
      // absolute file URIs built from the folder's path.
      catalog += "  <system systemId=\"" + u.first + "\" uri=\"file://" + m_dir.Path(u.second) + "\"/>\n";
      catalog += "  <uri name=\"" + u.first + "\" uri=\"file://" + m_dir.Path(u.second) + "\"/>\n";
    }
    Write("catalog.xml", catalog + "</catalog>\n");
    for (const SchemaSet& set : s_sets) {
      // The wrapper declares nothing itself and only gathers the imports, so xmllint can start at
      // a root element from any of them. It has a target namespace of its own because a schema may
      // not import the namespace it defines.
      std::string xsd = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:ov:set\">\n";
      for (const auto& i : set.imports)
        xsd += "  <xs:import namespace=\"" + i.first + "\" schemaLocation=\"" + i.second + "\"/>\n";
      Write(set.file, xsd + "</xs:schema>\n");
    }
  }

  void Write(const std::string& name, const std::string& text) {
    m_dir.Write(name, std::vector<uint8_t>(text.begin(), text.end()));
  }

  bool XmllintAccepts(const SchemaSet& set, const std::string& xml) {
    Write("doc.xml", xml);
    // The file names are relative, so the command depends on running inside the test's folder.
    // With --nonet an import that the catalog does not map cannot be fetched from outside, and the
    // messages go to xmllint.log for the caller to show.
    return m_dir.Run("XML_CATALOG_FILES=catalog.xml xmllint --nonet --noout --schema " + std::string(set.file) +
                     " doc.xml 2>xmllint.log");
  }

  // Agree: both sides give the expected verdict.
  void ExpectAgreement(SchemaParse kind, const std::string& what, const std::string& xml, bool expected) {
    // A new kind of parse needs a row in s_sets before it is used here, since the loop compares
    // only where a row matches.
    for (const SchemaSet& set : s_sets) {
      if (set.kind != kind) continue;
      dsigtest::Parse p = dsigtest::ParseWith(kind, xml);
      EXPECT_EQ(p.accepted, expected) << what << ": " << p.error;
      std::vector<uint8_t> log;
      // Each run overwrites xmllint.log, so the log is read right after the run it belongs to.
      bool xmllint = XmllintAccepts(set, xml);
      log = m_dir.Read("xmllint.log");
      EXPECT_EQ(xmllint, expected) << what << ": " << std::string(log.begin(), log.end());
    }
  }

  // SignXAdES: a detached-in-object XAdES signature by xmlsec1, inside the
  // ASiC signatures root; empty when xmlsec1 failed.
  std::string SignXAdES(const std::string& signingTime) {
    // The subject CN=dsig is what the signature test later looks for in the certificate taken back
    // out of the signed document.
    if (!m_dir.Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -subj /CN=dsig -days 2 "
                   "2>/dev/null"))
      return "";
    // The empty DigestValue, SignatureValue and X509Data elements are places for xmlsec1 to fill.
    // One reference covers the data in #obj, the other the signed properties in #sp. The signing
    // time is put in before signing, so the signature covers whatever text the caller passes.
    Write("template.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<asic:XAdESSignatures xmlns:asic=\"" + ASIC + "\" xmlns:ds=\"" + DSIG + "\" xmlns:xades=\"" + XADES + "\">\n"
          "<ds:Signature Id=\"sig\">\n<ds:SignedInfo>\n"
          "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>\n"
          "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>\n"
          "<ds:Reference URI=\"#obj\"><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
          "<ds:DigestValue/></ds:Reference>\n"
          "<ds:Reference Type=\"http://uri.etsi.org/01903#SignedProperties\" URI=\"#sp\"><ds:Transforms>"
          "<ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/></ds:Transforms>"
          "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/></ds:Reference>\n"
          "</ds:SignedInfo>\n<ds:SignatureValue/>\n<ds:KeyInfo><ds:X509Data/></ds:KeyInfo>\n"
          "<ds:Object Id=\"obj\">data to sign</ds:Object>\n"
          "<ds:Object><xades:QualifyingProperties Target=\"#sig\"><xades:SignedProperties Id=\"sp\">"
          "<xades:SignedSignatureProperties><xades:SigningTime>" + signingTime + "</xades:SigningTime>"
          "</xades:SignedSignatureProperties></xades:SignedProperties></xades:QualifyingProperties></ds:Object>\n"
          "</ds:Signature>\n</asic:XAdESSignatures>\n");
    // Without a schema xmlsec1 does not know that Id is an ID attribute, so both element types
    // must be named or #obj and #sp would not resolve. Listing cert.pem after the key ties the
    // certificate to it, which is how X509Data gets its content.
    if (!m_dir.Run("xmlsec1 --sign --privkey-pem key.pem,cert.pem --id-attr:Id '" + DSIG + ":Object' --id-attr:Id '" +
                   XADES + ":SignedProperties' --output signed.xml template.xml 2>xmlsec1.log"))
      return "";
    std::vector<uint8_t> signedXml = m_dir.Read("signed.xml");
    return std::string(signedXml.begin(), signedXml.end());
  }

  ovtest::TempFolder m_dir{"dsig_xmllint_"};
};

// Both parses get an accepted and a refused document. The accepted one shows that the wrapper and
// its imports load, so the refusal can be put down to the document.
TEST_F(SchemasAgainstXmllint, ManifestsAndTrustedLists) {
  ExpectAgreement(SchemaParse::ASiCManifest, "ASiC manifest", dsigtest::Fixture("asic_manifest_valid.xml"), true);
  ExpectAgreement(SchemaParse::ASiCManifest, "ASiC manifest out of order",
                  dsigtest::Fixture("asic_manifest_invalid.xml"), false);
  std::string tsl = dsigtest::Fixture("tsl_skeleton.xml");
  ExpectAgreement(SchemaParse::TrustedList, "trusted list", tsl, true);
  std::string noTag = tsl;
  noTag.replace(noTag.find(" TSLTag="), 40, " ");
  ExpectAgreement(SchemaParse::TrustedList, "trusted list without its tag", noTag, false);
}

TEST_F(SchemasAgainstXmllint, XAdESSignatureMadeByXmlsec1) {
  std::string xml = SignXAdES("2016-01-01T10:20:30Z");
  ASSERT_FALSE(xml.empty()) << "xmlsec1 did not sign";
  // The template holds an empty X509Data, so this element is present only if xmlsec1 added the
  // certificate.
  ASSERT_NE(xml.find("<ds:X509Certificate>"), std::string::npos);
  ExpectAgreement(SchemaParse::ASiCSignatures, "XAdES signature", xml, true);

  // The parse types the Ids, so the signature's parts are found by them.
  dsigtest::Parse p = dsigtest::ParseWith(SchemaParse::ASiCSignatures, xml);
  ASSERT_TRUE(p.accepted) << p.error;
  xc::DOMElement* signature = FindSignature(FindASiCXAdESSignatures(p.Document()));
  xc::DOMElement* signedProperties = FindSignedProperties(signature);
  ASSERT_NE(signedProperties, nullptr);
  SYSTEMTIME t;
  ASSERT_TRUE(ReadDateTime(FindChildElement(FindChildElement(signedProperties, "SignedSignatureProperties", kNsXAdES132),
                                            "SigningTime", kNsXAdES132),
                           &t));
  // The time goes from text to SYSTEMTIME and back, so a shifted hour or a lost field would show
  // as a different string.
  EXPECT_EQ(FormatXAdESTime(t), "2016-01-01T10:20:30Z");
  uint8_t certificate[4096];
  // The count returned here, not the size of the buffer, decides how many bytes go into cert.der.
  size_t cb = DecodeElementBase64(FindKeyInfoCertificate(signature), certificate, sizeof certificate);
  m_dir.Write("cert.der", std::vector<uint8_t>(certificate, certificate + cb));
  // The pipeline's status is that of grep, so the subject itself is checked. The loose pattern
  // matches both CN=dsig and CN = dsig, which openssl versions print differently.
  EXPECT_TRUE(m_dir.Run("openssl x509 -inform DER -in cert.der -noout -subject | grep -q CN.*dsig"));

  // This call makes a new key and overwrites the template and signed.xml. The document differs
  // from the accepted one in its form only by the time, which is not an xs:dateTime.
  ExpectAgreement(SchemaParse::ASiCSignatures, "XAdES signature with a bad time", SignXAdES("yesterday"), false);
}

}  // namespace
