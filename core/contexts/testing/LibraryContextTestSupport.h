#ifndef OVSIGN_CONTEXTS_TESTING_LIBRARYCONTEXTTESTSUPPORT_H
#define OVSIGN_CONTEXTS_TESTING_LIBRARYCONTEXTTESTSUPPORT_H

// A started library with one library context, freed after the test (a test
// that frees it itself sets h to null).

#include <vector>

#include "cms/testing/CryptoExportsTestSupport.h"
#include "keys/testing/PrivateKeyTestSupport.h"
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

// FixtureContextTest: the same over the suite's library of the shared
// fixtures; the key contexts in m_keys are freed before the context.
class FixtureContextTest : public keytest::FixtureLibrarySuite {
 protected:
  void SetUp() override {
    keytest::FixtureLibrarySuite::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    ASSERT_EQ(OVCtxCreate(&h), 0u);
  }
  void TearDown() override {
    for (void* hKey : m_keys)
      OVCtxFreePrivateKey(hKey);
    if (h != nullptr)
      OVCtxFree(h);
  }
  void* h = nullptr;
  std::vector<void*> m_keys;
};

} // namespace contexttest

#endif
