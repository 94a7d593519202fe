// The DSTU 4145 pseudo-random generator entry points over the algorithm
// core shared with algobase. Calls on one handle are serialised.

#include <mutex>

#include "AlgointlCommon.h"
#include "Dstu4145Prng.h"

using algointl::GuardBool;

namespace {

// Keeps one pseudo-random generator and its mutex behind each checked handle. Initializing creates
// and seeds it, reinitializing seeds the same object again, and both generate calls draw from its
// running state, so the output depends on the order of calls. Reseeding and generating take the
// lock, which keeps two threads from mixing their steps.
struct Generator : CheckedHandle {
  static constexpr uint32_t kMagic = 0x474e5250;  // "PRNG"
  Generator() : CheckedHandle(kMagic) {}
  std::mutex lock;
  ovalgo::Dstu4145Prng prng;
};

Generator* Of(HANDLE h) { return CheckedHandleAs<Generator>(h); }

}  // namespace

OV_EXPORT HANDLE DSTU4145PseudoRNGInitialize(const BYTE* pSeed, const BYTE* pDateTime, const BYTE* pKey,
                                             const BYTE* pSBox) {
  return algointl::Guard<HANDLE>(nullptr, [&]() -> HANDLE {
    if (!pSeed || !pDateTime || !pKey) return nullptr;
    void* h = NewCheckedHandle<Generator>();
    // No lock is needed, as no other caller has the handle yet. pSBox may be null and is passed on
    // as it is.
    Of(h)->prng.Seed(pSeed, pDateTime, pKey, pSBox);
    return h;
  });
}

OV_EXPORT BOOL DSTU4145PseudoRNGReinitialize(const BYTE* pSeed, const BYTE* pDateTime, const BYTE* pKey,
                                             const BYTE* pSBox, HANDLE hGenerator) {
  return GuardBool([&] {
    Generator* g = Of(hGenerator);
    if (!g || !pSeed || !pDateTime || !pKey) return false;
    std::lock_guard<std::mutex> hold(g->lock);
    g->prng.Seed(pSeed, pDateTime, pKey, pSBox);
    return true;
  });
}

OV_EXPORT BOOL DSTU4145PseudoRNGDeinitialize(HANDLE hGenerator) {
  // Null is refused explicitly here, so deinitializing a null handle reports failure.
  return DeleteCheckedHandle<Generator>(hGenerator, NullHandle::kRefused) ? TRUE : FALSE;
}

OV_EXPORT BOOL DSTU4145PseudoRNGGenerateSequence(BYTE* pBuffer, UINT uLength, HANDLE hGenerator) {
  return GuardBool([&] {
    Generator* g = Of(hGenerator);
    if (!g || (!pBuffer && uLength)) return false;
    std::lock_guard<std::mutex> hold(g->lock);
    return g->prng.Generate(pBuffer, uLength);
  });
}

OV_EXPORT BOOL DSTU4145PseudoRNGGenerateSequenceInBits(BYTE* pBuffer, UINT uBits, HANDLE hGenerator) {
  return GuardBool([&] {
    Generator* g = Of(hGenerator);
    if (!g || (!pBuffer && uBits)) return false;
    std::lock_guard<std::mutex> hold(g->lock);
    // Rounds up to whole bytes, and size_t keeps the + 7 from wrapping at the top of the UINT
    // range on 64-bit builds.
    size_t bytes = (size_t(uBits) + 7) / 8;
    if (!g->prng.Generate(pBuffer, bytes)) return false;
    // For 13 bits, two bytes are generated and 13 % 8 = 5, so the mask is 0xFF << 3 cut to 0xF8,
    // which clears the low three bits of the last byte. Zero bits skip this, so bytes - 1 is not
    // evaluated for an empty buffer.
    if (uBits % 8) pBuffer[bytes - 1] &= BYTE(0xFF << (8 - uBits % 8));  // bits fill from the top
    return true;
  });
}

OV_EXPORT BOOL DSTU4145PseudoRNGSelfTest(void) {
  return GuardBool([] {
    // Two generators seeded alike agree; a different seed gives other bytes.
    const BYTE seed[8] = {1, 2, 3, 4, 5, 6, 7, 8}, other[8] = {8, 7, 6, 5, 4, 3, 2, 1}, dt[8] = {9};
    BYTE key[32];
    for (int i = 0; i < 32; ++i) key[i] = BYTE(i);
    ovalgo::Dstu4145Prng a, b, c;
    a.Seed(seed, dt, key, nullptr);
    b.Seed(seed, dt, key, nullptr);
    c.Seed(other, dt, key, nullptr);
    BYTE x[16], y[16], z[16];
    return a.Generate(x, 16) && b.Generate(y, 16) && c.Generate(z, 16) && memcmp(x, y, 16) == 0 &&
           memcmp(x, z, 16) != 0;
  });
}
