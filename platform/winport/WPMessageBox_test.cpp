#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "winport.h"

namespace {

struct Seen {
  std::wstring text, caption;
  UINT type = 0;
  int calls = 0;
};

int Record(LPCWSTR text, LPCWSTR caption, UINT type, void* context) {
  auto* seen = static_cast<Seen*>(context);
  seen->text = text;
  seen->caption = caption;
  seen->type = type;
  ++seen->calls;
  return IDNO;
}

TEST(WPMessageBox, AnInstalledHandlerAnswers) {
  Seen seen;
  WPSetMessageBoxHandler(Record, &seen);
  // The 8-bit form takes Windows-1251.
  EXPECT_EQ(MessageBox(nullptr, "\xc4\xee\xe7\xe2\xee\xeb\xe8\xf2\xe8?", "\xcf\xee\xe2\xb3\xe4\xee\xec\xeb\xe5\xed\xed\xff",
                       0x270044),
            IDNO);
  EXPECT_EQ(seen.text, L"Дозволити?");
  EXPECT_EQ(seen.caption, L"Повідомлення");
  EXPECT_EQ(seen.type, 0x270044u);
  EXPECT_EQ(MessageBoxW(nullptr, L"w", nullptr, MB_OK), IDNO);
  EXPECT_EQ(seen.caption, L"");
  EXPECT_EQ(seen.calls, 2);
  WPSetMessageBoxHandler(nullptr, nullptr);
}

TEST(WPMessageBox, TellsWhetherAHandlerIsInstalled) {
  Seen seen;
  WPSetMessageBoxHandler(nullptr, nullptr);
  EXPECT_FALSE(WPIsMessageBoxHandlerInstalled());
  WPSetMessageBoxHandler(Record, &seen);
  EXPECT_TRUE(WPIsMessageBoxHandlerInstalled());
  // Asking shows nothing.
  EXPECT_EQ(seen.calls, 0);
  WPSetMessageBoxHandler(nullptr, &seen);
  EXPECT_FALSE(WPIsMessageBoxHandlerInstalled());
}

TEST(WPMessageBox, WithoutAHandlerTheDefaultButtonAnswers) {
  struct Case {
    UINT type;
    int answer;
  };
  const Case cases[] = {
      {MB_OK, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
      {MB_RETRYCANCEL, IDRETRY},
      {MB_CANCELTRYCONTINUE | MB_DEFBUTTON3, IDCONTINUE},
      {MB_OK | MB_DEFBUTTON3, IDOK},  // no third button: the first
  };
  // Quiet unless asked: the text goes to standard error only with
  // OV_MESSAGE_BOX_STDERR=1; the answer is the same either way.
  for (const char* echo : {static_cast<const char*>(nullptr), "0", "1"}) {
    if (echo)
      setenv("OV_MESSAGE_BOX_STDERR", echo, 1);
    else
      unsetenv("OV_MESSAGE_BOX_STDERR");
    const bool printing = echo && std::string(echo) == "1";
    for (const Case& c : cases) {
      ::testing::internal::CaptureStderr();
      EXPECT_EQ(MessageBoxW(nullptr, L"Текст", L"Заголовок", c.type), c.answer) << c.type;
      const std::string printed = ::testing::internal::GetCapturedStderr();
      if (printing)
        EXPECT_NE(printed.find("[Заголовок] Текст"), std::string::npos) << printed;
      else
        EXPECT_EQ(printed, "") << (echo ? echo : "unset");
    }
  }
  unsetenv("OV_MESSAGE_BOX_STDERR");
}

}  // namespace
