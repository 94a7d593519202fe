#pragma once
// Helpers shared by the source files of CSP; the ones both facades use are
// in ProviderInternal.h, under the names the CSP sources know them by.

#include "CSP.h"
#include "ProviderInternal.h"

inline void CSPWipe(void* p, size_t n) { ProviderWipe(p, n); }
inline bool CSPEqual(const void* a, const void* b, size_t n) { return ProviderEqual(a, b, n); }
template <size_t N>
using CSPSecret = ProviderSecret<N>;
template <class F>
inline CSPResult CSPGuarded(F&& f) noexcept {
  return ProviderGuarded(static_cast<F&&>(f));
}
using CSPState = ProviderState;

// ReleaseKeptVerificationStates releases the DSTU 4145 verification states
// kept for `pOwner`; its destructor calls it before the provider unloads.
void ReleaseKeptVerificationStates(const CSP* pOwner, BOOL (*pfnRelease)(HANDLE));

// The zero start vector used where a caller gives none.
inline constexpr BYTE kZeroStartVector[32] = {};
