#pragma once
// Helpers shared by the source files of CSPI.

#include <string.h>

#include "CSPI.h"

// CSPIWipe overwrites a secret so that the compiler cannot drop the store.
inline void CSPIWipe(void* p, size_t n) {
  if (!p || !n) return;
  volatile BYTE* v = static_cast<volatile BYTE*>(p);
  while (n--) *v++ = 0;
}

// A fixed-size secret on the stack, wiped when it goes out of scope.
template <size_t N>
struct CSPISecret {
  BYTE b[N] = {};
  ~CSPISecret() { CSPIWipe(b, N); }
};

// A heap buffer for secrets, wiped when it goes out of scope.
struct CSPISecretBuffer {
  BYTE* p = nullptr;
  size_t n = 0;
  explicit CSPISecretBuffer(size_t size) : p(new BYTE[size ? size : 1]()), n(size) {}
  ~CSPISecretBuffer() {
    CSPIWipe(p, n);
    delete[] p;
  }
  CSPISecretBuffer(const CSPISecretBuffer&) = delete;
  CSPISecretBuffer& operator=(const CSPISecretBuffer&) = delete;
};

// CSPIGuarded runs one operation; an exception becomes 15.
template <class F>
inline CSPResult CSPIGuarded(F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return CSP_PROVIDER_FAILED;
  }
}

// A provider state released on every path.
struct CSPIState {
  HANDLE h = nullptr;
  BOOL (*pfnRelease)(HANDLE) = nullptr;
  CSPIState(HANDLE hState, BOOL (*pfn)(HANDLE)) : h(hState), pfnRelease(pfn) {}
  CSPIState(const CSPIState&) = delete;
  CSPIState& operator=(const CSPIState&) = delete;
  ~CSPIState() {
    if (h && pfnRelease) pfnRelease(h);
  }
  explicit operator bool() const { return h != nullptr; }
  HANDLE Detach() {
    HANDLE r = h;
    h = nullptr;
    return r;
  }
};

// Lengths handed to the provider are 32-bit.
inline bool FitsUINT(DWORD dw) { return dw <= 0xFFFFFFFFUL; }

// Constant-time comparison of MACs and hashes.
inline bool CSPIEqual(const BYTE* a, const BYTE* b, size_t n) {
  BYTE d = 0;
  for (size_t i = 0; i < n; ++i) d |= BYTE(a[i] ^ b[i]);
  return d == 0;
}
