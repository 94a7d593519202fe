#pragma once
// Password-based key derivation over the national hash functions: PBKDF2
// (RFC 8018, section 5.2) with HMAC over GOST 34.311 or DSTU 7564, and the
// PKCS #12 derivation (RFC 7292, appendix B.2) over DSTU 7564.

#include <cstddef>
#include <cstdint>

namespace ovalgo {

// PBKDF2 with HMAC-GOST 34.311 (`sbox`: packed 64-byte GOST 28147 S-box, or
// null for DKE No. 1). False on zero iterations or an empty output.
bool Pbkdf2Gost34311(const uint8_t* password, size_t passwordLength, const uint8_t* salt, size_t saltLength,
                     uint64_t iterations, const uint8_t* sbox, uint8_t* key, size_t keyLength);

// PBKDF2 with HMAC over DSTU 7564 of `hashBits` (`sbox`: 1024-byte set or null).
bool Pbkdf2Dstu7564(size_t hashBits, const uint8_t* password, size_t passwordLength, const uint8_t* salt,
                    size_t saltLength, uint64_t iterations, const uint8_t* sbox, uint8_t* key, size_t keyLength);

// PKCS #12 derivation with purpose `id` (1 key, 2 IV, 3 MAC key) over DSTU
// 7564 of `hashBits`; the block v is the hash state (64 or 128 bytes).
bool Pkcs12Dstu7564(size_t hashBits, uint8_t id, const uint8_t* password, size_t passwordLength, const uint8_t* salt,
                    size_t saltLength, uint64_t iterations, const uint8_t* sbox, uint8_t* key, size_t keyLength);

}  // namespace ovalgo
