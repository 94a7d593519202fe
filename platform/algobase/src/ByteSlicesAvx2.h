#pragma once
// Byte slicing of 32 qwords in eight AVX2 registers: Interleave each register
// of four qwords, then Transpose16 the eight, and register j holds byte j of
// every qword (in an order that Transpose16 and Deinterleave undo). Include
// between OV_WIDE_BEGIN("avx2") and OV_WIDE_END() only.

#include <immintrin.h>

namespace ovalgo {
namespace slices_avx2 {

// Per lane, the 8x8 transpose of 16-bit elements: element k of r[i] <-> element i of r[k].
inline void Transpose16(__m256i* r) {
  __m256i t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_epi16(r[i], r[i + 1]);
    t[i + 1] = _mm256_unpackhi_epi16(r[i], r[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    u[i] = _mm256_unpacklo_epi32(t[i], t[i + 2]);
    u[i + 1] = _mm256_unpackhi_epi32(t[i], t[i + 2]);
    u[i + 2] = _mm256_unpacklo_epi32(t[i + 1], t[i + 3]);
    u[i + 3] = _mm256_unpackhi_epi32(t[i + 1], t[i + 3]);
  }
  for (int i = 0; i < 4; ++i) {
    r[2 * i] = _mm256_unpacklo_epi64(u[i], u[i + 4]);
    r[2 * i + 1] = _mm256_unpackhi_epi64(u[i], u[i + 4]);
  }
}

// Within each lane, byte j of both qwords side by side, and back.
inline __m256i Interleave(__m256i x) {
  const __m256i idx = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12,
                                 5, 13, 6, 14, 7, 15);
  return _mm256_shuffle_epi8(x, idx);
}
inline __m256i Deinterleave(__m256i x) {
  const __m256i idx = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12, 14, 1, 3,
                                 5, 7, 9, 11, 13, 15);
  return _mm256_shuffle_epi8(x, idx);
}

}  // namespace slices_avx2
}  // namespace ovalgo
