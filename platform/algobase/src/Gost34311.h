#pragma once
// GOST 34.311-95 hashing (the GOST R 34.11-94 algorithm) with the S-box as a
// parameter, and its HMAC (RFC 2104 with the hash's 32-byte block).
//
// Start vectors, hashes and MACs are 32 bytes: the printed numbers of the
// standard in little-endian byte order, as the national libraries keep them.
// The default S-box is DKE No. 1, the default start vector all zero.

#include <cstddef>
#include <cstdint>

#include "Gost28147.h"

namespace ovalgo {

class Gost34311 {
 public:
  static constexpr size_t kHashSize = 32;
  static constexpr size_t kBlockSize = 32;

  // Libraries disagree on the message of zero length. The national libraries
  // (and OpenSSL's md_gost94) process one all-zero block before the length
  // and checksum blocks; others (Bouncy Castle) process none. The first is
  // our default so that our hashes of empty data match theirs.
  enum class EmptyMessage { kZeroBlock, kNoBlock };

  // `packedSBox` null: DKE No. 1; `startVector` null: all zero.
  explicit Gost34311(const uint8_t* packedSBox = nullptr, const uint8_t* startVector = nullptr);
  ~Gost34311();
  Gost34311(const Gost34311&) = default;
  Gost34311& operator=(const Gost34311&) = default;

  // Each of these restarts the message.
  void SetSBox(const uint8_t* packedSBox);
  void SetStartVector(const uint8_t* startVector);
  void SetEmptyMessage(EmptyMessage convention) { m_empty = convention; }

  void GetSBox(uint8_t packedSBox[64]) const { m_tables.Store(packedSBox); }
  void GetStartVector(uint8_t startVector[32]) const;

  // Starts a new message with the same S-box and start vector.
  void Reset();
  void Update(const uint8_t* data, size_t size);
  // Writes the hash and starts a new message.
  void Final(uint8_t hash[32]);

  // One message in one call.
  static void Hash(const uint8_t* packedSBox, const uint8_t* startVector, const uint8_t* data, size_t size,
                   uint8_t hash[32]);

 private:
  friend class Gost34311Hmac;
  // The chaining values at a block boundary, which HMAC keeps per key.
  struct Chain {
    uint8_t h[32];
    uint64_t sigma[4];
    uint64_t bytes;
  };
  void Save(Chain& c) const;
  void Restore(const Chain& c);
  void Wipe();

  void Step(uint8_t h[32], const uint8_t m[32]) const;
  void Block(const uint8_t m[32]);

  Gost28147Tables m_tables;
  uint8_t m_start[32];
  uint8_t m_h[32];
  uint64_t m_sigma[4];
  uint64_t m_bytes;
  uint8_t m_buffer[32];
  size_t m_used;
  alignas(16) mutable uint32_t m_keys[4][8] = {};  // scratch of Step
  EmptyMessage m_empty = EmptyMessage::kZeroBlock;
};

class Gost34311Hmac {
 public:
  static constexpr size_t kMacSize = 32;

  explicit Gost34311Hmac(const uint8_t* packedSBox = nullptr, const uint8_t* startVector = nullptr);
  ~Gost34311Hmac();
  Gost34311Hmac(const Gost34311Hmac&) = delete;
  Gost34311Hmac& operator=(const Gost34311Hmac&) = delete;

  // S-box and start vector drop the key: set them before SetKey.
  void SetSBox(const uint8_t* packedSBox);
  void SetStartVector(const uint8_t* startVector);
  void GetSBox(uint8_t packedSBox[64]) const { m_hash.GetSBox(packedSBox); }
  void GetStartVector(uint8_t startVector[32]) const { m_hash.GetStartVector(startVector); }

  // Any length; a key longer than the block is hashed first. Starts a message.
  void SetKey(const uint8_t* key, size_t size);
  bool HasKey() const { return m_hasKey; }
  // Both false without a key.
  bool Update(const uint8_t* data, size_t size);
  // Writes the MAC and starts a new message under the same key.
  bool Final(uint8_t mac[32]);

  static void Compute(const uint8_t* packedSBox, const uint8_t* startVector, const uint8_t* key, size_t keySize,
                      const uint8_t* data, size_t size, uint8_t mac[32]);

 private:
  void DropKey();

  Gost34311 m_hash;
  Gost34311::Chain m_inner;
  Gost34311::Chain m_outer;
  bool m_hasKey = false;
};

}  // namespace ovalgo
