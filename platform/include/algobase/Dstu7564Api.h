#ifndef ALGOBASE_DSTU7564API_H
#define ALGOBASE_DSTU7564API_H
/* DSTU 7564 (Kupyna) hashing and its MAC, as exported by algobase.
 *
 * Every function returns non-zero on success and zero on failure; the
 * AcquireState functions return a state handle, or null on failure. No
 * function throws. States are released (and wiped) with their ReleaseState.
 *
 * Numbers set or read through Set/GetStateParameters are passed as a pointer
 * to a DWORD (64 bits). Byte strings are passed as a pointer to their first
 * byte; their length follows from the state (see each kind). */

#include "winport.h"
#include "AlgobaseEntries.h" /* PFN_<name> of every entry point */

#ifdef __cplusplus
extern "C" {
#endif

/* Hash state kinds. */
enum {
  DSTU7564_KIND_SBOX = 1,      /* set: 1024 bytes, S-boxes 0..3 (256 bytes each); optional */
  DSTU7564_KIND_HASH_BITS = 2, /* set/get: hash size in bits, 8..512 in steps of 8; restarts the hash */
  DSTU7564_KIND_HASH = 3       /* get: the hash value, hash bits / 8 bytes, after FinalizeHash */
};

/* HMAC state kinds. */
enum {
  DSTU7564HMAC_KIND_SBOX = 1,       /* set: 1024 bytes; optional */
  DSTU7564HMAC_KIND_MAC_BITS = 2,   /* set/get: MAC size in bits (256, 384, 512 for the standard's MAC) */
  DSTU7564HMAC_KIND_KEY = 3,        /* set: the key, key-length bytes (default: MAC bits / 8); starts the MAC */
  DSTU7564HMAC_KIND_ALGORITHM = 4,  /* set/get: 0 = the standard's keyed MAC (default), 1 = HMAC (RFC 2104 over DSTU 7564) */
  DSTU7564HMAC_KIND_KEY_LENGTH = 5, /* set/get: key length in bytes for kind 3 (HMAC: any; standard MAC: MAC bits / 8) */
  DSTU7564HMAC_KIND_MAC = 6         /* get: the MAC value, MAC bits / 8 bytes, after FinalizeDataMac */
};

/* DSTU7564SelfTest runs the known-answer tests and returns non-zero when all pass. */
OV_EXPORT BOOL DSTU7564SelfTest(void);
/* DSTU7564AcquireState returns a new hash state of 256 bits with the standard
 * S-boxes, or null. The caller frees it with DSTU7564ReleaseState. */
OV_EXPORT HANDLE DSTU7564AcquireState(void);
/* DSTU7564ReleaseState wipes and frees `state`; null is accepted. */
OV_EXPORT BOOL DSTU7564ReleaseState(HANDLE state);
/* DSTU7564SetStateParameters stores one parameter (`kind`, see above). A
 * failure leaves the state as it was. */
OV_EXPORT BOOL DSTU7564SetStateParameters(HANDLE state, const void* value, UINT kind);
/* DSTU7564GetStateParameters copies one parameter into `buffer`. */
OV_EXPORT BOOL DSTU7564GetStateParameters(HANDLE state, void* buffer, UINT kind);
/* DSTU7564HashData hashes the first `bits` bits of `data` (most significant
 * bit of each byte first). Only the last piece of a message may have a
 * length that is not a multiple of 8. */
OV_EXPORT BOOL DSTU7564HashData(const BYTE* data, DWORD bits, HANDLE state);
/* DSTU7564FinalizeHash completes the hash; kind 3 then reads it. The state
 * starts a new message with the same parameters on the next HashData. */
OV_EXPORT BOOL DSTU7564FinalizeHash(HANDLE state);

/* The MAC functions mirror the hash ones; the key (kind 3) must be set after
 * the MAC size, algorithm and key length, and before any data. */
OV_EXPORT BOOL DSTU7564HMACSelfTest(void);
OV_EXPORT HANDLE DSTU7564HMACAcquireState(void);
OV_EXPORT BOOL DSTU7564HMACReleaseState(HANDLE state);
OV_EXPORT BOOL DSTU7564HMACSetStateParameters(HANDLE state, const void* value, UINT kind);
OV_EXPORT BOOL DSTU7564HMACGetStateParameters(HANDLE state, void* buffer, UINT kind);
/* DSTU7564HMACUpdateData adds `bits` bits of `data`; a multiple of 8. */
OV_EXPORT BOOL DSTU7564HMACUpdateData(const BYTE* data, DWORD bits, HANDLE state);
/* DSTU7564HMACFinalizeDataMac completes the MAC; kind 6 then reads it. The
 * state starts a new message under the same key on the next UpdateData. */
OV_EXPORT BOOL DSTU7564HMACFinalizeDataMac(HANDLE state);

#ifdef __cplusplus
}
#endif
#endif
