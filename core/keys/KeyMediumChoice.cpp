// ov: own unit (file-local names shared with other files)
#include "keys/KeyMediumChoice.h"

#include <cstring>

#include "SecureWipe.h"
#include "frame/FrameText.h"
#include "frame/GUIDialogs.h"
#include "frame/GUIDialogsKeyMedia.h"
#include "frame/LibraryState.h"
#include "frame/OperatorMessages.h"
#include "keys/KeyFileLists.h"
#include "settings/OVSettings.h"
#include "settings/SettingsStartup.h"

namespace {

// The key-media settings' source type that names the medium to read.
const DWORD kSourceFromSettings = 2;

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

}  // namespace

DWORD ChooseKeyMedium(DWORD dwOption, OrvelKeyMedia* pMedium) {
  memset(pMedium, 0, sizeof *pMedium);
  KeyMediaChoice choice = {&pMedium->dwTypeIndex, &pMedium->dwDevIndex, pMedium->szPassword};
  const DWORD r = ShowKeyMediaDialog(nullptr, dwOption, 0, nullptr, choice, nullptr);
  // Our own dialog library's list, at the address its answer carries.
  if (r == 0 && IsFileSystemType(pMedium->dwTypeIndex))
    RegisterCarriedList(pMedium, GetCarriedFileList(pMedium));
  return r;
}

DWORD ReadFromKeyMedium(const OrvelKeyMedia* pGiven, const KeyMediumReading& reading,
                        const std::function<DWORD(const OrvelKeyMedia&)>& read) {
  auto readOnce = [&](const OrvelKeyMedia& medium) -> DWORD {
    if (reading.bShowProgress)
      ShowProgressWindow(reading.dwProgressKind, reading.pszProgress, FALSE, 0, nullptr);
    const DWORD r = read(medium);
    if (reading.bShowProgress)
      CloseProgressWindow(nullptr);
    if (r != 0 && r != OV_ERROR_CANCELED)
      ReportError(reading.failureText(r).c_str(), r, FALSE);
    return r;
  };
  if (pGiven != nullptr) {
    OrvelKeyMedia medium = *pGiven;
    medium.szPassword[sizeof medium.szPassword - 1] = '\0';
    const DWORD r = readOnce(medium);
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
          ReportError(reading.failureText(r).c_str(), r, FALSE);
        return r;
      }
    }
    const DWORD r = readOnce(medium);
    if (bFromSettings)
      ReleaseSettingsMedium(&medium);
    else
      ov::SecureWipe(&medium, sizeof medium);
    if (r == 0 || bFromSettings)
      return r;
  }
}
