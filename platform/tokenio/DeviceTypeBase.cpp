/*
 * Gives device types their common behaviour: the info record, the lookup of extensions, closing,
 * and default answers for what a type may leave out. Operations hand their work to Run as a lambda
 * that returns the result code. GetInfo asks the virtual FindExtension, so a derived type can
 * answer its own names first and fall back to the one known here. The device information extension
 * checks the caller's pointers and then calls the owner's virtual methods. Folder types work out
 * their devices from the settings list at each call and keep no copy.
 */
#include "DeviceTypeBase.h"

#include <cstring>

namespace tokenio {

DWORD DeviceTypeBase::GetInfo(const char* pszExtension, KMDeviceInfo* pInfo, void** ppExtension) {
  return Run([&]() -> DWORD {
    if (pszExtension == nullptr) {
      if (pInfo == nullptr) return KM_E_BAD_PARAMETER;
      // Zeroing first makes every field not set below read as zero instead of what the caller's
      // memory held.
      memset(pInfo, 0, sizeof(*pInfo));
      pInfo->dwFlags = Flags();
      pInfo->dwVersion = KM_INFO_VERSION;
      pInfo->pKeyDevice = KeyDevice();
      pInfo->pRandomSource = RandomSource();
      return KM_OK;
    }
    if (ppExtension == nullptr) return KM_E_BAD_PARAMETER;
    *ppExtension = (Flags() & KM_INFO_EXTENSIONS) ? FindExtension(pszExtension) : nullptr;
    // The out pointer is written on failure too, so a caller's old pointer does not survive a
    // request for an unknown name.
    return *ppExtension != nullptr ? KM_OK : KM_E_NOT_SUPPORTED;
  });
}

void* DeviceTypeBase::FindExtension(const std::string& name) {
  if (name == kKMDeviceInfoExtension && DeviceInfoVersion() != 0)
    return static_cast<IDeviceInfoExtension*>(&m_deviceInfo);
  return nullptr;
}

DWORD DeviceTypeBase::Close(const char* pszDevice, DWORD dwReserved) {
  (void)dwReserved;
  return Run([&]() -> DWORD {
    // With "/a" open, closing "/b" gives KM_E_NOT_OPEN and leaves "/a" open; with nothing open the
    // same call succeeds, as there is nothing to close.
    if (pszDevice != nullptr && !IsOpenDevice(pszDevice)) return m_device.empty() ? KM_OK : KM_E_NOT_OPEN;
    CloseDevice();
    return KM_OK;
  });
}

DWORD DeviceTypeBase::Alias(const char* pszDevice, char* pszAlias) {
  (void)pszDevice;
  // Written without a check: GetAlias has already refused a null buffer.
  pszAlias[0] = '\0';
  return KM_E_NO_DATA;
}

DWORD DeviceTypeBase::PasswordAttempts(const char* pszDevice, DWORD& left, DWORD& allowed) {
  (void)pszDevice;
  (void)left;
  (void)allowed;
  return KM_E_NOT_SUPPORTED;
}

DWORD DeviceTypeBase::KeysPresent(const char* pszDevice, bool& present) {
  (void)pszDevice;
  (void)present;
  return KM_E_NOT_SUPPORTED;
}

DWORD DeviceTypeBase::DeviceInfo::GetAlias(const char* pszDevice, char* pszAlias) {
  return Run([&]() -> DWORD { return pszAlias == nullptr ? KM_E_BAD_PARAMETER : m_owner.Alias(pszDevice, pszAlias); });
}

DWORD DeviceTypeBase::DeviceInfo::GetPasswordAttempts(const char* pszDevice, DWORD* pdwLeft, DWORD* pdwAllowed) {
  return Run([&]() -> DWORD {
    if (pdwLeft == nullptr || pdwAllowed == nullptr) return KM_E_BAD_PARAMETER;
    // The counts go through locals so that the caller's variables stay untouched unless the owner
    // answers KM_OK.
    DWORD left = 0, allowed = 0;
    DWORD result = m_owner.PasswordAttempts(pszDevice, left, allowed);
    if (result == KM_OK) {
      *pdwLeft = left;
      *pdwAllowed = allowed;
    }
    return result;
  });
}

DWORD DeviceTypeBase::DeviceInfo::GetKeysPresent(const char* pszDevice, BOOL* pbPresent, DWORD dwReserved) {
  (void)dwReserved;
  return Run([&]() -> DWORD {
    if (pbPresent == nullptr) return KM_E_BAD_PARAMETER;
    bool present = false;
    DWORD result = m_owner.KeysPresent(pszDevice, present);
    if (result == KM_OK) *pbPresent = present ? TRUE : FALSE;
    return result;
  });
}

std::vector<std::string> FolderDeviceType::Devices() const {
  return ExistingFolders(ReadSettingsList(m_settingsKey, "Folders"));
}

std::string FolderDeviceType::DeviceFolder(const char* pszDevice) const {
  if (pszDevice == nullptr) return std::string();
  // Names compare exactly, so one that differs from its listed folder only by a trailing slash
  // finds nothing.
  for (const std::string& folder : Devices())
    if (folder == pszDevice) return folder;
  return std::string();
}

DWORD FolderDeviceType::EnumDevices(DWORD dwIndex, char* pszName, DWORD dwReserved) {
  (void)dwReserved;
  return Run([&]() -> DWORD {
    if (pszName == nullptr) return KM_E_BAD_PARAMETER;
    // The list is built anew for each index, so positions can shift if a folder appears or
    // vanishes during an enumeration. With two folders, 0 and 1 are answered and 2 gives
    // KM_E_NO_MORE.
    std::vector<std::string> devices = Devices();
    if (dwIndex >= devices.size()) return KM_E_NO_MORE;
    return CopyName(devices[dwIndex], pszName);
  });
}

}  // namespace tokenio
