// The C export that imports a bundle of certificates, keeping only those
// that chain to an issuer the target store already holds.

#include "certificates/IssuerSearch.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

OV_EXPORT OVErrorCode OVSaveCertificatesEx(const BYTE* pbCertificates, ULONGLONG qwLength, const BYTE* pbSecond,
                                           ULONGLONG qwSecondLength) {
  return OVExport([&]() -> DWORD {
    DWORD r = OV_ERROR_BAD_PARAMETER;
    if (pbCertificates != nullptr && qwLength != 0 && qwLength <= 0xFFFFFFFFu &&
        (pbSecond == nullptr || (qwSecondLength != 0 && qwSecondLength <= 0xFFFFFFFFu))) {
      const Blob first = {static_cast<DWORD>(qwLength), const_cast<BYTE*>(pbCertificates)};
      const Blob second = {static_cast<DWORD>(qwSecondLength), const_cast<BYTE*>(pbSecond)};
      r = SaveCertificatesChecked(TheTrustedListServices(), &first, pbSecond != nullptr ? &second : nullptr);
    }
    if (r != 0)
      ReportError(OV_TEXT("Виникла помилка при імпорті сертифікатів"), r, FALSE);
    return r;
  });
}
