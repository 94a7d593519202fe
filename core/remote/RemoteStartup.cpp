/*
 * Owns the library's single secure channel manager and supplies it with a table of callbacks for
 * key release, subject text, certificate check, blob release and error text. SCCManagerCreate
 * publishes the pointer only after taking its reference, and SCCManagerRelease withdraws the
 * pointer before dropping it. TheSCCManager lends the pointer without adding a reference, so it is
 * null before creation and after release.
 */
#include "remote/RemoteStartup.h"

#include <atomic>

#include "certificates/CertificateCheck.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/ErrorCodes.h"
#include "keys/PrivateKeyOpening.h"
#include "remote/SCCManager.h"

namespace {

std::atomic<ISCCManager*> s_pManager{nullptr};

// An empty subject counts as a failure, just like a missing formats object.
BOOL GetSubjectText(IPKICertificate* pCertificate, char* pszSubject) {
  SPKIFormats* pFormats = ThePKIFormats();
  return pFormats != nullptr &&
         pFormats->GetCertificateSubjectInfo(pCertificate, pszSubject, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr) &&
         pszSubject[0] != '\0';
}

DWORD CheckGateCertificate(IPKICertificate* pCertificate) {
  IPKICertificate* pSlot = pCertificate;
  return CheckCertificate(nullptr, nullptr, 0, &pSlot, nullptr, 0, nullptr, FALSE, FALSE, nullptr, nullptr);
}

void FreeBlob(Blob* pBlob) {
  if (SPKIFormats* pFormats = ThePKIFormats())
    pFormats->FreeBlob(pBlob);
}

const char* LibraryErrorText(DWORD dwCode) {
  return GetErrorText(dwCode, 0);
}

}  // namespace

ISCCManager* TheSCCManager() {
  return s_pManager.load();
}

DWORD SCCManagerCreate() {
  if (s_pManager.load() != nullptr)
    return 0;
  const SCCEnvironment environment = {ReleasePrivateKey, GetSubjectText, CheckGateCertificate, FreeBlob,
                                      LibraryErrorText};
  ISCCManager* pManager = SCCManagerNew(environment);
  if (pManager == nullptr)
    return 6;
  pManager->AddRef();
  s_pManager.store(pManager);
  return 0;
}

void SCCManagerRelease() {
  // The exchange gives the pointer to one caller only, so a repeated release finds null and drops
  // nothing twice.
  if (ISCCManager* pManager = s_pManager.exchange(nullptr))
    pManager->Release();
}
