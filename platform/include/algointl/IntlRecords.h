#ifndef ALGOINTL_INTLRECORDS_H
#define ALGOINTL_INTLRECORDS_H
/* Records of the international provider algointl: parameters, keys and
 * signatures as the provider, the CSPI facade, asnforms and the tests all
 * read them. One definition, here.
 *
 * Numbers are kept in "word form": 32-bit words, most significant word
 * first, each word little-endian, the number starting at the beginning of
 * its field and the rest of the field zero. How many words a number takes
 * comes from the record (RSA) or from the parameters (DSA, ECDSA):
 * (bits + 31) / 32. */

#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* ---- RSA ----------------------------------------------------------------
 * Parameters: two little-endian 32-bit words, modulus bits and hash bits.
 * A key field is 600 bytes: a little-endian 32-bit count of words (at most
 * 149), then the number in word form. The private key is eight fields
 * n, e, d, p, q, d mod (p-1), d mod (q-1), q^-1 mod p; its first two fields
 * are the public key. A signature is one field. */
#define INTL_RSA_PARAMETERS_SIZE 8
#define INTL_RSA_FIELD_SIZE 600
#define INTL_RSA_FIELD_MAX_WORDS 149
#define INTL_RSA_PUBLIC_KEY_SIZE (2 * INTL_RSA_FIELD_SIZE)
#define INTL_RSA_PRIVATE_KEY_SIZE (8 * INTL_RSA_FIELD_SIZE)
#define INTL_RSA_SIGNATURE_SIZE INTL_RSA_FIELD_SIZE
#define INTL_RSA_MAX_MODULUS_BITS 4096
#define INTL_RSA_MIN_MODULUS_BITS 1024

typedef struct IntlRSAParameters {
  uint32_t dwModulusBits;
  uint32_t dwHashBits;
} IntlRSAParameters;

/* Scheme words of RSA state kind 16: signatures use PKCS#1 v1.5 unless the
 * word says PSS (MGF1 with the parameters' hash, salt as long as the hash);
 * encryption uses PKCS#1 v1.5 unless it says OAEP (the parameters' hash). */
#define INTL_RSA_SCHEME_PKCS1 0
#define INTL_RSA_SCHEME_PSS 21
#define INTL_RSA_SCHEME_OAEP 22
/* Modes of RSADecryptData. */
#define INTL_RSA_DECRYPT_PKCS1 0
#define INTL_RSA_DECRYPT_OAEP 1

/* ---- DSA and DH ---------------------------------------------------------
 * Parameters (1208 bytes): u32 bits of p, u32 bits of q, then p, q and g in
 * 400-byte fields. Private key x: one 400-byte field of q's words; public key
 * y: one field of p's words; signature: r and s, two fields of q's words. The
 * DH shared secret is big-endian, as many bytes as p has. */
#define INTL_DSA_FIELD_SIZE 400
#define INTL_DSA_PARAMETERS_SIZE (8 + 3 * INTL_DSA_FIELD_SIZE)
#define INTL_DSA_PRIVATE_KEY_SIZE INTL_DSA_FIELD_SIZE
#define INTL_DSA_PUBLIC_KEY_SIZE INTL_DSA_FIELD_SIZE
#define INTL_DSA_SIGNATURE_SIZE (2 * INTL_DSA_FIELD_SIZE)
#define INTL_DH_SECRET_SIZE INTL_DSA_FIELD_SIZE
#define INTL_DSA_MAX_HASH_SIZE 64

typedef struct IntlDSAParameters {
  uint32_t dwPBits;
  uint32_t dwQBits;
  uint8_t bP[INTL_DSA_FIELD_SIZE];
  uint8_t bQ[INTL_DSA_FIELD_SIZE];
  uint8_t bG[INTL_DSA_FIELD_SIZE];
} IntlDSAParameters;

/* ---- ECDSA and ECDH -----------------------------------------------------
 * Parameters (540 bytes) of a curve y^2 = x^3 + ax + b over GF(p) with
 * cofactor 1: u32 0x10000 + field bits, u32 0, p, a and b in 100-byte
 * fields, then (at byte 308, the part ECDH takes as its second pointer) the
 * base point x, y and the order n in 76-byte fields, and at byte 536 the
 * hash bits paired with the curve. Every number has the field's word count,
 * the order included.
 * Private key d: one 76-byte field. Public key: x and y, two 76-byte
 * fields. Signature: r and s, two 76-byte fields. The ECDH shared secret is
 * the x coordinate, big-endian, (field bits + 7) / 8 bytes. */
#define INTL_EC_LARGE_FIELD_SIZE 100
#define INTL_EC_FIELD_SIZE 76
#define INTL_ECDSA_PARAMETERS_SIZE 540
#define INTL_ECDSA_POINT_PART_OFFSET 308
#define INTL_ECDSA_PRIVATE_KEY_SIZE INTL_EC_FIELD_SIZE
#define INTL_ECDSA_PUBLIC_KEY_SIZE (2 * INTL_EC_FIELD_SIZE)
#define INTL_ECDSA_SIGNATURE_SIZE (2 * INTL_EC_FIELD_SIZE)
#define INTL_ECDH_SECRET_SIZE 68
#define INTL_ECDSA_MAX_HASH_SIZE 64
#define INTL_ECDSA_PRIME_FIELD_TAG 0x10000u
#define INTL_EC_MAX_FIELD_BITS 521

typedef struct IntlECDSAParameters {
  uint32_t dwFieldTag; /* 0x10000 + field bits */
  uint32_t dwReserved;
  uint8_t bP[INTL_EC_LARGE_FIELD_SIZE];
  uint8_t bA[INTL_EC_LARGE_FIELD_SIZE];
  uint8_t bB[INTL_EC_LARGE_FIELD_SIZE];
  uint8_t bGx[INTL_EC_FIELD_SIZE];
  uint8_t bGy[INTL_EC_FIELD_SIZE];
  uint8_t bN[INTL_EC_FIELD_SIZE];
  uint32_t dwHashBits;
} IntlECDSAParameters;

/* Two-party ECDSA. The domain parameters may also come as the 536-byte
 * couple parameter record: the ECDSA record with a 64-bit little-endian
 * field bit count in place of its first two words and no hash-bits word.
 * ECDSA states take either form as kind 1.
 *
 * The first party's couple record (4800 bytes) holds its Paillier key:
 * bytes 0..3 the version (1, little-endian), 4..7 the modulus bits (2048),
 * at 344 the modulus N (256 bytes, big-endian), at 600 and 728 its primes
 * p and q (128 bytes each, big-endian), the rest zero. Its first 600 bytes
 * are the public part; the second party sees only N of it. Ciphertexts mod
 * N^2 are 512 bytes, big-endian. The step values are ECDSA records: the
 * first party's nonce point is a public key record, r a key field, the
 * signature r and s fields. AlgointlCouple.cpp has the protocol. */
#define INTL_ECDSA_COUPLE_PARAMETERS_SIZE 536
#define INTL_COUPLE_RECORD_SIZE 4800
#define INTL_COUPLE_PUBLIC_RECORD_SIZE 600
#define INTL_COUPLE_VERSION 1
#define INTL_COUPLE_MODULUS_BITS 2048
#define INTL_COUPLE_MODULUS_OFFSET 344
#define INTL_COUPLE_MODULUS_SIZE 256
#define INTL_COUPLE_PRIME_P_OFFSET 600
#define INTL_COUPLE_PRIME_Q_OFFSET 728
#define INTL_COUPLE_PRIME_SIZE 128
#define INTL_COUPLE_CIPHERTEXT_SIZE 512
#define INTL_COUPLE_VALUE_SIZE 152 /* the first party's kept nonce (kind 13) */
#define INTL_COUPLE_STEP_SIZE INTL_ECDSA_PUBLIC_KEY_SIZE

typedef struct IntlECDSACoupleParameters {
  uint64_t qwFieldBits;
  uint8_t bP[INTL_EC_LARGE_FIELD_SIZE];
  uint8_t bA[INTL_EC_LARGE_FIELD_SIZE];
  uint8_t bB[INTL_EC_LARGE_FIELD_SIZE];
  uint8_t bGx[INTL_EC_FIELD_SIZE];
  uint8_t bGy[INTL_EC_FIELD_SIZE];
  uint8_t bN[INTL_EC_FIELD_SIZE];
} IntlECDSACoupleParameters;

/* Word 24 of an ECDSA state: how a hash longer than the order is taken. The
 * only rule is FIPS 186-4's (its leftmost bits). */
#define INTL_ECDSA_HASH_LEFTMOST_BITS 1

/* ---- Symmetric ciphers ------------------------------------------------- */
#define INTL_TDEA_KEY_SIZE 24
#define INTL_TDEA_BLOCK_SIZE 8
#define INTL_AES_BLOCK_SIZE 16
#define INTL_AES_GCM_TAG_SIZE 16
#define INTL_RC2_BLOCK_SIZE 8
#define INTL_SHA1_HMAC_KEY_SIZE 20
#define INTL_PBKDF2I_KEY_SIZE 20 /* PBKDF2IDeriveKey: HMAC-SHA-1, one block */

/* AES state kind 7: CBC-MAC parameters. Mode 1 is CBC-MAC from the IV over
 * the data zero-padded to the block (ISO/IEC 9797-1 algorithm 1, padding 1);
 * the MAC is the leftmost MAC bits of the last block. TDEAGetDataMAC
 * computes the same with TDEA. */
typedef struct IntlAESMACParameters {
  uint8_t bIV[16];
  uint32_t dwIVBits;
  uint32_t dwMode;
} IntlAESMACParameters;
#define INTL_AES_MAC_CBC 1

/* AES state kind 9: GCM parameters; setting it starts a message (the key
 * must be set first) and takes in the additional data. */
typedef struct IntlAESGCMParameters {
  const uint8_t* pIV;
  uint64_t qwIVLength;
  const uint8_t* pAAD;
  uint64_t qwAADLength;
} IntlAESGCMParameters;

/* AESExpandKey's record: opaque to callers. */
#define INTL_AES_EXPANDED_KEY_SIZE 256

#ifdef __cplusplus
static_assert(sizeof(IntlRSAParameters) == INTL_RSA_PARAMETERS_SIZE, "RSA parameters");
static_assert(sizeof(IntlDSAParameters) == INTL_DSA_PARAMETERS_SIZE, "DSA parameters");
static_assert(sizeof(IntlECDSAParameters) == INTL_ECDSA_PARAMETERS_SIZE, "ECDSA parameters");
static_assert(offsetof(IntlECDSAParameters, bGx) == INTL_ECDSA_POINT_PART_OFFSET, "ECDH second pointer");
static_assert(offsetof(IntlECDSAParameters, dwHashBits) == 536, "hash bits word");
static_assert(sizeof(IntlECDSACoupleParameters) == INTL_ECDSA_COUPLE_PARAMETERS_SIZE, "couple parameters");
static_assert(offsetof(IntlECDSACoupleParameters, bP) == offsetof(IntlECDSAParameters, bP), "same numbers");
static_assert(sizeof(IntlAESMACParameters) == 24, "MAC parameters");
static_assert(sizeof(IntlAESGCMParameters) == 32, "GCM parameters");

namespace intl {

inline uint32_t WordCount(uint32_t bits) { return (bits + 31) / 32; }

/* WordsFromBigEndian writes `words` words of the big-endian number `be`
 * (`len` bytes) into `field`. Returns false when the number does not fit. */
inline bool WordsFromBigEndian(const uint8_t* be, size_t len, uint32_t words, uint8_t* field) {
  while (len > 0 && *be == 0) {
    ++be;
    --len;
  }
  if (len > size_t(words) * 4) return false;
  memset(field, 0, size_t(words) * 4);
  for (size_t i = 0; i < len; ++i) {
    size_t bit = (len - 1 - i);           /* byte position from the least significant end */
    size_t word = words - 1 - bit / 4;    /* words go most significant first */
    field[word * 4 + bit % 4] = be[i];    /* each word little-endian */
  }
  return true;
}

/* BigEndianFromWords writes the `words`-word number of `field` as
 * words * 4 big-endian bytes into `be`. */
inline void BigEndianFromWords(const uint8_t* field, uint32_t words, uint8_t* be) {
  size_t len = size_t(words) * 4;
  for (size_t i = 0; i < len; ++i) {
    size_t bit = len - 1 - i;
    be[i] = field[(words - 1 - bit / 4) * 4 + bit % 4];
  }
}

inline uint32_t ReadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void WriteU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

inline uint32_t ECFieldBits(const IntlECDSAParameters& p) { return p.dwFieldTag & 0xFFFFu; }

/* RSAPrivatePartAbsent tells whether an RSA private key record carries no
 * private exponent (its field empty or zero): the record of a key whose
 * private part stays on a key device. */
inline bool RSAPrivatePartAbsent(const uint8_t* record) {
  const uint8_t* d = record + 2 * INTL_RSA_FIELD_SIZE;
  uint32_t words = ReadU32(d);
  if (words > INTL_RSA_FIELD_MAX_WORDS) return false;
  for (uint32_t i = 0; i < words * 4; ++i)
    if (d[4 + i]) return false;
  return true;
}

/* CoupleParametersFromECDSA writes the couple form of an ECDSA record. */
inline void CoupleParametersFromECDSA(const IntlECDSAParameters& p, IntlECDSACoupleParameters* out) {
  memset(out, 0, sizeof(*out));
  out->qwFieldBits = ECFieldBits(p);
  memcpy(out->bP, p.bP, sizeof(IntlECDSACoupleParameters) - offsetof(IntlECDSACoupleParameters, bP));
}

}  // namespace intl
#endif

#endif /* ALGOINTL_INTLRECORDS_H */
