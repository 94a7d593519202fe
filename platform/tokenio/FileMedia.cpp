#include "FileMedia.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tokenio {

namespace {

const char kNamedPrefix[] = "OVNamed-";
const char kLabelFile[] = "OVLabel.txt";

std::vector<std::string> Devices() {
  return ExistingFolders(ReadSettingsList(KM_SETTINGS_FILE_MEDIA, "Folders"));
}

// Our own file names: "OVKey-<kind>.dat", its temporary copies and the label.
bool IsOurFile(const std::string& name) {
  if (name == kLabelFile) return true;
  if (name.compare(0, 6, "OVKey-") != 0) return false;
  size_t dot = name.find(".dat");
  return dot != std::string::npos && dot > 6 &&
         std::all_of(name.begin() + 6, name.begin() + static_cast<long>(dot), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> NamedKeysIn(const std::string& folder) {
  std::vector<std::string> names;
  const size_t n = sizeof(kNamedPrefix) - 1;
  for (const std::string& entry : ListFolder(folder)) {
    std::string name;
    if (entry.compare(0, n, kNamedPrefix) == 0 && Unhex(entry.substr(n), name) &&
        name.size() < KM_NAMED_KEY_NAME_SIZE && IsFolder(folder + "/" + entry))
      names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string NamedFolder(const std::string& folder, const std::string& name) {
  return folder + "/" + kNamedPrefix + Hex(name);
}

}  // namespace

FileMedia::FileMedia() : m_namedKeys(*this), m_deviceInfo(*this) {}

void* FileMedia::FindExtension(const std::string& name) {
  if (name == kKMNamedKeyExtension) return static_cast<INamedKeyExtension*>(&m_namedKeys);
  if (name == kKMDeviceInfoExtension) return static_cast<IDeviceInfoExtension*>(&m_deviceInfo);
  return nullptr;
}

std::string FileMedia::DeviceFolder(const char* pszDevice) const {
  if (pszDevice == nullptr) return std::string();
  for (const std::string& folder : Devices())
    if (folder == pszDevice) return folder;
  return std::string();
}

bool FileMedia::IsOpenDevice(const char* pszDevice) const {
  return !m_folder.empty() && (pszDevice == nullptr || m_folder == pszDevice);
}

std::string FileMedia::KeyFolder() const {
  return m_named.empty() ? m_folder : NamedFolder(m_folder, m_named);
}

std::string FileMedia::DataPath(const std::string& keyFolder, DWORD kind) const {
  return keyFolder + "/OVKey-" + std::to_string(kind) + ".dat";
}

void FileMedia::CloseDevice() {
  m_folder.clear();
  m_named.clear();
  m_label.clear();
}

DWORD FileMedia::CleanKeyFolder(const std::string& keyFolder) {
  DWORD result = KM_OK;
  for (const std::string& name : ListFolder(keyFolder))
    if (IsOurFile(name) && RemoveFile(keyFolder + "/" + name) == KM_E_IO) result = KM_E_IO;
  return result;
}

DWORD FileMedia::EnumDevices(DWORD dwIndex, char* pszName, DWORD dwReserved) {
  (void)dwReserved;
  return Run([&]() -> DWORD {
    if (pszName == nullptr) return KM_E_BAD_PARAMETER;
    std::vector<std::string> devices = Devices();
    if (dwIndex >= devices.size()) return KM_E_NO_MORE;
    return CopyName(devices[dwIndex], pszName);
  });
}

DWORD FileMedia::Open(const char* pszDevice, const char* pszPassword, DWORD dwFlags) {
  (void)pszPassword;  // the medium has none; the containers carry the user's
  return Run([&]() -> DWORD {
    std::string folder = DeviceFolder(pszDevice);
    if (folder.empty()) return KM_E_NO_DEVICE;
    CloseDevice();
    m_folder = folder;
    if (dwFlags & KM_OPEN_CLEAN) {
      DWORD result = Clean(pszDevice, 0);
      if (result != KM_OK) {
        CloseDevice();
        return result;
      }
    }
    return KM_OK;
  });
}

DWORD FileMedia::Close(const char* pszDevice, DWORD dwReserved) {
  (void)dwReserved;
  return Run([&]() -> DWORD {
    if (pszDevice != nullptr && !IsOpenDevice(pszDevice)) return m_folder.empty() ? KM_OK : KM_E_NOT_OPEN;
    CloseDevice();
    return KM_OK;
  });
}

DWORD FileMedia::ChangePassword(const char* pszDevice, const char* pszNewPassword) {
  (void)pszDevice;
  (void)pszNewPassword;
  return KM_E_NOT_SUPPORTED;
}

DWORD FileMedia::Clean(const char* pszDevice, DWORD dwReserved) {
  (void)dwReserved;
  return Run([&]() -> DWORD {
    if (!IsOpenDevice(pszDevice)) return KM_E_NOT_OPEN;
    if (!m_named.empty()) {
      std::string keyFolder = KeyFolder();
      DWORD result = CleanKeyFolder(keyFolder);
      rmdir(keyFolder.c_str());
      return result;
    }
    DWORD result = CleanKeyFolder(m_folder);
    for (const std::string& name : NamedKeysIn(m_folder)) {
      std::string keyFolder = NamedFolder(m_folder, name);
      if (CleanKeyFolder(keyFolder) != KM_OK) result = KM_E_IO;
      rmdir(keyFolder.c_str());
    }
    return result;
  });
}

DWORD FileMedia::ReadData(const char* pszDevice, DWORD dwKind, BYTE* pBuffer, DWORD* pdwSize, DWORD dwFlag) {
  (void)dwFlag;
  return Run([&]() -> DWORD {
    if (!IsDataKind(dwKind) || pdwSize == nullptr) return KM_E_BAD_PARAMETER;
    std::string keyFolder;
    if (IsOpenDevice(pszDevice)) {
      keyFolder = KeyFolder();
    } else if (dwKind == KM_KIND_KEY_INFO) {
      // The key information is read without opening the device.
      keyFolder = DeviceFolder(pszDevice);
      if (keyFolder.empty()) return KM_E_NO_DEVICE;
    } else {
      return KM_E_NOT_OPEN;
    }
    ov::SecureBytes data;
    DWORD result = ReadWholeFile(DataPath(keyFolder, dwKind), data);
    if (result != KM_OK) return result;
    return HandOut(data.data(), data.size(), pBuffer, pdwSize);
  });
}

DWORD FileMedia::WriteData(const char* pszDevice, DWORD dwKind, const BYTE* pData, DWORD dwLength, DWORD dwMode) {
  (void)dwMode;  // every mode replaces the stored data whole
  return Run([&]() -> DWORD {
    if (!IsDataKind(dwKind) || (pData == nullptr && dwLength != 0)) return KM_E_BAD_PARAMETER;
    if (!IsOpenDevice(pszDevice)) return KM_E_NOT_OPEN;
    std::string keyFolder = KeyFolder();
    if (!m_named.empty()) {
      if (!IsFolder(keyFolder) && mkdir(keyFolder.c_str(), 0700) != 0) return KM_E_IO;
      if (!m_label.empty()) {
        DWORD result = WriteFileWhole(keyFolder + "/" + kLabelFile, reinterpret_cast<const uint8_t*>(m_label.data()),
                                      m_label.size());
        if (result != KM_OK) return result;
      }
    }
    return WriteFileWhole(DataPath(keyFolder, dwKind), pData, dwLength);
  });
}

DWORD FileMedia::DeleteData(const char* pszDevice, DWORD dwKind, DWORD dwFlag) {
  (void)dwFlag;
  return Run([&]() -> DWORD {
    if (!IsDataKind(dwKind)) return KM_E_BAD_PARAMETER;
    if (!IsOpenDevice(pszDevice)) return KM_E_NOT_OPEN;
    return RemoveFile(DataPath(KeyFolder(), dwKind));
  });
}

BOOL FileMedia::NamedKeys::SelectKey(const char* pszName) {
  return Run([&]() -> DWORD {
           if (m_owner.m_folder.empty() || pszName == nullptr || strlen(pszName) >= KM_NAMED_KEY_NAME_SIZE)
             return KM_E_BAD_PARAMETER;
           m_owner.m_named = pszName;
           m_owner.m_label.clear();
           return KM_OK;
         }) == KM_OK;
}

BOOL FileMedia::NamedKeys::SetKeyLabel(const char* pszLabel) {
  return Run([&]() -> DWORD {
           if (m_owner.m_named.empty() || pszLabel == nullptr || strlen(pszLabel) >= KM_NAMED_KEY_NAME_SIZE)
             return KM_E_BAD_PARAMETER;
           m_owner.m_label = pszLabel;
           return KM_OK;
         }) == KM_OK;
}

BOOL FileMedia::NamedKeys::SetKeyPassword(const char* pszPassword) {
  // Nothing to keep: the named key's container carries its password.
  return !m_owner.m_named.empty() && pszPassword != nullptr;
}

DWORD FileMedia::NamedKeys::EnumKeys(DWORD dwIndex, char* pszName, DWORD dwVersion) {
  (void)dwVersion;
  return Run([&]() -> DWORD {
    if (pszName == nullptr || m_owner.m_folder.empty()) return KM_E_BAD_PARAMETER;
    std::vector<std::string> names = NamedKeysIn(m_owner.m_folder);
    if (dwIndex >= names.size()) return 1;
    memcpy(pszName, names[dwIndex].c_str(), names[dwIndex].size() + 1);
    return KM_OK;
  });
}

DWORD FileMedia::DeviceInfo::GetAlias(const char* pszDevice, char* pszAlias) {
  (void)pszDevice;
  if (pszAlias != nullptr) pszAlias[0] = '\0';
  return KM_E_NO_DATA;
}

DWORD FileMedia::DeviceInfo::GetPasswordAttempts(const char* pszDevice, DWORD* pdwLeft, DWORD* pdwAllowed) {
  (void)pszDevice;
  (void)pdwLeft;
  (void)pdwAllowed;
  return KM_E_NOT_SUPPORTED;
}

DWORD FileMedia::DeviceInfo::GetKeysPresent(const char* pszDevice, BOOL* pbPresent, DWORD dwReserved) {
  (void)dwReserved;
  return Run([&]() -> DWORD {
    if (pbPresent == nullptr) return KM_E_BAD_PARAMETER;
    std::string folder = m_owner.DeviceFolder(pszDevice);
    if (folder.empty()) return KM_E_NO_DEVICE;
    bool present = FileExists(m_owner.DataPath(folder, KM_KIND_USER_KEY));
    for (const std::string& name : NamedKeysIn(folder))
      present = present || FileExists(m_owner.DataPath(NamedFolder(folder, name), KM_KIND_USER_KEY));
    *pbPresent = present ? TRUE : FALSE;
    return KM_OK;
  });
}

}  // namespace tokenio
