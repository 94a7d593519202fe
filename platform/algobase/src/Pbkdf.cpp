/*
 * Derives keys from a password and a salt, by PBKDF2 over two HMACs and by the PKCS #12 scheme
 * over a plain hash. The PBKDF2 entry points key the PRF once and hand it to a shared template,
 * which produces the key one hash-sized block at a time. The PKCS #12 function runs its own loop,
 * because there each further output block depends on the one before it. Invalid arguments give
 * false before the key buffer is touched.
 */
#include "Pbkdf.h"

#include <cstring>

#include "Dstu7564.h"
#include "Gost34311.h"
#include "SecureMemory.h"

namespace ovalgo {
namespace {

// PBKDF2 over a keyed PRF whose Final starts a new message under the same key.
template <class Prf>
void Pbkdf2(Prf& prf, size_t hLen, const uint8_t* salt, size_t saltLength, uint64_t iterations, uint8_t* key,
            size_t keyLength) {
  // 64 bytes hold a PRF output of up to 512 bits, so hLen must not exceed 64.
  uint8_t u[64], t[64];
  // The block counter starts at 1. With hLen 32 and keyLength 100 the loop runs four times and
  // copies 32, 32, 32 and 4 bytes.
  for (uint32_t block = 1; keyLength != 0; ++block) {
    const uint8_t be[4] = {static_cast<uint8_t>(block >> 24), static_cast<uint8_t>(block >> 16),
                           static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
    prf.Update(salt, saltLength);
    prf.Update(be, 4);
    prf.Final(u);
    std::memcpy(t, u, hLen);
    // The PRF call above counts as the first iteration, so a count of 1 skips this loop and t
    // stays equal to the first u.
    for (uint64_t i = 1; i < iterations; ++i) {
      prf.Update(u, hLen);
      prf.Final(u);
      for (size_t k = 0; k < hLen; ++k) t[k] ^= u[k];
    }
    const size_t n = keyLength < hLen ? keyLength : hLen;
    std::memcpy(key, t, n);
    key += n;
    keyLength -= n;
  }
  SecureWipe(u, sizeof(u));
  SecureWipe(t, sizeof(t));
}

}  // namespace

bool Pbkdf2Gost34311(const uint8_t* password, size_t passwordLength, const uint8_t* salt, size_t saltLength,
                     uint64_t iterations, const uint8_t* sbox, uint8_t* key, size_t keyLength) {
  if (iterations == 0 || key == nullptr || keyLength == 0 || (password == nullptr && passwordLength) ||
      (salt == nullptr && saltLength))
    return false;
  Gost34311Hmac prf(sbox);
  prf.SetKey(password, passwordLength);
  Pbkdf2(prf, Gost34311Hmac::kMacSize, salt, saltLength, iterations, key, keyLength);
  return true;
}

bool Pbkdf2Dstu7564(size_t hashBits, const uint8_t* password, size_t passwordLength, const uint8_t* salt,
                    size_t saltLength, uint64_t iterations, const uint8_t* sbox, uint8_t* key, size_t keyLength) {
  if (iterations == 0 || key == nullptr || keyLength == 0 || (password == nullptr && passwordLength) ||
      (salt == nullptr && saltLength))
    return false;
  Dstu7564Hmac prf;
  if (!prf.Init(hashBits, password, passwordLength, sbox)) return false;
  Pbkdf2(prf, hashBits / 8, salt, saltLength, iterations, key, keyLength);
  return true;
}

bool Pkcs12Dstu7564(size_t hashBits, uint8_t id, const uint8_t* password, size_t passwordLength, const uint8_t* salt,
                    size_t saltLength, uint64_t iterations, const uint8_t* sbox, uint8_t* key, size_t keyLength) {
  if (iterations == 0 || key == nullptr || keyLength == 0 || (password == nullptr && passwordLength) ||
      (salt == nullptr && saltLength))
    return false;
  Dstu7564 h;
  if (!h.Init(hashBits, sbox)) return false;
  const size_t u = h.HashBytes(), v = h.BlockBytes();
  auto fill = [v](const uint8_t* src, size_t n) {
    // Rounds up to whole blocks: with v = 64, 8 bytes become 64 and 65 become 128. An empty source
    // gives an empty buffer, so i % n is not reached with n = 0.
    SecureBytes out(n ? (n + v - 1) / v * v : 0);
    for (size_t i = 0; i < out.size(); ++i) out[i] = src[i % n];
    return out;
  };
  SecureBytes s = fill(salt, saltLength), p = fill(password, passwordLength);
  SecureBytes input(s.size() + p.size());
  if (!s.empty()) std::memcpy(input.data(), s.data(), s.size());
  if (!p.empty()) std::memcpy(input.data() + s.size(), p.data(), p.size());
  SecureBytes d(v);
  std::memset(d.data(), id, v);
  uint8_t a[64], b[128];
  while (keyLength) {
    h.Update(d.data(), v);
    h.Update(input.data(), input.size());
    h.Final(a);
    for (uint64_t i = 1; i < iterations; ++i) {
      h.Update(a, u);
      h.Final(a);
    }
    const size_t n = keyLength < u ? keyLength : u;
    std::memcpy(key, a, n);
    key += n;
    keyLength -= n;
    if (!keyLength) break;
    // I_j := (I_j + B + 1) mod 2^(8v), B = A repeated to v bytes.
    for (size_t i = 0; i < v; ++i) b[i] = a[i % u];
    // Each v-byte block is a big-endian number, added from its last byte. Starting the carry at 1
    // supplies the + 1: 0xFF + 0x00 + 1 stores 0x00 and carries 1. The carry left after k = 0 is
    // dropped, which is the modulus.
    for (size_t off = 0; off < input.size(); off += v) {
      unsigned carry = 1;
      for (size_t k = v; k-- > 0;) {
        carry += input[off + k] + b[k];
        input[off + k] = static_cast<uint8_t>(carry);
        carry >>= 8;
      }
    }
  }
  SecureWipe(a, sizeof(a));
  SecureWipe(b, sizeof(b));
  return true;
}

}  // namespace ovalgo
