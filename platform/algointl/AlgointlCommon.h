#pragma once
// Internals shared by the algointl sources: the export guard, typed state
// handles and the conversions between OpenSSL numbers and record fields.

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "CheckedHandle.h"
#include "Guard.h"
#include "SecureBuffer.h"
#include "algointl/AlgointlApi.h"

namespace algointl {

// An export body runs in the suite's guard; any exception becomes the
// failure value.
using ov::Guard;
template <typename F>
BOOL GuardBool(F&& body) noexcept {
  return Guard<BOOL>(FALSE, [&]() -> BOOL { return body() ? TRUE : FALSE; });
}

// Every state carries a tag (CheckedHandle), so a handle of another
// algorithm (or a freed one) is refused rather than misread. States are
// handed out with NewCheckedHandle.
enum class StateTag : uint32_t {
  RSA = 0x52534131, DSA = 0x44534131, ECDSA = 0x45434431, SHA = 0x53484131, SHA1HMAC = 0x484d4331,
  SHAHMAC = 0x484d4332, TDEA = 0x54444531, AES = 0x41455331, RC2 = 0x52433231, Dead = 0
};

struct StateBase : CheckedHandle {
  explicit StateBase(StateTag t) : CheckedHandle(static_cast<uint32_t>(t)) {}
  virtual ~StateBase() = default;
};

template <typename T>
T* StateOf(HANDLE h) {
  auto* p = static_cast<CheckedHandle*>(h);
  if (p == nullptr || !p->Is(static_cast<uint32_t>(T::kTag))) return nullptr;
  return static_cast<T*>(p);
}

template <typename T>
BOOL ReleaseStateOf(HANDLE h) {
  return GuardBool([&] {
    T* s = StateOf<T>(h);
    if (!s) return false;
    delete s;
    return true;
  });
}

// AcquireStateOf hands out a new state of type T for a compute or check
// handle, or null for any other mode.
template <typename T>
HANDLE AcquireStateOf(UINT mode) {
  return Guard<HANDLE>(nullptr, [&]() -> HANDLE {
    if (mode != INTL_STATE_COMPUTE && mode != INTL_STATE_CHECK) return nullptr;
    return NewCheckedHandle<T>(mode);
  });
}

// WithState runs `body` on the state of type T behind `h` inside the guard;
// FALSE when `h` is not such a state or the body fails.
template <typename T, typename F>
BOOL WithState(HANDLE h, F&& body) noexcept {
  return GuardBool([&] {
    T* s = StateOf<T>(h);
    return s && body(*s);
  });
}

using ov::SecureBytes;

struct BNFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using BN = std::unique_ptr<BIGNUM, BNFree>;
struct BNCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using BNCtx = std::unique_ptr<BN_CTX, BNCtxFree>;
struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;
struct PKeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, PKeyCtxFree>;
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

inline BN NewBN() {
  BN b(BN_secure_new());
  if (!b) throw std::bad_alloc();
  return b;
}

// A number of `words` words in word form -> BIGNUM.
inline BN BNFromWords(const uint8_t* field, uint32_t words) {
  SecureBytes be(size_t(words) * 4);
  intl::BigEndianFromWords(field, words, be.data());
  BN b(BN_bin2bn(be.data(), int(be.size()), nullptr));
  if (!b) throw std::bad_alloc();
  return b;
}

// BIGNUM -> word form in a field of `fieldSize` bytes; false when it does
// not fit in `words` words.
inline bool BNToWords(const BIGNUM* b, uint32_t words, uint8_t* field, size_t fieldSize) {
  if (size_t(words) * 4 > fieldSize) return false;
  int n = BN_num_bytes(b);
  if (n > int(words) * 4) return false;
  SecureBytes be(size_t(n > 0 ? n : 1));
  BN_bn2bin(b, be.data());
  memset(field, 0, fieldSize);
  return intl::WordsFromBigEndian(be.data(), size_t(n), words, field);
}

// BIGNUM -> `len` big-endian bytes, zero-padded on the left.
inline bool BNToPaddedBE(const BIGNUM* b, uint8_t* out, size_t len) {
  return BN_bn2binpad(b, out, int(len)) == int(len);
}

// The digest of a hash size in bits (160, 224, 256, 384, 512), or null.
inline const EVP_MD* DigestOfBits(uint32_t bits) {
  switch (bits) {
    case 160: return EVP_sha1();
    case 224: return EVP_sha224();
    case 256: return EVP_sha256();
    case 384: return EVP_sha384();
    case 512: return EVP_sha512();
    default: return nullptr;
  }
}

// The OpenSSL calls for one (r, s) signature type (DSA_SIG, ECDSA_SIG): its
// DER form is what the EVP sign and verify calls speak.
template <typename Sig>
struct SigCodec {
  Sig* (*New)();
  void (*Free)(Sig*);
  Sig* (*Decode)(Sig**, const unsigned char**, long);
  int (*Encode)(const Sig*, unsigned char**);
  void (*Get0)(const Sig*, const BIGNUM**, const BIGNUM**);
  int (*Set0)(Sig*, BIGNUM*, BIGNUM*);
};

// SignDigest signs `hash` with `key` and hands the signature's r and s to
// `put`; false when signing fails or `put` does.
template <typename Sig, typename Put>
bool SignDigest(const SigCodec<Sig>& codec, EVP_PKEY* key, const uint8_t* hash, size_t hashLength, Put&& put) {
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  std::vector<uint8_t> der(size_t(EVP_PKEY_get_size(key)));
  size_t len = der.size();
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 || EVP_PKEY_sign(ctx.get(), der.data(), &len, hash, hashLength) <= 0)
    return false;
  const unsigned char* p = der.data();
  std::unique_ptr<Sig, void (*)(Sig*)> sig(codec.Decode(nullptr, &p, long(len)), codec.Free);
  if (!sig) return false;
  const BIGNUM *r, *s;
  codec.Get0(sig.get(), &r, &s);
  return put(r, s);
}

// VerifyDigest checks the signature (r, s), which it takes over, of `hash`
// under the public key `makeKey` builds.
template <typename Sig, typename MakeKey>
bool VerifyDigest(const SigCodec<Sig>& codec, BN r, BN s, MakeKey&& makeKey, const uint8_t* hash,
                  size_t hashLength) {
  std::unique_ptr<Sig, void (*)(Sig*)> sig(codec.New(), codec.Free);
  if (!sig || !codec.Set0(sig.get(), r.get(), s.get())) return false;
  r.release();
  s.release();
  unsigned char* der = nullptr;
  int derLen = codec.Encode(sig.get(), &der);
  if (derLen <= 0) return false;
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> derOwner(der, [](unsigned char* d) { OPENSSL_free(d); });
  PKey key = makeKey();
  if (!key) return false;
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  return ctx && EVP_PKEY_verify_init(ctx.get()) > 0 &&
         EVP_PKEY_verify(ctx.get(), der, size_t(derLen), hash, hashLength) == 1;
}

// Reads a generator handle passed by address.
inline HANDLE GeneratorFrom(const void* value) {
  HANDLE h = nullptr;
  memcpy(&h, value, sizeof(h));
  return h;
}

// Constant-time comparison of secret-dependent values.
inline bool Equal(const void* a, const void* b, size_t n) { return CRYPTO_memcmp(a, b, n) == 0; }

}  // namespace algointl
