/*
 * Stores key data as files in the folders named by the settings, one file per kind, with a
 * subfolder for each named key. Opening records the folder, and the later calls build their paths
 * from that folder and the selected key name. Selecting a named key redirects reading, writing,
 * deleting and cleaning on the open device to its subfolder until another selection or closing. A
 * key's label waits in memory until the next write puts it beside the data. The client list and
 * labeled data belong to the device folder whichever key is selected.
 */
#include "FileMedia.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tokenio {

namespace {

// A named key's folder is this prefix and the name in hex, so the key "k1" lives in "OVNamed-6b31"
// and a slash in a name cannot lead to another folder.
const char kNamedPrefix[] = "OVNamed-";
const char kLabelFile[] = "OVLabel.txt";
const char kClientsFile[] = "OVClients.dat";
// Labeled data: "OVData-<label in lower-case hex>.dat", so that no label
// names a path.
const char kDataPrefix[] = "OVData-";

// Our own file names: "OVKey-<kind>.dat", its temporary copies and the label.
bool IsOurFile(const std::string& name) {
  if (name == kLabelFile) return true;
  if (name.compare(0, 6, "OVKey-") != 0) return false;
  // The prefix is six characters long, so a dot beyond position 6 means at least one digit:
  // "OVKey-12.dat" has it at 8 and passes, "OVKey-.dat" has it at 6 and does not. What follows
  // ".dat" is not examined, which is how the temporary copies match.
  size_t dot = name.find(".dat");
  return dot != std::string::npos && dot > 6 &&
         std::all_of(name.begin() + 6, name.begin() + static_cast<long>(dot),
                     [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> NamedKeysIn(const std::string& folder) {
  std::vector<std::string> names;
  // sizeof counts the terminating zero, so one is taken off to get the eight characters of the
  // prefix.
  const size_t n = sizeof(kNamedPrefix) - 1;
  for (const std::string& entry : ListFolder(folder)) {
    std::string name;
    // Entries whose hex does not decode, whose name is too long, or which are not folders are
    // passed over. The length limit also protects EnumKeys, which copies the name with its
    // terminator into the caller's buffer.
    if (entry.compare(0, n, kNamedPrefix) == 0 && Unhex(entry.substr(n), name) &&
        name.size() < KM_NAMED_KEY_NAME_SIZE && IsFolder(folder + "/" + entry))
      names.push_back(name);
  }
  // Sorting gives each index the same key from call to call, whatever order the folder listing
  // has.
  std::sort(names.begin(), names.end());
  return names;
}

std::string NamedFolder(const std::string& folder, const std::string& name) {
  return folder + "/" + kNamedPrefix + Hex(name);
}

}  // namespace

FileMedia::FileMedia() : FolderDeviceType(KM_SETTINGS_FILE_MEDIA), m_namedKeys(*this) {}

void* FileMedia::FindExtension(const std::string& name) {
  if (name == kKMNamedKeyExtension) return static_cast<INamedKeyExtension*>(&m_namedKeys);
  if (name == kKMClientsExtension) return static_cast<IClientsExtension*>(&m_clients);
  return DeviceTypeBase::FindExtension(name);
}

// Meaningful only while a device is open, so callers check IsOpenDevice first.
std::string FileMedia::KeyFolder() const { return m_named.empty() ? m_device : NamedFolder(m_device, m_named); }

std::string FileMedia::DataPath(const std::string& keyFolder, DWORD kind) const {
  return keyFolder + "/OVKey-" + std::to_string(kind) + ".dat";
}

// The selection and the label belong to the open device; left behind, they would send the next
// device's data to a key chosen on the previous one.
void FileMedia::CloseDevice() {
  DeviceTypeBase::CloseDevice();
  m_named.clear();
  m_label.clear();
}

// An I/O error is remembered and the loop goes on, so one stubborn file does not keep the rest
// from being erased. Other results of RemoveFile do not count as failure.
DWORD FileMedia::CleanKeyFolder(const std::string& keyFolder) {
  DWORD result = KM_OK;
  for (const std::string& name : ListFolder(keyFolder))
    if (IsOurFile(name) && RemoveFile(keyFolder + "/" + name) == KM_E_IO) result = KM_E_IO;
  return result;
}

DWORD FileMedia::Open(const char* pszDevice, const char* pszPassword, DWORD dwFlags) {
  (void)pszPassword;  // the medium has none; the containers carry the user's
  return Run([&]() -> DWORD {
    std::string folder = DeviceFolder(pszDevice);
    if (folder.empty()) return KM_E_NO_DEVICE;
    // Closing first also drops a selected named key, so the cleaning below covers the whole device
    // and not just that key.
    CloseDevice();
    // Must be set before Clean, which refuses a device that is not open.
    m_device = folder;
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

DWORD FileMedia::ChangePassword(const char* pszDevice, const char* pszNewPassword) {
  (void)pszDevice;
  (void)pszNewPassword;
  return KM_E_NOT_SUPPORTED;
}

DWORD FileMedia::Clean(const char* pszDevice, DWORD dwReserved) {
  (void)dwReserved;
  return Run([&]() -> DWORD {
    if (!IsOpenDevice(pszDevice)) return KM_E_NOT_OPEN;
    // With a named key selected only that key is erased; the device's own key and the other named
    // keys stay.
    if (!m_named.empty()) {
      std::string keyFolder = KeyFolder();
      DWORD result = CleanKeyFolder(keyFolder);
      // rmdir removes only an empty folder, so one that still holds other files remains. That is
      // no error, and the result is ignored.
      rmdir(keyFolder.c_str());
      return result;
    }
    DWORD result = CleanKeyFolder(m_device);
    for (const std::string& name : NamedKeysIn(m_device)) {
      std::string keyFolder = NamedFolder(m_device, name);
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
      // On a closed device the path starts from the device folder itself, so the key information
      // read is the device's own and not a named key's.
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
    // A null pointer is accepted together with length 0, which stores an empty file.
    if (!IsDataKind(dwKind) || (pData == nullptr && dwLength != 0)) return KM_E_BAD_PARAMETER;
    if (!IsOpenDevice(pszDevice)) return KM_E_NOT_OPEN;
    std::string keyFolder = KeyFolder();
    if (!m_named.empty()) {
      // The folder is created at the first write, not at selection, so choosing a key and writing
      // nothing leaves no trace. Mode 0700 gives access to the owner only.
      if (!IsFolder(keyFolder) && mkdir(keyFolder.c_str(), 0700) != 0) return KM_E_IO;
      // The label goes first, and if writing it fails the key data is not written. It stays in
      // memory, so each later write for this key stores it again.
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
           if (m_owner.m_device.empty() || pszName == nullptr || strlen(pszName) >= KM_NAMED_KEY_NAME_SIZE)
             return KM_E_BAD_PARAMETER;
           // The key need not exist yet. An empty name leads back to the device's own key, because
           // KeyFolder treats it as no selection.
           m_owner.m_named = pszName;
           // Otherwise the label set for the previous key would be written into this key's folder.
           m_owner.m_label.clear();
           return KM_OK;
         }) == KM_OK;
}

BOOL FileMedia::NamedKeys::SetKeyLabel(const char* pszLabel) {
  return Run([&]() -> DWORD {
           // A label needs a selected key, so SelectKey comes first; selecting afterwards would
           // discard it.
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
    if (pszName == nullptr || m_owner.m_device.empty()) return KM_E_BAD_PARAMETER;
    std::vector<std::string> names = NamedKeysIn(m_owner.m_device);
    if (dwIndex >= names.size()) return 1;
    // The added byte is the terminating zero. The buffer must hold KM_NAMED_KEY_NAME_SIZE bytes,
    // the most a listed name can need.
    memcpy(pszName, names[dwIndex].c_str(), names[dwIndex].size() + 1);
    return KM_OK;
  });
}

DWORD FileMedia::KeysPresent(const char* pszDevice, bool& present) {
  // Looked up in the settings and not in the open device, so the question can be answered while
  // the device is closed.
  std::string folder = DeviceFolder(pszDevice);
  if (folder.empty()) return KM_E_NO_DEVICE;
  present = FileExists(DataPath(folder, KM_KIND_USER_KEY));
  for (const std::string& name : NamedKeysIn(folder))
    present = present || FileExists(DataPath(NamedFolder(folder, name), KM_KIND_USER_KEY));
  return KM_OK;
}

std::string FileMedia::Clients::LabelPath(const std::string& label) const {
  // The label "a/b" becomes "OVData-612f62.dat".
  return m_owner.m_device + "/" + kDataPrefix + Hex(label) + ".dat";
}

DWORD FileMedia::Clients::ReadClientList(ov::SecureBytes& out) {
  return ReadWholeFile(m_owner.m_device + "/" + kClientsFile, out);
}

DWORD FileMedia::Clients::WriteClientList(const uint8_t* data, size_t size) {
  return WriteFileWhole(m_owner.m_device + "/" + kClientsFile, data, size);
}

DWORD FileMedia::Clients::ReadLabeled(const std::string& label, ov::SecureBytes& out) {
  return ReadWholeFile(LabelPath(label), out);
}

DWORD FileMedia::Clients::WriteLabeled(const std::string& label, const uint8_t* data, size_t size) {
  return WriteFileWhole(LabelPath(label), data, size);
}

DWORD FileMedia::Clients::RemoveLabeled(const std::string& label) { return RemoveFile(LabelPath(label)); }

}  // namespace tokenio
