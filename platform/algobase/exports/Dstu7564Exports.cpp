// The DSTU 7564 hash and MAC entry points of algobase.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "../../include/algobase/Dstu7564Api.h"
#include "CheckedHandle.h"
#include "Dstu7564.h"
#include "GostExports.h"
#include "SecureMemory.h"

namespace ovalgo {
namespace exports {
namespace {

// Exposes hashing and keyed MAC computation to callers through opaque handles, with one state type
// for each. A caller acquires a state, sets parameters, feeds data, finalises, and then reads the
// result through the matching get function, because finalising only stores it in the state. Both
// state types keep their own copy of a substitution set, where an empty vector stands for the
// standard one. Setting a parameter restarts the computation, so configuration has to come before
// data. The self-tests work on local objects and need no handle.
struct HashState : CheckedHandle {
  static constexpr uint32_t kMagic = 0x37353634;  // "7564"
  HashState() : CheckedHandle(kMagic) {}
  Dstu7564 hash;
  std::vector<uint8_t> sbox;  // empty: the standard set
  uint8_t value[64] = {};
  bool haveValue = false, finished = false;
  ~HashState() { SecureWipe(value, sizeof(value)); }
};

HashState* ToHash(HANDLE h) { return CheckedHandleAs<HashState>(h); }

// Holds both MAC objects, but Rekey sets up just the one that algorithm selects: 0 for kmac, 1 for
// hmac. The key bytes are kept so that a later change of size, algorithm or S-boxes can key again
// without the caller sending the key a second time.
struct MacState : CheckedHandle {
  static constexpr uint32_t kMagic = 0x4B4D4143;  // "KMAC"
  MacState() : CheckedHandle(kMagic) {}
  std::vector<uint8_t> sbox;
  DWORD macBits = 256, algorithm = 0, keyLength = 0;
  SecureBytes key;
  bool haveKey = false, keyed = false;
  Dstu7564Kmac kmac;
  Dstu7564Hmac hmac;
  uint8_t value[64] = {};
  bool haveValue = false;
  ~MacState() { SecureWipe(value, sizeof(value)); }
  // A keyLength of 0 means the key is as long as the MAC: with macBits at 256 that is 32 bytes. It
  // is worked out at each call, so the default follows a later change of macBits.
  size_t KeyBytes() const { return keyLength ? keyLength : macBits / 8; }
  // Keys the MAC object from the stored parameters.
  bool Rekey() {
    if (!haveKey) return false;
    const uint8_t* sb = sbox.empty() ? nullptr : sbox.data();
    // key.size() is the length taken when the key was stored, so changing keyLength afterwards
    // doesn't resize a stored key.
    keyed = algorithm == 0 ? kmac.Init(macBits, key.data(), key.size(), sb)
                           : hmac.Init(macBits, key.data(), key.size(), sb);
    return keyed;
  }
};

MacState* ToMac(HANDLE h) { return CheckedHandleAs<MacState>(h); }

// Published examples of the standard: 512 bits 00..3F under n = 256 and 512,
// and the MAC example with the key 1F..00 over 00..1E.
bool HashSelfTest() {
  uint8_t msg[64], out[64];
  for (int i = 0; i < 64; ++i) msg[i] = static_cast<uint8_t>(i);
  if (!Dstu7564::Hash(256, msg, 64, out) ||
      !HexEquals(out, "08F4EE6F1BE6903B324C4E27990CB24EF69DD58DBE84813EE0A52F6631239875"))
    return false;
  Dstu7564 h;
  h.Init(512);
  // Splitting the 64 bytes into 20 and 44 also checks that input fed in pieces hashes like one
  // message.
  h.Update(msg, 20);
  h.Update(msg + 20, 44);
  h.Final(out);
  return HexEquals(out, "3813E2109118CDFB5A6D5E72F7208DCCC80A2DFB3AFDFB02F46992B5EDBE536B"
                        "3560DD1D7E29C6F53978AF58B444E37BA685C0DD910533BA5D78EFFFC13DE62A");
}

bool MacSelfTest() {
  uint8_t key[32], msg[31], out[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(31 - i);
  for (int i = 0; i < 31; ++i) msg[i] = static_cast<uint8_t>(i);
  Dstu7564Kmac m;
  if (!m.Init(256, key, 32)) return false;
  m.Update(msg, 31);
  m.Final(out);
  return HexEquals(out, "B60594D56FA79BA210314C72C2495087CCD0A99FC04ACFE2A39EF669925D98EE");
}

}  // namespace
}  // namespace exports
}  // namespace ovalgo

using namespace ovalgo;
using namespace ovalgo::exports;

OV_EXPORT BOOL DSTU7564SelfTest(void) { return Guard([] { return HashSelfTest(); }); }

OV_EXPORT HANDLE DSTU7564AcquireState(void) { return AcquireHandle<HashState>(); }

OV_EXPORT BOOL DSTU7564ReleaseState(HANDLE state) { return ReleaseHandle<HashState>(state); }

OV_EXPORT BOOL DSTU7564SetStateParameters(HANDLE state, const void* value, UINT kind) {
  return Guard([&] {
    HashState* s = ToHash(state);
    if (s == nullptr || value == nullptr) return false;
    switch (kind) {
      case DSTU7564_KIND_SBOX: {
        const auto* p = static_cast<const uint8_t*>(value);
        // Init runs before the copy is stored, so a refused set leaves sbox as it was.
        if (!s->hash.Init(s->hash.HashBits(), p)) return false;
        s->sbox.assign(p, p + kDstuSboxSetSize);
        break;
      }
      case DSTU7564_KIND_HASH_BITS: {
        DWORD bits = 0;
        // The stored set is passed again with the new size, so the order in which the caller sets
        // the two kinds doesn't matter.
        if (!ReadNumber(value, bits) || !s->hash.Init(bits, s->sbox.empty() ? nullptr : s->sbox.data())) return false;
        break;
      }
      default:
        return false;
    }
    // Both accepted kinds have just run Init, so an earlier result no longer belongs to this setup
    // and must not be readable.
    s->haveValue = s->finished = false;
    return true;
  });
}

OV_EXPORT BOOL DSTU7564GetStateParameters(HANDLE state, void* buffer, UINT kind) {
  return Guard([&] {
    HashState* s = ToHash(state);
    if (s == nullptr || buffer == nullptr) return false;
    switch (kind) {
      case DSTU7564_KIND_SBOX:
        std::memcpy(buffer, s->sbox.empty() ? DstuTables::StandardSboxes() : s->sbox.data(), kDstuSboxSetSize);
        return true;
      case DSTU7564_KIND_HASH_BITS: {
        const DWORD bits = s->hash.HashBits();
        std::memcpy(buffer, &bits, sizeof(bits));
        return true;
      }
      case DSTU7564_KIND_HASH:
        if (!s->haveValue) return false;
        std::memcpy(buffer, s->value, s->hash.HashBytes());
        return true;
      default:
        return false;
    }
  });
}

OV_EXPORT BOOL DSTU7564HashData(const BYTE* data, DWORD bits, HANDLE state) {
  return Guard([&] {
    HashState* s = ToHash(state);
    if (s == nullptr || (data == nullptr && bits != 0)) return false;
    // The reset after a final is put off until here: the first data call after it starts a new
    // message, and later calls add to that message.
    if (s->finished) {
      s->hash.Reset();
      s->finished = false;
    }
    return s->hash.UpdateBits(data, bits);
  });
}

OV_EXPORT BOOL DSTU7564FinalizeHash(HANDLE state) {
  return Guard([&] {
    HashState* s = ToHash(state);
    if (s == nullptr) return false;
    if (s->finished) s->hash.Reset();  // a second final is the hash of the empty message
    s->hash.Final(s->value);
    s->haveValue = s->finished = true;
    return true;
  });
}

OV_EXPORT BOOL DSTU7564HMACSelfTest(void) { return Guard([] { return MacSelfTest(); }); }

OV_EXPORT HANDLE DSTU7564HMACAcquireState(void) { return AcquireHandle<MacState>(); }

OV_EXPORT BOOL DSTU7564HMACReleaseState(HANDLE state) { return ReleaseHandle<MacState>(state); }

OV_EXPORT BOOL DSTU7564HMACSetStateParameters(HANDLE state, const void* value, UINT kind) {
  return Guard([&] {
    MacState* s = ToMac(state);
    if (s == nullptr || value == nullptr) return false;
    DWORD n = 0;
    switch (kind) {
      case DSTU7564HMAC_KIND_SBOX: {
        const auto* p = static_cast<const uint8_t*>(value);
        // Make serves only as a validity test here. The bytes that Rekey hands to the MAC object
        // come from the copy in sbox.
        if (!DstuTables::Make(p)) return false;
        s->sbox.assign(p, p + kDstuSboxSetSize);
        break;
      }
      case DSTU7564HMAC_KIND_MAC_BITS:
        if (!ReadNumber(value, n) || !Dstu7564::ValidHashBits(n)) return false;
        s->macBits = n;
        break;
      case DSTU7564HMAC_KIND_ALGORITHM:
        if (!ReadNumber(value, n) || n > 1) return false;
        s->algorithm = n;
        break;
      case DSTU7564HMAC_KIND_KEY_LENGTH:
        // Bounds the number of bytes the key case reads from the caller. Setting 0 goes back to
        // the length derived from macBits.
        if (!ReadNumber(value, n) || n > 4096) return false;
        s->keyLength = n;
        break;
      case DSTU7564HMAC_KIND_KEY:
        // The caller passes no length with the key, so KeyBytes() decides how much is read. The
        // key length, or the MAC size it defaults to, must therefore be set first.
        s->key.Assign(static_cast<const uint8_t*>(value), s->KeyBytes());
        s->haveKey = true;
        break;
      default:
        return false;
    }
    s->haveValue = false;
    // Clearing keyed forces a fresh Init with the new parameters before more data is taken.
    s->keyed = false;
    // A complete set of parameters is checked at once.
    if (s->haveKey && !s->Rekey()) {
      // Only a key that fails is dropped and reported. Another parameter that doesn't fit the
      // stored key is kept and accepted, leaving the state unkeyed until a later setting makes the
      // set work.
      if (kind == DSTU7564HMAC_KIND_KEY) {
        s->key.Clear();
        s->haveKey = false;
      }
      return kind != DSTU7564HMAC_KIND_KEY;
    }
    return true;
  });
}

OV_EXPORT BOOL DSTU7564HMACGetStateParameters(HANDLE state, void* buffer, UINT kind) {
  return Guard([&] {
    MacState* s = ToMac(state);
    if (s == nullptr || buffer == nullptr) return false;
    DWORD n = 0;
    switch (kind) {
      case DSTU7564HMAC_KIND_SBOX:
        std::memcpy(buffer, s->sbox.empty() ? DstuTables::StandardSboxes() : s->sbox.data(), kDstuSboxSetSize);
        return true;
      case DSTU7564HMAC_KIND_MAC_BITS: n = s->macBits; break;
      case DSTU7564HMAC_KIND_ALGORITHM: n = s->algorithm; break;
      case DSTU7564HMAC_KIND_KEY_LENGTH: n = s->KeyBytes(); break;
      case DSTU7564HMAC_KIND_MAC:
        if (!s->haveValue) return false;
        // The size still matches the stored value, because setting new MAC bits clears haveValue.
        std::memcpy(buffer, s->value, s->macBits / 8);
        return true;
      default:
        return false;
    }
    std::memcpy(buffer, &n, sizeof(n));
    return true;
  });
}

OV_EXPORT BOOL DSTU7564HMACUpdateData(const BYTE* data, DWORD bits, HANDLE state) {
  return Guard([&] {
    MacState* s = ToMac(state);
    // Unlike the hash, the MAC takes whole bytes only: 16 bits pass as 2 bytes, 12 bits are
    // refused.
    if (s == nullptr || bits % 8 != 0 || (data == nullptr && bits != 0)) return false;
    if (!s->keyed && !s->Rekey()) return false;
    if (s->algorithm == 0)
      s->kmac.Update(data, bits / 8);
    else
      s->hmac.Update(data, bits / 8);
    s->haveValue = false;
    return true;
  });
}

OV_EXPORT BOOL DSTU7564HMACFinalizeDataMac(HANDLE state) {
  return Guard([&] {
    MacState* s = ToMac(state);
    if (s == nullptr) return false;
    // Finalising needs a key but no data, so a call straight after keying gives the MAC of empty
    // input.
    if (!s->keyed && !s->Rekey()) return false;
    if (s->algorithm == 0)
      s->kmac.Final(s->value);
    else
      s->hmac.Final(s->value);
    s->haveValue = true;
    return true;
  });
}
