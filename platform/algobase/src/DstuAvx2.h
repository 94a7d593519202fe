#pragma once
// The S-boxes and the MDS multiples of DSTU 7624 in AVX2 registers,
// for its AVX2 form. Include between OV_WIDE_BEGIN("avx2") and
// OV_WIDE_END() only.

#include <immintrin.h>

#include <cstdint>

namespace ovalgo {
namespace dstu_avx2 {

using V = __m256i;

// An S-box as its sixteen rows of 16 entries: each row is one in-lane
// shuffle by the low nibble, and a tree of byte blends by the four high bits
// (each moved to bit 7, which the blend reads) picks the input's row.
struct Box {
  V row[16];
};

inline void MakeBox(const uint8_t* s, Box& b) {
  for (int h = 0; h < 16; ++h)
    b.row[h] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * h)));
}

inline V Sub(const Box& b, V x) {
  const V lo = _mm256_and_si256(x, _mm256_set1_epi8(0x0F));
  const V bit4 = _mm256_slli_epi16(x, 3), bit5 = _mm256_slli_epi16(x, 2), bit6 = _mm256_slli_epi16(x, 1);
  V r[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i)
    r[i] = _mm256_blendv_epi8(_mm256_shuffle_epi8(b.row[2 * i], lo), _mm256_shuffle_epi8(b.row[2 * i + 1], lo), bit4);
  for (int i = 0; i < 4; ++i) r[i] = _mm256_blendv_epi8(r[2 * i], r[2 * i + 1], bit5);
  for (int i = 0; i < 2; ++i) r[i] = _mm256_blendv_epi8(r[2 * i], r[2 * i + 1], bit6);
  return _mm256_blendv_epi8(r[0], r[1], x);
}

// x * 2 modulo x^8 + x^4 + x^3 + x^2 + 1: the reduction blended in by bit 7.
inline V Double(V x) {
  const V reduce = _mm256_blendv_epi8(_mm256_setzero_si256(), _mm256_set1_epi8(0x1D), x);
  return _mm256_xor_si256(_mm256_add_epi8(x, x), reduce);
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
