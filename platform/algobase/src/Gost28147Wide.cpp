// GOST 28147 in AVX-512 registers: see Gost28147Wide.h. Compiled for AVX-512
// between OV_WIDE_BEGIN and OV_WIDE_END only.
#include "Gost28147Wide.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include "CompilerPragmas.h"
#include "SecureMemory.h"

OV_WIDE_BEGIN("avx512f,avx512bw,avx512vl,avx512vbmi")

namespace ovalgo {
namespace wide28147 {
namespace {

// The eight 4-bit boxes as two 64-entry tables indexed by (byte of the word
// << 4) | nibble: the low nibbles' boxes, and the high nibbles' boxes shifted up.
struct Boxes {
  __m512i lo, hi;
};

Boxes MakeBoxes(const Gost28147Tables& t) {
  alignas(64) uint8_t lo[64], hi[64];
  for (int j = 0; j < 4; ++j)
    for (int x = 0; x < 16; ++x) {
      // T[j][b] is the substituted byte j, rotated left by 11.
      auto sub = [&](uint32_t b) {
        const uint32_t v = t.T[j][b];
        return static_cast<uint8_t>(((v >> 11) | (v << 21)) >> (8 * j));
      };
      lo[16 * j + x] = sub(static_cast<uint32_t>(x)) & 0x0F;
      hi[16 * j + x] = sub(static_cast<uint32_t>(x) << 4) & 0xF0;
    }
  Boxes b{_mm512_load_si512(lo), _mm512_load_si512(hi)};
  SecureWipe(lo, sizeof(lo));
  SecureWipe(hi, sizeof(hi));
  return b;
}

// y ^ F(x + key) for 16 blocks.
inline __m512i Round(const Boxes& b, __m512i x, __m512i y, __m512i key) {
  const __m512i nib = _mm512_set1_epi8(0x0F);
  // Byte position within the word in bits 4..5 of each index.
  const __m512i pos = _mm512_set1_epi32(0x30201000);
  const __m512i u = _mm512_add_epi32(x, key);
  // (a & b) | c
  const __m512i il = _mm512_ternarylogic_epi32(u, nib, pos, 0xEA);
  const __m512i ih = _mm512_ternarylogic_epi32(_mm512_srli_epi32(u, 4), nib, pos, 0xEA);
  const __m512i s = _mm512_or_si512(_mm512_permutexvar_epi8(il, b.lo), _mm512_permutexvar_epi8(ih, b.hi));
  return _mm512_xor_si512(y, _mm512_rol_epi32(s, 11));
}

template <int G, bool kDecrypt>
void CryptG(const Boxes& bx, const __m512i* key, const uint8_t* in, uint8_t* out) {
  const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  const __m512i mixLo = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const __m512i mixHi = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
  __m512i a[G], b[G];
  for (int g = 0; g < G; ++g) {
    const __m512i l0 = _mm512_loadu_si512(in + 128 * g), l1 = _mm512_loadu_si512(in + 128 * g + 64);
    a[g] = _mm512_permutex2var_epi32(l0, even, l1);
    b[g] = _mm512_permutex2var_epi32(l0, odd, l1);
  }
#pragma GCC unroll 32
  for (int r = 0; r < 32; r += 2) {
    const int i0 = SubkeyOf(r, kDecrypt), i1 = SubkeyOf(r + 1, kDecrypt);
    for (int g = 0; g < G; ++g) b[g] = Round(bx, a[g], b[g], key[i0]);
    for (int g = 0; g < G; ++g) a[g] = Round(bx, b[g], a[g], key[i1]);
  }
  // The last round does not swap: (N1, N2) = (b, a).
  for (int g = 0; g < G; ++g) {
    _mm512_storeu_si512(out + 128 * g, _mm512_permutex2var_epi32(b[g], mixLo, a[g]));
    _mm512_storeu_si512(out + 128 * g + 64, _mm512_permutex2var_epi32(b[g], mixHi, a[g]));
  }
}

template <bool kDecrypt>
void CryptT(const Gost28147Tables& t, const uint32_t* k, const uint8_t* in, uint8_t* out, size_t blocks) {
  const Boxes bx = MakeBoxes(t);
  __m512i key[8];
  for (int i = 0; i < 8; ++i) key[i] = _mm512_set1_epi32(static_cast<int>(k[i]));
  // Four groups in flight hide each round's latency.
  for (; blocks >= 4 * kLanes; blocks -= 4 * kLanes, in += 32 * kLanes, out += 32 * kLanes)
    CryptG<4, kDecrypt>(bx, key, in, out);
  for (; blocks >= kLanes; blocks -= kLanes, in += 8 * kLanes, out += 8 * kLanes) CryptG<1, kDecrypt>(bx, key, in, out);
  SecureWipe(key, sizeof(key));
}

}  // namespace

void Crypt(const Gost28147Tables& t, const uint32_t* k, const uint8_t* in, uint8_t* out, size_t blocks,
           bool decrypt) {
  if (decrypt)
    CryptT<true>(t, k, in, out, blocks);
  else
    CryptT<false>(t, k, in, out, blocks);
}

}  // namespace wide28147
}  // namespace ovalgo

OV_WIDE_END()

#else

namespace ovalgo {
namespace wide28147 {
void Crypt(const Gost28147Tables&, const uint32_t*, const uint8_t*, uint8_t*, size_t, bool) {}
}  // namespace wide28147
}  // namespace ovalgo

#endif
