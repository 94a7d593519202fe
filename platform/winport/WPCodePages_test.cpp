/*
 * Checks the code-page conversions in both directions, using glibc's iconv as an independent
 * reference where it can serve as one. The parameterized suite sends each of the 256 byte values
 * of a page to wide text, compares it with iconv and converts it back. The remaining tests state
 * expected results by hand: characters a page lacks, buffer sizes and error codes, malformed
 * UTF-8, and wide values that are not Unicode. Tests that read the last error after an expected
 * failure rely on the failing call having just set it.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "winport.h"

namespace {

// What glibc's iconv makes of one byte of a page; false when it rejects it.
bool IconvByte(const char* charset, unsigned char byte, uint32_t* out) {
  // UTF-32LE names its byte order, so iconv writes no byte order mark and one character is exactly
  // four bytes.
  iconv_t cd = iconv_open("UTF-32LE", charset);
  // A charset iconv does not know also ends here. The suite then fails on the undefined list
  // instead of passing unnoticed.
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char in[1] = {static_cast<char>(byte)};
  unsigned char result[8];
  char* inp = in;
  char* outp = reinterpret_cast<char*>(result);
  size_t inLeft = 1, outLeft = sizeof result;
  const size_t rc = iconv(cd, &inp, &inLeft, &outp, &outLeft);
  iconv_close(cd);
  // Besides an outright rejection, any output other than a single character counts as no answer.
  if (rc == static_cast<size_t>(-1) || sizeof result - outLeft != 4) return false;
  *out = result[0] | (result[1] << 8) | (result[2] << 16) | (static_cast<uint32_t>(result[3]) << 24);
  return true;
}

struct PageCase {
  UINT page;
  const char* iconvName;
  std::vector<int> undefined;  // bytes iconv rejects; they map to U+00xx
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PageCase.
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.page << " (" << c.iconvName << ")"; }

class WPCodePagesAllBytes : public ::testing::TestWithParam<PageCase> {};

TEST_P(WPCodePagesAllBytes, MatchIconvAndRoundTrip) {
  const PageCase& c = GetParam();
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    WCHAR wide = 0;
    ASSERT_EQ(MultiByteToWideChar(c.page, 0, &byte, 1, &wide, 1), 1) << b;
    uint32_t expected;
    if (IconvByte(c.iconvName, static_cast<unsigned char>(b), &expected)) {
      EXPECT_EQ(static_cast<uint32_t>(wide), expected) << c.page << " byte " << b;
    } else {
      // Where iconv has no answer the byte must be listed as undefined, so a new disagreement
      // shows up. Byte 0x98 of page 1251 is such a case: it becomes U+0098 and still has to
      // round-trip.
      EXPECT_NE(std::find(c.undefined.begin(), c.undefined.end(), b), c.undefined.end()) << b;
      EXPECT_EQ(static_cast<uint32_t>(wide), static_cast<uint32_t>(b));
    }
    char back = 0;
    // Starts as TRUE, so the check below proves that the call itself writes FALSE.
    BOOL usedDefault = TRUE;
    ASSERT_EQ(WideCharToMultiByte(c.page, 0, &wide, 1, &back, 1, nullptr, &usedDefault), 1);
    EXPECT_EQ(back, byte) << c.page << " byte " << b;
    EXPECT_FALSE(usedDefault);
  }
}

// CP_ACP and CP_OEMCP run against the same charsets as 1251 and 866, which pins down the aliases.
INSTANTIATE_TEST_SUITE_P(Pages, WPCodePagesAllBytes,
                         ::testing::Values(PageCase{1251, "CP1251", {0x98}}, PageCase{CP_ACP, "CP1251", {0x98}},
                                           PageCase{866, "CP866", {}}, PageCase{CP_OEMCP, "CP866", {}},
                                           PageCase{20866, "KOI8-R", {}}, PageCase{21866, "KOI8-U", {}}),
                         [](const ::testing::TestParamInfo<PageCase>& info) {
                           return "CodePage" + std::to_string(info.param.page);
                         });

TEST(WPCodePages, CharactersAPageCannotHold) {
  const WCHAR text[] = {L'A', 0x4E2D, 0x0416, 0x1F600, 0};
  char out[8];
  BOOL used = FALSE;
  // Five bytes: four characters, one byte each whether held or replaced, and the NUL counted by
  // -1.
  ASSERT_EQ(WideCharToMultiByte(1251, 0, text, -1, out, sizeof out, nullptr, &used), 5);
  EXPECT_STREQ(out, "A?\xc6?");
  EXPECT_TRUE(used);
  ASSERT_EQ(WideCharToMultiByte(1251, 0, text, -1, out, sizeof out, "#", &used), 5);
  EXPECT_STREQ(out, "A#\xc6#");
  // No look-alike: a Ukrainian letter that 866 lacks is not turned into a Russian one.
  const WCHAR ghe[] = {0x0490, 0};
  ASSERT_EQ(WideCharToMultiByte(866, 0, ghe, -1, out, sizeof out, nullptr, &used), 2);
  EXPECT_STREQ(out, "?");
}

TEST(WPCodePages, LengthsAndBuffers) {
  // -1 counts the NUL; an output size of 0 asks for the length.
  EXPECT_EQ(MultiByteToWideChar(1251, 0, "\xcf\xf0\xe8", -1, nullptr, 0), 4);
  // An explicit length leaves the NUL out of the count.
  EXPECT_EQ(MultiByteToWideChar(1251, 0, "\xcf\xf0\xe8", 3, nullptr, 0), 3);
  WCHAR wide[4];
  ASSERT_EQ(MultiByteToWideChar(1251, 0, "\xcf\xf0\xe8", -1, wide, 4), 4);
  EXPECT_EQ(wide[0], 0x041F);
  EXPECT_EQ(wide[3], 0);
  SetLastError(0);
  // Three places for four characters. The letters are written before the call fails on the NUL,
  // and wide[3] is still 0 from the call above, so wide remains usable below.
  EXPECT_EQ(MultiByteToWideChar(1251, 0, "\xcf\xf0\xe8", -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // Three Cyrillic letters of two bytes each and the NUL make 7; the six bytes of narrow then fall
  // short by the NUL alone.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr), 7);
  char narrow[6];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, narrow, sizeof narrow, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // 1252 has no table here, so it must be refused rather than converted with another page.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "a", 1, wide, 4), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(MultiByteToWideChar(1251, 0, "a", 0, wide, 4), 0);
  EXPECT_EQ(MultiByteToWideChar(1251, 0, nullptr, 1, wide, 4), 0);
}

struct Utf8Case {
  const char* name;
  std::string bytes;
  std::vector<uint32_t> decoded;  // without MB_ERR_INVALID_CHARS
  bool valid;
};

// Each row is decoded leniently and then strictly. Lenient decoding must give one U+FFFD per bad
// byte, so the four bytes of "above range" give four. Strict decoding must match on valid rows and
// fail on the others.
TEST(WPCodePages, Utf8EdgeCases) {
  const Utf8Case cases[] = {
      {"ascii", "az", {'a', 'z'}, true},
      {"two bytes", "\xd0\x96", {0x0416}, true},
      {"three bytes", "\xe2\x82\xac", {0x20AC}, true},
      {"four bytes", "\xf0\x9f\x98\x80", {0x1F600}, true},
      {"last scalar", "\xf4\x8f\xbf\xbf", {0x10FFFF}, true},
      {"embedded NUL", std::string("a\0b", 3), {'a', 0, 'b'}, true},
      {"overlong slash", "\xc0\xaf", {0xFFFD, 0xFFFD}, false},
      {"overlong three", "\xe0\x80\xaf", {0xFFFD, 0xFFFD, 0xFFFD}, false},
      {"surrogate", "\xed\xa0\x80", {0xFFFD, 0xFFFD, 0xFFFD}, false},
      {"above range", "\xf4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}, false},
      {"lone continuation", "a\x80z", {'a', 0xFFFD, 'z'}, false},
      {"truncated", "\xe2\x82", {0xFFFD, 0xFFFD}, false},
      {"bad lead", "\xff", {0xFFFD}, false},
  };
  for (const Utf8Case& c : cases) {
    std::vector<WCHAR> out(16);
    const int n = MultiByteToWideChar(CP_UTF8, 0, c.bytes.data(), static_cast<int>(c.bytes.size()), out.data(), 16);
    ASSERT_EQ(n, static_cast<int>(c.decoded.size())) << c.name;
    for (int i = 0; i < n; ++i) EXPECT_EQ(static_cast<uint32_t>(out[static_cast<size_t>(i)]), c.decoded[static_cast<size_t>(i)]) << c.name;
    SetLastError(0);
    const int strict = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes.data(),
                                           static_cast<int>(c.bytes.size()), out.data(), 16);
    if (c.valid) {
      EXPECT_EQ(strict, n) << c.name;
      // And back to the same bytes.
      char back[16];
      // Only valid rows can return to their bytes; a U+FFFD would come back as EF BF BD.
      const int m = WideCharToMultiByte(CP_UTF8, 0, out.data(), n, back, sizeof back, nullptr, nullptr);
      EXPECT_EQ(std::string(back, static_cast<size_t>(m)), c.bytes) << c.name;
    } else {
      EXPECT_EQ(strict, 0) << c.name;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION)) << c.name;
    }
  }
}

TEST(WPCodePages, WideTextThatIsNoUnicode) {
  const WCHAR bad[] = {L'a', static_cast<WCHAR>(0xD800), static_cast<WCHAR>(0x110000), 0};
  char out[16];
  // One byte for the letter and three for each of the two replacements; the length of 3 leaves out
  // the NUL.
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, bad, 3, out, sizeof out, nullptr, nullptr), 7);
  EXPECT_EQ(std::string(out, 7), "a\xef\xbf\xbd\xef\xbf\xbd");
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, bad, 3, out, sizeof out, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

// Takes U+0400 to U+052F, 304 characters of two bytes each in UTF-8, through the
// measure-then-convert pair of calls and through iconv.
TEST(WPCodePages, Utf8AgreesWithIconvOnEveryCyrillicLetter) {
  std::string text;
  std::vector<WCHAR> wide;
  for (uint32_t c = 0x0400; c < 0x0530; ++c) wide.push_back(static_cast<WCHAR>(c));
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  text.resize(static_cast<size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &text[0], n, nullptr, nullptr);
  iconv_t cd = iconv_open("UTF-8", "UTF-32LE");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::vector<unsigned char> utf32;
  for (WCHAR c : wide)
    for (int i = 0; i < 4; ++i) utf32.push_back(static_cast<unsigned char>(static_cast<uint32_t>(c) >> (8 * i)));
  // Four bytes per character are enough for any UTF-8 output; the unused tail is cut off after the
  // conversion.
  std::string expected(utf32.size(), '\0');
  char* inp = reinterpret_cast<char*>(utf32.data());
  char* outp = &expected[0];
  size_t inLeft = utf32.size(), outLeft = expected.size();
  ASSERT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), static_cast<size_t>(-1));
  iconv_close(cd);
  expected.resize(expected.size() - outLeft);
  EXPECT_EQ(text, expected);
}

}  // namespace
