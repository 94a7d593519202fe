// DSTU 7564 in AVX-512 registers: see Dstu7564Wide.h. Compiled for AVX-512
// between OV_WIDE_BEGIN and OV_WIDE_END only.
#include "Dstu7564Wide.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include "CompilerPragmas.h"
#include "SecureMemory.h"

OV_WIDE_BEGIN("avx512f,avx512bw,avx512vl,avx512vbmi,gfni")

namespace ovalgo {
namespace wide7564 {
namespace {

// R registers of eight columns; byte 8c + j is row j of column c.
template <size_t R>
struct Ctx {
  static constexpr size_t C = 8 * R;
  static constexpr size_t kRounds = R == 1 ? 10 : 14;
  __m512i tab[16];
  __m512i shift[R];
  // Copy k of P's rounds: byte r of column c is row r + k of column c after
  // ShiftBytes (row j moved right by j columns). Built once; a hash of a
  // short message makes a context per block.
  struct MixShift {
    alignas(64) uint8_t idx[8][64];
    MixShift() {
      for (size_t k = 0; k < 8; ++k)
        for (size_t b = 0; b < 64; ++b) {
          const size_t c = b / 8, j = (b + k) & 7;
          idx[k][b] = static_cast<uint8_t>(8 * ((c + 8 - j) % 8) + j);
        }
    }
  };
  static const MixShift& MixShifts() {
    static const MixShift s_m;
    return s_m;
  }
  __m512i mul[8];
  __m512i xorConst[R], addConst[R];

  explicit Ctx(const DstuTables& t) {
    for (size_t i = 0; i < 4; ++i)
      for (size_t h = 0; h < 4; ++h) tab[4 * i + h] = _mm512_loadu_si512(t.S[i] + 64 * h);
    alignas(64) uint8_t idx[R][64];
    for (size_t c = 0; c < C; ++c)
      for (size_t j = 0; j < 8; ++j) {
        // Row j moves right by j columns; in the 1024-bit state row 7 by 11.
        const size_t sh = (C == 16 && j == 7) ? 11 : j;
        idx[c / 8][8 * (c % 8) + j] = static_cast<uint8_t>(8 * ((c + C - sh) % C) + j);
      }
    for (size_t i = 0; i < R; ++i) shift[i] = _mm512_load_si512(idx[i]);
    static const struct Matrices {
      uint64_t m[8];
      Matrices() {
        for (size_t k = 0; k < 8; ++k) m[k] = DstuMulMatrix(kDstuMdsRow[k]);
      }
    } s_mats;
    for (size_t k = 0; k < 8; ++k) mul[k] = _mm512_set1_epi64(static_cast<long long>(s_mats.m[k]));
    alignas(64) uint64_t x[C], a[C];
    for (size_t j = 0; j < C; ++j) {
      x[j] = static_cast<uint64_t>(j) << 4;
      a[j] = 0x00F0F0F0F0F0F0F3ULL ^ (((static_cast<uint64_t>(C - 1 - j) << 4) & 0xFF) << 56);
    }
    for (size_t i = 0; i < R; ++i) {
      xorConst[i] = _mm512_load_si512(x + 8 * i);
      addConst[i] = _mm512_load_si512(a + 8 * i);
    }
  }

  // S-box (j mod 4) on row j. Each chain of merging lookups replaces the
  // bytes of one S-box after another (the rest still hold the index), one
  // chain over each half of the boxes; bit 7 picks between the two.
  inline __m512i Sub(__m512i x) const {
    if constexpr (R == 1) {
      // Two states in flight leave the chains' latency exposed: zeroing
      // lookups, ORed, are shorter.
      __m512i l[4], h[4];
      for (int s = 0; s < 4; ++s) {
        const __mmask64 cls = 0x1111111111111111ULL << s;
        l[s] = _mm512_maskz_permutex2var_epi8(cls, tab[4 * s], x, tab[4 * s + 1]);
        h[s] = _mm512_maskz_permutex2var_epi8(cls, tab[4 * s + 2], x, tab[4 * s + 3]);
      }
      const __m512i lo = _mm512_or_si512(_mm512_or_si512(l[0], l[1]), _mm512_or_si512(l[2], l[3]));
      const __m512i hi = _mm512_or_si512(_mm512_or_si512(h[0], h[1]), _mm512_or_si512(h[2], h[3]));
      return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), lo, hi);
    }
    __m512i lo = x, hi = x;
    for (int s = 0; s < 4; ++s) {
      const __mmask64 cls = 0x1111111111111111ULL << s;
      lo = _mm512_mask2_permutex2var_epi8(tab[4 * s], lo, cls, tab[4 * s + 1]);
      hi = _mm512_mask2_permutex2var_epi8(tab[4 * s + 2], hi, cls, tab[4 * s + 3]);
    }
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), lo, hi);
  }

  inline __m512i Mix(__m512i x) const {
    // Output row r takes row r + k times the k-th constant of the first row.
    __m512i acc = x;
    acc = _mm512_ternarylogic_epi64(acc, _mm512_ror_epi64(x, 8), _mm512_ror_epi64(x, 24), 0x96);
    const __m512i t2 = _mm512_gf2p8affine_epi64_epi8(_mm512_ror_epi64(x, 16), mul[2], 0);
    const __m512i t4 = _mm512_gf2p8affine_epi64_epi8(_mm512_ror_epi64(x, 32), mul[4], 0);
    const __m512i t5 = _mm512_gf2p8affine_epi64_epi8(_mm512_ror_epi64(x, 40), mul[5], 0);
    const __m512i t6 = _mm512_gf2p8affine_epi64_epi8(_mm512_ror_epi64(x, 48), mul[6], 0);
    const __m512i t7 = _mm512_gf2p8affine_epi64_epi8(_mm512_ror_epi64(x, 56), mul[7], 0);
    acc = _mm512_ternarylogic_epi64(acc, t2, t4, 0x96);
    return _mm512_ternarylogic_epi64(acc, _mm512_xor_si512(t5, t6), t7, 0x96);
  }

  // One round of P on one register, then the next round's constant, all
  // XORs as one tree of depth two so the constant costs nothing. The
  // S-boxes go by row, which ShiftBytes keeps, so they come first; then each
  // of the eight rotated copies MixColumns takes is one byte permute of the
  // S-box output (ShiftBytes and the rotation together), which is shorter
  // on P's chain than a permute and a rotation.
  inline __m512i RoundP(__m512i s, __m512i next) const {
    static_assert(R == 1, "eight columns");
    const __m512i u = Sub(s);
    const MixShift& ms = MixShifts();
    auto v = [&](int k) { return _mm512_permutexvar_epi8(_mm512_load_si512(ms.idx[k]), u); };
    const __m512i t2 = _mm512_gf2p8affine_epi64_epi8(v(2), mul[2], 0);
    const __m512i t4 = _mm512_gf2p8affine_epi64_epi8(v(4), mul[4], 0);
    const __m512i t5 = _mm512_gf2p8affine_epi64_epi8(v(5), mul[5], 0);
    const __m512i t6 = _mm512_gf2p8affine_epi64_epi8(v(6), mul[6], 0);
    const __m512i t7 = _mm512_gf2p8affine_epi64_epi8(v(7), mul[7], 0);
    const __m512i a = _mm512_ternarylogic_epi64(v(0), v(1), v(3), 0x96);
    return _mm512_ternarylogic_epi64(a, _mm512_ternarylogic_epi64(t2, t4, t5, 0x96),
                                     _mm512_ternarylogic_epi64(t6, t7, next, 0x96), 0x96);
  }

  inline void Round(__m512i* s) const {
    __m512i sh[R];
    if constexpr (R == 1) {
      sh[0] = _mm512_permutexvar_epi8(shift[0], s[0]);
    } else {
      for (size_t i = 0; i < R; ++i) sh[i] = _mm512_permutex2var_epi8(s[0], shift[i], s[1]);
    }
    for (size_t i = 0; i < R; ++i) s[i] = Mix(Sub(sh[i]));
  }
};

// Eight columns over two or more blocks. Only P depends on the chaining
// value, so Q of the next block runs beside P of this one: the chain from
// block to block is P's rounds alone.
void CompressPipelined(const Ctx<1>& ctx, __m512i& hv, const uint8_t* data, size_t blocks) {
  auto pConst = [&](size_t r) { return _mm512_xor_si512(ctx.xorConst[0], _mm512_set1_epi64(static_cast<long long>(r))); };
  auto qStep = [&](__m512i q, size_t r) {
    q = _mm512_add_epi64(q, _mm512_xor_si512(ctx.addConst[0], _mm512_set1_epi64(static_cast<long long>(r << 56))));
    ctx.Round(&q);
    return q;
  };
  constexpr size_t kRounds = Ctx<1>::kRounds;
  // Block 0 carries Q of blocks 0 and 1.
  __m512i m = _mm512_loadu_si512(data);
  __m512i p = _mm512_ternarylogic_epi64(hv, m, pConst(0), 0x96);
  __m512i q0 = m, qNext = _mm512_loadu_si512(data + 64);
  for (size_t r = 0; r < kRounds; ++r) {
    p = ctx.RoundP(p, r + 1 < kRounds ? pConst(r + 1) : _mm512_setzero_si512());
    q0 = qStep(q0, r);
    qNext = qStep(qNext, r);
  }
  hv = _mm512_ternarylogic_epi64(hv, p, q0, 0x96);
  for (size_t b = 1; b < blocks; ++b) {
    const __m512i qDone = qNext;
    m = _mm512_loadu_si512(data + 64 * b);
    p = _mm512_ternarylogic_epi64(hv, m, pConst(0), 0x96);
    if (b + 1 < blocks) {
      qNext = _mm512_loadu_si512(data + 64 * (b + 1));
      for (size_t r = 0; r < kRounds; ++r) {
        p = ctx.RoundP(p, r + 1 < kRounds ? pConst(r + 1) : _mm512_setzero_si512());
        qNext = qStep(qNext, r);
      }
    } else {
      for (size_t r = 0; r < kRounds; ++r) p = ctx.RoundP(p, r + 1 < kRounds ? pConst(r + 1) : _mm512_setzero_si512());
    }
    hv = _mm512_ternarylogic_epi64(hv, p, qDone, 0x96);
  }
}

template <size_t R>
void CompressT(const DstuTables& t, uint64_t* h, const uint8_t* data, size_t blocks) {
  const Ctx<R> ctx(t);
  __m512i hv[R];
  for (size_t i = 0; i < R; ++i) hv[i] = _mm512_loadu_si512(h + 8 * i);
  if constexpr (R == 1) {
    if (blocks >= 2) {
      CompressPipelined(ctx, hv[0], data, blocks);
      _mm512_storeu_si512(h, hv[0]);
      return;
    }
  }
  for (size_t b = 0; b < blocks; ++b, data += 64 * R) {
    __m512i p[R], q[R];
    for (size_t i = 0; i < R; ++i) {
      q[i] = _mm512_loadu_si512(data + 64 * i);
      p[i] = _mm512_xor_si512(hv[i], q[i]);
    }
    for (size_t r = 0; r < Ctx<R>::kRounds; ++r) {
      const __m512i rx = _mm512_set1_epi64(static_cast<long long>(r));
      const __m512i ra = _mm512_set1_epi64(static_cast<long long>(r << 56));
      for (size_t i = 0; i < R; ++i) {
        p[i] = _mm512_xor_si512(p[i], _mm512_xor_si512(ctx.xorConst[i], rx));
        q[i] = _mm512_add_epi64(q[i], _mm512_xor_si512(ctx.addConst[i], ra));
      }
      ctx.Round(p);
      ctx.Round(q);
    }
    for (size_t i = 0; i < R; ++i) hv[i] = _mm512_ternarylogic_epi64(hv[i], p[i], q[i], 0x96);
  }
  for (size_t i = 0; i < R; ++i) _mm512_storeu_si512(h + 8 * i, hv[i]);
}

}  // namespace

void Compress(const DstuTables& t, size_t cols, uint64_t* h, const uint8_t* data, size_t blocks) {
  if (cols == 8)
    CompressT<1>(t, h, data, blocks);
  else
    CompressT<2>(t, h, data, blocks);
}

}  // namespace wide7564
}  // namespace ovalgo

OV_WIDE_END()

#else

namespace ovalgo {
namespace wide7564 {
void Compress(const DstuTables&, size_t, uint64_t*, const uint8_t*, size_t) {}
}  // namespace wide7564
}  // namespace ovalgo

#endif
