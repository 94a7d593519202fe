// winport's message boxes through the Panelkit handler: a box from a worker
// thread shows on the main thread and answers with the button pressed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "PNKMessageBoxHandler.h"
#include "PanelkitTestSupport.h"
#include "winport.h"

namespace {

class MessageBoxHandler : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(pnktest::StartApplication()) << "no display"; }
  void SetUp() override { PNKInstallMessageBoxHandler(); }
  void TearDown() override { WPSetMessageBoxHandler(nullptr, nullptr); }
};

const wchar_t kCaption[] = L"Велмор Орвел-1. Агент підпису";
const char kCaptionUtf8[] = "Велмор Орвел-1. Агент підпису";

// The agent's question (Yes and No, information icon, foreground, topmost)
// and other kinds, each button in its place.
TEST_F(MessageBoxHandler, AnswersWithTheButtonPressedFromAWorker) {
  struct Case {
    UINT type;
    const char* press;
    int expected;
    std::vector<std::string> buttons;  // left to right
  } cases[] = {
      {0x70044, "Так", IDYES, {"Ні", "Так"}},
      {0x70044, "Ні", IDNO, {"Ні", "Так"}},
      {MB_YESNOCANCEL | MB_ICONWARNING, "Скасувати", IDCANCEL, {"Скасувати", "Ні", "Так"}},
      {MB_OK | MB_ICONERROR, "OK", IDOK, {"OK"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.press);
    pnktest::BoxAnswer user(kCaptionUtf8, c.press, c.expected == IDYES ? "handler-yes-no" : "");
    int answer = -1;
    pnktest::RunApplicationWhile([&] {
      answer = MessageBoxW(nullptr,
                           L"Web-сайт https://example.ua запитує дозвіл на взаємодію з агентом підпису. Дозволити?",
                           kCaption, c.type);
    });
    ASSERT_TRUE(user.Join());
    EXPECT_EQ(answer, c.expected);
    EXPECT_EQ(user.Buttons(), c.buttons);
  }
}

TEST_F(MessageBoxHandler, AnswersOnTheMainThreadToo) {
  pnktest::BoxAnswer user("Повідомлення оператору", "Так");
  EXPECT_EQ(MessageBox(nullptr, "Question", nullptr, MB_YESNO), IDYES);
  ASSERT_TRUE(user.Join());
}

// No main loop takes the box: it is never shown, and 0 is no consent.
TEST_F(MessageBoxHandler, AnswersZeroWhenTheMainThreadTakesNoWork) {
  int answer = -1;
  auto start = std::chrono::steady_clock::now();
  std::thread worker([&] { answer = MessageBoxW(nullptr, L"Дозволити?", kCaption, 0x70044); });
  worker.join();
  EXPECT_EQ(answer, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
