#pragma once
// Shared pieces of the GOST 28147, GOST 34.311 and DSTU 4145 generator entry
// points: the one guard every export body runs in, the generator handle, and
// the operating system's random source.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "Dstu4145Prng.h"
#include "winport.h"

namespace ovalgo {
namespace exports {

// Runs `body` and turns its result into BOOL; any exception becomes FALSE.
template <typename Body>
BOOL Guard(Body&& body) noexcept {
  try {
    return body() ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

// The same for the functions that hand out a handle (null on failure).
template <typename Body>
HANDLE GuardHandle(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return nullptr;
  }
}

// A generator handle of either form. Every call on it takes the lock; the
// state-based form's Lock/Unlock take it too, so they nest on one thread.
struct PrngHandle {
  static constexpr uint32_t kMagic = 0x474E5250;  // "PRNG"
  uint32_t magic = kMagic;
  uint32_t mode = 0;  // 0: 8-byte seeds; 1: 32-byte seeds (state-based form)
  std::recursive_mutex lock;
  // Holds taken by LockState, so that an Unlock without its Lock (or from
  // another thread) is refused instead of corrupting the mutex. Both are
  // touched only by the thread that holds the lock.
  std::thread::id holder;
  uint32_t holds = 0;
  Dstu4145Prng prng;
};

// The handle behind `h`, or null when it is not a live generator.
PrngHandle* ToPrng(HANDLE h);
// Draws `size` bytes from a live generator.
bool DrawFromPrng(HANDLE h, uint8_t* out, size_t size);
// Fills `size` bytes from the operating system's random source.
bool OsRandom(uint8_t* out, size_t size);

}  // namespace exports
}  // namespace ovalgo
