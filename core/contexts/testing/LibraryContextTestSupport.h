#ifndef OVSIGN_CONTEXTS_TESTING_LIBRARYCONTEXTTESTSUPPORT_H
#define OVSIGN_CONTEXTS_TESTING_LIBRARYCONTEXTTESTSUPPORT_H

// A started library with one library context, freed after the test (a test
// that frees it itself sets h to null).

#include "cms/testing/CryptoExportsTestSupport.h"
#include "ovsign.h"

namespace contexttest {

class LibraryContextTest : public cryptotest::CryptoLibraryTest {
 protected:
  void SetUp() override {
    CryptoLibraryTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    ASSERT_EQ(OVCtxCreate(&h), 0u);
  }
  void TearDown() override {
    OVCtxFree(h);
    CryptoLibraryTest::TearDown();
  }
  void* h = nullptr;
};

} // namespace contexttest

#endif
