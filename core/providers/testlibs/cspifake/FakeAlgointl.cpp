// Fake algointl: each entry point of the provider's list counts its calls
// and answers success (TRUE, or a non-null handle) unless a test has told it
// to fail or to throw. Buffers are left as they are. Built from the same
// list as the facade's table, so it never misses a name by accident.

// The entry points ignore their arguments.
#pragma GCC diagnostic ignored "-Wunused-parameter"

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "algointl/AlgointlApi.h"

namespace {

struct Rule {
  int skip = 0;    // calls that still succeed first
  int times = 0;   // then this many fail (-1: all)
  bool bThrow = false;
};

std::mutex s_lock;
std::map<std::string, int> s_calls;
std::map<std::string, Rule> s_rules;
BYTE s_state[64];

// true when this call is to fail.
bool Fails(const char* pszName) {
  std::lock_guard<std::mutex> g(s_lock);
  ++s_calls[pszName];
  auto it = s_rules.find(pszName);
  if (it == s_rules.end()) return false;
  Rule& r = it->second;
  if (r.skip > 0) {
    --r.skip;
    return false;
  }
  if (r.times == 0) return false;
  if (r.times > 0) --r.times;
  if (r.bThrow) throw std::runtime_error(pszName);
  return true;
}

template <class R>
R Answer(const char* pszName) {
  bool bFail = Fails(pszName);
  if constexpr (std::is_pointer_v<R>) {
    return bFail ? nullptr : static_cast<R>(s_state);
  } else {
    return bFail ? R(0) : R(1);
  }
}

}  // namespace

// A name can be left out of a build by defining FAKE_LEAVE_OUT_<name> as
// "~, 1"; the entry macro then expands to nothing for it.
#define FAKE_CAT_(a, b) a##b
#define FAKE_CAT(a, b) FAKE_CAT_(a, b)
#define FAKE_SECOND_(a, b, ...) b
#define FAKE_SECOND(...) FAKE_SECOND_(__VA_ARGS__)
#define FAKE_IS_LEFT_OUT(name) FAKE_SECOND(FAKE_CAT(FAKE_LEAVE_OUT_, name), 0, ~)
#define FAKE_WHEN_0(ret, name, params) \
  OV_EXPORT ret name params { return Answer<ret>(#name); }
#define FAKE_WHEN_1(ret, name, params)
#define FAKE_ENTRY_(ret, name, params) FAKE_CAT(FAKE_WHEN_, FAKE_IS_LEFT_OUT(name))(ret, name, params)

#ifdef FAKE_MISSING_REQUIRED
#define FAKE_LEAVE_OUT_ECDHCalculateSharedSecret ~, 1
#endif

ALGOINTL_REQUIRED_ENTRIES(FAKE_ENTRY_)
#ifndef FAKE_NO_OPTIONAL
ALGOINTL_OPTIONAL_ENTRIES(FAKE_ENTRY_)
#endif

// Control of the fake, for the tests.
OV_EXPORT void FakeIntlReset() {
  std::lock_guard<std::mutex> g(s_lock);
  s_calls.clear();
  s_rules.clear();
}
OV_EXPORT int FakeIntlCalls(const char* pszName) {
  std::lock_guard<std::mutex> g(s_lock);
  auto it = s_calls.find(pszName);
  return it == s_calls.end() ? 0 : it->second;
}
// After `skip` good calls the entry point fails `times` times (-1: always),
// throwing instead when bThrow is set.
OV_EXPORT void FakeIntlSetFail(const char* pszName, int skip, int times, int bThrow) {
  std::lock_guard<std::mutex> g(s_lock);
  s_rules[pszName] = Rule{skip, times, bThrow != 0};
}
