// The round code is built for speed whatever the target's optimisation level.
#include "CompilerPragmas.h"
// Hashes a message block by block into a chaining value h, and builds two keyed MACs on that hash.
// Input collects in a buffer until a block is full, and each block m turns h into h ^ P(h ^ m) ^
// Q(m). Final pads, runs P once more over the result and cuts out the digest. The MAC classes hold
// hash objects and feed them key-derived blocks around the message; each Final rearms its object
// for another message, so Init is needed only once per key.
OV_OPTIMIZE_ROUNDS()
#include "Dstu7564.h"

#include <cstring>

#include "CpuFeatures.h"
#include "Dstu7564Wide.h"
#include "SecureMemory.h"

namespace ovalgo {
namespace {

// Byte j of a column word is row j of the state, with row 0 in the least significant byte.
#define OV_B(w, j) (static_cast<size_t>((w) >> (8 * (j))) & 0xFF)

// Row j moves right by j columns; in the 1024-bit state row 7 moves by 11.
template <size_t C>
constexpr size_t Shift(size_t j) {
  return (C == 16 && j == 7) ? 11 : j;
}

// One table lookup per byte does substitution and column mixing together, and picking each byte
// from a different column does the row shift. Every output column reads eight input columns, so
// `out` must not overlap `in`.
template <size_t C>
inline void Round(const uint64_t (*T)[256], const uint64_t* in, uint64_t* out) {
  #pragma GCC unroll 16
  for (size_t c = 0; c < C; ++c) {
    out[c] = T[0][OV_B(in[(c + C - Shift<C>(0)) % C], 0)] ^ T[1][OV_B(in[(c + C - Shift<C>(1)) % C], 1)] ^
             T[2][OV_B(in[(c + C - Shift<C>(2)) % C], 2)] ^ T[3][OV_B(in[(c + C - Shift<C>(3)) % C], 3)] ^
             T[4][OV_B(in[(c + C - Shift<C>(4)) % C], 4)] ^ T[5][OV_B(in[(c + C - Shift<C>(5)) % C], 5)] ^
             T[6][OV_B(in[(c + C - Shift<C>(6)) % C], 6)] ^ T[7][OV_B(in[(c + C - Shift<C>(7)) % C], 7)];
  }
}

template <size_t C>
void PermP(const uint64_t (*T)[256], uint64_t* s) {
  constexpr size_t rounds = (C == 8) ? 10 : 14;
  uint64_t t[C];
  for (size_t r = 0; r < rounds; ++r) {
    #pragma GCC unroll 16
    for (size_t j = 0; j < C; ++j) s[j] ^= (static_cast<uint64_t>(j) << 4) ^ r;
    Round<C>(T, s, t);
    std::memcpy(s, t, sizeof(t));
  }
}

// Q starts from the bare message block, P from the block XORed with the chaining value.
template <size_t C>
void CompressT(const uint64_t (*T)[256], uint64_t* h, const uint8_t* block) {
  constexpr size_t rounds = (C == 8) ? 10 : 14;
  uint64_t p[C], q[C], tp[C], tq[C];
#pragma GCC unroll 16
  for (size_t j = 0; j < C; ++j) {
    q[j] = LoadLE64(block + 8 * j);
    p[j] = h[j] ^ q[j];
  }
  if constexpr (C == 16) {
    // The wide state leaves no registers for two permutations at once.
    PermP<C>(T, p);
    for (size_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 16
      for (size_t j = 0; j < C; ++j)
        q[j] += 0x00F0F0F0F0F0F0F3ULL ^ ((((static_cast<uint64_t>(C - 1 - j) << 4) ^ r) & 0xFF) << 56);
      Round<C>(T, q, tq);
      std::memcpy(q, tq, sizeof(q));
    }
#pragma GCC unroll 16
    for (size_t j = 0; j < C; ++j) h[j] ^= p[j] ^ q[j];
    return;
  }
  for (size_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 16
    for (size_t j = 0; j < C; ++j) {
      // P's constant touches only row 0: column 3 in round 2 gets 0x30 ^ 2 = 0x32.
      p[j] ^= (static_cast<uint64_t>(j) << 4) ^ r;
      // Q adds modulo 2^64, so carries run from row to row and XOR can't replace it. With C = 8,
      // column 0 in round 0 adds 0x70F0F0F0F0F0F0F3.
      q[j] += 0x00F0F0F0F0F0F0F3ULL ^ ((((static_cast<uint64_t>(C - 1 - j) << 4) ^ r) & 0xFF) << 56);
    }
    Round<C>(T, p, tp);
    Round<C>(T, q, tq);
    std::memcpy(p, tp, sizeof(p));
    std::memcpy(q, tq, sizeof(q));
  }
#pragma GCC unroll 16
  for (size_t j = 0; j < C; ++j) h[j] ^= p[j] ^ q[j];
}

}  // namespace

Dstu7564::Dstu7564() : m_tables(DstuTables::Standard()) { Reset(); }

Dstu7564::~Dstu7564() {
  SecureWipe(m_h, sizeof(m_h));
  SecureWipe(m_buf, sizeof(m_buf));
}

Dstu7564::Dstu7564(const Dstu7564& o) { *this = o; }

// The self-check keeps memcpy from being given overlapping ranges. The tables are shared, not
// duplicated.
Dstu7564& Dstu7564::operator=(const Dstu7564& o) {
  if (this == &o) return *this;
  m_tables = o.m_tables;
  m_hashBits = o.m_hashBits;
  m_cols = o.m_cols;
  std::memcpy(m_h, o.m_h, sizeof(m_h));
  std::memcpy(m_buf, o.m_buf, sizeof(m_buf));
  m_bufLen = o.m_bufLen;
  m_lenLo = o.m_lenLo;
  m_lenHi = o.m_lenHi;
  m_partialBits = o.m_partialBits;
  return *this;
}

bool Dstu7564::Init(size_t hashBits, const uint8_t* sboxes) {
  if (!ValidHashBits(hashBits)) return false;
  // Tables are built before any member changes, so a failure leaves a running hash intact.
  auto t = DstuTables::Make(sboxes);
  if (!t) return false;
  m_tables = t;
  m_hashBits = hashBits;
  m_cols = hashBits <= 256 ? 8 : 16;
  // Must follow the m_cols assignment, because the starting value depends on it.
  Reset();
  return true;
}

// Restarts the hash, since one message can't be compressed partly with the old tables and partly
// with the new.
bool Dstu7564::SetTables(std::shared_ptr<const DstuTables> t) {
  if (!t) return false;
  m_tables = std::move(t);
  Reset();
  return true;
}

void Dstu7564::Reset() {
  std::memset(m_h, 0, sizeof(m_h));
  m_h[0] = m_cols * 8;  // the state size in bytes
  SecureWipe(m_buf, sizeof(m_buf));
  m_bufLen = 0;
  m_lenLo = m_lenHi = 0;
  m_partialBits = 0;
}

void Dstu7564::Compress(const uint8_t* block) {
  if (HasAvx512Gfni())
    wide7564::Compress(*m_tables, m_cols, m_h, block, 1);
  else if (m_cols == 8)
    CompressT<8>(m_tables->T, m_h, block);
  else
    CompressT<16>(m_tables->T, m_h, block);
}

void Dstu7564::Update(const uint8_t* data, size_t bytes) {
  UpdateBits(data, bytes * 8);
}

bool Dstu7564::UpdateBits(const uint8_t* data, size_t bits) {
  if (bits == 0) return true;
  if (m_partialBits != 0 || data == nullptr) return false;
  const uint64_t before = m_lenLo;
  m_lenLo += bits;
  // An unsigned sum smaller than its old value has wrapped, so carry into the high word.
  if (m_lenLo < before) ++m_lenHi;
  size_t bytes = bits / 8;
  const size_t bb = BlockBytes();
  // Top up a started block first. If it still isn't full, `bytes` is now 0 and the block steps
  // below do nothing.
  if (m_bufLen != 0) {
    size_t take = bb - m_bufLen < bytes ? bb - m_bufLen : bytes;
    std::memcpy(m_buf + m_bufLen, data, take);
    m_bufLen += take;
    data += take;
    bytes -= take;
    if (m_bufLen == bb) {
      Compress(m_buf);
      m_bufLen = 0;
    }
  }
  if (bytes >= bb && HasAvx512Gfni()) {
    const size_t n = bytes / bb;
    wide7564::Compress(*m_tables, m_cols, m_h, data, n);
    data += n * bb;
    bytes -= n * bb;
  }
  for (; bytes >= bb; bytes -= bb, data += bb) Compress(data);
  // The tail is shorter than a block, so m_bufLen stays below the block size on return and Final
  // has room for its 1 bit.
  if (bytes != 0) {
    std::memcpy(m_buf + m_bufLen, data, bytes);
    m_bufLen += bytes;
    data += bytes;
  }
  if (bits % 8 != 0) {
    m_partialBits = bits % 8;
    // Keeps the leading bits and zeroes the rest: for 3 bits, 0xFF00 >> 3 has the low byte 0xE0.
    // m_bufLen doesn't count this byte.
    m_buf[m_bufLen] = static_cast<uint8_t>(data[0] & (0xFF00u >> m_partialBits));
  }
  return true;
}

void Dstu7564::Final(uint8_t* out) {
  const size_t bb = BlockBytes();
  // The 1 bit follows the message bits; the length takes the last 12 bytes.
  m_buf[m_bufLen] = static_cast<uint8_t>((m_partialBits ? m_buf[m_bufLen] : 0) | (0x80u >> m_partialBits));
  size_t pos = m_bufLen + 1;
  std::memset(m_buf + pos, 0, bb - pos);
  // With a 64-byte block, 51 buffered bytes still leave room for the length; 52 push it into an
  // extra block.
  if (pos > bb - 12) {
    Compress(m_buf);
    std::memset(m_buf, 0, bb);
  }
  // The length is a 96-bit little-endian number, of which m_lenHi supplies the top 32 bits.
  for (int i = 0; i < 8; ++i) m_buf[bb - 12 + i] = static_cast<uint8_t>(m_lenLo >> (8 * i));
  for (int i = 0; i < 4; ++i) m_buf[bb - 4 + i] = static_cast<uint8_t>(m_lenHi >> (8 * i));
  Compress(m_buf);

  uint64_t g[16];
  std::memcpy(g, m_h, sizeof(g));
  if (m_cols == 8)
    PermP<8>(m_tables->T, g);
  else
    PermP<16>(m_tables->T, g);
  uint8_t full[128];
  for (size_t j = 0; j < m_cols; ++j) StoreLE64(full + 8 * j, g[j] ^ m_h[j]);
  // The digest is the end of the state: 48 bytes from a 128-byte state start at offset 80.
  std::memcpy(out, full + bb - HashBytes(), HashBytes());
  SecureWipe(g, sizeof(g));
  SecureWipe(full, sizeof(full));
  Reset();
}

bool Dstu7564::Hash(size_t hashBits, const uint8_t* data, size_t bytes, uint8_t* out, const uint8_t* sboxes) {
  Dstu7564 h;
  if (!h.Init(hashBits, sboxes)) return false;
  h.Update(data, bytes);
  h.Final(out);
  return true;
}

// ---- KMAC

Dstu7564Kmac::~Dstu7564Kmac() { Clear(); }

void Dstu7564Kmac::Clear() {
  SecureWipe(m_key, sizeof(m_key));
  m_keyBytes = 0;
  m_hash.Reset();
}

bool Dstu7564Kmac::Init(size_t macBits, const uint8_t* key, size_t keyBytes, const uint8_t* sboxes) {
  if ((macBits != 256 && macBits != 384 && macBits != 512) || keyBytes != macBits / 8 || key == nullptr)
    return false;
  if (!m_hash.Init(macBits, sboxes)) return false;
  // Wipes the old key only after all checks have passed, so a rejected call keeps the previous key
  // working.
  Clear();
  std::memcpy(m_key, key, keyBytes);
  m_keyBytes = keyBytes;
  Start();
  return true;
}

// Absorbs the padded key as exactly one block. It goes straight to m_hash, so m_len counts message
// bytes only.
void Dstu7564Kmac::Start() {
  m_hash.Reset();
  const size_t bb = m_hash.BlockBytes();
  uint8_t block[128] = {};
  std::memcpy(block, m_key, m_keyBytes);
  block[m_keyBytes] = 0x80;
  const uint64_t bits = static_cast<uint64_t>(m_keyBytes) * 8;
  for (int i = 0; i < 8; ++i) block[bb - 12 + i] = static_cast<uint8_t>(bits >> (8 * i));
  m_hash.Update(block, bb);
  SecureWipe(block, sizeof(block));
  m_len = 0;
}

void Dstu7564Kmac::Final(uint8_t* out) {
  // The message is padded on its own (with its own length) before ~K.
  const size_t bb = m_hash.BlockBytes();
  uint8_t pad[128 + 12] = {0x80};
  // Padding needs at least 13 bytes, 0x80 plus the 12-byte length. With 64-byte blocks, 51 message
  // bytes in the last block give n = 13, while 60 give 4 and so 68. The largest n, bb + 12, just
  // fits `pad`.
  size_t n = bb - (m_len % bb);
  if (n < 13) n += bb;
  const uint64_t bits = m_len * 8;
  for (int i = 0; i < 8; ++i) pad[n - 12 + i] = static_cast<uint8_t>(bits >> (8 * i));
  m_hash.Update(pad, n);
  uint8_t inv[64];
  for (size_t i = 0; i < m_keyBytes; ++i) inv[i] = static_cast<uint8_t>(~m_key[i]);
  // The inverted key starts on a block boundary, and m_hash.Final then adds the hash's own padding
  // over everything.
  m_hash.Update(inv, m_keyBytes);
  m_hash.Final(out);
  SecureWipe(inv, sizeof(inv));
  Start();
}

// ---- HMAC

Dstu7564Hmac::~Dstu7564Hmac() { Clear(); }

// Drops the keyed states but keeps the hash size, so MacBytes() is unchanged.
void Dstu7564Hmac::Clear() {
  m_inner.Reset();
  m_outer.Reset();
  m_innerStart.Reset();
  m_outerStart.Reset();
}

bool Dstu7564Hmac::Init(size_t hashBits, const uint8_t* key, size_t keyBytes, const uint8_t* sboxes) {
  Dstu7564 h;
  if (!h.Init(hashBits, sboxes) || (key == nullptr && keyBytes != 0)) return false;
  const size_t bb = h.BlockBytes();
  uint8_t k[128] = {}, pad[128];
  if (keyBytes > bb) {
    h.Update(key, keyBytes);
    // Final also resets h, so the copies below start from an empty hash. Shorter keys stay
    // zero-padded in k.
    h.Final(k);
  } else if (keyBytes != 0) {
    std::memcpy(k, key, keyBytes);
  }
  // Absorbing each pad block once here spares every later message those two compressions.
  m_innerStart = h;
  m_outerStart = h;
  for (size_t i = 0; i < bb; ++i) pad[i] = k[i] ^ 0x36;
  m_innerStart.Update(pad, bb);
  for (size_t i = 0; i < bb; ++i) pad[i] = k[i] ^ 0x5C;
  m_outerStart.Update(pad, bb);
  SecureWipe(k, sizeof(k));
  SecureWipe(pad, sizeof(pad));
  m_inner = m_innerStart;
  return true;
}

void Dstu7564Hmac::Final(uint8_t* out) {
  uint8_t ih[64];
  m_inner.Final(ih);
  m_outer = m_outerStart;
  // HashBytes() is still valid after m_inner.Final, because the reset keeps the size.
  m_outer.Update(ih, m_inner.HashBytes());
  m_outer.Final(out);
  SecureWipe(ih, sizeof(ih));
  m_inner = m_innerStart;
  m_outer.Reset();
}

}  // namespace ovalgo
