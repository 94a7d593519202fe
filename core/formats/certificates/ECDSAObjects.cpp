// ECDSA key data of requests, CRLs and OCSP responses. The domain record is
// algointl's 540-byte one, which already carries the hash bits the library
// paired with the curve, so no standard-curve number is set on it. CRLs and
// responses sign at once: "setting" the signing key signs the object, and
// "copying" a checking key checks the signature with it.

#include <cstring>
#include <functional>

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/SPKIFormatsObjectSigning.h"

namespace {

// The tag is 0x10000 plus the field size in bits, so 0x10100 gives 256. A smaller tag, or 0x10000
// itself, gives 0, which the callers take as "no usable domain".
DWORD FieldBits(const IntlECDSAParameters& domain) {
  return domain.dwFieldTag >= 0x10000 ? domain.dwFieldTag - 0x10000 : 0;
}

// The kind is tested first, so a request with an RSA or national key fails before its key or
// domain is read. The field check needs the domain and so comes last: a FALSE from it leaves pKey,
// pwLength and pDomain already written, and callers must not use them then.
BOOL ReadRequestECDSA(IPKICertificateRequest* pRequest, BYTE* pKey, WORD* pwLength, IntlECDSAParameters* pDomain) {
  DWORD kind = 0;
  return pRequest->GetPublicKeyKind(&kind) == 0 && kind == PKI_KEY_ECDSA &&
         pRequest->GetECDSAPublicKey(pKey, pwLength, (BYTE*)pDomain) == 0 && FieldBits(*pDomain) != 0;
}

// The iid must belong to T, because outVoid carries no type to check it against. `extended` holds
// the reference while `use` runs, so the raw pointer must not be kept after it returns.
template <class T>
BOOL WithInterface(IPKIUnknown* pObject, DWORD iid, const std::function<BOOL(T*)>& use) {
  PKIRef<T> extended;
  return pObject->QueryInterface(iid, extended.outVoid()) == 0 && extended && use(extended.get());
}

}  // namespace

// The key goes straight into the caller's buffer, whose size is not passed; the methods below give
// the same read PKI_ECDSA_KEY_MAX bytes. The field size is stored only on success.
BOOL SPKIFormats::GetRequestECDSAKeySize(IPKICertificateRequest* pRequest, BYTE* pKey, DWORD* pdwFieldBits) {
  if (!pRequest || !pKey || !pdwFieldBits) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    WORD length = 0;
    IntlECDSAParameters domain;
    if (!ReadRequestECDSA(pRequest, pKey, &length, &domain)) return FALSE;
    *pdwFieldBits = FieldBits(domain);
    return TRUE;
  });
}

BOOL SPKIFormats::GetRequestECDSAParameters(IPKICertificateRequest* pRequest, BYTE* pParameters) {
  if (!pRequest || !pParameters) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // The library hands out key and domain in one call, so the key is read here just to be
    // dropped.
    BYTE key[PKI_ECDSA_KEY_MAX];
    WORD length = 0;
    IntlECDSAParameters domain;
    if (!ReadRequestECDSA(pRequest, key, &length, &domain)) return FALSE;
    memcpy(pParameters, &domain, sizeof domain);
    return TRUE;
  });
}

// The key comes from the request itself, so success shows that the requester holds the private
// key, not who the requester is. FALSE also covers a request whose key is not ECDSA.
BOOL SPKIFormats::CheckRequestECDSASignature(IPKICertificateRequest* pRequest) {
  if (!pRequest) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    BYTE key[PKI_ECDSA_KEY_MAX];
    WORD length = 0;
    IntlECDSAParameters domain;
    return ReadRequestECDSA(pRequest, key, &length, &domain) &&
           pRequest->VerifyECDSA(key, length, (const BYTE*)&domain) == 0;
  });
}

BOOL SPKIFormats::SetCRLSigningECDSAKey(IPKICRL* pCRL, const BYTE* pPrivate, BOOL bPresent, const BYTE* pParameters) {
  if (!pCRL || !pPrivate || !bPresent || !pParameters) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    IntlECDSAParameters domain;
    memcpy(&domain, pParameters, sizeof domain);
    // The private key's length is not passed in but follows from the field, rounded up to whole
    // bytes: 256 bits give 32 bytes, 521 bits give 66.
    DWORD bits = FieldBits(domain);
    return bits && WithInterface<IPKICRLECDSA>(pCRL, PKI_IID_CRL_ECDSA, [&](IPKICRLECDSA* crl) {
             return crl->SignECDSA(pPrivate, (bits + 7) / 8, (const BYTE*)&domain, domain.dwHashBits) == 0;
           });
  });
}

BOOL SPKIFormats::CopyCertificateECDSAKeyToCRL(IPKICRL* pCRL, IPKICertificate* pIssuer) {
  if (!pCRL || !pIssuer) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    return WithInterface<IPKICRLECDSA>(pCRL, PKI_IID_CRL_ECDSA, [&](IPKICRLECDSA* crl) {
      return spkisign::VerifyObjectWithCertificate(crl, pIssuer, PKI_KEY_ECDSA);
    });
  });
}

// The curve number is ignored; the key object and its kind are all that the signing helper gets.
BOOL SPKIFormats::SetOCSPSigningECDSAKey(IPKIOCSPResponse* pResponse, IPKIPrivateKey* pKey, DWORD /*dwCurve*/) {
  if (!pResponse || !pKey) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    return WithInterface<IPKIOCSPResponseSigning>(pResponse, PKI_IID_OCSP_RESPONSE_SIGNING,
                                                  [&](IPKIOCSPResponseSigning* response) {
                                                    return spkisign::SignObjectWithKey(response, pKey, PKI_KEY_ECDSA);
                                                  });
  });
}

BOOL SPKIFormats::CopyCertificateECDSAKeyToOCSP(IPKIOCSPResponse* pResponse, IPKICertificate* pResponder) {
  if (!pResponse || !pResponder) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    return WithInterface<IPKIOCSPResponseSigning>(pResponse, PKI_IID_OCSP_RESPONSE_SIGNING,
                                                  [&](IPKIOCSPResponseSigning* response) {
                                                    return spkisign::VerifyObjectWithCertificate(response, pResponder,
                                                                                                 PKI_KEY_ECDSA);
                                                  });
  });
}
