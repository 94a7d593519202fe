#include "Gf2m.h"

#include <atomic>
#include <cstring>

#include "CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OV_GF2M_X86 1
#endif

namespace ov {
namespace {

bool DetectCarryless() {
#ifdef OV_GF2M_X86
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
#else
  return false;
#endif
}

const bool s_hasClmul = DetectCarryless();

// 32 x 32 carry-less product by integer multiplications on bits four apart:
// the carries of each partial product stay inside the masked-off holes.
inline uint64_t Bmul32(uint32_t x, uint32_t y) {
  const uint64_t x0 = x & 0x11111111u, x1 = x & 0x22222222u, x2 = x & 0x44444444u, x3 = x & 0x88888888u;
  const uint64_t y0 = y & 0x11111111u, y1 = y & 0x22222222u, y2 = y & 0x44444444u, y3 = y & 0x88888888u;
  uint64_t z0 = (x0 * y0) ^ (x1 * y3) ^ (x2 * y2) ^ (x3 * y1);
  uint64_t z1 = (x0 * y1) ^ (x1 * y0) ^ (x2 * y3) ^ (x3 * y2);
  uint64_t z2 = (x0 * y2) ^ (x1 * y1) ^ (x2 * y0) ^ (x3 * y3);
  uint64_t z3 = (x0 * y3) ^ (x1 * y2) ^ (x2 * y1) ^ (x3 * y0);
  z0 &= 0x1111111111111111ull;
  z1 &= 0x2222222222222222ull;
  z2 &= 0x4444444444444444ull;
  z3 &= 0x8888888888888888ull;
  return z0 | z1 | z2 | z3;
}

inline void Clmul64Portable(uint64_t x, uint64_t y, uint64_t& lo, uint64_t& hi) {
  const uint32_t x0 = static_cast<uint32_t>(x), x1 = static_cast<uint32_t>(x >> 32);
  const uint32_t y0 = static_cast<uint32_t>(y), y1 = static_cast<uint32_t>(y >> 32);
  const uint64_t z0 = Bmul32(x0, y0);
  const uint64_t z2 = Bmul32(x1, y1);
  const uint64_t z1 = Bmul32(x0 ^ x1, y0 ^ y1) ^ z0 ^ z2;
  lo = z0 ^ (z1 << 32);
  hi = z2 ^ (z1 >> 32);
}

inline uint64_t Spread32(uint32_t x) {
  uint64_t v = x;
  v = (v | (v << 16)) & 0x0000FFFF0000FFFFull;
  v = (v | (v << 8)) & 0x00FF00FF00FF00FFull;
  v = (v | (v << 4)) & 0x0F0F0F0F0F0F0F0Full;
  v = (v | (v << 2)) & 0x3333333333333333ull;
  v = (v | (v << 1)) & 0x5555555555555555ull;
  return v;
}

template <int W>
void MulPortable(uint64_t* t, const uint64_t* a, const uint64_t* b) {
  for (int i = 0; i < 2 * W; ++i) t[i] = 0;
  for (int i = 0; i < W; ++i) {
    for (int j = 0; j < W; ++j) {
      uint64_t lo, hi;
      Clmul64Portable(a[i], b[j], lo, hi);
      t[i + j] ^= lo;
      t[i + j + 1] ^= hi;
    }
  }
}

template <int W>
void SqrPortable(uint64_t* t, const uint64_t* a) {
  for (int i = 0; i < W; ++i) {
    t[2 * i] = Spread32(static_cast<uint32_t>(a[i]));
    t[2 * i + 1] = Spread32(static_cast<uint32_t>(a[i] >> 32));
  }
}

#ifdef OV_GF2M_X86
template <int W>
__attribute__((target("pclmul,sse4.1"))) void MulClmul(uint64_t* t, const uint64_t* a, const uint64_t* b) {
  __m128i acc[2 * W];
  for (int k = 0; k < 2 * W; ++k) acc[k] = _mm_setzero_si128();
  __m128i bv[W];
  for (int j = 0; j < W; ++j) bv[j] = _mm_cvtsi64_si128(static_cast<long long>(b[j]));
  for (int i = 0; i < W; ++i) {
    const __m128i av = _mm_cvtsi64_si128(static_cast<long long>(a[i]));
    for (int j = 0; j < W; ++j) acc[i + j] = _mm_xor_si128(acc[i + j], _mm_clmulepi64_si128(av, bv[j], 0x00));
  }
  uint64_t carry = 0;
  for (int k = 0; k < 2 * W; ++k) {
    t[k] = carry ^ static_cast<uint64_t>(_mm_cvtsi128_si64(acc[k]));
    carry = static_cast<uint64_t>(_mm_extract_epi64(acc[k], 1));
  }
}

template <int W>
__attribute__((target("pclmul,sse4.1"))) void SqrClmul(uint64_t* t, const uint64_t* a) {
  for (int i = 0; i < W; ++i) {
    const __m128i av = _mm_cvtsi64_si128(static_cast<long long>(a[i]));
    const __m128i p = _mm_clmulepi64_si128(av, av, 0x00);
    t[2 * i] = static_cast<uint64_t>(_mm_cvtsi128_si64(p));
    t[2 * i + 1] = static_cast<uint64_t>(_mm_extract_epi64(p, 1));
  }
}
#endif

using MulFn = void (*)(uint64_t*, const uint64_t*, const uint64_t*);
using SqrFn = void (*)(uint64_t*, const uint64_t*);

template <int... Ws>
struct Table {
  static constexpr MulFn mulPortable[] = {nullptr, MulPortable<Ws>...};
  static constexpr SqrFn sqrPortable[] = {nullptr, SqrPortable<Ws>...};
#ifdef OV_GF2M_X86
  static constexpr MulFn mulClmul[] = {nullptr, MulClmul<Ws>...};
  static constexpr SqrFn sqrClmul[] = {nullptr, SqrClmul<Ws>...};
#endif
};
using Fns = Table<1, 2, 3, 4, 5, 6, 7, 8, 9, 10>;

inline void XorAt(uint64_t* t, uint64_t v, int pos) {
  const int w = pos >> 6, s = pos & 63;
  t[w] ^= v << s;
  if (s) t[w + 1] ^= v >> (64 - s);
}

#ifdef OV_GF2M_X86
// Reduction modulo f = x^M + x^K1 [+ x^K2 + x^K3] + 1 with every offset and
// shift known at compile time, so the unrolled folds stay in registers. The
// words at and above M fold down from the top; each fold lands at least a
// word lower (K1 < M - 64), so one pass and a last fold of the top bits do.
template <int M, int K1, int K2, int K3>
__attribute__((always_inline)) inline void ReduceFixed(uint64_t* r, uint64_t* t) {
  constexpr int W = (M + 63) / 64, sh = M & 63, n = K2 ? 4 : 2;
  static_assert(sh != 0, "whole-word degrees take the general path");
  constexpr int exps[4] = {0, K1, K2, K3};
#pragma GCC unroll 16
  for (int i = 2 * W - 1; i >= W; --i) {
    const uint64_t v = t[i];
#pragma GCC unroll 4
    for (int e = 0; e < n; ++e) {
      const int d = M - exps[e], a = d >> 6, b = d & 63;
      if (b == 0) {
        t[i - a] ^= v;
      } else {
        t[i - a - 1] ^= v << (64 - b);
        t[i - a] ^= v >> b;
      }
    }
  }
  const uint64_t v = t[W - 1] >> sh;
  t[W - 1] &= (uint64_t(1) << sh) - 1;
#pragma GCC unroll 4
  for (int e = 0; e < n; ++e) {
    const int w = exps[e] >> 6, s = exps[e] & 63;
    t[w] ^= v << s;
    if (s) t[w + 1] ^= v >> (64 - s);
  }
#pragma GCC unroll 16
  for (int i = 0; i < W; ++i) r[i] = t[i];
}

// Two words by two with three carry-less products (Karatsuba), the result
// as (lo, hi) 128-bit halves.
__attribute__((target("pclmul,sse4.1"), always_inline)) inline void Clmul2(__m128i a, __m128i b, __m128i& lo,
                                                                           __m128i& hi) {
  lo = _mm_clmulepi64_si128(a, b, 0x00);
  hi = _mm_clmulepi64_si128(a, b, 0x11);
  const __m128i am = _mm_xor_si128(a, _mm_unpackhi_epi64(a, a));
  const __m128i bm = _mm_xor_si128(b, _mm_unpackhi_epi64(b, b));
  __m128i mid = _mm_clmulepi64_si128(am, bm, 0x00);
  mid = _mm_xor_si128(mid, _mm_xor_si128(lo, hi));
  lo = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
  hi = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
}

// The 2W-word product: pairs of words multiply by Clmul2 (three products
// per pair instead of four); an odd last word goes word by word.
template <int W>
__attribute__((target("pclmul,sse4.1"), always_inline)) inline void ProductFixed(uint64_t* t, const uint64_t* a,
                                                                                 const uint64_t* b) {
  constexpr int P = W / 2;  // whole pairs
  __m128i acc[W + 1];
#pragma GCC unroll 8
  for (int k = 0; k <= W; ++k) acc[k] = _mm_setzero_si128();
  __m128i ap[P ? P : 1], bp[P ? P : 1];
#pragma GCC unroll 8
  for (int i = 0; i < P; ++i) {
    ap[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * i));
    bp[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * i));
  }
  // acc[k] holds words 2k, 2k + 1 of the product.
#pragma GCC unroll 8
  for (int i = 0; i < P; ++i) {
#pragma GCC unroll 8
    for (int j = 0; j < P; ++j) {
      __m128i lo, hi;
      Clmul2(ap[i], bp[j], lo, hi);
      acc[i + j] = _mm_xor_si128(acc[i + j], lo);
      acc[i + j + 1] = _mm_xor_si128(acc[i + j + 1], hi);
    }
  }
  if (W & 1) {
    // The last word of each operand against all of the other: products at
    // word offset W - 1 + j, kept in an odd-aligned accumulator.
    const __m128i al = _mm_cvtsi64_si128(static_cast<long long>(a[W - 1]));
    const __m128i bl = _mm_cvtsi64_si128(static_cast<long long>(b[W - 1]));
    __m128i odd[W + 1];
#pragma GCC unroll 8
    for (int k = 0; k <= W; ++k) odd[k] = _mm_setzero_si128();
    // odd[k] holds words 2k - 1, 2k.
#pragma GCC unroll 8
    for (int j = 0; j < P; ++j) {
      // a[W-1] * b[2j], a[W-1] * b[2j+1] at words W-1+2j, W+2j: W - 1 is
      // even, so these land in the even-aligned acc.
      const int k = (W - 1) / 2 + j;
      acc[k] = _mm_xor_si128(acc[k], _mm_clmulepi64_si128(al, bp[j], 0x00));
      odd[k + 1] = _mm_xor_si128(odd[k + 1], _mm_clmulepi64_si128(al, bp[j], 0x10));
      acc[k] = _mm_xor_si128(acc[k], _mm_clmulepi64_si128(bl, ap[j], 0x00));
      odd[k + 1] = _mm_xor_si128(odd[k + 1], _mm_clmulepi64_si128(bl, ap[j], 0x10));
    }
    acc[W - 1] = _mm_xor_si128(acc[W - 1], _mm_clmulepi64_si128(al, bl, 0x00));
    // Fold the odd-aligned words into the even-aligned ones.
#pragma GCC unroll 8
    for (int k = 1; k <= W; ++k) {
      acc[k - 1] = _mm_xor_si128(acc[k - 1], _mm_slli_si128(odd[k], 8));
      acc[k] = _mm_xor_si128(acc[k], _mm_srli_si128(odd[k], 8));
    }
  }
#pragma GCC unroll 8
  for (int k = 0; k < W; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 2 * k), acc[k]);
}

template <int M, int K1, int K2, int K3>
__attribute__((target("pclmul,sse4.1"))) void MulFixed(uint64_t* r, const uint64_t* a, const uint64_t* b) {
  constexpr int W = (M + 63) / 64;
  uint64_t t[2 * W];
  ProductFixed<W>(t, a, b);
  ReduceFixed<M, K1, K2, K3>(r, t);
}

template <int M, int K1, int K2, int K3>
__attribute__((target("pclmul,sse4.1"))) void SqrFixed(uint64_t* r, const uint64_t* a) {
  constexpr int W = (M + 63) / 64;
  uint64_t t[2 * W];
#pragma GCC unroll 8
  for (int i = 0; i < W; ++i) {
    const __m128i av = _mm_cvtsi64_si128(static_cast<long long>(a[i]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 2 * i), _mm_clmulepi64_si128(av, av, 0x00));
  }
  ReduceFixed<M, K1, K2, K3>(r, t);
}

// The five-word product with VPCLMULQDQ: the 4 x 4 words of the low parts
// take four instructions (each 128-bit lane one 2 x 2 block), the fifth words
// four more at 256 bits and one at 128.
#define OV_GF2M_VP_TARGET target("avx512f,avx512bw,avx512vl,vpclmulqdq,pclmul,sse4.1")
#pragma GCC diagnostic push
// The intrinsics start some results from an undefined register, which GCC 12
// takes for an uninitialised read.
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((OV_GF2M_VP_TARGET)) inline void Product5Wide(uint64_t* t, const uint64_t* a, const uint64_t* b) {
  const __m512i a4 = _mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)));
  const __m512i b4 = _mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)));
  // Lanes (a0 a1)(a0 a1)(a2 a3)(a2 a3) against (b0 b1)(b2 b3)(b0 b1)(b2 b3):
  // blocks at word offsets 0, 2, 2, 4.
  const __m512i x = _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 1, 0, 1, 2, 3, 2, 3), a4);
  const __m512i y = _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 1, 2, 3, 0, 1, 2, 3), b4);
  __m512i lo = _mm512_clmulepi64_epi128(x, y, 0x00);
  __m512i hi = _mm512_clmulepi64_epi128(x, y, 0x11);
  const __m512i mid = _mm512_xor_si512(_mm512_clmulepi64_epi128(x, y, 0x01), _mm512_clmulepi64_epi128(x, y, 0x10));
  lo = _mm512_xor_si512(lo, _mm512_bslli_epi128(mid, 8));
  hi = _mm512_xor_si512(hi, _mm512_bsrli_epi128(mid, 8));
  // Words 0..7: (lo0, hi0 + lo1 + lo2, hi1 + hi2 + lo3, hi3).
  const __m512i v1 = _mm512_permutex2var_epi64(lo, _mm512_setr_epi64(0, 1, 2, 3, 6, 7, 14, 15), hi);
  const __m512i v2 = _mm512_maskz_permutex2var_epi64(0x3C, lo, _mm512_setr_epi64(0, 0, 8, 9, 10, 11, 0, 0), hi);
  const __m512i v3 = _mm512_maskz_permutex2var_epi64(0x3C, lo, _mm512_setr_epi64(0, 0, 4, 5, 12, 13, 0, 0), hi);
  __m512i r = _mm512_ternarylogic_epi64(v1, v2, v3, 0x96);
  // a4 (b0..b3) + b4 (a0..a3) at words 4..8: even offsets in c0, odd in c1.
  const __m256i al = _mm256_set1_epi64x(static_cast<long long>(a[4]));
  const __m256i bl = _mm256_set1_epi64x(static_cast<long long>(b[4]));
  const __m256i a03 = _mm512_castsi512_si256(a4), b03 = _mm512_castsi512_si256(b4);
  const __m256i c0 = _mm256_xor_si256(_mm256_clmulepi64_epi128(al, b03, 0x00), _mm256_clmulepi64_epi128(bl, a03, 0x00));
  const __m256i c1 = _mm256_xor_si256(_mm256_clmulepi64_epi128(al, b03, 0x10), _mm256_clmulepi64_epi128(bl, a03, 0x10));
  const __m256i up = _mm256_xor_si256(c0, _mm256_alignr_epi64(c1, _mm256_setzero_si256(), 3));
  r = _mm512_xor_si512(r, _mm512_inserti64x4(_mm512_setzero_si512(), up, 1));
  _mm512_storeu_si512(t, r);
  const __m128i top = _mm_clmulepi64_si128(_mm256_castsi256_si128(al), _mm256_castsi256_si128(bl), 0x00);
  t[8] = static_cast<uint64_t>(_mm256_extract_epi64(c1, 3)) ^ static_cast<uint64_t>(_mm_cvtsi128_si64(top));
  t[9] = static_cast<uint64_t>(_mm_extract_epi64(top, 1));
}

template <int M, int K1, int K2, int K3>
__attribute__((OV_GF2M_VP_TARGET)) void MulFixedWide(uint64_t* r, const uint64_t* a, const uint64_t* b) {
  static_assert((M + 63) / 64 == 5, "five-word fields only");
  uint64_t t[10];
  Product5Wide(t, a, b);
  ReduceFixed<M, K1, K2, K3>(r, t);
}

// GF(2^257), f = x^257 + x^12 + 1: the fifth word of an element is one bit,
// so a product is the 4 x 4-word one, two masked copies of the operands at
// word 4 and one bit at word 8. Everything stays in 256-bit registers: on
// this path latency, not the count of instructions, bounds the point
// formulas, and every lane crossing costs several cycles. An operand with
// more in its top word than bit 256 (never a field element) takes the
// general product.
#define OV_GF2M_VP256_TARGET target("avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1")

// The same without AVX-512 (Mul257Avx2 below): VPCLMULQDQ at 256 bits and AVX2.
#define OV_GF2M_AVX2_TARGET target("avx2,vpclmulqdq,pclmul,sse4.1")

// The 2 x 2-word products of the matching lanes of a and b: the low and the
// high 128 bits of each lane's 256-bit product.
__attribute__((OV_GF2M_AVX2_TARGET, always_inline)) inline void LaneProducts(__m256i a, __m256i b, __m256i& lo,
                                                                            __m256i& hi) {
  const __m256i mid = _mm256_xor_si256(_mm256_clmulepi64_epi128(a, b, 0x01), _mm256_clmulepi64_epi128(a, b, 0x10));
  lo = _mm256_xor_si256(_mm256_clmulepi64_epi128(a, b, 0x00), _mm256_bslli_epi128(mid, 8));
  hi = _mm256_xor_si256(_mm256_clmulepi64_epi128(a, b, 0x11), _mm256_bsrli_epi128(mid, 8));
}

// r = (lo + x^256 (hi + x^256 t8)) mod f, lo and hi four words each, t8 one
// bit. The part above bit 256, H = (hi, t8) >> 1, folds in as H + H x^12,
// both read straight from hi: H word i = hi:next >> 1 and (H x^12) word i =
// hi:prev << 11, bit 256 (hi's bit 0) left out. The bits H x^12 pushes past
// bit 256, (hi3 >> 54) + t8 x^10, fold once more into word 0.
__attribute__((OV_GF2M_VP256_TARGET, always_inline)) inline void Reduce257(uint64_t* r, __m256i lo, __m256i hi,
                                                                         uint64_t t8) {
  const __m256i top = _mm256_set1_epi64x(static_cast<long long>(t8));
  const __m256i next = _mm256_alignr_epi64(top, hi, 1);                     // hi1 hi2 hi3 t8
  const __m256i prev = _mm256_alignr_epi64(hi, _mm256_setzero_si256(), 3);  // 0 hi0 hi1 hi2
  const __m256i last = _mm256_alignr_epi64(top, hi, 3);                     // hi3 t8 t8 t8
  const __m256i keep = _mm256_setr_epi64x(~0x800LL, -1, -1, -1);
  // Word 0 of the second fold: o + o x^12, o = (hi3 >> 54) + t8 x^10.
  const __m256i t8fold = _mm256_setr_epi64x(static_cast<long long>((t8 << 10) ^ (t8 << 22)), 0, 0, 0);
  const __m256i o = _mm256_maskz_srli_epi64(1, last, 54);
  const __m256i fold = _mm256_ternarylogic_epi64(o, _mm256_slli_epi64(o, 12), t8fold, 0x96);
  const __m256i h = _mm256_ternarylogic_epi64(lo, _mm256_srli_epi64(hi, 1), _mm256_slli_epi64(next, 63), 0x96);
  // (A & B) ^ C
  const __m256i g = _mm256_ternarylogic_epi64(_mm256_slli_epi64(hi, 11), keep, _mm256_srli_epi64(prev, 53), 0x6A);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(r), _mm256_ternarylogic_epi64(h, g, fold, 0x96));
  // Bit 256: hi's bit 0 and bit 53 of hi3 (shifted there by x^12).
  const uint64_t hi0 = static_cast<uint64_t>(_mm256_extract_epi64(hi, 0));
  const uint64_t hi3 = static_cast<uint64_t>(_mm256_extract_epi64(hi, 3));
  r[4] = (hi0 ^ (hi3 >> 53)) & 1;
}

__attribute__((OV_GF2M_VP256_TARGET)) void Mul257Wide(uint64_t* r, const uint64_t* a, const uint64_t* b) {
  const __m256i av = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
  const __m256i bv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
  if ((a[4] | b[4]) >> 1) return MulFixed<257, 12, 0, 0>(r, a, b);
  const uint64_t at = a[4], bt = b[4];
  // Lanes (a0 a1)(a2 a3) by (b0 b1)(b2 b3): the products at words 0 and 4;
  // by (b2 b3)(b0 b1): the two at word 2.
  __m256i dlo, dhi, clo, chi;
  LaneProducts(av, bv, dlo, dhi);
  LaneProducts(av, _mm256_permute4x64_epi64(bv, 0x4E), clo, chi);
  __m256i lo = _mm256_permute2x128_si256(dlo, dhi, 0x20);
  __m256i hi = _mm256_permute2x128_si256(dlo, dhi, 0x31);
  // a's bit 256 times b's low words and b's times a's, at word 4.
  hi = _mm256_ternarylogic_epi64(hi, _mm256_maskz_mov_epi64(static_cast<__mmask8>(-at), bv),
                                 _mm256_maskz_mov_epi64(static_cast<__mmask8>(-bt), av), 0x96);
  // The word-2 products: their low halves into lo's upper lane, their high
  // halves into hi's lower lane.
  lo = _mm256_mask_ternarylogic_epi64(lo, 0xC, _mm256_permute2x128_si256(clo, clo, 0x08), clo, 0x96);
  hi = _mm256_mask_ternarylogic_epi64(hi, 0x3, chi, _mm256_permute2x128_si256(chi, chi, 0x01), 0x96);
  Reduce257(r, lo, hi, at & bt);
}

__attribute__((OV_GF2M_VP256_TARGET)) void Sqr257Wide(uint64_t* r, const uint64_t* a) {
  // Words 0 and 2 squared, words 1 and 3 squared; a's bit 256 squared is
  // bit 512.
  if (a[4] >> 1) return SqrFixed<257, 12, 0, 0>(r, a);
  const __m256i av = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
  const __m256i even = _mm256_clmulepi64_epi128(av, av, 0x00), odd = _mm256_clmulepi64_epi128(av, av, 0x11);
  Reduce257(r, _mm256_permute2x128_si256(even, odd, 0x20), _mm256_permute2x128_si256(even, odd, 0x31), a[4]);
}
#undef OV_GF2M_VP256_TARGET

// Reduce257 in AVX2: the lane moves by permutes and blends, the masks by ANDs.
__attribute__((OV_GF2M_AVX2_TARGET, always_inline)) inline void Reduce257Avx2(uint64_t* r, __m256i lo, __m256i hi,
                                                                            uint64_t t8) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i top = _mm256_set1_epi64x(static_cast<long long>(t8));
  const __m256i next = _mm256_blend_epi32(_mm256_permute4x64_epi64(hi, 0x39), top, 0xC0);  // hi1 hi2 hi3 t8
  const __m256i prev = _mm256_blend_epi32(_mm256_permute4x64_epi64(hi, 0x90), zero, 0x03);  // 0 hi0 hi1 hi2
  const __m256i last = _mm256_permute4x64_epi64(hi, 0xFF);                                 // hi3 ...
  const __m256i keep = _mm256_setr_epi64x(~0x800LL, -1, -1, -1);
  const __m256i t8fold = _mm256_setr_epi64x(static_cast<long long>((t8 << 10) ^ (t8 << 22)), 0, 0, 0);
  const __m256i o = _mm256_and_si256(_mm256_srli_epi64(last, 54), _mm256_setr_epi64x(-1, 0, 0, 0));
  const __m256i fold = _mm256_xor_si256(_mm256_xor_si256(o, _mm256_slli_epi64(o, 12)), t8fold);
  const __m256i h = _mm256_xor_si256(_mm256_xor_si256(lo, _mm256_srli_epi64(hi, 1)), _mm256_slli_epi64(next, 63));
  const __m256i g = _mm256_xor_si256(_mm256_and_si256(_mm256_slli_epi64(hi, 11), keep), _mm256_srli_epi64(prev, 53));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(r), _mm256_xor_si256(_mm256_xor_si256(h, g), fold));
  const uint64_t hi0 = static_cast<uint64_t>(_mm256_extract_epi64(hi, 0));
  const uint64_t hi3 = static_cast<uint64_t>(_mm256_extract_epi64(hi, 3));
  r[4] = (hi0 ^ (hi3 >> 53)) & 1;
}

__attribute__((OV_GF2M_AVX2_TARGET)) void Mul257Avx2(uint64_t* r, const uint64_t* a, const uint64_t* b) {
  const __m256i av = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
  const __m256i bv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
  if ((a[4] | b[4]) >> 1) return MulFixed<257, 12, 0, 0>(r, a, b);
  const uint64_t at = a[4], bt = b[4];
  // As Mul257Wide.
  __m256i dlo, dhi, clo, chi;
  LaneProducts(av, bv, dlo, dhi);
  LaneProducts(av, _mm256_permute4x64_epi64(bv, 0x4E), clo, chi);
  const __m256i zero = _mm256_setzero_si256();
  __m256i lo = _mm256_permute2x128_si256(dlo, dhi, 0x20);
  __m256i hi = _mm256_permute2x128_si256(dlo, dhi, 0x31);
  hi = _mm256_xor_si256(hi, _mm256_xor_si256(_mm256_and_si256(bv, _mm256_set1_epi64x(-static_cast<long long>(at))),
                                             _mm256_and_si256(av, _mm256_set1_epi64x(-static_cast<long long>(bt)))));
  const __m256i cl = _mm256_xor_si256(_mm256_permute2x128_si256(clo, clo, 0x08), clo);
  const __m256i ch = _mm256_xor_si256(chi, _mm256_permute2x128_si256(chi, chi, 0x01));
  lo = _mm256_xor_si256(lo, _mm256_blend_epi32(zero, cl, 0xF0));
  hi = _mm256_xor_si256(hi, _mm256_blend_epi32(ch, zero, 0xF0));
  Reduce257Avx2(r, lo, hi, at & bt);
}

__attribute__((OV_GF2M_AVX2_TARGET)) void Sqr257Avx2(uint64_t* r, const uint64_t* a) {
  if (a[4] >> 1) return SqrFixed<257, 12, 0, 0>(r, a);
  const __m256i av = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
  const __m256i even = _mm256_clmulepi64_epi128(av, av, 0x00), odd = _mm256_clmulepi64_epi128(av, av, 0x11);
  Reduce257Avx2(r, _mm256_permute2x128_si256(even, odd, 0x20), _mm256_permute2x128_si256(even, odd, 0x31), a[4]);
}
#undef OV_GF2M_AVX2_TARGET
#pragma GCC diagnostic pop
#undef OV_GF2M_VP_TARGET
struct FixedField {
  int m, k1, k2, k3;
  void (*mul)(uint64_t*, const uint64_t*, const uint64_t*);
  void (*sqr)(uint64_t*, const uint64_t*);
  void (*mulWide)(uint64_t*, const uint64_t*, const uint64_t*);
  void (*sqrWide)(uint64_t*, const uint64_t*);
};

#define OV_GF2M_FIXED(m, k1, k2, k3) \
  {m, k1, k2, k3, MulFixed<m, k1, k2, k3>, SqrFixed<m, k1, k2, k3>, nullptr, nullptr}
#define OV_GF2M_FIXED5(m, k1, k2, k3) \
  {m, k1, k2, k3, MulFixed<m, k1, k2, k3>, SqrFixed<m, k1, k2, k3>, MulFixedWide<m, k1, k2, k3>, nullptr}
// The polynomials of the built-in curves.
const FixedField kFixedFields[] = {
    OV_GF2M_FIXED(163, 7, 6, 3), OV_GF2M_FIXED(167, 6, 0, 0),  OV_GF2M_FIXED(173, 10, 2, 1),
    OV_GF2M_FIXED(179, 4, 2, 1), OV_GF2M_FIXED(191, 9, 0, 0),  OV_GF2M_FIXED(233, 9, 4, 1),
    {257, 12, 0, 0, MulFixed<257, 12, 0, 0>, SqrFixed<257, 12, 0, 0>, Mul257Wide, Sqr257Wide},
    OV_GF2M_FIXED5(307, 8, 4, 2), OV_GF2M_FIXED(367, 21, 0, 0),
    OV_GF2M_FIXED(431, 5, 3, 1),
};
#undef OV_GF2M_FIXED
#undef OV_GF2M_FIXED5
#endif

}  // namespace

std::atomic<bool> Gf2mField::s_useClmul{s_hasClmul};

Gf2mField::Gf2mField(int m, int k1, int k2, int k3) {
  m_m = m;
  m_k[0] = k1;
  m_k[1] = k2;
  m_k[2] = k3;
  m_words = (m + 63) / 64;
  const bool tri = k2 == 0 && k3 == 0;
  m_valid = m >= 65 && m <= 64 * kMaxWords && k1 > 0 && k1 < m && k1 < m - 64 &&
            (tri || (k1 > k2 && k2 > k3 && k3 > 0));
  if (m_valid) {
    const int exps[4] = {0, k1, k2, k3};
    m_nexp = tri ? 2 : 4;
    for (int e = 0; e < m_nexp; ++e) {
      m_exps[e] = exps[e];
      m_redA[e] = (m - exps[e]) >> 6;
      m_redB[e] = (m - exps[e]) & 63;
    }
    InitTrace();
    InitFixed();
  }
}

void Gf2mField::InitFixed() {
#ifdef OV_GF2M_X86
  if (!s_hasClmul) return;
  for (const FixedField& f : kFixedFields) {
    if (f.m == m_m && f.k1 == m_k[0] && f.k2 == m_k[1] && f.k3 == m_k[2]) {
      m_mulFast[1] = f.mul;
      m_sqrFast[1] = f.sqr;
      m_mulFast[2] = f.mulWide ? f.mulWide : f.mul;
      m_sqrFast[2] = f.sqrWide ? f.sqrWide : f.sqr;
      // Only M257 has a product in 256-bit registers without AVX-512.
      m_mulFast[3] = f.m == 257 ? Mul257Avx2 : f.mul;
      m_sqrFast[3] = f.m == 257 ? Sqr257Avx2 : f.sqr;
    }
  }
#endif
}

void Gf2mField::UseCarrylessMultiply(bool use) { s_useClmul = use && s_hasClmul; }
bool Gf2mField::HasCarrylessMultiply() { return s_hasClmul; }

void Gf2mField::Reduce(uint64_t* r, uint64_t* t) const {
  // Whole words above the degree fold down by x^m = x^k1 + ... + 1 with the
  // word offsets and shifts worked out once per field; then the bits of the
  // top word at and above m.
  const int top = m_m >> 6, sh = m_m & 63;
  for (int i = 2 * m_words - 1; i > top; --i) {
    const uint64_t v = t[i];
    t[i] = 0;
    for (int e = 0; e < m_nexp; ++e) {
      const int w = i - m_redA[e];
      const int b = m_redB[e];
      if (b == 0) {
        t[w] ^= v;
      } else {
        t[w - 1] ^= v << (64 - b);
        t[w] ^= v >> b;
      }
    }
  }
  uint64_t v;
  if (sh) {
    v = t[top] >> sh;
    t[top] &= (uint64_t(1) << sh) - 1;
  } else {
    v = t[top];
    t[top] = 0;
  }
  for (int e = 0; e < m_nexp; ++e) XorAt(t, v, m_exps[e]);
  for (int i = 0; i < m_words; ++i) r[i] = t[i];
}

void Gf2mField::MulGeneral(uint64_t* r, const uint64_t* a, const uint64_t* b) const {
  uint64_t t[2 * kMaxWords + 1];
#ifdef OV_GF2M_X86
  if (s_useClmul.load(std::memory_order_relaxed))
    Fns::mulClmul[m_words](t, a, b);
  else
#endif
    Fns::mulPortable[m_words](t, a, b);
  t[2 * m_words] = 0;
  Reduce(r, t);
}

void Gf2mField::SqrGeneral(uint64_t* r, const uint64_t* a) const {
  uint64_t t[2 * kMaxWords + 1];
#ifdef OV_GF2M_X86
  if (s_useClmul.load(std::memory_order_relaxed))
    Fns::sqrClmul[m_words](t, a);
  else
#endif
    Fns::sqrPortable[m_words](t, a);
  t[2 * m_words] = 0;
  Reduce(r, t);
}

void Gf2mField::SqrN(uint64_t* r, const uint64_t* a, int n) const {
  Copy(r, a);
  for (int i = 0; i < n; ++i) Sqr(r, r);
}

void Gf2mField::Inv(uint64_t* r, const uint64_t* a) const {
  // Itoh-Tsujii: beta_k = a^(2^k - 1) along the bits of m - 1.
  Element beta, t;
  Copy(beta, a);
  const int n = m_m - 1;
  int top = 31;
  while (!((n >> top) & 1)) --top;
  int k = 1;
  for (int bit = top - 1; bit >= 0; --bit) {
    SqrN(t, beta, k);
    Mul(beta, t, beta);
    k *= 2;
    if ((n >> bit) & 1) {
      Sqr(t, beta);
      Mul(beta, t, a);
      ++k;
    }
  }
  Sqr(r, beta);
}

void Gf2mField::Sqrt(uint64_t* r, const uint64_t* a) const { SqrN(r, a, m_m - 1); }

int Gf2mField::Trace(const uint64_t* a) const {
  uint64_t acc = 0;
  for (int i = 0; i < m_words; ++i) acc ^= a[i] & m_traceMask[i];
  return __builtin_parityll(acc);
}

void Gf2mField::InitTrace() {
  // Tr(x^i) are the power sums of the roots of f (Newton's identities); for
  // sparse f only a few of them are 1.
  unsigned char s[64 * kMaxWords];
  const int m = m_m;
  const int exps[4] = {0, m_k[0], m_k[1], m_k[2]};
  const int nexp = m_k[1] ? 4 : 2;
  auto c = [&](int j) -> int {  // coefficient of x^(m-j)
    const int e = m - j;
    for (int i = 0; i < nexp; ++i)
      if (e == exps[i]) return 1;
    return 0;
  };
  s[0] = m & 1;
  for (int i = 1; i < m; ++i) {
    int v = (i & 1) & c(i);
    for (int e = 0; e < nexp; ++e) {
      const int j = m - exps[e];
      if (j >= 1 && j < i) v ^= s[i - j];
    }
    s[i] = static_cast<unsigned char>(v);
  }
  for (int i = 0; i < kMaxWords; ++i) m_traceMask[i] = 0;
  for (int i = 0; i < m; ++i)
    if (s[i]) m_traceMask[i >> 6] |= uint64_t(1) << (i & 63);
}

void Gf2mField::HalfTrace(uint64_t* r, const uint64_t* a) const {
  Element acc, t;
  Copy(acc, a);
  Copy(t, a);
  for (int i = 1; i <= (m_m - 1) / 2; ++i) {
    Sqr(t, t);
    Sqr(t, t);
    Add(acc, acc, t);
  }
  Copy(r, acc);
}

bool Gf2mField::IsIrreducible() const {
  Element x, t;
  Zero(x);
  x[0] = 2;
  SqrN(t, x, m_m);
  return Equal(t, x);
}

bool Gf2mField::Equal(const uint64_t* a, const uint64_t* b) const {
  uint64_t acc = 0;
  for (int i = 0; i < m_words; ++i) acc |= a[i] ^ b[i];
  return acc == 0;
}
void Gf2mField::Select(uint64_t* r, const uint64_t* a, uint64_t mask) const {
  for (int i = 0; i < m_words; ++i) r[i] ^= (r[i] ^ a[i]) & mask;
}
void Gf2mField::Swap(uint64_t* a, uint64_t* b, uint64_t mask) const {
  for (int i = 0; i < m_words; ++i) {
    const uint64_t t = (a[i] ^ b[i]) & mask;
    a[i] ^= t;
    b[i] ^= t;
  }
}
bool Gf2mField::InField(const uint64_t* a) const {
  const int sh = m_m & 63;
  if (sh == 0) return true;
  return (a[m_words - 1] >> sh) == 0;
}

}  // namespace ov
