/*
 * Checks MBString's conversions, its replacement of earlier text and its null and failure results
 * on one reused object.
 */
#include <gtest/gtest.h>

#include "frame/MBString.h"

namespace {

TEST(MBString, ConvertsBetweenCodePages) {
  const char cp1251[] = "\xCF\xB3\xE4\xEF\xE8\xF1";  // "Підпис"
  MBString s;
  ASSERT_TRUE(s.SetString(cp1251, 1251, 65001));
  EXPECT_STREQ(s.m_pszText, "Підпис");
  EXPECT_EQ(s.m_uCodePage, 65001u);
  // A second call replaces the first text.
  ASSERT_TRUE(s.SetString(cp1251, 1251, 1251));
  EXPECT_STREQ(s.m_pszText, cp1251);
  ASSERT_TRUE(s.SetWideString(L"Ключ", 1251));
  EXPECT_STREQ(s.m_pszText, "\xCA\xEB\xFE\xF7");
  ASSERT_TRUE(s.SetWideString(nullptr, 1251));
  EXPECT_EQ(s.m_pszText, nullptr);
  ASSERT_TRUE(s.SetString(nullptr, 1251, 65001));
  EXPECT_EQ(s.m_pszText, nullptr);
  // 12345 is not a code page the conversion accepts, so the size query fails and the text stays
  // null.
  EXPECT_FALSE(s.SetString("x", 12345, 65001));
  EXPECT_EQ(s.m_pszText, nullptr);
}

} // namespace
