#ifndef ALGOBASE_ECDHAPI_H
#define ALGOBASE_ECDHAPI_H
/* DSTU 4145 key agreement, as exported by algobase.
 *
 * Every function returns non-zero on success and zero on failure, and never
 * throws. Parameters, record, private and public keys are those of
 * Dstu4145Api.h. The peer key must lie on the curve. Z = c d Q_peer
 * (c the cofactor; plain d Q_peer, with Q_peer checked to have order N, when
 * `cofactorMode` is 0); ZZ = x(Z) in ceil(m/8) big-endian bytes (the
 * normal-basis number for normal-basis curves).
 * The key-encryption key is hash(ZZ || 00 00 00 01 || DER(SharedInfo)),
 * SharedInfo = SEQUENCE { SEQUENCE { OID 1.2.804.2.1.1.1.1.1.1.5, NULL },
 * [0] EXPLICIT OCTET STRING ukm (when given), [2] EXPLICIT OCTET STRING
 * 00 00 01 00 }. */

#include "winport.h"
#include "AlgobaseEntries.h" /* PFN_<name> of every entry point */
#include "Dstu4145Records.h"

#ifdef __cplusplus
extern "C" {
#endif

OV_EXPORT BOOL ECDHSelfTest(void);
/* ECDHCalculateSharedKey writes the 32-byte key of GOST 34.311 (S-box `sbox`,
 * 64 packed bytes or null for the default; start vector `startVector`, 32
 * bytes or null for zeros) with the 8-byte `ukm` (or null), cofactor mode. */
OV_EXPORT BOOL ECDHCalculateSharedKey(const DSTU4145Parameters* parameters, const DSTU4145ParametersRecord* record,
                                      const BYTE* privateKey, const BYTE* peerPublicKey, const BYTE* ukm,
                                      const BYTE* sbox, const BYTE* startVector, BYTE* sharedKey);
OV_EXPORT BOOL ECDHUASelfTest(void);
/* ECDHUACalculateSharedKey: as above with `ukmLength` bytes of UKM and the
 * cofactor mode `cofactorMode` (1 in the national profile). */
OV_EXPORT BOOL ECDHUACalculateSharedKey(const DSTU4145Parameters* parameters, const DSTU4145ParametersRecord* record,
                                        const BYTE* privateKey, const BYTE* peerPublicKey, UINT cofactorMode,
                                        const BYTE* ukm, DWORD ukmLength, const BYTE* sbox, const BYTE* startVector,
                                        BYTE* sharedKey);
OV_EXPORT BOOL ECDHDSTUSelfTest(void);
/* ECDHKDFDSTU7564CalculateSharedKey writes `kekLength` (32) bytes of
 * DSTU 7564-256 over the construction above. `hashSBox` must be null (the
 * standard S-boxes); `keyBits` must be 256 (it is what suppPubInfo says). */
OV_EXPORT BOOL ECDHKDFDSTU7564CalculateSharedKey(const DSTU4145Parameters* parameters,
                                                 const DSTU4145ParametersRecord* record, const BYTE* privateKey,
                                                 const BYTE* peerPublicKey, UINT cofactorMode, const BYTE* ukm,
                                                 DWORD ukmLength, const BYTE* hashSBox, DWORD keyBits, BYTE* kek,
                                                 DWORD kekLength);
/* ECDHKDFDSTU7564CalculateDenseSharedKey: the same with dense parameters,
 * keys (Dstu4145Api.h), always in cofactor mode. */
OV_EXPORT BOOL ECDHKDFDSTU7564CalculateDenseSharedKey(const BYTE* parameters, DWORD parametersLength,
                                                      const BYTE* privateKey, DWORD privateKeyLength,
                                                      const BYTE* peerPublicKey, DWORD peerPublicKeyLength,
                                                      const BYTE* ukm, DWORD ukmLength, const BYTE* hashSBox,
                                                      DWORD keyBits, BYTE* kek, DWORD kekLength);

#ifdef __cplusplus
}
#endif

#endif
