/*
 * Exercises the message boxes, the bounded report texts and the file helpers. BoxCapture stands in
 * for the operator: it is given the button to answer with and records the text, caption and flags
 * of the boxes. UI mode and error suppression are process-wide, so the first fixture sets them
 * before a test and puts them back after it. Expected texts are UTF-8, and output in Windows-1251
 * goes through FromCp1251 before it is compared.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "frame/LibraryState.h"
#include "frame/OperatorMessages.h"
#include "frame/testing/FrameTestSupport.h"

using frametest::BoxCapture;
using frametest::FromCp1251;

namespace {

// UI mode is saved and restored, while suppression is simply set to 0 on both sides, so a test
// that turns either one off does not affect the next.
class OperatorMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    m_savedUIMode = TheLibraryState().UIMode();
    TheLibraryState().SetUIMode(1);
    SetErrorDisplaySuppressed(0);
  }
  void TearDown() override {
    TheLibraryState().SetUIMode(m_savedUIMode);
    SetErrorDisplaySuppressed(0);
  }
  UINT m_savedUIMode = 1;
};

TEST_F(OperatorMessages, ReportErrorShowsMessageAndDescription) {
  BoxCapture capture(IDOK);
  EXPECT_EQ(ReportError(OV_TEXT("Операція"), 2, FALSE), IDOK);
  ASSERT_EQ(capture.boxes.size(), 1u);
  EXPECT_EQ(capture.boxes[0].text, "Операція\nОпис помилки: Невірний параметр");
  EXPECT_EQ(capture.boxes[0].caption, "Повідомлення оператору");
  // 0x20000 for the default desktop plus 0x10 for MB_ICONERROR.
  EXPECT_EQ(capture.boxes[0].flags, 0x20010u);

  // Code 0 shows the message alone; no message and a code, the description alone.
  ReportError(OV_TEXT("Тільки повідомлення"), 0, FALSE);
  ReportError(nullptr, 2, FALSE);
  ASSERT_EQ(capture.boxes.size(), 3u);
  EXPECT_EQ(capture.boxes[1].text, "Тільки повідомлення");
  EXPECT_EQ(capture.boxes[2].text, "Опис помилки: Невірний параметр");
}

TEST_F(OperatorMessages, WhenNoBoxIsShown) {
  // Each row changes one condition from the state that would show a box: silent call, UI mode off,
  // errors suppressed.
  struct Case {
    UINT uiMode;
    UINT suppressed;
    BOOL silent;
  } cases[] = {{1, 0, TRUE}, {0, 0, FALSE}, {1, 1, FALSE}};
  for (const Case& c : cases) {
    TheLibraryState().SetUIMode(c.uiMode);
    SetErrorDisplaySuppressed(c.suppressed);
    // The capture would answer IDYES, so a result of 0 can only come from the path that shows no
    // box.
    BoxCapture capture(IDYES);
    EXPECT_EQ(ReportError("m", 2, c.silent), 0);
    EXPECT_EQ(AskOperator("m", MB_YESNO, 0, c.silent), 0);
    EXPECT_TRUE(capture.boxes.empty());
  }
}

TEST_F(OperatorMessages, AskOperatorUsesWarningAndCallersButtons) {
  BoxCapture capture(IDYES);
  EXPECT_EQ(AskOperator("q", MB_YESNO, 0, FALSE), IDYES);
  ASSERT_EQ(capture.boxes.size(), 1u);
  // 0x20000, MB_ICONWARNING (0x30) and MB_YESNO (0x4) together.
  EXPECT_EQ(capture.boxes[0].flags, 0x20034u);
}

// UI mode is off, yet the text output must still be filled.
TEST_F(OperatorMessages, TextOutputGetsTheComposedText) {
  TheLibraryState().SetUIMode(0);
  char text[1040];
  ShowOperatorMessage(OV_TEXT("Повідомлення"), 34, text, MB_ICONERROR, FALSE);
  EXPECT_EQ(FromCp1251(text), "Повідомлення\nОпис помилки: Виникла помилка при виконанні криптоперетворень");
  std::string longMessage(3000, 'x');
  ShowOperatorMessage(longMessage.c_str(), 0, text, MB_ICONERROR, FALSE);
  // 3,000 characters are cut to 1,039 plus the terminator, the 1,040 bytes of the output.
  EXPECT_EQ(strlen(text), 1039u);
}

TEST_F(OperatorMessages, ReportErrorExIgnoresUIModeButNotSuppression) {
  TheLibraryState().SetUIMode(0);
  BoxCapture capture(IDOK);
  DWORD code = 99;
  char text[1025];
  // With code 0 the two texts differ: the output carries the description of success, the box only
  // the message. The 99 in code must be overwritten by 0.
  ReportErrorEx(0, &code, OV_TEXT("Готово"), text, TRUE, nullptr, 0);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(FromCp1251(text), "Готово. Опис помилки: Виконано успішно");
  ASSERT_EQ(capture.boxes.size(), 1u);
  EXPECT_EQ(capture.boxes[0].text, "Готово");
  EXPECT_EQ(capture.boxes[0].flags, 0x20010u);

  // Language 3 selects the English description and caption.
  ReportErrorEx(2, &code, OV_TEXT("Крок"), text, TRUE, nullptr, 3);
  ASSERT_EQ(capture.boxes.size(), 2u);
  EXPECT_EQ(capture.boxes[1].text, "Крок. Error description: Incorrect parameter");
  EXPECT_EQ(capture.boxes[1].caption, "Message to the operator");
  // A null code output is skipped, and without a message the text is the description alone.
  ReportErrorEx(2, nullptr, nullptr, text, FALSE, nullptr, 3);
  EXPECT_STREQ(text, "Incorrect parameter");

  SetErrorDisplaySuppressed(1);
  ReportErrorEx(2, &code, "m", nullptr, TRUE, nullptr, 0);
  // Still the two earlier boxes: suppression stops this one although show is TRUE.
  EXPECT_EQ(capture.boxes.size(), 2u);
}

TEST_F(OperatorMessages, AskErrorQuestion) {
  BoxCapture capture(IDNO);
  // The capture would answer IDNO, so IDYES proves that the default was returned without asking.
  EXPECT_EQ(AskErrorQuestion(2, nullptr, "m", nullptr, FALSE, nullptr, 0), IDYES);
  EXPECT_TRUE(capture.boxes.empty());
  EXPECT_EQ(AskErrorQuestion(2, nullptr, "m", nullptr, TRUE, nullptr, 0), IDNO);
  ASSERT_EQ(capture.boxes.size(), 1u);
  EXPECT_EQ(capture.boxes[0].flags, 0x20034u);
}

TEST(ReportTexts, TruncationRule) {
  // In the 40-byte row 36 characters, the dots and the terminator fill the size exactly. In the
  // row of three chunks "12345" leaves 5 bytes, "67" needs 6, so one byte of it is kept before the
  // dots, and "x" then changes nothing.
  struct Case {
    size_t size;
    const char* chunks[3];
    const char* expected;
  } cases[] = {
      {40, {"0123456789012345678901234567890123456789012345", nullptr, nullptr},
       "012345678901234567890123456789012345..."},
      {20, {"short", " and more", nullptr}, "short and more"},
      // A chunk that fits whole only with four bytes to spare.
      {10, {"123456", nullptr, nullptr}, "123456"},
      {10, {"1234567", nullptr, nullptr}, "123456..."},
      {10, {"12345", "67", "x"}, "123456..."},
      {4, {"abc", nullptr, nullptr}, ""},
      {4, {"", nullptr, nullptr}, ""},
  };
  for (const Case& c : cases) {
    char buffer[64];
    // The 0x7F filling shows a write past the size. The first byte is cleared because the "abc"
    // row leaves its buffer untouched and the comparison needs a terminated string.
    memset(buffer, 0x7F, sizeof(buffer));
    buffer[0] = '\0';
    TextBuilder text(buffer, c.size);
    for (const char* chunk : c.chunks)
      if (chunk != nullptr)
        text.Append(chunk);
    EXPECT_STREQ(buffer, c.expected) << c.size;
    EXPECT_EQ(buffer[c.size], 0x7F) << "wrote past the size " << c.size;
  }
  char buffer[40];
  CopyTextTruncated("0123456789012345678901234567890123456789012345", buffer, sizeof(buffer));
  EXPECT_EQ(strlen(buffer), 39u);
  EXPECT_STREQ(buffer + 36, "...");
  // A null text is appended as an empty one, so the terminator replaces the earlier content.
  CopyTextTruncated(nullptr, buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(CopyTextTruncated("x", nullptr, 10), nullptr);
  CopyTextTruncated("Текст", buffer, sizeof(buffer));
  PutSentenceEnd(buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "Текст.\n");
}

TEST(ReportTexts, CMPServerInfo) {
  char buffer[256];
  FormatCMPServerInfoText(nullptr, OV_TEXT("Помилка"), "ca.example", "80", buffer, sizeof(buffer));
  EXPECT_EQ(FromCp1251(buffer), "Помилка.\nDNS-ім'я чи IP-адреса CMP-сервера: ca.example:80.\n");
  // Without a message its line is left out, and without an address no port is looked at.
  FormatCMPServerInfoText(nullptr, nullptr, nullptr, nullptr, buffer, sizeof(buffer));
  EXPECT_EQ(FromCp1251(buffer), "DNS-ім'я чи IP-адреса CMP-сервера: Інформація відсутня.\n");
}

// The process id in the name keeps test processes running at the same time from sharing a file;
// TearDown removes it after each test.
class FileHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    m_path = ::testing::TempDir() + "frame_file_helpers_" + std::to_string(GetCurrentProcessId());
  }
  void TearDown() override { remove(m_path.c_str()); }
  std::string m_path;
};

TEST_F(FileHelpers, RoundTripAndEmptyFile) {
  // The zero in the middle shows that the data is handled by size and not as a string.
  const BYTE data[] = {1, 2, 0, 4, 5};
  ASSERT_EQ(WriteFileData(m_path.c_str(), data, sizeof(data)), 1);
  BYTE* pRead = nullptr;
  DWORD dwSize = 0;
  // The last argument, 7, is the result wanted for an empty file; a file with content gives 1.
  ASSERT_EQ(ReadFileData(m_path.c_str(), &pRead, &dwSize, 7), 1);
  ASSERT_EQ(dwSize, sizeof(data));
  EXPECT_EQ(memcmp(pRead, data, sizeof(data)), 0);
  // The caller owns the returned array and frees it with delete[].
  delete[] pRead;
  char* pszText = nullptr;
  ASSERT_EQ(ReadTextFile(m_path.c_str(), &pszText), 1);
  // Index 5 lies just past the five bytes of data, so the text reader must have added a
  // terminator.
  EXPECT_EQ(pszText[5], '\0');
  delete[] pszText;

  // Writing truncates.
  ASSERT_EQ(WriteFileData(m_path.c_str(), data, 0), 1);
  // Values that are neither null nor zero show that the outputs are reset for an empty file.
  pRead = reinterpret_cast<BYTE*>(1);
  dwSize = 99;
  EXPECT_EQ(ReadFileData(m_path.c_str(), &pRead, &dwSize, 7), 7);
  EXPECT_EQ(pRead, nullptr);
  EXPECT_EQ(dwSize, 0u);
  // The text reader has no separate result for an empty file: it gives 0 and a null text, as for a
  // missing one.
  EXPECT_EQ(ReadTextFile(m_path.c_str(), &pszText), 0);
  EXPECT_EQ(pszText, nullptr);
}

TEST_F(FileHelpers, MissingFile) {
  BYTE* pRead = nullptr;
  DWORD dwSize = 0;
  // The result for an empty file is set to 1 here, so 0 can only mean that the file could not be
  // read.
  EXPECT_EQ(ReadFileData((m_path + ".missing").c_str(), &pRead, &dwSize, 1), 0);
  EXPECT_EQ(pRead, nullptr);
  char* pszText = nullptr;
  EXPECT_EQ(ReadTextFile((m_path + ".missing").c_str(), &pszText), 0);
  // The parent directory does not exist, so the file cannot be created.
  EXPECT_EQ(WriteFileData((m_path + ".no/such/dir").c_str(), reinterpret_cast<const BYTE*>("x"), 1), 0);
}

} // namespace
