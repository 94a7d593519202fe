#pragma once
// GOST 28147 over 16 blocks to a pair of AVX-512 registers (N1 of each in one,
// N2 in the other) for the modes whose blocks are independent. The
// substitution is two 64-entry register permutes over the nibbles, so no
// table index depends on the data. Callers check HasAvx512Gfni() first.
// CryptAvx2 is the same over 8 blocks to a pair of AVX2 registers, the boxes
// 16-entry in-lane shuffles; callers check HasAvx2() first.

#include <cstddef>
#include <cstdint>

#include "Gost28147.h"

namespace ovalgo {
namespace wide28147 {

constexpr size_t kLanes = 16;

// The subkey of round r (0..31): encryption takes k0..k7 three times, then
// k7..k0; decryption the reverse.
constexpr int SubkeyOf(int r, bool decrypt) { return (decrypt ? r < 8 : r < 24) ? r % 8 : 7 - r % 8; }

// `blocks` (a multiple of kLanes) blocks from `in` to `out`; in and out may
// be the same.
void Crypt(const Gost28147Tables& t, const uint32_t* k, const uint8_t* in, uint8_t* out, size_t blocks,
           bool decrypt);
void CryptAvx2(const Gost28147Tables& t, const uint32_t* k, const uint8_t* in, uint8_t* out, size_t blocks,
               bool decrypt);

}  // namespace wide28147
}  // namespace ovalgo
