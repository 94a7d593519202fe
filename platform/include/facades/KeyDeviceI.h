#pragma once
// IKeyDeviceI: a key device that holds an RSA, DSA or ECDSA private key and
// computes with it. CSPI calls it by position when an operation is given no
// private key; every operation returns non-zero on success. Records are
// those of algointl (algointl/IntlRecords.h).

#include "winport.h"

class IKeyDeviceI {
 public:
  // 0 belongs to other users of the device.
  virtual BOOL Reserved0() = 0;
  // 1: generates an RSA key pair; with a query record {code, 0} and no
  // output it answers whether the device can do what the code names.
  virtual BOOL RSAGenerateKeys(BYTE* pParameters, BYTE* pPublicKey) = 0;
  // 2: signs a hash with PKCS#1 v1.5.
  virtual BOOL RSASignHash(const BYTE* pHash, const BYTE* pParameters, BYTE* pSignature) = 0;
  // 3, 6, 9: check the device's key against a public key (null: on its own).
  virtual BOOL RSACheckPrivateKey(const BYTE* pParameters, const BYTE* pPublicKey) = 0;
  // 4: signs a hash with DSA.
  virtual BOOL DSASignHash(UINT uHashLength, const BYTE* pHash, const BYTE* pParameters, BYTE* pSignature) = 0;
  // 5: generates a DSA key pair.
  virtual BOOL DSAGenerateKeys(const BYTE* pParameters, BYTE* pPublicKey) = 0;
  virtual BOOL DSACheckPrivateKey(const BYTE* pParameters, const BYTE* pPublicKey) = 0;
  // 7: signs a hash with ECDSA.
  virtual BOOL ECDSASignHash(UINT uHashLength, const BYTE* pHash, const BYTE* pParameters, BYTE* pSignature) = 0;
  // 8: generates an ECDSA key pair.
  virtual BOOL ECDSAGenerateKeys(const BYTE* pParameters, BYTE* pPublicKey) = 0;
  virtual BOOL ECDSACheckPrivateKey(const BYTE* pParameters, const BYTE* pPublicKey) = 0;
  // 10 and 11: the shared secret with a peer's public key.
  virtual BOOL ECDHCalculateSharedSecret(const BYTE* pParameters, const BYTE* pPublicKey, BYTE* pSecret) = 0;
  virtual BOOL DHCalculateSharedSecret(const BYTE* pParameters, const BYTE* pPublicKey, BYTE* pSecret) = 0;
  // 12 to 14: the public key of the device's key.
  virtual BOOL RSAGetPublicKey(const BYTE* pParameters, BYTE* pPublicKey) = 0;
  virtual BOOL DSAGetPublicKey(const BYTE* pParameters, BYTE* pPublicKey) = 0;
  virtual BOOL ECDSAGetPublicKey(const BYTE* pParameters, BYTE* pPublicKey) = 0;
  // 15: decrypts in place; the length becomes the plaintext's.
  virtual BOOL RSADecryptData(BYTE* pData, UINT* puLength, const BYTE* pParameters, UINT uMode) = 0;
  // 16: signs with PSS (the facade's scheme word).
  virtual BOOL RSASignHashEx(const BYTE* pHash, const BYTE* pParameters, BYTE* pSignature) = 0;
  // 17: the second party's step of a two-party ECDSA signature (algointl's
  // ECDSACouplePart2Step with the device's share).
  virtual BOOL ECDSACouplePart2Step(UINT uHashLength, const BYTE* pHash, const BYTE* pInput, const BYTE* pParameters,
                                    const BYTE* pPeerStep, const BYTE* pEncryptedKey, BYTE* pR,
                                    BYTE* pPartialSignature) = 0;
  // 18: the common public key of a two-party key.
  virtual BOOL ECDSACoupleMakeCommonKey(const BYTE* pParameters, const BYTE* pPeerShare, BYTE* pCommonKey) = 0;

 protected:
  ~IKeyDeviceI() = default;
};
