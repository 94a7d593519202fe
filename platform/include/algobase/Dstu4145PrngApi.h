#ifndef ALGOBASE_DSTU4145PRNGAPI_H
#define ALGOBASE_DSTU4145PRNGAPI_H
/* The pseudo-random generator of DSTU 4145-2002 over GOST 28147-89, as
 * exported by algobase.
 *
 * Every function returns non-zero on success and zero on failure; the
 * Initialize and AcquireState functions return a generator handle, or null.
 * No function throws. A handle may be shared by threads: every call on it is
 * serialised. A handle stays valid until DSTU4145PseudoRNGDeinitialize, which
 * wipes it.
 *
 * The generator: with key K, date-time D and seed s, I = E_K(D); each step
 * computes x = E_K(I xor s), s = E_K(x xor I) and yields the lowest bit of
 * x (N1 bit 0). Bits fill each output byte from its most significant bit.
 * E_K is GOST 28147 simple substitution with the generator's S-box (64 bytes
 * packed; null: DKE No. 1). */

#include "winport.h"
#include "AlgobaseEntries.h" /* PFN_<name> of every entry point */

#ifdef __cplusplus
extern "C" {
#endif

/* State kinds of the state-based form. Output is refused until kinds 3, 4
 * and 5 have been set; changing any of kinds 2 to 5 restarts the generator. */
enum {
  DSTU4145PRNG_KIND_MODE = 1,      /* set: pointer to a 32-bit number: 0 (8-byte seed) or 1 (32-byte seed) */
  DSTU4145PRNG_KIND_SBOX = 2,      /* set: 64 bytes packed; optional (DKE No. 1) */
  DSTU4145PRNG_KIND_KEY = 3,       /* set: 32 bytes */
  DSTU4145PRNG_KIND_SEED = 4,      /* set: 8 bytes (mode 0) or 32 bytes (mode 1, folded into s by
                                      XOR of its four 8-byte words) */
  DSTU4145PRNG_KIND_DATE_TIME = 5  /* set: 8 bytes */
};

/* DSTU4145PseudoRNGSelfTest runs the known-answer tests; non-zero when all pass. */
OV_EXPORT BOOL DSTU4145PseudoRNGSelfTest(void);
/* DSTU4145PseudoRNGInitialize returns a generator seeded with the 8-byte
 * seed `seed`, the 8-byte `dateTime`, the 32-byte `key` and the S-box `sbox`
 * (null: DKE No. 1), or null. */
OV_EXPORT HANDLE DSTU4145PseudoRNGInitialize(const BYTE* seed, const BYTE* dateTime, const BYTE* key, const BYTE* sbox);
/* DSTU4145PseudoRNGReinitialize re-seeds `prng` with new material, as
 * Initialize would seed it. A failure leaves the generator as it was. */
OV_EXPORT BOOL DSTU4145PseudoRNGReinitialize(const BYTE* seed, const BYTE* dateTime, const BYTE* key, const BYTE* sbox,
                                             HANDLE prng);
/* DSTU4145PseudoRNGDeinitialize wipes and frees a generator of either form. */
OV_EXPORT BOOL DSTU4145PseudoRNGDeinitialize(HANDLE prng);
/* DSTU4145PseudoRNGGenerateSequence fills `size` bytes of `buffer`. */
OV_EXPORT BOOL DSTU4145PseudoRNGGenerateSequence(BYTE* buffer, UINT size, HANDLE prng);

/* DSTU4145PseudoRNGAcquireState returns an unseeded state-based generator
 * (mode 0, DKE No. 1), or null; it is seeded through SetStateParameters and
 * freed with DSTU4145PseudoRNGDeinitialize. */
OV_EXPORT HANDLE DSTU4145PseudoRNGAcquireState(void);
/* DSTU4145PseudoRNGLockState and UnlockState bracket a re-seed so that no
 * other thread draws from half-set material; they nest on one thread. */
OV_EXPORT BOOL DSTU4145PseudoRNGLockState(HANDLE prng);
OV_EXPORT BOOL DSTU4145PseudoRNGUnlockState(HANDLE prng);
/* DSTU4145PseudoRNGSetStateParameters stores one parameter (kinds above);
 * it works on handles of both forms. A failure leaves the generator as it was. */
OV_EXPORT BOOL DSTU4145PseudoRNGSetStateParameters(HANDLE prng, const void* value, UINT kind);

#ifdef __cplusplus
}
#endif
#endif
