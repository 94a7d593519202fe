#ifndef OVSIGN_CMS_SESSIONTESTSUPPORT_H
#define OVSIGN_CMS_SESSIONTESTSUPPORT_H

// What the session tests share: the library started once per suite over the
// signing fixtures, the fixture users' keys read as the current key, the
// sessions a test opened (destroyed after it), and patterned data.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keys/testing/PrivateKeyTestSupport.h"
#include "ovsign.h"

namespace sessiontest {

using Bytes = std::vector<uint8_t>;
using keytest::FixtureContainer;
using keytest::FixtureUser;

inline Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  uint32_t x = 0x2545F491u * (seed + 3);
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = (uint8_t)(x >> 23);
  }
  return b;
}

// Library memory handed out, as bytes; the memory is freed.
inline Bytes TakeMemory(BYTE* p, DWORD n) {
  Bytes out(p, p + n);
  OVFreeMemory(p);
  return out;
}

class SessionFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_library = new keytest::FixtureLibrary();
    std::string why;
    s_started = s_library->Start(&why);
    s_why = why;
  }
  static void TearDownTestSuite() {
    delete s_library;
    s_library = nullptr;
  }
  void SetUp() override {
    if (!s_started && s_why == "no real algobase")
      GTEST_SKIP() << s_why;
    ASSERT_TRUE(s_started) << s_why;
  }
  void TearDown() override {
    for (OrvelSession* s : m_open)
      OVSessionDestroy(s);
  }

  static void ReadKey(FixtureUser user) { ASSERT_EQ(s_library->ReadKey(user, FixtureContainer::PFX), 0u); }
  OrvelSession* Keep(OrvelSession* s) {
    m_open.push_back(s);
    return s;
  }
  void Drop(OrvelSession* s) {
    OVSessionDestroy(s);
    for (auto it = m_open.begin(); it != m_open.end(); ++it)
      if (*it == s) {
        m_open.erase(it);
        break;
      }
  }

  static inline keytest::FixtureLibrary* s_library = nullptr;
  static inline bool s_started = false;
  static inline std::string s_why;
  std::vector<OrvelSession*> m_open;
};

}  // namespace sessiontest

#endif
