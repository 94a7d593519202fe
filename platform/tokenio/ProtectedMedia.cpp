#include "ProtectedMedia.h"

namespace tokenio {

namespace {

std::vector<std::string> Devices() {
  return ExistingFolders(ReadSettingsList(KM_SETTINGS_PROTECTED, "Folders"));
}

}  // namespace

ProtectedMedia::ProtectedMedia() : m_keyDevice(m_store), m_deviceInfo(*this) {}

ProtectedMedia::~ProtectedMedia() { m_store.Close(); }

void* ProtectedMedia::FindExtension(const std::string& name) {
  if (name == kKMDeviceInfoExtension) return static_cast<IDeviceInfoExtension*>(&m_deviceInfo);
  return nullptr;
}

std::string ProtectedMedia::DeviceFolder(const char* pszDevice) const {
  if (pszDevice == nullptr) return std::string();
  for (const std::string& folder : Devices())
    if (folder == pszDevice) return folder;
  return std::string();
}

bool ProtectedMedia::IsOpenDevice(const char* pszDevice) const {
  return !m_folder.empty() && (pszDevice == nullptr || m_folder == pszDevice);
}

std::string ProtectedMedia::KeyInfoPath(const std::string& folder) const {
  return folder + "/OVKey-" + std::to_string(KM_KIND_KEY_INFO) + ".dat";
}

DWORD ProtectedMedia::EnumDevices(DWORD dwIndex, char* pszName, DWORD dwReserved) {
  (void)dwReserved;
  return Run([&]() -> DWORD {
    if (pszName == nullptr) return KM_E_BAD_PARAMETER;
    std::vector<std::string> devices = Devices();
    if (dwIndex >= devices.size()) return KM_E_NO_MORE;
    return CopyName(devices[dwIndex], pszName);
  });
}

DWORD ProtectedMedia::Open(const char* pszDevice, const char* pszPassword, DWORD dwFlags) {
  SecretText password(pszPassword);
  return Run([&]() -> DWORD {
    if (pszPassword == nullptr || password.empty()) return KM_E_WRONG_PASSWORD;
    std::string folder = DeviceFolder(pszDevice);
    if (folder.empty()) return KM_E_NO_DEVICE;
    m_store.Close();
    m_folder.clear();
    DWORD result;
    if ((dwFlags & KM_OPEN_CLEAN) || !ProtectedStore::Exists(folder)) {
      // Cleaning sets the medium up anew under the password given.
      result = m_store.Create(folder, password);
      if (result == KM_OK) {
        DWORD removed = RemoveFile(KeyInfoPath(folder));
        if (removed == KM_E_IO) {
          m_store.Close();
          return removed;
        }
      }
    } else {
      result = m_store.Open(folder, password);
      // The last wrong password destroyed the keys: their information goes too.
      if (result == KM_E_WRONG_PASSWORD && !ProtectedStore::Exists(folder)) RemoveFile(KeyInfoPath(folder));
    }
    if (result == KM_OK) m_folder = folder;
    return result;
  });
}

DWORD ProtectedMedia::Close(const char* pszDevice, DWORD dwReserved) {
  (void)dwReserved;
  return Run([&]() -> DWORD {
    if (pszDevice != nullptr && !IsOpenDevice(pszDevice)) return m_folder.empty() ? KM_OK : KM_E_NOT_OPEN;
    m_store.Close();
    m_folder.clear();
    return KM_OK;
  });
}

DWORD ProtectedMedia::ChangePassword(const char* pszDevice, const char* pszNewPassword) {
  SecretText password(pszNewPassword);
  return Run([&]() -> DWORD {
    if (pszNewPassword == nullptr || password.empty()) return KM_E_BAD_PARAMETER;
    if (!IsOpenDevice(pszDevice)) return KM_E_NOT_OPEN;
    return m_store.ChangePassword(password);
  });
}

DWORD ProtectedMedia::Clean(const char* pszDevice, DWORD dwReserved) {
  (void)dwReserved;
  return Run([&]() -> DWORD {
    if (!IsOpenDevice(pszDevice)) return KM_E_NOT_OPEN;
    DWORD result = m_store.Clear();
    if (result != KM_OK) return result;
    result = RemoveFile(KeyInfoPath(m_folder));
    return result == KM_E_NO_DATA ? KM_OK : result;
  });
}

DWORD ProtectedMedia::ReadData(const char* pszDevice, DWORD dwKind, BYTE* pBuffer, DWORD* pdwSize, DWORD dwFlag) {
  (void)dwFlag;
  return Run([&]() -> DWORD {
    if (!IsDataKind(dwKind) || pdwSize == nullptr) return KM_E_BAD_PARAMETER;
    if (dwKind == KM_KIND_KEY_INFO) {
      std::string folder = IsOpenDevice(pszDevice) ? m_folder : DeviceFolder(pszDevice);
      if (folder.empty()) return KM_E_NO_DEVICE;
      ov::SecureBytes data;
      DWORD result = ReadWholeFile(KeyInfoPath(folder), data);
      if (result != KM_OK) return result;
      return HandOut(data.data(), data.size(), pBuffer, pdwSize);
    }
    if (!IsOpenDevice(pszDevice)) return KM_E_NOT_OPEN;
    const ov::SecureBytes* data = m_store.Get(dwKind);
    if (data == nullptr) return KM_E_NO_DATA;
    return HandOut(data->data(), data->size(), pBuffer, pdwSize);
  });
}

DWORD ProtectedMedia::WriteData(const char* pszDevice, DWORD dwKind, const BYTE* pData, DWORD dwLength,
                                DWORD dwMode) {
  (void)dwMode;  // every mode replaces the stored data whole
  return Run([&]() -> DWORD {
    if (!IsDataKind(dwKind) || (pData == nullptr && dwLength != 0)) return KM_E_BAD_PARAMETER;
    if (!IsOpenDevice(pszDevice)) return KM_E_NOT_OPEN;
    if (dwKind == KM_KIND_KEY_INFO) return WriteFileWhole(KeyInfoPath(m_folder), pData, dwLength);
    return m_store.Put(dwKind, pData, dwLength);
  });
}

DWORD ProtectedMedia::DeleteData(const char* pszDevice, DWORD dwKind, DWORD dwFlag) {
  (void)dwFlag;
  return Run([&]() -> DWORD {
    if (!IsDataKind(dwKind)) return KM_E_BAD_PARAMETER;
    if (!IsOpenDevice(pszDevice)) return KM_E_NOT_OPEN;
    if (dwKind == KM_KIND_KEY_INFO) return RemoveFile(KeyInfoPath(m_folder));
    return m_store.Remove(dwKind);
  });
}

DWORD ProtectedMedia::DeviceInfo::GetAlias(const char* pszDevice, char* pszAlias) {
  (void)pszDevice;
  if (pszAlias != nullptr) pszAlias[0] = '\0';
  return KM_E_NO_DATA;
}

DWORD ProtectedMedia::DeviceInfo::GetPasswordAttempts(const char* pszDevice, DWORD* pdwLeft, DWORD* pdwAllowed) {
  return Run([&]() -> DWORD {
    if (pdwLeft == nullptr || pdwAllowed == nullptr) return KM_E_BAD_PARAMETER;
    std::string folder = m_owner.DeviceFolder(pszDevice);
    if (folder.empty()) return KM_E_NO_DEVICE;
    return ProtectedStore::ReadAttempts(folder, *pdwLeft, *pdwAllowed) ? KM_OK : KM_E_NO_DATA;
  });
}

DWORD ProtectedMedia::DeviceInfo::GetKeysPresent(const char* pszDevice, BOOL* pbPresent, DWORD dwReserved) {
  (void)dwReserved;
  return Run([&]() -> DWORD {
    if (pbPresent == nullptr) return KM_E_BAD_PARAMETER;
    std::string folder = m_owner.DeviceFolder(pszDevice);
    if (folder.empty()) return KM_E_NO_DEVICE;
    *pbPresent = ProtectedStore::KeysPresent(folder) ? TRUE : FALSE;
    return KM_OK;
  });
}

}  // namespace tokenio
