#pragma once
// Shared pieces of the entry points: the one guard every export body runs
// in, the Acquire/Release pair of every state handle, the generator handle,
// and the operating system's random source.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "CheckedHandle.h"
#include "Dstu4145Prng.h"
#include "Guard.h"
#include "winport.h"

namespace ovalgo {
namespace exports {

// The test table of GOST 34.311 (its worked examples), packed, for the
// self-tests.
inline constexpr uint8_t kGost34311TestSBox[64] = {
    0x4A, 0x92, 0xD8, 0x0E, 0x6B, 0x1C, 0x7F, 0x53, 0xEB, 0x4C, 0x6D, 0xFA, 0x23, 0x81, 0x07, 0x59,
    0x58, 0x1D, 0xA3, 0x42, 0xEF, 0xC7, 0x60, 0x9B, 0x7D, 0xA1, 0x08, 0x9F, 0xE4, 0x6C, 0xB2, 0x53,
    0x6C, 0x71, 0x5F, 0xD8, 0x4A, 0x9E, 0x03, 0xB2, 0x4B, 0xA0, 0x72, 0x1D, 0x36, 0x85, 0x9C, 0xFE,
    0xDB, 0x41, 0x3F, 0x59, 0x0A, 0xE7, 0x68, 0x2C, 0x1F, 0xD0, 0x57, 0xA4, 0x92, 0x3E, 0x6B, 0x8C,
};

// ReadNumber reads the DWORD a parameter value points to; false without one.
inline bool ReadNumber(const void* value, DWORD& out) {
  if (value == nullptr) return false;
  std::memcpy(&out, value, sizeof(out));
  return true;
}

// HexEquals compares bytes with a published value written in upper-case hex.
inline bool HexEquals(const uint8_t* got, const char* hex) {
  for (size_t i = 0; hex[2 * i]; ++i) {
    unsigned v = 0;
    for (int k = 0; k < 2; ++k) {
      const char c = hex[2 * i + k];
      v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'A' + 10);
    }
    if (got[i] != v) return false;
  }
  return true;
}

// Runs `body` and turns its result into BOOL; any exception becomes FALSE.
template <typename Body>
BOOL Guard(Body&& body) noexcept {
  return ov::Guard<BOOL>(FALSE, [&]() -> BOOL { return body() ? TRUE : FALSE; });
}

// The same for the functions that hand out a handle (null on failure).
template <typename Body>
HANDLE GuardHandle(Body&& body) noexcept {
  return ov::Guard<HANDLE>(nullptr, body);
}

// AcquireHandle creates a T as a new state handle; null when that fails.
template <class T, class... Args>
HANDLE AcquireHandle(Args&&... args) noexcept {
  return GuardHandle([&]() -> HANDLE { return NewCheckedHandle<T>(std::forward<Args>(args)...); });
}

// ReleaseHandle frees the T behind `h`; FALSE for a handle of another kind
// or one already freed. A null handle is a no-op unless `null` refuses it.
template <class T>
BOOL ReleaseHandle(HANDLE h, NullHandle null = NullHandle::kAccepted) noexcept {
  return Guard([&] { return DeleteCheckedHandle<T>(h, null); });
}

// A generator handle of either form. Every call on it takes the lock; the
// state-based form's Lock/Unlock take it too, so they nest on one thread.
struct PrngHandle : CheckedHandle {
  static constexpr uint32_t kMagic = 0x474E5250;  // "PRNG"
  PrngHandle() : CheckedHandle(kMagic) {}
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
