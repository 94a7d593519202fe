/*
 * Checks the DOM finders, value readers, time conversion and Base64 decoding against small XML
 * documents. The fixture parses one sample file anew for each test and keeps its signature
 * element, from which the finders are walked step by step: references, signed properties, unsigned
 * properties, then the certificates, time stamps and OCSP values below them. The other tests build
 * their XML in code, and Value puts one text into both an element and its attribute so that both
 * kinds of reader meet the same input. Elements point into the parse result, which has to outlive
 * them.
 */
#include "XAdESDOM.h"

#include <cstring>

#include <xercesc/util/NumberFormatException.hpp>

#include "DsigTestSupport.h"

namespace {

using dsigtest::Text;

// A null element gives an empty string, so a failed lookup shows up as a mismatch in the
// comparison instead of a crash.
std::string Local(const xc::DOMNode* p) {
  std::string s;
  if (p != nullptr) UTF8FromXMLCh(p->getLocalName(), s);
  return s;
}

// Each test gets its own parsed document, so a test may change attributes of the signature without
// disturbing the others. m_signature points into m_parse and is valid only as long as that is.
class XAdESDOM : public ::testing::Test {
 protected:
  void SetUp() override {
    m_parse = dsigtest::ParseWith(SchemaParse::ASiCSignatures, dsigtest::Fixture("xades_sample.xml"));
    ASSERT_TRUE(m_parse.accepted) << m_parse.error;
    m_signature = FindSignature(FindASiCXAdESSignatures(m_parse.Document()));
    ASSERT_NE(m_signature, nullptr);
  }
  xc::DOMDocument* Doc() { return m_parse.Document(); }

  dsigtest::Parse m_parse;
  xc::DOMElement* m_signature = nullptr;
};

TEST_F(XAdESDOM, FindsThePartsOfASignature) {
  xc::DOMElement* reference = FindFirstReference(m_signature);
  ASSERT_NE(reference, nullptr);
  // The sample has exactly two references: the first covers something other than the signed
  // properties, the second covers them, and the search for a third has to end in null.
  EXPECT_FALSE(IsSignedPropertiesReference(reference));
  xc::DOMElement* next = FindNextSibling(reference);
  EXPECT_TRUE(IsSignedPropertiesReference(next));
  EXPECT_EQ(FindNextSibling(next), nullptr);

  xc::DOMElement* signedProperties = FindSignedProperties(m_signature);
  ASSERT_NE(signedProperties, nullptr);
  EXPECT_EQ(Local(signedProperties), "SignedProperties");
  xc::DOMElement* unsignedProperties = FindUnsignedProperties(signedProperties);
  ASSERT_NE(unsignedProperties, nullptr);

  EXPECT_EQ(Text(FindKeyInfoCertificate(m_signature)), "b3Zkc2ln");
  EXPECT_EQ(Local(FindSigningCertDigest(signedProperties)), "CertDigest");
  EXPECT_EQ(Text(FindEncapsulatedTimeStamp(FindSignatureTimeStamp(unsignedProperties))), "dHN0");
  EXPECT_EQ(Text(FindEncapsulatedTimeStamp(FindArchiveTimeStamp(unsignedProperties))), "YXJjaA==");
  EXPECT_EQ(Text(FindFirstEncapsulatedCertificate(unsignedProperties)), "Y2VydA==");
  EXPECT_EQ(Text(FindFirstEncapsulatedOCSPValue(unsignedProperties)), "b2NzcA==");
  // The expected text runs through the nested elements and includes the sample's line breaks and
  // indentation, so reindenting the sample file breaks this check.
  EXPECT_EQ(Text(FindChildElement(FindFirstCertRef(unsignedProperties), "IssuerSerial", kNsXAdES132)),
            "\n                    CN=issuer\n                    1\n                  ");
  EXPECT_EQ(Local(FindFirstOCSPRef(unsignedProperties)), "OCSPRef");
  // The parent matters: the same finder that succeeds on the unsigned properties finds nothing
  // when started from the signed ones.
  EXPECT_EQ(FindFirstCertRef(signedProperties), nullptr);

  xc::DOMElement* signedInfo = FindChildElement(m_signature, "SignedInfo", kNsXMLSignature);
  std::string c14n, method;
  UTF8FromXMLCh(GetCanonicalizationAlgorithm(signedInfo), c14n);
  UTF8FromXMLCh(GetSignatureAlgorithm(signedInfo), method);
  EXPECT_EQ(c14n, "http://www.w3.org/2001/10/xml-exc-c14n#");
  EXPECT_EQ(method, "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256");
  // SignatureMethod sits under SignedInfo, so asking the signature itself gives null: the lookup
  // looks at direct children and does not descend.
  EXPECT_EQ(GetSignatureAlgorithm(m_signature), nullptr);
  // A text node does follow the signature. The null from FindNextSibling below therefore proves
  // that non-element siblings are passed over, not merely that the node was last.
  EXPECT_EQ(FindSignature(FindASiCXAdESSignatures(Doc()))->getNextSibling()->getNodeType(), xc::DOMNode::TEXT_NODE);
  EXPECT_EQ(FindNextSibling(m_signature), nullptr);
}

TEST_F(XAdESDOM, SignedPropertiesNeedAReferenceToAnId) {
  xc::DOMElement* reference = FindNextSibling(FindFirstReference(m_signature));
  // Three ways for a URI to miss: a fragment with no id after the mark, an id without the mark,
  // and a well-formed fragment that names no element.
  for (const XMLCh* uri : {u"#", u"sp1", u"#nothere"}) {
    reference->setAttribute(u"URI", uri);
    EXPECT_EQ(FindSignedProperties(m_signature), nullptr);
  }
  reference->removeAttribute(u"URI");
  EXPECT_EQ(FindSignedProperties(m_signature), nullptr);
  // The URI is first made good again, so that the last failure can come only from the changed
  // Type.
  reference->setAttribute(u"URI", u"#sp1");
  reference->setAttribute(u"Type", u"http://uri.etsi.org/01903#signedproperties");
  EXPECT_EQ(FindSignedProperties(m_signature), nullptr);
}

// The root holds a same-named element of another namespace first, then text and a comment, then
// the three wanted elements. A lookup by local name alone would return "1" instead of "2".
TEST(XAdESDOMLookup, SkipsTextAndOtherNamespaces) {
  dsigtest::Parse p = dsigtest::ParseWith(
      SchemaParse::XAdESDocument,
      "<r xmlns:a='urn:a' xmlns:b='urn:b'><b:x>1</b:x> text <!--c--><a:x>2</a:x><a:x xml:lang='uk'>3</a:x>"
      "<a:x xml:lang='en'>4</a:x></r>");
  ASSERT_TRUE(p.accepted) << p.error;
  xc::DOMElement* root = p.Document()->getDocumentElement();
  xc::DOMElement* first = FindChildElement(root, "x", "urn:a");
  EXPECT_EQ(Text(first), "2");
  EXPECT_EQ(Text(FindNextSibling(first)), "3");
  EXPECT_EQ(Text(FindChildByLanguage(root, "x", "urn:a", "en")), "4");
  EXPECT_EQ(FindChildByLanguage(root, "x", "urn:a", "de"), nullptr);
  EXPECT_EQ(FindChildElement(root, "x", "urn:c"), nullptr);
  // A namespace with bytes outside ASCII is simply matched by nothing.
  EXPECT_EQ(FindChildElement(root, "x", "urn:\xD0\x90"), nullptr);
  EXPECT_EQ(FindChildElement(nullptr, "x", "urn:a"), nullptr);
}

// The first DigitalId has only a subject name and must be skipped, the second supplies the result,
// and the third shows that the search stops at the first hit.
TEST(XAdESDOMLookup, DigitalIdCertificate) {
  dsigtest::Parse p = dsigtest::ParseWith(
      SchemaParse::XAdESDocument,
      "<t:ServiceDigitalIdentity xmlns:t='http://uri.etsi.org/02231/v2#'>"
      "<t:DigitalId><t:X509SubjectName>CN=a</t:X509SubjectName></t:DigitalId>"
      "<t:DigitalId><t:X509Certificate>Y2VydA==</t:X509Certificate></t:DigitalId>"
      "<t:DigitalId><t:X509Certificate>b3RoZXI=</t:X509Certificate></t:DigitalId></t:ServiceDigitalIdentity>");
  ASSERT_TRUE(p.accepted) << p.error;
  EXPECT_EQ(Text(FindDigitalIdCertificate(p.Document()->getDocumentElement())), "Y2VydA==");
  // Started from the document, the only child element is the identity itself, not a DigitalId, so
  // nothing is found one level too high.
  EXPECT_EQ(FindDigitalIdCertificate(p.Document()), nullptr);
}

// Keeps the parse together with the access to its root, because the element dies with the parse.
struct ValueParse {
  dsigtest::Parse parse;
  xc::DOMElement* Element() { return parse.Document()->getDocumentElement(); }
};

// The text is pasted into the XML unescaped, so it must not contain an apostrophe, an ampersand or
// a less-than sign.
ValueParse Value(const std::string& text) {
  ValueParse v{dsigtest::ParseWith(SchemaParse::XAdESDocument, "<v a='" + text + "'>" + text + "</v>")};
  EXPECT_TRUE(v.parse.accepted) << text;
  return v;
}

TEST(XAdESDOMRead, BooleansAndIntegers) {
  struct Row {
    const char* text;
    bool read;
    int32_t value;
  } rows[] = {{"true", true, 1}, {"false", true, 0}, {"TRUE", false, 0}, {"1", false, 0}, {" true", false, 0}};
  for (const Row& r : rows) {
    ValueParse v = Value(r.text);
    // 7 is neither 0 nor 1, so an output written in spite of a failed read would be noticed.
    int32_t n = 7, a = 7;
    EXPECT_EQ(ReadBooleanText(v.Element(), &n), r.read) << r.text;
    EXPECT_EQ(n, r.read ? r.value : 7) << r.text;
    EXPECT_EQ(ReadBooleanAttribute(v.Element(), u"a", &a), r.read) << r.text;
    EXPECT_EQ(a, r.read ? r.value : 7) << r.text;
    EXPECT_EQ(ReadBooleanAttribute(v.Element(), u"a", nullptr), r.read) << r.text;
  }
  EXPECT_FALSE(ReadBooleanAttribute(Value("true").Element(), u"b", nullptr));

  int64_t n = 0;
  EXPECT_TRUE(ReadIntegerText(Value("-42").Element(), &n));
  EXPECT_EQ(n, -42);
  EXPECT_TRUE(ReadIntegerText(Value("2147483647").Element(), &n));
  EXPECT_EQ(n, 2147483647);
  EXPECT_THROW(ReadIntegerText(Value("12a").Element(), &n), xc::NumberFormatException);
  // An element without a child is a plain false with the output untouched, unlike the malformed
  // "12a", which throws.
  dsigtest::Parse empty = dsigtest::ParseWith(SchemaParse::XAdESDocument, "<v/>");
  n = 5;
  EXPECT_FALSE(ReadIntegerText(empty.Document()->getDocumentElement(), &n));
  EXPECT_EQ(n, 5);
}

TEST(XAdESDOMRead, Texts) {
  ValueParse v = Value("\xD0\x97\xD0\xB2\xD1\x96\xD1\x82 \xF0\x9F\x98\x80");
  ParserText8 text;
  ASSERT_TRUE(ReadText(v.Element(), text));
  EXPECT_STREQ(text.get(), "\xD0\x97\xD0\xB2\xD1\x96\xD1\x82 \xF0\x9F\x98\x80");
  WideText wide;
  ASSERT_TRUE(ReadWideText(v.Element(), wide));
  // Unit by unit: the emoji stays two surrogates.
  const wchar_t expected[] = {0x417, 0x432, 0x456, 0x442, L' ', 0xD83D, 0xDE00, 0};
  EXPECT_EQ(0, memcmp(wide.get(), expected, sizeof expected));
  ASSERT_TRUE(ReadWideAttribute(v.Element(), u"a", wide));
  EXPECT_EQ(0, memcmp(wide.get(), expected, sizeof expected));
  EXPECT_FALSE(ReadWideAttribute(v.Element(), u"b", wide));

  EXPECT_TRUE(SetWideText(wide, u""));
  EXPECT_EQ(wide[0], 0);

  XMLCh buffer[8];
  // The text is seven units plus the NUL, so eight units are just enough and seven are one short.
  EXPECT_TRUE(NarrowWideText(expected, buffer, 8));
  EXPECT_EQ(0, memcmp(buffer, u"\u0417\u0432\u0456\u0442 \xD83D\xDE00", 8 * sizeof(XMLCh)));
  EXPECT_FALSE(NarrowWideText(expected, buffer, 7));
  EXPECT_EQ(buffer[0], 0);
  EXPECT_TRUE(NarrowWideText(L"", buffer, 1));
  // One character above 16 bits, which needs a 32-bit wchar_t to be held in a single unit. Cutting
  // 0x1F600 to its low 16 bits leaves 0xF600; no surrogate pair is made.
  const wchar_t wideChar[] = {0x1F600, 0};
  EXPECT_TRUE(NarrowWideText(wideChar, buffer, 2));
  EXPECT_EQ(buffer[0], 0xF600);
}

// The zone offset is subtracted and may cross a day, month or year: 01:20:30 at +02:30 becomes
// 22:50:30 on 31 December of the year before, and 22:00:00 at -03:15 on 28 February 2016 becomes
// 01:15:00 on the leap day. Date and time fields may have fewer digits and the year more, but a
// zone hour needs two digits and a decimal point needs a digit after it.
TEST(XAdESDOMRead, Times) {
  struct Row {
    const char* text;
    bool read;
    WORD year, month, day, hour, minute, second;
  } rows[] = {
      {"2016-01-01T10:20:30Z", true, 2016, 1, 1, 10, 20, 30},
      {"2016-01-01T10:20:30+02:00", true, 2016, 1, 1, 8, 20, 30},
      {"2016-01-01T01:20:30+02:30", true, 2015, 12, 31, 22, 50, 30},
      {"2016-02-28T22:00:00-03:15", true, 2016, 2, 29, 1, 15, 0},
      {"2016-01-01T10:20:30", true, 2016, 1, 1, 10, 20, 30},
      {"2016-01-01T10:20:30.123Z", true, 2016, 1, 1, 10, 20, 30},
      {"2016-01-01T10:20:30.999+01:00", true, 2016, 1, 1, 9, 20, 30},
      {"2016-01-01T10:20:30+2:00", false, 0, 0, 0, 0, 0, 0},
      {"2016-01-01T10:20:30.Z", false, 0, 0, 0, 0, 0, 0},
      {"2016-01-01T10:20:30Z junk", false, 0, 0, 0, 0, 0, 0},
      {"2016-02-30T10:20:30Z", false, 0, 0, 0, 0, 0, 0},
      {"2016-1-2T3:4:5Z", true, 2016, 1, 2, 3, 4, 5},
      {"12016-12-31T23:59:59Z", true, 12016, 12, 31, 23, 59, 59},
      {"2016-01-01", false, 0, 0, 0, 0, 0, 0},
      {"2016-01-01T10:20", false, 0, 0, 0, 0, 0, 0},
      {"2016/01/01T10:20:30Z", false, 0, 0, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    ValueParse v = Value(r.text);
    SYSTEMTIME t;
    // The garbage fill proves that the record is cleared even when nothing is read: the failing
    // rows expect zeros, not the old bytes. The day of the week also stays 0, as it is not
    // computed.
    memset(&t, 0xAB, sizeof t);
    EXPECT_EQ(ReadDateTime(v.Element(), &t), r.read) << r.text;
    EXPECT_EQ(t.wYear, r.year) << r.text;
    EXPECT_EQ(t.wMonth, r.month) << r.text;
    EXPECT_EQ(t.wDay, r.day) << r.text;
    EXPECT_EQ(t.wHour, r.hour) << r.text;
    EXPECT_EQ(t.wMinute, r.minute) << r.text;
    EXPECT_EQ(t.wSecond, r.second) << r.text;
    EXPECT_EQ(t.wDayOfWeek, 0) << r.text;
    EXPECT_EQ(t.wMilliseconds, 0) << r.text;
  }
  SYSTEMTIME t{};
  // 999 milliseconds must be dropped, not rounded up to the next second.
  t.wYear = 2016, t.wMonth = 1, t.wDay = 2, t.wHour = 3, t.wMinute = 4, t.wSecond = 5, t.wMilliseconds = 999;
  EXPECT_EQ(FormatXAdESTime(t), "2016-01-02T03:04:05Z");
  // What is written reads back.
  std::string now = CurrentXAdESTime();
  // The current time is taken once and compared with itself after the round trip, so a clock tick
  // in between cannot fail the test.
  ValueParse v = Value(now);
  SYSTEMTIME back;
  ASSERT_TRUE(ReadDateTime(v.Element(), &back)) << now;
  EXPECT_EQ(FormatXAdESTime(back), now);
}

TEST(XAdESDOMRead, DecodesBase64ThroughTheTransforms) {
  // The line break inside the Base64 text must be ignored: eight characters still give six bytes.
  ValueParse v = Value("b3Zk\nc2ln");
  uint8_t buffer[16] = {};
  EXPECT_EQ(DecodeElementBase64(v.Element(), buffer, sizeof buffer), 6u);
  EXPECT_EQ(0, memcmp(buffer, "ovdsig", 6));
  memset(buffer, 0, sizeof buffer);
  // With room for four bytes the decoder stops there. The buffer was zeroed before, so the zero in
  // fifth place shows that nothing was written past the limit.
  EXPECT_EQ(DecodeElementBase64(v.Element(), buffer, 4), 4u);
  EXPECT_EQ(0, memcmp(buffer, "ovds\0", 5));
  // The only child is an element, so there is no text to decode and the count is 0.
  dsigtest::Parse empty = dsigtest::ParseWith(SchemaParse::XAdESDocument, "<v><w/></v>");
  EXPECT_EQ(DecodeElementBase64(empty.Document()->getDocumentElement(), buffer, sizeof buffer), 0u);
}

}  // namespace
