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

// First rows of the circulant MDS matrix and of its inverse.
inline constexpr uint8_t kDstuMdsRow[8] = {0x01, 0x01, 0x05, 0x01, 0x08, 0x06, 0x07, 0x04};
inline constexpr uint8_t kDstuInvMdsRow[8] = {0xAD, 0x95, 0x76, 0xA8, 0x2F, 0x49, 0xD7, 0xCA};

// Multiplication by c in the cipher's field as the 8x8 bit matrix of GFNI's
// affine transform (byte 7-i selects the input bits of output bit i).
uint64_t DstuMulMatrix(uint8_t c);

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
  // Four consecutive blocks (4 * BlockWords() words) at once.
  void Encrypt4Words(const uint64_t* in, uint64_t* out) const;
  void Decrypt4Words(const uint64_t* in, uint64_t* out) const;
  // `blocks` whole blocks of bytes; in and out may be the same. Many blocks
  // go through the byte-sliced vector form where the processor has it.
  void EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const;
  void DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const;
  // The number of blocks EncryptBlocks best takes at once (64 with the vector form).
  size_t PreferredBlocks() const;

  void Clear();

 private:
  void ExpandKey(const uint8_t* key);

  std::shared_ptr<const DstuTables> m_tables;
  size_t m_nb = 0, m_nk = 0, m_rounds = 0;
  uint64_t m_rk[19][kMaxBlockWords];   // round keys
  uint64_t m_drk[19][kMaxBlockWords];  // inverse-mixed middle round keys for decryption
  uint64_t m_key[16];                  // kept for re-expansion under another S-box set
};

// ---- Modes of operation. Every function works in place on whole bytes and
// takes a keyed cipher; none allocates.

// CTR: counter block E(IV) + 1 + index (the block taken as one little-endian
// number); the gamma is E(counter). Streams across calls.
class Dstu7624Ctr {
 public:
  ~Dstu7624Ctr();
  void Start(const Dstu7624& c, const uint8_t* iv);
  // Continues from block `index` (0 = the first block after the IV).
  void Seek(uint64_t index);
  uint64_t Position() const { return m_index; }
  void Process(const Dstu7624& c, uint8_t* data, size_t bytes);

 private:
  uint64_t m_base[Dstu7624::kMaxBlockWords] = {};
  uint64_t m_ks[Dstu7624::kMaxBlockWords] = {};
  uint64_t m_index = 0;  // next block to generate
  size_t m_used = 0;     // bytes of m_ks consumed; block bytes = none left
  size_t m_bb = 0;
};

// OFB: gamma blocks E(IV), E(E(IV)), ...; streams across calls.
class Dstu7624Ofb {
 public:
  ~Dstu7624Ofb();
  void Start(const Dstu7624& c, const uint8_t* iv);
  void Process(const Dstu7624& c, uint8_t* data, size_t bytes);

 private:
  uint64_t m_reg[Dstu7624::kMaxBlockWords] = {};
  size_t m_used = 0, m_bb = 0;
};

// CFB of the standard with an s-byte segment: the gamma of a segment of L
// bytes is the last L bytes of G = E(R); the next R is G with its last s bytes
// replaced by the ciphertext segment. Streams across calls in whole
// segments; a shorter segment ends the message.
class Dstu7624Cfb {
 public:
  ~Dstu7624Cfb();
  bool Start(const Dstu7624& c, const uint8_t* iv, size_t segmentBytes);
  size_t Segment() const { return m_s; }
  bool Process(const Dstu7624& c, uint8_t* data, size_t bytes, bool decrypt);

 private:
  uint8_t m_reg[64] = {};
  size_t m_s = 0, m_bb = 0;
  bool m_ended = false;
};

// CBC with the standard's padding (80 then 00 to the block boundary, only
// when the length is not a multiple of the block). Encryption needs room for
// the padded length and returns it (0 when the buffer is too small).
size_t Dstu7624CbcEncrypt(const Dstu7624& c, const uint8_t* iv, uint8_t* data, size_t bytes, size_t capacity);
// Decrypts `bytes` (a multiple of the block); with `padded` the padding is
// checked and removed. Returns the plain length, or SIZE_MAX on bad input.
size_t Dstu7624CbcDecrypt(const Dstu7624& c, const uint8_t* iv, uint8_t* data, size_t bytes, bool padded);

// The standard's MAC (CMAC): CBC-MAC in which the last block is XORed with a
// subkey before its encryption: E(0) when it is whole, E(1) (the block holding
// the number one) when it is short and padded as for CBC (80 then 00; the
// empty message is one such block). `macBytes` of the result.
void Dstu7624Cmac(const Dstu7624& c, const uint8_t* data, size_t bytes, uint8_t* mac, size_t macBytes);

// GMAC and GCM of the standard: H = E(0), hash over GF(2^n) (n = block bits,
// polynomial x^128+x^7+x^2+x+1, x^256+x^10+x^5+x^2+1, x^512+x^8+x^5+x^2+1 on
// little-endian words) of the additional data and the ciphertext, each zero
// padded; the tag is E(hash XOR lengths) with the bit lengths of the two in
// words 0 and n/128. GCM encrypts with CTR from the IV.
void Dstu7624Gmac(const Dstu7624& c, const uint8_t* data, size_t bytes, uint8_t* mac, size_t macBytes);
void Dstu7624GcmEncrypt(const Dstu7624& c, const uint8_t* iv, uint8_t* data, size_t bytes, const uint8_t* aad,
                        size_t aadBytes, uint8_t* tag, size_t tagBytes);
// Checks the tag first; decrypts only when it matches.
bool Dstu7624GcmDecrypt(const Dstu7624& c, const uint8_t* iv, uint8_t* data, size_t bytes, const uint8_t* aad,
                        size_t aadBytes, const uint8_t* tag, size_t tagBytes);
// Selects the portable carry-less multiply even where the processor has one
// (for tests); returns whether the hardware path was in use.
bool Dstu7624UsePortableClmul(bool portable);

// CCM of the standard: tag sizes 8, 16, 32, 48 or 64 bytes (at most a block),
// length field nb bytes (1 .. block/2). Encryption writes `bytes` + tag
// bytes (needs that room); decryption takes the whole output, leaves the
// plain data followed by the tag, and returns false, leaving the buffer as
// given, when the tag does not match.
bool Dstu7624CcmEncrypt(const Dstu7624& c, const uint8_t* nonce, size_t nb, uint8_t* data, size_t bytes,
                        const uint8_t* aad, size_t aadBytes, size_t tagBytes);
bool Dstu7624CcmDecrypt(const Dstu7624& c, const uint8_t* nonce, size_t nb, uint8_t* data, size_t bytes,
                        const uint8_t* aad, size_t aadBytes, size_t tagBytes);

// XTS of the standard with one key: tweaks a * E(IV), a^2 * E(IV), ... in the
// block's field; a partial last block by ciphertext stealing. At least one block.
bool Dstu7624XtsEncrypt(const Dstu7624& c, const uint8_t* iv, uint8_t* data, size_t bytes);
bool Dstu7624XtsDecrypt(const Dstu7624& c, const uint8_t* iv, uint8_t* data, size_t bytes);

// KW of the standard. The data is extended to D = P || 0^B when its length
// is a multiple of the block B, else to P || L || 80 00.. (to a block) || 0^B,
// L the bit length of P in B/2 little-endian bytes; D is then put through
// 6(n-1) steps over its n half-blocks. Wrapped length:
size_t Dstu7624KwWrappedLength(size_t bytes, size_t blockBytes);
// Wraps in place (capacity at least the wrapped length); returns that length or 0.
size_t Dstu7624KwWrap(const Dstu7624& c, uint8_t* data, size_t bytes, size_t capacity);
// Unwraps in place; returns the plain length, or SIZE_MAX when the integrity
// check fails (the buffer is then wiped).
size_t Dstu7624KwUnwrap(const Dstu7624& c, uint8_t* data, size_t bytes);

}  // namespace ovalgo
