/*
 * Brings the formats adapter up in a fixed order and takes it down again: the library is loaded,
 * its interface fetched, the provider facades handed over, and the adapter built over them. The
 * results are kept in pointers private to this code, which ThePKIFormats, the time conversion, the
 * free routine and the certificate-subject hook read. A null adapter pointer means "not
 * initialised", and each of them allows for it.
 */
#include "formats/FormatsStartup.h"

#include "formats/SPKIFormats.h"
#include "frame/ErrorCodes.h"
#include "frame/OutsideLibraries.h"
#include "frame/RuntimeHooks.h"
#include "providers/ProviderStartup.h"

namespace {

SPKIFormats* s_pPKIFormats = nullptr;

// The one SPKIFormats object's second pointer, and the formats library's
// interface, held while asnforms is loaded.
SPKIFormats* s_pSettingsPKIFormats = nullptr;
IPKIFormatsLibrary* s_pPKIFormatsLibrary = nullptr;

// The events log's owner of a certificate object: its subject name text.
BOOL CertificateSubjectText(void* pCertificate, char* pszOwner) {
  if (s_pPKIFormats == nullptr || pCertificate == nullptr || pszOwner == nullptr) return FALSE;
  // Only the first output, the subject text, is asked for; the null arguments leave the other
  // fields out.
  return s_pPKIFormats->GetCertificateSubjectInfo(static_cast<IPKICertificate*>(pCertificate), pszOwner, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

} // namespace

SPKIFormats* ThePKIFormats() {
  return s_pPKIFormats;
}

bool CallersTimeToUTC(const SYSTEMTIME* pLocal, SYSTEMTIME* pUTC, const SYSTEMTIME** ppUTC) {
  *ppUTC = nullptr;
  if (pLocal == nullptr)
    return true;
  // On failure *ppUTC stays null, which also stands for "now", so only the return value tells the
  // two apart.
  if (s_pPKIFormats == nullptr || !s_pPKIFormats->LocalTimeToUTC(pLocal, pUTC))
    return false;
  *ppUTC = pUTC;
  return true;
}

DWORD FormatsCreate() {
  s_pPKIFormats = s_pSettingsPKIFormats = nullptr;
  s_pPKIFormatsLibrary = nullptr;
  if (LoadPKILibrary() != 0) return OV_ERROR_LOAD_LIBRARIES;
  void* pInterface = nullptr;
  if (PKILibraryGetInterface(&pInterface) != 0 || pInterface == nullptr) {
    // No interface is held yet, so only the load has to be undone.
    UnloadPKILibrary();
    return OV_ERROR_DATA_FORMAT;
  }
  IPKIFormatsLibrary* pLibrary = static_cast<IPKIFormatsLibrary*>(pInterface);
  try {
    CSP* pCSP = ProviderFacades::National();
    CSPI* pCSPI = ProviderFacades::International();
    pLibrary->SetCSP(pCSP);
    pLibrary->SetCSPI(pCSPI);
    s_pPKIFormats = s_pSettingsPKIFormats = new SPKIFormats(pCSP, pCSPI, pLibrary);
  } catch (...) {
    // The facades are taken back before the interface is released, as in FormatsDestroy. The
    // adapter pointers are still null here, since they are assigned only after the constructor has
    // finished.
    pLibrary->SetCSP(nullptr);
    pLibrary->SetCSPI(nullptr);
    pLibrary->Release();
    UnloadPKILibrary();
    return OV_ERROR_DATA_FORMAT;
  }
  // Set only after everything has succeeded, so a non-null value tells FormatsDestroy that there
  // is exactly one interface to release and one load to undo.
  s_pPKIFormatsLibrary = pLibrary;
  TheRuntimeHooks().GetCertificateSubject = CertificateSubjectText;
  return 0;
}

void FormatsDestroy() {
  // The hook goes first, so that the events log cannot reach the adapter while it is being
  // deleted.
  TheRuntimeHooks().GetCertificateSubject = nullptr;
  delete s_pPKIFormats;
  s_pPKIFormats = s_pSettingsPKIFormats = nullptr;
  if (s_pPKIFormatsLibrary != nullptr) {
    s_pPKIFormatsLibrary->SetCSP(nullptr);
    s_pPKIFormatsLibrary->SetCSPI(nullptr);
    s_pPKIFormatsLibrary->Release();
    s_pPKIFormatsLibrary = nullptr;
    UnloadPKILibrary();
  }
}

void FormatsFreeMemory(void* pData) {
  if (s_pPKIFormats != nullptr && pData != nullptr) s_pPKIFormats->FreeMemory(pData);
}
