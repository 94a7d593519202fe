#pragma once
// DSTU 7624 (Kalyna) block cipher and the tables it shares with DSTU 7564
// (Kupyna) and DSTU 8845 (Strumok): the four S-boxes and the MDS matrix over
// GF(2^8) mod x^8+x^4+x^3+x^2+1, merged into 64-bit lookup tables.
//
// Blocks are arrays of little-endian 64-bit words (8-byte groups of the
// byte strings). Key/block sizes: 128/128, 128/256, 256/256, 256/512, 512/512.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace ovalgo {

inline uint64_t LoadLE64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}
inline void StoreLE64(uint8_t* p, uint64_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  std::memcpy(p, &v, 8);
}

// Size of an S-box set as the entry points pass it: S-boxes 0..3, 256 bytes each.
constexpr size_t kDstuSboxSetSize = 1024;

// Lookup tables of one S-box set. T[j][x] is S_(j mod 4)(x) placed in byte
// row j and multiplied by MDS column j; IT[j][x] the same with the inverse
// S-box and the inverse MDS matrix.
struct DstuTables {
  uint64_t T[8][256];
  uint64_t IT[8][256];
  uint8_t S[4][256];
  uint8_t IS[4][256];

  // The tables of the standard S-boxes, built once.
  static std::shared_ptr<const DstuTables> Standard();
  // Tables of a custom set; null when an S-box is not a permutation.
  static std::shared_ptr<const DstuTables> Make(const uint8_t* sboxes);
  // The standard set in the 1024-byte form.
  static const uint8_t* StandardSboxes();
  // Multiplies a column (8 bytes as a word) by the inverse MDS matrix.
  uint64_t InvMix(uint64_t w) const;
};

class Dstu7624 {
 public:
  static constexpr size_t kMaxBlockWords = 8;

  Dstu7624();
  ~Dstu7624();
  Dstu7624(const Dstu7624&) = delete;
  Dstu7624& operator=(const Dstu7624&) = delete;

  static bool ValidSizes(size_t blockBits, size_t keyBits);

  // Selects an S-box set (1024 bytes; null = standard); false when invalid.
  // A key already set is expanded again.
  bool SetSbox(const uint8_t* sboxes);
  const DstuTables& Tables() const { return *m_tables; }
  // Expands `key` (keyBits / 8 bytes); false on invalid sizes.
  bool SetKey(size_t blockBits, size_t keyBits, const uint8_t* key);
  bool HasKey() const { return m_rounds != 0; }
  size_t BlockBytes() const { return m_nb * 8; }
  size_t BlockWords() const { return m_nb; }

  // One block as words; in and out may be the same array.
  void EncryptWords(const uint64_t* in, uint64_t* out) const;
  void DecryptWords(const uint64_t* in, uint64_t* out) const;
  // `blocks` whole blocks of bytes; in and out may be the same.
  void EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const;
  void DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const;

  void Clear();

 private:
  void ExpandKey(const uint8_t* key);

  std::shared_ptr<const DstuTables> m_tables;
  size_t m_nb = 0, m_nk = 0, m_rounds = 0;
  uint64_t m_rk[19][kMaxBlockWords];   // round keys
  uint64_t m_drk[19][kMaxBlockWords];  // inverse-mixed middle round keys for decryption
  uint64_t m_key[16];                  // kept for re-expansion under another S-box set
};

}  // namespace ovalgo
