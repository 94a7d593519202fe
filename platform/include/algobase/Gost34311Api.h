#ifndef ALGOBASE_GOST34311API_H
#define ALGOBASE_GOST34311API_H
/* GOST 34.311-95 hashing and its HMAC, as exported by algobase.
 *
 * Every function returns non-zero on success and zero on failure; the
 * AcquireState functions return a state handle, or null. No function throws.
 * States are released (and wiped) with their ReleaseState.
 *
 * S-boxes are the 64-byte packed GOST 28147 form (see Gost28147Api.h); the
 * default is DKE No. 1. Start vectors, hashes and MACs are 32 bytes, in the
 * byte order of the national libraries (the printed number little-endian).
 * The empty message is hashed as one all-zero block, as the national
 * libraries do. */

#include "winport.h"
#include "AlgobaseEntries.h" /* PFN_<name> of every entry point */

#ifdef __cplusplus
extern "C" {
#endif

/* Hash state kinds. */
enum {
  GOST34311_KIND_SBOX = 1,         /* set/get: 64 bytes (set null: DKE No. 1); restarts the hash */
  GOST34311_KIND_START_VECTOR = 2, /* set: 32 bytes, restarts the hash; get: the start vector while a message is open */
  GOST34311_KIND_HASH = 2          /* get after FinalizeHash: the 32-byte hash */
};

/* HMAC state kinds. */
enum {
  GOST34311HMAC_KIND_SBOX = 1,         /* set/get: 64 bytes (set null: DKE No. 1) */
  GOST34311HMAC_KIND_START_VECTOR = 2, /* set/get: 32 bytes */
  GOST34311HMAC_KIND_KEY = 3,          /* set: the 32-byte key; starts the MAC */
  GOST34311HMAC_KIND_MAC = 4           /* get after FinalizeDataMac: the 32-byte MAC */
};

/* GOST34311SelfTest runs the known-answer tests; non-zero when all pass. */
OV_EXPORT BOOL GOST34311SelfTest(void);
/* GOST34311AcquireState returns a new hash state (DKE No. 1, zero start
 * vector), or null; freed with GOST34311ReleaseState. */
OV_EXPORT HANDLE GOST34311AcquireState(void);
/* GOST34311ReleaseState wipes and frees `state`; null is accepted. */
OV_EXPORT BOOL GOST34311ReleaseState(HANDLE state);
/* GOST34311SetStateParameters stores one parameter (`kind`, see above). A
 * failure leaves the state as it was. */
OV_EXPORT BOOL GOST34311SetStateParameters(HANDLE state, const void* value, UINT kind);
/* GOST34311GetStateParameters copies one parameter into `buffer`. */
OV_EXPORT BOOL GOST34311GetStateParameters(HANDLE state, void* buffer, UINT kind);
/* GOST34311HashData hashes `size` more bytes of the message. After a
 * FinalizeHash it starts a new message with the same S-box and start vector. */
OV_EXPORT BOOL GOST34311HashData(const BYTE* data, DWORD size, HANDLE state);
/* GOST34311FinalizeHash completes the hash; it writes the 32 bytes to `hash`
 * when that is not null, and kind 2 reads them afterwards. */
OV_EXPORT BOOL GOST34311FinalizeHash(BYTE* hash, HANDLE state);

/* GOST34311HMACSelfTest runs the known-answer tests; non-zero when all pass. */
OV_EXPORT BOOL GOST34311HMACSelfTest(void);
/* GOST34311HMACAcquireState returns a new HMAC state (DKE No. 1, zero start
 * vector, no key), or null; freed with GOST34311HMACReleaseState. */
OV_EXPORT HANDLE GOST34311HMACAcquireState(void);
OV_EXPORT BOOL GOST34311HMACReleaseState(HANDLE state);
/* S-box and start vector are set before the key; the key starts the MAC. */
OV_EXPORT BOOL GOST34311HMACSetStateParameters(HANDLE state, const void* value, UINT kind);
OV_EXPORT BOOL GOST34311HMACGetStateParameters(HANDLE state, void* buffer, UINT kind);
/* GOST34311HMACUpdateData adds `size` bytes; needs the key. */
OV_EXPORT BOOL GOST34311HMACUpdateData(const BYTE* data, DWORD size, HANDLE state);
/* GOST34311HMACFinalizeDataMac completes the MAC; kind 4 then reads it. The
 * next UpdateData starts a new message under the same key. */
OV_EXPORT BOOL GOST34311HMACFinalizeDataMac(HANDLE state);

#ifdef __cplusplus
}
#endif
#endif
