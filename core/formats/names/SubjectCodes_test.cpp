// Subject identifiers through SPKIFormats over the real asnforms: the
// wildcard matcher and identifier parsers as tables, and subject names made
// by `openssl req -subj` read back as the national codes.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "OpenSSLFolder.h"
#include "formats/testing/SPKIFormatsTestSupport.h"
#include "frame/FrameText.h"

namespace {

using spkitest::Bytes;
using spkitest::FormatsFixture;

// Checks the identifier matcher, parsers and builders with tables of inputs, and the code reading
// with certificates. Some certificates are put together from DER pieces, others are made by the
// openssl command and read back, so that the expected values do not come from the code under test.
// SubjectCodes holds the tests that need no openssl. OpenSSLSubjects adds a folder and a key
// shared by its tests, each of which first checks that the key was made.
class SubjectCodes : public FormatsFixture {};

// The pairs to keep in mind are "AC" with "A*C", where "*" takes nothing, and "A" with "A*", where
// a final "*" finds no character and fails. Matching is case-sensitive, as "tin" shows.
TEST_F(SubjectCodes, WildcardMatch) {
  struct Row {
    const char* text;
    const char* pattern;
    bool match;
  } rows[] = {
      {"", "", true},          {"", "*", false},         {"A", "", false},          {"AC", "A*C", true},
      {"A", "A*", false},      {"AB", "A*", true},       {"ABBC", "A*C", true},     {"ABBD", "A*C", false},
      {"TINUA-1", "TIN?" "?-*", true}, {"TINUA-", "TIN?" "?-*", false}, {"TINU-1", "TIN?" "?-*", false},
      {"12:34-5", "?" "?:?" "?-*", true}, {"ab", "a?", true},    {"ab", "?", false},        {"abc", "*c", true},
      {"abc", "a*b", false},   {"x", "*", true},         {"tin", "TIN", false},
  };
  // The BOOL is compared with 0 first, so that any nonzero result counts as true.
  for (const auto& r : rows)
    EXPECT_EQ(m_pFormats->WildcardMatch(r.text, (DWORD)strlen(r.text), r.pattern, (DWORD)strlen(r.pattern)) != 0,
              r.match)
        << r.text << " ~ " << r.pattern;
  // Counted texts: nothing behind the length is looked at.
  EXPECT_TRUE(m_pFormats->WildcardMatch("ABX", 2, "A?Y", 2));
}

// A match and a filled value are separate results: "PASPL-AB123" gives its country but no value,
// because values are handed out for "UA" only, and eleven digits are one too many even there.
TEST_F(SubjectCodes, ParsingIdentifiers) {
  struct Row {
    bool legal;
    const char* identifier;
    bool ok;
    const char* country;
    const char* value;
  } rows[] = {
      {false, "TINUA-1234567890", true, "UA", "1234567890"},
      {false, "TINUA-12345678901", true, "UA", ""},
      {false, "PASPL-AB123", true, "PL", ""},
      {false, "PNOUA-1", true, "UA", "1"},
      {false, "12:34-5", true, "", ""},
      {false, "XYZUA-1", false, "", ""},
      {false, "TINUA-", false, "", ""},
      {false, "VATUA-1", false, "", ""},
      {true, "VATUA-1", true, "UA", "1"},
      {true, "NTRUA-12345678", true, "UA", "12345678"},
      {true, "NTRDE-HRB123", true, "DE", ""},
      {true, "TINUA-1", false, "", ""},
      {true, "UA:ED-1", true, "", ""},
  };
  for (const auto& r : rows) {
    // The sizes are the least the parsers need: two letters and ten characters, each with a zero.
    // The "x" shows that a match without a value clears the buffer.
    char country[3] = "x", value[11] = "x";
    BOOL ok = r.legal ? m_pFormats->ParseLegalPersonIdentifier(r.identifier, country, value)
                      : m_pFormats->ParseNaturalPersonIdentifier(r.identifier, country, value);
    ASSERT_EQ(ok != 0, r.ok) << r.identifier;
    // For a refused identifier the parsers do not write to the outputs, so there is nothing to
    // compare.
    if (!r.ok) continue;
    EXPECT_STREQ(country, r.country) << r.identifier;
    EXPECT_STREQ(value, r.value) << r.identifier;
  }
}

TEST_F(SubjectCodes, BuildingIdentifiers) {
  char out[128] = "x";
  // The blanks around the number are gone in the result, which shows that the converted number is
  // used and not the input.
  EXPECT_TRUE(m_pFormats->BuildTaxIdentifier("UA", " 1234567890 ", out));
  EXPECT_STREQ(out, "TINUA-1234567890");
  // A passport series typed on a Latin keyboard comes out Cyrillic.
  EXPECT_TRUE(m_pFormats->BuildTaxIdentifier("UA", "ka123456", out));
  // The output is in code page 1251 while the literals here are UTF-8, hence the conversion of the
  // expected text.
  EXPECT_EQ(std::string(out), "TINUA-" + ToCodePage1251("КА") + "123456");
  // The buffer still holds the identifier built before, so the empty string checked next proves
  // that a failure clears it.
  EXPECT_FALSE(m_pFormats->BuildTaxIdentifier("UA", "12345", out));
  EXPECT_STREQ(out, "");
  EXPECT_FALSE(m_pFormats->BuildTaxIdentifier("", "1234567890", out));
  EXPECT_FALSE(m_pFormats->BuildTaxIdentifier("UA", "", out));
  EXPECT_FALSE(m_pFormats->BuildTaxIdentifier(nullptr, "1", out));
  // No output: only whether there is a number; the library is not asked.
  EXPECT_TRUE(m_pFormats->BuildTaxIdentifier("UA", "not a number", nullptr));

  EXPECT_TRUE(m_pFormats->BuildTradeRegisterIdentifier("UA", "12345678", out));
  EXPECT_STREQ(out, "NTRUA-12345678");
  // 6 characters of "NTRUA-" and 60 digits make 66, over the limit of 64.
  EXPECT_FALSE(m_pFormats->BuildTradeRegisterIdentifier("UA", std::string(60, '1').c_str(), out));
  EXPECT_STREQ(out, "");
  EXPECT_FALSE(m_pFormats->BuildTradeRegisterIdentifier("", "1", out));
}

TEST_F(SubjectCodes, MultiStringAndOutputMap) {
  // An octal escape takes at most three digits, so "\0001" is a zero followed by the character 1.
  // The list reads "1.2.3", "1.2.4" and the empty string that ends it.
  const char list[] = "1.2.3\0001.2.4\0\0";
  EXPECT_TRUE(m_pFormats->FindTextInMultiString(list, "1.2.4"));
  // "1.2" begins both entries but equals neither.
  EXPECT_FALSE(m_pFormats->FindTextInMultiString(list, "1.2"));
  EXPECT_FALSE(m_pFormats->FindTextInMultiString(list, ""));
  EXPECT_FALSE(m_pFormats->FindTextInMultiString("", "1.2.3"));

  char a[16], b[16], c[16];
  // The DRFO OID stands twice, with outputs a and c, to show which of them is mapped.
  LPCSTR oids[] = {"1.2.804.2.1.1.1.11.1.4.1.1", "1.2.804.2.1.1.1.11.1.4.2.1", "1.2.804.2.1.1.1.11.1.4.1.1"};
  LPSTR outs[] = {a, b, c};
  LPSTR record[7];
  EXPECT_TRUE(m_pFormats->MapSubjectCodeOutputs(3, oids, outs, record));
  // Rows 0 and 1 have no directory OID, row 2 is EDRPOU, rows 3 to 5 share DRFO and take the first
  // output a, and row 6 was not asked for.
  LPSTR expected[7] = {nullptr, nullptr, b, a, a, a, nullptr};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(record[i], expected[i]) << i;
}

TEST_F(SubjectCodes, DirectoryAttributesAndTheNameFallback) {
  using namespace spkitest;
  // Each directory attribute is a sequence of its OID and a set (tag 0x31) of values.
  Bytes sda = Seq({Seq({Oid("1.2.804.2.1.1.1.11.1.4.2.1"), Tlv(0x31, Printable("11111111"))}),
                   Seq({Oid("1.2.804.2.1.1.1.11.1.4.1.1"), Tlv(0x31, Printable("2222222222"))}),
                   Seq({Oid("1.2.804.2.1.1.1.11.1.4.3.1"), Tlv(0x31, Printable("333333"))})});
  // The DRFO number differs from the one in the directory attributes, so the result tells which
  // source was used.
  Bytes subject = Name({Attribute("2.5.4.3", Utf8("Person")), Attribute("2.5.4.5", Printable("TAXUA-4444444444"))});
  IPKICertificate* c = Decode(Certificate(kRSA, {Ext("2.5.29.9", sda)}, subject));
  ASSERT_NE(c, nullptr);
  // The "x" must be gone after the call: an OID that is not known gives an empty string and no
  // failure.
  char edrpou[64], drfo[64], nbu[64], unknown[64] = "x";
  LPCSTR oids[] = {"1.2.804.2.1.1.1.11.1.4.2.1", "1.2.804.2.1.1.1.11.1.4.1.1", "1.2.804.2.1.1.1.11.1.4.3.1",
                   "1.2.3.4"};
  LPSTR outs[] = {edrpou, drfo, nbu, unknown};
  ASSERT_TRUE(m_pFormats->GetCertificateSubjectCodes(c, FALSE, 4, oids, outs));
  EXPECT_STREQ(edrpou, "11111111");
  EXPECT_STREQ(drfo, "2222222222");
  EXPECT_STREQ(nbu, "333333");
  EXPECT_STREQ(unknown, "");
  // The name's "TAXUA-" value overwrites the directory attribute.
  ASSERT_TRUE(m_pFormats->GetCertificateSubjectCodesEx(c, 4, oids, outs));
  // The name has no organizationIdentifier, so this code keeps its directory value through the
  // fallback.
  EXPECT_STREQ(edrpou, "11111111");
  EXPECT_STREQ(drfo, "4444444444");
}

// Each name part holds exactly the attribute's largest length: a longer
// value is cut to it, in the 8-bit and in the wide split.
TEST_F(SubjectCodes, NamePartsKeepTheirAttributeLengths) {
  struct Row {
    const char* key;
    const char* oid;
    int part;  // in ParseDistinguishedName's order of outputs
  } rows[] = {{"serialNumber", "2.5.4.5", 0}, {"C", "2.5.4.6", 1},   {"ST", "2.5.4.8", 2},  {"L", "2.5.4.7", 3},
              {"O", "2.5.4.10", 4},           {"OU", "2.5.4.11", 5}, {"CN", "2.5.4.3", 6},  {"SN", "2.5.4.4", 7},
              {"GN", "2.5.4.42", 8},          {"title", "2.5.4.12", 9}};
  for (const auto& r : rows) {
    ULONGLONG max = 0;
    // The limit is asked from the library's side, which ties the fixed field sizes in both
    // splitting methods to it. For the country it is 2.
    ASSERT_TRUE(m_pFormats->GetAttributeMaxLength(r.oid, &max)) << r.oid;
    // One value just fits and one is a character too long: "C=UU" and "C=UUU" must both give "UU".
    for (size_t length : {(size_t)max, (size_t)max + 1}) {
      std::string value(length, r.part == 1 ? 'U' : 'a');
      std::string name = std::string(r.key) + "=" + value;
      // 200 is above the largest part, 129 with its zero, for all ten outputs.
      char parts[10][200];
      m_pFormats->ParseDistinguishedName(name.c_str(), parts[0], parts[1], parts[2], parts[3], parts[4], parts[5],
                                         parts[6], parts[7], parts[8], parts[9]);
      EXPECT_EQ(std::string(parts[r.part]), value.substr(0, max)) << r.key << " " << length;
      // Widening character by character is correct here because the names are plain ASCII.
      std::wstring wideName(name.begin(), name.end());
      WCHAR wide[10][200];
      m_pFormats->ConvertNameToWide(wideName.c_str(), wide[0], wide[1], wide[2], wide[3], wide[4], wide[5], wide[6],
                                    wide[7], wide[8], wide[9]);
      EXPECT_EQ(std::wstring(wide[r.part]), std::wstring(value.begin(), value.begin() + (long)max))
          << r.key << " " << length;
    }
  }
}

// Subjects made by openssl, read back: the codes of the subject code table
// (with the directory-attribute OIDs a caller asks them by) and the DRFO
// output of the certificate reading.
class OpenSSLSubjects : public FormatsFixture {
 protected:
  // Runs once for the suite, so that one key serves all certificates. The outcome is kept in
  // s_ready for the tests to assert.
  static void SetUpTestSuite() {
    s_dir = new ovtest::OpenSSLFolder;
    s_ready = s_dir->Run("openssl ecparam -genkey -name prime256v1 -noout -out key.pem");
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  // A self-signed certificate of the subject (UTF-8), decoded.
  IPKICertificate* Make(const std::string& subject) {
    // The folder is shared by the whole suite, so the counter keeps file names from meeting.
    static int n = 0;
    std::string file = "s" + std::to_string(++n) + ".der";
    // The subject stands in single quotes for the shell and therefore must not contain one.
    if (!s_dir->Run("openssl req -new -x509 -utf8 -key key.pem -days 30 -outform DER -out " + file + " -subj '" +
                    subject + "'"))
      return nullptr;
    return Decode(s_dir->Read(file));
  }
  static ovtest::OpenSSLFolder* s_dir;
  static bool s_ready;
};
ovtest::OpenSSLFolder* OpenSSLSubjects::s_dir = nullptr;
bool OpenSSLSubjects::s_ready = false;

// Each row puts one identifier into the name and lists the three codes expected from it. The
// eleven-digit rows show that a value over its limit is dropped and not cut.
TEST_F(OpenSSLSubjects, CodesFromTheName) {
  ASSERT_TRUE(s_ready);
  struct Row {
    const char* subject;
    const char* drfo;    // 1.2.804.2.1.1.1.11.1.4.1.1
    const char* edrpou;  // 1.2.804.2.1.1.1.11.1.4.2.1
    const char* unzr;    // 1.2.804.2.1.1.1.11.1.4.11.1
  } rows[] = {
      {"/C=UA/CN=Особа/serialNumber=TINUA-1234567890", "1234567890", "", ""},
      // Read through the tax-number conversion: the series comes back Cyrillic.
      {"/C=UA/CN=Особа/serialNumber=TINUA-ka123456", "КА123456", "", ""},
      {"/C=UA/CN=Особа/serialNumber=TINUA-12345678901", "", "", ""},
      {"/C=UA/CN=Особа/serialNumber=TAXUA-1234567890", "1234567890", "", ""},
      {"/C=UA/CN=Особа/serialNumber=TAXUA-", "", "", ""},
      // Only the "TINUA-" row is converted.
      {"/C=UA/CN=Особа/serialNumber=PASUA-ka123456", "ka123456", "", ""},
      {"/C=UA/CN=Особа/serialNumber=IDNUA-20000101-01234", "", "", "20000101-01234"},
      {"/C=UA/O=ТОВ/organizationIdentifier=NTRUA-12345678/CN=Печатка", "", "12345678", ""},
      {"/C=UA/O=ТОВ/organizationIdentifier=NTRUA-12345678901/CN=Печатка", "", "", ""},
      // A user id is no serial number.
      {"/C=UA/CN=Особа/UID=TINUA-1234567890", "", "", ""},
  };
  for (const auto& r : rows) {
    IPKICertificate* c = Make(r.subject);
    ASSERT_NE(c, nullptr) << r.subject;
    // Filled with "x" so that a code which is expected empty is seen to be cleared by the call.
    char drfo[64] = "x", edrpou[64] = "x", unzr[64] = "x";
    LPCSTR oids[] = {"1.2.804.2.1.1.1.11.1.4.2.1", "1.2.804.2.1.1.1.11.1.4.1.1", "1.2.804.2.1.1.1.11.1.4.11.1"};
    LPSTR outs[] = {edrpou, drfo, unzr};
    ASSERT_TRUE(m_pFormats->GetCertificateSubjectCodesEx(c, 3, oids, outs)) << r.subject;
    // The codes come out in code page 1251; for rows of digits the conversion changes nothing.
    EXPECT_EQ(std::string(drfo), ToCodePage1251(r.drfo)) << r.subject;
    EXPECT_EQ(std::string(edrpou), ToCodePage1251(r.edrpou)) << r.subject;
    EXPECT_EQ(std::string(unzr), ToCodePage1251(r.unzr)) << r.subject;

    // Without the fallback only directory attributes count: there are none.
    ASSERT_TRUE(m_pFormats->GetCertificateSubjectCodes(c, FALSE, 3, oids, outs));
    // The same buffers held the name's codes a moment ago, so this also shows that they are
    // cleared on each call.
    EXPECT_STREQ(drfo, "");
    EXPECT_STREQ(edrpou, "");

    // The certificate reading's DRFO goes through the same rows.
    char drfoInfo[64] = "x", edrpouInfo[64] = "x";
    // Only the EDRPOU and DRFO outputs are given; the rest are null and not wanted.
    ASSERT_TRUE(m_pFormats->GetCertificateSubjectInfo(c, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr, edrpouInfo, drfoInfo, nullptr, nullptr,
                                                      nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(std::string(drfoInfo), ToCodePage1251(r.drfo)) << r.subject;
    EXPECT_EQ(std::string(edrpouInfo), ToCodePage1251(r.edrpou)) << r.subject;
  }
}

// Follows one subject through the chain a caller uses: the name as text, its serial number part,
// then country and number from the identifier.
TEST_F(OpenSSLSubjects, IdentifiersAndNameParts) {
  ASSERT_TRUE(s_ready);
  IPKICertificate* c = Make("/C=UA/L=Київ/O=ТОВ Тест/CN=Іван Петренко/SN=Петренко/GN=Іван/serialNumber=TINUA-1234567890");
  ASSERT_NE(c, nullptr);
  char subject[1024];
  ASSERT_TRUE(m_pFormats->GetCertificateSubjectInfo(c, subject, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr));
  // Sized as the calls need: 65 and 3 from the name parts, 11 for the longest value of ten
  // characters.
  char serial[65], country[3], value[11];
  m_pFormats->ParseDistinguishedName(subject, serial, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr);
  ASSERT_TRUE(m_pFormats->ParseNaturalPersonIdentifier(serial, country, value));
  EXPECT_STREQ(country, "UA");
  EXPECT_STREQ(value, "1234567890");

  DWORD chars = 0;
  // With no buffer the call reports the length through chars, and "buffer too small" is the
  // expected status.
  ASSERT_EQ(c->GetSubjectName(nullptr, &chars), (DWORD)PKI_E_BUFFER_TOO_SMALL);
  std::vector<WCHAR> wide(chars + 1);
  chars = (DWORD)wide.size();
  ASSERT_EQ(c->GetSubjectName(wide.data(), &chars), 0u);
  // These are the rooms ConvertNameToWide writes to, closing zero included.
  WCHAR cn[65], surname[41], given[33], locality[129], country2[3];
  m_pFormats->ConvertNameToWide(wide.data(), nullptr, country2, nullptr, locality, nullptr, nullptr, cn, surname,
                                given, nullptr);
  EXPECT_EQ(std::wstring(cn), L"Іван Петренко");
  EXPECT_EQ(std::wstring(surname), L"Петренко");
  EXPECT_EQ(std::wstring(given), L"Іван");
  EXPECT_EQ(std::wstring(locality), L"Київ");
  EXPECT_EQ(std::wstring(country2), L"UA");
}

TEST_F(OpenSSLSubjects, CertificateInABundle) {
  ASSERT_TRUE(s_ready);
  for (const char* name : {"alpha", "beta"})
    ASSERT_TRUE(s_dir->Run(std::string("openssl req -new -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ") +
                           "-keyout " + name + ".key -days 30 -out " + name + ".pem -subj '/C=UA/CN=" + name + "'"));
  // The rows below expect alpha at index 0 and beta at index 1.
  ASSERT_TRUE(s_dir->Run("openssl crl2pkcs7 -nocrl -certfile alpha.pem -certfile beta.pem -outform DER -out ab.p7b"));
  // Only the last line of the output is kept, and blanks, colons and the line end are removed,
  // which leaves bare hex digits.
  ASSERT_TRUE(s_dir->Run("openssl x509 -in beta.pem -noout -ext subjectKeyIdentifier | tail -1 | tr -d ' :\\n' > "
                         "beta.ski"));
  Bytes p7b = s_dir->Read("ab.p7b");
  Blob blob = {p7b.size(), p7b.data()};
  IPKISignedData* bundle = nullptr;
  ASSERT_TRUE(m_pFormats->DecodeSignedDataAny(0, &blob, &bundle, nullptr, nullptr));
  Bytes skiHex = s_dir->Read("beta.ski");
  // 40 hex digits are the 20 bytes converted below.
  ASSERT_EQ(skiHex.size(), 40u);
  // The finder compares 32 bytes; the 12 behind the identifier stay zero.
  BYTE betaKeyID[32] = {};
  for (size_t i = 0; i < 20; ++i)
    betaKeyID[i] = (BYTE)std::stoi(std::string(skiHex.begin() + 2 * i, skiHex.begin() + 2 * i + 2), nullptr, 16);
  BYTE otherKeyID[32] = {1};

  // With both criteria given both must fit, so alpha's name with beta's key is not found. "Beta"
  // shows that the subject comparison minds case, and a row with neither criterion is refused.
  struct Row {
    const wchar_t* subject;
    const BYTE* keyID;
    bool found;
    DWORD index;
  } rows[] = {
      {L"C=UA, CN=beta", nullptr, true, 1},  {L"C=UA, CN=alpha", nullptr, true, 0},
      {nullptr, betaKeyID, true, 1},         {L"C=UA, CN=beta", betaKeyID, true, 1},
      {L"C=UA, CN=alpha", betaKeyID, false, 0}, {L"C=UA, CN=Beta", nullptr, false, 0},
      {nullptr, otherKeyID, false, 0},       {nullptr, nullptr, false, 0},
  };
  for (const auto& r : rows) {
    DWORD index = 99;
    EXPECT_EQ(m_pFormats->FindCertificateInList(bundle, r.subject, r.keyID, &index) != 0, r.found)
        << (r.subject ? "subject" : "-") << (r.keyID ? " key" : "");
    // The index is written only on success, so it says nothing for the other rows.
    if (r.found) {
      EXPECT_EQ(index, r.index);
    }
  }
  // The bundle is held by a plain pointer, so it has to be released by hand.
  bundle->Release();
}

}  // namespace
