#pragma once
// DSTU 7564 (Kupyna) hash for every size the standard allows (8..512 bits in
// steps of 8; a 512-bit state up to 256 bits, 1024 bits above), with input of
// any bit length; the standard's keyed MAC (KMAC) and HMAC (RFC 2104) over it.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Dstu7624.h"

namespace ovalgo {

class Dstu7564 {
 public:
  Dstu7564();
  ~Dstu7564();
  Dstu7564(const Dstu7564& o);
  Dstu7564& operator=(const Dstu7564& o);

  static bool ValidHashBits(size_t bits) { return bits >= 8 && bits <= 512 && bits % 8 == 0; }

  // Starts a hash of `hashBits` with an S-box set (1024 bytes; null =
  // standard). False (state unchanged) on an invalid size or S-box set.
  bool Init(size_t hashBits, const uint8_t* sboxes = nullptr);
  // Starts again with the current parameters.
  void Reset();
  void Update(const uint8_t* data, size_t bytes);
  // Adds the first `bits` bits of `data`, most significant bit first. After a
  // piece whose length is not a multiple of 8 no more data is accepted.
  bool UpdateBits(const uint8_t* data, size_t bits);
  // Writes HashBytes() bytes and resets.
  void Final(uint8_t* out);

  size_t HashBits() const { return m_hashBits; }
  size_t HashBytes() const { return m_hashBits / 8; }
  // The block (state) size in bytes: 64 or 128.
  size_t BlockBytes() const { return m_cols * 8; }
  const std::shared_ptr<const DstuTables>& Tables() const { return m_tables; }
  bool SetTables(std::shared_ptr<const DstuTables> t);

  // One-shot helper.
  static bool Hash(size_t hashBits, const uint8_t* data, size_t bytes, uint8_t* out, const uint8_t* sboxes = nullptr);

 private:
  void Compress(const uint8_t* block);

  std::shared_ptr<const DstuTables> m_tables;
  size_t m_hashBits = 256, m_cols = 8;
  uint64_t m_h[16];
  uint8_t m_buf[128];
  size_t m_bufLen = 0;
  uint64_t m_lenLo = 0, m_lenHi = 0;  // message length in bits
  unsigned m_partialBits = 0;         // valid bits in m_buf[m_bufLen] after a partial byte
};

// The standard's MAC: the hash of pad(K) || pad(M) || ~K, where pad(X) is X
// with the hash padding (its own length) to a block and ~K the bitwise
// complement of K. The key
// length equals the MAC length (256, 384 or 512 bits).
class Dstu7564Kmac {
 public:
  ~Dstu7564Kmac();
  bool Init(size_t macBits, const uint8_t* key, size_t keyBytes, const uint8_t* sboxes = nullptr);
  void Update(const uint8_t* data, size_t bytes) { m_hash.Update(data, bytes); m_len += bytes; }
  // Writes MacBytes() bytes; the state then starts a new message under the same key.
  void Final(uint8_t* out);
  size_t MacBytes() const { return m_hash.HashBytes(); }
  void Clear();

 private:
  void Start();
  Dstu7564 m_hash;
  uint8_t m_key[64];
  size_t m_keyBytes = 0;
  uint64_t m_len = 0;
};

// HMAC (RFC 2104) over DSTU 7564 of any size; the block is the hash state
// (64 or 128 bytes).
class Dstu7564Hmac {
 public:
  ~Dstu7564Hmac();
  bool Init(size_t hashBits, const uint8_t* key, size_t keyBytes, const uint8_t* sboxes = nullptr);
  void Update(const uint8_t* data, size_t bytes) { m_inner.Update(data, bytes); }
  // Writes MacBytes() bytes; the state then starts a new message under the same key.
  void Final(uint8_t* out);
  size_t MacBytes() const { return m_inner.HashBytes(); }
  void Clear();

 private:
  Dstu7564 m_inner, m_outer;
  Dstu7564 m_innerStart, m_outerStart;  // keyed starting points
};

}  // namespace ovalgo
