#pragma once
// The 128-bit GMAC/GCM hash of DSTU 7624 over 16 blocks per reduction with
// VPCLMULQDQ: the blocks are multiplied by H^16 .. H^1 four to a register and
// summed unreduced. Callers check HasVpclmul512() first.

#include <cstddef>
#include <cstdint>

namespace ovalgo {
namespace ghash {

constexpr size_t kChunkBlocks = 16;

// x := the hash after `chunks` runs of 16 blocks of `data`; powers holds
// H^1 .. H^16, two words each.
void Absorb128(uint64_t* x, const uint64_t* powers, const uint8_t* data, size_t chunks);

}  // namespace ghash
}  // namespace ovalgo
