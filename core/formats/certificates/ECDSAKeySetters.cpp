// ECDSA keys handed to a certificate or a request being built. As with CRLs,
// "setting" the signing key signs the object at once; the public key set on
// a certificate is the subject's. The domain record already carries the hash
// bits that go with its curve.

#include <cstring>

#include "algointl/IntlRecords.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"

namespace {

// Field bits of a domain record, 0 when it is not one.
DWORD DomainFieldBits(const BYTE* pParameters, IntlECDSAParameters& domain) {
  memcpy(&domain, pParameters, sizeof domain);
  return domain.dwFieldTag > 0x10000 && domain.dwFieldTag <= 0x10000 + 8 * INTL_EC_FIELD_SIZE
             ? domain.dwFieldTag - 0x10000
             : 0;
}

BOOL AsBuilder(IPKICertificate* pCertificate, PKIRef<IPKICertificateBuilder>& builder) {
  return pCertificate->QueryInterface(PKI_IID_CERTIFICATE_BUILDER, builder.outVoid()) == 0 && builder;
}

}  // namespace

BOOL SPKIFormats::SetCertificateSigningECDSAKey(IPKICertificate* pCertificate, const BYTE* pPrivate, BOOL bPresent,
                                                const BYTE* pParameters) {
  if (!pCertificate || !pPrivate || !bPresent || !pParameters) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    IntlECDSAParameters domain;
    DWORD bits = DomainFieldBits(pParameters, domain);
    PKIRef<IPKICertificateBuilder> builder;
    return bits && AsBuilder(pCertificate, builder) &&
           builder->SignECDSA(pPrivate, (bits + 7) / 8, (const BYTE*)&domain, domain.dwHashBits) == 0;
  });
}

BOOL SPKIFormats::SetCertificateECDSAPublicKey(IPKICertificate* pCertificate, const BYTE* pKey,
                                               const BYTE* pParameters) {
  if (!pCertificate || !pKey || !pParameters) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    IntlECDSAParameters domain;
    DWORD bits = DomainFieldBits(pParameters, domain);
    PKIRef<IPKICertificateBuilder> builder;
    // The uncompressed point: 04 || x || y.
    return bits && AsBuilder(pCertificate, builder) &&
           builder->SetECDSAPublicKey(pKey, 1 + 2 * ((bits + 7) / 8), (const BYTE*)&domain) == 0;
  });
}

BOOL SPKIFormats::SetRequestSigningECDSAKey(IPKICertificateRequest* pRequest, const BYTE* pPrivate, BOOL bPresent,
                                            const BYTE* pParameters) {
  if (!pRequest || !pPrivate || !bPresent || !pParameters) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    IntlECDSAParameters domain;
    DWORD bits = DomainFieldBits(pParameters, domain);
    PKIRef<IPKICertificateRequest2> request;
    return bits && pRequest->QueryInterface(PKI_IID_CERTIFICATE_REQUEST_BUILDER, request.outVoid()) == 0 && request &&
           request->SignECDSA(pPrivate, (bits + 7) / 8, (const BYTE*)&domain) == 0;
  });
}

BOOL SPKIFormats::BuildRequestFromKeyExDefault(const BYTE* pValue, DWORD dwValueLength, const BYTE* pPublicKey,
                                               DWORD dwPublicLength, const BYTE* pParameters, Blob* pEncoded) {
  return BuildRequestFromKeyEx(nullptr, pValue, dwValueLength, pPublicKey, dwPublicLength, pParameters, pEncoded);
}
