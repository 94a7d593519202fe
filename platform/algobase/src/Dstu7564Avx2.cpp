// DSTU 7564 in AVX2 registers: see Dstu7564Wide.h. Compiled for AVX2 between
// OV_WIDE_BEGIN and OV_WIDE_END only.
#include "Dstu7564Wide.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include "CompilerPragmas.h"
#include "SecureMemory.h"

OV_WIDE_BEGIN("avx2")

#include "DstuAvx2.h"

namespace ovalgo {
namespace wide7564 {
namespace {

using dstu_avx2::Box;
using dstu_avx2::MakeBox;
using dstu_avx2::MdsMultiples;
using dstu_avx2::Sub;
using dstu_avx2::V;

inline V LoadV(const void* p) { return _mm256_loadu_si256(static_cast<const V*>(p)); }

// Q's constant for column c of C in round r, added to the column's word.
inline uint64_t QConst(size_t cols, size_t c, size_t r) {
  return 0x00F0F0F0F0F0F0F3ULL ^ (((((cols - 1 - c) << 4) ^ r) & 0xFF) << 56);
}

// MixColumns over the rows: x[k] holds rows k and k + 4 in its two halves. Output row r takes row r + k times the k-th
// constant of the first row. The halves are qwords of a lane (kLanes false)
// or the lanes.
template <bool kLanes>
inline V SwapHalves(V v) {
  if constexpr (kLanes)
    return _mm256_permute4x64_epi64(v, 0x4E);
  else
    return _mm256_shuffle_epi32(v, 0x4E);
}

template <bool kLanes>
inline void Mix(V* x) {
  V by[4][9];
  for (size_t k = 0; k < 4; ++k) MdsMultiples(x[k], by[k]);
  for (size_t r = 0; r < 4; ++r) {
    V a = by[0][kDstuMdsRow[(8 - r) & 7]], b = by[0][kDstuMdsRow[(12 - r) & 7]];
    for (size_t k = 1; k < 4; ++k) {
      a = _mm256_xor_si256(a, by[k][kDstuMdsRow[(k + 8 - r) & 7]]);
      b = _mm256_xor_si256(b, by[k][kDstuMdsRow[(k + 12 - r) & 7]]);
    }
    x[r] = _mm256_xor_si256(a, SwapHalves<kLanes>(b));
  }
}

// Eight columns: P in the low lane of each register, Q in the high one. By
// columns x[i] holds columns i and i + 4, by rows rows i and i + 4.
struct Ctx8 {
  static constexpr size_t kRounds = 10;
  Box box[4];
  V shift[4];
  V xorConst[kRounds][4], addConst[kRounds][4];

  explicit Ctx8(const DstuTables& t) {
    for (size_t i = 0; i < 4; ++i) MakeBox(t.S[i], box[i]);
    alignas(32) uint8_t idx[32];
    for (size_t k = 0; k < 4; ++k) {
      // Row j moves right by j columns.
      for (size_t c = 0; c < 8; ++c) {
        idx[c] = idx[16 + c] = static_cast<uint8_t>((c + 8 - k) & 7);
        idx[8 + c] = idx[24 + c] = static_cast<uint8_t>(8 + ((c + 4 - k) & 7));
      }
      shift[k] = _mm256_load_si256(reinterpret_cast<const V*>(idx));
    }
    for (size_t r = 0; r < kRounds; ++r)
      for (size_t i = 0; i < 4; ++i) {
        xorConst[r][i] = _mm256_setr_epi64x(static_cast<long long>((i << 4) ^ r),
                                            static_cast<long long>(((i + 4) << 4) ^ r), 0, 0);
        addConst[r][i] = _mm256_setr_epi64x(0, 0, static_cast<long long>(QConst(8, i, r)),
                                            static_cast<long long>(QConst(8, i + 4, r)));
      }
  }

  // The transpose of both 8x8 byte states: by columns <-> by rows.
  static inline void Transpose(V* x) {
    const V a0 = _mm256_unpacklo_epi8(x[0], x[1]), a1 = _mm256_unpackhi_epi8(x[0], x[1]);
    const V a2 = _mm256_unpacklo_epi8(x[2], x[3]), a3 = _mm256_unpackhi_epi8(x[2], x[3]);
    const V b0 = _mm256_unpacklo_epi16(a0, a2), b1 = _mm256_unpackhi_epi16(a0, a2);
    const V b2 = _mm256_unpacklo_epi16(a1, a3), b3 = _mm256_unpackhi_epi16(a1, a3);
    const V c0 = _mm256_unpacklo_epi32(b0, b2), c1 = _mm256_unpackhi_epi32(b0, b2);
    const V c2 = _mm256_unpacklo_epi32(b1, b3), c3 = _mm256_unpackhi_epi32(b1, b3);
    x[0] = _mm256_unpacklo_epi64(c0, c2);
    x[1] = _mm256_unpackhi_epi64(c0, c2);
    x[2] = _mm256_unpacklo_epi64(c1, c3);
    x[3] = _mm256_unpackhi_epi64(c1, c3);
  }

  void Compress(uint64_t* h, const uint8_t* data, size_t blocks) const {
    __m128i hv[4];
    for (size_t i = 0; i < 4; ++i)
      hv[i] = _mm_set_epi64x(static_cast<long long>(h[i + 4]), static_cast<long long>(h[i]));
    for (size_t b = 0; b < blocks; ++b, data += 64) {
      V x[4];
      for (size_t i = 0; i < 4; ++i) {
        const __m128i m = _mm_set_epi64x(static_cast<long long>(LoadLE64(data + 8 * (i + 4))),
                                         static_cast<long long>(LoadLE64(data + 8 * i)));
        x[i] = _mm256_set_m128i(m, _mm_xor_si128(hv[i], m));
      }
      for (size_t r = 0; r < kRounds; ++r) {
        for (size_t i = 0; i < 4; ++i) x[i] = _mm256_add_epi64(_mm256_xor_si256(x[i], xorConst[r][i]), addConst[r][i]);
        Transpose(x);
        for (size_t k = 0; k < 4; ++k) x[k] = Sub(box[k], _mm256_shuffle_epi8(x[k], shift[k]));
        Mix<false>(x);
        Transpose(x);
      }
      for (size_t i = 0; i < 4; ++i)
        hv[i] = _mm_xor_si128(hv[i], _mm_xor_si128(_mm256_castsi256_si128(x[i]), _mm256_extracti128_si256(x[i], 1)));
    }
    for (size_t i = 0; i < 4; ++i) {
      h[i] = static_cast<uint64_t>(_mm_cvtsi128_si64(hv[i]));
      h[i + 4] = static_cast<uint64_t>(_mm_extract_epi64(hv[i], 1));
    }
  }
};

// Sixteen columns: P and Q in four registers each, row k in the low lane and
// row k + 4 in the high one.
struct Ctx16 {
  static constexpr size_t kRounds = 14;
  Box box[4];
  V shift[4];
  V xorConst[kRounds], addConst[kRounds][4];

  explicit Ctx16(const DstuTables& t) {
    for (size_t i = 0; i < 4; ++i) MakeBox(t.S[i], box[i]);
    alignas(32) uint8_t idx[32];
    for (size_t k = 0; k < 4; ++k) {
      // Row j moves right by j columns, row 7 by 11.
      const size_t hi = k == 3 ? 11 : k + 4;
      for (size_t c = 0; c < 16; ++c) {
        idx[c] = static_cast<uint8_t>((c + 16 - k) & 15);
        idx[16 + c] = static_cast<uint8_t>((c + 16 - hi) & 15);
      }
      shift[k] = _mm256_load_si256(reinterpret_cast<const V*>(idx));
    }
    alignas(32) uint8_t row0[32] = {};
    for (size_t r = 0; r < kRounds; ++r) {
      for (size_t c = 0; c < 16; ++c) row0[c] = static_cast<uint8_t>((c << 4) ^ r);
      xorConst[r] = _mm256_load_si256(reinterpret_cast<const V*>(row0));
      for (size_t g = 0; g < 4; ++g)
        addConst[r][g] = _mm256_setr_epi64x(
            static_cast<long long>(QConst(16, 4 * g, r)), static_cast<long long>(QConst(16, 4 * g + 1, r)),
            static_cast<long long>(QConst(16, 4 * g + 2, r)), static_cast<long long>(QConst(16, 4 * g + 3, r)));
    }
  }

  // By rows to by columns: c[g] holds the column words 4g..4g+3 as they lie
  // in memory.
  static inline void ToColumns(const V* x, V* c) {
    const V a0 = _mm256_unpacklo_epi8(x[0], x[1]), a1 = _mm256_unpackhi_epi8(x[0], x[1]);
    const V a2 = _mm256_unpacklo_epi8(x[2], x[3]), a3 = _mm256_unpackhi_epi8(x[2], x[3]);
    const V b[4] = {_mm256_unpacklo_epi16(a0, a2), _mm256_unpackhi_epi16(a0, a2), _mm256_unpacklo_epi16(a1, a3),
                    _mm256_unpackhi_epi16(a1, a3)};
    const V join = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (size_t g = 0; g < 4; ++g) c[g] = _mm256_permutevar8x32_epi32(b[g], join);
  }

  // lo and hi as unpacklo/unpackhi of a and b made them, back to a and b;
  // `evens` gathers each lane's even elements into its low half.
  static inline void Unzip(V lo, V hi, V evens, V& a, V& b) {
    const V e0 = _mm256_shuffle_epi8(lo, evens), e1 = _mm256_shuffle_epi8(hi, evens);
    a = _mm256_unpacklo_epi64(e0, e1);
    b = _mm256_unpackhi_epi64(e0, e1);
  }

  static inline void ToRows(const V* c, V* x) {
    const V split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    V b[4];
    for (size_t g = 0; g < 4; ++g) b[g] = _mm256_permutevar8x32_epi32(c[g], split);
    const V words = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 4, 5, 8, 9, 12, 13,
                                     2, 3, 6, 7, 10, 11, 14, 15);
    const V bytes = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12, 14,
                                     1, 3, 5, 7, 9, 11, 13, 15);
    V a0, a1, a2, a3;
    Unzip(b[0], b[1], words, a0, a2);
    Unzip(b[2], b[3], words, a1, a3);
    Unzip(a0, a1, bytes, x[0], x[1]);
    Unzip(a2, a3, bytes, x[2], x[3]);
  }

  inline void Permute(V* x) const {
    for (size_t k = 0; k < 4; ++k) x[k] = Sub(box[k], _mm256_shuffle_epi8(x[k], shift[k]));
    Mix<true>(x);
  }

  void Compress(uint64_t* h, const uint8_t* data, size_t blocks) const {
    for (size_t b = 0; b < blocks; ++b, data += 128) {
      V m[4], c[4], p[4], q[4];
      for (size_t g = 0; g < 4; ++g) {
        m[g] = LoadV(data + 32 * g);
        c[g] = _mm256_xor_si256(LoadV(h + 4 * g), m[g]);
      }
      ToRows(c, p);
      ToRows(m, q);
      for (size_t r = 0; r < kRounds; ++r) {
        p[0] = _mm256_xor_si256(p[0], xorConst[r]);
        ToColumns(q, c);
        for (size_t g = 0; g < 4; ++g) c[g] = _mm256_add_epi64(c[g], addConst[r][g]);
        ToRows(c, q);
        Permute(p);
        Permute(q);
      }
      ToColumns(p, c);
      ToColumns(q, m);
      for (size_t g = 0; g < 4; ++g)
        _mm256_storeu_si256(reinterpret_cast<V*>(h + 4 * g),
                            _mm256_xor_si256(LoadV(h + 4 * g), _mm256_xor_si256(c[g], m[g])));
    }
  }
};

}  // namespace

void CompressAvx2(const DstuTables& t, size_t cols, uint64_t* h, const uint8_t* data, size_t blocks) {
  if (cols == 8) {
    const Ctx8 ctx(t);
    ctx.Compress(h, data, blocks);
  } else {
    const Ctx16 ctx(t);
    ctx.Compress(h, data, blocks);
  }
}

}  // namespace wide7564
}  // namespace ovalgo

OV_WIDE_END()

#else

namespace ovalgo {
namespace wide7564 {
void CompressAvx2(const DstuTables&, size_t, uint64_t*, const uint8_t*, size_t) {}
}  // namespace wide7564
}  // namespace ovalgo

#endif
