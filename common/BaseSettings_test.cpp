/*
 * Tests how BaseSettings::GetString copes with a value that changes between its size query and its
 * read. The fixture puts ChangingWriter::Query into the shared table s_RegInterface, where it
 * forwards to the real query and then rewrites the value, as long as s_nChanges lasts. The hook
 * must go in after the first value is written and come out in TearDown, since the table outlives
 * the test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "BaseSettings.h"
#include "settings/testing/SettingsTestSupport.h"

namespace {

const char kBase[] = "SOFTWARE\\BaseSettingsTest";
const char kSection[] = "SOFTWARE\\BaseSettingsTest\\Section";

// Another writer that replaces the value between the size query and the read
// of BaseSettings::GetString, as many times as asked.
struct ChangingWriter {
  static int s_nChanges;
  static LSTATUS (*s_pfnQuery)(HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);

  static LSTATUS Query(HKEY hKey, LPCSTR pszName, LPDWORD pReserved, LPDWORD pdwType, LPBYTE pData, LPDWORD pcb) {
    LSTATUS status = s_pfnQuery(hKey, pszName, pReserved, pdwType, pData, pcb);
    // Only size queries, those without a buffer, trigger a change. The real query has already run,
    // so the caller gets the old size while the new text is in place.
    if (pData == nullptr && s_nChanges > 0) {
      // Each change is longer than the last.
      std::string text(static_cast<size_t>(20 + 10 * s_nChanges--), 'g');
      HKEY hWrite = nullptr;
      DWORD dwDisposition = 0;
      if (s_RegInterface.pfnRegCreateKeyEx(HKEY_CURRENT_USER, kSection, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           OV_REG_WRITE, nullptr, &hWrite, &dwDisposition) == ERROR_SUCCESS) {
        s_RegInterface.pfnRegSetValueEx(hWrite, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                        static_cast<DWORD>(text.size() + 1));
        s_RegInterface.pfnRegCloseKey(hWrite);
      }
    }
    return status;
  }
};
int ChangingWriter::s_nChanges = 0;
LSTATUS (*ChangingWriter::s_pfnQuery)(HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD) = nullptr;

class BaseSettingsRead : public ::testing::Test {
 protected:
  void SetUp() override {
    m_settings.SetBaseRegKey(HKEY_CURRENT_USER, kBase);
    ASSERT_TRUE(m_settings.SetString("Section", "Value", "short"));
    ChangingWriter::s_pfnQuery = s_RegInterface.pfnRegQueryValueEx;
    s_RegInterface.pfnRegQueryValueEx = &ChangingWriter::Query;
  }
  void TearDown() override {
    s_RegInterface.pfnRegQueryValueEx = ChangingWriter::s_pfnQuery;
    // A test may end with changes left over; clearing the count keeps them out of the next one.
    ChangingWriter::s_nChanges = 0;
  }
  settingstest::TempSettingsFile m_file{"basesettings"};
  BaseSettings m_settings{0, nullptr};
};

TEST_F(BaseSettingsRead, StringThatGrowsBetweenSizeAndReadIsReadAgain) {
  // The first size query reports 6 bytes for "short", then 20 + 10 * 2 = 40 letters are written
  // and the read does not fit. The second reports 41, then 30 letters are written, which fit and
  // are returned.
  ChangingWriter::s_nChanges = 2;
  char szText[257] = "";
  ASSERT_TRUE(m_settings.GetString("Section", "Value", szText, 256));
  EXPECT_EQ(std::string(szText), std::string(30, 'g'));
}

TEST_F(BaseSettingsRead, StringThatNeverSettlesFailsAndLeavesTheOutput) {
  // The first change writes 20 + 10 * 1000 = 10020 letters, so the next size query is far above
  // the 257 bytes allowed and the call fails.
  ChangingWriter::s_nChanges = 1000;
  char szText[257] = "kept";
  EXPECT_FALSE(m_settings.GetString("Section", "Value", szText, 256));
  EXPECT_STREQ(szText, "kept");
}

TEST_F(BaseSettingsRead, StringThatGrowsPastTheLimitFails) {
  // The 6 bytes of "short" pass the limit of 21, but the 30 letters written next need 31, so the
  // second size query ends the call.
  ChangingWriter::s_nChanges = 1;
  char szText[21] = "kept";
  EXPECT_FALSE(m_settings.GetString("Section", "Value", szText, 20));
  EXPECT_STREQ(szText, "kept");
}

} // namespace
