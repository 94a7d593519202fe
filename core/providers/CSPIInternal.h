#pragma once
// Helpers shared by the source files of CSPI; the ones both facades use are
// in ProviderInternal.h, under the names the CSPI sources know them by.

#include "CSPI.h"
#include "ProviderInternal.h"

inline void CSPIWipe(void* p, size_t n) { ProviderWipe(p, n); }
inline bool CSPIEqual(const BYTE* a, const BYTE* b, size_t n) { return ProviderEqual(a, b, n); }
template <size_t N>
using CSPISecret = ProviderSecret<N>;
using CSPISecretBuffer = ProviderSecretBuffer;
template <class F>
inline CSPResult CSPIGuarded(F&& f) noexcept {
  return ProviderGuarded(static_cast<F&&>(f));
}
using CSPIState = ProviderState;
