#ifndef ALGOINTL_ALGOINTLAPI_H
#define ALGOINTL_ALGOINTLAPI_H
/* Entry points of algointl, the international algorithm provider. Callers
 * load the library by name and look the entry points up; the typedefs below
 * (PFN_<name>) are what they cast to.
 *
 * Conventions: every function returns non-zero for success and zero for
 * failure, except the AcquireState functions, which return a state handle
 * (NULL on failure) that ReleaseState frees. SetStateParameters(state,
 * value, kind) stores one value of a state selected by `kind`;
 * GetStateParameters(state, buffer, kind) reads one. A generator kind takes
 * the address of the generator handle. Records are those of IntlRecords.h.
 * Secrets held by a state are wiped when it is released. The GOST 28147,
 * GOST 34.311 and DSTU 4145 generator functions are those of algobase (see
 * algobase/Gost28147Api.h, Gost34311Api.h, Dstu4145PrngApi.h). */

#include "winport.h"
#include "algointl/IntlRecords.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- State kinds ------------------------------------------------------- */
enum {
  INTL_GOST34311_SBOX = 1, INTL_GOST34311_HASH = 2,
  INTL_GOST28147_KEY = 1, INTL_GOST28147_SBOX = 2, INTL_GOST28147_IV = 3, INTL_GOST28147_MAC = 4,
  INTL_RSA_PARAMETERS = 1, INTL_RSA_PRIVATE_KEY = 2, INTL_RSA_PUBLIC_KEY = 4, INTL_RSA_GENERATOR = 5,
  INTL_RSA_SIGNATURE = 6, INTL_RSA_HASH = 7, INTL_RSA_SCHEME = 16,
  INTL_DSA_PARAMETERS = 1, INTL_DSA_PRIVATE_KEY = 3, INTL_DSA_PUBLIC_KEY = 5, INTL_DSA_GENERATOR = 6,
  INTL_DSA_SIGNATURE = 7, INTL_DSA_HASH = 8, INTL_DSA_HASH_LENGTH = 9,
  INTL_ECDSA_PARAMETERS = 1, INTL_ECDSA_PRIVATE_KEY = 5, INTL_ECDSA_PUBLIC_KEY = 6, INTL_ECDSA_GENERATOR = 8,
  INTL_ECDSA_SIGNATURE = 9, INTL_ECDSA_HASH = 12, INTL_ECDSA_COUPLE_VALUE = 13, INTL_ECDSA_HASH_LENGTH = 14,
  INTL_ECDSA_HASH_RULE = 24, INTL_ECDSA_COUPLE_STEP_INPUT = 27, INTL_ECDSA_COUPLE_INPUT = 29,
  INTL_SHA_VARIANT = 1, INTL_SHA_HASH = 2,
  INTL_SHA1HMAC_KEY = 1, INTL_SHA1HMAC_MAC = 2,
  INTL_SHAHMAC_HASH_BITS = 1, INTL_SHAHMAC_KEY_LENGTH = 2, INTL_SHAHMAC_KEY = 3, INTL_SHAHMAC_MAC = 4,
  INTL_TDEA_KEY = 1, INTL_TDEA_IV = 2,
  INTL_AES_IV = 1, INTL_AES_MAC_PARAMETERS = 7, INTL_AES_GCM_PARAMETERS = 9, INTL_AES_GCM_TAG = 10,
  /* AES keys are set with the key size in bits as the kind: 128, 192, 256. */
  INTL_RC2_EFFECTIVE_BITS = 1, INTL_RC2_KEY_LENGTH = 2, INTL_RC2_KEY = 3, INTL_RC2_IV = 4
};

/* Modes of the AcquireState functions that take one. */
#define INTL_STATE_COMPUTE 0
#define INTL_STATE_CHECK 1 /* parameters and keys are validated when set */
/* Modes of the GenerateParameters functions. */
#define INTL_RSA_GENERATE_KEY_PAIR 17
#define INTL_DSA_GENERATE_KEY_PAIR 2
#define INTL_DSA_PREPARE_SIGNATURE 3
#define INTL_DSA_DERIVE_PUBLIC_KEY 4
#define INTL_ECDSA_GENERATE_PRIVATE_KEY 1
#define INTL_ECDSA_DERIVE_PUBLIC_KEY 2

/* ---- Declarations ------------------------------------------------------
 * Every entry point is listed once, in AlgointlEntries.def (the required
 * ones first, in the order callers load them); its pointer type PFN_<name>
 * and its declaration come from that list. */
#define ALGOINTL_REQUIRED(ret, name, params) typedef ret(*PFN_##name) params;
#define ALGOINTL_OPTIONAL(ret, name, params) typedef ret(*PFN_##name) params;
#include "AlgointlEntries.def"
#undef ALGOINTL_REQUIRED
#undef ALGOINTL_OPTIONAL

/* The library itself and the tests that link it see the functions too. */
#define ALGOINTL_REQUIRED(ret, name, params) OV_EXPORT ret name params;
#define ALGOINTL_OPTIONAL(ret, name, params) OV_EXPORT ret name params;
#include "AlgointlEntries.def"
#undef ALGOINTL_REQUIRED
#undef ALGOINTL_OPTIONAL

/* ECDSACoupleGenerateKeyRecord writes a first party's couple record (a
 * fresh 2048-bit Paillier key, INTL_COUPLE_RECORD_SIZE bytes) and returns
 * non-zero; on failure the buffer holds nothing usable. The record is
 * secret: the caller wipes it. Not one of the entry points the facade
 * loads: key set-up calls it. */
typedef BOOL (*PFN_ECDSACoupleGenerateKeyRecord)(BYTE* pRecord);
OV_EXPORT BOOL ECDSACoupleGenerateKeyRecord(BYTE* pRecord);

#define ALGOINTL_REQUIRED_COUNT 100
#define ALGOINTL_OPTIONAL_COUNT 42

#ifdef __cplusplus
}
#endif

#endif /* ALGOINTL_ALGOINTLAPI_H */
