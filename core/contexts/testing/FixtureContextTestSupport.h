#ifndef OVSIGN_CONTEXTS_TESTING_FIXTURECONTEXTTESTSUPPORT_H
#define OVSIGN_CONTEXTS_TESTING_FIXTURECONTEXTTESTSUPPORT_H

// The library started over the signing fixtures (one start for the suite)
// with one library context h per test; the key contexts a test keeps in
// m_keys are freed after it, then h. A suite with media of its own sets up
// s_library itself, as keytest::FixtureLibrarySuite says.

#include <cstdint>
#include <string>
#include <vector>

#include "keys/testing/PrivateKeyTestSupport.h"
#include "ovsign.h"

namespace contexttest {

class FixtureContextTest : public keytest::FixtureLibrarySuite {
 protected:
  using Bytes = std::vector<uint8_t>;

  void SetUp() override {
    keytest::FixtureLibrarySuite::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    ASSERT_EQ(OVCtxCreate(&h), 0u);
  }
  void TearDown() override {
    for (void* k : m_keys)
      OVCtxFreePrivateKey(k);
    m_keys.clear();
    OVCtxFree(h);
    h = nullptr;
  }

  static const ovtest::SigningFixtures& Fixtures() { return s_library->Fixtures(); }
  static Bytes Certificate(ovtest::FixtureUser user) {
    return ovtest::SigningFixtures::Read(Fixtures().Certificate(user));
  }
  // A new key context of h over the user's key file, kept for freeing (null
  // when it cannot be read, which fails the test).
  void* Key(ovtest::FixtureUser user, ovtest::FixtureContainer kind = ovtest::FixtureContainer::PFX) {
    void* hKey = nullptr;
    const std::string path = Fixtures().Container(user, kind);
    EXPECT_EQ(OVCtxReadPrivateKeyFile(h, path.c_str(), ovtest::SigningFixtures::Password(), &hKey, nullptr), 0u);
    if (hKey != nullptr)
      m_keys.push_back(hKey);
    return hKey;
  }

  void* h = nullptr;
  std::vector<void*> m_keys;
};

}  // namespace contexttest

#endif
