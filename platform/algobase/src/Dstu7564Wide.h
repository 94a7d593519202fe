#pragma once
// DSTU 7564 compression in AVX-512 registers (VBMI and GFNI): the state's
// columns are the qwords of one or two registers, the S-boxes masked register
// permutes, ShiftBytes a byte permute and the MDS constants affine transforms,
// with both permutations of a block interleaved. No table index depends on the
// data. Callers check HasAvx512Gfni() first.

#include <cstddef>
#include <cstdint>

#include "Dstu7624.h"

namespace ovalgo {
namespace wide7564 {

// `blocks` blocks of cols * 8 bytes into the chaining value h (cols 8 or 16).
void Compress(const DstuTables& t, size_t cols, uint64_t* h, const uint8_t* data, size_t blocks);

}  // namespace wide7564
}  // namespace ovalgo
