/*
 * Walks a parsed status list through its reference-counted objects, from providers to services to
 * each service's certificate, and answers lookups and yes-or-no questions about them.
 * XMLTSLFindIssuerService joins the others: it gets a certificate through
 * XMLTSPServiceGetCertificate, tests it with CertificateMatches and then asks
 * XMLTSPServiceIsGrantedAt about the time. Results travel through output pointers and the DWORD
 * return only tells how the call went, so a code of 0 can still come with a false flag or a null
 * object. No state is kept between calls.
 */
#include "trustedlists/TrustedList.h"

#include <cstring>

#include "RefHolder.h"
#include "trustedlists/TrustedListURIs.h"
#include "formats/ISPKIFormats.h"

namespace {

// Owns the reference that out() receives, so the early returns below need no Release of their own.
template <class T>
using Held = ov::RefHolder<T>;

}  // namespace

// Index checks are left to the list and the provider, whose codes are passed back unchanged. The
// provider is let go on return, while the service carries its own reference.
DWORD XMLTSLGetService(IXMLTSL* pList, DWORD dwProvider, DWORD dwService, IXMLTSPService** ppService) {
  if (ppService) *ppService = nullptr;
  if (!pList) return 2;
  Held<IXMLTrustServiceProvider> provider;
  DWORD rc = pList->GetTrustServiceProvider(dwProvider, provider.out());
  if (rc != 0) return rc;
  return provider->GetTSPService(dwService, ppService);
}

DWORD XMLTSLFindOtherTSLPointer(IXMLTSL* pList, LPCWSTR pszTerritory, IXMLOtherTSLPointer** ppPointer) {
  if (ppPointer) *ppPointer = nullptr;
  if (!pList || !pszTerritory) return 2;
  for (DWORD i = 0, n = pList->GetOtherTSLPointersCount(); i < n; ++i) {
    IXMLOtherTSLPointer* p = nullptr;
    // A pointer that cannot be read is passed over, so one bad entry does not hide a later match.
    if (pList->GetOtherTSLPointer(i, &p) != 0) continue;
    LPCWSTR t = p->GetSchemeTerritory();
    // The comparison is exact and minds case: "ua" does not find "UA".
    if (t && wcscmp(t, pszTerritory) == 0) {
      if (ppPointer)
        *ppPointer = p;
      else
        p->Release();
      return 0;
    }
    p->Release();
  }
  return 7;
}

DWORD XMLTSLIsExpired(IXMLTSL* pList, BOOL* pbExpired) {
  if (!pList || !pbExpired) return 2;
  *pbExpired = FALSE;
  SYSTEMTIME next{}, now{};
  // A list without a readable next update counts as not expired, and the call still succeeds.
  if (!pList->HasNextUpdate() || pList->GetNextUpdate(&next) != 0) return 0;
  GetSystemTime(&now);
  FILETIME a, b;
  // FILETIME gives both times one linear scale to compare. The test is strict, so a list is still
  // current at the very instant of its next update. A record that is no valid date gives 33.
  if (!SystemTimeToFileTime(&now, &a) || !SystemTimeToFileTime(&next, &b)) return 33;
  *pbExpired = CompareFileTime(&a, &b) > 0;
  return 0;
}

DWORD XMLTSPServiceIsGrantedAt(IXMLTSPService* pService, const SYSTEMTIME* pTime, BOOL* pbGranted,
                               LPCWSTR pszNationalBase) {
  if (!pService || !pTime || !pbGranted) return 2;
  *pbGranted = FALSE;
  FILETIME at;
  // A time that is no valid calendar date is answered like a null argument.
  if (!SystemTimeToFileTime(pTime, &at)) return 2;
  // Equality counts as started. A missing or invalid starting time makes this false, so such a
  // status is never taken as the one in force.
  auto startsNotAfter = [&](IXMLTSPService* s) {
    SYSTEMTIME start{};
    FILETIME ft;
    return s->GetStatusStartingTime(&start) == 0 && SystemTimeToFileTime(&start, &ft) && CompareFileTime(&ft, &at) <= 0;
  };
  // With a current status from 2020 and history from 2016 and 2012, a time in 2018 fails here and
  // is decided by the 2016 instance. A time in 2010 matches none and leaves the flag FALSE.
  if (startsNotAfter(pService)) {
    *pbGranted = TSLIsGrantedStatus(pService->GetServiceStatus(), pszNationalBase);
    return 0;
  }
  // The first instance that had started wins, so the answer relies on the history running from
  // newest to oldest.
  for (DWORD i = 0, n = pService->GetServiceHistoryInstancesCount(); i < n; ++i) {
    IXMLTSPService* h = nullptr;
    if (pService->GetServiceHistoryInstance(i, &h) != 0) continue;
    bool inForce = startsNotAfter(h);
    if (inForce) *pbGranted = TSLIsGrantedStatus(h->GetServiceStatus(), pszNationalBase);
    h->Release();
    // Stop even when this status is not a granted one; otherwise an older granted status would
    // override the later one that replaced it.
    if (inForce) break;
  }
  return 0;
}

namespace {

// The formats library's object of a model certificate: 0 with a new
// reference, 33 when the certificate holds none.
DWORD CertificateObject(IXMLCertificate* pCertificate, IPKICertificate** ppCertificate) {
  // The object comes back untyped. The cast below holds only because the certificate kind is what
  // was asked for.
  void* p = nullptr;
  if (pCertificate->GetObject(XML_OBJECT_CERTIFICATE, &p) != XML_OK || !p) return 33;
  *ppCertificate = static_cast<IPKICertificate*>(p);
  return 0;
}

}  // namespace

DWORD XMLTSPServiceGetCertificate(ISPKIFormats* pFormats, IXMLTSPService* pService, IPKICertificate** ppCertificate) {
  if (ppCertificate) *ppCertificate = nullptr;
  if (!pFormats || !pService) return 2;
  Held<IXMLCertificate> identity;
  if (pService->GetServiceDigitalIdentity(identity.out()) != XML_OK || !identity) return 33;
  IPKICertificate* certificate = nullptr;
  if (const DWORD rc = CertificateObject(identity.get(), &certificate)) return rc;
  // A null output turns the call into a plain test for a certificate, but the reference already
  // taken must still be given back.
  if (ppCertificate)
    *ppCertificate = certificate;
  else
    certificate->Release();
  return 0;
}

DWORD XMLOtherTSLPointerHasIdentity(ISPKIFormats* pFormats, IXMLOtherTSLPointer* pPointer,
                                    IPKICertificate* pCertificate, BOOL* pbHas) {
  if (pbHas) *pbHas = FALSE;
  if (!pFormats || !pPointer || !pCertificate || !pbHas) return 2;
  for (DWORD i = 0, n = pPointer->GetServiceDigitalIdentitiesCount(); i < n; ++i) {
    Held<IXMLCertificate> identity;
    // An identity that cannot be read ends the search with 33, whereas one that merely holds no
    // certificate object is skipped below.
    if (pPointer->GetServiceDigitalIdentity(i, identity.out()) != XML_OK) return 33;
    IPKICertificate* other = nullptr;
    if (CertificateObject(identity.get(), &other) != 0) continue;
    BOOL equal = FALSE;
    BOOL ok = pFormats->CompareCertificateEncodings(other, pCertificate, &equal);
    // Released before the result is looked at, so the failing path does not leak it.
    other->Release();
    if (!ok) return 33;
    if (equal) {
      *pbHas = TRUE;
      return 0;
    }
  }
  return 0;
}

namespace {

// Whether a certificate of a service passes every given filter.
bool CertificateMatches(ISPKIFormats* f, IPKICertificate* c, LPCSTR issuer, const BYTE* serial, LPCSTR subject,
                        const BYTE* keyID, DWORD keyKind, ULONGLONG usageMask) {
  // The buffer sizes are tied to the filters: the memcmp calls below read 20 serial bytes and 32
  // key identifier bytes from the caller as well.
  char issuerText[1024] = {}, subjectText[1024] = {};
  BYTE serialBytes[20] = {}, subjectKeyID[32] = {};
  // Each group of fields is read only when one of its filters is given, so a certificate lacking a
  // field fails only if that field matters.
  if ((issuer || serial) && !f->GetCertificateIssuerAndSerial(c, issuerText, serialBytes, nullptr)) return false;
  if (issuer && strcmp(issuer, issuerText) != 0) return false;
  if (serial && memcmp(serial, serialBytes, 20) != 0) return false;
  if (subject || keyID) {
    // Scratch space for twelve further outputs of the call that no filter looks at.
    char a[1024], b[1024], d[1024], e[1024], g[1024], h[1024], i[1024], j[1024], k[1024], l[1024], m[1024], n[1024];
    if (!f->GetCertificateSubjectInfo(c, subjectText, subjectKeyID, nullptr, nullptr, a, b, d, e, g, h, i, j, k, l, m,
                                      n))
      return false;
    if (subject && strcmp(subject, subjectText) != 0) return false;
    if (keyID && memcmp(keyID, subjectKeyID, 32) != 0) return false;
  }
  if (keyKind) {
    uint32_t kind = 0;
    if (!f->GetCertificateKeyKind(c, &kind) || kind != keyKind) return false;
  }
  if (usageMask) {
    ULONGLONG bits = 0;
    // One shared bit is enough: a mask of 6 accepts a usage of 2 and rejects a usage of 1.
    if (!f->GetCertificateKeyUsage(c, &bits) || (bits & usageMask) == 0) return false;
  }
  return true;
}

}  // namespace

DWORD XMLTSLFindIssuerService(ISPKIFormats* pFormats, LPCSTR pszIssuer, const BYTE* pSerial, LPCSTR pszSubject,
                              const BYTE* pKeyID, DWORD dwKeyKind, ULONGLONG qwUsageMask, DWORD dwType,
                              DWORD dwSubtype, const SYSTEMTIME* pTime, IXMLTSL* pList, IXMLTSPService** ppService,
                              LPCWSTR pszNationalBase) {
  if (ppService) *ppService = nullptr;
  if (!pFormats || !pList || !ppService) return 2;
  // Other here means any type. Type 2 with subtype 5, for example, sets nothing below and so
  // leaves the type unrestricted.
  TSLServiceType wanted = TSLServiceType::Other;
  if (dwType == 1) wanted = TSLServiceType::CA;
  if (dwType == 2 && dwSubtype == 2) wanted = TSLServiceType::TSA;
  if (dwType == 2 && dwSubtype == 3) wanted = TSLServiceType::OCSP;
  for (DWORD p = 0, providers = pList->GetTrustServiceProvidersCount(); p < providers; ++p) {
    Held<IXMLTrustServiceProvider> provider;
    if (pList->GetTrustServiceProvider(p, provider.out()) != 0) continue;
    for (DWORD s = 0, services = provider->GetTSPServicesCount(); s < services; ++s) {
      IXMLTSPService* service = nullptr;
      if (provider->GetTSPService(s, &service) != 0) continue;
      // Takes the reference at once, so each continue below releases the service; only Detach
      // passes it on to the caller.
      ov::RefHolder<IXMLTSPService> hold(service);
      LPCWSTR type = service->GetServiceTypeIdentifier();
      // This comes before the check of the wanted type, so unspecified services are skipped even
      // when any type will do.
      if (TSLIsUnspecifiedServiceType(type, pszNationalBase)) continue;
      if (wanted != TSLServiceType::Other && TSLServiceTypeOf(type, pszNationalBase) != wanted) continue;
      IPKICertificate* certificate = nullptr;
      if (XMLTSPServiceGetCertificate(pFormats, service, &certificate) != 0) continue;
      const bool matches = CertificateMatches(pFormats, certificate, pszIssuer, pSerial, pszSubject, pKeyID,
                                              dwKeyKind, qwUsageMask);
      certificate->Release();
      if (!matches) continue;
      // Without a time the status is not looked at, and a withdrawn service can be returned. With
      // one, a failed status check skips the service just as a refusal does.
      if (pTime) {
        BOOL granted = FALSE;
        if (XMLTSPServiceIsGrantedAt(service, pTime, &granted, pszNationalBase) != 0 || !granted) continue;
      }
      *ppService = hold.Detach();
      return 0;
    }
  }
  // Finding nothing is not an error here, so callers must test the output pointer and not just the
  // code.
  return 0;
}

DWORD XMLCertificateGetObject(IXMLSignatureStore* pStore, IPKICertificate** ppCertificate) {
  if (ppCertificate) *ppCertificate = nullptr;
  if (!pStore || !ppCertificate) return 2;
  void* p = nullptr;
  if (pStore->GetObject(XML_OBJECT_CERTIFICATE, &p) != XML_OK || !p) return 33;
  *ppCertificate = static_cast<IPKICertificate*>(p);
  return 0;
}

DWORD XMLSignatureStoreGetSigningTime(IXMLSignatureStore* pStore, BOOL* pbPresent, SYSTEMTIME* pTime) {
  if (pbPresent) *pbPresent = FALSE;
  if (pTime) *pTime = SYSTEMTIME{};
  if (!pStore) return 2;
  // Read into a local first, so the caller's outputs keep their cleared values unless a real time
  // was found. A failed read is reported as no signing time, with 0.
  SYSTEMTIME t{};
  // A store keeps an all-zero time when the signature signed none.
  if (pStore->GetSigningTime(&t) != XML_OK || t.wYear == 0) return 0;
  if (pbPresent) *pbPresent = TRUE;
  if (pTime) *pTime = t;
  return 0;
}
