#pragma once
// DSTU 4145 key agreement as the national CMS profile has it: cofactor
// Diffie-Hellman, ZZ = x(Z) as ceil(m/8) big-endian bytes, and the X9.63-style
// key-encryption key hash(ZZ || 00 00 00 01 || DER(SharedInfo)) of RFC 5753.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Dstu4145Curve.h"

namespace ov {

class Ecdh {
 public:
  enum class Hash { Gost34311, Dstu7564_256 };

  // ZZ of the own key d and the peer's point, which must be a public key
  // (Dstu4145Curve::IsPublicKey). With `cofactor`, Z = c d Q; without,
  // Z = d Q. False when Z is the identity.
  static bool SharedSecret(const Dstu4145Curve& c, const uint64_t* d, const Dstu4145Curve::Point& peer,
                           bool cofactor, std::vector<uint8_t>& zz);
  // DER of SharedInfo { keyInfo GOST 28147 wrap with NULL, [0] ukm (when
  // given), [2] keyBits as 4 big-endian bytes }.
  static std::vector<uint8_t> SharedInfo(const uint8_t* ukm, size_t ukmLength, uint32_t keyBits);
  // 32 bytes of hash(ZZ || 00 00 00 01 || sharedInfo). GOST 34.311 takes
  // `sbox` (64 bytes, null = default) and `startVector` (null = zero).
  static void DeriveKey(Hash hash, const std::vector<uint8_t>& zz, const std::vector<uint8_t>& sharedInfo,
                        const uint8_t* sbox, const uint8_t* startVector, uint8_t out[32]);
};

}  // namespace ov
