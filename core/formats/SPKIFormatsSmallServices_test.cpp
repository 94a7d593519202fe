// The adapter's small services: "-S" CRL names, hex fingerprints and long
// numbers, the registration-record sizes and the code table.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/SPKIFormats.h"

namespace {

// `two` holds two digits and the terminator, so snprintf has room for any byte value; an empty
// vector gives an empty string.
std::string Hex(const std::vector<uint8_t>& b) {
  std::string s;
  char two[3];
  for (uint8_t x : b) snprintf(two, sizeof two, "%02X", x), s += two;
  return s;
}

class SmallServices : public ::testing::Test {
 protected:
  // The three null arguments limit these tests to operations that work from their parameters
  // alone.
  SPKIFormats f{nullptr, nullptr, nullptr};
};

// A positive number goes in as "-S<n>" before the extension and replaces a suffix already there,
// so S12 with 7 gives S7; zero strips it. The URL row has dots in its host, so only the last dot
// may start the extension.
TEST_F(SmallServices, NamesWithSuffixNumbers) {
  struct {
    const char* name;
    int32_t number;
    const char* out;
  } rows[] = {
      {"CA-3A1B2C3D-Full.crl", 2, "CA-3A1B2C3D-Full-S2.crl"},
      {"CA-3A1B2C3D-Full-S2.crl", 3, "CA-3A1B2C3D-Full-S3.crl"},
      {"CA-3A1B2C3D-Full-S2.crl", 0, "CA-3A1B2C3D-Full.crl"},
      {"CA-3A1B2C3D-Delta-S12.crl", 7, "CA-3A1B2C3D-Delta-S7.crl"},
      {"crl", 4, "crl-S4"},
      {"crl-S4", 0, "crl"},
      {"CA-3A1B2C3D-Full.crl", 0, "CA-3A1B2C3D-Full.crl"},
      {"http://ca.example.ua/download/crls/CA-1234ABCD-Full.crl", 5,
       "http://ca.example.ua/download/crls/CA-1234ABCD-Full-S5.crl"},
  };
  for (const auto& r : rows) {
    char out[256] = {};
    ASSERT_TRUE(f.MakeNameWithSuffix(r.name, r.number, out)) << r.name;
    EXPECT_STREQ(out, r.out) << r.name << " " << r.number;
  }
  char out[16];
  EXPECT_FALSE(f.MakeNameWithSuffix("", 1, out));
  EXPECT_TRUE(f.MakeNameWithSuffix("", 1, nullptr));  // nothing asked for

  int32_t number = -1;
  LPCSTR suffix = nullptr;
  EXPECT_FALSE(f.ParseNameSuffixNumber("CA-3A1B2C3D-Full.crl", &suffix, &number));
  // Kept in a variable because the suffix comes back as a pointer into the caller's own text:
  // EXPECT_EQ compares addresses here, and the expected one is that of "-S12.crl".
  const char* numbered = "CA-3A1B2C3D-Full-S12.crl";
  ASSERT_TRUE(f.ParseNameSuffixNumber(numbered, &suffix, &number));
  EXPECT_EQ(number, 12);
  EXPECT_EQ(suffix, numbered + strlen("CA-3A1B2C3D-Full"));
  EXPECT_FALSE(f.ParseNameSuffixNumber("plain", nullptr, nullptr));
}

TEST_F(SmallServices, FingerprintTexts) {
  struct {
    const char* text;
    size_t size;
    const char* bytes;
  } rows[] = {
      {"0A 1B", 4, "00000A1B"},         {"ABC", 2, "00BC"},       {"010203", 2, "0203"},
      {"de ad be ef", 4, "DEADBEEF"},   {"", 3, "000000"},        {"  7f  ", 1, "7F"},
  };
  for (const auto& r : rows) {
    // Filled with 0xEE so that the expected zeros prove the padding is written. Bytes are
    // right-aligned: in two bytes "010203" keeps its last two, and the unpaired leading digit of
    // "ABC" is dropped.
    std::vector<uint8_t> buffer(r.size, 0xEE);
    ASSERT_TRUE(f.ParseFingerprintHex(r.text, buffer.data(), (DWORD)buffer.size()));
    EXPECT_EQ(Hex(buffer), r.bytes) << "'" << r.text << "'";
  }
}

TEST_F(SmallServices, LongNumbers) {
  char text[2 * 600 * 3 + 1];
  std::vector<uint8_t> number(76, 0);
  number[75] = 0x80;
  // The first flag keeps one zero byte in front of the value 0x80, the second puts a blank after
  // each byte.
  ASSERT_TRUE(f.FormatBigNumberHex(number.data(), TRUE, FALSE, text));
  EXPECT_STREQ(text, "0080");
  ASSERT_TRUE(f.FormatBigNumberHex(number.data(), FALSE, FALSE, text));
  EXPECT_STREQ(text, "80");
  number[0] = 0x91;  // no zero byte in front of it to keep
  ASSERT_TRUE(f.FormatBigNumberHex(number.data(), TRUE, FALSE, text));
  EXPECT_EQ(strlen(text), 152u);
  EXPECT_EQ(std::string(text, 4), "9100");
  std::vector<uint8_t> zero(76, 0);
  ASSERT_TRUE(f.FormatBigNumberHex(zero.data(), TRUE, TRUE, text));
  EXPECT_STREQ(text, "00 ");

  std::vector<uint8_t> hash(152, 0);
  // Leading zero bytes are skipped, leaving two; the spaced form ends in a blank as well.
  hash[150] = 0x12, hash[151] = 0xAB;
  ASSERT_TRUE(f.FormatCertificateHashHex(hash.data(), TRUE, text));
  EXPECT_STREQ(text, "12 AB ");

  std::vector<uint8_t> exponent(600, 0);
  // Gives 01 00 01: only leading zeros go, the one at index 598 stays.
  exponent[597] = 1, exponent[599] = 1;
  f.FormatLongNumberHex(exponent.data(), FALSE, text);
  EXPECT_STREQ(text, "010001");
  std::vector<uint8_t> empty(600, 0);
  f.FormatLongNumberHex(empty.data(), FALSE, text);
  EXPECT_STREQ(text, "00");
}

TEST_F(SmallServices, RegistrationRecordSizesAndCodes) {
  // The index plus one is the record version, and sizes must match exactly: 2000 lies between two
  // of them and is refused.
  const ULONGLONG sizes[] = {1830, 1937, 2194, 2197, 2212, 2823, 2827};
  for (DWORD v = 1; v <= 7; ++v) {
    DWORD version = 0;
    ULONGLONG size = 0;
    ASSERT_TRUE(f.GetUserInfoRecordVersion(sizes[v - 1], &version));
    EXPECT_EQ(version, v);
    ASSERT_TRUE(f.GetUserInfoRecordSize(v, &size));
    EXPECT_EQ(size, sizes[v - 1]);
  }
  EXPECT_FALSE(f.GetUserInfoRecordVersion(2000, nullptr));
  EXPECT_FALSE(f.GetUserInfoRecordSize(0, nullptr));
  EXPECT_FALSE(f.GetUserInfoRecordSize(8, nullptr));

  const DWORD codes[][2] = {{365, 1}, {373, 2}, {377, 3}};
  for (const auto& c : codes) {
    DWORD index = 0, code = 0;
    ASSERT_TRUE(f.CodeToIndex(c[0], &index));
    EXPECT_EQ(index, c[1]);
    ASSERT_TRUE(f.IndexToCode(c[1], &code));
    EXPECT_EQ(code, c[0]);
  }
  EXPECT_FALSE(f.CodeToIndex(366, nullptr));
  EXPECT_FALSE(f.IndexToCode(0, nullptr));
  EXPECT_FALSE(f.IndexToCode(4, nullptr));
}

}  // namespace
