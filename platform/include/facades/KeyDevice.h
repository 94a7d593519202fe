#pragma once
// A key device that holds a DSTU 4145 private key and computes with it. The
// facade calls it by position; every operation returns non-zero on success.

#include "facades/CSPTypes.h"

class IKeyDevice {
 public:
  // 0: generates the signature key pair; with empty parameters it answers the
  // capability query whose code is in the record's last word.
  virtual BOOL GenerateKeys(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                            BYTE* pPublicKey) = 0;
  // 1: the same for the key-agreement key pair.
  virtual BOOL GenerateKeyAgreementKeys(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                        BYTE* pPublicKey) = 0;
  // 2: signs a 32-byte hash; given the 176-byte verification block (the
  // first 96 bytes of the parameters, 0xFFFFFFFF, the public key) it
  // verifies `pSignature` instead. Without a hash and a signature it answers
  // whether it keeps its current signature keys while new ones are made.
  virtual BOOL SignHash(const void* pParametersOrBlock, DSTU4145ParametersRecord* pRecord, const BYTE* pHash,
                        BYTE* pSignature) = 0;
  // 3: agrees a key with the peer and wraps `pKey` (or, without `pMAC`,
  // returns the raw shared key in it).
  virtual BOOL WrapSharedKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                             const BYTE* pPeerPublicKey, BYTE* pUKM, BYTE* pKey, DWORD dwKeyLength, BYTE* pMAC) = 0;
  // 4: agrees a key with the peer and unwraps `pWrappedKey` in place.
  virtual BOOL UnwrapSharedKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                               const BYTE* pPeerPublicKey, const BYTE* pUKM, BYTE* pWrappedKey, DWORD dwKeyLength,
                               const BYTE* pMAC) = 0;
  // 5 and 6: check the signature or key-agreement key against a public key.
  virtual BOOL CheckPrivateKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                               const BYTE* pPublicKey) = 0;
  virtual BOOL CheckKeyAgreementPrivateKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                           const BYTE* pPublicKey) = 0;
  // 7: four values of the caller, passed through during key generation.
  virtual BOOL PassValues(void* pValue1, void* pValue2, void* pValue3, void* pValue4) = 0;
  // 8: the 32-byte key-data value that stands for the hash of the key.
  virtual BOOL GetKeyDataValue(BYTE* pValue) = 0;
  // 9 and 10: ECDH-UA wrap and unwrap with the facade's values (cofactor
  // mode, UKM, its length, S-box, wrap S-box, key in, key out); the start
  // vector is not passed.
  virtual BOOL ECDHUAWrapSharedKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                   const BYTE* pPeerPublicKey, DWORD e1, const BYTE* e2, DWORD e3, const BYTE* e4,
                                   const BYTE* e6, BYTE* e7, BYTE* e8) = 0;
  virtual BOOL ECDHUAUnwrapSharedKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                     const BYTE* pPeerPublicKey, DWORD e1, const BYTE* e2, DWORD e3, const BYTE* e4,
                                     const BYTE* e6, BYTE* e7, BYTE* e8) = 0;
  // 11 to 19 belong to other users of the device.
  virtual BOOL Reserved11() = 0;
  virtual BOOL Reserved12() = 0;
  virtual BOOL Reserved13() = 0;
  virtual BOOL Reserved14() = 0;
  virtual BOOL Reserved15() = 0;
  virtual BOOL Reserved16() = 0;
  virtual BOOL Reserved17() = 0;
  virtual BOOL Reserved18() = 0;
  virtual BOOL Reserved19() = 0;
  // 20 and 21: the public key of the signature or key-agreement key.
  virtual BOOL GetPublicKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                            BYTE* pPublicKey) = 0;
  virtual BOOL GetKeyAgreementPublicKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                        BYTE* pPublicKey) = 0;
  // 22: this party's S of a two-party signature.
  virtual BOOL CoupleMakeSignS(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord, const BYTE* pR,
                               const BYTE* pPartyValue, BYTE* pS) = 0;
  // 23: signs a hash of up to 64 bytes.
  virtual BOOL SignHashEx(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord, DWORD dwHashLength,
                          const BYTE* pHash, BYTE* pSignature) = 0;
  // 24 and 25: ECDH with the DSTU 7564 KDF and DSTU 7624 key wrap, the
  // values as the facade receives them.
  virtual BOOL ECDHKDFWrapSharedKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                    const BYTE* pPeerPublicKey, DWORD e1, const BYTE* e2, DWORD e3, const BYTE* e4,
                                    DWORD e5, BYTE* e6, DWORD e7, DWORD* e8) = 0;
  virtual BOOL ECDHKDFUnwrapSharedKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                      const BYTE* pPeerPublicKey, DWORD e1, const BYTE* e2, DWORD e3, const BYTE* e4,
                                      DWORD e5, const BYTE* e6, BYTE* e7, DWORD* e8) = 0;

 protected:
  ~IKeyDevice() = default;
};
