// The GOST 34.311 hash and HMAC entry points of algobase.
#include <cstring>
#include <memory>

#include "../../include/algobase/Gost34311Api.h"
#include "CheckedHandle.h"
#include "Gost34311.h"
#include "GostExports.h"
#include "SecureMemory.h"

namespace ovalgo {
namespace exports {
namespace {

// Computes GOST 34.311 hashes and HMACs behind checked state handles. A caller acquires a handle,
// sets table, start vector and, for HMAC, a key, feeds data in any number of pieces, finalizes,
// and releases the handle. Finalizing stores the result in the handle's value field, and the
// finalized flag tells the getters whether that value is current. Setting a parameter or adding
// data clears the flag, so an old result is not taken for that of a new message.
struct HashHandle : CheckedHandle {
  // Lets CheckedHandleAs tell handle kinds apart. Stored low byte first, the number reads 34 33 31
  // 31 in memory, the ASCII codes of the text beside it.
  static constexpr uint32_t kMagic = 0x31313334;  // "4311"
  HashHandle() : CheckedHandle(kMagic) {}
  Gost34311 hash;
  // While this is false, value holds either zeros or the result of an earlier message.
  bool finalized = false;
  uint8_t value[32] = {0};
  ~HashHandle() { SecureWipe(value, sizeof value); }
};

// The keyed counterpart of HashHandle, with its own magic so that neither kind is accepted where
// the other is expected.
struct HmacHandle : CheckedHandle {
  static constexpr uint32_t kMagic = 0x43414D48;  // "HMAC"
  HmacHandle() : CheckedHandle(kMagic) {}
  Gost34311Hmac mac;
  bool finalized = false;
  uint8_t value[32] = {0};
  ~HmacHandle() { SecureWipe(value, sizeof value); }
};

// Annex A.3.1 of the standard (test table) and a published DKE No. 1 value.
bool HashSelfTest() {
  static const char kMessage[] = "This is message, length=32 bytes";
  static const uint8_t kA31[32] = {0xB1, 0xC4, 0x66, 0xD3, 0x75, 0x19, 0xB8, 0x2E, 0x83, 0x19, 0x81,
                                   0x9F, 0xF3, 0x25, 0x95, 0xE0, 0x47, 0xA2, 0x8C, 0xB6, 0xF8, 0x3E,
                                   0xFF, 0x1C, 0x69, 0x16, 0xA8, 0x15, 0xA6, 0x37, 0xFF, 0xFA};
  static const uint8_t kDkeMessage[32] = {0xAD, 0x26, 0xF4, 0x36, 0xF0, 0xB6, 0x27, 0x88, 0x00, 0x38, 0x72,
                                          0x7D, 0x22, 0xE0, 0x2C, 0x97, 0xD0, 0x81, 0xEF, 0x85, 0x26, 0x0F,
                                          0xC9, 0x67, 0x18, 0x39, 0x50, 0x91, 0xCE, 0x22, 0x4D, 0xD7};
  static const uint8_t kDkeHash[32] = {0x02, 0xD7, 0xE8, 0xA3, 0xC1, 0x11, 0x78, 0x8B, 0xB1, 0xB8, 0xA4,
                                       0x89, 0xC5, 0xE3, 0x30, 0x28, 0x87, 0x28, 0xF1, 0xC3, 0x08, 0xC2,
                                       0xCE, 0xC0, 0x8E, 0x09, 0x26, 0x5B, 0xFA, 0x39, 0x55, 0x99};
  uint8_t md[32];
  // The length is given as 32 because the array also holds a terminating zero, which is not part
  // of the message.
  Gost34311::Hash(kGost34311TestSBox, nullptr, reinterpret_cast<const uint8_t*>(kMessage), 32, md);
  if (std::memcmp(md, kA31, 32) != 0) return false;
  // The null table selects the built-in one, so this checks the default as well as the hash.
  Gost34311::Hash(nullptr, nullptr, kDkeMessage, 32, md);
  return std::memcmp(md, kDkeHash, 32) == 0;
}

// The keyed state against RFC 2104 written out over the hash.
bool HmacSelfTest() {
  // The expected MAC below is built with this same hash, so a faulty hash could agree with itself.
  // Checking the published values first rules that out.
  if (!HashSelfTest()) return false;
  uint8_t key[32], data[45], ipad[32], opad[32], inner[32], expected[32], mac[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i * 5 + 1);
  // The product wraps at 256: for i = 44 it is 484, stored as 228.
  for (int i = 0; i < 45; ++i) data[i] = static_cast<uint8_t>(i * 11);
  for (int i = 0; i < 32; ++i) {
    // The key is exactly as long as the 32-byte hash block, so it needs no padding. The first key
    // byte, 1, gives 0x37 here and 0x5D for opad.
    ipad[i] = key[i] ^ 0x36;
    opad[i] = key[i] ^ 0x5c;
  }
  Gost34311 h;
  h.Update(ipad, 32);
  h.Update(data, sizeof data);
  h.Final(inner);
  // The same object goes on to the outer hash, which relies on Final leaving it ready for a new
  // message.
  h.Update(opad, 32);
  h.Update(inner, 32);
  h.Final(expected);
  Gost34311Hmac::Compute(nullptr, nullptr, key, 32, data, sizeof data, mac);
  return std::memcmp(mac, expected, 32) == 0;
}

}  // namespace
}  // namespace exports
}  // namespace ovalgo

using namespace ovalgo::exports;

OV_EXPORT BOOL GOST34311SelfTest(void) { return Guard(HashSelfTest); }

OV_EXPORT HANDLE GOST34311AcquireState(void) { return AcquireHandle<HashHandle>(); }

// A null handle counts as released; a handle of the HMAC kind gives FALSE.
OV_EXPORT BOOL GOST34311ReleaseState(HANDLE state) { return ReleaseHandle<HashHandle>(state); }

OV_EXPORT BOOL GOST34311SetStateParameters(HANDLE state, const void* value, UINT kind) {
  return Guard([&] {
    HashHandle* h = CheckedHandleAs<HashHandle>(state);
    if (h == nullptr) return false;
    const auto* bytes = static_cast<const uint8_t*>(value);
    switch (kind) {
      case GOST34311_KIND_SBOX:
        // A null value is passed on to the hash for the table and the start vector alike.
        h->hash.SetSBox(bytes);
        break;
      case GOST34311_KIND_START_VECTOR:
        h->hash.SetStartVector(bytes);
        break;
      default:
        return false;
    }
    // A stored hash was made with the old settings, so it stops being current. An unknown kind
    // returns earlier and leaves it readable.
    h->finalized = false;
    return true;
  });
}

OV_EXPORT BOOL GOST34311GetStateParameters(HANDLE state, void* buffer, UINT kind) {
  return Guard([&] {
    HashHandle* h = CheckedHandleAs<HashHandle>(state);
    auto* out = static_cast<uint8_t*>(buffer);
    if (h == nullptr || out == nullptr) return false;
    switch (kind) {
      case GOST34311_KIND_SBOX:
        h->hash.GetSBox(out);
        return true;
      case GOST34311_KIND_HASH:
        // One kind serves two purposes: after finalizing it returns the hash, before that the
        // start vector. Both fill 32 bytes, so a caller that forgets to finalize gets no error.
        if (h->finalized) {
          std::memcpy(out, h->value, 32);
        } else {
          h->hash.GetStartVector(out);
        }
        return true;
      default:
        return false;
    }
  });
}

OV_EXPORT BOOL GOST34311HashData(const BYTE* data, DWORD size, HANDLE state) {
  return Guard([&] {
    HashHandle* h = CheckedHandleAs<HashHandle>(state);
    if (h == nullptr || (data == nullptr && size != 0)) return false;
    // Cleared before the update, so a hash from the previous message cannot be read while a new
    // one is under way.
    h->finalized = false;
    h->hash.Update(data, size);
    return true;
  });
}

OV_EXPORT BOOL GOST34311FinalizeHash(BYTE* hash, HANDLE state) {
  return Guard([&] {
    HashHandle* h = CheckedHandleAs<HashHandle>(state);
    if (h == nullptr) return false;
    // The hash is kept in the handle even when the caller passes a null buffer, and can be read
    // later through the getter. Finalizing again runs Final again and replaces it.
    h->hash.Final(h->value);
    h->finalized = true;
    if (hash != nullptr) std::memcpy(hash, h->value, 32);
    return true;
  });
}

OV_EXPORT BOOL GOST34311HMACSelfTest(void) { return Guard(HmacSelfTest); }

OV_EXPORT HANDLE GOST34311HMACAcquireState(void) { return AcquireHandle<HmacHandle>(); }

OV_EXPORT BOOL GOST34311HMACReleaseState(HANDLE state) { return ReleaseHandle<HmacHandle>(state); }

OV_EXPORT BOOL GOST34311HMACSetStateParameters(HANDLE state, const void* value, UINT kind) {
  return Guard([&] {
    HmacHandle* h = CheckedHandleAs<HmacHandle>(state);
    if (h == nullptr) return false;
    const auto* bytes = static_cast<const uint8_t*>(value);
    switch (kind) {
      case GOST34311HMAC_KIND_SBOX:
        h->mac.SetSBox(bytes);
        break;
      case GOST34311HMAC_KIND_START_VECTOR:
        h->mac.SetStartVector(bytes);
        break;
      case GOST34311HMAC_KIND_KEY:
        // The key has no default, so null is refused. Exactly 32 bytes are read, as no length is
        // passed.
        if (bytes == nullptr) return false;
        h->mac.SetKey(bytes, 32);
        break;
      default:
        return false;
    }
    h->finalized = false;
    return true;
  });
}

OV_EXPORT BOOL GOST34311HMACGetStateParameters(HANDLE state, void* buffer, UINT kind) {
  return Guard([&] {
    HmacHandle* h = CheckedHandleAs<HmacHandle>(state);
    auto* out = static_cast<uint8_t*>(buffer);
    if (h == nullptr || out == nullptr) return false;
    switch (kind) {
      case GOST34311HMAC_KIND_SBOX:
        h->mac.GetSBox(out);
        return true;
      case GOST34311HMAC_KIND_START_VECTOR:
        h->mac.GetStartVector(out);
        return true;
      case GOST34311HMAC_KIND_MAC:
        // Unlike the hash getter, this one has nothing to fall back on and fails until the MAC is
        // finalized.
        if (!h->finalized) return false;
        std::memcpy(out, h->value, 32);
        return true;
      default:
        return false;
    }
  });
}

OV_EXPORT BOOL GOST34311HMACUpdateData(const BYTE* data, DWORD size, HANDLE state) {
  return Guard([&] {
    HmacHandle* h = CheckedHandleAs<HmacHandle>(state);
    if (h == nullptr || (data == nullptr && size != 0)) return false;
    // The flag is dropped even if Update then refuses, for example because no key is set.
    h->finalized = false;
    return h->mac.Update(data, size);
  });
}

OV_EXPORT BOOL GOST34311HMACFinalizeDataMac(HANDLE state) {
  return Guard([&] {
    HmacHandle* h = CheckedHandleAs<HmacHandle>(state);
    // The MAC is not returned here. It has to be read with GOST34311HMAC_KIND_MAC, which works
    // once Final has succeeded.
    if (h == nullptr || !h->mac.Final(h->value)) return false;
    h->finalized = true;
    return true;
  });
}
