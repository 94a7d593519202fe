/*
 * Checks that ov::Guard returns its body's result, or a fixed failure value when the body throws,
 * and that ov::GuardThunk hands the exception to a mapper instead. The parameterised cases run
 * each exception through both forms of Guard, with and without a separate value for memory
 * exhaustion.
 */
#include "Guard.h"

#include <gtest/gtest.h>

#include <new>
#include <ostream>
#include <stdexcept>
#include <string>

namespace {

constexpr int kFailure = 15;
constexpr int kNoMemory = 7;

TEST(Guard, PassesTheBodysResultThrough) {
  EXPECT_EQ(ov::Guard(kFailure, [] { return 3; }), 3);
  EXPECT_EQ(ov::Guard(kFailure, kNoMemory, [] { return 0; }), 0);
}

struct ThrowCase {
  const char* name;
  void (*raise)();
  int withOneValue;
  int withMemoryValue;
};

// GoogleTest finds this overload by the argument's type and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const ThrowCase& c, std::ostream* os) { *os << c.name; }

class GuardThrows : public testing::TestWithParam<ThrowCase> {};

// The exception carries a secret; the guard must neither let it out nor
// write it anywhere.
TEST_P(GuardThrows, ReturnsTheLibrarysValueAndReportsNothing) {
  const ThrowCase& c = GetParam();
  // Capturing starts before both guarded calls and ends after them, so output from either one
  // would fail the test.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int one = ov::Guard(kFailure, [&]() -> int {
    c.raise();
    return 0;
  });
  const int two = ov::Guard(kFailure, kNoMemory, [&]() -> int {
    c.raise();
    return 0;
  });
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(one, c.withOneValue);
  EXPECT_EQ(two, c.withMemoryValue);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

INSTANTIATE_TEST_SUITE_P(
    All, GuardThrows,
    testing::Values(ThrowCase{"RuntimeError", [] { throw std::runtime_error("password=Secret123"); }, kFailure, kFailure},
                    ThrowCase{"BadAlloc", [] { throw std::bad_alloc(); }, kFailure, kNoMemory},
                    ThrowCase{"NotAnException", [] { throw std::string("Secret123"); }, kFailure, kFailure}),
    [](const testing::TestParamInfo<ThrowCase>& i) { return std::string(i.param.name); });

TEST(GuardThunk, HandsTheExceptionToTheMapperAndRunsVoidBodies) {
  bool seen = false;
  ov::GuardThunk([]() { throw std::bad_alloc(); }, [&](const std::exception_ptr& e) { seen = ov::IsOutOfMemory(e); });
  EXPECT_TRUE(seen);
  // A thrown int is not a std::bad_alloc, so the mapper takes the second branch and its 2 becomes
  // the call's result.
  const long r = ov::GuardThunk([]() -> long { throw 1; }, [](const std::exception_ptr& e) {
    return ov::IsOutOfMemory(e) ? 1L : 2L;
  });
  EXPECT_EQ(r, 2L);
}

}  // namespace
