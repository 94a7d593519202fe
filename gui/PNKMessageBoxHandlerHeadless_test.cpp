// Without a display the box handler answers 0 at once, from any thread:
// a box nobody saw grants nothing. winport alone answers a box with its
// default button.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "PNKMessageBoxHandler.h"
#include "winport.h"

namespace {

TEST(MessageBoxHandlerWithoutDisplay, AnswersZeroAtOnceFromEveryThread) {
  ASSERT_EQ(getenv("DISPLAY"), nullptr);
  EXPECT_EQ(MessageBoxW(nullptr, L"Дозволити?", L"Велмор Орвел-1. Агент підпису", 0x70044), IDYES);

  PNKInstallMessageBoxHandler();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(MessageBoxW(nullptr, L"Дозволити?", L"Велмор Орвел-1. Агент підпису", 0x70044), 0);
  EXPECT_EQ(MessageBox(nullptr, "Question", "Caption", MB_YESNO), 0);
  int fromWorker = -1;
  std::thread worker([&] { fromWorker = MessageBoxW(nullptr, L"Так чи ні?", nullptr, MB_YESNOCANCEL); });
  worker.join();
  EXPECT_EQ(fromWorker, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  WPSetMessageBoxHandler(nullptr, nullptr);
}

}  // namespace
