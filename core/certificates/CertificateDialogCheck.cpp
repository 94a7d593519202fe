/*
 * Passes certificate checks and the choice of a certificate by key identifier to the dialog
 * library, and settles who owns what comes back. Both functions pack their arguments into a
 * request whose certificate slot is a local pointer, then turn the dialog's answer into a result
 * code. The choice by key identifier is entered among the finders' hooks during static
 * initialisation.
 */
#include "certificates/CertificateDialogCheck.h"

#include "authui/CertificateCheckRequest.h"
#include "certificates/CertificateFinders.h"
#include "frame/GUIDialogsLists.h"
#include "ovsign.h"

namespace {

// What the checker handed out for a certificate to be found: kept on
// success, released on failure; an acceptance without one is no success.
DWORD TakeFound(DWORD dwResult, void* pHeld, IPKICertificate** ppCertificate) {
  IPKICertificate* pFound = static_cast<IPKICertificate*>(pHeld);
  if (dwResult == 0 && pFound == nullptr)
    return OV_ERROR_CERTIFICATE_NOT_FOUND;
  if (dwResult != 0) {
    if (pFound != nullptr)
      pFound->Release();
    return dwResult;
  }
  *ppCertificate = pFound;
  return 0;
}

const bool s_bInstalled = [] {
  TheCertificateFinderEnvironment().SelectCertificateByKeyID = SelectCertificateByKeyIDByDialog;
  return true;
}();

}  // namespace

DWORD CheckCertificateByDialog(IPKICertificate** ppCertificate, IPKISignerInfo* pSigner,
                               IPKICertificate* pIssuerCertificate, LPCSTR pszIssuer, const BYTE* pSerial,
                               DWORD dwHashKind, const SYSTEMTIME* pCheckTime, DWORD dwDialogOption, BOOL bNoNetwork,
                               BOOL bNoCRLCheck) {
  if (ppCertificate == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  const bool bToFind = *ppCertificate == nullptr;
  // The dialog writes to this local and not to the caller's pointer, so a failed search leaves
  // *ppCertificate null.
  void* pHeld = *ppCertificate;
  CertificateCheckRequest request = {};
  request.ppCertificate = &pHeld;
  request.pSigner = pSigner;
  request.pIssuerCertificate = pIssuerCertificate;
  request.pszIssuer = pszIssuer;
  request.pSerial = pSerial;
  request.dwHashKind = dwHashKind;
  request.pCheckTime = pCheckTime;
  request.dwDialogOption = dwDialogOption;
  request.bNoNetwork = bNoNetwork;
  request.bNoCRLCheck = bNoCRLCheck;
  const DWORD dwResult = ShowSelectCertificateDialogEx(dwDialogOption, &request, FALSE, FALSE, nullptr);
  // TakeFound must not run for a given certificate: on a refusal it would release the caller's own
  // reference.
  return bToFind ? TakeFound(dwResult, pHeld, ppCertificate) : dwResult;
}

DWORD SelectCertificateByKeyIDByDialog(const BYTE* pKeyID, DWORD dwDialogParameter, IPKICertificate** ppCertificate) {
  if (ppCertificate == nullptr || pKeyID == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  void* pHeld = nullptr;
  CertificateCheckRequest request = {};
  request.ppCertificate = &pHeld;
  request.pKeyID = pKeyID;
  request.dwDialogOption = dwDialogParameter;
  return TakeFound(ShowSelectCertificateDialog(dwDialogParameter, &request, FALSE, FALSE, nullptr), pHeld,
                   ppCertificate);
}
