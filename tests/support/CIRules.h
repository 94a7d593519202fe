#pragma once
// In CI (CI=true, as .ci/run sets it) every tool and server a test needs is
// installed by setup.sh: one that is missing or does not start is a failure
// there, and a skip only on a developer's machine.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

namespace ovtest {

inline bool InCI() {
  const char* psz = getenv("CI");
  return psz != nullptr && strcmp(psz, "true") == 0;
}

}  // namespace ovtest

// Ends the test: FAIL in CI, GTEST_SKIP elsewhere, with the reason streamed.
// An if-else of its own: give it braces under an if.
#define OV_SKIP_UNLESS_CI(why)    \
  if (ovtest::InCI()) {           \
    FAIL() << why;                \
  } else                          \
    GTEST_SKIP() << why
