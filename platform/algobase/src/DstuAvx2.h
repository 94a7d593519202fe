#pragma once
// The S-boxes and the doubling of DSTU 7624 and DSTU 7564 in AVX2 registers,
// shared by their AVX2 forms. Include between OV_WIDE_BEGIN("avx2") and
// OV_WIDE_END() only.

#include <immintrin.h>

#include <cstdint>

namespace ovalgo {
namespace dstu_avx2 {

using V = __m256i;

// An S-box as two chains of eight in-lane shuffles, one for each half of the
// inputs (bit 7). In a chain, step h's index is x + 0x70 - 16h (saturating),
// whose bit 7 (which zeroes the shuffle's byte) is clear exactly for the
// inputs whose high nibble is at most h; the step's table holds the XOR of
// rows h and h + 1 of the box, so the steps that pass XOR to row hi.
struct Box {
  V d[16];
};

inline void MakeBox(const uint8_t* s, Box& b) {
  alignas(32) uint8_t row[32];
  for (int half = 0; half < 2; ++half)
    for (int h = 0; h < 8; ++h) {
      for (int x = 0; x < 16; ++x) {
        const int at = 128 * half + 16 * h + x;
        row[x] = row[x + 16] = static_cast<uint8_t>(s[at] ^ (h < 7 ? s[at + 16] : 0));
      }
      b.d[8 * half + h] = _mm256_load_si256(reinterpret_cast<const V*>(row));
    }
}

inline V Sub(const Box& b, V x) {
  const V flip = _mm256_set1_epi8(static_cast<char>(0x80));
  const V y = _mm256_xor_si256(x, flip);
  V lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
#pragma GCC unroll 8
  for (int h = 0; h < 8; ++h) {
    const V c = _mm256_set1_epi8(static_cast<char>(0x70 - 16 * h));
    lo = _mm256_xor_si256(lo, _mm256_shuffle_epi8(b.d[h], _mm256_adds_epu8(x, c)));
    hi = _mm256_xor_si256(hi, _mm256_shuffle_epi8(b.d[8 + h], _mm256_adds_epu8(y, c)));
  }
  return _mm256_xor_si256(lo, hi);
}

// x * 2 modulo x^8 + x^4 + x^3 + x^2 + 1, by the sign of each byte.
inline V Double(V x) {
  const V carry = _mm256_cmpgt_epi8(_mm256_setzero_si256(), x);
  return _mm256_xor_si256(_mm256_add_epi8(x, x), _mm256_and_si256(carry, _mm256_set1_epi8(0x1D)));
}

// v times the constants of the MDS row (1, 4, 5, 6, 7, 8), indexed by the
// constant: two more doublings and three XORs.
inline void MdsMultiples(V v, V* by) {
  by[1] = v;
  by[2] = Double(v);
  by[4] = Double(by[2]);
  by[8] = Double(by[4]);
  by[5] = _mm256_xor_si256(by[4], v);
  by[6] = _mm256_xor_si256(by[4], by[2]);
  by[7] = _mm256_xor_si256(by[6], v);
}

}  // namespace dstu_avx2
}  // namespace ovalgo
