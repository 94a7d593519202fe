// The round code is built for speed whatever the target's optimisation level.
#include "CompilerPragmas.h"
// Implements a block cipher on states of two, four or eight 64-bit columns. Most of the round work
// is done by lookup tables that merge the S-box and the matrix multiplication, so a round is eight
// loads and XORs per column. SetKey checks the sizes and has ExpandKey fill the encryption round
// keys and a second, transformed set for decryption, so it must succeed before blocks are
// processed. EncryptBlocks and DecryptBlocks then use the vector code when the processor has it
// and the batch is large enough, then groups of four blocks, then single blocks. The tables are
// immutable and shared between objects, and the DSTU 7564 vector code reads its S-boxes from them
// too.
OV_OPTIMIZE_ROUNDS()
#include "Dstu7624.h"

#include <mutex>

#include "CpuFeatures.h"
#include "Dstu7624Wide.h"
#include "SecureMemory.h"

namespace ovalgo {
namespace {

// The four S-boxes of DSTU 7624 (the same in DSTU 7564 and DSTU 8845).
const uint8_t kSbox[4][256] = {
  {0xA8,0x43,0x5F,0x06,0x6B,0x75,0x6C,0x59,0x71,0xDF,0x87,0x95,0x17,0xF0,0xD8,0x09,0x6D,0xF3,0x1D,0xCB,0xC9,0x4D,0x2C,0xAF,0x79,0xE0,0x97,0xFD,0x6F,0x4B,0x45,0x39,0x3E,0xDD,0xA3,0x4F,0xB4,0xB6,0x9A,0x0E,0x1F,0xBF,0x15,0xE1,0x49,0xD2,0x93,0xC6,0x92,0x72,0x9E,0x61,0xD1,0x63,0xFA,0xEE,0xF4,0x19,0xD5,0xAD,0x58,0xA4,0xBB,0xA1,0xDC,0xF2,0x83,0x37,0x42,0xE4,0x7A,0x32,0x9C,0xCC,0xAB,0x4A,0x8F,0x6E,0x04,0x27,0x2E,0xE7,0xE2,0x5A,0x96,0x16,0x23,0x2B,0xC2,0x65,0x66,0x0F,0xBC,0xA9,0x47,0x41,0x34,0x48,0xFC,0xB7,0x6A,0x88,0xA5,0x53,0x86,0xF9,0x5B,0xDB,0x38,0x7B,0xC3,0x1E,0x22,0x33,0x24,0x28,0x36,0xC7,0xB2,0x3B,0x8E,0x77,0xBA,0xF5,0x14,0x9F,0x08,0x55,0x9B,0x4C,0xFE,0x60,0x5C,0xDA,0x18,0x46,0xCD,0x7D,0x21,0xB0,0x3F,0x1B,0x89,0xFF,0xEB,0x84,0x69,0x3A,0x9D,0xD7,0xD3,0x70,0x67,0x40,0xB5,0xDE,0x5D,0x30,0x91,0xB1,0x78,0x11,0x01,0xE5,0x00,0x68,0x98,0xA0,0xC5,0x02,0xA6,0x74,0x2D,0x0B,0xA2,0x76,0xB3,0xBE,0xCE,0xBD,0xAE,0xE9,0x8A,0x31,0x1C,0xEC,0xF1,0x99,0x94,0xAA,0xF6,0x26,0x2F,0xEF,0xE8,0x8C,0x35,0x03,0xD4,0x7F,0xFB,0x05,0xC1,0x5E,0x90,0x20,0x3D,0x82,0xF7,0xEA,0x0A,0x0D,0x7E,0xF8,0x50,0x1A,0xC4,0x07,0x57,0xB8,0x3C,0x62,0xE3,0xC8,0xAC,0x52,0x64,0x10,0xD0,0xD9,0x13,0x0C,0x12,0x29,0x51,0xB9,0xCF,0xD6,0x73,0x8D,0x81,0x54,0xC0,0xED,0x4E,0x44,0xA7,0x2A,0x85,0x25,0xE6,0xCA,0x7C,0x8B,0x56,0x80},
  {0xCE,0xBB,0xEB,0x92,0xEA,0xCB,0x13,0xC1,0xE9,0x3A,0xD6,0xB2,0xD2,0x90,0x17,0xF8,0x42,0x15,0x56,0xB4,0x65,0x1C,0x88,0x43,0xC5,0x5C,0x36,0xBA,0xF5,0x57,0x67,0x8D,0x31,0xF6,0x64,0x58,0x9E,0xF4,0x22,0xAA,0x75,0x0F,0x02,0xB1,0xDF,0x6D,0x73,0x4D,0x7C,0x26,0x2E,0xF7,0x08,0x5D,0x44,0x3E,0x9F,0x14,0xC8,0xAE,0x54,0x10,0xD8,0xBC,0x1A,0x6B,0x69,0xF3,0xBD,0x33,0xAB,0xFA,0xD1,0x9B,0x68,0x4E,0x16,0x95,0x91,0xEE,0x4C,0x63,0x8E,0x5B,0xCC,0x3C,0x19,0xA1,0x81,0x49,0x7B,0xD9,0x6F,0x37,0x60,0xCA,0xE7,0x2B,0x48,0xFD,0x96,0x45,0xFC,0x41,0x12,0x0D,0x79,0xE5,0x89,0x8C,0xE3,0x20,0x30,0xDC,0xB7,0x6C,0x4A,0xB5,0x3F,0x97,0xD4,0x62,0x2D,0x06,0xA4,0xA5,0x83,0x5F,0x2A,0xDA,0xC9,0x00,0x7E,0xA2,0x55,0xBF,0x11,0xD5,0x9C,0xCF,0x0E,0x0A,0x3D,0x51,0x7D,0x93,0x1B,0xFE,0xC4,0x47,0x09,0x86,0x0B,0x8F,0x9D,0x6A,0x07,0xB9,0xB0,0x98,0x18,0x32,0x71,0x4B,0xEF,0x3B,0x70,0xA0,0xE4,0x40,0xFF,0xC3,0xA9,0xE6,0x78,0xF9,0x8B,0x46,0x80,0x1E,0x38,0xE1,0xB8,0xA8,0xE0,0x0C,0x23,0x76,0x1D,0x25,0x24,0x05,0xF1,0x6E,0x94,0x28,0x9A,0x84,0xE8,0xA3,0x4F,0x77,0xD3,0x85,0xE2,0x52,0xF2,0x82,0x50,0x7A,0x2F,0x74,0x53,0xB3,0x61,0xAF,0x39,0x35,0xDE,0xCD,0x1F,0x99,0xAC,0xAD,0x72,0x2C,0xDD,0xD0,0x87,0xBE,0x5E,0xA6,0xEC,0x04,0xC6,0x03,0x34,0xFB,0xDB,0x59,0xB6,0xC2,0x01,0xF0,0x5A,0xED,0xA7,0x66,0x21,0x7F,0x8A,0x27,0xC7,0xC0,0x29,0xD7},
  {0x93,0xD9,0x9A,0xB5,0x98,0x22,0x45,0xFC,0xBA,0x6A,0xDF,0x02,0x9F,0xDC,0x51,0x59,0x4A,0x17,0x2B,0xC2,0x94,0xF4,0xBB,0xA3,0x62,0xE4,0x71,0xD4,0xCD,0x70,0x16,0xE1,0x49,0x3C,0xC0,0xD8,0x5C,0x9B,0xAD,0x85,0x53,0xA1,0x7A,0xC8,0x2D,0xE0,0xD1,0x72,0xA6,0x2C,0xC4,0xE3,0x76,0x78,0xB7,0xB4,0x09,0x3B,0x0E,0x41,0x4C,0xDE,0xB2,0x90,0x25,0xA5,0xD7,0x03,0x11,0x00,0xC3,0x2E,0x92,0xEF,0x4E,0x12,0x9D,0x7D,0xCB,0x35,0x10,0xD5,0x4F,0x9E,0x4D,0xA9,0x55,0xC6,0xD0,0x7B,0x18,0x97,0xD3,0x36,0xE6,0x48,0x56,0x81,0x8F,0x77,0xCC,0x9C,0xB9,0xE2,0xAC,0xB8,0x2F,0x15,0xA4,0x7C,0xDA,0x38,0x1E,0x0B,0x05,0xD6,0x14,0x6E,0x6C,0x7E,0x66,0xFD,0xB1,0xE5,0x60,0xAF,0x5E,0x33,0x87,0xC9,0xF0,0x5D,0x6D,0x3F,0x88,0x8D,0xC7,0xF7,0x1D,0xE9,0xEC,0xED,0x80,0x29,0x27,0xCF,0x99,0xA8,0x50,0x0F,0x37,0x24,0x28,0x30,0x95,0xD2,0x3E,0x5B,0x40,0x83,0xB3,0x69,0x57,0x1F,0x07,0x1C,0x8A,0xBC,0x20,0xEB,0xCE,0x8E,0xAB,0xEE,0x31,0xA2,0x73,0xF9,0xCA,0x3A,0x1A,0xFB,0x0D,0xC1,0xFE,0xFA,0xF2,0x6F,0xBD,0x96,0xDD,0x43,0x52,0xB6,0x08,0xF3,0xAE,0xBE,0x19,0x89,0x32,0x26,0xB0,0xEA,0x4B,0x64,0x84,0x82,0x6B,0xF5,0x79,0xBF,0x01,0x5F,0x75,0x63,0x1B,0x23,0x3D,0x68,0x2A,0x65,0xE8,0x91,0xF6,0xFF,0x13,0x58,0xF1,0x47,0x0A,0x7F,0xC5,0xA7,0xE7,0x61,0x5A,0x06,0x46,0x44,0x42,0x04,0xA0,0xDB,0x39,0x86,0x54,0xAA,0x8C,0x34,0x21,0x8B,0xF8,0x0C,0x74,0x67},
  {0x68,0x8D,0xCA,0x4D,0x73,0x4B,0x4E,0x2A,0xD4,0x52,0x26,0xB3,0x54,0x1E,0x19,0x1F,0x22,0x03,0x46,0x3D,0x2D,0x4A,0x53,0x83,0x13,0x8A,0xB7,0xD5,0x25,0x79,0xF5,0xBD,0x58,0x2F,0x0D,0x02,0xED,0x51,0x9E,0x11,0xF2,0x3E,0x55,0x5E,0xD1,0x16,0x3C,0x66,0x70,0x5D,0xF3,0x45,0x40,0xCC,0xE8,0x94,0x56,0x08,0xCE,0x1A,0x3A,0xD2,0xE1,0xDF,0xB5,0x38,0x6E,0x0E,0xE5,0xF4,0xF9,0x86,0xE9,0x4F,0xD6,0x85,0x23,0xCF,0x32,0x99,0x31,0x14,0xAE,0xEE,0xC8,0x48,0xD3,0x30,0xA1,0x92,0x41,0xB1,0x18,0xC4,0x2C,0x71,0x72,0x44,0x15,0xFD,0x37,0xBE,0x5F,0xAA,0x9B,0x88,0xD8,0xAB,0x89,0x9C,0xFA,0x60,0xEA,0xBC,0x62,0x0C,0x24,0xA6,0xA8,0xEC,0x67,0x20,0xDB,0x7C,0x28,0xDD,0xAC,0x5B,0x34,0x7E,0x10,0xF1,0x7B,0x8F,0x63,0xA0,0x05,0x9A,0x43,0x77,0x21,0xBF,0x27,0x09,0xC3,0x9F,0xB6,0xD7,0x29,0xC2,0xEB,0xC0,0xA4,0x8B,0x8C,0x1D,0xFB,0xFF,0xC1,0xB2,0x97,0x2E,0xF8,0x65,0xF6,0x75,0x07,0x04,0x49,0x33,0xE4,0xD9,0xB9,0xD0,0x42,0xC7,0x6C,0x90,0x00,0x8E,0x6F,0x50,0x01,0xC5,0xDA,0x47,0x3F,0xCD,0x69,0xA2,0xE2,0x7A,0xA7,0xC6,0x93,0x0F,0x0A,0x06,0xE6,0x2B,0x96,0xA3,0x1C,0xAF,0x6A,0x12,0x84,0x39,0xE7,0xB0,0x82,0xF7,0xFE,0x9D,0x87,0x5C,0x81,0x35,0xDE,0xB4,0xA5,0xFC,0x80,0xEF,0xCB,0xBB,0x6B,0x76,0xBA,0x5A,0x7D,0x78,0x0B,0x95,0xE3,0xAD,0x74,0x98,0x3B,0x36,0x64,0x6D,0xDC,0xF0,0x59,0xA9,0x4C,0x17,0x7F,0x91,0xB8,0xC9,0x57,0x1B,0xE0,0x61},
};


// Shift-and-add multiplication in GF(2^8): x runs through a times successive powers of two, and
// the bits of b select which of them are XORed into r. For example GfMul(0x80, 2) doubles 0x80 to
// 0x100, reduces it with 0x11D to 0x1D, and returns 0x1D.
uint8_t GfMul(uint8_t a, uint8_t b) {
  unsigned r = 0, x = a;
  for (int i = 0; i < 8; ++i) {
    if (b & (1u << i)) r ^= x;
    x <<= 1;
    // Reducing after each doubling keeps x within eight bits, so r never needs a reduction of its
    // own.
    if (x & 0x100) x ^= 0x11D;
  }
  return static_cast<uint8_t>(r);
}

// Expects four S-boxes of 256 bytes each, one after another, and each must be a permutation:
// otherwise two inputs would write the same IS entry and another entry would never be set.
void BuildTables(DstuTables& t, const uint8_t* sboxes) {
  for (int i = 0; i < 4; ++i) {
    std::memcpy(t.S[i], sboxes + 256 * i, 256);
    for (int x = 0; x < 256; ++x) t.IS[i][t.S[i][x]] = static_cast<uint8_t>(x);
  }
  // T[j][x] holds the whole output column that byte x in row j contributes, so XORing eight
  // entries gives the substituted and mixed column. Eight rows share four S-boxes, hence j & 3:
  // rows 1 and 5 both use S-box 1.
  for (int j = 0; j < 8; ++j) {
    for (int x = 0; x < 256; ++x) {
      uint64_t w = 0, iw = 0;
      for (int r = 0; r < 8; ++r) {
        // Output row r takes input row j times element (r, j) = row0[(j - r) mod 8].
        w |= static_cast<uint64_t>(GfMul(kDstuMdsRow[(j - r + 8) & 7], t.S[j & 3][x])) << (8 * r);
        // IT goes through the inverse S-box first and then the inverse matrix. That order is not
        // the exact reverse of a forward round, which is why decryption needs specially prepared
        // round keys.
        iw |= static_cast<uint64_t>(GfMul(kDstuInvMdsRow[(j - r + 8) & 7], t.IS[j & 3][x])) << (8 * r);
      }
      t.T[j][x] = w;
      t.IT[j][x] = iw;
    }
  }
}

// With 256 inputs and 256 possible outputs, finding no repeated output proves that each value
// occurs exactly once, so a separate check for missing values is not needed.
bool IsPermutation(const uint8_t* s) {
  bool seen[256] = {};
  for (int x = 0; x < 256; ++x) {
    if (seen[s[x]]) return false;
    seen[s[x]] = true;
  }
  return true;
}

// Byte row j of an NB-column Kalyna state moves right by j * NB / 8 columns.
template <size_t NB>
constexpr size_t Shift(size_t j) {
  // With two columns rows 0 to 3 stay and rows 4 to 7 move by one; with four columns the shifts
  // are 0, 0, 1, 1, 2, 2, 3, 3; with eight columns row j moves by j.
  return j * NB / 8;
}

#define OV_B(w, j) (static_cast<size_t>((w) >> (8 * (j))) & 0xFF)

// SubBytes, ShiftRows and MixColumns through the tables.
template <size_t NB>
inline void Round(const uint64_t (*T)[256], const uint64_t* in, uint64_t* out) {
  #pragma GCC unroll 16
  // Each output column gathers bytes from several input columns, so in and out must not overlap:
  // writing out[0] over in[0] would spoil the later columns. Adding NB before the subtraction
  // keeps the index from going below zero; with NB = 4, column 0 takes its row 7 from (0 + 4 - 3)
  // % 4 = 1.
  for (size_t c = 0; c < NB; ++c) {
    out[c] = T[0][OV_B(in[(c + NB - Shift<NB>(0)) % NB], 0)] ^ T[1][OV_B(in[(c + NB - Shift<NB>(1)) % NB], 1)] ^
             T[2][OV_B(in[(c + NB - Shift<NB>(2)) % NB], 2)] ^ T[3][OV_B(in[(c + NB - Shift<NB>(3)) % NB], 3)] ^
             T[4][OV_B(in[(c + NB - Shift<NB>(4)) % NB], 4)] ^ T[5][OV_B(in[(c + NB - Shift<NB>(5)) % NB], 5)] ^
             T[6][OV_B(in[(c + NB - Shift<NB>(6)) % NB], 6)] ^ T[7][OV_B(in[(c + NB - Shift<NB>(7)) % NB], 7)];
  }
}

// Inverse of Round's ShiftRows and SubBytes followed by the inverse MixColumns.
template <size_t NB>
inline void InvRound(const uint64_t (*IT)[256], const uint64_t* in, uint64_t* out) {
  #pragma GCC unroll 16
  // Bytes move the opposite way to Round. With NB = 4, Round puts row 7 of column 1 into column 0,
  // and here column 1 takes it back from (1 + 3) % 4 = 0. As in Round, in and out must be separate
  // arrays.
  for (size_t c = 0; c < NB; ++c) {
    out[c] = IT[0][OV_B(in[(c + Shift<NB>(0)) % NB], 0)] ^ IT[1][OV_B(in[(c + Shift<NB>(1)) % NB], 1)] ^
             IT[2][OV_B(in[(c + Shift<NB>(2)) % NB], 2)] ^ IT[3][OV_B(in[(c + Shift<NB>(3)) % NB], 3)] ^
             IT[4][OV_B(in[(c + Shift<NB>(4)) % NB], 4)] ^ IT[5][OV_B(in[(c + Shift<NB>(5)) % NB], 5)] ^
             IT[6][OV_B(in[(c + Shift<NB>(6)) % NB], 6)] ^ IT[7][OV_B(in[(c + Shift<NB>(7)) % NB], 7)];
  }
}

// Inverse ShiftRows and SubBytes only (the last step of decryption).
template <size_t NB>
inline void InvSubShift(const uint8_t (*IS)[256], const uint64_t* in, uint64_t* out) {
  #pragma GCC unroll 16
  for (size_t c = 0; c < NB; ++c) {
    uint64_t w = 0;
    // This step uses the bare inverse S-boxes because no matrix multiplication is left to undo:
    // the round before it has already applied the last one.
    for (size_t j = 0; j < 8; ++j)
      w |= static_cast<uint64_t>(IS[j & 3][OV_B(in[(c + Shift<NB>(j)) % NB], j)]) << (8 * j);
    out[c] = w;
  }
}

template <size_t NB>
void EncryptT(const DstuTables& t, const uint64_t (*rk)[Dstu7624::kMaxBlockWords], size_t rounds, const uint64_t* in,
              uint64_t* out) {
  uint64_t a[NB], b[NB];
  #pragma GCC unroll 16
  // The first and last round keys are added to each column modulo 2^64, without carry between
  // columns, while the keys in between are XORed. Decryption has to mirror this split exactly.
  for (size_t i = 0; i < NB; ++i) a[i] = in[i] + rk[0][i];
  size_t r = 1;
  // Two rounds per pass let a and b swap roles without a copy. With 10 rounds the passes cover
  // keys 1 to 8, the loop below handles key 9, and key 10 is left for the final addition.
  for (; r + 1 < rounds; r += 2) {
    Round<NB>(t.T, a, b);
    #pragma GCC unroll 16
    for (size_t i = 0; i < NB; ++i) b[i] ^= rk[r][i];
    Round<NB>(t.T, b, a);
    #pragma GCC unroll 16
    for (size_t i = 0; i < NB; ++i) a[i] ^= rk[r + 1][i];
  }
  for (; r < rounds; ++r) {
    Round<NB>(t.T, a, b);
    #pragma GCC unroll 16
    for (size_t i = 0; i < NB; ++i) a[i] = b[i] ^ rk[r][i];
  }
  Round<NB>(t.T, a, b);
  #pragma GCC unroll 16
  // The output is written only after the input has been fully read into a, so in and out may be
  // the same buffer, as EncryptBlocks relies on.
  for (size_t i = 0; i < NB; ++i) out[i] = b[i] + rk[rounds][i];
}

// Four independent blocks at once, so that their table loads overlap.
template <size_t NB>
void Encrypt4T(const DstuTables& t, const uint64_t (*rk)[Dstu7624::kMaxBlockWords], size_t rounds,
               const uint64_t* in, uint64_t* out) {
  uint64_t a[4][NB], b[4][NB];
#pragma GCC unroll 4
  // The four blocks lie back to back, block k starting at word k * NB. All of them are loaded
  // before any output is written, so this form also works in place.
  for (size_t k = 0; k < 4; ++k)
#pragma GCC unroll 16
    for (size_t i = 0; i < NB; ++i) a[k][i] = in[k * NB + i] + rk[0][i];
  for (size_t r = 1; r < rounds; ++r) {
#pragma GCC unroll 4
    for (size_t k = 0; k < 4; ++k) Round<NB>(t.T, a[k], b[k]);
#pragma GCC unroll 4
    for (size_t k = 0; k < 4; ++k)
#pragma GCC unroll 16
      for (size_t i = 0; i < NB; ++i) a[k][i] = b[k][i] ^ rk[r][i];
  }
#pragma GCC unroll 4
  for (size_t k = 0; k < 4; ++k) {
    Round<NB>(t.T, a[k], b[k]);
#pragma GCC unroll 16
    for (size_t i = 0; i < NB; ++i) out[k * NB + i] = b[k][i] + rk[rounds][i];
  }
}

template <size_t NB>
void DecryptT(const DstuTables& t, const uint64_t (*rk)[Dstu7624::kMaxBlockWords],
              const uint64_t (*drk)[Dstu7624::kMaxBlockWords], size_t rounds, const uint64_t* in, uint64_t* out) {
  uint64_t a[NB], b[NB];
  #pragma GCC unroll 16
  // Subtraction does not commute with the inverse matrix, so the last round key is removed in its
  // original form before InvMix is applied. From here on the state is kept in the inverse-mixed
  // form that InvRound expects.
  for (size_t i = 0; i < NB; ++i) a[i] = t.InvMix(in[i] - rk[rounds][i]);
  // InvRound multiplies by the inverse matrix before the key is XORed, so the key must have had
  // the same multiplication: InvMix(s ^ k) equals InvMix(s) ^ InvMix(k). That is what drk holds.
  // The count is unsigned and stops at 1, as key 0 is taken off separately below.
  for (size_t r = rounds - 1; r >= 1; --r) {
    InvRound<NB>(t.IT, a, b);
    #pragma GCC unroll 16
    for (size_t i = 0; i < NB; ++i) a[i] = b[i] ^ drk[r][i];
  }
  InvSubShift<NB>(t.IS, a, b);
  #pragma GCC unroll 16
  for (size_t i = 0; i < NB; ++i) out[i] = b[i] - rk[0][i];
}

// Four independent blocks at once, as Encrypt4T.
template <size_t NB>
void Decrypt4T(const DstuTables& t, const uint64_t (*rk)[Dstu7624::kMaxBlockWords],
               const uint64_t (*drk)[Dstu7624::kMaxBlockWords], size_t rounds, const uint64_t* in, uint64_t* out) {
  uint64_t a[4][NB], b[4][NB];
#pragma GCC unroll 4
  for (size_t k = 0; k < 4; ++k)
#pragma GCC unroll 16
    for (size_t i = 0; i < NB; ++i) a[k][i] = t.InvMix(in[k * NB + i] - rk[rounds][i]);
  // Follows the steps of DecryptT with the four blocks advancing together, one round at a time, so
  // a change to the order of keys in one must be made in the other.
  for (size_t r = rounds - 1; r >= 1; --r) {
#pragma GCC unroll 4
    for (size_t k = 0; k < 4; ++k) InvRound<NB>(t.IT, a[k], b[k]);
#pragma GCC unroll 4
    for (size_t k = 0; k < 4; ++k)
#pragma GCC unroll 16
      for (size_t i = 0; i < NB; ++i) a[k][i] = b[k][i] ^ drk[r][i];
  }
#pragma GCC unroll 4
  for (size_t k = 0; k < 4; ++k) {
    InvSubShift<NB>(t.IS, a[k], b[k]);
#pragma GCC unroll 16
    for (size_t i = 0; i < NB; ++i) out[k * NB + i] = b[k][i] - rk[0][i];
  }
}

// One plain round (SubBytes, ShiftRows, MixColumns) for the key schedule.
void PlainRound(const DstuTables& t, size_t nb, uint64_t* s) {
  // Round cannot work in place, so the result goes through o. Only nb words are copied back,
  // leaving the rest of s as it was, and o is wiped because it holds key material.
  uint64_t o[Dstu7624::kMaxBlockWords];
  switch (nb) {
    case 2: Round<2>(t.T, s, o); break;
    case 4: Round<4>(t.T, s, o); break;
    default: Round<8>(t.T, s, o); break;
  }
  std::memcpy(s, o, nb * 8);
  SecureWipe(o, sizeof(o));
}

}  // namespace

// Builds the 8 by 8 bit matrix that multiplies a byte by c, in the layout of the GFNI affine
// instruction. Bit k of a row says whether input bit k affects output bit i, and the row for
// output bit i goes into byte 7 - i. For c = 1 the result is the identity, 0x0102040810204080.
uint64_t DstuMulMatrix(uint8_t c) {
  uint64_t m = 0;
  for (int i = 0; i < 8; ++i) {
    unsigned row = 0;
    for (int k = 0; k < 8; ++k) row |= ((GfMul(c, static_cast<uint8_t>(1u << k)) >> i) & 1u) << k;
    m |= static_cast<uint64_t>(row) << (8 * (7 - i));
  }
  return m;
}

uint64_t DstuTables::InvMix(uint64_t w) const {
  // IT[j][S(x)] is x times inverse MDS column j.
  uint64_t r = 0;
  // The forward S-box cancels the inverse one built into IT, leaving just the matrix product. This
  // holds only because S and IT belong to the same object.
  for (int j = 0; j < 8; ++j) r ^= IT[j][S[j & 3][(w >> (8 * j)) & 0xFF]];
  return r;
}

std::shared_ptr<const DstuTables> DstuTables::Standard() {
  // The tables are built on the first call and shared afterwards; initialisation of a local static
  // is thread-safe, so concurrent first calls build them once.
  static std::shared_ptr<const DstuTables> s_tables = [] {
    auto t = std::make_shared<DstuTables>();
    BuildTables(*t, &kSbox[0][0]);
    return std::shared_ptr<const DstuTables>(t);
  }();
  return s_tables;
}

// Null and a copy of the standard boxes both give the shared tables, avoiding a rebuild. Other
// input must be 1024 bytes long and gets a new set, or a null result if one of its four boxes is
// not a permutation.
std::shared_ptr<const DstuTables> DstuTables::Make(const uint8_t* sboxes) {
  if (sboxes == nullptr || std::memcmp(sboxes, kSbox, sizeof(kSbox)) == 0) return Standard();
  for (int i = 0; i < 4; ++i)
    if (!IsPermutation(sboxes + 256 * i)) return nullptr;
  auto t = std::make_shared<DstuTables>();
  BuildTables(*t, sboxes);
  return t;
}

const uint8_t* DstuTables::StandardSboxes() { return &kSbox[0][0]; }

Dstu7624::Dstu7624() : m_tables(DstuTables::Standard()) {}

Dstu7624::~Dstu7624() { Clear(); }

void Dstu7624::Clear() {
  SecureWipe(m_rk, sizeof(m_rk));
  SecureWipe(m_drk, sizeof(m_drk));
  SecureWipe(m_key, sizeof(m_key));
  // Zero rounds marks the object as having no key, which SetSbox tests. The block and key sizes
  // are left as they were.
  m_rounds = 0;
}

// In each accepted pair the key is as long as the block or twice as long. ExpandKey depends on
// this when it splits the key into halves.
bool Dstu7624::ValidSizes(size_t blockBits, size_t keyBits) {
  return (blockBits == 128 && (keyBits == 128 || keyBits == 256)) ||
         (blockBits == 256 && (keyBits == 256 || keyBits == 512)) || (blockBits == 512 && keyBits == 512);
}

// If the boxes are rejected, the old tables and key stay in use.
bool Dstu7624::SetSbox(const uint8_t* sboxes) {
  auto t = DstuTables::Make(sboxes);
  if (!t) return false;
  m_tables = t;
  // Round keys are computed through the S-boxes, so those of a key already set no longer match the
  // new tables. The key words kept in m_key are turned back into bytes and expanded again.
  if (m_rounds != 0) {
    uint8_t key[128];
    for (size_t i = 0; i < m_nk; ++i) StoreLE64(key + 8 * i, m_key[i]);
    ExpandKey(key);
    SecureWipe(key, sizeof(key));
  }
  return true;
}

bool Dstu7624::SetKey(size_t blockBits, size_t keyBits, const uint8_t* key) {
  // Checking before Clear means that a refused call leaves the previous key working.
  if (!ValidSizes(blockBits, keyBits) || key == nullptr) return false;
  Clear();
  m_nb = blockBits / 64;
  m_nk = keyBits / 64;
  ExpandKey(key);
  return true;
}

void Dstu7624::ExpandKey(const uint8_t* keyBytes) {
  const DstuTables& t = *m_tables;
  const size_t nb = m_nb, nk = m_nk;
  m_rounds = (nk == 2) ? 10 : (nk == 4) ? 14 : 18;
  uint64_t key[8], kt[8], s[8], tmv[8], ktr[8], data[8];
  for (size_t i = 0; i < nk; ++i) key[i] = m_key[i] = LoadLE64(keyBytes + 8 * i);
  const uint64_t* ka = key;
  // A key of block length serves as both halves; a double-length key supplies its second half
  // here.
  const uint64_t* kw = (nk == nb) ? key : key + nb;

  // Intermediate key from the key and the variant.
  std::memset(s, 0, sizeof(s));
  // The starting value depends on both sizes, for example 2 + 2 + 1 = 5 for a 128-bit block and
  // key, but 2 + 4 + 1 = 7 with a 256-bit key. The same key bytes therefore lead to different
  // schedules.
  s[0] = nb + nk + 1;
  for (size_t i = 0; i < nb; ++i) s[i] += ka[i];
  PlainRound(t, nb, s);
  for (size_t i = 0; i < nb; ++i) s[i] ^= kw[i];
  PlainRound(t, nb, s);
  for (size_t i = 0; i < nb; ++i) s[i] += ka[i];
  PlainRound(t, nb, s);
  std::memcpy(kt, s, sizeof(kt));

  // Computes one even-numbered round key from nb words of src. It reads tmv by reference, so the
  // caller must shift tmv before each further call.
  auto derive = [&](const uint64_t* src, size_t round) {
    for (size_t i = 0; i < nb; ++i) ktr[i] = kt[i] + tmv[i];
    for (size_t i = 0; i < nb; ++i) s[i] = src[i] + ktr[i];
    PlainRound(t, nb, s);
    for (size_t i = 0; i < nb; ++i) s[i] ^= ktr[i];
    PlainRound(t, nb, s);
    for (size_t i = 0; i < nb; ++i) m_rk[round][i] = s[i] + ktr[i];
  };
  std::memcpy(data, key, nk * 8);
  for (size_t i = 0; i < nb; ++i) tmv[i] = 0x0001000100010001ULL;
  // Only even round keys are made here. When key and block lengths match, each pass makes one key,
  // then rotates data by one word. With a double-length key a pass makes two, one from each half.
  // For 14 rounds that gives keys 0 and 2, then 4 and 6, up to 12 and 14, so that case ends at the
  // second break and the equal-length case at the first.
  for (size_t round = 0;;) {
    derive(data, round);
    if (round == m_rounds) break;
    if (nk != nb) {
      round += 2;
      // Each 16-bit lane holds a single bit. At most nine shifts are made, for 18 rounds, so the
      // bit never crosses into the next lane.
      for (size_t i = 0; i < nb; ++i) tmv[i] <<= 1;
      derive(data + nb, round);
      if (round == m_rounds) break;
    }
    round += 2;
    for (size_t i = 0; i < nb; ++i) tmv[i] <<= 1;
    uint64_t first = data[0];
    for (size_t i = 0; i + 1 < nk; ++i) data[i] = data[i + 1];
    data[nk - 1] = first;
  }
  // Odd round keys: the previous even key rotated left by 2 * nb + 3 bytes.
  const size_t bytes = nb * 8, rot = 2 * nb + 3;
  // Rotation works on the little-endian bytes of the whole key, not on separate words. With nb = 2
  // the distance is 7, so byte 0 of key 1 is byte 7 of key 0. The even keys must all be in place
  // before this loop.
  for (size_t r = 1; r < m_rounds; r += 2) {
    uint8_t in[64], out[64];
    for (size_t i = 0; i < nb; ++i) StoreLE64(in + 8 * i, m_rk[r - 1][i]);
    for (size_t i = 0; i < bytes; ++i) out[i] = in[(i + rot) % bytes];
    for (size_t i = 0; i < nb; ++i) m_rk[r][i] = LoadLE64(out + 8 * i);
    SecureWipe(in, sizeof(in));
    SecureWipe(out, sizeof(out));
  }
  // Keys 0 and m_rounds are left out because decryption subtracts them in their original form.
  for (size_t r = 1; r < m_rounds; ++r)
    for (size_t i = 0; i < nb; ++i) m_drk[r][i] = t.InvMix(m_rk[r][i]);
  SecureWipe(key, sizeof(key));
  SecureWipe(kt, sizeof(kt));
  SecureWipe(s, sizeof(s));
  SecureWipe(ktr, sizeof(ktr));
  SecureWipe(data, sizeof(data));
}

// The column count becomes a template argument so that shifts and loop bounds are compile-time
// constants. The default case stands for eight columns.
void Dstu7624::EncryptWords(const uint64_t* in, uint64_t* out) const {
  switch (m_nb) {
    case 2: EncryptT<2>(*m_tables, m_rk, m_rounds, in, out); break;
    case 4: EncryptT<4>(*m_tables, m_rk, m_rounds, in, out); break;
    default: EncryptT<8>(*m_tables, m_rk, m_rounds, in, out); break;
  }
}

void Dstu7624::DecryptWords(const uint64_t* in, uint64_t* out) const {
  switch (m_nb) {
    case 2: DecryptT<2>(*m_tables, m_rk, m_drk, m_rounds, in, out); break;
    case 4: DecryptT<4>(*m_tables, m_rk, m_drk, m_rounds, in, out); break;
    default: DecryptT<8>(*m_tables, m_rk, m_drk, m_rounds, in, out); break;
  }
}

void Dstu7624::Encrypt4Words(const uint64_t* in, uint64_t* out) const {
  switch (m_nb) {
    case 2: Encrypt4T<2>(*m_tables, m_rk, m_rounds, in, out); break;
    case 4: Encrypt4T<4>(*m_tables, m_rk, m_rounds, in, out); break;
    default: Encrypt4T<8>(*m_tables, m_rk, m_rounds, in, out); break;
  }
}

namespace {
// Fewer blocks than this left over after the whole runs of 64 go one by one:
// a padded run costs about as much as this many single blocks.
constexpr size_t kWideTail = 16;

// Runs of 64 blocks through `run`; a remainder of at least kWideTail blocks
// as one zero-padded run. Returns the blocks left for the caller.
template <class Run>
size_t WideRuns(size_t bb, const uint8_t*& in, uint8_t*& out, size_t blocks, Run run) {
  // The pointers are references and move past the whole runs, so the caller can carry on with what
  // is left. For 150 blocks two runs take 128, and the remaining 22 go through one padded run; for
  // 70 blocks one run takes 64 and 6 are returned.
  const size_t runs = blocks / wide7624::kLanes;
  if (runs) run(in, out, runs);
  in += runs * wide7624::kLanes * bb;
  out += runs * wide7624::kLanes * bb;
  blocks -= runs * wide7624::kLanes;
  if (blocks < kWideTail) return blocks;
  // Zero lanes fill the unused part of the run, and only the real blocks are copied out, so
  // nothing is written past the caller's output. The buffer has held plaintext in one direction or
  // the other, so it is wiped.
  uint8_t buf[wide7624::kLanes * 8 * Dstu7624::kMaxBlockWords] = {};
  std::memcpy(buf, in, blocks * bb);
  run(buf, buf, 1);
  std::memcpy(out, buf, blocks * bb);
  SecureWipe(buf, sizeof(buf));
  // The pointers are not advanced over the padded tail. That does no harm because a count of zero
  // keeps the caller's remaining loops from running.
  return 0;
}
}  // namespace

// The values match the batch sizes of EncryptBlocks and DecryptBlocks, so a caller that gathers
// this many blocks fills the widest path.
size_t Dstu7624::PreferredBlocks() const { return HasAvx512Gfni() ? wide7624::kLanes : 4; }

void Dstu7624::Decrypt4Words(const uint64_t* in, uint64_t* out) const {
  switch (m_nb) {
    case 2: Decrypt4T<2>(*m_tables, m_rk, m_drk, m_rounds, in, out); break;
    case 4: Decrypt4T<4>(*m_tables, m_rk, m_drk, m_rounds, in, out); break;
    default: Decrypt4T<8>(*m_tables, m_rk, m_drk, m_rounds, in, out); break;
  }
}

void Dstu7624::EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const {
  const size_t bb = BlockBytes();
  // Testing the count first skips the processor check for short inputs, where WideRuns would hand
  // all the blocks back anyway.
  if (blocks >= kWideTail && HasAvx512Gfni())
    blocks = WideRuns(bb, in, out, blocks, [&](const uint8_t* i, uint8_t* o, size_t runs) {
      wide7624::Encrypt(*m_tables, m_rk, m_rounds, m_nb, i, o, runs);
    });
  uint64_t w[4 * kMaxBlockWords];
  // Without the vector path, 7 blocks become one group of four and three single ones. Each group
  // is loaded completely before it is stored, so these loops can work in place.
  for (; blocks >= 4; blocks -= 4, in += 4 * bb, out += 4 * bb) {
    for (size_t i = 0; i < 4 * m_nb; ++i) w[i] = LoadLE64(in + 8 * i);
    Encrypt4Words(w, w);
    for (size_t i = 0; i < 4 * m_nb; ++i) StoreLE64(out + 8 * i, w[i]);
  }
  for (size_t b = 0; b < blocks; ++b, in += bb, out += bb) {
    for (size_t i = 0; i < m_nb; ++i) w[i] = LoadLE64(in + 8 * i);
    EncryptWords(w, w);
    for (size_t i = 0; i < m_nb; ++i) StoreLE64(out + 8 * i, w[i]);
  }
  SecureWipe(w, sizeof(w));
}

void Dstu7624::DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const {
  const size_t bb = BlockBytes();
  // Takes the same route as EncryptBlocks, but passes both key sets: m_rk for the first and last
  // steps and m_drk for the rounds between.
  if (blocks >= kWideTail && HasAvx512Gfni())
    blocks = WideRuns(bb, in, out, blocks, [&](const uint8_t* i, uint8_t* o, size_t runs) {
      wide7624::Decrypt(*m_tables, m_rk, m_drk, m_rounds, m_nb, i, o, runs);
    });
  uint64_t w[4 * kMaxBlockWords];
  for (; blocks >= 4; blocks -= 4, in += 4 * bb, out += 4 * bb) {
    for (size_t i = 0; i < 4 * m_nb; ++i) w[i] = LoadLE64(in + 8 * i);
    Decrypt4Words(w, w);
    for (size_t i = 0; i < 4 * m_nb; ++i) StoreLE64(out + 8 * i, w[i]);
  }
  for (size_t b = 0; b < blocks; ++b, in += bb, out += bb) {
    for (size_t i = 0; i < m_nb; ++i) w[i] = LoadLE64(in + 8 * i);
    DecryptWords(w, w);
    for (size_t i = 0; i < m_nb; ++i) StoreLE64(out + 8 * i, w[i]);
  }
  SecureWipe(w, sizeof(w));
}

}  // namespace ovalgo
