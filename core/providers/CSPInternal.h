#pragma once
// Helpers shared by the source files of CSP.

#include <string.h>

#include "CSP.h"

// CSPWipe overwrites a secret so that the compiler cannot drop the store.
inline void CSPWipe(void* p, size_t n) {
  if (!p || !n) return;
  volatile BYTE* v = static_cast<volatile BYTE*>(p);
  while (n--) *v++ = 0;
}

// CSPEqual compares MACs and hashes in time that does not depend on where
// they differ.
inline bool CSPEqual(const void* a, const void* b, size_t n) {
  const volatile BYTE* x = static_cast<const volatile BYTE*>(a);
  const volatile BYTE* y = static_cast<const volatile BYTE*>(b);
  BYTE d = 0;
  for (size_t i = 0; i < n; ++i) d |= x[i] ^ y[i];
  return d == 0;
}

// A fixed-size secret on the stack, wiped when it goes out of scope.
template <size_t N>
struct CSPSecret {
  BYTE b[N] = {};
  ~CSPSecret() { CSPWipe(b, N); }
  BYTE* get() { return b; }
};

// CSPGuarded runs one operation; an exception becomes 15.
template <class F>
inline CSPResult CSPGuarded(F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return CSP_PROVIDER_FAILED;
  }
}

// A provider state released on every path.
struct CSPState {
  HANDLE h = nullptr;
  BOOL (*pfnRelease)(HANDLE) = nullptr;
  CSPState(HANDLE hState, BOOL (*pfn)(HANDLE)) : h(hState), pfnRelease(pfn) {}
  CSPState(const CSPState&) = delete;
  CSPState& operator=(const CSPState&) = delete;
  ~CSPState() {
    if (h && pfnRelease) pfnRelease(h);
  }
  explicit operator bool() const { return h != nullptr; }
  HANDLE Detach() {
    HANDLE r = h;
    h = nullptr;
    return r;
  }
};

// The zero start vector used where a caller gives none.
extern const BYTE g_bZeroStartVector[32];
