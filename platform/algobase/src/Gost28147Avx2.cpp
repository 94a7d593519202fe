// GOST 28147 in AVX2 registers: see Gost28147Wide.h. Compiled for AVX2
// between OV_WIDE_BEGIN and OV_WIDE_END only.
#include "Gost28147Wide.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include "CompilerPragmas.h"
#include "SecureMemory.h"

OV_WIDE_BEGIN("avx2")

#include "ByteSlicesAvx2.h"

namespace ovalgo {
namespace wide28147 {
namespace {

// An in-lane shuffle reads one 16-entry table for every byte, so each byte
// position of the word has its own pair of tables: lo[j] maps the low nibble
// of byte j to the low nibble of its substitution, hi[j] the high nibble to
// the high one.
struct Boxes {
  __m256i lo[4], hi[4];
};

// The byte-sliced form over 32 blocks: register j of a half holds byte j of
// that half (N1 or N2) of every block, so a byte position's boxes are one
// shuffle per nibble. The rotation by 11 is a rename by a byte and a shift by
// 3 that the tables take: output byte m is (S_{m-1} << 3) | (S_{m-2} >> 5),
// from the low nibble's box shifted (a), the high one's shifted (b) and the
// high one's bits carried into the next byte (d).
struct SlicedBoxes {
  __m256i a[4], b[4], d[4];
};

SlicedBoxes Slice(const Boxes& bx) {
  alignas(32) uint8_t lo[32], hi[32], a[32], b[32], d[32];
  SlicedBoxes s;
  for (int j = 0; j < 4; ++j) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(lo), bx.lo[j]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(hi), bx.hi[j]);
    for (int x = 0; x < 32; ++x) {
      a[x] = static_cast<uint8_t>(lo[x] << 3);
      b[x] = static_cast<uint8_t>(hi[x] << 3);
      d[x] = static_cast<uint8_t>(hi[x] >> 5);
    }
    s.a[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(a));
    s.b[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(b));
    s.d[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(d));
  }
  SecureWipe(lo, sizeof(lo));
  SecureWipe(hi, sizeof(hi));
  SecureWipe(a, sizeof(a));
  SecureWipe(b, sizeof(b));
  SecureWipe(d, sizeof(d));
  return s;
}

// y ^= F(x + key) on byte slices; key[0] is the subkey's byte 0 and key[j]
// byte j plus one, so that adding the no-carry mask (0 or -1) of the byte
// below completes the sum. A byte carries out when its sum is below its
// input, or equal to it with a carry in.
inline void SlicedRound(const SlicedBoxes& t, const __m256i* x, __m256i* y, const __m256i* key) {
  const __m256i nib = _mm256_set1_epi8(0x0F);
  __m256i s[4];
  s[0] = _mm256_add_epi8(x[0], key[0]);
  __m256i noCarry = _mm256_cmpeq_epi8(_mm256_max_epu8(s[0], x[0]), s[0]);
  for (int j = 1; j < 3; ++j) {
    s[j] = _mm256_add_epi8(_mm256_add_epi8(x[j], key[j]), noCarry);
    const __m256i ge = _mm256_cmpeq_epi8(_mm256_max_epu8(s[j], x[j]), s[j]);
    noCarry = _mm256_blendv_epi8(ge, noCarry, _mm256_cmpeq_epi8(s[j], x[j]));
  }
  s[3] = _mm256_add_epi8(_mm256_add_epi8(x[3], key[3]), noCarry);
  __m256i lo[4], hi[4];
  for (int j = 0; j < 4; ++j) {
    lo[j] = _mm256_and_si256(s[j], nib);
    hi[j] = _mm256_and_si256(_mm256_srli_epi16(s[j], 4), nib);
  }
  for (int m = 0; m < 4; ++m) {
    const int i = (m + 3) & 3, i2 = (m + 2) & 3;
    const __m256i f = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(t.a[i], lo[i]), _mm256_shuffle_epi8(t.b[i], hi[i])),
                                      _mm256_shuffle_epi8(t.d[i2], hi[i2]));
    y[m] = _mm256_xor_si256(y[m], f);
  }
}

template <int G, bool kDecrypt>
void CryptSliced(const SlicedBoxes& t, const __m256i (*key)[4], const uint8_t* in, uint8_t* out) {
  __m256i v[G][8];
  for (int h = 0; h < G; ++h) {
    for (int g = 0; g < 8; ++g)
      v[h][g] = slices_avx2::Interleave(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 256 * h + 32 * g)));
    slices_avx2::Transpose16(v[h]);
  }
#pragma GCC unroll 32
  for (int r = 0; r < 32; r += 2) {
    const int i0 = SubkeyOf(r, kDecrypt), i1 = SubkeyOf(r + 1, kDecrypt);
    for (int h = 0; h < G; ++h) SlicedRound(t, v[h], v[h] + 4, key[i0]);
    for (int h = 0; h < G; ++h) SlicedRound(t, v[h] + 4, v[h], key[i1]);
  }
  for (int h = 0; h < G; ++h) {
    // The last round does not swap: (N1, N2) = (N2, N1) of the registers.
    __m256i w[8] = {v[h][4], v[h][5], v[h][6], v[h][7], v[h][0], v[h][1], v[h][2], v[h][3]};
    slices_avx2::Transpose16(w);
    for (int g = 0; g < 8; ++g)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 256 * h + 32 * g), slices_avx2::Deinterleave(w[g]));
  }
}

Boxes MakeBoxes(const Gost28147Tables& t) {
  alignas(32) uint8_t lo[4][32], hi[4][32];
  for (int j = 0; j < 4; ++j)
    for (int x = 0; x < 16; ++x) {
      // T[j][b] is the substituted byte j, rotated left by 11.
      auto sub = [&](uint32_t b) {
        const uint32_t v = t.T[j][b];
        return static_cast<uint8_t>(((v >> 11) | (v << 21)) >> (8 * j));
      };
      lo[j][x] = lo[j][x + 16] = sub(static_cast<uint32_t>(x)) & 0x0F;
      hi[j][x] = hi[j][x + 16] = sub(static_cast<uint32_t>(x) << 4) & 0xF0;
    }
  Boxes b;
  for (int j = 0; j < 4; ++j) {
    b.lo[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lo[j]));
    b.hi[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(hi[j]));
  }
  SecureWipe(lo, sizeof(lo));
  SecureWipe(hi, sizeof(hi));
  return b;
}

// y ^ F(x + key) for 8 blocks.
inline __m256i Round(const Boxes& b, __m256i x, __m256i y, __m256i key) {
  const __m256i nib = _mm256_set1_epi8(0x0F);
  // Bytes 1 and 3 of each word, then the high half of each word.
  const __m256i odd = _mm256_set1_epi16(static_cast<short>(0xFF00));
  const __m256i u = _mm256_add_epi32(x, key);
  const __m256i il = _mm256_and_si256(u, nib);
  const __m256i ih = _mm256_and_si256(_mm256_srli_epi32(u, 4), nib);
  __m256i s[4];
  for (int j = 0; j < 4; ++j)
    s[j] = _mm256_or_si256(_mm256_shuffle_epi8(b.lo[j], il), _mm256_shuffle_epi8(b.hi[j], ih));
  const __m256i s01 = _mm256_blendv_epi8(s[0], s[1], odd);
  const __m256i s23 = _mm256_blendv_epi8(s[2], s[3], odd);
  const __m256i f = _mm256_blend_epi16(s01, s23, 0xAA);
  return _mm256_xor_si256(y, _mm256_or_si256(_mm256_slli_epi32(f, 11), _mm256_srli_epi32(f, 21)));
}

template <int G, bool kDecrypt>
void CryptG(const Boxes& bx, const __m256i* key, const uint8_t* in, uint8_t* out) {
  // Within each lane N1 of the lane's two blocks of each half, in an order
  // the store undoes.
  __m256i a[G], b[G];
  for (int g = 0; g < G; ++g) {
    const __m256 l0 = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 64 * g)));
    const __m256 l1 = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 64 * g + 32)));
    a[g] = _mm256_castps_si256(_mm256_shuffle_ps(l0, l1, 0x88));
    b[g] = _mm256_castps_si256(_mm256_shuffle_ps(l0, l1, 0xDD));
  }
#pragma GCC unroll 32
  for (int r = 0; r < 32; r += 2) {
    const int i0 = SubkeyOf(r, kDecrypt), i1 = SubkeyOf(r + 1, kDecrypt);
    for (int g = 0; g < G; ++g) b[g] = Round(bx, a[g], b[g], key[i0]);
    for (int g = 0; g < G; ++g) a[g] = Round(bx, b[g], a[g], key[i1]);
  }
  // The last round does not swap: (N1, N2) = (b, a).
  for (int g = 0; g < G; ++g) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 * g), _mm256_unpacklo_epi32(b[g], a[g]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 * g + 32), _mm256_unpackhi_epi32(b[g], a[g]));
  }
}

template <bool kDecrypt>
void CryptT(const Gost28147Tables& t, const uint32_t* k, const uint8_t* in, uint8_t* out, size_t blocks) {
  const Boxes bx = MakeBoxes(t);
  if (blocks >= 32) {
    const SlicedBoxes sb = Slice(bx);
    __m256i bytes[8][4];
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 4; ++j)
        bytes[i][j] = _mm256_set1_epi8(static_cast<char>((k[i] >> (8 * j)) + (j != 0 ? 1 : 0)));
    // Two groups in flight hide the carry chain's latency.
    for (; blocks >= 64; blocks -= 64, in += 512, out += 512) CryptSliced<2, kDecrypt>(sb, bytes, in, out);
    for (; blocks >= 32; blocks -= 32, in += 256, out += 256) CryptSliced<1, kDecrypt>(sb, bytes, in, out);
    SecureWipe(bytes, sizeof(bytes));
  }
  __m256i key[8];
  for (int i = 0; i < 8; ++i) key[i] = _mm256_set1_epi32(static_cast<int>(k[i]));
  // Two groups of 8 in flight hide each round's latency; more spill the boxes.
  for (; blocks >= 16; blocks -= 16, in += 128, out += 128) CryptG<2, kDecrypt>(bx, key, in, out);
  for (; blocks >= 8; blocks -= 8, in += 64, out += 64) CryptG<1, kDecrypt>(bx, key, in, out);
  SecureWipe(key, sizeof(key));
}

}  // namespace

void CryptAvx2(const Gost28147Tables& t, const uint32_t* k, const uint8_t* in, uint8_t* out, size_t blocks,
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
void CryptAvx2(const Gost28147Tables&, const uint32_t*, const uint8_t*, uint8_t*, size_t, bool) {}
}  // namespace wide28147
}  // namespace ovalgo

#endif
