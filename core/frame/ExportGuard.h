#ifndef OVSIGN_FRAME_EXPORTGUARD_H
#define OVSIGN_FRAME_EXPORTGUARD_H

// The one guard every export body runs in: no C++ exception crosses the C
// interface. OVExport adds the frame's first step, the initialised test.

#include <exception>
#include <new>
#include <type_traits>

#include "ovsign.h"

// Result code of an exception that escaped an export's body.
inline DWORD OVExceptionCode(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    return OV_ERROR_MEMORY;
  } catch (...) {
    return OV_ERROR_UNKNOWN;
  }
}

// OVGuard runs a body that returns a result code; an exception becomes one.
template <class Body>
DWORD OVGuard(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return OVExceptionCode(std::current_exception());
  }
}

// OVGuardValue runs a body whose result is no code; an exception yields the
// fallback value.
template <class T, class Body>
T OVGuardValue(T fallback, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

// OVGuardVoid runs a body without result; an exception is swallowed.
template <class Body>
void OVGuardVoid(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

// Reports the frame's "not initialised" message; true when the library is
// initialised.
bool OVCheckInitialized();

// OVExport is the frame of an export that needs the library initialised:
// without it the operator is told and 1 is returned.
template <class Body>
DWORD OVExport(Body&& body) noexcept {
  return OVGuard([&]() -> DWORD {
    if (!OVCheckInitialized())
      return OV_ERROR_NOT_INITIALIZED;
    return body();
  });
}

#endif
