// ov: own unit (file-local names shared with other files)
// The C exports of the operator's account at the authority's CMP server for
// the current key: revocation and hold of the own certificates, payment
// information, and the registration data read and changed.

#include <string.h>

#include <vector>

#include "SecureWipe.h"
#include "certificates/cmp/CMPRegistration.h"
#include "certificates/cmp/CMPClient.h"
#include "certificates/cmp/CMPStatusChange.h"
#include "certificates/cmp/OwnRegistrationData.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/messages/OrvelParamsLayout.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/LibraryState.h"
#include "frame/OperatorMessages.h"
#include "keys/CurrentPrivateKey.h"
#include "library/CMPAccount.h"
#include "ovsign.h"

namespace {

// What OVGetOwnOrvelParams read last.
RegistrationDataCache s_RegistrationData;

DWORD NoKey() {
  AskOperator(OV_TEXT("Особистий ключ не зчитано"), 0, 0, FALSE);
  return OV_ERROR_BAD_CERTIFICATE;
}

// Whether a private key and its own certificate are read; they are held
// in `held` for the caller's operation.
bool KeyRead(HeldKey& held, IPKIPrivateKey** ppKey, IPKICertificate** ppCertificate) {
  held = HoldCurrentPrivateKey();
  *ppKey = held.Key();
  *ppCertificate = held.Certificate();
  return held.Complete();
}

DWORD GetOwnOrvelParamsBody(OrvelParams** ppParams) {
  HeldKey held;
  IPKIPrivateKey* pKey = nullptr;
  IPKICertificate* pCertificate = nullptr;
  if (!KeyRead(held, &pKey, &pCertificate))
    return NoKey();
  return ReadOwnRegistrationData(ThePKIFormats(), TheLibraryState().UIMode() == 0, pKey, pCertificate,
                                 s_RegistrationData, ppParams);
}

DWORD ModifyOwnOrvelParamsBody(const char* pszPhone, const char* pszEMail) {
  HeldKey held;
  IPKIPrivateKey* pKey = nullptr;
  IPKICertificate* pCertificate = nullptr;
  if (!KeyRead(held, &pKey, &pCertificate))
    return NoKey();
  return ChangeOwnRegistrationData(pKey, pCertificate, s_RegistrationData, pszPhone, pszEMail, false);
}

}  // namespace

void ReleaseOwnOrvelParamsCache() { s_RegistrationData.Release(); }

OV_EXPORT OVErrorCode OVChangeOwnCertificatesStatus(DWORD dwRequestKind, DWORD dwReasonIndex) {
  return OVExport([&]() -> DWORD {
    HeldKey held;
    IPKIPrivateKey* pKey = nullptr;
    IPKICertificate* pCertificate = nullptr;
    if (!KeyRead(held, &pKey, &pCertificate))
      return NoKey();
    return ChangeOwnCertificatesStatusByRequest(pKey, pCertificate, dwRequestKind, dwReasonIndex);
  });
}

OV_EXPORT OVErrorCode OVAddPayment(DWORD dwType, const BYTE* pbIdentifier, const char* pszName, DWORD dwValue,
                                   const BYTE* pbData, DWORD dwDataLength) {
  return OVExport({{pbData, dwDataLength}}, [&]() -> DWORD {
    HeldKey held;
    IPKIPrivateKey* pKey = nullptr;
    IPKICertificate* pCertificate = nullptr;
    if (!KeyRead(held, &pKey, &pCertificate))
      return NoKey();
    const Blob data = {pbData != nullptr ? dwDataLength : 0, const_cast<BYTE*>(pbData)};
    return AddPayment(pKey, pCertificate, dwType, pbIdentifier, pszName, dwValue, &data, nullptr, nullptr, nullptr,
                      nullptr);
  });
}

OV_EXPORT OVErrorCode OVGetOwnOrvelParams(OrvelParams** ppParams) {
  return OVExport([&]() -> DWORD { return GetOwnOrvelParamsBody(ppParams); });
}

OV_EXPORT OVErrorCode OVModifyOwnOrvelParams(const char* pszPhone, const char* pszEMail) {
  return OVExport([&]() -> DWORD { return ModifyOwnOrvelParamsBody(pszPhone, pszEMail); });
}

OV_EXPORT void OVFreeOrvelParams(OrvelParams* pParams) {
  OVGuardVoid([&] {
    SPKIFormats* pFormats = ThePKIFormats();
    if (pParams == nullptr || !TheLibraryState().Initialized() || pFormats == nullptr)
      return;
    // The record carries the operator's pass phrase.
    ov::SecureWipe(pParams, sizeof(OrvelParams));
    pFormats->FreeMemory(pParams);
  });
}
