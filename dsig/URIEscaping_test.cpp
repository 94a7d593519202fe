/*
 * Checks EscapeURI and UnescapeURI against tables of names and URIs. The tables hold UTF-8 bytes,
 * which FromUTF8 turns into parser text for the call and UTF8 turns back for comparison. Each test
 * calls StartXML before its first conversion.
 */
#include "URIEscaping.h"

#include "DsigTestSupport.h"

namespace {

// Null becomes "(none)", which no row expects, so a refused text cannot pass for the empty result
// that the empty rows want.
std::string UTF8(const XMLCh* p) {
  std::string s;
  if (p == nullptr) return "(none)";
  UTF8FromXMLCh(p, s);
  return s;
}

ParserText FromUTF8(const std::string& s) {
  return XMLChFromUTF8(s.data(), s.size());
}

TEST(URIEscaping, EscapeURI) {
  dsigtest::StartXML();
  struct Row {
    const char* name;
    const char* escaped;
  } rows[] = {
      {"report final.pdf", "report%20final.pdf"},
      {"a#b%c", "a%23b%25c"},
      {"-._~/", "-._~/"},
      {"AZaz09", "AZaz09"},
      {"\xD0\x90.txt", "%D0%90.txt"},
      {"dir/\xD0\xB7\xD0\xB2\xD1\x96\xD1\x82 1.pdf", "dir/%D0%B7%D0%B2%D1%96%D1%82%201.pdf"},
      {"a+b=c&d?e:f@g", "a%2Bb%3Dc%26d%3Fe%3Af%40g"},
      {"", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(UTF8(EscapeURI(FromUTF8(r.name).get()).get()), r.escaped) << r.name;
  EXPECT_EQ(EscapeURI(nullptr), nullptr);
  // 0xD800 opens a surrogate pair that the terminator cuts off, so the text is not UTF-16 and must
  // be refused.
  const XMLCh lone[] = {u'a', 0xD800, 0};
  EXPECT_EQ(EscapeURI(lone), nullptr);
}

TEST(URIEscaping, UnescapeURI) {
  dsigtest::StartXML();
  struct Row {
    const char* uri;
    const char* name;
  } rows[] = {
      {"report%20final.pdf", "report final.pdf"},
      {"%D0%90.txt", "\xD0\x90.txt"},
      {"a%23b%25c", "a#b%c"},
      {"plain.txt", "plain.txt"},
      // Malformed escapes: only %20 is decoded.
      {"a%20b%2", "a b%2"},
      {"a%20b%zz", "a b%zz"},
      // Escapes that are not UTF-8: the same.
      {"%FF%20x", "%FF x"},
      // Unescaped Cyrillic comes back as it is, but for its %20s.
      {"\xD0\xB7\xD0\xB2\xD1\x96\xD1\x82.pdf", "\xD0\xB7\xD0\xB2\xD1\x96\xD1\x82.pdf"},
      {"\xD0\x90%20\xD0\x91%D0%90", "\xD0\x90 \xD0\x91%D0%90"},
      {"", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(UTF8(UnescapeURI(FromUTF8(r.uri).get()).get()), r.name) << r.uri;
  EXPECT_EQ(UnescapeURI(nullptr), nullptr);
  // A name survives the round trip.
  for (const char* name : {"звіт 2024 #1 (50%).pdf", "dir/a b/c.xml"}) {
    // The percent sign in a name must itself be escaped, "50%" to "50%25", or unescaping would
    // take it for the start of an escape.
    ParserText escaped = EscapeURI(FromUTF8(name).get());
    EXPECT_EQ(UTF8(UnescapeURI(escaped.get()).get()), name);
  }
}

}  // namespace
