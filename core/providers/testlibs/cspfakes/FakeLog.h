#pragma once
// Call log of a fake provider library: how often each entry point was
// called, the arguments of its last call, and which entry points are told
// to fail. Tests reach it through the exported Fake* functions.

#include <stdint.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "winport.h"

namespace fake {

struct Call {
  int nCount = 0;
  std::vector<uintptr_t> args;
};

inline std::mutex& Lock() {
  static std::mutex m;
  return m;
}
inline std::map<std::string, Call>& Calls() {
  static std::map<std::string, Call> m;
  return m;
}
inline std::map<std::string, int>& Failing() {
  static std::map<std::string, int> m;
  return m;
}

template <class T>
uintptr_t AsWord(T v) {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<uintptr_t>(v);
  else
    return static_cast<uintptr_t>(v);
}

// Records a call; true when the entry point is told to fail (a count of
// failures to give, or -1 for every call).
template <class... A>
bool Record(const char* pszName, A... a) {
  std::lock_guard<std::mutex> g(Lock());
  Call& c = Calls()[pszName];
  ++c.nCount;
  c.args = {AsWord(a)...};
  auto it = Failing().find(pszName);
  if (it == Failing().end() || it->second == 0) return false;
  if (it->second > 0) --it->second;
  return true;
}

}  // namespace fake

#define FAKE_CONTROL_EXPORTS(prefix)                                                         \
  OV_EXPORT void prefix##Reset() {                                                          \
    std::lock_guard<std::mutex> g(fake::Lock());                                            \
    fake::Calls().clear();                                                                  \
    fake::Failing().clear();                                                                \
  }                                                                                         \
  OV_EXPORT int prefix##Calls(const char* pszName) {                                        \
    std::lock_guard<std::mutex> g(fake::Lock());                                            \
    auto it = fake::Calls().find(pszName);                                                  \
    return it == fake::Calls().end() ? 0 : it->second.nCount;                               \
  }                                                                                         \
  OV_EXPORT uintptr_t prefix##Arg(const char* pszName, int nIndex) {                        \
    std::lock_guard<std::mutex> g(fake::Lock());                                            \
    auto it = fake::Calls().find(pszName);                                                  \
    if (it == fake::Calls().end() || nIndex < 0 || (size_t)nIndex >= it->second.args.size()) \
      return 0;                                                                             \
    return it->second.args[nIndex];                                                         \
  }                                                                                         \
  OV_EXPORT void prefix##SetFail(const char* pszName, int nTimes) {                         \
    std::lock_guard<std::mutex> g(fake::Lock());                                            \
    fake::Failing()[pszName] = nTimes;                                                      \
  }
