#pragma once
// SHA-1, only for key identifiers (RFC 5280 4.2.1.2 method 1); never for
// signatures, which go through the providers.

#include <cstddef>
#include <cstdint>

namespace asn {
void Sha1(const uint8_t* data, size_t length, uint8_t digest[20]);
}
