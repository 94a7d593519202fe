/*
 * Puts a password-protected folder behind the device-type interface by checking arguments and
 * passing the work to one ProtectedStore, which the key device is built on too. Open has to
 * succeed before data can be written, deleted or cleaned, because those calls first ask
 * IsOpenDevice. Key information takes another path: it is a plain file next to the store, so it
 * can be read by folder without a password and has to be removed when the keys it describes go.
 */
#include "ProtectedMedia.h"

namespace tokenio {

ProtectedMedia::ProtectedMedia() : FolderDeviceType(KM_SETTINGS_PROTECTED), m_keyDevice(m_store) {}

ProtectedMedia::~ProtectedMedia() { m_store.Close(); }

void ProtectedMedia::CloseDevice() {
  m_store.Close();
  DeviceTypeBase::CloseDevice();
}

std::string ProtectedMedia::KeyInfoPath(const std::string& folder) const {
  return folder + "/OVKey-" + std::to_string(KM_KIND_KEY_INFO) + ".dat";
}

DWORD ProtectedMedia::Open(const char* pszDevice, const char* pszPassword, DWORD dwFlags) {
  SecretText password(pszPassword);
  return Run([&]() -> DWORD {
    if (pszPassword == nullptr || password.empty()) return KM_E_WRONG_PASSWORD;
    std::string folder = DeviceFolder(pszDevice);
    if (folder.empty()) return KM_E_NO_DEVICE;
    // Argument errors return before this point and leave the present device open; from here on a
    // failed opening leaves the store closed.
    CloseDevice();
    DWORD result;
    if ((dwFlags & KM_OPEN_CLEAN) || !ProtectedStore::Exists(folder)) {
      // Cleaning sets the medium up anew under the password given.
      result = m_store.Create(folder, password);
      if (result == KM_OK) {
        // Information about earlier keys would not match the new, empty store. A missing file is
        // no error here, so just KM_E_IO undoes the opening.
        DWORD removed = RemoveFile(KeyInfoPath(folder));
        if (removed == KM_E_IO) {
          m_store.Close();
          return removed;
        }
      }
    } else {
      // The store file was there a moment ago, so its absence after a wrong password means that
      // the store used up its last attempt and deleted its file.
      result = m_store.Open(folder, password);
      // The last wrong password destroyed the keys: their information goes too.
      if (result == KM_E_WRONG_PASSWORD && !ProtectedStore::Exists(folder)) RemoveFile(KeyInfoPath(folder));
    }
    if (result == KM_OK) m_device = folder;
    return result;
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
    // Clear keeps the password and saves a store without records; a key information file that was
    // never written counts as removed.
    DWORD result = m_store.Clear();
    if (result != KM_OK) return result;
    result = RemoveFile(KeyInfoPath(m_device));
    return result == KM_E_NO_DATA ? KM_OK : result;
  });
}

DWORD ProtectedMedia::ReadData(const char* pszDevice, DWORD dwKind, BYTE* pBuffer, DWORD* pdwSize, DWORD dwFlag) {
  (void)dwFlag;
  return Run([&]() -> DWORD {
    if (!IsDataKind(dwKind) || pdwSize == nullptr) return KM_E_BAD_PARAMETER;
    if (dwKind == KM_KIND_KEY_INFO) {
      std::string folder = IsOpenDevice(pszDevice) ? m_device : DeviceFolder(pszDevice);
      if (folder.empty()) return KM_E_NO_DEVICE;
      ov::SecureBytes data;
      DWORD result = ReadWholeFile(KeyInfoPath(folder), data);
      if (result != KM_OK) return result;
      return HandOut(data.data(), data.size(), pBuffer, pdwSize);
    }
    if (!IsOpenDevice(pszDevice)) return KM_E_NOT_OPEN;
    // The pointer leads into the store's own records and lasts until its next reload, so the bytes
    // are handed out at once.
    const ov::SecureBytes* data = m_store.Get(dwKind);
    if (data == nullptr) return KM_E_NO_DATA;
    return HandOut(data->data(), data->size(), pBuffer, pdwSize);
  });
}

DWORD ProtectedMedia::WriteData(const char* pszDevice, DWORD dwKind, const BYTE* pData, DWORD dwLength, DWORD dwMode) {
  (void)dwMode;  // every mode replaces the stored data whole
  return Run([&]() -> DWORD {
    if (!IsDataKind(dwKind) || (pData == nullptr && dwLength != 0)) return KM_E_BAD_PARAMETER;
    if (!IsOpenDevice(pszDevice)) return KM_E_NOT_OPEN;
    if (dwKind == KM_KIND_KEY_INFO) return WriteFileWhole(KeyInfoPath(m_device), pData, dwLength);
    return m_store.Put(dwKind, pData, dwLength);
  });
}

DWORD ProtectedMedia::DeleteData(const char* pszDevice, DWORD dwKind, DWORD dwFlag) {
  (void)dwFlag;
  return Run([&]() -> DWORD {
    if (!IsDataKind(dwKind)) return KM_E_BAD_PARAMETER;
    if (!IsOpenDevice(pszDevice)) return KM_E_NOT_OPEN;
    if (dwKind == KM_KIND_KEY_INFO) return RemoveFile(KeyInfoPath(m_device));
    return m_store.Remove(dwKind);
  });
}

DWORD ProtectedMedia::PasswordAttempts(const char* pszDevice, DWORD& left, DWORD& allowed) {
  std::string folder = DeviceFolder(pszDevice);
  if (folder.empty()) return KM_E_NO_DEVICE;
  return ProtectedStore::ReadAttempts(folder, left, allowed) ? KM_OK : KM_E_NO_DATA;
}

DWORD ProtectedMedia::KeysPresent(const char* pszDevice, bool& present) {
  std::string folder = DeviceFolder(pszDevice);
  if (folder.empty()) return KM_E_NO_DEVICE;
  // A folder with no readable store answers false and still returns KM_OK.
  present = ProtectedStore::KeysPresent(folder);
  return KM_OK;
}

}  // namespace tokenio
