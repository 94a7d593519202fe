// GOST 34.311 entry points over the algorithm core shared with algobase; the
// parameter files of the international facade are hashed with them.

#include "AlgointlCommon.h"
#include "Gost34311.h"

using algointl::GuardBool;

namespace {

// Offers the hash core through checked handles: parameters are set, data is added in as many calls
// as the caller likes, and finalizing stores the digest in the state as well as in the caller's
// buffer. The final flag ties these steps together, deciding whether a read of the hash kind gives
// the stored digest or the start vector. Setting a parameter or adding data clears it, so an
// outdated digest is not returned.
struct HashState : CheckedHandle {
  static constexpr uint32_t kMagic = 0x31313334;  // "4311"
  HashState() : CheckedHandle(kMagic) {}
  ovalgo::Gost34311 hash;
  uint8_t result[32] = {};
  bool final = false;
  ~HashState() { ov::SecureWipe(result, sizeof(result)); }
};

HashState* StateOf(HANDLE h) { return CheckedHandleAs<HashState>(h); }

}  // namespace

OV_EXPORT HANDLE GOST34311AcquireState(void) {
  return algointl::Guard<HANDLE>(nullptr, []() -> HANDLE { return NewCheckedHandle<HashState>(); });
}

OV_EXPORT BOOL GOST34311ReleaseState(HANDLE hState) {
  return DeleteCheckedHandle<HashState>(hState) ? TRUE : FALSE;
}

OV_EXPORT BOOL GOST34311SetStateParameters(HANDLE hState, const void* pValue, UINT uKind) {
  return GuardBool([&] {
    HashState* s = StateOf(hState);
    if (!s) return false;
    const auto* v = static_cast<const uint8_t*>(pValue);
    if (uKind == INTL_GOST34311_SBOX) {
      // The S-box pointer goes to the core even when null, while a null start vector falls through
      // to the refusal.
      s->hash.SetSBox(v);
    } else if (uKind == INTL_GOST34311_HASH && v) {
      s->hash.SetStartVector(v);
    } else {
      return false;
    }
    // Reached only after a parameter was accepted; a refused call leaves a finished digest
    // readable.
    s->final = false;
    return true;
  });
}

OV_EXPORT BOOL GOST34311GetStateParameters(HANDLE hState, void* pBuffer, UINT uKind) {
  return GuardBool([&] {
    HashState* s = StateOf(hState);
    auto* out = static_cast<uint8_t*>(pBuffer);
    if (!s || !out) return false;
    if (uKind == INTL_GOST34311_SBOX) {
      s->hash.GetSBox(out);
    } else if (uKind == INTL_GOST34311_HASH) {
      // One kind serves two values: the digest after GOST34311FinalizeHash, otherwise the start
      // vector.
      if (s->final) {
        memcpy(out, s->result, 32);
      } else {
        s->hash.GetStartVector(out);
      }
    } else {
      return false;
    }
    return true;
  });
}

OV_EXPORT BOOL GOST34311HashData(const BYTE* pData, DWORD dwLength, HANDLE hState) {
  return GuardBool([&] {
    HashState* s = StateOf(hState);
    if (!s || (dwLength && !pData)) return false;
    s->final = false;
    s->hash.Update(pData, size_t(dwLength));
    return true;
  });
}

OV_EXPORT BOOL GOST34311FinalizeHash(BYTE* pHash, HANDLE hState) {
  return GuardBool([&] {
    HashState* s = StateOf(hState);
    if (!s) return false;
    s->hash.Final(s->result);
    s->final = true;
    // pHash may be null, as the digest can still be read later through
    // GOST34311GetStateParameters.
    if (pHash) memcpy(pHash, s->result, 32);
    return true;
  });
}

OV_EXPORT BOOL GOST34311SelfTest(void) {
  return GuardBool([] {
    // Hashing in two parts equals hashing at once.
    uint8_t data[70], a[32], b[32];
    for (int i = 0; i < 70; ++i) data[i] = uint8_t(i);
    ovalgo::Gost34311 h;
    h.Update(data, 70);
    h.Final(a);
    // The same object is used again without a reset, so this also relies on Final leaving it ready
    // for a new message. The split at 33 falls just past a 32-byte boundary, leaving one byte over
    // for the next Update (33 + 37 = 70).
    h.Update(data, 33);
    h.Update(data + 33, 37);
    h.Final(b);
    return memcmp(a, b, 32) == 0;
  });
}
