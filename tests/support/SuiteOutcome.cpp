// ctest runs a test suite per process (cmake/OVSuiteTests.cmake): when every
// test that ran was skipped and nothing failed, the marker below tells ctest
// to report the entry as skipped rather than passed.

#include <gtest/gtest.h>

#include <stdio.h>

namespace {

class SuiteOutcome : public testing::EmptyTestEventListener {
  void OnTestProgramEnd(const testing::UnitTest& unit) override {
    if (unit.Passed() && unit.successful_test_count() == 0 && unit.skipped_test_count() > 0) {
      printf("[ ALL SKIPPED ] %d tests\n", unit.skipped_test_count());
      fflush(stdout);
    }
  }
};

const bool s_bSuiteOutcome = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new SuiteOutcome);
  return true;
}();

}  // namespace
