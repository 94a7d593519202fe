#pragma once
// DSTU 8845 (Strumok) stream cipher: 256- or 512-bit key, 256-bit IV, key
// stream of 64-bit words written little-endian, seekable to any byte offset.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Dstu7624.h"

namespace ovalgo {

class Dstu8845 {
 public:
  Dstu8845();
  ~Dstu8845();
  Dstu8845(const Dstu8845&) = delete;
  Dstu8845& operator=(const Dstu8845&) = delete;

  // S-box set of the T-tables (1024 bytes; null = standard); restarts the
  // key stream when a key and IV are set. False on an invalid set.
  bool SetSbox(const uint8_t* sboxes);
  const DstuTables& Tables() const { return *m_tables; }
  // Key of 256 or 512 bits (words little-endian, word 0 first).
  bool SetKey(const uint8_t* key, size_t keyBits);
  size_t KeyBits() const { return m_keyBits; }
  // 32-byte IV; starts the key stream at offset 0. Needs the key.
  bool SetIv(const uint8_t* iv);
  bool Ready() const { return m_ready; }
  // Moves to byte `offset` of the key stream.
  bool Seek(uint64_t offset);
  uint64_t Position() const { return m_pos; }
  // XORs the key stream into `data`.
  bool Process(uint8_t* data, size_t bytes);
  // The next `count` key-stream words.
  bool Keystream(uint64_t* words, size_t count);

  void Clear();

  // alpha * w and alpha^-1 * w on an LFSR cell.
  static uint64_t MulAlpha(uint64_t w);
  static uint64_t MulAlphaInv(uint64_t w);

 private:
  void Init();
  void Refill();

  std::shared_ptr<const DstuTables> m_tables;
  uint64_t m_key[8] = {};
  uint64_t m_iv[4] = {};
  size_t m_keyBits = 0;
  bool m_haveIv = false, m_ready = false;
  uint64_t m_s[16] = {}, m_r1 = 0, m_r2 = 0;
  uint64_t m_buf[16] = {};  // key stream of the current 16-word batch
  size_t m_bufPos = 128;    // bytes of m_buf used
  uint64_t m_pos = 0;       // byte position in the key stream
};

}  // namespace ovalgo
