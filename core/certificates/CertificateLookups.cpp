#include "certificates/CertificateLookups.h"

#include <string.h>

#include <functional>
#include <vector>

#include "certificates/CertificateCheck.h"
#include "certificates/FileStoreStartup.h"
#include "certificates/InStoreCheck.h"
#include "certificates/TrustedListChecks.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "ovsign.h"

const char kDeviceExtKeyUsage[] = "1.2.804.2.1.1.1.3.9";

namespace {

const size_t kTextChars = 1024;

using EntryFinder = std::function<DWORD(FSCertificateEntry**)>;

// Finds the entry, takes its certificate and, when asked, checks it.
DWORD LookUp(const CertificateLookupServices& services, const EntryFinder& find, IPKICertificate** ppCertificate,
             bool bCheck, const SYSTEMTIME* pTime, DWORD dwDialogOption) {
  if (ppCertificate != nullptr)
    *ppCertificate = nullptr;
  if (!services.bInitialized || services.pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (!services.bOpened || services.pStore == nullptr)
    return OV_ERROR_FILE_STORE;
  FSCertificateEntry* pEntry = nullptr;
  if (find(&pEntry) != 0 || pEntry == nullptr)
    return OV_ERROR_CERTIFICATE_NOT_FOUND;
  IPKICertificate* pCertificate = nullptr;
  if (services.pStore->GetCertificate(pEntry, &pCertificate) != 0 || pCertificate == nullptr)
    return OV_ERROR_FILE_STORE;
  if (bCheck) {
    const DWORD dwResult = CheckCertificate(nullptr, nullptr, 0, &pCertificate, pTime, dwDialogOption, nullptr, FALSE,
                                            FALSE, nullptr, nullptr);
    if (dwResult != 0) {
      pCertificate->Release();
      return dwResult;
    }
  }
  if (ppCertificate != nullptr)
    *ppCertificate = pCertificate;
  else
    pCertificate->Release();
  return 0;
}

// The store holds this very encoding under the certificate's issuer and serial.
bool HeldInStore(const CertificateLookupServices& services, IPKICertificate* pCertificate) {
  if (!services.bOpened || services.pStore == nullptr)
    return false;
  std::vector<char> issuer(kTextChars, 0);
  BYTE serial[20] = {};
  BYTE keyID[32] = {};
  if (!services.pFormats->GetCertificateIssuerAndSerial(pCertificate, issuer.data(), serial, keyID))
    return false;
  FSCertificateEntry* pEntry = nullptr;
  if (services.pStore->FindByIssuerAndSerial(issuer.data(), serial, &pEntry) != 0 || pEntry == nullptr)
    return false;
  Blob encoded = {};
  if (!services.pFormats->EncodeObject(pCertificate, &encoded))
    return false;
  const bool bSame = services.pStore->IsSameCertificate(pEntry, &encoded) == 0;
  services.pFormats->FreeBlob(&encoded);
  return bSame;
}

bool Setting(BOOL (*read)()) {
  return read != nullptr && read() != FALSE;
}

}  // namespace

CertificateLookupServices TheCertificateLookupServices() {
  CertificateLookupServices s = {};
  s.pFormats = ThePKIFormats();
  s.bInitialized = s.pFormats != nullptr && TheFileStoreState().dwRefCount != 0;
  s.bOpened = TheFileStoreState().bOpened != 0;
  s.pStore = TheInStoreServices().pCertificates;
  return s;
}

DWORD FindCertificateByEMail(const CertificateLookupServices& services, LPCSTR pszEMail, DWORD dwKeyKind,
                             ULONGLONG qwKeyUsage, IPKICertificate** ppCertificate, const SYSTEMTIME* pTime) {
  return LookUp(
      services,
      [&](FSCertificateEntry** pp) { return services.pStore->FindByEMail(pszEMail, dwKeyKind, qwKeyUsage, pp, pTime); },
      ppCertificate, true, pTime, 0);
}

DWORD FindCertificateByNBUCode(const CertificateLookupServices& services, LPCSTR pszCode, DWORD dwKeyKind,
                               ULONGLONG qwKeyUsage, IPKICertificate** ppCertificate, const SYSTEMTIME* pTime) {
  return LookUp(
      services,
      [&](FSCertificateEntry** pp) { return services.pStore->FindByNBUCode(pszCode, dwKeyKind, qwKeyUsage, pp, pTime); },
      ppCertificate, true, pTime, 0);
}

DWORD FindCertificateBySPFMCode(const CertificateLookupServices& services, LPCSTR pszCode, DWORD dwKeyKind,
                                ULONGLONG qwKeyUsage, IPKICertificate** ppCertificate, const SYSTEMTIME* pTime) {
  return LookUp(
      services,
      [&](FSCertificateEntry** pp) {
        return services.pStore->FindBySPFMCode(pszCode, dwKeyKind, qwKeyUsage, pp, pTime);
      },
      ppCertificate, true, pTime, 0);
}

DWORD FindCertificateByEDRPOUCode(const CertificateLookupServices& services, LPCSTR pszCode, DWORD dwDeviceTest,
                                  DWORD dwKeyKind, ULONGLONG qwKeyUsage, IPKICertificate** ppCertificate,
                                  const SYSTEMTIME* pTime) {
  return LookUp(
      services,
      [&](FSCertificateEntry** pp) {
        return services.pStore->FindByEDRPOUCode(pszCode, dwDeviceTest != 0, dwKeyKind, qwKeyUsage, pp, pTime);
      },
      ppCertificate, true, pTime, 0);
}

DWORD FindCertificateByDRFOCode(const CertificateLookupServices& services, LPCSTR pszCode, DWORD dwDeviceTest,
                                DWORD dwKeyKind, ULONGLONG qwKeyUsage, IPKICertificate** ppCertificate,
                                const SYSTEMTIME* pTime) {
  return LookUp(
      services,
      [&](FSCertificateEntry** pp) {
        return services.pStore->FindByDRFOCode(pszCode, dwDeviceTest != 0, dwKeyKind, qwKeyUsage, pp, pTime);
      },
      ppCertificate, true, pTime, 0);
}

DWORD FindCertificateByID32(const CertificateLookupServices& services, DWORD dwID, IPKICertificate** ppCertificate,
                            DWORD dwCheck, const SYSTEMTIME* pTime, DWORD dwDialogOption) {
  return LookUp(
      services, [&](FSCertificateEntry** pp) { return services.pStore->FindBySerialTail(dwID, pp); }, ppCertificate,
      dwCheck != 0, pTime, dwDialogOption);
}

DWORD IsDeviceCertificate(const CertificateLookupServices& services, IPKICertificate* pCertificate, BOOL* pbDevice) {
  if (!services.bInitialized || services.pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pCertificate == nullptr || pbDevice == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  *pbDevice = FALSE;
  std::vector<char> oid(kTextChars, 0);
  for (DWORD i = 0; services.pFormats->GetCertificateExtKeyUsage(pCertificate, i, oid.data()); ++i) {
    if (strcmp(oid.data(), kDeviceExtKeyUsage) == 0) {
      *pbDevice = TRUE;
      break;
    }
    std::fill(oid.begin(), oid.end(), '\0');
  }
  return 0;
}

DWORD IsTrustAnchorCertificate(const CertificateLookupServices& services, IPKICertificate* pCertificate,
                               BOOL* pbAnchor) {
  if (!services.bInitialized || services.pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pCertificate == nullptr || pbAnchor == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  *pbAnchor = FALSE;
  const TrustedListEnvironment& lists = TheTrustedListEnvironment();
  const bool bAutoDownload = Setting(lists.AutoDownloadTSL);
  const TrustedListServices listServices = TheTrustedListServices();
  if (Setting(lists.UseTSL) && (bAutoDownload || IsCertificateInTrustedList(listServices, pCertificate))) {
    BOOL bOwn = FALSE;
    DWORD dwResult = FindTSLService(listServices, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr,
                                    TRUE, pCertificate, bAutoDownload, nullptr, nullptr, nullptr, &bOwn, nullptr, 0);
    if (dwResult != 0 || !bOwn)
      return dwResult;
    // Named in a list is not enough: the list must vouch for it now.
    IPKICertificate* pIssuer = nullptr;
    BOOL bOwnChecked = FALSE;
    dwResult = CheckCertificateByTrustedList(listServices, pCertificate, nullptr, TRUE, &bOwnChecked, &pIssuer,
                                             nullptr, 0);
    if (pIssuer != nullptr)
      pIssuer->Release();
    if (dwResult != 0)
      return dwResult;
    *pbAnchor = bOwnChecked;
    return 0;
  }
  *pbAnchor = HeldInStore(services, pCertificate) && services.pFormats->IsSelfSignedCertificate(pCertificate, TRUE);
  return 0;
}
