// The two exports that set a medium's passwords: cleaning a medium with a
// new access password, and the user password set by the administrator.

#include <string.h>

#include "SecureWipe.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/GUIDialogsKeyMedia.h"
#include "frame/OperatorMessages.h"
#include "keys/KeyMediaDevices.h"
#include "keys/KeyMediaTypes.h"
#include "ovsign.h"

namespace {

// The medium of a call with its password, wiped when it goes.
struct ChosenMedium {
  // An empty password and zero indexes stand until ChooseMedium fills them.
  DWORD dwTypeIndex = 0;
  DWORD dwDevIndex = 0;
  char szPassword[65] = "";
  // Runs on each return from an export's lambda, the early ones included, so this copy of the
  // password does not outlive the call.
  ~ChosenMedium() { ov::SecureWipe(szPassword, sizeof(szPassword)); }
};

const char* FormatFailure() {
  return OV_TEXT("Виникла помилка при форматуванні носія ключової інформації");
}

// The record's medium, else the operator's choice; a refused dialog is
// reported (a cancel is not).
DWORD ChooseMedium(const OrvelKeyMedia* pKeyMedia, ChosenMedium* pMedium) {
  if (pKeyMedia != nullptr) {
    pMedium->dwTypeIndex = pKeyMedia->dwTypeIndex;
    pMedium->dwDevIndex = pKeyMedia->dwDevIndex;
    // The scan stops one byte short of the field's end, so a password that fills the field with no
    // terminator is not read past it. The copy relies on the record's field being no longer than
    // the 65 bytes of ChosenMedium.
    const size_t n = strnlen(pKeyMedia->szPassword, sizeof(pKeyMedia->szPassword) - 1);
    memcpy(pMedium->szPassword, pKeyMedia->szPassword, n);
    pMedium->szPassword[n] = '\0';
    return 0;
  }
  // The choice holds pointers into *pMedium, so what the dialog fills in lands in the export's own
  // structure and is wiped with it.
  const KeyMediaChoice choice = {&pMedium->dwTypeIndex, &pMedium->dwDevIndex, pMedium->szPassword};
  const DWORD r = ShowKeyMediaPasswordDialog(nullptr, nullptr,
                                             OV_TEXT("Зміна паролю доступу до носія ключової інформації"), choice,
                                             nullptr);
  if (r != 0 && r != OV_ERROR_CANCELED)
    ReportError(OV_TEXT("Виникла помилка при виборі носія ключової інформації"), r, FALSE);
  // A cancel is still returned as a code, so the exports stop there without touching a medium.
  return r;
}

// The password in medium is the administrator's here, the first argument the user's new one. The
// device is addressed by name, so the index pair is resolved first; a false answer from it becomes
// OV_ERROR_KEY_MEDIA_ACCESS.
DWORD SetUserPassword(const char* pszUserPassword, const ChosenMedium& medium) {
  char szDevice[257];
  DWORD r = EnumKeyMediaDevices(medium.dwTypeIndex, medium.dwDevIndex, szDevice);
  if (r != 0)
    return r;
  IKMDeviceType* pType = nullptr;
  if ((r = GetKeyMediaTypeInterface(medium.dwTypeIndex, &pType, nullptr)) != 0)
    return r;
  DeviceTypeHolder type(pType);
  void* pInterface = nullptr;
  if ((r = GetDeviceExtension(pType, kKMSOExtension, &pInterface)) != 0)
    return r;
  // The extension arrives as a bare void pointer, so the cast holds only while the id asked for
  // above is that of ISOExtension.
  auto* pSO = static_cast<ISOExtension*>(pInterface);
  return pSO->SetUserPassword(szDevice, pszUserPassword, medium.szPassword) ? 0 : OV_ERROR_KEY_MEDIA_ACCESS;
}

} // namespace

OV_EXPORT OVErrorCode OVSetKeyMediaPassword(OrvelKeyMedia* pKeyMedia) {
  return OVExport([&]() -> DWORD {
    ChosenMedium medium;
    DWORD r = ChooseMedium(pKeyMedia, &medium);
    if (r != 0)
      return r;
    uint32_t bProtected = 0;
    // Cleaning is an ordinary open with the ninth argument TRUE. The protected flag it fills in is
    // not used.
    r = OpenKeyMediaDevice(KM_KIND_USER_KEY, medium.dwTypeIndex, medium.dwDevIndex, medium.szPassword, &bProtected,
                           FALSE, nullptr, nullptr, TRUE, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (r != 0)
      ReportError(FormatFailure(), r, FALSE);
    return r;
  });
}

OV_EXPORT OVErrorCode OVSetKeyMediaUserPassword(const char* pszUserPassword, OrvelKeyMedia* pKeyMedia) {
  return OVExport([&]() -> DWORD {
    // Checked before the medium is chosen, so a call that cannot succeed opens no dialog. An empty
    // text passes.
    if (pszUserPassword == nullptr) {
      ReportError(FormatFailure(), OV_ERROR_BAD_PARAMETER, FALSE);
      return OV_ERROR_BAD_PARAMETER;
    }
    ChosenMedium medium;
    DWORD r = ChooseMedium(pKeyMedia, &medium);
    if (r != 0)
      return r;
    r = SetUserPassword(pszUserPassword, medium);
    if (r != 0)
      ReportError(FormatFailure(), r, FALSE);
    return r;
  });
}
