// Byte-sliced DSTU 7624: see Dstu7624Wide.h. Compiled for AVX-512 between
// OV_WIDE_BEGIN and OV_WIDE_END only, so that nothing here runs on a
// processor without it unless the caller checked.
#include "Dstu7624Wide.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include "CompilerPragmas.h"
#include "SecureMemory.h"

OV_WIDE_BEGIN("avx512f,avx512bw,avx512vl,avx512vbmi,gfni")

namespace ovalgo {
namespace wide7624 {
namespace {

struct Matrices {
  uint64_t fwd[8], inv[8];
  Matrices() {
    for (int k = 0; k < 8; ++k) {
      fwd[k] = DstuMulMatrix(kDstuMdsRow[k]);
      inv[k] = DstuMulMatrix(kDstuInvMdsRow[k]);
    }
  }
};
const Matrices& Mats() {
  static const Matrices s_m;
  return s_m;
}

// 256-entry S-box lookup: bits 0..6 pick within a half, bit 7 the half.
inline __m512i Sub(const __m512i* tab, __m512i x) {
  const __m512i lo = _mm512_permutex2var_epi8(tab[0], x, tab[1]);
  const __m512i hi = _mm512_permutex2var_epi8(tab[2], x, tab[3]);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), lo, hi);
}

inline __m512i Mul(__m512i x, uint64_t m) { return _mm512_gf2p8affine_epi64_epi8(x, _mm512_set1_epi64(static_cast<long long>(m)), 0); }

inline __m512i Bcast(uint32_t k) { return _mm512_set1_epi32(static_cast<int>(k)); }

// In-place transpose of 8x8 qwords, r[g] qword i <-> r[i] qword g: three
// rounds of swapping the off-diagonal quarters.
alignas(64) const int64_t kSwapLo[3][8] = {{0, 8, 2, 10, 4, 12, 6, 14}, {0, 1, 8, 9, 4, 5, 12, 13}, {0, 1, 2, 3, 8, 9, 10, 11}};
alignas(64) const int64_t kSwapHi[3][8] = {{1, 9, 3, 11, 5, 13, 7, 15}, {2, 3, 10, 11, 6, 7, 14, 15}, {4, 5, 6, 7, 12, 13, 14, 15}};

inline void Transpose8x8(__m512i* r) {
  for (int s = 0; s < 3; ++s) {
    const int d = 1 << s;
    const __m512i il = _mm512_load_si512(kSwapLo[s]), ih = _mm512_load_si512(kSwapHi[s]);
    for (int g = 0; g < 8; ++g) {
      if (g & d) continue;
      const __m512i a = r[g], b = r[g + d];
      r[g] = _mm512_permutex2var_epi64(a, il, b);
      r[g + d] = _mm512_permutex2var_epi64(a, ih, b);
    }
  }
}

// Byte b of qword r <-> byte r of qword b.
inline __m512i ByteTranspose(__m512i x) {
  alignas(64) static const uint8_t kIdx[64] = {
      0, 8,  16, 24, 32, 40, 48, 56, 1, 9,  17, 25, 33, 41, 49, 57, 2, 10, 18, 26, 34, 42,
      50, 58, 3, 11, 19, 27, 35, 43, 51, 59, 4, 12, 20, 28, 36, 44, 52, 60, 5, 13, 21, 29,
      37, 45, 53, 61, 6, 14, 22, 30, 38, 46, 54, 62, 7, 15, 23, 31, 39, 47, 55, 63};
  return _mm512_permutexvar_epi8(_mm512_load_si512(kIdx), x);
}

template <size_t NB>
constexpr size_t Shift(size_t j) {
  return j * NB / 8;
}

// Loads 64 blocks: s[8q + j] = byte j of word q of every block, after
// `word0` (+1) or (-1) the key words `k` per word.
template <size_t NB>
inline void LoadSliced(const uint8_t* in, const uint64_t* k, bool subtract, __m512i* s) {
  const __m512i idx = _mm512_setr_epi64(0, NB, 2 * NB, 3 * NB, 4 * NB, 5 * NB, 6 * NB, 7 * NB);
  for (size_t q = 0; q < NB; ++q) {
    __m512i t[8];
    const __m512i kq = _mm512_set1_epi64(static_cast<long long>(k[q]));
    for (size_t g = 0; g < 8; ++g) {
      __m512i w = _mm512_i64gather_epi64(idx, in + (8 * g * NB + q) * 8, 8);
      w = subtract ? _mm512_sub_epi64(w, kq) : _mm512_add_epi64(w, kq);
      t[g] = ByteTranspose(w);
    }
    Transpose8x8(t);
    for (size_t j = 0; j < 8; ++j) s[8 * q + j] = t[j];
  }
}

template <size_t NB>
inline void StoreSliced(const __m512i* s, const uint64_t* k, bool subtract, uint8_t* out) {
  const __m512i idx = _mm512_setr_epi64(0, NB, 2 * NB, 3 * NB, 4 * NB, 5 * NB, 6 * NB, 7 * NB);
  for (size_t q = 0; q < NB; ++q) {
    __m512i t[8];
    for (size_t j = 0; j < 8; ++j) t[j] = s[8 * q + j];
    Transpose8x8(t);
    const __m512i kq = _mm512_set1_epi64(static_cast<long long>(k[q]));
    for (size_t g = 0; g < 8; ++g) {
      __m512i w = ByteTranspose(t[g]);
      w = subtract ? _mm512_sub_epi64(w, kq) : _mm512_add_epi64(w, kq);
      _mm512_i64scatter_epi64(out + (8 * g * NB + q) * 8, idx, w, 8);
    }
  }
}

// Round keys as bytes repeated four times, for broadcast operands.
template <size_t NB>
void SpreadKey(const uint64_t* rk, uint32_t* out) {
  for (size_t q = 0; q < NB; ++q)
    for (size_t j = 0; j < 8; ++j) out[8 * q + j] = static_cast<uint32_t>((rk[q] >> (8 * j)) & 0xFF) * 0x01010101u;
}

// SubBytes, ShiftRows, MixColumns, and the XOR of `key` when given.
template <size_t NB>
inline void Round(const __m512i* tab, const uint64_t* m, const uint32_t* key, __m512i* s) {
  __m512i u[8 * NB];
  for (size_t q = 0; q < NB; ++q)
    for (size_t j = 0; j < 8; ++j) u[8 * q + j] = Sub(tab + 4 * (j & 3), s[8 * q + j]);
  for (size_t c = 0; c < NB; ++c) {
    __m512i acc[8];
    for (size_t r = 0; r < 8; ++r) acc[r] = key ? Bcast(key[8 * c + r]) : _mm512_setzero_si512();
    // As in InvRound. Unrolled whole, so that the constants 1 are known and
    // cost no transform.
#pragma GCC unroll 8
    for (size_t j = 0; j < 8; j += 2) {
      const __m512i v0 = u[8 * ((c + NB - Shift<NB>(j)) % NB) + j];
      const __m512i v1 = u[8 * ((c + NB - Shift<NB>(j + 1)) % NB) + j + 1];
#pragma GCC unroll 8
      for (size_t r = 0; r < 8; ++r) {
        const size_t k0 = (j + 8 - r) & 7, k1 = (j + 9 - r) & 7;
        acc[r] = _mm512_ternarylogic_epi64(acc[r], kDstuMdsRow[k0] == 1 ? v0 : Mul(v0, m[k0]),
                                           kDstuMdsRow[k1] == 1 ? v1 : Mul(v1, m[k1]), 0x96);
      }
    }
    for (size_t r = 0; r < 8; ++r) s[8 * c + r] = acc[r];
  }
}

// Inverse SubBytes and ShiftRows (when `tab`), inverse MixColumns, key XOR.
template <size_t NB>
inline void InvRound(const __m512i* tab, const uint64_t* m, const uint32_t* key, __m512i* s) {
  __m512i u[8 * NB];
  for (size_t q = 0; q < NB; ++q)
    for (size_t j = 0; j < 8; ++j) u[8 * q + j] = tab ? Sub(tab + 4 * (j & 3), s[8 * q + j]) : s[8 * q + j];
  for (size_t c = 0; c < NB; ++c) {
    __m512i acc[8];
    for (size_t r = 0; r < 8; ++r) acc[r] = key ? Bcast(key[8 * c + r]) : _mm512_setzero_si512();
    // Two inputs at a time, each product folded in at once: eight
    // accumulators and two inputs stay in registers beside the tables.
    for (size_t j = 0; j < 8; j += 2) {
      const __m512i v0 = tab ? u[8 * ((c + Shift<NB>(j)) % NB) + j] : u[8 * c + j];
      const __m512i v1 = tab ? u[8 * ((c + Shift<NB>(j + 1)) % NB) + j + 1] : u[8 * c + j + 1];
      for (size_t r = 0; r < 8; ++r)
        acc[r] = _mm512_ternarylogic_epi64(acc[r], Mul(v0, m[(j + 8 - r) & 7]), Mul(v1, m[(j + 9 - r) & 7]), 0x96);
    }
    for (size_t r = 0; r < 8; ++r) s[8 * c + r] = acc[r];
  }
}

void LoadTables(const uint8_t (*S)[256], __m512i* tab) {
  for (size_t i = 0; i < 4; ++i)
    for (size_t h = 0; h < 4; ++h) tab[4 * i + h] = _mm512_loadu_si512(S[i] + 64 * h);
}

template <size_t NB>
void EncryptT(const DstuTables& t, RoundKeys rk, size_t rounds, const uint8_t* in, uint8_t* out, size_t batches) {
  __m512i tab[16];
  LoadTables(t.S, tab);
  const uint64_t* m = Mats().fwd;
  uint32_t keys[19][8 * NB];
  for (size_t r = 1; r < rounds; ++r) SpreadKey<NB>(rk[r], keys[r]);
  __m512i s[8 * NB];
  const size_t bytes = kLanes * NB * 8;
  for (size_t b = 0; b < batches; ++b, in += bytes, out += bytes) {
    LoadSliced<NB>(in, rk[0], false, s);
    for (size_t r = 1; r < rounds; ++r) Round<NB>(tab, m, keys[r], s);
    Round<NB>(tab, m, nullptr, s);
    StoreSliced<NB>(s, rk[rounds], false, out);
  }
  SecureWipe(keys, sizeof(keys));
  SecureWipe(s, sizeof(s));
}

template <size_t NB>
void DecryptT(const DstuTables& t, RoundKeys rk, RoundKeys drk, size_t rounds, const uint8_t* in, uint8_t* out,
              size_t batches) {
  __m512i tab[16];
  LoadTables(t.IS, tab);
  const uint64_t* m = Mats().inv;
  uint32_t keys[19][8 * NB];
  for (size_t r = 1; r < rounds; ++r) SpreadKey<NB>(drk[r], keys[r]);
  __m512i s[8 * NB];
  const size_t bytes = kLanes * NB * 8;
  for (size_t b = 0; b < batches; ++b, in += bytes, out += bytes) {
    LoadSliced<NB>(in, rk[rounds], true, s);
    InvRound<NB>(nullptr, m, nullptr, s);
    for (size_t r = rounds - 1; r >= 1; --r) InvRound<NB>(tab, m, keys[r], s);
    // The last step: inverse ShiftRows and SubBytes only.
    __m512i u[8 * NB];
    for (size_t c = 0; c < NB; ++c)
      for (size_t j = 0; j < 8; ++j) u[8 * c + j] = Sub(tab + 4 * (j & 3), s[8 * ((c + Shift<NB>(j)) % NB) + j]);
    StoreSliced<NB>(u, rk[0], true, out);
    SecureWipe(u, sizeof(u));
  }
  SecureWipe(keys, sizeof(keys));
  SecureWipe(s, sizeof(s));
}

}  // namespace

void Encrypt(const DstuTables& t, RoundKeys rk, size_t rounds, size_t nb, const uint8_t* in, uint8_t* out,
             size_t batches) {
  switch (nb) {
    case 2: EncryptT<2>(t, rk, rounds, in, out, batches); break;
    case 4: EncryptT<4>(t, rk, rounds, in, out, batches); break;
    default: EncryptT<8>(t, rk, rounds, in, out, batches); break;
  }
}

void Decrypt(const DstuTables& t, RoundKeys rk, RoundKeys drk, size_t rounds, size_t nb, const uint8_t* in,
             uint8_t* out, size_t batches) {
  switch (nb) {
    case 2: DecryptT<2>(t, rk, drk, rounds, in, out, batches); break;
    case 4: DecryptT<4>(t, rk, drk, rounds, in, out, batches); break;
    default: DecryptT<8>(t, rk, drk, rounds, in, out, batches); break;
  }
}

}  // namespace wide7624
}  // namespace ovalgo

OV_WIDE_END()

#else

namespace ovalgo {
namespace wide7624 {
void Encrypt(const DstuTables&, RoundKeys, size_t, size_t, const uint8_t*, uint8_t*, size_t) {}
void Decrypt(const DstuTables&, RoundKeys, RoundKeys, size_t, size_t, const uint8_t*, uint8_t*, size_t) {}
}  // namespace wide7624
}  // namespace ovalgo

#endif
