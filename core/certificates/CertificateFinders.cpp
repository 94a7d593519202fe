/*
 * Resolves an identifier to a certificate object through the file store, the trusted lists as a
 * fallback for issuer and serial, or a selection dialog, and hands it out after the requested
 * check. Each finder first insists on an initialised library, then looks up a store entry and
 * turns it into a certificate kept in a reference holder. An early return therefore releases the
 * object, and Detach marks the point where ownership moves on. The environment record is shared
 * state that upper layers fill with callbacks.
 */
#include "certificates/CertificateFinders.h"

#include <string.h>

#include <string>

#include "RefHolder.h"
#include "certificates/InStoreCheck.h"
#include "certificates/stores/FileStoreStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsText.h"
#include "frame/ErrorCodes.h"

namespace {

using CertificateRef = ov::RefHolder<IPKICertificate>;

bool StoreOpened(IFSCertificates* pStore) { return pStore != nullptr && pStore->IsOpened(); }

}  // namespace

// A function-local static is built on first use, so a static initialiser in another unit can
// install its callback here before main, whatever order the units start in.
CertificateFinderEnvironment& TheCertificateFinderEnvironment() {
  static CertificateFinderEnvironment s_Environment = {nullptr, nullptr};
  return s_Environment;
}

DWORD NormalizeNameText(const TrustedListServices& services, LPCSTR pszName, LPSTR pszOut) {
  if (!services.bInitialized || services.pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  IPKIFormatsLibrary* pLibrary = services.pFormats->GetPKIInterface();
  if (pszName == nullptr || pszOut == nullptr || pLibrary == nullptr)
    return OV_ERROR_DATA_FORMAT;
  // The library's own conversions, as the formats object uses them.
  std::wstring wide(strlen(pszName) + 1, L'\0');
  // The wide buffer has one place per input byte plus the terminator, so "CN=A" gets 5.
  if (pLibrary->MultiByteToWide(pszName, &wide[0], static_cast<DWORD>(wide.size())) != 0)
    return OV_ERROR_DATA_FORMAT;
  ov::RefHolder<IPKIName> name;
  if (pLibrary->CreateInstance(PKI_CLASS_NAME, PKI_IID_NAME, name.outVoid()) != 0 || !name ||
      name->SetText(wide.c_str()) != 0)
    return OV_ERROR_DATA_FORMAT;
  std::wstring text(kSPKITextBytes, L'\0');
  DWORD chars = static_cast<DWORD>(text.size());
  if (name->GetText(&text[0], &chars) != 0 || pLibrary->WideToMultiByte(text.c_str(), pszOut, kSPKITextBytes) != 0)
    return OV_ERROR_DATA_FORMAT;
  return 0;
}

DWORD FindCertificateByIssuerAndSerial(const TrustedListServices& services, LPCSTR pszIssuer, const BYTE* pSerial,
                                       IPKICertificate** ppCertificate, BOOL bCheck, const SYSTEMTIME* pCheckTime,
                                       DWORD dwDialogOption, IFSCertificates* pStore, BOOL bNoTSL) {
  if (!services.bInitialized || services.pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  // A caller's own store replaces the global one; the two are not searched together.
  IFSCertificates* pSearch = pStore != nullptr ? pStore : services.pCertificates;
  if (!StoreOpened(pSearch))
    return OV_ERROR_FILE_STORE;
  if (pszIssuer == nullptr || pSerial == nullptr)
    return OV_ERROR_CERTIFICATE_NOT_FOUND;
  CertificateRef certificate;
  FSCertificateEntry* pEntry = nullptr;
  // A failed lookup and a missing entry are treated alike and lead on to the trusted lists, but an
  // entry that is found and cannot be read ends the search with an error.
  if (pSearch->FindByIssuerAndSerial(pszIssuer, pSerial, &pEntry) == 0 && pEntry != nullptr) {
    if (pSearch->GetCertificate(pEntry, certificate.out()) != 0 || !certificate)
      return OV_ERROR_FILE_STORE;
  } else {
    if (bNoTSL)
      return OV_ERROR_CERTIFICATE_NOT_FOUND;
    if (const DWORD r = FindCertificateInTSL(services, pszIssuer, pSerial, certificate.out()))
      return r;
    if (!certificate)
      return OV_ERROR_CERTIFICATE_NOT_FOUND;
  }
  // Detach gives up the holder's reference, so the object is not released a second time when this
  // function returns.
  return HandOutChecked(certificate.Detach(), ppCertificate, bCheck, pCheckTime, dwDialogOption);
}

DWORD FindCertificateByKeyID(const TrustedListServices& services, const BYTE* pKeyID,
                             IPKICertificate** ppCertificate, BOOL bCheck, DWORD dwDialogParameter) {
  if (!services.bInitialized || services.pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  // This branch comes before the store test, so the selection works without an opened store.
  if (bCheck && GetCertificateDialogs()) {
    // The operator chooses; the store is not searched here.
    CertificateFinderEnvironment& env = TheCertificateFinderEnvironment();
    if (env.SelectCertificateByKeyID == nullptr)
      return OV_ERROR_NOT_SUPPORTED;
    CertificateRef chosen;
    const DWORD r = env.SelectCertificateByKeyID(pKeyID, dwDialogParameter, chosen.out());
    // After a failure, or without an out argument, the holder releases the chosen certificate on
    // return.
    if (r == 0 && ppCertificate != nullptr)
      *ppCertificate = chosen.Detach();
    return r;
  }
  IFSCertificates* pStore = services.pCertificates;
  if (!StoreOpened(pStore))
    return OV_ERROR_FILE_STORE;
  if (pKeyID == nullptr)
    return OV_ERROR_CERTIFICATE_NOT_FOUND;
  SYSTEMTIME now;
  GetSystemTime(&now);
  FSCertificateEntry* pEntry = nullptr;
  if (pStore->FindByKeyID(nullptr, pKeyID, &pEntry, &now) != 0 || pEntry == nullptr)
    return OV_ERROR_CERTIFICATE_NOT_FOUND;
  CertificateRef certificate;
  if (pStore->GetCertificate(pEntry, certificate.out()) != 0 || !certificate)
    return OV_ERROR_FILE_STORE;
  if (bCheck) {
    if (const DWORD r = CheckCertificateByStore(certificate.get(), nullptr, TRUE, nullptr, 0, FALSE, nullptr, nullptr))
      return r;
  }
  // Reached only once a requested check has passed; on a failure the caller's pointer keeps its
  // old value.
  if (ppCertificate != nullptr)
    *ppCertificate = certificate.Detach();
  return 0;
}

DWORD FindCertificateBySubjectName(const TrustedListServices& services, LPCSTR pszName, DWORD dwKeyKind,
                                   ULONGLONG qwKeyUsage, IPKICertificate** ppCertificate,
                                   const SYSTEMTIME* pCheckTime, DWORD dwDialogOption) {
  if (!services.bInitialized || services.pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  // The returns below go through this wrapper, which reports the code and passes it on unchanged,
  // with a null name logged as an empty text. The not-initialised return above comes before it and
  // logs nothing.
  auto logged = [&](DWORD r) {
    CertificateFinderEnvironment& env = TheCertificateFinderEnvironment();
    if (env.LogCheckEvent != nullptr)
      env.LogCheckEvent(r, pszName != nullptr ? pszName : "");
    return r;
  };
  IFSCertificates* pStore = services.pCertificates;
  if (!StoreOpened(pStore))
    return logged(OV_ERROR_FILE_STORE);
  std::string normalised(kSPKITextBytes, '\0');
  if (pszName != nullptr) {
    if (const DWORD r = NormalizeNameText(services, pszName, &normalised[0]))
      return logged(r);
  }
  FSCertificateEntry* pEntry = nullptr;
  // A null name stays null rather than becoming an empty text, which leaves key kind, usage and
  // time as the criteria.
  if (pStore->FindByKeyIDEx(pszName != nullptr ? normalised.c_str() : nullptr, nullptr, dwKeyKind, qwKeyUsage,
                            &pEntry, pCheckTime) != 0 ||
      pEntry == nullptr)
    return logged(OV_ERROR_CERTIFICATE_NOT_FOUND);
  CertificateRef certificate;
  if (pStore->GetCertificate(pEntry, certificate.out()) != 0 || !certificate)
    return logged(OV_ERROR_FILE_STORE);
  return logged(HandOutChecked(certificate.Detach(), ppCertificate, TRUE, pCheckTime, dwDialogOption));
}
