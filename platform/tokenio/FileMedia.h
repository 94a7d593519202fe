#pragma once
// File key media: a device is a folder the settings name (a removable
// medium's mount point, say). Every data kind is a file of its own there;
// a named key keeps its kinds in a subfolder. The medium has no password:
// the containers carry the user's.

#include <string>
#include <vector>

#include "ClientsStore.h"
#include "DeviceTypeBase.h"

namespace tokenio {

class FileMedia : public FolderDeviceType {
 public:
  FileMedia();

  DWORD Open(const char* pszDevice, const char* pszPassword, DWORD dwFlags) override;
  DWORD ChangePassword(const char* pszDevice, const char* pszNewPassword) override;
  DWORD Clean(const char* pszDevice, DWORD dwReserved) override;
  DWORD ReadData(const char* pszDevice, DWORD dwKind, BYTE* pBuffer, DWORD* pdwSize, DWORD dwFlag) override;
  DWORD WriteData(const char* pszDevice, DWORD dwKind, const BYTE* pData, DWORD dwLength, DWORD dwMode) override;
  DWORD DeleteData(const char* pszDevice, DWORD dwKind, DWORD dwFlag) override;

  static constexpr DWORD kFlags =
      KM_INFO_CAN_DELETE | KM_INFO_NO_PASSWORD | KM_INFO_CLEAN_WHILE_OPEN | KM_INFO_EXTENSIONS;

 protected:
  DWORD Flags() const override { return kFlags; }
  void* FindExtension(const std::string& name) override;
  void CloseDevice() override;
  DWORD DeviceInfoVersion() const override { return 5; }
  DWORD KeysPresent(const char* pszDevice, bool& present) override;

 private:
  class NamedKeys : public INamedKeyExtension {
   public:
    explicit NamedKeys(FileMedia& owner) : m_owner(owner) {}
    DWORD GetVersion() override { return 7; }
    BOOL SelectKey(const char* pszName) override;
    BOOL SetKeyLabel(const char* pszLabel) override;
    BOOL SetKeyPassword(const char* pszPassword) override;
    DWORD EnumKeys(DWORD dwIndex, char* pszName, DWORD dwVersion) override;

   private:
    FileMedia& m_owner;
  };
  // The clients and labeled data of the device folder, beside its keys
  // (cleaning the medium leaves them).
  class Clients : public ClientsStore {
   public:
    explicit Clients(FileMedia& owner) : m_owner(owner) {}

   protected:
    bool DeviceOpen() const override { return !m_owner.m_device.empty(); }
    DWORD ReadClientList(ov::SecureBytes& out) override;
    DWORD WriteClientList(const uint8_t* data, size_t size) override;
    DWORD ReadLabeled(const std::string& label, ov::SecureBytes& out) override;
    DWORD WriteLabeled(const std::string& label, const uint8_t* data, size_t size) override;
    DWORD RemoveLabeled(const std::string& label) override;

   private:
    std::string LabelPath(const std::string& label) const;
    FileMedia& m_owner;
  };
  // Where the kinds of the selected key live (the open device is a folder).
  std::string KeyFolder() const;
  std::string DataPath(const std::string& keyFolder, DWORD kind) const;
  DWORD CleanKeyFolder(const std::string& keyFolder);

  NamedKeys m_namedKeys;
  Clients m_clients{*this};
  std::string m_named;  // the selected named key, "" for the device's own
  std::string m_label;  // the label set for the selected key
};

}  // namespace tokenio
