// The HMAC's inner and outer hash states are made once from the password
// and each round starts from copies of them: two compressions a round. The
// EVP route makes and wipes a digest context per hash instead, which cost
// more than the hashing itself. The low-level SHA-256 calls are deprecated
// in OpenSSL 3 but kept by it, and are the ones that allow a state copy.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "Pbkdf2.h"

#include <openssl/sha.h>

#include <cstring>

#include "SecureWipe.h"

namespace asn {

namespace {

constexpr size_t kBlock = 64, kDigest = 32;

struct Pads {
  SHA256_CTX inner, outer;
  ~Pads() { ov::SecureWipe(this, sizeof *this); }
};

void MakePads(const uint8_t* password, size_t cbPassword, Pads& p) {
  uint8_t key[kBlock] = {0};
  if (cbPassword > kBlock) {
    SHA256(password, cbPassword, key);
  } else if (cbPassword != 0) {
    std::memcpy(key, password, cbPassword);
  }
  uint8_t pad[kBlock];
  for (size_t i = 0; i < kBlock; ++i) pad[i] = key[i] ^ 0x36;
  SHA256_Init(&p.inner);
  SHA256_Update(&p.inner, pad, kBlock);
  for (size_t i = 0; i < kBlock; ++i) pad[i] = key[i] ^ 0x5c;
  SHA256_Init(&p.outer);
  SHA256_Update(&p.outer, pad, kBlock);
  ov::SecureWipe(key, sizeof key);
  ov::SecureWipe(pad, sizeof pad);
}

// HMAC of the message given in two parts (the second may be empty).
void Hmac(const Pads& p, const uint8_t* a, size_t cbA, const uint8_t* b, size_t cbB, uint8_t out[kDigest]) {
  SHA256_CTX ctx = p.inner;
  SHA256_Update(&ctx, a, cbA);
  if (cbB != 0) SHA256_Update(&ctx, b, cbB);
  SHA256_Final(out, &ctx);
  ctx = p.outer;
  SHA256_Update(&ctx, out, kDigest);
  SHA256_Final(out, &ctx);
  ov::SecureWipe(&ctx, sizeof ctx);
}

}  // namespace

bool Pbkdf2HmacSha256(const uint8_t* password, size_t cbPassword, const uint8_t* salt, size_t cbSalt,
                      uint32_t iterations, uint8_t* key, size_t cbKey) {
  if ((password == nullptr && cbPassword != 0) || (salt == nullptr && cbSalt != 0) || iterations == 0 ||
      key == nullptr)
    return false;
  Pads pads;
  MakePads(password, cbPassword, pads);
  uint8_t u[kDigest], t[kDigest];
  for (uint32_t block = 1; cbKey != 0; ++block) {
    const uint8_t index[4] = {uint8_t(block >> 24), uint8_t(block >> 16), uint8_t(block >> 8), uint8_t(block)};
    Hmac(pads, salt, cbSalt, index, sizeof index, u);
    std::memcpy(t, u, kDigest);
    for (uint32_t i = 1; i < iterations; ++i) {
      Hmac(pads, u, kDigest, nullptr, 0, u);
      for (size_t j = 0; j < kDigest; ++j) t[j] ^= u[j];
    }
    const size_t n = cbKey < kDigest ? cbKey : kDigest;
    std::memcpy(key, t, n);
    key += n;
    cbKey -= n;
  }
  ov::SecureWipe(u, sizeof u);
  ov::SecureWipe(t, sizeof t);
  return true;
}

}  // namespace asn
