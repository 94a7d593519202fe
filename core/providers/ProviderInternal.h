#pragma once
// Helpers the source files of both facades (CSP and CSPI) share.

#include <string.h>

#include "Guard.h"
#include "SecureBuffer.h"
#include "SecureCompare.h"
#include "SecureWipe.h"
#include "facades/CSPTypes.h"

// The facades' names for the suite's one wipe, comparison, secret array and
// guard.
inline void ProviderWipe(void* p, size_t n) { ov::SecureWipe(p, n); }
inline bool ProviderEqual(const void* a, const void* b, size_t n) { return ov::SecureEqual(a, b, n); }

// A fixed-size secret on the stack, wiped when it goes out of scope.
template <size_t N>
using ProviderSecret = ov::SecureArray<N>;

// A heap buffer for secrets, wiped when it goes out of scope.
struct ProviderSecretBuffer {
  BYTE* p = nullptr;
  size_t n = 0;
  explicit ProviderSecretBuffer(size_t size) : p(new BYTE[size ? size : 1]()), n(size) {}
  ~ProviderSecretBuffer() {
    ProviderWipe(p, n);
    delete[] p;
  }
  ProviderSecretBuffer(const ProviderSecretBuffer&) = delete;
  ProviderSecretBuffer& operator=(const ProviderSecretBuffer&) = delete;
};

// ProviderGuarded runs one operation; an exception becomes 15.
template <class F>
inline CSPResult ProviderGuarded(F&& f) noexcept {
  return ov::Guard<CSPResult>(CSP_PROVIDER_FAILED, static_cast<F&&>(f));
}

// A provider state released on every path.
struct ProviderState {
  HANDLE h = nullptr;
  BOOL (*pfnRelease)(HANDLE) = nullptr;
  ProviderState(HANDLE hState, BOOL (*pfn)(HANDLE)) : h(hState), pfnRelease(pfn) {}
  ProviderState(const ProviderState&) = delete;
  ProviderState& operator=(const ProviderState&) = delete;
  ~ProviderState() {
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
