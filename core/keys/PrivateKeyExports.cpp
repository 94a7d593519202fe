// ov: own unit (file-local names shared with other files)
// The exports that read, test and reset the library's current private key
// and let the operator choose a key medium.

#include <cstring>

#include "SecureWipe.h"
#include "frame/ExportGuard.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "frame/GUIDialogs.h"
#include "frame/GUIDialogsKeyMedia.h"
#include "frame/LibraryState.h"
#include "frame/OperatorMessages.h"
#include "keys/CurrentPrivateKey.h"
#include "keys/KeyFileLists.h"
#include "keys/PrivateKeyOpening.h"
#include "ovsign.h"
#include "settings/OVSettings.h"
#include "settings/SettingsStartup.h"

namespace {

// The key-media settings' source type that names the medium to read.
const DWORD kSourceFromSettings = 2;
const DWORD kReadingProgress = 12;

BOOL IsSilent() { return TheLibraryState().UIMode() ? FALSE : TRUE; }

const char* ReadFailureText() { return OV_TEXT("Виникла помилка при зчитуванні особистого ключа"); }

// Registers the key-file list a record carries in the older form (its
// address in the pair, as the dialog library and the stored settings give
// it) and puts the list's handle pair in its place.
void RegisterCarriedList(OrvelKeyMedia* pMedium, const char* pList) {
  pMedium->dwTypeIndex = 0;
  pMedium->dwDevIndex = 0;
  DWORD dwType = 0, dwDevice = 0;
  if (pList != nullptr && RegisterKeyFileList(pList, &dwType, &dwDevice) == 0) {
    pMedium->dwTypeIndex = dwType;
    pMedium->dwDevIndex = dwDevice;
  }
}

// The operator's choice of a medium.
DWORD ChooseKeyMedium(DWORD dwOption, OrvelKeyMedia* pMedium) {
  memset(pMedium, 0, sizeof *pMedium);
  KeyMediaChoice choice = {&pMedium->dwTypeIndex, &pMedium->dwDevIndex, pMedium->szPassword};
  const DWORD r = ShowKeyMediaDialog(nullptr, dwOption, 0, nullptr, choice, nullptr);
  // Our own dialog library's list, at the address its answer carries.
  if (r == 0 && IsFileSystemType(pMedium->dwTypeIndex))
    RegisterCarriedList(pMedium, GetCarriedFileList(pMedium));
  return r;
}

// The medium of the key-media settings when their source type names it; a
// key-file list is registered for the read and forgotten by
// ReleaseSettingsMedium.
bool SettingsMedium(OrvelKeyMedia* pMedium) {
  memset(pMedium, 0, sizeof *pMedium);
  ReloadKeyMediaSettings(FALSE);
  const KeyMediaSettings& s = TheKeyMediaSettingsCache().Record;
  if (s.dwSourceType != kSourceFromSettings)
    return false;
  pMedium->dwTypeIndex = s.dwType;
  pMedium->dwDevIndex = s.dwDevice;
  memcpy(pMedium->szPassword, s.szPassword, sizeof pMedium->szPassword);
  pMedium->szPassword[sizeof pMedium->szPassword - 1] = '\0';
  if (IsFileSystemType(pMedium->dwTypeIndex)) {
    SettingsLock lock;
    CASettings* pSettings = TheSettingsCaches().pCASettings;
    OrvelKeyMedia files = {};
    if (pSettings != nullptr && pSettings->GetKeyMediaFilesSettings(&files)) {
      RegisterCarriedList(pMedium, GetCarriedFileList(&files));
      pSettings->FreeKeyMediaFilesSettings(&files);
    } else {
      pMedium->dwTypeIndex = 0;
      pMedium->dwDevIndex = 0;
    }
  }
  return true;
}

void ReleaseSettingsMedium(OrvelKeyMedia* pMedium) {
  if (IsFileSystemType(pMedium->dwTypeIndex))
    UnregisterKeyFileList(pMedium->dwTypeIndex, pMedium->dwDevIndex);
  ov::SecureWipe(pMedium, sizeof *pMedium);
}

DWORD ReadFromMedium(const OrvelKeyMedia& medium, OrvelOwnerInfo* pOwnerInfo) {
  if (TheLibraryState().UIMode())
    ShowProgressWindow(kReadingProgress, OV_TEXT("Зчитування особистого ключа"), FALSE, 0, nullptr);
  const DWORD r = ReadCurrentPrivateKeyFromMedium(medium.dwTypeIndex, medium.dwDevIndex, medium.szPassword,
                                                  pOwnerInfo);
  if (TheLibraryState().UIMode())
    CloseProgressWindow(nullptr);
  if (r != 0)
    ReportError(KeyReadFailureText(r, nullptr).c_str(), r, IsSilent());
  return r;
}

}  // namespace

OVSIGN_API OVErrorCode OVReadPrivateKey(const OrvelKeyMedia* pKeyMedia, OrvelOwnerInfo* pOwnerInfo) {
  return OVExport([&]() -> DWORD {
    if (pOwnerInfo != nullptr)
      pOwnerInfo->isFilled = 0;
    // A key read is kept unless another medium is named.
    if (HoldCurrentPrivateKey().Complete() &&
        (pKeyMedia == nullptr || IsCurrentPrivateKeyFrom(pKeyMedia->dwTypeIndex, pKeyMedia->dwDevIndex))) {
      if (pOwnerInfo != nullptr)
        FillOwnerInfoFromOwnCertificate(pOwnerInfo);
      return 0;
    }
    if (pKeyMedia != nullptr) {
      OrvelKeyMedia medium = *pKeyMedia;
      medium.szPassword[sizeof medium.szPassword - 1] = '\0';
      const DWORD r = ReadFromMedium(medium, pOwnerInfo);
      ov::SecureWipe(&medium, sizeof medium);
      return r;
    }
    for (;;) {
      OrvelKeyMedia medium;
      const bool bFromSettings = SettingsMedium(&medium);
      if (!bFromSettings) {
        const DWORD r = ChooseKeyMedium(0, &medium);
        if (r != 0) {
          ov::SecureWipe(&medium, sizeof medium);
          if (r != OV_ERROR_CANCELED)
            ReportError(ReadFailureText(), r, IsSilent());
          return r;
        }
      }
      const DWORD r = ReadFromMedium(medium, pOwnerInfo);
      if (bFromSettings)
        ReleaseSettingsMedium(&medium);
      else
        ov::SecureWipe(&medium, sizeof medium);
      if (r == 0 || bFromSettings)
        return r;
    }
  });
}

OVSIGN_API OVErrorCode OVReadPrivateKeyBinary(const BYTE* pbData, DWORD dwDataLength, const char* pszPassword,
                                              OrvelOwnerInfo* pOwnerInfo) {
  return OVExport({{pbData, dwDataLength}}, [&]() -> DWORD {
    if (pOwnerInfo != nullptr)
      pOwnerInfo->isFilled = 0;
    if (pbData == nullptr || pszPassword == nullptr)
      return OV_ERROR_BAD_PARAMETER;
    return ReadCurrentPrivateKey(pbData, dwDataLength, pszPassword, pOwnerInfo);
  });
}

OVSIGN_API OVErrorCode OVReadPrivateKeyFile(const char* pszFileName, const char* pszPassword,
                                            OrvelOwnerInfo* pOwnerInfo) {
  return OVExport([&]() -> DWORD {
    if (pOwnerInfo != nullptr)
      pOwnerInfo->isFilled = 0;
    BYTE* pData = nullptr;
    DWORD dwSize = 0;
    if (pszFileName == nullptr || !ReadFileData(pszFileName, &pData, &dwSize, 0)) {
      ReportError(OV_TEXT("Виникла помилка при зчитуванні файла з особистим ключем"), 0, IsSilent());
      return OV_ERROR_BAD_PARAMETER;
    }
    const DWORD r = pszPassword ? ReadCurrentPrivateKey(pData, dwSize, pszPassword, pOwnerInfo)
                                : (DWORD)OV_ERROR_BAD_PARAMETER;
    ov::SecureWipe(pData, dwSize);
    delete[] pData;
    return r;
  });
}

OVSIGN_API BOOL OVIsPrivateKeyReaded(void) {
  return OVGuardValue<BOOL>(FALSE, [&]() -> BOOL {
    const HeldKey held = HoldCurrentPrivateKey();
    if (!TheLibraryState().Initialized() || !held.Complete())
      return FALSE;
    return BindPrivateKeyToProviders(held.Key()) == 0 ? TRUE : FALSE;
  });
}

OVSIGN_API void OVResetPrivateKey(void) {
  OVGuardVoid([&] {
    if (TheLibraryState().Initialized())
      ResetCurrentPrivateKey();
  });
}

OVSIGN_API OVErrorCode OVGetPrivateKeyMedia(OrvelKeyMedia* pKeyMedia) {
  return OVExport([&]() -> DWORD {
    if (pKeyMedia == nullptr)
      return OV_ERROR_BAD_PARAMETER;
    return ChooseKeyMedium(0, pKeyMedia);
  });
}

OVSIGN_API OVErrorCode OVGetPrivateKeyMediaEx(DWORD dwOption, OrvelKeyMedia* pKeyMedia) {
  return OVExport([&]() -> DWORD {
    if (pKeyMedia == nullptr)
      return OV_ERROR_BAD_PARAMETER;
    return ChooseKeyMedium(dwOption, pKeyMedia);
  });
}
