// The many-block GMAC/GCM hash: see GhashWide.h. Compiled for AVX-512
// between OV_WIDE_BEGIN and OV_WIDE_END only.
#include "GhashWide.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include "CompilerPragmas.h"
#include "SecureMemory.h"

OV_WIDE_BEGIN("avx512f,avx512bw,avx512vl,vpclmulqdq,pclmul,sse4.1")

namespace ovalgo {
namespace ghash {
namespace {

// (hi, lo) modulo x^128 + x^7 + x^2 + x + 1: x^128 is 0x87.
inline __m128i Reduce(__m128i lo, __m128i hi) {
  const __m128i poly = _mm_cvtsi64_si128(0x87);
  const __m128i t = _mm_clmulepi64_si128(hi, poly, 0x01);
  lo = _mm_xor_si128(lo, _mm_clmulepi64_si128(hi, poly, 0x00));
  lo = _mm_xor_si128(lo, _mm_slli_si128(t, 8));
  return _mm_xor_si128(lo, _mm_clmulepi64_si128(_mm_srli_si128(t, 8), poly, 0x00));
}

inline __m128i Fold4(__m512i v) {
  const __m256i h = _mm256_xor_si256(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
  return _mm_xor_si128(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
}

}  // namespace

void Absorb128(uint64_t* x, const uint64_t* powers, const uint8_t* data, size_t chunks) {
  // Register j, lane l multiplies block 4j + l of a run by H^(16 - 4j - l).
  __m512i key[4];
  for (int j = 0; j < 4; ++j) {
    alignas(64) uint64_t k[8];
    for (int l = 0; l < 4; ++l) {
      const int p = 16 - 4 * j - l;
      k[2 * l] = powers[2 * (p - 1)];
      k[2 * l + 1] = powers[2 * (p - 1) + 1];
    }
    key[j] = _mm512_load_si512(k);
    SecureWipe(k, sizeof(k));
  }
  __m128i acc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
  for (size_t c = 0; c < chunks; ++c, data += 256) {
    __m512i lo = _mm512_setzero_si512(), hi = lo, mid = lo;
    for (int j = 0; j < 4; ++j) {
      __m512i d = _mm512_loadu_si512(data + 64 * j);
      if (j == 0) d = _mm512_xor_si512(d, _mm512_zextsi128_si512(acc));
      lo = _mm512_xor_si512(lo, _mm512_clmulepi64_epi128(d, key[j], 0x00));
      hi = _mm512_xor_si512(hi, _mm512_clmulepi64_epi128(d, key[j], 0x11));
      mid = _mm512_ternarylogic_epi64(mid, _mm512_clmulepi64_epi128(d, key[j], 0x01),
                                      _mm512_clmulepi64_epi128(d, key[j], 0x10), 0x96);
    }
    lo = _mm512_xor_si512(lo, _mm512_bslli_epi128(mid, 8));
    hi = _mm512_xor_si512(hi, _mm512_bsrli_epi128(mid, 8));
    acc = Reduce(Fold4(lo), Fold4(hi));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(x), acc);
  SecureWipe(key, sizeof(key));
}

}  // namespace ghash
}  // namespace ovalgo

OV_WIDE_END()

#else

namespace ovalgo {
namespace ghash {
void Absorb128(uint64_t*, const uint64_t*, const uint8_t*, size_t) {}
}  // namespace ghash
}  // namespace ovalgo

#endif
