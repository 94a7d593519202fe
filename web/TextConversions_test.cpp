/*
 * Checks the conversions against the iconv tool, against literal bytes, and at limits that just
 * fit or are one byte or character short. Convert chains the two allocating functions and turns a
 * failure of either into "FAIL", so many cases become plain string comparisons. The iconv test
 * passes its data through files in a temporary folder and needs a shell with iconv.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempFolder.h"
#include "TextConversions.h"

namespace {

// Through the wide form: the 8-bit text in one code page to another, or "FAIL".
std::string Convert(const std::string& text, UINT dwFrom, UINT dwTo, DWORD cbMax = 0) {
  wchar_t* pwsz = nullptr;
  if (!MultiByteToWideText(text.c_str(), &pwsz, dwFrom))
    return "FAIL";
  char* psz = nullptr;
  const BOOL ok = WideToMultiByteText(pwsz, cbMax, &psz, dwTo);
  // Freed before ok is looked at, so the wide text is released on both paths.
  delete[] pwsz;
  if (!ok)
    return "FAIL";
  std::string out(psz);
  delete[] psz;
  return out;
}

TEST(TextConversions, Windows1251AgreesWithIconv) {
  std::string all;
  // Byte 0 is left out because it would end the text at c_str(), and 0x98 because iconv refuses
  // it, as the printf of octal 230 below confirms.
  for (int b = 1; b < 256; b++)
    if (b != 0x98)
      all += static_cast<char>(b);
  const std::string sample = "Ґанок, їжак, єнот, ірис і ЙОГУРТ: Україна № 5 — «так»";
  ovtest::TempFolder dir;
  dir.Write("all", std::vector<uint8_t>(all.begin(), all.end()));
  dir.Write("sample", std::vector<uint8_t>(sample.begin(), sample.end()));
  ASSERT_TRUE(dir.Run("iconv -f CP1251 -t UTF-8 all > all.utf8 && iconv -f UTF-8 -t CP1251 sample > sample.1251"));
  EXPECT_FALSE(dir.Run("printf '\\230' | iconv -f CP1251 -t UTF-8"));
  const std::vector<uint8_t> utf8 = dir.Read("all.utf8");
  const std::vector<uint8_t> cp1251 = dir.Read("sample.1251");
  EXPECT_EQ(Convert(all, 1251, CP_UTF8), std::string(utf8.begin(), utf8.end()));
  EXPECT_EQ(Convert(std::string(utf8.begin(), utf8.end()), CP_UTF8, 1251), all);
  EXPECT_EQ(Convert(sample, CP_UTF8, 1251), std::string(cp1251.begin(), cp1251.end()));
  EXPECT_EQ(Convert(std::string(cp1251.begin(), cp1251.end()), 1251, CP_UTF8), sample);
  // The byte 1251 leaves without a character keeps its value both ways.
  EXPECT_EQ(Convert("\x98", 1251, CP_UTF8), "\xC2\x98");
  EXPECT_EQ(Convert("\xC2\x98", CP_UTF8, 1251), "\x98");
}

TEST(TextConversions, WhatDoesNotConvertFails) {
  // In order: a cut-off sequence, a stray continuation byte, an overlong form, an encoded
  // surrogate, a value above U+10FFFF, a byte UTF-8 never uses, two texts with characters the
  // target page lacks, and an unknown code page.
  struct {
    std::string text;
    UINT from, to;
  } rows[] = {
      {"\xC3", CP_UTF8, 1251},          {"a\x80z", CP_UTF8, 1251},       {"\xC0\xAF", CP_UTF8, 1251},
      {"\xED\xA0\x80", CP_UTF8, 1251},  {"\xF4\x90\x80\x80", CP_UTF8, 1251}, {"\xFF", CP_UTF8, CP_UTF8},
      {"日本", CP_UTF8, 1251},           {"€ ok", CP_UTF8, 866},           {"x", 12345, CP_UTF8},
  };
  for (const auto& row : rows)
    EXPECT_EQ(Convert(row.text, row.from, row.to), "FAIL") << row.text;
  wchar_t* pwsz = nullptr;
  // A valid first character does not save the call: the cut-off second one fails it whole.
  EXPECT_FALSE(UTF8ToWideText("\xC3\xA9\xC3", 3, &pwsz));
  EXPECT_FALSE(UTF8ToWideText("x", 0, &pwsz));
  char* psz = nullptr;
  DWORD cb = 0;
  // Half of a surrogate pair is no character by itself, so it has no UTF-8 form.
  const wchar_t lone[] = {0xD83D, 0};
  EXPECT_FALSE(WideToUTF8Text(lone, &psz, &cb, TRUE));
}

TEST(TextConversions, LimitsCountBytesOfTheTargetPage) {
  EXPECT_EQ(Convert("abcde", 1251, 1251, 5), "abcde");
  EXPECT_EQ(Convert("abcdef", 1251, 1251, 5), "FAIL");
  EXPECT_EQ(Convert("abcdef", 1251, 1251, 0), "abcdef");
  // Byte 0xBF is one byte in 1251 but two in UTF-8, so "abc" plus it makes exactly 5 bytes and
  // "abcd" plus it makes 6.
  EXPECT_EQ(Convert("abc\xBF", 1251, CP_UTF8, 5), "abc\xD1\x97");
  EXPECT_EQ(Convert("abcd\xBF", 1251, CP_UTF8, 5), "FAIL");
  char buffer[6];
  EXPECT_TRUE(WideToMultiByteBuffer(L"abcde", 5, buffer, 1251));
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_FALSE(WideToMultiByteBuffer(L"abcdef", 5, buffer, 1251));
  EXPECT_TRUE(WideToMultiByteBuffer(L"", 0, buffer, 1251));
  EXPECT_FALSE(WideToMultiByteBuffer(L"a", 0, buffer, 1251));
  wchar_t wide[4];
  EXPECT_TRUE(MultiByteToWideBuffer("abc", 3, wide, 1251));
  EXPECT_EQ(std::wstring(wide), L"abc");
  EXPECT_FALSE(MultiByteToWideBuffer("abcd", 3, wide, 1251));
}

TEST(TextConversions, UTF8FormsOfTheMessageLayer) {
  wchar_t* pwsz = nullptr;
  // Exactly the bytes given, no terminator needed.
  ASSERT_TRUE(UTF8ToWideText("\xD1\x97zzz", 3, &pwsz));
  // The three bytes are a two-byte character and one "z"; the other two are not read.
  EXPECT_EQ(std::wstring(pwsz), L"\u0457z");
  delete[] pwsz;
  char* psz = nullptr;
  DWORD cb = 0;
  ASSERT_TRUE(WideToUTF8Text(L"\u0457\U0001F600", &psz, &cb, TRUE));
  // cb is 2 + 4 = 6 without the NUL, so reading cb + 1 bytes shows that the NUL is still in the
  // buffer.
  EXPECT_EQ(std::string(psz, cb + 1), std::string("\xD1\x97\xF0\x9F\x98\x80", 7));
  delete[] psz;
  ASSERT_TRUE(WideToUTF8Text(L"ab", &psz, &cb, FALSE));
  EXPECT_EQ(cb, 3u);
  delete[] psz;
  ASSERT_TRUE(MultiByteToWideText(nullptr, &pwsz, 1251));
  EXPECT_EQ(pwsz[0], 0);
  delete[] pwsz;
}

}  // namespace
