// SHA-1 and SHA-2 hashing and their HMACs over OpenSSL.

#include <openssl/core_names.h>

#include "AlgointlCommon.h"

using namespace algointl;

namespace {

// Deleter that lets a unique_ptr own an OpenSSL digest context, so a reset or the end of the state
// frees it with no explicit call.
struct MDCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// One running hash. Setting the variant picks the digest and opens a message, SHAHashData feeds it
// and SHAFinalizeHash closes it into hash. The state can then be used again: the next data or
// finalize call opens a new message under the same digest.
struct SHAState : StateBase {
  static constexpr StateTag kTag = StateTag::SHA;
  SHAState() : StateBase(kTag) {}
  std::unique_ptr<EVP_MD_CTX, MDCtxFree> ctx;
  // Null until a variant has been accepted; reading, hashing and finalizing are refused until
  // then.
  const EVP_MD* md = nullptr;
  // True from a successful digest init until finalize. It decides whether a call continues a
  // message or starts one, and whether hash may be read.
  bool open = false;
  // 64 bytes hold the longest SHA-2 result, that of SHA-512.
  uint8_t hash[64] = {};
  uint32_t hashSize = 0;
};

// An HMAC over one hash; the SHA-1 form fixes the key at 20 bytes.
struct HMACState : StateBase {
  static constexpr StateTag kTag = StateTag::SHAHMAC;
  explicit HMACState(StateTag t) : StateBase(t) {}
  const EVP_MD* md = nullptr;
  // How many bytes SetHMAC reads from the caller's pointer when the key arrives, so it has to be
  // set before the key.
  uint32_t keyLength = 0;
  // Kept after the start because StartHMAC keys a new context from it for each message.
  SecureBytes key;
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx;
  bool open = false;
  uint8_t mac[64] = {};
  // Written by EVP_MAC_final. Zero means no MAC has been finished yet, and the getters refuse on
  // that.
  size_t macSize = 0;
  ~HMACState() override { ov::SecureWipe(mac, sizeof(mac)); }
};
// The digest and the key length are preset here, so the key is the one parameter a caller has to
// give.
struct SHA1HMACState : HMACState {
  static constexpr StateTag kTag = StateTag::SHA1HMAC;
  SHA1HMACState() : HMACState(kTag) {
    md = EVP_sha1();
    keyLength = INTL_SHA1_HMAC_KEY_SIZE;
  }
};

// Opens a new message with the stored digest and key, dropping any message in progress because the
// context is replaced. Fails while either the digest or the key is missing.
bool StartHMAC(HMACState& s) {
  if (!s.md || s.key.empty()) return false;
  std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr), EVP_MAC_free);
  if (!mac) return false;
  // The context takes its own reference to the fetched algorithm, so mac may be freed on return.
  s.ctx.reset(EVP_MAC_CTX_new(mac.get()));
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(EVP_MD_get0_name(s.md)), 0),
      OSSL_PARAM_construct_end()};
  // The test of ctx comes first so that a failed allocation never reaches the init call; either
  // failure leaves open false.
  s.open = s.ctx && EVP_MAC_init(s.ctx.get(), s.key.data(), s.key.size(), params) == 1;
  return s.open;
}

// Starts the message itself if none is open, so an explicit start is optional. A null pointer is
// accepted only with length 0.
bool UpdateHMAC(HMACState& s, const BYTE* data, UINT length) {
  if (!s.open && !StartHMAC(s)) return false;
  return (length == 0 || data != nullptr) && EVP_MAC_update(s.ctx.get(), data, length) == 1;
}

// With no message open it starts one first, so finishing without data gives the MAC of the empty
// message.
bool FinishHMAC(HMACState& s) {
  if (!s.open && !StartHMAC(s)) return false;
  // Cleared before the final call, so the next update starts afresh even if that call fails.
  s.open = false;
  return EVP_MAC_final(s.ctx.get(), s.mac, &s.macSize, sizeof(s.mac)) == 1;
}

// Shared setter of both HMAC forms. With sha1 set it takes only the fixed-size key; otherwise it
// takes hash bits, key length and key, the length before the key.
template <typename T>
bool SetHMAC(T& s, const void* value, UINT kind, bool sha1) {
  if (!value) return false;
  if (sha1) {
    if (kind == INTL_SHA1HMAC_KEY) {
      s.key.Assign(value, INTL_SHA1_HMAC_KEY_SIZE);
      // Closes the running message: the next update then starts one under the new key instead of
      // continuing under the old.
      s.open = false;
      return true;
    }
    return false;
  }
  uint32_t w = 0;
  switch (kind) {
    case INTL_SHAHMAC_HASH_BITS:
      // Copied rather than dereferenced, since the caller's pointer need not be aligned for a
      // 32-bit read.
      memcpy(&w, value, 4);
      s.md = DigestOfBits(w);
      s.open = false;
      // An unknown size leaves md null, so StartHMAC refuses until a valid size is set.
      return s.md != nullptr;
    case INTL_SHAHMAC_KEY_LENGTH:
      memcpy(&w, value, 4);
      // Lengths from 1 to 1024 bytes pass; 0 and 1025 are refused and the earlier length stays.
      if (w == 0 || w > 1024) return false;
      s.keyLength = w;
      return true;
    case INTL_SHAHMAC_KEY:
      if (s.keyLength == 0) return false;
      s.key.Assign(value, s.keyLength);
      s.open = false;
      return true;
    default:
      return false;
  }
}

}  // namespace

OV_EXPORT HANDLE SHAAcquireState(void) {
  return Guard<HANDLE>(nullptr, []() -> HANDLE { return NewCheckedHandle<SHAState>(); });
}
OV_EXPORT BOOL SHAReleaseState(HANDLE hState) { return ReleaseStateOf<SHAState>(hState); }
OV_EXPORT BOOL SHASetStateParameters(HANDLE hState, const void* pValue, UINT uKind) {
  return GuardBool([&] {
    SHAState* s = StateOf<SHAState>(hState);
    if (!s || !pValue || uKind != INTL_SHA_VARIANT) return false;
    uint32_t bits;
    memcpy(&bits, pValue, 4);
    // Looked up before the state is touched, so an unsupported size leaves the current hash as it
    // was.
    const EVP_MD* md = DigestOfBits(bits);
    if (!md) return false;
    s->ctx.reset(EVP_MD_CTX_new());
    s->md = md;
    // The variant is given in bits: 256 gives 32 bytes.
    s->hashSize = bits / 8;
    s->open = s->ctx && EVP_DigestInit_ex(s->ctx.get(), md, nullptr) == 1;
    return s->open;
  });
}
OV_EXPORT BOOL SHAGetStateParameters(HANDLE hState, void* pBuffer, UINT uKind) {
  return GuardBool([&] {
    SHAState* s = StateOf<SHAState>(hState);
    if (!s || !pBuffer || !s->md) return false;
    if (uKind == INTL_SHA_VARIANT) {
      uint32_t bits = s->hashSize * 8;
      memcpy(pBuffer, &bits, 4);
      return true;
    }
    // No hash can be read while a message is open, which includes the time right after the variant
    // is set. The buffer must hold hashSize bytes, 32 for SHA-256.
    if (uKind != INTL_SHA_HASH || s->open) return false;
    memcpy(pBuffer, s->hash, s->hashSize);
    return true;
  });
}
OV_EXPORT BOOL SHAHashData(const BYTE* pData, UINT uLength, HANDLE hState) {
  return GuardBool([&] {
    SHAState* s = StateOf<SHAState>(hState);
    if (!s || !s->md || (uLength && !pData)) return false;
    if (!s->open) s->open = EVP_DigestInit_ex(s->ctx.get(), s->md, nullptr) == 1;  // a new message
    return s->open && EVP_DigestUpdate(s->ctx.get(), pData, uLength) == 1;
  });
}
OV_EXPORT BOOL SHAFinalizeHash(HANDLE hState) {
  return GuardBool([&] {
    SHAState* s = StateOf<SHAState>(hState);
    if (!s || !s->md) return false;
    if (!s->open && EVP_DigestInit_ex(s->ctx.get(), s->md, nullptr) != 1) return false;
    s->open = false;
    unsigned int n = 0;
    // The length OpenSSL reports must agree with the size derived from the variant, or the call
    // fails.
    return EVP_DigestFinal_ex(s->ctx.get(), s->hash, &n) == 1 && n == s->hashSize;
  });
}

OV_EXPORT HANDLE SHA1HMACAcquireState(void) {
  return Guard<HANDLE>(nullptr, []() -> HANDLE { return NewCheckedHandle<SHA1HMACState>(); });
}
OV_EXPORT BOOL SHA1HMACReleaseState(HANDLE hState) { return ReleaseStateOf<SHA1HMACState>(hState); }
OV_EXPORT BOOL SHA1HMACSetStateParameters(HANDLE hState, const void* pValue, UINT uKind) {
  return GuardBool([&] {
    SHA1HMACState* s = StateOf<SHA1HMACState>(hState);
    return s && SetHMAC(*s, pValue, uKind, true);
  });
}
OV_EXPORT BOOL SHA1HMACGetStateParameters(HANDLE hState, void* pBuffer, UINT uKind) {
  return GuardBool([&] {
    SHA1HMACState* s = StateOf<SHA1HMACState>(hState);
    if (!s || !pBuffer || uKind != INTL_SHA1HMAC_MAC || s->macSize != 20) return false;
    memcpy(pBuffer, s->mac, 20);
    return true;
  });
}
// Begins a message explicitly. Called in the middle of one, it discards the data fed so far.
OV_EXPORT BOOL SHA1HMACInitializeDataMac(HANDLE hState) {
  return GuardBool([&] {
    SHA1HMACState* s = StateOf<SHA1HMACState>(hState);
    return s && StartHMAC(*s);
  });
}
OV_EXPORT BOOL SHA1HMACUpdateData(const BYTE* pData, UINT uLength, HANDLE hState) {
  return GuardBool([&] {
    SHA1HMACState* s = StateOf<SHA1HMACState>(hState);
    return s && UpdateHMAC(*s, pData, uLength);
  });
}
OV_EXPORT BOOL SHA1HMACFinalizeDataMac(HANDLE hState) {
  return GuardBool([&] {
    SHA1HMACState* s = StateOf<SHA1HMACState>(hState);
    return s && FinishHMAC(*s);
  });
}

OV_EXPORT HANDLE SHAHMACAcquireState(void) {
  return Guard<HANDLE>(nullptr, []() -> HANDLE { return NewCheckedHandle<HMACState>(StateTag::SHAHMAC); });
}
OV_EXPORT BOOL SHAHMACReleaseState(HANDLE hState) { return ReleaseStateOf<HMACState>(hState); }
OV_EXPORT BOOL SHAHMACSetStateParameters(HANDLE hState, const void* pValue, UINT uKind) {
  return GuardBool([&] {
    HMACState* s = StateOf<HMACState>(hState);
    return s && SetHMAC(*s, pValue, uKind, false);
  });
}
OV_EXPORT BOOL SHAHMACGetStateParameters(HANDLE hState, void* pBuffer, UINT uKind) {
  return GuardBool([&] {
    HMACState* s = StateOf<HMACState>(hState);
    if (!s || !pBuffer || uKind != INTL_SHAHMAC_MAC || s->macSize == 0) return false;
    // Copies as many bytes as the digest yields, 32 for SHA-256, so the caller's buffer must fit
    // the hash it chose.
    memcpy(pBuffer, s->mac, s->macSize);
    return true;
  });
}
OV_EXPORT BOOL SHAHMACUpdateData(const BYTE* pData, UINT uLength, HANDLE hState) {
  return GuardBool([&] {
    HMACState* s = StateOf<HMACState>(hState);
    return s && UpdateHMAC(*s, pData, uLength);
  });
}
OV_EXPORT BOOL SHAHMACFinalizeDataMac(HANDLE hState) {
  return GuardBool([&] {
    HMACState* s = StateOf<HMACState>(hState);
    return s && FinishHMAC(*s);
  });
}
