/*
 * Compresses a message in 32-byte blocks into a 32-byte hash and builds a keyed MAC on top. Update
 * passes whole blocks to Block, which runs Step on the chaining value m_h and adds the block to
 * the 256-bit sum m_sigma, while a partial tail waits in m_buffer. Final pads the tail, runs Step
 * over the bit length and then over the sum, and resets. The MAC class absorbs two padded key
 * blocks once, saves both chains and restores them per message, so SetKey has to come before
 * Update and Final.
 */
#include "Gost34311.h"

#include <cstring>

#include "Gost28147Rounds.h"
#include "SecureMemory.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the mixing step reads the 16-bit words of the state in place: little-endian hosts only"
#endif

namespace ovalgo {
namespace {

// The copy through memcpy accepts an unaligned pointer; byte 0 becomes the lowest eight bits.
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The constant C3 of the key schedule as four little-endian words.
constexpr uint64_t kC3[4] = {0xff00ff00ff00ff00ull, 0x00ff00ff00ff00ffull, 0xff0000ff00ffff00ull,
                             0xff00ffff000000ffull};

// The byte transposition P: subkey k takes byte k of each of the four words.
inline void Transpose(const uint64_t w[4], uint32_t k[8]) {
#if defined(__SSE2__)
  // Interleaving bytes and then 16-bit pairs puts byte 0 of w[0], w[1], w[2], w[3] side by side,
  // which is k[0]; the low half of the result holds k[0] to k[3], the high half k[4] to k[7].
  __m128i ab = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(w[0])),
                                 _mm_cvtsi64_si128(static_cast<long long>(w[1])));
  __m128i cd = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(w[2])),
                                 _mm_cvtsi64_si128(static_cast<long long>(w[3])));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(k), _mm_unpacklo_epi16(ab, cd));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(k + 4), _mm_unpackhi_epi16(ab, cd));
#else
  // With w = {0x0201, 0x0403, 0x0605, 0x0807} this gives k[0] = 0x07050301 and k[1] = 0x08060402.
  for (int i = 0; i < 8; ++i) {
    k[i] = static_cast<uint32_t>((w[0] >> (8 * i)) & 0xff) | static_cast<uint32_t>(((w[1] >> (8 * i)) & 0xff) << 8) |
           static_cast<uint32_t>(((w[2] >> (8 * i)) & 0xff) << 16) |
           static_cast<uint32_t>(((w[3] >> (8 * i)) & 0xff) << 24);
  }
#endif
}

// The mixing maps of the standard, unrolled from the recurrence
// psi(x)[15] = x0 ^ x1 ^ x2 ^ x3 ^ x12 ^ x15, psi(x)[i] = x[i + 1] on the
// sixteen 16-bit words: each output word is a fixed XOR of input words, here
// gathered per 64-bit word from the input words rotated into its lanes.
inline uint64_t Rotl64(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// y = psi^12(x) on four 64-bit words of four 16-bit lanes each.
inline void Psi12(const uint64_t x[4], uint64_t y[4]) {
  // The local rNs is x[N] rotated left by s lanes, so lane 0 of r01 holds lane 3 of x[0]. The
  // masks below then pick, per output lane, which rotated words take part.
  const uint64_t r00 = x[0];
  const uint64_t r01 = Rotl64(x[0], 16);
  const uint64_t r02 = Rotl64(x[0], 32);
  const uint64_t r03 = Rotl64(x[0], 48);
  const uint64_t r11 = Rotl64(x[1], 16);
  const uint64_t r12 = Rotl64(x[1], 32);
  const uint64_t r13 = Rotl64(x[1], 48);
  const uint64_t r21 = Rotl64(x[2], 16);
  const uint64_t r22 = Rotl64(x[2], 32);
  const uint64_t r23 = Rotl64(x[2], 48);
  const uint64_t r30 = x[3];
  const uint64_t r31 = Rotl64(x[3], 16);
  const uint64_t r32 = Rotl64(x[3], 32);
  const uint64_t r33 = Rotl64(x[3], 48);
  // Each psi moves the words down by one, so twelve of them bring words 12 to 15 to the bottom
  // unchanged.
  y[0] = r30;
  // Lane 0 here is the first word fed back by the recurrence: the masks leave x0 from r00, x3 from
  // r01, x2 from r02, x1 from r03, x12 from r30 and x15 from r31.
  y[1] = (r00 & 0x0000ffff0000ffffull) ^ (r01 & 0xffff0000ffffffffull) ^ (r02 & 0x0000ffff0000ffffull) ^ (r03 & 0xffffffff0000ffffull) ^ (r11 & 0xffffffffffff0000ull) ^ (r13 & 0xffff000000000000ull) ^ (r30 & 0x0000ffffffffffffull) ^ r31 ^ (r32 & 0xffffffffffff0000ull) ^ (r33 & 0xffffffff00000000ull);
  y[2] = (r00 & 0x0000ffffffff0000ull) ^ (r01 & 0x0000ffffffffffffull) ^ (r02 & 0xffff0000ffff0000ull) ^ (r03 & 0xffff00000000ffffull) ^ r11 ^ (r12 & 0xffffffff00000000ull) ^ (r13 & 0x0000ffffffffffffull) ^ (r21 & 0xffffffffffff0000ull) ^ (r23 & 0xffff000000000000ull) ^ (r30 & 0xffff000000000000ull) ^ r31 ^ (r32 & 0x000000000000ffffull) ^ r33;
  y[3] = (r00 & 0x0000ffffffffffffull) ^ (r01 & 0xffff00000000ffffull) ^ (r02 & 0xffff000000000000ull) ^ (r03 & 0xffff000000000000ull) ^ r11 ^ (r12 & 0x00000000ffffffffull) ^ r21 ^ (r22 & 0xffffffff00000000ull) ^ (r23 & 0x0000ffffffffffffull) ^ (r30 & 0x0000ffffffffffffull) ^ (r31 & 0xffffffffffff0000ull) ^ (r33 & 0x0000ffffffffffffull);
}

// y = psi^61(x) on four 64-bit words of four 16-bit lanes each.
inline void Psi61(const uint64_t x[4], uint64_t y[4]) {
  const uint64_t r00 = x[0];
  const uint64_t r01 = Rotl64(x[0], 16);
  const uint64_t r02 = Rotl64(x[0], 32);
  const uint64_t r03 = Rotl64(x[0], 48);
  const uint64_t r10 = x[1];
  const uint64_t r11 = Rotl64(x[1], 16);
  const uint64_t r12 = Rotl64(x[1], 32);
  const uint64_t r13 = Rotl64(x[1], 48);
  const uint64_t r20 = x[2];
  const uint64_t r21 = Rotl64(x[2], 16);
  const uint64_t r22 = Rotl64(x[2], 32);
  const uint64_t r23 = Rotl64(x[2], 48);
  const uint64_t r30 = x[3];
  const uint64_t r31 = Rotl64(x[3], 16);
  const uint64_t r32 = Rotl64(x[3], 32);
  const uint64_t r33 = Rotl64(x[3], 48);
  // The masks read as in Psi12: 0x0000ffffffff0000 keeps lanes 1 and 2, so r00 adds input words 1
  // and 2 to output words 1 and 2.
  y[0] = (r00 & 0x0000ffffffff0000ull) ^ (r01 & 0x0000ffffffffffffull) ^ (r02 & 0xffff0000ffff0000ull) ^ (r03 & 0xffff00000000ffffull) ^ r11 ^ (r12 & 0xffffffff00000000ull) ^ r21 ^ (r22 & 0x00000000ffffffffull) ^ (r30 & 0xffff000000000000ull) ^ (r31 & 0x000000000000ffffull) ^ (r32 & 0xffffffff0000ffffull) ^ r33;
  y[1] = (r00 & 0xffff00000000ffffull) ^ (r01 & 0x0000ffffffffffffull) ^ (r02 & 0xffff0000ffff0000ull) ^ (r03 & 0xffffffffffff0000ull) ^ r11 ^ r12 ^ (r13 & 0xffff000000000000ull) ^ r21 ^ (r22 & 0xffffffff00000000ull) ^ (r30 & 0x0000ffffffffffffull) ^ (r31 & 0x000000000000ffffull) ^ (r32 & 0x000000000000ffffull) ^ r33;
  y[2] = (r00 & 0xffff000000000000ull) ^ (r01 & 0xffff000000000000ull) ^ (r02 & 0xffff0000ffffffffull) ^ r03 ^ r10 ^ (r11 & 0x000000000000ffffull) ^ r12 ^ r13 ^ r21 ^ r22 ^ (r23 & 0xffff000000000000ull) ^ (r30 & 0xffff000000000000ull) ^ (r31 & 0xffffffffffff0000ull) ^ (r32 & 0xffffffff00000000ull) ^ r33;
  y[3] = (r00 & 0x00000000ffffffffull) ^ (r01 & 0xffffffff00000000ull) ^ (r02 & 0xffffffff00000000ull) ^ (r03 & 0x0000ffff00000000ull) ^ r10 ^ (r12 & 0x00000000ffffffffull) ^ r13 ^ r20 ^ (r21 & 0x000000000000ffffull) ^ r22 ^ r23 ^ r30 ^ (r31 & 0xffffffffffff0000ull) ^ (r32 & 0x00000000ffffffffull) ^ (r33 & 0xffff0000ffffffffull);
}

}  // namespace

Gost34311::Gost34311(const uint8_t* packedSBox, const uint8_t* startVector) {
  m_tables.Load(packedSBox);
  if (startVector != nullptr) {
    std::memcpy(m_start, startVector, 32);
  } else {
    std::memset(m_start, 0, 32);
  }
  // Reset copies m_start into the chain, so it has to follow the choice of start vector; it also
  // gives the counters and the sum their first values.
  Reset();
}

Gost34311::~Gost34311() { Wipe(); }

// Unlike Reset, this erases the S-box tables and the start vector too, so the object can't hash
// again until both are set.
void Gost34311::Wipe() {
  SecureWipe(&m_tables, sizeof m_tables);
  SecureWipe(m_start, sizeof m_start);
  SecureWipe(m_h, sizeof m_h);
  SecureWipe(m_sigma, sizeof m_sigma);
  SecureWipe(m_buffer, sizeof m_buffer);
  SecureWipe(m_keys, sizeof m_keys);
  m_bytes = 0;
  m_used = 0;
}

// Blocks already absorbed went through the old S-box, so the running message can't continue and is
// dropped.
void Gost34311::SetSBox(const uint8_t* packedSBox) {
  m_tables.Load(packedSBox);
  Reset();
}

void Gost34311::SetStartVector(const uint8_t* startVector) {
  if (startVector != nullptr) {
    std::memcpy(m_start, startVector, 32);
  } else {
    std::memset(m_start, 0, 32);
  }
  Reset();
}

void Gost34311::GetStartVector(uint8_t startVector[32]) const { std::memcpy(startVector, m_start, 32); }

// Keeps the S-box, start vector and empty-message choice. The buffer is wiped because it can still
// hold message bytes.
void Gost34311::Reset() {
  std::memcpy(m_h, m_start, 32);
  std::memset(m_sigma, 0, sizeof m_sigma);
  SecureWipe(m_buffer, sizeof m_buffer);
  m_bytes = 0;
  m_used = 0;
}

// The buffered tail is not saved, so this is valid only while m_used is 0; otherwise m_bytes would
// count bytes that the chain never saw.
void Gost34311::Save(Chain& c) const {
  std::memcpy(c.h, m_h, 32);
  std::memcpy(c.sigma, m_sigma, sizeof m_sigma);
  c.bytes = m_bytes;
}

// The restored byte count matters as much as the chain: it makes the final length block include
// the key block absorbed before Save.
void Gost34311::Restore(const Chain& c) {
  std::memcpy(m_h, c.h, 32);
  std::memcpy(m_sigma, c.sigma, sizeof m_sigma);
  m_bytes = c.bytes;
  m_used = 0;
}

// Replaces h with the compression of h and m. Although const, it writes the shared scratch m_keys,
// so two threads must not run it on the same object at once.
void Gost34311::Step(uint8_t h[32], const uint8_t m[32]) const {
  const uint64_t h0 = Load64(h), h1 = Load64(h + 8), h2 = Load64(h + 16), h3 = Load64(h + 24);
  const uint64_t m0 = Load64(m), m1 = Load64(m + 8), m2 = Load64(m + 16), m3 = Load64(m + 24);
  // The step keys live in the object, which wipes them when a message ends:
  // they come from the message (a password, say).
  uint32_t (&k)[4][8] = m_keys;
  // K1 = P(U ^ V) with U = H, V = M; then U := A(U) ^ C_j, V := A(A(V)) for
  // K2..K4, where A(y4|y3|y2|y1) = (y1^y2)|y4|y3|y2 and only C3 is not zero.
  uint64_t u0 = h0, u1 = h1, u2 = h2, u3 = h3;
  uint64_t v0 = m0, v1 = m1, v2 = m2, v3 = m3;
  uint64_t w[4] = {u0 ^ v0, u1 ^ v1, u2 ^ v2, u3 ^ v3};
  Transpose(w, k[0]);
  for (int j = 1; j < 4; ++j) {
    uint64_t t = u0 ^ u1;
    u0 = u1;
    u1 = u2;
    u2 = u3;
    u3 = t;
    // Since j counts from zero, j == 2 makes K3. The constant stays in u and so carries on into
    // K4.
    if (j == 2) {
      u0 ^= kC3[0];
      u1 ^= kC3[1];
      u2 ^= kC3[2];
      u3 ^= kC3[3];
    }
    // A applied twice, in one go: the two old low words drop out and their XORs enter at the top.
    // Both sums are taken before v0 and v1 are overwritten.
    uint64_t a0 = v0 ^ v1, a1 = v1 ^ v2;
    v0 = v2;
    v1 = v3;
    v2 = a0;
    v3 = a1;
    w[0] = u0 ^ v0;
    w[1] = u1 ^ v1;
    w[2] = u2 ^ v2;
    w[3] = u3 ^ v3;
    Transpose(w, k[j]);
  }

  // The four 64-bit words of H are encrypted side by side, word i under k[i], with the low halves
  // in a and the high halves in b.
  uint32_t a[4] = {static_cast<uint32_t>(h0), static_cast<uint32_t>(h1), static_cast<uint32_t>(h2),
                   static_cast<uint32_t>(h3)};
  uint32_t b[4] = {static_cast<uint32_t>(h0 >> 32), static_cast<uint32_t>(h1 >> 32), static_cast<uint32_t>(h2 >> 32),
                   static_cast<uint32_t>(h3 >> 32)};
  gost28147::Encrypt4Keys(m_tables, k[0], k[1], k[2], k[3], a, b);

  // S, M, H as four words of four 16-bit lanes (lane 0 the lowest word).
  uint64_t sw[4], x[4], y[4];
  for (int i = 0; i < 4; ++i) sw[i] = static_cast<uint64_t>(a[i]) | (static_cast<uint64_t>(b[i]) << 32);
  // H' = psi^61(H ^ psi(M ^ psi^12(S)))
  Psi12(sw, x);
  x[0] ^= m0;
  x[1] ^= m1;
  x[2] ^= m2;
  x[3] ^= m3;
  // This is the new top word of a single psi: folding x[0] XORs its four lanes, and x[3] supplies
  // words 12 and 15. For x[0] = 0x0004000300020001 and x[3] = 0 the feedback is 1 ^ 2 ^ 3 ^ 4 = 4.
  uint64_t fold = x[0] ^ (x[0] >> 32);
  fold ^= fold >> 16;
  uint64_t feedback = (fold ^ x[3] ^ (x[3] >> 48)) & 0xffff;
  // The whole 256-bit value moves down by one 16-bit lane, each word taking the lowest lane of the
  // next, before the old H is mixed in.
  y[0] = ((x[0] >> 16) | (x[1] << 48)) ^ h0;
  y[1] = ((x[1] >> 16) | (x[2] << 48)) ^ h1;
  y[2] = ((x[2] >> 16) | (x[3] << 48)) ^ h2;
  y[3] = ((x[3] >> 16) | (feedback << 48)) ^ h3;
  Psi61(y, x);
  std::memcpy(h, x, 32);
}

// Message blocks go through here so that they enter both the chain and the sum, which is kept
// modulo 2^256: a carry out of the top word is lost.
void Gost34311::Block(const uint8_t m[32]) {
  Step(m_h, m);
  uint64_t carry = 0;
  for (int i = 0; i < 4; ++i) {
    uint64_t w = Load64(m + 8 * i);
    uint64_t s = m_sigma[i] + w;
    // A wrapped sum is smaller than its addend: 0xffffffffffffffff + 1 gives 0, so c1 is 1. After
    // such a wrap s is at most 2^64 - 2, so adding the carry can't wrap again and OR is enough to
    // join the two.
    uint64_t c1 = s < w ? 1 : 0;
    uint64_t t = s + carry;
    uint64_t c2 = t < s ? 1 : 0;
    m_sigma[i] = t;
    carry = c1 | c2;
  }
}

void Gost34311::Update(const uint8_t* data, size_t size) {
  // Returning first means data is not touched for size 0 and may then be null.
  if (size == 0) return;
  m_bytes += size;
  if (m_used > 0) {
    // Tops up the pending block first. With 20 bytes waiting and 50 arriving, 12 complete the
    // block, 32 are hashed straight from data and 6 are left in the buffer.
    size_t take = kBlockSize - m_used;
    if (take > size) take = size;
    std::memcpy(m_buffer + m_used, data, take);
    m_used += take;
    data += take;
    size -= take;
    if (m_used < kBlockSize) return;
    Block(m_buffer);
    m_used = 0;
  }
  // A full block is never held back, so m_used stays below 32 between calls.
  for (; size >= kBlockSize; size -= kBlockSize, data += kBlockSize) Block(data);
  if (size > 0) {
    std::memcpy(m_buffer, data, size);
    m_used = size;
  }
}

void Gost34311::Final(uint8_t hash[32]) {
  // Only a partial tail is padded; a message ending on a block boundary gets no extra block. For
  // an empty message m_used is 0, so the memset clears the entire buffer. Padding is not added to
  // m_bytes.
  if (m_used > 0 || (m_bytes == 0 && m_empty == EmptyMessage::kZeroBlock)) {
    std::memset(m_buffer + m_used, 0, kBlockSize - m_used);
    Block(m_buffer);
  }
  uint8_t length[32] = {0};
  // The bit count needs up to 67 bits, so the top three bits of m_bytes move to the second word. A
  // 32-byte message gives bitsLo = 256 and bitsHi = 0.
  uint64_t bitsLo = m_bytes << 3, bitsHi = m_bytes >> 61;
  std::memcpy(length, &bitsLo, 8);
  std::memcpy(length + 8, &bitsHi, 8);
  // Step is called directly, not Block, because neither the length nor the sum may be added to
  // m_sigma. The length goes first.
  Step(m_h, length);
  uint8_t sigma[32];
  std::memcpy(sigma, m_sigma, 32);
  Step(m_h, sigma);
  std::memcpy(hash, m_h, 32);
  SecureWipe(sigma, sizeof sigma);
  // Reset leaves the step keys alone, so they are wiped here.
  SecureWipe(m_keys, sizeof m_keys);
  Reset();
}

void Gost34311::Hash(const uint8_t* packedSBox, const uint8_t* startVector, const uint8_t* data, size_t size,
                     uint8_t hash[32]) {
  Gost34311 h(packedSBox, startVector);
  h.Update(data, size);
  h.Final(hash);
}

Gost34311Hmac::Gost34311Hmac(const uint8_t* packedSBox, const uint8_t* startVector)
    : m_hash(packedSBox, startVector) {}

Gost34311Hmac::~Gost34311Hmac() { DropKey(); }

// The running hash is reset as well, since after SetKey its chain depends on the key.
void Gost34311Hmac::DropKey() {
  SecureWipe(&m_inner, sizeof m_inner);
  SecureWipe(&m_outer, sizeof m_outer);
  m_hasKey = false;
  m_hash.Reset();
}

// The saved chains were computed with the old S-box, so they can't be kept.
void Gost34311Hmac::SetSBox(const uint8_t* packedSBox) {
  DropKey();
  m_hash.SetSBox(packedSBox);
}

void Gost34311Hmac::SetStartVector(const uint8_t* startVector) {
  DropKey();
  m_hash.SetStartVector(startVector);
}

void Gost34311Hmac::SetKey(const uint8_t* key, size_t size) {
  uint8_t k0[32] = {0};
  // A 32-byte key is used as it is, while a 33-byte key is replaced by its hash. Shorter keys keep
  // their zero fill.
  if (size > Gost34311::kBlockSize) {
    m_hash.Reset();
    m_hash.Update(key, size);
    m_hash.Final(k0);
  } else if (size > 0) {
    std::memcpy(k0, key, size);
  }
  uint8_t pad[32];
  // The outer pad goes first so that m_hash ends up just past the inner pad, ready for message
  // bytes. Each pad is exactly one block, which leaves the buffer empty as Save needs.
  for (int i = 0; i < 32; ++i) pad[i] = k0[i] ^ 0x5c;
  m_hash.Reset();
  m_hash.Update(pad, 32);
  m_hash.Save(m_outer);
  for (int i = 0; i < 32; ++i) pad[i] = k0[i] ^ 0x36;
  m_hash.Reset();
  m_hash.Update(pad, 32);
  m_hash.Save(m_inner);
  SecureWipe(k0, sizeof k0);
  SecureWipe(pad, sizeof pad);
  m_hasKey = true;
}

bool Gost34311Hmac::Update(const uint8_t* data, size_t size) {
  if (!m_hasKey) return false;
  m_hash.Update(data, size);
  return true;
}

// Finishes the inner hash, then continues from the outer chain with the 32-byte result, so the
// outer length covers 64 bytes. Restoring m_inner last makes the object ready for the next
// message. Without a key, mac is left unwritten.
bool Gost34311Hmac::Final(uint8_t mac[32]) {
  if (!m_hasKey) return false;
  uint8_t inner[32];
  m_hash.Final(inner);
  m_hash.Restore(m_outer);
  m_hash.Update(inner, 32);
  m_hash.Final(mac);
  m_hash.Restore(m_inner);
  SecureWipe(inner, sizeof inner);
  return true;
}

void Gost34311Hmac::Compute(const uint8_t* packedSBox, const uint8_t* startVector, const uint8_t* key, size_t keySize,
                            const uint8_t* data, size_t size, uint8_t mac[32]) {
  Gost34311Hmac h(packedSBox, startVector);
  h.SetKey(key, keySize);
  h.Update(data, size);
  h.Final(mac);
}

}  // namespace ovalgo
