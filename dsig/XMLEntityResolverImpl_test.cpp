/*
 * Checks the parser's entity resolver, the schema texts behind it and the parses that use both.
 * The helpers at the top fetch what the resolver answers and read the schema files from disk, so
 * the embedded texts are compared byte for byte. The later tests edit fixture documents by
 * replacing short strings and look at whether a parse accepts the result. The last groups cover
 * entity expansion, nesting depth and schema hints inside documents, with values on both sides of
 * each limit.
 */
#include "XMLEntityResolverImpl.h"

#include <chrono>
#include <string>

#include <xercesc/util/BinInputStream.hpp>

#include "DsigTestSupport.h"
#include "EmbeddedSchemas.h"
#include "XMLText.h"

namespace {

using dsigtest::Text;

// Reads a source to its end in pieces of up to 4096 bytes; readBytes returns 0 when nothing is
// left. The source stays with the caller, and the stream made from it ends here.
std::string Bytes(xc::InputSource* pSource) {
  std::unique_ptr<xc::BinInputStream> stream(pSource->makeStream());
  std::string bytes;
  XMLByte buffer[4096];
  for (XMLSize_t n; (n = stream->readBytes(buffer, sizeof buffer)) != 0;) bytes.append((const char*)buffer, n);
  return bytes;
}

struct Resolved {
  std::string systemId;  // of the source handed back
  std::string bytes;
};

// Asks a new resolver for one id and collects the answer. The source is deleted here, as the
// parser would do.
Resolved Resolve(const XMLCh* pszSystemId) {
  dsigtest::StartXML();
  XMLEntityResolverImpl resolver;
  xc::XMLResourceIdentifier id(xc::XMLResourceIdentifier::SchemaGrammar, pszSystemId);
  std::unique_ptr<xc::InputSource> source(resolver.resolveEntity(&id));
  // A null source gets a mark of its own, so that a test can tell it from a source that is merely
  // empty.
  if (!source) return {"(none)", ""};
  std::string systemId;
  UTF8FromXMLCh(source->getSystemId(), systemId);
  return {systemId, Bytes(source.get())};
}

std::string SchemaFile(const std::string& name) {
  std::vector<uint8_t> bytes = ovtest::ReadFile(std::string(OV_SCHEMAS_DIR) + "/" + name);
  // EXPECT lets the test go on, so a missing file is named here and then shows up again as a
  // failed comparison.
  EXPECT_FALSE(bytes.empty()) << name;
  return std::string(bytes.begin(), bytes.end());
}

// The files each slot holds, as published (slot 8 with its one change).
const char* const s_slotFiles[kSchemaTextCount] = {
    "XMLSchema.dtd", "datatypes.dtd", "xml.xsd", "xmldsig-core-schema.xsd", "ts_102231v030102_xsd.xsd",
    "XAdES.xsd", "ts_102231v030102_additionaltypes_xsd.xsd", "ts_102918v010201.xsd",
    "derived-not-published/ds.xsd", "ts_119612v020201_201601xsd.xsd", "XAdESv141.xsd",
    "derived-not-published/OpenDocument_manifest.xsd", "ts_119612v020101_additionaltypes_xsd.xsd",
    "ts_119612v020101_sie_xsd.xsd",
};

std::string SlotText(int slot) {
  std::string text = SchemaFile(s_slotFiles[slot]);
  if (slot == 8) {
    size_t at = text.find("schemaLocation=\"ds1.xsd\"");
    EXPECT_NE(at, std::string::npos);
    // The 24 is the length of the text searched for: 15 characters up to the equals sign and 9 for
    // the quoted name. The import has to name a schema the resolver knows, since ds1.xsd is not in
    // its table and would read as empty.
    if (at != std::string::npos) text.replace(at, 24, "schemaLocation=\"xmldsig-core-schema.xsd\"");
  }
  return text;
}

TEST(EmbeddedSchemas, HoldThePublishedTextsWithTheirNotices) {
  for (size_t slot = 0; slot < kSchemaTextCount; ++slot) {
    const SchemaText* p = EmbeddedSchemaText(slot);
    ASSERT_NE(p, nullptr);
    // strlen stops at the first NUL, so equal lengths show that the text is terminated and has no
    // NUL inside. Users of the pointer alone and users of the length then see the same text.
    EXPECT_EQ(strlen(p->pszText), p->cbText) << slot;
    EXPECT_EQ(std::string(p->pszText, p->cbText), SlotText((int)slot)) << s_slotFiles[slot];
  }
  // One past the last slot must give null, not read beyond the table.
  EXPECT_EQ(EmbeddedSchemaText(kSchemaTextCount), nullptr);
  EXPECT_NE(std::string(EmbeddedSchemaText(3)->pszText).find("W3C Software License"), std::string::npos);
  EXPECT_NE(std::string(EmbeddedSchemaText(8)->pszText).find("Copyright (c) OASIS Open 2021"), std::string::npos);
  EXPECT_NE(std::string(EmbeddedSchemaText(11)->pszText).find("2002-2005 OASIS Open"), std::string::npos);
}

TEST(XMLEntityResolverImpl, AnswersEverySystemIdOfTheTableFromTheLibrary) {
  // The rows repeat the resolver's table by hand, so a changed or lost entry there fails here. A
  // new entry has to be added in both places.
  struct Row {
    const XMLCh* id;
    int slot;
  } rows[] = {
      {u"http://www.w3.org/2001/XMLSchema.dtd", 0},
      {u"XMLSchema.dtd", 0},
      {u"datatypes.dtd", 1},
      {u"http://www.w3.org/2001/xml.xsd", 2},
      {u"http://www.w3.org/TR/2002/REC-xmldsig-core-20020212/xmldsig-core-schema.xsd", 3},
      {u"http://www.w3.org/TR/2008/REC-xmldsig-core-20080610/xmldsig-core-schema.xsd", 3},
      {u"xmldsig-core-schema.xsd", 3},
      {u"http://uri.etsi.org/02231/v3.1.2/tsl.xsd", 4},
      {u"ts_102231v030102_xsd.xsd", 4},
      {u"http://uri.etsi.org/01903/v1.3.2/XAdES.xsd", 5},
      {u"XAdES.xsd", 5},
      {u"ts_102231v030102_additionaltypes_xsd.xsd", 6},
      {u"ts_102918v010201.xsd", 7},
      {u"urn:oasis:names:tc:opendocument:xmlns:digitalsignature:1.0", 8},
      {u"ds.xsd", 8},
      {u"ts_119612v020201_201601xsd.xsd", 9},
      {u"http://uri.etsi.org/01903/v1.4.1/XAdESv141.xsd", 10},
      {u"XAdESv141.xsd", 10},
      {u"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0", 11},
      {u"OpenDocument_manifest.xsd", 11},
      {u"ts_119612v020101_additionaltypes_xsd.xsd", 12},
      {u"ts_119612v020101_sie_xsd.xsd", 13},
      {u"http://uri.etsi.org/19612/v2.2.1/ts_119612v020101_sie_xsd.xsd", 13},
  };
  for (const Row& r : rows) {
    std::string id;
    UTF8FromXMLCh(r.id, id);
    Resolved got = Resolve(r.id);
    // Embedded texts come back under the fixed id "XML", while an unknown id comes back under its
    // own, so this also shows that the table was hit.
    EXPECT_EQ(got.systemId, "XML") << id;
    EXPECT_EQ(got.bytes, SlotText(r.slot)) << id;
  }
}

// Anything else reads as an empty text, never as a file or a download.
TEST(XMLEntityResolverImpl, GivesOtherIdsAnEmptySource) {
  // Several of these are near misses: a known name in other letter case, a known address with its
  // scheme in capitals and a list schema of an unlisted version. They show that the comparison is
  // exact. The last two are an empty id and a null one.
  for (const XMLCh* id : {u"xades.xsd", u"HTTP://uri.etsi.org/01903/v1.3.2/XAdES.xsd", u"http://example.com/x.xsd",
                          u"file:///etc/passwd", u"/etc/passwd", u"ds1.xsd", u"http://uri.etsi.org/19612/v1.2.1/tsl.xsd",
                          u"", static_cast<const XMLCh*>(nullptr)}) {
    Resolved got = Resolve(id);
    EXPECT_NE(got.systemId, "(none)");
    EXPECT_EQ(got.bytes, "");
  }
  XMLEntityResolverImpl resolver;
  // Here the whole resource is null, not just its system id; the resolver tests for both.
  std::unique_ptr<xc::InputSource> source(resolver.resolveEntity(nullptr));
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(Bytes(source.get()), "");
}

TEST(SchemaParse, AcceptsAndRejectsAsTheSchemasSay) {
  const std::string versioned = [] {
    std::string s = dsigtest::Fixture("odf_manifest.xml");
    // The 19 is the length of the text found, with its closing blank, so the new attribute lands
    // right after the element's name.
    s.replace(s.find("<manifest:manifest "), 19, "<manifest:manifest manifest:version=\"1.2\" ");
    return s;
  }();
  const std::string noScheme = [] {
    std::string s = dsigtest::Fixture("tsl_skeleton.xml");
    // Replaces the 23 characters of the start tag with a stray element followed by the same tag,
    // so that the order of the children is the one thing wrong.
    s.replace(s.find("<tsl:SchemeInformation>"), 23, "<tsl:Other/><tsl:SchemeInformation>");
    return s;
  }();
  struct Row {
    const char* what;
    SchemaParse kind;
    std::string xml;
    bool accepted;
  } rows[] = {
      {"ASiC manifest", SchemaParse::ASiCManifest, dsigtest::Fixture("asic_manifest_valid.xml"), true},
      {"ASiC manifest out of order", SchemaParse::ASiCManifest, dsigtest::Fixture("asic_manifest_invalid.xml"), false},
      {"trusted list", SchemaParse::TrustedList, dsigtest::Fixture("tsl_skeleton.xml"), true},
      {"trusted list with a stray element", SchemaParse::TrustedList, noScheme, false},
      {"ODF manifest", SchemaParse::ODFManifest, dsigtest::Fixture("odf_manifest.xml"), true},
      // The ODF 1.0 manifest schema knows no version attribute.
      {"ODF manifest with a version", SchemaParse::ODFManifest, versioned, false},
      {"ODF signatures", SchemaParse::ASiCSignatures, dsigtest::Fixture("odf_signatures.xml"), true},
      // XAdES documents only load their schemas.
      {"invalid manifest read as XAdES", SchemaParse::XAdESDocument, dsigtest::Fixture("asic_manifest_invalid.xml"),
       true},
      {"not well-formed", SchemaParse::XAdESDocument, "<a><b></a>", false},
  };
  for (const Row& r : rows) {
    dsigtest::Parse p = dsigtest::ParseWith(r.kind, r.xml);
    // The row's name and the parser's error are printed on failure, because all rows share this
    // one line.
    EXPECT_EQ(p.accepted, r.accepted) << r.what << ": " << p.error;
  }
}

// The ODF signature schema's xmldsig import leads to the W3C schema, so a
// document that names only ds.xsd is checked against both.
TEST(SchemaParse, ODFSignatureSchemaImportsTheXMLSignatureSchema) {
  std::string xml = dsigtest::Fixture("odf_signatures.xml");
  // The 18 characters of the version attribute are put back with a schema hint behind them, which
  // names ds.xsd and no other schema.
  xml.replace(xml.find("dsig:version=\"1.3\""), 18,
              "dsig:version=\"1.3\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
              "xsi:schemaLocation=\"urn:oasis:names:tc:opendocument:xmlns:digitalsignature:1.0 ds.xsd\"");
  // The parse is set up for manifests, not for signatures, so the hint in the document is what
  // brings in the signature schema.
  EXPECT_TRUE(dsigtest::ParseWith(SchemaParse::ODFManifest, xml).accepted);
  std::string bad = xml;
  // The stray element stands inside ds:SignedInfo, which the XML signature schema describes. Its
  // refusal therefore shows that the import was followed.
  bad.replace(bad.find("<ds:SignedInfo>"), 15, "<ds:SignedInfo><ds:Wrong/>");
  dsigtest::Parse p = dsigtest::ParseWith(SchemaParse::ODFManifest, bad);
  EXPECT_FALSE(p.accepted);
}

TEST(XercesDOMParserWithoutNormalize, KeepsValuesAsWritten) {
  std::string xml = dsigtest::Fixture("asic_manifest_valid.xml");
  xml.replace(xml.find("URI=\"report.pdf\""), 16, "URI=\"  report.pdf  \"");
  dsigtest::Parse p = dsigtest::ParseWith(SchemaParse::ASiCManifest, xml);
  // ASSERT ends the test here, since the lines below dereference the document.
  ASSERT_TRUE(p.accepted) << p.error;
  xc::DOMElement* root = p.Document()->getDocumentElement();
  auto* reference = static_cast<xc::DOMElement*>(root->getElementsByTagNameNS(u"*", u"DataObjectReference")->item(0));
  const xc::DOMNode* digest = root->getElementsByTagNameNS(u"*", u"DigestValue")->item(0);
  // The blanks around the digest are already in the fixture; just the URI was widened above.
  EXPECT_EQ(Text(digest), "  q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80=  ");
  std::string uri;
  UTF8FromXMLCh(reference->getAttribute(u"URI"), uri);
  EXPECT_EQ(uri, "  report.pdf  ");

  // The plain parser, validating the same way, would have collapsed both.
  xc::XercesDOMParser plain;
  XMLEntityResolverImpl resolver;
  plain.setDoNamespaces(true);
  plain.setDoSchema(true);
  plain.setValidationScheme(xc::XercesDOMParser::Val_Auto);
  plain.setExternalSchemaLocation(SchemaLocations(SchemaParse::ASiCManifest));
  plain.setXMLEntityResolver(&resolver);
  xc::MemBufInputSource source((const XMLByte*)xml.data(), xml.size(), "test", false);
  plain.parse(source);
  // The plain parser must accept the same document, or the comparison below would say nothing
  // about blanks.
  ASSERT_EQ(plain.getErrorCount(), 0u);
  EXPECT_EQ(Text(plain.getDocument()->getElementsByTagNameNS(u"*", u"DigestValue")->item(0)),
            "q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80=");
}

// Builds nested entities: l0 is the 3 characters "lol", and each of l1 to l9 refers ten times to
// the one before. The single &l9; would expand to 10^9 copies, 3,000,000,000 characters, from a
// very short document.
std::string Laughs() {
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE l [<!ENTITY l0 \"lol\">";
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  return laughs + "]>\n<l>&l9;</l>";
}

// One entity points to a file and the other to a network address. The brackets around each
// reference make an empty expansion visible as "[][]".
const std::string s_xxe =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">"
    "<!ENTITY y SYSTEM \"http://127.0.0.1:9/x\">]>\n<a>[&x;][&y;]</a>";

// The schema parses take no internal subset at all.
TEST(SchemaParse, RefusesDocumentTypes) {
  for (SchemaParse kind : {SchemaParse::XAdESDocument, SchemaParse::ASiCSignatures, SchemaParse::TrustedList,
                           SchemaParse::ASiCManifest, SchemaParse::ODFManifest}) {
    // The plain parse further down accepts this same document, so the refusal here comes from the
    // document type itself and not from what the entities hold.
    EXPECT_FALSE(dsigtest::ParseWith(kind, s_xxe).accepted);
    EXPECT_FALSE(dsigtest::ParseWith(kind, Laughs()).accepted);
  }
}

// The parser as the library uses it without schemas (a document to be
// signed enveloped): whether it takes the document, and the root's text.
bool PlainParse(const std::string& xml, std::string* pText) {
  dsigtest::StartXML();
  XercesDOMParserWithoutNormalize parser;
  parser.setDoNamespaces(true);
  xc::MemBufInputSource source((const XMLByte*)xml.data(), xml.size(), "test", false);
  parser.parse(source);
  // A refused document shows as a counted error or as no document at all; pText is then left as it
  // was.
  if (parser.getErrorCount() != 0 || parser.getDocument() == nullptr) return false;
  *pText = Text(parser.getDocument()->getDocumentElement());
  return true;
}

// Outside entities read as nothing, expansion is bounded.
TEST(XercesDOMParserWithoutNormalize, ResolvesNoOutsideEntityAndBoundsExpansion) {
  std::string text;
  ASSERT_TRUE(PlainParse(s_xxe, &text));
  EXPECT_EQ(text, "[][]");
  // The document type here names an outside DTD. It reads as empty, declares nothing and leaves
  // the element's text alone.
  ASSERT_TRUE(PlainParse("<!DOCTYPE a SYSTEM \"http://example.com/a.dtd\"><a>text</a>", &text));
  EXPECT_EQ(text, "text");
  EXPECT_FALSE(PlainParse(Laughs(), &text));
}

// A document whose entity text is `length` characters, referred to `uses`
// times in the root element.
std::string WithEntity(size_t length, size_t uses) {
  // WithEntity(3, 2) declares e as "xxx" and gives the root element &e;&e;, which expands to six
  // characters.
  std::string xml = "<!DOCTYPE a [<!ENTITY e \"" + std::string(length, 'x') + "\">]><a>";
  for (size_t i = 0; i < uses; ++i) xml += "&e;";
  return xml + "</a>";
}

// The expanded size is bounded, not only the count of references: a long
// entity text is refused however seldom it is used; short ones expand.
TEST(XercesDOMParserWithoutNormalize, BoundsTheSizeOfEntityTexts) {
  std::string text;
  // 10000 characters used 100 times would make 1,000,000. The next case has one character over the
  // limit and a single use, so the length alone is enough for a refusal.
  EXPECT_FALSE(PlainParse(WithEntity(10000, 100), &text));
  EXPECT_FALSE(PlainParse(WithEntity(ov::kXMLEntityTextLimit + 1, 1), &text));
  // A text of exactly the limit is accepted, even used three times with a total of three times the
  // limit, so the limit holds for one entity's text and not for the sum.
  ASSERT_TRUE(PlainParse(WithEntity(ov::kXMLEntityTextLimit, 3), &text));
  EXPECT_EQ(text, std::string(3 * ov::kXMLEntityTextLimit, 'x'));
}

// `depth` elements, each in the one before, around `inner`.
std::string Nested(size_t depth, const std::string& inner = "") {
  // Nested(2, "x") gives two open tags, the x and two end tags.
  std::string xml;
  for (size_t i = 0; i < depth; ++i) xml += "<a>";
  xml += inner;
  for (size_t i = 0; i < depth; ++i) xml += "</a>";
  return xml;
}

// Plain and schema parses refuse a document nested deeper than the limit
// (an empty element at the limit counts as one level).
TEST(XercesDOMParserWithoutNormalize, RefusesDocumentsNestedTooDeep) {
  std::string text;
  EXPECT_TRUE(PlainParse(Nested(ov::kXMLDepthLimit), &text));
  EXPECT_FALSE(PlainParse(Nested(ov::kXMLDepthLimit + 1), &text));
  // The empty element adds one level: limit - 1 around it makes exactly the limit and passes,
  // while the limit around it makes one too many and is refused.
  EXPECT_TRUE(PlainParse(Nested(ov::kXMLDepthLimit - 1, "<a/>"), &text));
  EXPECT_FALSE(PlainParse(Nested(ov::kXMLDepthLimit, "<a/>"), &text));
  EXPECT_TRUE(dsigtest::ParseWith(SchemaParse::XAdESDocument, Nested(ov::kXMLDepthLimit)).accepted);
  EXPECT_FALSE(dsigtest::ParseWith(SchemaParse::XAdESDocument, Nested(ov::kXMLDepthLimit + 1)).accepted);
  // A depth of 20000 must end in an ordinary refusal, not in an exhausted stack.
  EXPECT_FALSE(dsigtest::ParseWith(SchemaParse::TrustedList, Nested(20000)).accepted);
}

// A document naming a schema the library does not hold cannot be checked
// against it and is refused; one naming a held schema is checked.
TEST(SchemaParse, DocumentsSchemaHintsUseOnlyTheEmbeddedTexts) {
  std::string xml = dsigtest::Fixture("asic_manifest_valid.xml");
  const std::string hint = "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"";
  std::string unknown = xml;
  // The 9 characters replaced are put back at the end of the new text, so the hint is added in
  // front of the namespace declaration and nothing is lost.
  unknown.replace(unknown.find("xmlns:ds="), 9, hint + "urn:x http://example.com/x.xsd\" xmlns:ds=");
  // A replace of length 0 inserts. The new element belongs to the namespace the hint names, so the
  // check needs the schema that reads as empty.
  unknown.replace(unknown.find("</asic:ASiCManifest>"), 0, "<x:y xmlns:x=\"urn:x\"/>");
  EXPECT_FALSE(dsigtest::ParseWith(SchemaParse::XAdESDocument, unknown).accepted);
  std::string held = xml;
  held.replace(held.find("xmlns:ds="), 9,
               hint + "http://uri.etsi.org/02918/v1.2.1# ts_102918v010201.xsd\" xmlns:ds=");
  // The same kind of hint with a file name from the resolver's table leads to the embedded text,
  // and the document stays valid.
  EXPECT_TRUE(dsigtest::ParseWith(SchemaParse::ASiCManifest, held).accepted);
}

}  // namespace
