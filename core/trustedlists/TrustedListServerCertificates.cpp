/*
 * Collects from a trusted list the time-stamping and OCSP certificates of one authority and puts
 * them in the caller's bag. The exported function walks providers and their services and filters
 * by service type, while TakeServiceCertificate compares the certificate itself and reports
 * through a flag whether it was added. That flag decides whether the walk goes on to the next
 * provider. Certificates are added as they are found, so an error return can leave earlier ones in
 * the bag.
 */
#include "trustedlists/TrustedListServerCertificates.h"

#include <string.h>
#include <wchar.h>

#include "RefHolder.h"
#include "trustedlists/TrustedListURIs.h"

namespace {

bool IsServerType(LPCWSTR pszType, LPCWSTR pszNationalBase) {
  // Unspecified types are turned away before the mapping, so such a service is passed over even
  // when its certificate is an OCSP one.
  if (TSLIsUnspecifiedServiceType(pszType, pszNationalBase))
    return false;
  const TSLServiceType type = TSLServiceTypeOf(pszType, pszNationalBase);
  return type == TSLServiceType::TSA || type == TSLServiceType::OCSP;
}

// 0 with *pbTaken when the service's certificate belongs in the bag.
DWORD TakeServiceCertificate(ISPKIFormats* f, IXMLTSPService* pService, LPCSTR pszIssuer, const BYTE* pAuthorityKeyID,
                             ULONGLONG qwType, ULONGLONG qwSubtype, IPKISignedData* pBag, bool* pbTaken) {
  *pbTaken = false;
  IPKICertificate* pCertificate = nullptr;
  if (XMLTSPServiceGetCertificate(f, pService, &pCertificate) != 0 || pCertificate == nullptr)
    return 33;
  ov::RefHolder<IPKICertificate> certificate(pCertificate);
  char issuer[1024] = {};
  BYTE serial[20] = {};
  BYTE authorityKeyID[32] = {};
  ULONGLONG type = 0, subtype = 0;
  if (!f->GetCertificateIssuerAndSerial(pCertificate, issuer, serial, authorityKeyID) ||
      !f->GetCertificateSubjectType(pCertificate, &type, &subtype))
    return 50;
  // The type pair excludes a certificate only when both halves match: with 2, 2 given, a
  // certificate of 2, 3 is still taken.
  if (strcmp(issuer, pszIssuer) != 0 || memcmp(authorityKeyID, pAuthorityKeyID, 32) != 0 ||
      (type == qwType && subtype == qwSubtype))
    return 0;
  if (pBag->AddCertificate(pCertificate) != 0)
    return 33;
  *pbTaken = true;
  return 0;
}

}  // namespace

DWORD XMLTSPFindServiceByCertificate(ISPKIFormats* pFormats, LPCSTR pszIssuer, const BYTE* pAuthorityKeyID,
                                     ULONGLONG qwType, ULONGLONG qwSubtype, IXMLTSL* pList, IPKISignedData* pBag,
                                     LPCWSTR pszNationalBase) {
  if (pFormats == nullptr || pszIssuer == nullptr || pAuthorityKeyID == nullptr || pList == nullptr ||
      pBag == nullptr)
    return 2;
  for (DWORD p = 0, providers = pList->GetTrustServiceProvidersCount(); p < providers; ++p) {
    bool bAny = false;
    ov::RefHolder<IXMLTrustServiceProvider> provider;
    if (pList->GetTrustServiceProvider(p, provider.out()) != 0)
      continue;
    for (DWORD s = 0, services = provider->GetTSPServicesCount(); s < services; ++s) {
      IXMLTSPService* pService = nullptr;
      if (provider->GetTSPService(s, &pService) != 0 || pService == nullptr)
        continue;
      ov::RefHolder<IXMLTSPService> service(pService);
      ov::RefHolder<IXMLCertificate> identity;
      if (!IsServerType(pService->GetServiceTypeIdentifier(), pszNationalBase) ||
          pService->GetServiceDigitalIdentity(identity.out()) != 0)
        continue;
      bool bTaken = false;
      // A certificate that cannot be used ends the whole walk, unlike an unreadable provider or
      // service, which is skipped.
      if (const DWORD r = TakeServiceCertificate(pFormats, pService, pszIssuer, pAuthorityKeyID, qwType, qwSubtype,
                                                 pBag, &bTaken))
        return r;
      bAny = bAny || bTaken;
    }
    // Tested after the inner loop, so the provider's remaining services are still added before the
    // walk stops.
    if (bAny)
      break;
  }
  return 0;
}
