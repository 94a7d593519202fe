#pragma once
// The byte-sliced form of DSTU 7624 over 64 blocks at a time (AVX-512 VBMI
// and GFNI): every register holds one byte position of 64 blocks, the
// S-boxes are register permutes and the MDS constants affine transforms, so
// no table index depends on the data. Callers check HasAvx512Gfni() first.

#include <cstddef>
#include <cstdint>

#include "Dstu7624.h"

namespace ovalgo {
namespace wide7624 {

constexpr size_t kLanes = 64;

using RoundKeys = const uint64_t (*)[Dstu7624::kMaxBlockWords];

// `batches` runs of 64 blocks of nb words; in and out may be the same.
void Encrypt(const DstuTables& t, RoundKeys rk, size_t rounds, size_t nb, const uint8_t* in, uint8_t* out,
             size_t batches);
void Decrypt(const DstuTables& t, RoundKeys rk, RoundKeys drk, size_t rounds, size_t nb, const uint8_t* in,
             uint8_t* out, size_t batches);

}  // namespace wide7624
}  // namespace ovalgo
