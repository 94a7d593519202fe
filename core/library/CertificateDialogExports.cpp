// The C exports that open the dialog library's certificate windows and the
// choice of one certificate whose owner information is returned.

#include <string>
#include <vector>

#include "authui/CertificateListResult.h"
#include "certificates/stores/FileStoreStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/SPKIFormatsText.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/GUIDialogs.h"
#include "frame/GUIDialogsLists.h"
#include "frame/LibraryState.h"
#include "frame/OperatorMessages.h"
#include "keys/CurrentPrivateKey.h"
#include "ovsign.h"

namespace {

// The issuer name of the own certificate, which the store windows open on
// (empty without one).
std::string OwnIssuer() {
  // The hold must last as long as pOwn is used, since the certificate is reached through it.
  const HeldKey held = HoldCurrentPrivateKey();
  IPKICertificate* pOwn = held.Certificate();
  std::string issuer(kSPKITextBytes, '\0');
  if (pOwn == nullptr || !ThePKIFormats()->GetCertificateIssuerAndSerial(pOwn, &issuer[0], nullptr, nullptr))
    return std::string();
  // Built from the C string to cut the text at its first zero. The buffer itself keeps its full
  // size and would never count as empty.
  return std::string(issuer.c_str());
}

// The result points into the given string, so callers keep that string in a named variable until
// the dialog has closed.
const char* OrNull(const std::string& text) {
  return text.empty() ? nullptr : text.c_str();
}

}  // namespace

OV_EXPORT void OVShowCertificates(void) {
  OVGuardVoid([] {
    if (!OVCheckInitialized())
      return;
    const std::string issuer = OwnIssuer();
    ShowCertificatesDialog(OrNull(issuer), nullptr, 0, nullptr, nullptr);
  });
}

OV_EXPORT void OVShowCRLs(void) {
  OVGuardVoid([] {
    if (!OVCheckInitialized())
      return;
    const std::string issuer = OwnIssuer();
    ShowCRLsDialog(OrNull(issuer), 0, nullptr, nullptr);
  });
}

OV_EXPORT void OVShowCertificate(const char* pszTitle, const BYTE* pbCertificate, DWORD dwLength) {
  OVGuardVoid({{pbCertificate, dwLength}}, [&] {
    if (!OVCheckInitialized())
      return;
    SPKIFormats* pFormats = ThePKIFormats();
    Blob encoded = {dwLength, const_cast<BYTE*>(pbCertificate)};
    PKIRef<IPKICertificate> certificate;
    if (pFormats == nullptr || pbCertificate == nullptr || dwLength == 0 ||
        !pFormats->DecodeCertificate(&encoded, certificate.out()) || !certificate) {
      // The function returns nothing, so the operator's message is the only way a bad certificate
      // becomes known.
      ReportError(OV_TEXT("Виникла помилка при розборі сертифіката"), OV_ERROR_DATA_FORMAT, FALSE);
      return;
    }
    // A null and an empty title both give the default one.
    const char* pszShown = pszTitle != nullptr && pszTitle[0] != '\0' ? pszTitle : OV_TEXT("Сертифікат");
    ShowCertificateDialog(certificate.get(), 0, const_cast<char*>(pszShown), nullptr);
  });
}

OV_EXPORT void OVShowOwnCertificate(void) {
  OVGuardVoid([] {
    if (!OVCheckInitialized())
      return;
    const HeldKey held = HoldCurrentPrivateKey();
    IPKICertificate* pOwn = held.Certificate();
    // A key that is not completely held gets a message instead of a window; pOwn is used only
    // after this test. The hold lasts until the dialog returns, which keeps the certificate alive
    // while it is shown.
    if (!held.Complete()) {
      AskOperator(OV_TEXT("Особистий ключ не зчитано"), 0, 0, FALSE);
      return;
    }
    ShowCertificateDialog(pOwn, 0, const_cast<char*>(OV_TEXT("Власний сертифікат")), nullptr);
  });
}

OV_EXPORT OVErrorCode OVSelectCertificateInfo(OrvelOwnerInfo* pInfo) {
  return OVExport([&]() -> DWORD {
    // Cleared before anything can fail, so after a cancelled or failed choice OVFreeCertOwnerInfo
    // sees an unfilled structure and leaves it alone.
    if (pInfo != nullptr)
      pInfo->isFilled = 0;
    // The list shows the store's files as they are now.
    FileStoreRefresh(FALSE);
    void* pResult = nullptr;
    const DWORD r = ShowCertificateListDialog(OV_TEXT("Сертифікат користувача"), 1, nullptr, &pResult, nullptr);
    // Cancelling is passed back without an error message, unlike the other failures below.
    if (r == OV_ERROR_CANCELED)
      return r;
    const char* pszMessage = OV_TEXT("Виникла помилка при виборі сертифіката");
    if (r != 0) {
      ReportError(pszMessage, r, FALSE);
      return r;
    }
    const auto* pList = static_cast<const CertificateListResult*>(pResult);
    PKIRef<IPKICertificate> chosen;
    // Only the first entry is used. An empty result and one that cannot be decoded both leave
    // chosen empty and end in the same error.
    if (pList != nullptr && pList->dwCount != 0) {
      Blob encoded = {pList->pdwLengths[0], const_cast<BYTE*>(pList->ppCertificates[0])};
      ThePKIFormats()->DecodeCertificate(&encoded, chosen.out());
    }
    // Freed only after decoding, because encoded points into the result's memory. From here on
    // chosen is used alone.
    FreeCertificateListResult(pResult);
    if (!chosen) {
      ReportError(pszMessage, OV_ERROR_DATA_FORMAT, FALSE);
      return OV_ERROR_DATA_FORMAT;
    }
    // The structure is optional. The call returns 0 once a certificate was chosen, so isFilled is
    // what tells the caller whether the information is there.
    if (pInfo != nullptr)
      pInfo->isFilled = ThePKIFormats()->FillOwnerInfo(pInfo, chosen.get()) ? 1 : 0;
    return 0;
  });
}

OV_EXPORT void OVFreeCertOwnerInfo(OrvelOwnerInfo* pInfo) {
  OVGuardVoid([&] {
    SPKIFormats* pFormats = ThePKIFormats();
    // Does nothing for a structure that was never filled or once the library is no longer
    // initialized, so callers may call it after a failed or cancelled choice.
    if (pInfo == nullptr || pInfo->isFilled == 0 || pFormats == nullptr || !TheLibraryState().Initialized())
      return;
    pFormats->FreeOwnerInfo(pInfo);
  });
}
