/*
 * Checks the error texts through the public exports and the formatters against expectations that
 * do not come from the library's own conversion. One set is the rows of ErrorTable.def converted
 * by iconv; the other is the bytes of a golden file, which also catches a wrong text in the table
 * itself. Further tests cover unknown codes, pointer stability, message layout, truncation and
 * null outputs.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "frame/ErrorCodes.h"
#include "VectorFile.h"

namespace {

// Windows-1251 bytes of a UTF-8 text, by the C library rather than winport.
std::string Cp1251(const std::string& utf8) {
  iconv_t cd = iconv_open("CP1251", "UTF-8");
  EXPECT_NE(cd, (iconv_t)-1);
  // One output byte per input byte is enough, because a Windows-1251 character takes one byte and
  // a UTF-8 one at least one.
  std::string in = utf8, out(utf8.size() + 1, '\0');
  char* pIn = &in[0];
  char* pOut = &out[0];
  size_t inLeft = in.size(), outLeft = out.size();
  EXPECT_NE(iconv(cd, &pIn, &inLeft, &pOut, &outLeft), (size_t)-1) << utf8;
  iconv_close(cd);
  // Cuts the unused tail: two Cyrillic letters are 4 bytes in, 5 bytes of room, 3 left over, so 2
  // remain.
  out.resize(out.size() - outLeft);
  return out;
}

struct Row {
  DWORD code;
  const char* name;
  const char* texts[3];
};

const Row kRows[] = {
#define OV_ERROR_ROW(code, name, uk, ru, en) {code, #name, {uk, ru, en}},
#include "frame/ErrorTable.def"
#undef OV_ERROR_ROW
};

const char kUnknownUtf8[] = "Невідома помилка";

TEST(ErrorTexts, EveryCodeInEveryLanguageIsItsWindows1251Text) {
  // Adding a row to the table means changing this count and the two at the end of GoldenBytes.
  ASSERT_EQ(sizeof(kRows) / sizeof(kRows[0]), 48u);
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    for (DWORD lang = 1; lang <= 3; lang++)
      EXPECT_EQ(OVGetErrorLangDesc(row.code, lang), Cp1251(row.texts[lang - 1])) << "language " << lang;
    // Values on both sides of the range 1 to 3 must fall back to the Ukrainian column.
    for (DWORD lang : {0ul, 4ul, 7ul, 0xFFFFFFFFul})
      EXPECT_EQ(OVGetErrorLangDesc(row.code, lang), Cp1251(row.texts[0])) << "language " << lang;
    EXPECT_EQ(OVGetErrorDesc(row.code), Cp1251(row.texts[0]));
  }
}

// The golden file holds the bytes every code must give in every language,
// written independently of the library's table.
TEST(ErrorTexts, GoldenBytes) {
  std::ifstream in(std::string(OV_SOURCE_DIR) + "/core/frame/testdata/ErrorTexts1251.txt");
  ASSERT_TRUE(in) << "golden file missing";
  std::set<DWORD> codes;
  size_t nRows = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#')
      continue;
    std::istringstream fields(line);
    std::string code, hex;
    DWORD lang = 0;
    ASSERT_TRUE(fields >> code >> lang >> hex) << line;
    ovtest::Bytes bytes = ovtest::FromHex(hex);
    std::string expected(bytes.begin(), bytes.end());
    // An unknown line stands for codes that have no row. Its language field is read but not used,
    // as the same bytes are expected for languages 0 to 4.
    if (code == "unknown") {
      for (DWORD unknown : {14ul, 0x8003ul, 65533ul})
        for (DWORD l = 0; l <= 4; l++)
          EXPECT_EQ(OVGetErrorLangDesc(unknown, l), expected);
      continue;
    }
    // Codes in the golden file are decimal, as stoul is called with its default base.
    DWORD dwCode = std::stoul(code);
    codes.insert(dwCode);
    nRows++;
    EXPECT_EQ(OVGetErrorLangDesc(dwCode, lang), expected) << line;
    if (lang == 1) {
      EXPECT_EQ(OVGetErrorDesc(dwCode), expected) << line;
      EXPECT_EQ(OVGetErrorLangDesc(dwCode, 0), expected) << line;
    }
  }
  // The row count shows a missing line, and the set of codes shows one code listed in place of
  // another. Lines for unknown codes are in neither, as they continue before the counting.
  EXPECT_EQ(nRows, 48u * 3);
  EXPECT_EQ(codes.size(), 48u);
}

TEST(ErrorTexts, PublicConstantsMatchTheTable) {
  // The macro turns each table row into two checks. The second fails on a repeated code, whose
  // later row the look-up could never reach because it stops at the first match.
  std::set<DWORD> seen;
#define OV_ERROR_ROW(code, name, uk, ru, en) \
  EXPECT_EQ((DWORD)(name), (DWORD)(code)) << #name; \
  EXPECT_TRUE(seen.insert(code).second) << #name;
#include "frame/ErrorTable.def"
#undef OV_ERROR_ROW
}

TEST(ErrorTexts, UnknownCodesGiveTheUkrainianFallbackInEveryLanguage) {
  for (DWORD code : {14ul, 25ul, 48ul, 98ul, 256ul, 0x8000ul, 0x8003ul, 65533ul, 65536ul, 0x100000000ul}) {
    EXPECT_EQ(OVGetErrorDesc(code), Cp1251(kUnknownUtf8)) << code;
    for (DWORD lang = 0; lang <= 4; lang++)
      EXPECT_EQ(OVGetErrorLangDesc(code, lang), Cp1251(kUnknownUtf8)) << code << " " << lang;
  }
  // Row 65535 is found: its own texts, not the fallback.
  EXPECT_STREQ(OVGetErrorLangDesc(65535, 3), "Unknown error");
}

TEST(ErrorTexts, TextsAreStatic) {
  const char* p = OVGetErrorLangDesc(24, 2);
  // Both sides are plain char pointers, so this compares addresses and not contents: repeated
  // calls must return the same storage.
  EXPECT_EQ(p, OVGetErrorLangDesc(24, 2));
  EXPECT_EQ(OVGetErrorDesc(24), OVGetErrorLangDesc(24, 1));
}

TEST(ErrorTexts, FormatErrorMessage) {
  struct Case {
    BOOL multiline;
    DWORD language;
    const char* expected;
  } cases[] = {
      {FALSE, 0,
       "M. Опис помилки: Виникла помилка при відкритті особистого ключа (невірний пароль чи ключ пошкоджений)"},
      {TRUE, 0,
       "M.\nОпис помилки: Виникла помилка при відкритті особистого ключа (невірний пароль чи ключ пошкоджений)"},
      {FALSE, 3, "M. Error description: Error at opening private key (an incorrect password or key is damaged)"},
      {TRUE, 2,
       "M.\nОписание ошибки: Возникла ошибка при открытии личного ключа (неверный пароль или ключ поврежден)"},
  };
  // Each case runs through the static buffer and a caller's buffer, which must give the same line.
  for (const Case& c : cases) {
    char* p = FormatErrorMessage(24, "M", c.multiline, c.language);
    EXPECT_EQ(std::string(p), Cp1251(c.expected));
    char buffer[1025];
    FormatErrorMessageTo(buffer, "M", 24, c.multiline, c.language);
    EXPECT_EQ(std::string(buffer), Cp1251(c.expected));
  }
  FormatErrorMessageTo(nullptr, "M", 24, FALSE, 0);
}

TEST(ErrorTexts, OverlongMessageIsCutToTheStaticBuffer) {
  std::string message(2000, 'x');
  char* p = FormatErrorMessage(2, message.c_str(), FALSE, 3);
  // The buffer of 1,024 bytes keeps 1,023 characters and the terminator, so nothing after the
  // message is left.
  EXPECT_EQ(strlen(p), 1023u);
}

TEST(ErrorTexts, OutputHelpers) {
  DWORD code = 7;
  char text[8] = "abc";
  ClearErrorOutputs(&code, text);
  EXPECT_EQ(code, 0u);
  EXPECT_STREQ(text, "");
  ClearErrorOutputs(nullptr, nullptr);
  CopyStringIfBuffer(text, "xyz");
  EXPECT_STREQ(text, "xyz");
  CopyStringIfBuffer(nullptr, "xyz");
}

} // namespace
