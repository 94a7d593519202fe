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
 * ALGOINTL_ENTRY(return type, name, parameter list) for every entry point;
 * the required ones first, in the order callers load them. */
#define ALGOINTL_REQUIRED_ENTRIES(X) \
  X(BOOL, DSTU4145PseudoRNGSelfTest, (void)) \
  /* A generator seeded from 8 + 8 + 32 bytes and an S-box (64). */ \
  X(HANDLE, DSTU4145PseudoRNGInitialize, (const BYTE* pSeed, const BYTE* pDateTime, const BYTE* pKey, const BYTE* pSBox)) \
  X(BOOL, DSTU4145PseudoRNGDeinitialize, (HANDLE hGenerator)) \
  X(BOOL, DSTU4145PseudoRNGGenerateSequence, (BYTE* pBuffer, UINT uLength, HANDLE hGenerator)) \
  X(BOOL, DSTU4145PseudoRNGGenerateSequenceInBits, (BYTE* pBuffer, UINT uBits, HANDLE hGenerator)) \
  X(BOOL, GOST28147SelfTest, (void)) \
  X(HANDLE, GOST28147AcquireState, (void)) \
  X(BOOL, GOST28147ReleaseState, (HANDLE hState)) \
  X(BOOL, GOST28147SetStateParameters, (HANDLE hState, const void* pValue, UINT uKind)) \
  X(BOOL, GOST28147GetStateParameters, (HANDLE hState, void* pBuffer, UINT uKind)) \
  X(BOOL, GOST28147EncryptDataSSMode, (BYTE* pData, UINT uBlocks, HANDLE hState)) \
  X(BOOL, GOST28147DecryptDataSSMode, (BYTE* pData, UINT uBlocks, HANDLE hState)) \
  X(BOOL, GOST28147EncryptDataGMode, (BYTE* pData, UINT uLength, HANDLE hState)) \
  X(BOOL, GOST28147EncryptDataGOFBMode, (BYTE* pData, UINT uLength, HANDLE hState)) \
  X(BOOL, GOST28147DecryptDataGOFBMode, (BYTE* pData, UINT uLength, HANDLE hState)) \
  X(BOOL, GOST28147GetDataMAC, (const BYTE* pData, UINT uLength, HANDLE hState)) \
  X(BOOL, GOST34311SelfTest, (void)) \
  X(HANDLE, GOST34311AcquireState, (void)) \
  X(BOOL, GOST34311ReleaseState, (HANDLE hState)) \
  X(BOOL, GOST34311SetStateParameters, (HANDLE hState, const void* pValue, UINT uKind)) \
  X(BOOL, GOST34311GetStateParameters, (HANDLE hState, void* pBuffer, UINT uKind)) \
  X(BOOL, GOST34311HashData, (const BYTE* pData, DWORD dwLength, HANDLE hState)) \
  /* Writes the hash to `pHash` unless it is null; kind 2 reads it afterwards. */ \
  X(BOOL, GOST34311FinalizeHash, (BYTE* pHash, HANDLE hState)) \
  X(BOOL, RSASelfTest, (void)) \
  X(HANDLE, RSAAcquireState, (UINT uMode)) \
  X(BOOL, RSAReleaseState, (HANDLE hState)) \
  X(BOOL, RSASetStateParameters, (HANDLE hState, const void* pValue, UINT uKind)) \
  X(BOOL, RSAGetStateParameters, (HANDLE hState, void* pBuffer, UINT uKind)) \
  X(BOOL, RSAGenerateParameters, (HANDLE hState, UINT uMode)) \
  X(BOOL, RSASignHash, (HANDLE hState)) \
  X(BOOL, RSAVerifySignature, (HANDLE hState)) \
  /* Encrypts `uLength` bytes for the public key; the output takes the modulus's byte count. */ \
  X(BOOL, RSAEncryptData, (HANDLE hState, const BYTE* pData, UINT uLength, BYTE* pOutput, UINT* pOutputLength)) \
  /* Decrypts into `pWork` (at least `uLength` bytes) and sets the plaintext length. */ \
  X(BOOL, RSADecryptData, (HANDLE hState, const BYTE* pData, UINT uLength, BYTE* pWork, UINT* pResultLength, UINT uMode)) \
  X(BOOL, SHASelfTest, (void)) \
  X(HANDLE, SHAAcquireState, (void)) \
  X(BOOL, SHAReleaseState, (HANDLE hState)) \
  X(BOOL, SHASetStateParameters, (HANDLE hState, const void* pValue, UINT uKind)) \
  X(BOOL, SHAGetStateParameters, (HANDLE hState, void* pBuffer, UINT uKind)) \
  X(BOOL, SHAHashData, (const BYTE* pData, UINT uLength, HANDLE hState)) \
  X(BOOL, SHAFinalizeHash, (HANDLE hState)) \
  X(BOOL, ECDSASelfTest, (void)) \
  X(HANDLE, ECDSAAcquireState, (UINT uMode)) \
  X(BOOL, ECDSAReleaseState, (HANDLE hState)) \
  X(BOOL, ECDSASetStateParameters, (HANDLE hState, const void* pValue, UINT uKind)) \
  X(BOOL, ECDSAGenerateParameters, (HANDLE hState, UINT uMode)) \
  X(BOOL, ECDSASignHash, (HANDLE hState)) \
  X(BOOL, ECDSAVerifySignature, (HANDLE hState)) \
  X(BOOL, ECDSAGetStateParameters, (HANDLE hState, void* pBuffer, UINT uKind)) \
  X(BOOL, ECDSATestOnStandartParameters, (void)) \
  /* GOST R 34.10 is not provided: the entry points exist and fail. */ \
  X(BOOL, GOSTR3410SelfTest, (void)) \
  X(HANDLE, GOSTR3410AcquireState, (UINT uMode)) \
  X(BOOL, GOSTR3410ReleaseState, (HANDLE hState)) \
  X(BOOL, GOSTR3410SetStateParameters, (HANDLE hState, const void* pValue, UINT uKind)) \
  X(BOOL, GOSTR3410GetStateParameters, (HANDLE hState, void* pBuffer, UINT uKind)) \
  X(BOOL, GOSTR3410GenerateParameters, (HANDLE hState, UINT uMode)) \
  X(BOOL, GOSTR3410SignHash, (HANDLE hState)) \
  X(BOOL, GOSTR3410VerifySignature, (HANDLE hState)) \
  X(BOOL, GOSTR3410TestOnStandartParameters, (void)) \
  X(BOOL, TDEASelfTest, (void)) \
  X(HANDLE, TDEAAcquireState, (void)) \
  X(BOOL, TDEAReleaseState, (HANDLE hState)) \
  X(BOOL, TDEASetStateParameters, (HANDLE hState, const void* pValue, UINT uKind)) \
  X(BOOL, TDEAGetStateParameters, (HANDLE hState, void* pBuffer, UINT uKind)) \
  X(BOOL, TDEAEncryptDataSSMode, (BYTE* pData, UINT uBlocks, HANDLE hState)) \
  X(BOOL, TDEADecryptDataSSMode, (BYTE* pData, UINT uBlocks, HANDLE hState)) \
  /* CBC functions chain: the state's IV moves on, so a message may come in parts. */ \
  X(BOOL, TDEAEncryptDataCBCMode, (BYTE* pData, UINT uBlocks, HANDLE hState)) \
  X(BOOL, TDEADecryptDataCBCMode, (BYTE* pData, UINT uBlocks, HANDLE hState)) \
  X(BOOL, TDEAGetDataMAC, (const BYTE* pData, const BYTE* pIV, UINT uLength, HANDLE hState, BYTE* pMAC)) \
  X(BOOL, DSASelfTest, (void)) \
  X(HANDLE, DSAAcquireState, (UINT uMode)) \
  X(BOOL, DSAReleaseState, (HANDLE hState)) \
  X(BOOL, DSASetStateParameters, (HANDLE hState, const void* pValue, UINT uKind)) \
  X(BOOL, DSAGetStateParameters, (HANDLE hState, void* pBuffer, UINT uKind)) \
  X(BOOL, DSAGenerateParameters, (HANDLE hState, UINT uMode)) \
  X(BOOL, DSASignHash, (HANDLE hState)) \
  X(BOOL, DSAVerifySignature, (HANDLE hState)) \
  X(BOOL, AESSelfTest, (void)) \
  X(HANDLE, AESAcquireState, (void)) \
  X(BOOL, AESSetStateParameters, (HANDLE hState, const void* pValue, UINT uKind)) \
  X(BOOL, AESReleaseState, (HANDLE hState)) \
  X(BOOL, AESEncryptDataECBMode, (BYTE* pData, UINT uBlocks, HANDLE hState)) \
  X(BOOL, AESDecryptDataECBMode, (BYTE* pData, UINT uBlocks, HANDLE hState)) \
  X(BOOL, AESEncryptDataCBCMode, (BYTE* pData, UINT uBlocks, HANDLE hState)) \
  X(BOOL, AESDecryptDataCBCMode, (BYTE* pData, UINT uBlocks, HANDLE hState)) \
  X(BOOL, AESEncryptDataCFB1Mode, (BYTE* pData, UINT uLength, HANDLE hState)) \
  X(BOOL, AESDecryptDataCFB1Mode, (BYTE* pData, UINT uLength, HANDLE hState)) \
  X(BOOL, AESEncryptDataCFB8Mode, (BYTE* pData, UINT uLength, HANDLE hState)) \
  X(BOOL, AESDecryptDataCFB8Mode, (BYTE* pData, UINT uLength, HANDLE hState)) \
  X(BOOL, AESEncryptDataCFB128Mode, (BYTE* pData, UINT uLength, HANDLE hState)) \
  X(BOOL, AESDecryptDataCFB128Mode, (BYTE* pData, UINT uLength, HANDLE hState)) \
  X(BOOL, AESEnDecryptDataOFBMode, (BYTE* pData, UINT uLength, HANDLE hState)) \
  X(BOOL, AESEnDecryptDataCTRMode, (BYTE* pData, UINT uLength, HANDLE hState)) \
  X(BOOL, AESGetDataMAC, (const BYTE* pData, UINT uLength, BYTE* pMAC, UINT uMACBits, HANDLE hState)) \
  /* One-block primitives on an INTL_AES_EXPANDED_KEY_SIZE record. */ \
  X(BOOL, AESExpandKey, (const BYTE* pKey, UINT uKeyBits, BYTE* pExpandedKey)) \
  X(BOOL, AESCipher, (const BYTE* pIn, BYTE* pOut, const BYTE* pExpandedKey)) \
  X(BOOL, AESInverseCipher, (const BYTE* pIn, BYTE* pOut, const BYTE* pExpandedKey)) \
  X(BOOL, DHSelfTest, (void)) \
  X(BOOL, DHCalculateSharedSecret, (const BYTE* pParameters, const BYTE* pPrivateKey, const BYTE* pPublicKey, BYTE* pSecret)) \
  X(BOOL, ECDHSelfTest, (void)) \
  X(BOOL, ECDHCalculateSharedSecret, (const BYTE* pParameters, const BYTE* pPointPart, const BYTE* pPrivateKey, const BYTE* pPublicKey, BYTE* pSecret))

#define ALGOINTL_OPTIONAL_ENTRIES(X) \
  X(HANDLE, SHA1HMACAcquireState, (void)) \
  X(BOOL, SHA1HMACReleaseState, (HANDLE hState)) \
  X(BOOL, SHA1HMACSetStateParameters, (HANDLE hState, const void* pValue, UINT uKind)) \
  X(BOOL, SHA1HMACGetStateParameters, (HANDLE hState, void* pBuffer, UINT uKind)) \
  X(BOOL, SHA1HMACInitializeDataMac, (HANDLE hState)) \
  X(BOOL, SHA1HMACUpdateData, (const BYTE* pData, UINT uLength, HANDLE hState)) \
  X(BOOL, SHA1HMACFinalizeDataMac, (HANDLE hState)) \
  X(BOOL, SHA1HMACSelfTest, (void)) \
  X(HANDLE, RC2AcquireState, (void)) \
  X(BOOL, RC2ReleaseState, (HANDLE hState)) \
  X(BOOL, RC2SetStateParameters, (HANDLE hState, const void* pValue, UINT uKind)) \
  X(BOOL, RC2GetStateParameters, (HANDLE hState, void* pBuffer, UINT uKind)) \
  X(BOOL, RC2EncryptDataCBCMode, (BYTE* pData, UINT uBlocks, HANDLE hState)) \
  X(BOOL, RC2DecryptDataCBCMode, (BYTE* pData, UINT uBlocks, HANDLE hState)) \
  X(BOOL, RC2SelfTest, (void)) \
  /* PKCS#12 (RFC 7292, appendix B) with SHA-1. The password is text (UTF-8), \
   * without its terminating zero; the provider forms the BMPString. */ \
  X(BOOL, PKCS12PBKDFRC2DeriveKey, (const BYTE* pPassword, UINT uPasswordLength, const BYTE* pSalt, UINT uSaltLength, UINT uIterations, UINT uKeyLength, BYTE* pKey)) \
  X(BOOL, PKCS12PBKDFRC2DeriveIV, (const BYTE* pPassword, UINT uPasswordLength, const BYTE* pSalt, UINT uSaltLength, UINT uIterations, BYTE* pIV)) \
  X(BOOL, PKCS12PBKDFTDESDeriveKey, (const BYTE* pPassword, UINT uPasswordLength, const BYTE* pSalt, UINT uSaltLength, UINT uIterations, BYTE* pKey)) \
  X(BOOL, PKCS12PBKDFTDESDeriveIV, (const BYTE* pPassword, UINT uPasswordLength, const BYTE* pSalt, UINT uSaltLength, UINT uIterations, BYTE* pIV)) \
  X(BOOL, PKCS12PBKDFSHA1DeriveHMACKey, (const BYTE* pPassword, UINT uPasswordLength, const BYTE* pSalt, UINT uSaltLength, UINT uIterations, BYTE* pKey)) \
  X(BOOL, PKCS12PBKDFSelfTest, (void)) \
  /* PBKDF2 with HMAC-SHA-1, INTL_PBKDF2I_KEY_SIZE bytes. */ \
  X(BOOL, PBKDF2IDeriveKey, (const BYTE* pPassword, UINT uPasswordLength, const BYTE* pSalt, UINT uSaltLength, UINT uIterations, BYTE* pKey)) \
  X(BOOL, PBKDF2ISelfTest, (void)) \
  X(BOOL, DSTU4145PseudoRNGReinitialize, (const BYTE* pSeed, const BYTE* pDateTime, const BYTE* pKey, const BYTE* pSBox, HANDLE hGenerator)) \
  X(BOOL, AESGetStateParameters, (HANDLE hState, void* pBuffer, UINT uKind)) \
  X(BOOL, AESEncryptDataGCMMode, (BYTE* pData, UINT uLength, HANDLE hState)) \
  X(BOOL, AESDecryptDataGCMMode, (BYTE* pData, UINT uLength, HANDLE hState)) \
  /* Two-party ECDSA: AlgointlCouple.cpp has the protocol, IntlRecords.h \
   * the records. First party: with kinds 1, 5 (its share d1), 8 and 29 \
   * (the public part of its couple record), EncryptKey writes the 512-byte \
   * encryption of d1; with kinds 1 and 8, Step1 writes its nonce point \
   * (152 bytes) and keeps the nonce as kind 13. Second party: with kinds 1, \
   * 5 (its share d2), 8, 14, 12 and 29 (the first party's modulus at its \
   * place), Part2Step takes the nonce point and the encrypted share and \
   * writes r (76 bytes) and the 512-byte partial signature. First party \
   * again: with kinds 1, 13 and 27 (its whole couple record), Step2 takes \
   * r (or zeros) and the partial signature and sets kind 9 to (r, s). \
   * MakeCommonKey with kinds 1 and 5 multiplies the peer's public share. */ \
  X(BOOL, ECDSACouplePart1EncryptKey, (HANDLE hState, BYTE* pEncryptedKey)) \
  X(BOOL, ECDSACouplePart1Step1, (HANDLE hState, BYTE* pStepOutput)) \
  X(BOOL, ECDSACouplePart2Step, (HANDLE hState, const BYTE* pPeerStep, const BYTE* pEncryptedKey, BYTE* pR, BYTE* pPartialSignature)) \
  X(BOOL, ECDSACouplePart1Step2, (HANDLE hState, const BYTE* pR, const BYTE* pPartialSignature)) \
  X(BOOL, ECDSACoupleMakeCommonKey, (HANDLE hState, const BYTE* pPeerShare, BYTE* pCommonPublicKey)) \
  X(BOOL, ECDSACoupleSelfTest, (void)) \
  X(HANDLE, SHAHMACAcquireState, (void)) \
  X(BOOL, SHAHMACReleaseState, (HANDLE hState)) \
  X(BOOL, SHAHMACSetStateParameters, (HANDLE hState, const void* pValue, UINT uKind)) \
  X(BOOL, SHAHMACGetStateParameters, (HANDLE hState, void* pBuffer, UINT uKind)) \
  X(BOOL, SHAHMACUpdateData, (const BYTE* pData, UINT uLength, HANDLE hState)) \
  X(BOOL, SHAHMACFinalizeDataMac, (HANDLE hState)) \
  X(BOOL, SHAHMACSelfTest, (void)) \
  X(BOOL, PBKDF2SHADeriveKey, (const BYTE* pPassword, UINT uPasswordLength, UINT uHashBits, const BYTE* pSalt, UINT uSaltLength, UINT uIterations, UINT uKeyLength, BYTE* pKey)) \
  X(BOOL, PKCS12PBKDFSHADeriveHMACKey, (UINT uHashBits, const BYTE* pPassword, UINT uPasswordLength, const BYTE* pSalt, UINT uSaltLength, UINT uIterations, BYTE* pKey))

#define ALGOINTL_TYPEDEF_(ret, name, params) typedef ret(*PFN_##name) params;
ALGOINTL_REQUIRED_ENTRIES(ALGOINTL_TYPEDEF_)
ALGOINTL_OPTIONAL_ENTRIES(ALGOINTL_TYPEDEF_)
#undef ALGOINTL_TYPEDEF_

/* The library itself and the tests that link it see the functions too. */
#define ALGOINTL_DECLARE_(ret, name, params) OV_EXPORT ret name params;
ALGOINTL_REQUIRED_ENTRIES(ALGOINTL_DECLARE_)
ALGOINTL_OPTIONAL_ENTRIES(ALGOINTL_DECLARE_)
#undef ALGOINTL_DECLARE_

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
