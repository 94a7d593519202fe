#pragma once
// PBKDF2 with HMAC-SHA-256 as its pseudo-random function: the derivation of
// the system's own key containers, run on every container written or opened.

#include <cstddef>
#include <cstdint>

namespace asn {
// cbKey bytes of key from the password and salt; false on bad arguments.
bool Pbkdf2HmacSha256(const uint8_t* password, size_t cbPassword, const uint8_t* salt, size_t cbSalt,
                      uint32_t iterations, uint8_t* key, size_t cbKey);
}
