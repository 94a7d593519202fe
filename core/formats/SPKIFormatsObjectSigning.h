#ifndef OVSIGN_FORMATS_SPKIFORMATSOBJECTSIGNING_H
#define OVSIGN_FORMATS_SPKIFORMATSOBJECTSIGNING_H

// Signing and checking a formats-library object that signs itself (a CRL,
// an OCSP response) with a key of one kind: the object's SignECDSA, SignRSA
// and SignNational, and VerifyECDSA, VerifyRSA and VerifyNational, take the
// same arguments for every such object. Key copies are wiped.

#include <vector>

#include "SecureWipe.h"
#include "algointl/IntlRecords.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/SPKIFormatsGuard.h"

namespace spkisign {

// `sign` (key, length, parameters) -> library result, given the national
// private key and its parameters.
template <class F>
BOOL SignWithNationalKey(IPKIPrivateKey* pKey, F sign) {
  BYTE key[PKI_NATIONAL_KEY_MAX];
  DWORD length = sizeof key;
  PKIRef<IPKIKeyParameters> parameters;
  BOOL ok = pKey->GetNationalKey(key, &length, parameters.out()) == 0 && sign(key, length, parameters.get()) == 0;
  ov::SecureWipe(key, sizeof key);
  return ok;
}

// `pObject` the object's interface with the three signing operations.
template <class T>
BOOL SignObjectWithKey(T* pObject, IPKIPrivateKey* pKey, DWORD dwKind) {
  if (dwKind == PKI_KEY_ECDSA) {
    PKIRef<IPKIPrivateKey2> key2;
    if (pKey->QueryInterface(PKI_IID_PRIVATE_KEY2, key2.outVoid()) != 0 || !key2) return FALSE;
    BYTE key[PKI_ECDSA_PRIVATE_KEY_MAX];
    DWORD length = sizeof key;
    IntlECDSAParameters domain;
    BOOL ok = key2->GetECDSAKey(key, &length, nullptr, nullptr, (BYTE*)&domain) == 0 &&
              pObject->SignECDSA(key, length, (const BYTE*)&domain, domain.dwHashBits) == 0;
    ov::SecureWipe(key, sizeof key);
    return ok;
  }
  if (dwKind == PKI_KEY_RSA) {
    std::vector<BYTE> key(spkicms::kRSAKeyValueMax);
    DWORD length = (DWORD)key.size();
    uint32_t record[2] = {0, 0};
    BOOL ok = FALSE;
    if (pKey->GetRSAKey(key.data(), &length, record) == 0) {
      record[1] = (uint32_t)spkicms::RSADigestBits(record[0]);
      ok = pObject->SignRSA(key.data(), record) == 0;
    }
    ov::SecureWipe(key.data(), key.size());
    return ok;
  }
  if (dwKind != PKI_KEY_NATIONAL) return FALSE;
  return SignWithNationalKey(pKey, [&](const BYTE* key, DWORD length, IPKIKeyParameters* parameters) {
    return pObject->SignNational(key, length, parameters);
  });
}

// The object's signature checked with the public key of `pSigner`, of `dwKind`.
template <class T>
BOOL VerifyObjectWithCertificate(T* pObject, IPKICertificate* pSigner, DWORD dwKind) {
  if (dwKind == PKI_KEY_ECDSA) {
    PKIRef<IPKICertificate2> cert2;
    BYTE key[PKI_ECDSA_KEY_MAX];
    WORD length = 0;
    IntlECDSAParameters domain;
    return pSigner->QueryInterface(PKI_IID_CERTIFICATE2, cert2.outVoid()) == 0 && cert2 &&
           cert2->GetECDSAPublicKey(key, &length, (BYTE*)&domain) == 0 &&
           pObject->VerifyECDSA(key, length, (const BYTE*)&domain) == 0;
  }
  if (dwKind == PKI_KEY_RSA) {
    BYTE key[PKI_RSA_KEY_MAX];
    DWORD length = sizeof key;
    return pSigner->GetRSAPublicKey(key, &length) == 0 && pObject->VerifyRSA(key, length) == 0;
  }
  if (dwKind != PKI_KEY_NATIONAL) return FALSE;
  BYTE key[PKI_NATIONAL_KEY_MAX];
  DWORD length = sizeof key;
  PKIRef<IPKIKeyParameters> parameters;
  return pSigner->GetNationalPublicKey(key, &length, parameters.out()) == 0 &&
         pObject->VerifyNational(key, length, parameters.get()) == 0;
}

}  // namespace spkisign

#endif
