#pragma once
// The recorder of the fake libraries that stand in for outside libraries in
// tests. Per entry point it keeps a call count, the arguments of the last call
// and a failure rule, which tests reach through the control exports of
// FAKE_RECORDER_EXPORTS. For libraries that come and go while a test watches,
// events also go, one line each, to a file named by an environment variable,
// which outlives the library, and failures can be asked for by name in
// another one. Header-only; every library holds its own recorder.

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace ovtest {

class FakeRecorder {
 public:
  // After nSkip calls that succeed, an entry point fails nTimes times (-1:
  // every call), by throwing when bThrow is set.
  struct Rule {
    int nSkip = 0;
    int nTimes = 0;
    bool bThrow = false;
  };

  // Call records a call of `pszName` with its arguments and returns true when
  // the call is to fail; it throws instead when the rule says so.
  template <class... A>
  bool Call(const char* pszName, A... a) {
    std::lock_guard<std::mutex> g(m_Lock);
    Record& r = m_Calls[pszName];
    ++r.nCount;
    r.args = {AsWord(a)...};
    auto it = m_Rules.find(pszName);
    if (it == m_Rules.end() || !Take(it->second)) return false;
    if (it->second.bThrow) throw std::runtime_error(pszName);
    return true;
  }

  // Answer records a call without arguments and returns what an entry point
  // returning R answers: non-zero (a handle to a dummy block for pointers),
  // or zero when the call is to fail.
  template <class R>
  R Answer(const char* pszName) {
    static unsigned char s_Dummy[64];
    bool bFail = Call(pszName);
    if constexpr (std::is_pointer_v<R>)
      return bFail ? nullptr : static_cast<R>(s_Dummy);
    else
      return bFail ? R(0) : R(1);
  }

  int Calls(const char* pszName) {
    std::lock_guard<std::mutex> g(m_Lock);
    auto it = m_Calls.find(pszName);
    return it == m_Calls.end() ? 0 : it->second.nCount;
  }

  // Arg returns argument `nIndex` of the last call as a word, 0 when there
  // is none.
  uintptr_t Arg(const char* pszName, int nIndex) {
    std::lock_guard<std::mutex> g(m_Lock);
    auto it = m_Calls.find(pszName);
    if (it == m_Calls.end() || nIndex < 0 || static_cast<size_t>(nIndex) >= it->second.args.size()) return 0;
    return it->second.args[nIndex];
  }

  void SetRule(const char* pszName, Rule rule) {
    std::lock_guard<std::mutex> g(m_Lock);
    m_Rules[pszName] = rule;
  }

  void Reset() {
    std::lock_guard<std::mutex> g(m_Lock);
    m_Calls.clear();
    m_Rules.clear();
  }

  // AppendEvent adds the line `pszEvent` to the file named by the
  // environment variable `pszFileVariable`, when it names one. Plain C
  // only, no state: it also runs while the library loads and unloads.
  static void AppendEvent(const char* pszFileVariable, const char* pszEvent) {
    const char* pszFile = getenv(pszFileVariable);
    if (pszFile == nullptr || *pszFile == '\0') return;
    if (FILE* f = fopen(pszFile, "a")) {
      fprintf(f, "%s\n", pszEvent);
      fclose(f);
    }
  }

  // Listed is true when `pszName` is an item of the comma-separated list in
  // the environment variable `pszListVariable`. Plain C, as AppendEvent.
  static bool Listed(const char* pszListVariable, const char* pszName) {
    const char* pszList = getenv(pszListVariable);
    if (pszList == nullptr) return false;
    size_t len = strlen(pszName);
    for (const char* p = pszList; (p = strstr(p, pszName)) != nullptr; p += len)
      if ((p == pszList || p[-1] == ',') && (p[len] == ',' || p[len] == '\0')) return true;
    return false;
  }

 private:
  struct Record {
    int nCount = 0;
    std::vector<uintptr_t> args;
  };

  template <class T>
  static uintptr_t AsWord(T v) {
    if constexpr (std::is_pointer_v<T>)
      return reinterpret_cast<uintptr_t>(v);
    else
      return static_cast<uintptr_t>(v);
  }

  // true when the rule makes this call fail; counts the call against it.
  static bool Take(Rule& r) {
    if (r.nSkip > 0) {
      --r.nSkip;
      return false;
    }
    if (r.nTimes == 0) return false;
    if (r.nTimes > 0) --r.nTimes;
    return true;
  }

  std::mutex m_Lock;
  std::map<std::string, Record> m_Calls;
  std::map<std::string, Rule> m_Rules;
};

}  // namespace ovtest

// FakeLibraryRecorder is the recorder of the library being built; one source
// of the library defines it with FAKE_RECORDER_EXPORTS.
ovtest::FakeRecorder& FakeLibraryRecorder();

#define FAKE_RECORDER_EXPORT_ extern "C" __attribute__((visibility("default")))

// FAKE_RECORDER_EXPORTS(prefix) defines the library's recorder and its
// control exports <prefix>Reset, <prefix>Calls, <prefix>Arg and
// <prefix>SetFail(name, skip, times, throw).
#define FAKE_RECORDER_EXPORTS(prefix)                                                           \
  ovtest::FakeRecorder& FakeLibraryRecorder() {                                                 \
    static ovtest::FakeRecorder s_Recorder;                                                     \
    return s_Recorder;                                                                          \
  }                                                                                             \
  FAKE_RECORDER_EXPORT_ void prefix##Reset() { FakeLibraryRecorder().Reset(); }                 \
  FAKE_RECORDER_EXPORT_ int prefix##Calls(const char* pszName) {                                \
    return FakeLibraryRecorder().Calls(pszName);                                                \
  }                                                                                             \
  FAKE_RECORDER_EXPORT_ uintptr_t prefix##Arg(const char* pszName, int nIndex) {                \
    return FakeLibraryRecorder().Arg(pszName, nIndex);                                          \
  }                                                                                             \
  FAKE_RECORDER_EXPORT_ void prefix##SetFail(const char* pszName, int nSkip, int nTimes, int bThrow) { \
    FakeLibraryRecorder().SetRule(pszName, ovtest::FakeRecorder::Rule{nSkip, nTimes, bThrow != 0});    \
  }

// FAKE_ANSWERING_ENTRY(ret, name, params) defines an entry point of a
// library's list that records its call and answers (FakeRecorder::Answer),
// ignoring its arguments. A name is left out of a build by defining
// FAKE_LEAVE_OUT_<name> as "~, 1". FAKE_ENTRY_ATTRIBUTES, when defined
// before this header, adds attributes to every such entry point.
#ifndef FAKE_ENTRY_ATTRIBUTES
#define FAKE_ENTRY_ATTRIBUTES
#endif
#define FAKE_CAT_(a, b) a##b
#define FAKE_CAT(a, b) FAKE_CAT_(a, b)
#define FAKE_SECOND_(a, b, ...) b
#define FAKE_SECOND(...) FAKE_SECOND_(__VA_ARGS__)
#define FAKE_IS_LEFT_OUT(name) FAKE_SECOND(FAKE_CAT(FAKE_LEAVE_OUT_, name), 0, ~)
#define FAKE_WHEN_0(ret, name, params) \
  FAKE_RECORDER_EXPORT_ FAKE_ENTRY_ATTRIBUTES ret name params { return FakeLibraryRecorder().Answer<ret>(#name); }
#define FAKE_WHEN_1(ret, name, params)
#define FAKE_ANSWERING_ENTRY(ret, name, params) FAKE_CAT(FAKE_WHEN_, FAKE_IS_LEFT_OUT(name))(ret, name, params)
