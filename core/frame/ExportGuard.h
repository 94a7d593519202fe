#ifndef OVSIGN_FRAME_EXPORTGUARD_H
#define OVSIGN_FRAME_EXPORTGUARD_H

// The one guard every export body runs in: no C++ exception crosses the C
// interface. OVExport adds the frame's first step, the initialised test.

#include <exception>
#include <initializer_list>
#include <new>

#include "Guard.h"
#include "ovsign.h"

// Result code of an exception that escaped an export's body.
inline DWORD OVExceptionCode(const std::exception_ptr& e) {
  return ov::IsOutOfMemory(e) ? OV_ERROR_MEMORY : OV_ERROR_UNKNOWN;
}

// LibraryStateHold keeps the library's state alive while an export runs: the
// outermost export of a thread takes a shared hold, nested ones ride on it.
// OVFinalize and OVInitialize take the hold exclusively, so they wait until
// no export uses what they free or build.
class LibraryStateHold {
 public:
  LibraryStateHold();
  ~LibraryStateHold();
  LibraryStateHold(const LibraryStateHold&) = delete;
  LibraryStateHold& operator=(const LibraryStateHold&) = delete;

 private:
  bool m_bTaken;
};

// OVGuardThunk is the one place where exceptions stop: it runs the body and,
// should anything be thrown, returns what onException makes of it. The body
// runs under the library's state hold.
template <class Body, class OnException>
auto OVGuardThunk(Body&& body, OnException&& onException) noexcept -> decltype(body()) {
  return ov::GuardThunk(
      [&]() -> decltype(body()) {
        LibraryStateHold hold;
        return body();
      },
      onException);
}

// OVGuard runs a body that returns a result code; an exception becomes one.
template <class Body>
DWORD OVGuard(Body&& body) noexcept {
  return OVGuardThunk(body, [](const std::exception_ptr& e) { return OVExceptionCode(e); });
}

// OVGuardValue runs a body whose result is no code; an exception yields the
// fallback value.
template <class T, class Body>
T OVGuardValue(T fallback, Body&& body) noexcept {
  return OVGuardThunk([&]() -> T { return body(); }, [&](const std::exception_ptr&) { return fallback; });
}

// OVGuardVoid runs a body without result; an exception is dropped.
template <class Body>
void OVGuardVoid(Body&& body) noexcept {
  OVGuardThunk(body, [](const std::exception_ptr&) {});
}

// InputBytes: a byte input of an export as its caller gives it: the bytes
// and their length, and the text the export takes in their place when one
// is given (then the bytes are not read).
struct InputBytes {
  const void* pData;
  ULONGLONG qwLength;
  const char* pszText = nullptr;
};

// HasMissingInput: an input is null with a nonzero length, so that nothing
// can be read at the length claimed.
inline bool HasMissingInput(std::initializer_list<InputBytes> inputs) {
  for (const InputBytes& input : inputs)
    if (input.pszText == nullptr && input.pData == nullptr && input.qwLength != 0)
      return true;
  return false;
}

// Reports the frame's "no input data" message; 33.
DWORD OVRefuseMissingInput();

// The frames with the export's byte inputs named: an input that is null
// with a nonzero length is 33, reported by the frame (the value form: the
// fallback, the void form does nothing; neither reports) before the body
// runs.
template <class Body>
DWORD OVGuard(std::initializer_list<InputBytes> inputs, Body&& body) noexcept {
  return OVGuard([&]() -> DWORD { return HasMissingInput(inputs) ? OVRefuseMissingInput() : body(); });
}

template <class T, class Body>
T OVGuardValue(T fallback, std::initializer_list<InputBytes> inputs, Body&& body) noexcept {
  return OVGuardValue<T>(fallback, [&]() -> T { return HasMissingInput(inputs) ? fallback : body(); });
}

template <class Body>
void OVGuardVoid(std::initializer_list<InputBytes> inputs, Body&& body) noexcept {
  OVGuardVoid([&] {
    if (!HasMissingInput(inputs))
      body();
  });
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

// OVExport with the byte inputs named: after the initialised test, an input
// that is null with a nonzero length is 33, reported by the frame.
template <class Body>
DWORD OVExport(std::initializer_list<InputBytes> inputs, Body&& body) noexcept {
  return OVExport([&]() -> DWORD { return HasMissingInput(inputs) ? OVRefuseMissingInput() : body(); });
}

#endif
