#ifndef ALGOBASE_PBKDFAPI_H
#define ALGOBASE_PBKDFAPI_H
/* Password-based key derivation of algobase: PBKDF2 (RFC 8018) over the
 * national hash functions and the PKCS #12 key derivation (RFC 7292,
 * appendix B) over DSTU 7564.
 *
 * Every function returns non-zero on success and zero on failure (bad
 * argument, unsupported size); on failure the key buffer holds no part of a
 * derived value. Passwords are taken as the bytes given (a PKCS #12 caller
 * passes the BMPString form with its two zero bytes). Lengths are in bytes
 * unless named bits. `iterations` must be at least 1. */

#include "winport.h"
#include "AlgobaseEntries.h" /* PFN_<name> of every entry point */

#ifdef __cplusplus
extern "C" {
#endif

/* PBKDF2DeriveKey derives `keyLength` bytes into `key` with PBKDF2 whose
 * pseudo-random function is HMAC over GOST 34.311 (32-byte blocks); `sbox` is
 * the 64-byte packed GOST 28147 S-box, or null for DKE No. 1. */
OV_EXPORT BOOL PBKDF2SelfTest(void);
OV_EXPORT BOOL PBKDF2DeriveKey(const BYTE* password, DWORD passwordLength, const BYTE* salt, DWORD saltLength,
                               DWORD iterations, BYTE* key, DWORD keyLength, const BYTE* sbox);

/* PBKDFMACDeriveKey is PBKDF2 whose pseudo-random function is HMAC over
 * DSTU 7564-256; `sbox` is a 1024-byte DSTU 7564 S-box set, or null for the
 * standard one. */
OV_EXPORT BOOL PBKDFMACSelfTest(void);
OV_EXPORT BOOL PBKDFMACDeriveKey(const BYTE* password, DWORD passwordLength, const BYTE* salt, DWORD saltLength,
                                 DWORD iterations, BYTE* key, DWORD keyLength, const BYTE* sbox);

/* PKCS5PBKDF2DSTU7564DeriveKey is PBKDF2 with HMAC over DSTU 7564 of
 * `hashBits` bits (8..512 in steps of 8); `sbox` as for PBKDFMACDeriveKey. */
OV_EXPORT BOOL PKCS5PBKDF2DSTU7564SelfTest(void);
OV_EXPORT BOOL PKCS5PBKDF2DSTU7564DeriveKey(const BYTE* password, DWORD passwordLength, const BYTE* salt,
                                            DWORD saltLength, DWORD iterations, const BYTE* sbox, DWORD hashBits,
                                            BYTE* key, DWORD keyLength);

/* PKCS12PBKDFDSTU7564DeriveKey is the PKCS #12 derivation with purpose `id`
 * (1 key, 2 IV, 3 MAC key) over DSTU 7564 of `hashBits` bits (hash block:
 * the DSTU 7564 state, 64 bytes up to 256 bits, 128 above). */
OV_EXPORT BOOL PKCS12PBKDFDSTU7564SelfTest(void);
OV_EXPORT BOOL PKCS12PBKDFDSTU7564DeriveKey(const BYTE* password, DWORD passwordLength, const BYTE* salt,
                                            DWORD saltLength, DWORD iterations, DWORD id, DWORD hashBits,
                                            BYTE* key, DWORD keyLength);

#ifdef __cplusplus
}
#endif
#endif
