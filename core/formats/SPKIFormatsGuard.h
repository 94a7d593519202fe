#ifndef OVSIGN_FORMATS_SPKIFORMATSGUARD_H
#define OVSIGN_FORMATS_SPKIFORMATSGUARD_H

// The one guard of the adapter's operations: an exception raised in the
// formats library or below becomes the operation's failure value.

#include <utility>

#include "asnforms/PKIFormats.h"

template <class F, class R>
R SPKIGuard(R failure, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// A formats-library reference released when it goes out of scope.
template <class T>
class PKIRef {
 public:
  PKIRef() = default;
  PKIRef(const PKIRef&) = delete;
  PKIRef& operator=(const PKIRef&) = delete;
  ~PKIRef() { Reset(); }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  T** out() {
    Reset();
    return &m_p;
  }
  void** outVoid() { return reinterpret_cast<void**>(out()); }
  T* Detach() { return std::exchange(m_p, nullptr); }
  void Reset() {
    if (m_p) m_p->Release();
    m_p = nullptr;
  }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

#endif
