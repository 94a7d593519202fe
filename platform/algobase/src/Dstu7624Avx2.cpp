// Byte-sliced DSTU 7624 in AVX2 registers: see Dstu7624Wide.h. Compiled for
// AVX2 between OV_WIDE_BEGIN and OV_WIDE_END only.
#include "Dstu7624Wide.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include "CompilerPragmas.h"
#include "SecureMemory.h"

// Encrypts and decrypts runs of blocks in parallel by keeping byte j of word q of many blocks in
// one register, so one substitution or field multiplication serves a whole batch. Both directions
// first build their box and key tables, then for each batch load and slice the blocks, run the
// rounds and join the bytes back into words. The first and last round keys are added or subtracted
// as 64-bit words while the blocks are whole; the keys between them are XORed onto the slices. Two
// dispatchers at the end pick the template for the block size.
OV_WIDE_BEGIN("avx2")

#include "ByteSlicesAvx2.h"
#include "DstuAvx2.h"

namespace ovalgo {
namespace wide7624 {
namespace {

using dstu_avx2::Box;
using dstu_avx2::MakeBox;
using dstu_avx2::MdsMultiples;
using dstu_avx2::Sub;
using dstu_avx2::V;
using slices_avx2::Deinterleave;
using slices_avx2::Interleave;
using slices_avx2::Transpose16;

// Multiplication by one constant through the products of the two nibbles.
struct MulTable {
  // Both hold their 16 entries twice, once per 128-bit half, because the AVX2 byte shuffle looks
  // up within its own half.
  V lo, hi;
};

// Multiplication distributes over XOR, so c*x = c*(x & 0F) ^ c*(x & F0): for x = A7 the product is
// lo[7] ^ hi[A].
void MakeMul(uint8_t c, MulTable& m) {
  alignas(32) uint8_t lo[32], hi[32];
  for (int x = 0; x < 16; ++x) {
    lo[x] = lo[x + 16] = DstuGfMul(static_cast<uint8_t>(x), c);
    hi[x] = hi[x + 16] = DstuGfMul(static_cast<uint8_t>(x << 4), c);
  }
  m.lo = _mm256_load_si256(reinterpret_cast<const V*>(lo));
  m.hi = _mm256_load_si256(reinterpret_cast<const V*>(hi));
}

template <size_t NB>
constexpr size_t Shift(size_t j) {
  // Columns by which ShiftRows moves byte row j: with NB = 2 rows 0..3 stay and 4..7 move by one,
  // with NB = 4 row 5 moves by two, with NB = 8 row j moves by j.
  return j * NB / 8;
}

// Loads 32 blocks: s[8q + j] = byte j of word q of every block (in an order
// StoreSliced undoes), after adding (or subtracting) the key words `k`.
template <size_t NB>
inline void LoadSliced(const uint8_t* in, const uint64_t* k, bool subtract, V* s) {
  for (size_t q = 0; q < NB; ++q) {
    V t[8];
    const V kq = _mm256_set1_epi64x(static_cast<long long>(k[q]));
    for (size_t g = 0; g < 8; ++g) {
      // Register g takes word q of blocks 4g .. 4g+3, which lie 8 * NB bytes apart; eight
      // registers make the 32 blocks.
      const uint8_t* p = in + (4 * g * NB + q) * 8;
      V w = _mm256_setr_epi64x(static_cast<long long>(LoadLE64(p)), static_cast<long long>(LoadLE64(p + 8 * NB)),
                               static_cast<long long>(LoadLE64(p + 16 * NB)),
                               static_cast<long long>(LoadLE64(p + 24 * NB)));
      // The key is added modulo 2^64, with carries running from byte to byte, so this has to
      // happen before the word is split into slices.
      w = subtract ? _mm256_sub_epi64(w, kq) : _mm256_add_epi64(w, kq);
      t[g] = Interleave(w);
    }
    Transpose16(t);
    for (size_t j = 0; j < 8; ++j) s[8 * q + j] = t[j];
  }
}

template <size_t NB>
inline void StoreSliced(const V* s, const uint64_t* k, bool subtract, uint8_t* out) {
  for (size_t q = 0; q < NB; ++q) {
    V t[8];
    for (size_t j = 0; j < 8; ++j) t[j] = s[8 * q + j];
    // Relies on Transpose16 undoing itself: the same call that sliced the blocks gathers them
    // again, and Deinterleave then reverses Interleave.
    Transpose16(t);
    const V kq = _mm256_set1_epi64x(static_cast<long long>(k[q]));
    for (size_t g = 0; g < 8; ++g) {
      V w = Deinterleave(t[g]);
      w = subtract ? _mm256_sub_epi64(w, kq) : _mm256_add_epi64(w, kq);
      uint8_t* p = out + (4 * g * NB + q) * 8;
      const __m128i a = _mm256_castsi256_si128(w), b = _mm256_extracti128_si256(w, 1);
      StoreLE64(p, static_cast<uint64_t>(_mm_cvtsi128_si64(a)));
      StoreLE64(p + 8 * NB, static_cast<uint64_t>(_mm_extract_epi64(a, 1)));
      StoreLE64(p + 16 * NB, static_cast<uint64_t>(_mm_cvtsi128_si64(b)));
      StoreLE64(p + 24 * NB, static_cast<uint64_t>(_mm_extract_epi64(b, 1)));
    }
  }
}

// Round keys as bytes repeated four times, for broadcast operands.
template <size_t NB>
void SpreadKey(const uint64_t* rk, uint32_t* out) {
  // A key byte AB becomes ABABABAB, so a 32-bit broadcast fills a whole register with it.
  for (size_t q = 0; q < NB; ++q)
    for (size_t j = 0; j < 8; ++j) out[8 * q + j] = static_cast<uint32_t>((rk[q] >> (8 * j)) & 0xFF) * 0x01010101u;
}

inline V Bcast(uint32_t k) { return _mm256_set1_epi32(static_cast<int>(k)); }

// SubBytes, ShiftRows, MixColumns, and the XOR of `key` when given. Each
// column's inputs are substituted as they are taken, into a fresh state.
template <size_t NB>
inline void Round(const Box* box, const uint32_t* key, V* s) {
  // ShiftRows reads columns other than the one being built, so writing into `s` directly would
  // destroy inputs still needed.
  V out[8 * NB];
  for (size_t c = 0; c < NB; ++c) {
    V acc[8];
#pragma GCC unroll 8
    // Starting from the key byte saves a separate XOR pass. The last round passes null, since its
    // key is added to whole words in StoreSliced.
    for (size_t r = 0; r < 8; ++r) acc[r] = key ? Bcast(key[8 * c + r]) : _mm256_setzero_si256();
#pragma GCC unroll 8
    for (size_t j = 0; j < 8; ++j) {
      V byConst[9];
      // Row j of column c comes from column c - Shift(j); adding NB first keeps the unsigned
      // difference from wrapping. The products are indexed by the constant itself, and the largest
      // one, 8, needs nine slots.
      MdsMultiples(Sub(box[j & 3], s[8 * ((c + NB - Shift<NB>(j)) % NB) + j]), byConst);
#pragma GCC unroll 8
      // The matrix is circulant: row r is row 0 turned right by r, so row 1, column 0 takes entry
      // 7, which is 04.
      for (size_t r = 0; r < 8; ++r) acc[r] = _mm256_xor_si256(acc[r], byConst[kDstuMdsRow[(j + 8 - r) & 7]]);
    }
#pragma GCC unroll 8
    for (size_t r = 0; r < 8; ++r) out[8 * c + r] = acc[r];
  }
  for (size_t i = 0; i < 8 * NB; ++i) s[i] = out[i];
}

// Inverse SubBytes and ShiftRows (when `box`), inverse MixColumns, key XOR.
template <size_t NB>
inline void InvRound(const Box* box, const MulTable* m, const uint32_t* key, V* s) {
  const V nib = _mm256_set1_epi8(0x0F);
  V out[8 * NB];
  for (size_t c = 0; c < NB; ++c) {
    V acc[8];
#pragma GCC unroll 8
    for (size_t r = 0; r < 8; ++r) acc[r] = key ? Bcast(key[8 * c + r]) : _mm256_setzero_si256();
#pragma GCC unroll 8
    for (size_t j = 0; j < 8; ++j) {
      // Rows move back the other way, hence the plus sign. Without a box the state is taken in
      // place, which leaves inverse MixColumns alone.
      const V v = box ? Sub(box[j & 3], s[8 * ((c + Shift<NB>(j)) % NB) + j]) : s[8 * c + j];
      // The shift works on 16-bit units and drags in bits of the neighbouring byte; the mask
      // removes them.
      const V lo = _mm256_and_si256(v, nib), hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nib);
#pragma GCC unroll 8
      for (size_t r = 0; r < 8; ++r) {
        const MulTable& t = m[(j + 8 - r) & 7];
        acc[r] = _mm256_xor_si256(acc[r], _mm256_xor_si256(_mm256_shuffle_epi8(t.lo, lo), _mm256_shuffle_epi8(t.hi, hi)));
      }
    }
#pragma GCC unroll 8
    for (size_t r = 0; r < 8; ++r) out[8 * c + r] = acc[r];
  }
  for (size_t i = 0; i < 8 * NB; ++i) s[i] = out[i];
}

template <size_t NB>
void EncryptT(const DstuTables& t, RoundKeys rk, size_t rounds, const uint8_t* in, uint8_t* out, size_t batches) {
  Box box[4];
  for (size_t i = 0; i < 4; ++i) MakeBox(t.S[i], box[i]);
  // Indexed by round number; slot 0 stays unused, because rk[0] and rk[rounds] are applied as
  // words.
  uint32_t keys[19][8 * NB];
  for (size_t r = 1; r < rounds; ++r) SpreadKey<NB>(rk[r], keys[r]);
  V s[8 * NB];
  const size_t bytes = kLanesAvx2 * NB * 8;
  for (size_t b = 0; b < batches; ++b, in += bytes, out += bytes) {
    // A batch is read completely before StoreSliced writes it, so `in` and `out` may be the same
    // buffer.
    LoadSliced<NB>(in, rk[0], false, s);
    for (size_t r = 1; r < rounds; ++r) Round<NB>(box, keys[r], s);
    Round<NB>(box, nullptr, s);
    StoreSliced<NB>(s, rk[rounds], false, out);
  }
  SecureWipe(keys, sizeof(keys));
  SecureWipe(s, sizeof(s));
}

template <size_t NB>
void DecryptT(const DstuTables& t, RoundKeys rk, RoundKeys drk, size_t rounds, const uint8_t* in, uint8_t* out,
              size_t batches) {
  Box box[4];
  for (size_t i = 0; i < 4; ++i) MakeBox(t.IS[i], box[i]);
  MulTable m[8];
  for (size_t k = 0; k < 8; ++k) MakeMul(kDstuInvMdsRow[k], m[k]);
  uint32_t keys[19][8 * NB];
  // Inverse MixColumns runs before the key XOR here, so the middle keys must have gone through it
  // too: M(x ^ k) = M(x) ^ M(k).
  for (size_t r = 1; r < rounds; ++r) SpreadKey<NB>(drk[r], keys[r]);
  V s[8 * NB];
  const size_t bytes = kLanesAvx2 * NB * 8;
  for (size_t b = 0; b < batches; ++b, in += bytes, out += bytes) {
    LoadSliced<NB>(in, rk[rounds], true, s);
    // Undoes the MixColumns of the last encryption round; its substitution and row shift are
    // undone at the start of the next step.
    InvRound<NB>(nullptr, m, nullptr, s);
    for (size_t r = rounds - 1; r >= 1; --r) InvRound<NB>(box, m, keys[r], s);
    // The last step: inverse ShiftRows and SubBytes only.
    V u[8 * NB];
    for (size_t c = 0; c < NB; ++c)
      for (size_t j = 0; j < 8; ++j) u[8 * c + j] = Sub(box[j & 3], s[8 * ((c + Shift<NB>(j)) % NB) + j]);
    StoreSliced<NB>(u, rk[0], true, out);
    SecureWipe(u, sizeof(u));
  }
  SecureWipe(keys, sizeof(keys));
  SecureWipe(s, sizeof(s));
}

}  // namespace

void EncryptAvx2(const DstuTables& t, RoundKeys rk, size_t rounds, size_t nb, const uint8_t* in, uint8_t* out,
                 size_t batches) {
  switch (nb) {
    case 2: EncryptT<2>(t, rk, rounds, in, out, batches); break;
    case 4: EncryptT<4>(t, rk, rounds, in, out, batches); break;
    // Any size other than 2 or 4 is taken as 8 words, so callers must pass a valid `nb`.
    default: EncryptT<8>(t, rk, rounds, in, out, batches); break;
  }
}

void DecryptAvx2(const DstuTables& t, RoundKeys rk, RoundKeys drk, size_t rounds, size_t nb, const uint8_t* in,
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
// On other targets these write nothing, so a call would leave `out` as it was.
void EncryptAvx2(const DstuTables&, RoundKeys, size_t, size_t, const uint8_t*, uint8_t*, size_t) {}
void DecryptAvx2(const DstuTables&, RoundKeys, RoundKeys, size_t, size_t, const uint8_t*, uint8_t*, size_t) {}
}  // namespace wide7624
}  // namespace ovalgo

#endif
