#ifndef OV_GUARD_H
#define OV_GUARD_H

// The one place where a library's exceptions stop: every C entry point and
// every operation table runs its body in one of these, with the failure value
// of its own library. The guard reports nothing itself, so no secret the
// exception carried reaches a log. It sits here, below every library of the
// suite, because the operating-system layer guards its own entry points too.

#include <exception>
#include <new>

namespace ov {

// IsOutOfMemory tells whether `e` is a failed allocation.
inline bool IsOutOfMemory(const std::exception_ptr& e) noexcept {
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

// GuardThunk runs `body`; should it throw, what `onException` makes of the
// exception is returned instead. `onException` must not throw.
template <class Body, class OnException>
auto GuardThunk(Body&& body, OnException&& onException) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    return onException(std::current_exception());
  }
}

// Guard runs `body`; an exception becomes `failure`.
template <class R, class Body>
R Guard(R failure, Body&& body) noexcept {
  return GuardThunk([&]() -> R { return body(); }, [&](const std::exception_ptr&) { return failure; });
}

// Guard with a separate value for an allocation that failed.
template <class R, class Body>
R Guard(R failure, R noMemory, Body&& body) noexcept {
  return GuardThunk([&]() -> R { return body(); },
                    [&](const std::exception_ptr& e) { return IsOutOfMemory(e) ? noMemory : failure; });
}

}  // namespace ov

#endif
