#ifndef ALGOBASE_DSTU4145API_H
#define ALGOBASE_DSTU4145API_H
/* DSTU 4145-2002 signatures, keys and two-party signing, as exported by
 * algobase.
 *
 * Every function returns non-zero on success and zero on failure; the
 * AcquireState function returns a state handle, or null. No function throws.
 *
 * Formats (all numbers and field elements little-endian):
 * - parameters and record: DSTU4145Parameters / DSTU4145ParametersRecord
 *   (Dstu4145Records.h); elements of a normal-basis curve are given in that
 *   basis, coefficient of the first basis element in the top bit.
 * - public key (76 bytes): the point Q = -dP compressed (x with bit 0
 *   replaced by Tr(y/x)) in ceil(m/32) 32-bit words, the rest zero.
 * - L = 2 * ceil(bits(N) / 16) bytes: private key d (L bytes), signature
 *   r || s (2L bytes, each half L bytes: the standard's encoding, as the
 *   national CMS profile carries it), two-party values (76 bytes).
 * - hash: 32 bytes by default, or 4 * (kind 18) bytes, or the length given in
 *   the kind's upper 16 bits; the bytes as the hash function outputs them;
 *   h = the low m bits of that little-endian number (1 when zero).
 * - field elements of Trace/HalfTrace/SolveQuadEqual: ceil(m/32) words.
 * - dense parameters (kind 28): bytes 0..3 m, 4..7 A, 8..19 the exponents
 *   after m, 20..23 cofactor (0 = derive from m and N), 24..27 the value of
 *   kind 20 (written by the facade), 28..31 nBytes; then B (ceil(m/8) bytes),
 *   N (nBytes), the compressed base point (ceil(m/8) bytes). m up to 640.
 * - dense private key (29): any length; dense public key (30): the
 *   compressed point in ceil(m/8) bytes; dense signature (31): r || s, 2L.
 * The byte-string kinds accept the length in the kind's upper 16 bits:
 * DSTU4145_KIND(base, length). Numbers (kinds 18, 20) are 32-bit. */

#include "winport.h"
#include "AlgobaseEntries.h" /* PFN_<name> of every entry point */
#include "Dstu4145Records.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  DSTU4145_KIND_PARAMETERS = 2,        /* set: DSTU4145Parameters (100 bytes) */
  DSTU4145_KIND_RECORD = 3,            /* set: DSTU4145ParametersRecord (156 bytes) */
  DSTU4145_KIND_PRIVATE_KEY = 5,       /* set/get: d, L bytes */
  DSTU4145_KIND_PUBLIC_KEY = 6,        /* set/get: 76 bytes */
  DSTU4145_KIND_GENERATOR = 8,         /* set: the generator handle itself as the value */
  DSTU4145_KIND_SIGNATURE = 9,         /* get: r || s, 2L bytes; set: also halves of ceil(bits(N)/8) bytes or more */
  DSTU4145_KIND_HASH = 12,             /* set: the hash */
  DSTU4145_KIND_COUPLE_R = 16,         /* set/get: a two-party R (76 bytes) */
  DSTU4145_KIND_HASH_WORDS = 18,       /* set: hash length in 32-bit words (1..16) */
  DSTU4145_KIND_VALUE = 20,            /* get: 32-bit bit length of N of the parameters set */
  DSTU4145_KIND_DENSE_PARAMETERS = 28, /* set: dense parameters */
  DSTU4145_KIND_DENSE_PRIVATE_KEY = 29,
  DSTU4145_KIND_DENSE_PUBLIC_KEY = 30,
  DSTU4145_KIND_DENSE_SIGNATURE = 31
};
#define DSTU4145_KIND(base, length) ((UINT)(((UINT)(length) << 16) | (UINT)(base)))

#define DSTU4145_PUBLIC_KEY_BYTES 76
#define DSTU4145_COUPLE_VALUE_BYTES 76 /* party value, R, S and the work buffer */
#define DSTU4145_MAX_SIGNATURE_BYTES 160

/* AcquireState modes. */
#define DSTU4145_MODE_COMPUTE 0
#define DSTU4145_MODE_CHECK 1
/* DSTU4145GenerateParameters modes. */
#define DSTU4145_GENERATE_PUBLIC_KEY 2
#define DSTU4145_GENERATE_KEY_PAIR 3

/* DSTU4145SelfTest runs the known-answer tests; non-zero when all pass. */
OV_EXPORT BOOL DSTU4145SelfTest(void);
/* DSTU4145AcquireState returns a new state, or null. `mode` is 0 (compute)
 * or 1 (check); in both the parameters are checked in full when set (once
 * per distinct parameter set in the process). `reserved` must be 0. Freed
 * with DSTU4145ReleaseState, which wipes it. */
OV_EXPORT HANDLE DSTU4145AcquireState(UINT mode, DWORD reserved);
OV_EXPORT BOOL DSTU4145ReleaseState(HANDLE state);
/* DSTU4145SetStateParameters stores one value (see the kinds). Setting the
 * parameters (2, then 3, or 28) checks them; keys and signatures are checked
 * against them when set. A refused value leaves the state as it was. */
OV_EXPORT BOOL DSTU4145SetStateParameters(HANDLE state, const void* value, UINT kind);
/* DSTU4145GetStateParameters copies one value into `buffer`. */
OV_EXPORT BOOL DSTU4145GetStateParameters(HANDLE state, void* buffer, UINT kind);
/* DSTU4145GenerateParameters with mode 3 makes a key pair (needs kind 8),
 * with mode 2 the public key of the private key set (kind 6 to read). */
OV_EXPORT BOOL DSTU4145GenerateParameters(HANDLE state, UINT mode);
/* DSTU4145SignHash signs kind 12 with kind 5, drawing the random value from
 * kind 8; the signature is read as kind 9. */
OV_EXPORT BOOL DSTU4145SignHash(HANDLE state);
/* DSTU4145VerifySignature: non-zero when kind 9 is a valid signature of kind
 * 12 under kind 6. */
OV_EXPORT BOOL DSTU4145VerifySignature(HANDLE state);
/* DSTU4145Trace writes Tr(x) (0 or 1) of the field element `x` of the
 * parameters in `state`. */
OV_EXPORT BOOL DSTU4145Trace(const void* x, UINT* trace, HANDLE state);
/* DSTU4145HalfTrace writes the half-trace of `x` (odd m only). */
OV_EXPORT BOOL DSTU4145HalfTrace(const void* x, void* halfTrace, HANDLE state);
/* DSTU4145SolveQuadEqual solves z^2 + u z = w; zero when there is no
 * solution. Of the two solutions z and z + u, the one with bit 0 clear. */
OV_EXPORT BOOL DSTU4145SolveQuadEqual(const void* u, const void* w, void* z, HANDLE state);
/* DSTU4145IsDenseNumbersSupported: non-zero (the dense kinds are supported). */
OV_EXPORT BOOL DSTU4145IsDenseNumbersSupported(void);

/* Two-party signing. Each party holds a share d_i of d = d1 + d2 mod N and
 * never gives it out; the common public key is Q = Q1 + Q2 = -dP. */
OV_EXPORT BOOL DSTU4145CoupleSelfTest(void);
/* DSTU4145CoupleMakeCommonKeyQ: kind 6 of the state (the second public key)
 * becomes Q1 + Q2 with `firstPublicKey`; read it as kind 6. */
OV_EXPORT BOOL DSTU4145CoupleMakeCommonKeyQ(HANDLE state, const BYTE* firstPublicKey);
/* DSTU4145CoupleMakeSignR draws this party's random e_i (into the secret
 * `partyValue`, 76 bytes, kept by the party and wiped after the signature)
 * and makes R_i = e_i P (kind 16). */
OV_EXPORT BOOL DSTU4145CoupleMakeSignR(HANDLE state, BYTE* partyValue);
/* DSTU4145CoupleMakeCommonSignR: with kind 12 (hash) set and the party's own
 * R in kind 16, the common R = r of the point R_own + `peerR`, into
 * `commonR`; it also becomes kind 16. */
OV_EXPORT BOOL DSTU4145CoupleMakeCommonSignR(HANDLE state, const BYTE* partyValue, const BYTE* peerR, BYTE* commonR);
/* DSTU4145CoupleMakeSignS: s_i = e_i + d_i r mod N with the share in kind 5
 * and the common R in kind 16. A party value serves one signature only. */
OV_EXPORT BOOL DSTU4145CoupleMakeSignS(HANDLE state, const BYTE* partyValue, BYTE* s);
/* DSTU4145CoupleMakeCommonSignS: s = s1 + s2 mod N; kept in the state too. */
OV_EXPORT BOOL DSTU4145CoupleMakeCommonSignS(HANDLE state, const BYTE* ownS, const BYTE* peerS, BYTE* commonS);
/* DSTU4145CoupleMakeCommonSign: the signature (r, s) of the common R and S
 * into kind 9; checked against kind 6 when a public key is set. `work` is a
 * 76-byte scratch buffer, wiped. */
OV_EXPORT BOOL DSTU4145CoupleMakeCommonSign(HANDLE state, const BYTE* partyValue, BYTE* work);

#ifdef __cplusplus
}
#endif

#endif
