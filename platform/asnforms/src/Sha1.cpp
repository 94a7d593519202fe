/*
 * Computes SHA-1 in one call: Sha1 runs the whole 64-byte blocks straight from the input, then one
 * or two padded blocks from a local buffer, while Block folds each into the five-word state.
 */
#include "Sha1.h"

#include <cstring>

namespace asn {

namespace {
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Block(uint32_t h[5], const uint8_t* p) {
  uint32_t w[80];
  // Words are read big-endian byte by byte, so the host's byte order and the alignment of p do not
  // matter.
  for (int i = 0; i < 16; ++i) w[i] = (uint32_t)p[4 * i] << 24 | p[4 * i + 1] << 16 | p[4 * i + 2] << 8 | p[4 * i + 3];
  for (int i = 16; i < 80; ++i) w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d), k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d, k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d, k = 0xCA62C1D6;
    }
    uint32_t t = Rol(a, 5) + f + e + k + w[i];
    // The order matters: each word takes its neighbour's old value before that one is overwritten.
    e = d, d = c, c = Rol(b, 30), b = a, a = t;
  }
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
}
}  // namespace

void Sha1(const uint8_t* data, size_t length, uint8_t digest[20]) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  size_t full = length / 64;
  for (size_t i = 0; i < full; ++i) Block(h, data + 64 * i);
  uint8_t tail[128] = {0};
  size_t rest = length - full * 64;
  if (rest) memcpy(tail, data + full * 64, rest);
  tail[rest] = 0x80;
  // The 0x80 byte and the 8-byte bit length need 9 bytes: with 55 left over they just fill 64,
  // with 56 a second block is needed.
  size_t tailLen = rest < 56 ? 64 : 128;
  uint64_t bits = (uint64_t)length * 8;
  for (int i = 0; i < 8; ++i) tail[tailLen - 1 - i] = (uint8_t)(bits >> (8 * i));
  Block(h, tail);
  if (tailLen == 128) Block(h, tail + 64);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = (uint8_t)(h[i] >> (24 - 8 * j));
}

}  // namespace asn
