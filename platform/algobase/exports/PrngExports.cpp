// The DSTU 4145 pseudo-random generator entry points of algobase.
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "../../include/algobase/Dstu4145PrngApi.h"
#include "GostExports.h"
#include "SecureMemory.h"

namespace ovalgo {
namespace exports {

// The entry points below that take a handle resolve it here and treat null as a refusal.
PrngHandle* ToPrng(HANDLE h) { return CheckedHandleAs<PrngHandle>(h); }

// The lock is held for the whole draw, so draws from several threads do not mix their steps on one
// state. It is recursive, so a thread that holds the state through LockState can still draw.
bool DrawFromPrng(HANDLE h, uint8_t* out, size_t size) {
  PrngHandle* p = ToPrng(h);
  if (p == nullptr) return false;
  std::lock_guard<std::recursive_mutex> guard(p->lock);
  return p->prng.Generate(out, size);
}

// Loops because getrandom may return fewer bytes than asked for. A size of 0 succeeds without a
// call. On failure the front of the buffer may already be filled, so the caller must not use it.
bool OsRandom(uint8_t* out, size_t size) {
  while (size > 0) {
    ssize_t n = getrandom(out, size, 0);
    if (n < 0) {
      // A signal came before any byte was written; out and size are unchanged, so the same request
      // is repeated.
      if (errno == EINTR) continue;
      return false;
    }
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

namespace {

// The generator against the standard's recurrence written out over the ECB
// primitive, for fixed material.
bool PrngSelfTest() {
  uint8_t seed[8], dateTime[8], key[32];
  for (int i = 0; i < 8; ++i) {
    seed[i] = static_cast<uint8_t>(0x11 * i + 3);
    dateTime[i] = static_cast<uint8_t>(0x25 * i + 7);
  }
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(0x3b * i + 1);
  Dstu4145Prng prng;
  // The null sbox must select the table that g below starts with, since g is given the key only
  // and the two outputs are compared.
  prng.Seed(seed, dateTime, key, nullptr);
  uint8_t out[4];
  if (!prng.Generate(out, sizeof out)) return false;

  Gost28147Holder g;
  g->SetKey(key);
  uint8_t iv[8], s[8], x[8], expected[4] = {0};
  std::memcpy(iv, dateTime, 8);
  std::memcpy(s, seed, 8);
  // The encrypted date and time is computed once and stays the same for all 32 bits; only s
  // changes from one bit to the next.
  g->EncryptBlocks(iv, 1);
  for (int bit = 0; bit < 32; ++bit) {
    for (int i = 0; i < 8; ++i) x[i] = iv[i] ^ s[i];
    g->EncryptBlocks(x, 1);
    // The output bit is the lowest bit of the first byte of x, and bytes fill from the top: bit 0
    // lands in 0x80 of expected[0], bit 9 in 0x40 of expected[1].
    if (x[0] & 1) expected[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
    for (int i = 0; i < 8; ++i) s[i] = x[i] ^ iv[i];
    g->EncryptBlocks(s, 1);
  }
  bool ok = std::memcmp(out, expected, sizeof out) == 0;
  SecureWipe(key, sizeof key);
  return ok;
}

}  // namespace
}  // namespace exports
}  // namespace ovalgo

using namespace ovalgo::exports;

OV_EXPORT BOOL DSTU4145PseudoRNGSelfTest(void) { return Guard(PrngSelfTest); }

OV_EXPORT HANDLE DSTU4145PseudoRNGInitialize(const BYTE* seed, const BYTE* dateTime, const BYTE* key,
                                             const BYTE* sbox) {
  return GuardHandle([&]() -> HANDLE {
    if (seed == nullptr || dateTime == nullptr || key == nullptr) return nullptr;
    auto p = std::make_unique<PrngHandle>();
    p->prng.Seed(seed, dateTime, key, sbox);
    // From here the caller owns the state and gives it back through DSTU4145PseudoRNGDeinitialize.
    // Until this point the unique_ptr frees it if seeding throws.
    return p.release();
  });
}

OV_EXPORT BOOL DSTU4145PseudoRNGReinitialize(const BYTE* seed, const BYTE* dateTime, const BYTE* key,
                                             const BYTE* sbox, HANDLE prng) {
  return Guard([&] {
    PrngHandle* p = ToPrng(prng);
    if (p == nullptr || seed == nullptr || dateTime == nullptr || key == nullptr) return false;
    std::lock_guard<std::recursive_mutex> guard(p->lock);
    p->prng.Seed(seed, dateTime, key, sbox);
    // Back to 8-byte seeds: a caller that wants the 32-byte form has to set mode 1 again after
    // this call.
    p->mode = 0;
    return true;
  });
}

OV_EXPORT BOOL DSTU4145PseudoRNGDeinitialize(HANDLE prng) {
  return Guard([&] {
    PrngHandle* p = ToPrng(prng);
    if (p == nullptr) return false;
    {
      // Waits for a call still running on another thread; holds this thread
      // took with LockState are given back first.
      std::lock_guard<std::recursive_mutex> guard(p->lock);
      p->Retire();
      if (p->holder == std::this_thread::get_id()) {
        // With two holds the mutex is locked three times here, counting the guard. The loop undoes
        // two and the guard the last.
        for (; p->holds > 0; --p->holds) p->lock.unlock();
      }
    }
    // Stays outside the inner block: the guard must have released the mutex before the object that
    // contains it is destroyed.
    delete p;
    return true;
  });
}

OV_EXPORT BOOL DSTU4145PseudoRNGGenerateSequence(BYTE* buffer, UINT size, HANDLE prng) {
  return Guard([&] {
    if (buffer == nullptr && size != 0) return false;
    return ovalgo::exports::DrawFromPrng(prng, buffer, size);
  });
}

OV_EXPORT HANDLE DSTU4145PseudoRNGAcquireState(void) {
  return ovalgo::exports::AcquireHandle<ovalgo::exports::PrngHandle>();
}

// The mutex stays locked after the return, so other threads wait in the calls that lock it until
// this thread unlocks. Holds nest, and each needs its own UnlockState on the same thread. The
// fields holder and holds are changed only with the lock held.
OV_EXPORT BOOL DSTU4145PseudoRNGLockState(HANDLE prng) {
  return Guard([&] {
    PrngHandle* p = ToPrng(prng);
    if (p == nullptr) return false;
    p->lock.lock();
    p->holder = std::this_thread::get_id();
    ++p->holds;
    return true;
  });
}

OV_EXPORT BOOL DSTU4145PseudoRNGUnlockState(HANDLE prng) {
  return Guard([&] {
    PrngHandle* p = ToPrng(prng);
    if (p == nullptr) return false;
    if (!p->lock.try_lock()) return false;  // held by another thread
    // On a state nobody holds, try_lock succeeds but holds is 0, so the call only undoes its own
    // lock and returns false.
    bool mine = p->holds > 0 && p->holder == std::this_thread::get_id();
    if (mine && --p->holds == 0) p->holder = std::thread::id();
    p->lock.unlock();
    // The first unlock undoes the try_lock above, this one the lock that LockState left behind.
    if (mine) p->lock.unlock();
    return mine;
  });
}

OV_EXPORT BOOL DSTU4145PseudoRNGSetStateParameters(HANDLE prng, const void* value, UINT kind) {
  return Guard([&] {
    PrngHandle* p = ToPrng(prng);
    if (p == nullptr) return false;
    const auto* bytes = static_cast<const uint8_t*>(value);
    std::lock_guard<std::recursive_mutex> guard(p->lock);
    switch (kind) {
      case DSTU4145PRNG_KIND_MODE: {
        if (value == nullptr) return false;
        uint32_t mode;
        // Copied rather than read through a cast, as value need not be aligned for a uint32_t.
        std::memcpy(&mode, value, sizeof mode);
        if (mode > 1) return false;
        p->mode = mode;
        return true;
      }
      case DSTU4145PRNG_KIND_SBOX:
        // The sbox is the one parameter for which null is passed on instead of refused.
        p->prng.SetSBox(bytes);
        return true;
      case DSTU4145PRNG_KIND_KEY:
        if (bytes == nullptr) return false;
        p->prng.SetKey(bytes);
        return true;
      case DSTU4145PRNG_KIND_SEED:
        if (bytes == nullptr) return false;
        // The mode decides how many bytes are read from value, 32 in mode 1 and 8 in mode 0, so
        // the mode has to be set before the seed.
        return p->prng.SetSeed(bytes, p->mode == 1 ? 32 : 8);
      case DSTU4145PRNG_KIND_DATE_TIME:
        if (bytes == nullptr) return false;
        p->prng.SetDateTime(bytes);
        return true;
      default:
        return false;
    }
  });
}
