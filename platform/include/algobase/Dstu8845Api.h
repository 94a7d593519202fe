#ifndef ALGOBASE_DSTU8845API_H
#define ALGOBASE_DSTU8845API_H
/* DSTU 8845 (Strumok) stream cipher, as exported by algobase.
 *
 * Every function returns non-zero on success and zero on failure; the
 * AcquireState function returns a state handle, or null. No function throws.
 * Numbers are passed as a pointer to a DWORD (64 bits). Keys and IVs are
 * byte strings of 64-bit words, each written little-endian, word 0 first; the
 * data is XORed with the key-stream words written little-endian. */

#include "winport.h"
#include "AlgobaseEntries.h" /* PFN_<name> of every entry point */

#ifdef __cplusplus
extern "C" {
#endif

enum {
  DSTU8845_KIND_SBOX = 1,        /* set: 1024 bytes, S-boxes 0..3 of the T-tables; optional */
  DSTU8845_KIND_KEY_BITS = 2,    /* set/get: 256 or 512 */
  DSTU8845_KIND_KEY = 3,         /* set: key bits / 8 bytes */
  DSTU8845_KIND_IV = 4,          /* set: 32 bytes; (re)starts the key stream at offset 0 */
  DSTU8845_KIND_OFFSET = 5,      /* set/get: position in the key stream in bytes */
  DSTU8845_KIND_OFFSET_WORDS = 6,/* set/get: position in the key stream in 64-bit words */
  DSTU8845_KIND_SBOX_SIZE = 7,   /* get: 1024 */
  DSTU8845_KIND_SBOX_DATA = 8    /* set/get: the S-box set as for kind 1 */
};

OV_EXPORT BOOL DSTU8845SelfTest(void);
/* DSTU8845AcquireState returns a new state (256-bit key, none set yet). */
OV_EXPORT HANDLE DSTU8845AcquireState(void);
/* DSTU8845ReleaseState wipes and frees `state`. */
OV_EXPORT BOOL DSTU8845ReleaseState(HANDLE state);
OV_EXPORT BOOL DSTU8845SetStateParameters(HANDLE state, const void* value, UINT kind);
OV_EXPORT BOOL DSTU8845GetStateParameters(HANDLE state, void* buffer, UINT kind);
/* DSTU8845EncryptData XORs `bytes` of `data` with the key stream from the
 * current position, which then advances; encryption and decryption alike.
 * Needs the key and the IV. */
OV_EXPORT BOOL DSTU8845EncryptData(BYTE* data, DWORD bytes, HANDLE state);

#ifdef __cplusplus
}
#endif
#endif
