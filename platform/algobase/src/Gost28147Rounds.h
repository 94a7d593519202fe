#pragma once
// The GOST 28147 round sequences, inlined into the modes and the GOST 34.311
// step. The four-lane forms run independent blocks side by side so that the
// table lookups of one lane overlap the others' (a lone block is bound by the
// latency of its round chain).

#include <cstdint>
#include <cstring>

#include "Gost28147.h"

namespace ovalgo {
namespace gost28147 {

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline void Store32(uint8_t* p, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  std::memcpy(p, &v, 4);
}

// One round of a lone block, bound by its latency: the lookups are combined
// as a tree, the opaque asm keeping the compiler from making it a chain.
inline uint32_t Round(const Gost28147Tables& t, uint32_t x, uint32_t y, uint32_t key) {
  const uint32_t u = x + key;
  uint32_t a = y ^ t.T[0][u & 0xff] ^ t.T[3][u >> 24];
  uint32_t b = t.T[1][(u >> 8) & 0xff] ^ t.T[2][(u >> 16) & 0xff];
#if defined(__GNUC__)
  __asm__("" : "+r"(a), "+r"(b));
#endif
  return a ^ b;
}

#define OV_GOST_R(t, x, y, key) (y) = ::ovalgo::gost28147::Round((t), (x), (y), (key))

#define OV_GOST_UP8(t, a, b, k)     \
  OV_GOST_R(t, a, b, (k)[0]);       \
  OV_GOST_R(t, b, a, (k)[1]);       \
  OV_GOST_R(t, a, b, (k)[2]);       \
  OV_GOST_R(t, b, a, (k)[3]);       \
  OV_GOST_R(t, a, b, (k)[4]);       \
  OV_GOST_R(t, b, a, (k)[5]);       \
  OV_GOST_R(t, a, b, (k)[6]);       \
  OV_GOST_R(t, b, a, (k)[7])

#define OV_GOST_DOWN8(t, a, b, k)   \
  OV_GOST_R(t, a, b, (k)[7]);       \
  OV_GOST_R(t, b, a, (k)[6]);       \
  OV_GOST_R(t, a, b, (k)[5]);       \
  OV_GOST_R(t, b, a, (k)[4]);       \
  OV_GOST_R(t, a, b, (k)[3]);       \
  OV_GOST_R(t, b, a, (k)[2]);       \
  OV_GOST_R(t, a, b, (k)[1]);       \
  OV_GOST_R(t, b, a, (k)[0])

// 32 rounds; the last round does not swap, hence (b, a) on the way out.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void Encrypt1(const Gost28147Tables& t, const uint32_t* k, uint32_t& n1, uint32_t& n2) {
  uint32_t a = n1, b = n2;
  OV_GOST_UP8(t, a, b, k);
  OV_GOST_UP8(t, a, b, k);
  OV_GOST_UP8(t, a, b, k);
  OV_GOST_DOWN8(t, a, b, k);
  n1 = b;
  n2 = a;
}

inline void Decrypt1(const Gost28147Tables& t, const uint32_t* k, uint32_t& n1, uint32_t& n2) {
  uint32_t a = n1, b = n2;
  OV_GOST_UP8(t, a, b, k);
  OV_GOST_DOWN8(t, a, b, k);
  OV_GOST_DOWN8(t, a, b, k);
  OV_GOST_DOWN8(t, a, b, k);
  n1 = b;
  n2 = a;
}

// The 16 rounds of the MAC, without the final swap.
inline void Mac16(const Gost28147Tables& t, const uint32_t* k, uint32_t& a, uint32_t& b) {
  OV_GOST_UP8(t, a, b, k);
  OV_GOST_UP8(t, a, b, k);
}

#define OV_GOST_R4(t, x, y, k0, k1, k2, k3)             \
  do {                                                  \
    y[0] = ::ovalgo::gost28147::Round((t), x[0], y[0], (k0)); \
    y[1] = ::ovalgo::gost28147::Round((t), x[1], y[1], (k1)); \
    y[2] = ::ovalgo::gost28147::Round((t), x[2], y[2], (k2)); \
    y[3] = ::ovalgo::gost28147::Round((t), x[3], y[3], (k3)); \
  } while (0)

// Four lanes; lane j uses subkey list kj.
#define OV_GOST_UP8x4(t, a, b, K0, K1, K2, K3)                 \
  OV_GOST_R4(t, a, b, K0[0], K1[0], K2[0], K3[0]);             \
  OV_GOST_R4(t, b, a, K0[1], K1[1], K2[1], K3[1]);             \
  OV_GOST_R4(t, a, b, K0[2], K1[2], K2[2], K3[2]);             \
  OV_GOST_R4(t, b, a, K0[3], K1[3], K2[3], K3[3]);             \
  OV_GOST_R4(t, a, b, K0[4], K1[4], K2[4], K3[4]);             \
  OV_GOST_R4(t, b, a, K0[5], K1[5], K2[5], K3[5]);             \
  OV_GOST_R4(t, a, b, K0[6], K1[6], K2[6], K3[6]);             \
  OV_GOST_R4(t, b, a, K0[7], K1[7], K2[7], K3[7])

#define OV_GOST_DOWN8x4(t, a, b, K0, K1, K2, K3)               \
  OV_GOST_R4(t, a, b, K0[7], K1[7], K2[7], K3[7]);             \
  OV_GOST_R4(t, b, a, K0[6], K1[6], K2[6], K3[6]);             \
  OV_GOST_R4(t, a, b, K0[5], K1[5], K2[5], K3[5]);             \
  OV_GOST_R4(t, b, a, K0[4], K1[4], K2[4], K3[4]);             \
  OV_GOST_R4(t, a, b, K0[3], K1[3], K2[3], K3[3]);             \
  OV_GOST_R4(t, b, a, K0[2], K1[2], K2[2], K3[2]);             \
  OV_GOST_R4(t, a, b, K0[1], K1[1], K2[1], K3[1]);             \
  OV_GOST_R4(t, b, a, K0[0], K1[0], K2[0], K3[0])

// Four blocks (a[j], b[j]) = (N1, N2) under four key lists, in place.
inline void Encrypt4Keys(const Gost28147Tables& t, const uint32_t* k0, const uint32_t* k1, const uint32_t* k2,
                         const uint32_t* k3, uint32_t a[4], uint32_t b[4]) {
  uint32_t x[4] = {a[0], a[1], a[2], a[3]};
  uint32_t y[4] = {b[0], b[1], b[2], b[3]};
  OV_GOST_UP8x4(t, x, y, k0, k1, k2, k3);
  OV_GOST_UP8x4(t, x, y, k0, k1, k2, k3);
  OV_GOST_UP8x4(t, x, y, k0, k1, k2, k3);
  OV_GOST_DOWN8x4(t, x, y, k0, k1, k2, k3);
  for (int j = 0; j < 4; ++j) {
    a[j] = y[j];
    b[j] = x[j];
  }
}

inline void Encrypt4(const Gost28147Tables& t, const uint32_t* k, uint32_t a[4], uint32_t b[4]) {
  Encrypt4Keys(t, k, k, k, k, a, b);
}

inline void Decrypt4(const Gost28147Tables& t, const uint32_t* k, uint32_t a[4], uint32_t b[4]) {
  uint32_t x[4] = {a[0], a[1], a[2], a[3]};
  uint32_t y[4] = {b[0], b[1], b[2], b[3]};
  OV_GOST_UP8x4(t, x, y, k, k, k, k);
  OV_GOST_DOWN8x4(t, x, y, k, k, k, k);
  OV_GOST_DOWN8x4(t, x, y, k, k, k, k);
  OV_GOST_DOWN8x4(t, x, y, k, k, k, k);
  for (int j = 0; j < 4; ++j) {
    a[j] = y[j];
    b[j] = x[j];
  }
}

// Eight lanes under one key, for the modes whose blocks are independent:
// four lanes leave the ALUs waiting on each round's chain, eight keep them busy.
template <bool kDecrypt>
inline void Crypt8(const Gost28147Tables& t, const uint32_t* k, uint32_t a[8], uint32_t b[8]) {
  uint32_t x[8], y[8];
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) {
    x[j] = a[j];
    y[j] = b[j];
  }
#pragma GCC unroll 32
  for (int r = 0; r < 32; r += 2) {
    // Encryption takes k0..k7 three times, then k7..k0; decryption the reverse.
    const int up = kDecrypt ? r < 8 : r < 24;
    const int i0 = up ? r % 8 : 7 - r % 8, i1 = up ? (r + 1) % 8 : 6 - r % 8;
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) y[j] ^= t.F(x[j] + k[i0]);
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) x[j] = Round(t, y[j], x[j], k[i1]);
  }
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) {
    a[j] = y[j];
    b[j] = x[j];
  }
}

}  // namespace gost28147
}  // namespace ovalgo
