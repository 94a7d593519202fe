// The trusted-list parser without cryptography: what a load of a list
// answers, whatever DTD or entities it brings, and how the signer is
// matched with the operator's certificates.

#include <string>
#include <vector>

#include "DsigTestSupport.h"
#include "FakeXMLFactory.h"
#include "XSECTLXAdES.h"

namespace {

// Parses through the byte constructor, so the caller's string must stay alive for the whole call.
// The factory is declared ahead of the parser and is therefore destroyed after it.
DWORD LoadOf(const std::string& xml) {
  dsigtest::StartXML();
  dsigtest::FakeXMLFactory factory;
  XSECTLXAdES parser(reinterpret_cast<const BYTE*>(xml.data()), xml.size(), &factory);
  const DWORD dwFirst = parser.Load();
  // Later calls answer from the first parse.
  EXPECT_EQ(parser.Load(), dwFirst);
  return dwFirst;
}

// Everything up to and including the first "?>" gives way to a plain declaration and the doctype,
// then the 15 characters of "UA:Trusted list" give way to text. A fixture without that phrase
// makes replace throw out_of_range.
std::string WithDoctype(const std::string& doctype, const std::string& text) {
  std::string xml = dsigtest::Fixture("tsl_skeleton.xml");
  xml.replace(0, xml.find("?>") + 2, "<?xml version=\"1.0\"?>\n" + doctype);
  xml.replace(xml.find("UA:Trusted list"), 15, text);
  return xml;
}

TEST(XSECTLXAdES, LoadTellsSignedUnsignedAndRefused) {
  // Each entity holds ten references to the one before it.
  std::string laughs = "<!DOCTYPE tsl:TrustServiceStatusList [<!ENTITY a \"aaaaaaaaaa\">";
  // The loop makes nine levels, b to j, over the ten characters of a: b stands for 100 characters,
  // c for 1000, and j for 10 to the power of 10.
  for (char c = 'b'; c <= 'j'; ++c) {
    laughs += std::string("<!ENTITY ") + c + " \"";
    for (int i = 0; i < 10; ++i) laughs += std::string("&") + (char)(c - 1) + ";";
    laughs += "\">";
  }
  laughs += "]>";
  std::string noVersion = dsigtest::Fixture("tsl_skeleton.xml");
  // Cuts from the start of one element to the start of the next, so the document stays well formed
  // and the 5 comes from validation.
  noVersion.erase(noVersion.find("<tsl:TSLVersionIdentifier>"),
                  noVersion.find("<tsl:TSLSequenceNumber>") - noVersion.find("<tsl:TSLVersionIdentifier>"));
  const struct {
    const char* what;
    std::string xml;
    DWORD result;
  } rows[] = {
      {"unsigned list", dsigtest::Fixture("tsl_skeleton.xml"), 8},
      {"schema-required element missing", noVersion, 5},
      {"other document", "<doc/>", 5},
      {"not XML", "<tsl:TrustServiceStatusList", 5},
      {"external entity",
       WithDoctype("<!DOCTYPE tsl:TrustServiceStatusList [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>", "&x;"), 5},
      // Never fetched: the list reads as it would without it.
      {"external DTD", WithDoctype("<!DOCTYPE tsl:TrustServiceStatusList SYSTEM \"http://127.0.0.1:9/x.dtd\">", "x"),
       8},
      {"billion laughs", WithDoctype(laughs, "&j;"), 5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(LoadOf(row.xml), row.result);
  }
}

TEST(XSECTLXAdES, SignerMatchesOneOfTheOperatorCertificates) {
  const std::vector<BYTE> a = {0x30, 0x03, 1, 2, 3};
  // 0x81 0x80 is the DER long length form: one length byte follows, worth 128. So b is 3 + 128 =
  // 131 bytes long and starts at offset 5 of both.
  std::vector<BYTE> b = {0x30, 0x81, 0x80};
  b.resize(3 + 0x80, 7);
  std::vector<BYTE> both = a;
  both.insert(both.end(), b.begin(), b.end());
  // Differs from a in the last byte alone, so a comparison of lengths or headers would not be
  // enough.
  const std::vector<BYTE> c = {0x30, 0x03, 1, 2, 4};
  const struct {
    const char* what;
    std::vector<BYTE> signer, operators;
    bool match;
  } rows[] = {
      {"the only one", a, a, true},
      {"the first of two", a, both, true},
      {"the second of two (long length)", b, both, true},
      {"none of two", c, both, false},
      {"a prefix of one", {0x30, 0x03, 1, 2}, a, false},
      {"no signer", {}, both, false},
      {"no operators", a, {}, false},
      {"operators cut short", b, std::vector<BYTE>(both.begin(), both.end() - 1), false},
      {"operators not DER", a, {0x31, 0x03, 1, 2, 3}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // An empty row passes an explicit null, because data() of an empty vector may or may not be
    // null.
    EXPECT_EQ(IsOperatorCertificate(row.signer, row.operators.empty() ? nullptr : row.operators.data(),
                                    row.operators.size()),
              row.match);
  }
}

}  // namespace
