#pragma once
// The part every device type of tokenio shares: release, the info record,
// extensions by name, the open device's name, closing, the device
// information extension, and the guard on every operation.

#include <string>
#include <vector>

#include "KMSupport.h"

namespace tokenio {

class DeviceTypeBase : public IKMDeviceType {
 public:
  DeviceTypeBase() = default;
  DeviceTypeBase(const DeviceTypeBase&) = delete;
  DeviceTypeBase& operator=(const DeviceTypeBase&) = delete;

  void Release() override { delete this; }
  DWORD GetInfo(const char* pszExtension, KMDeviceInfo* pInfo, void** ppExtension) override;
  // Close closes the open device when `pszDevice` names it (null: whichever).
  DWORD Close(const char* pszDevice, DWORD dwReserved) override;

 protected:
  virtual ~DeviceTypeBase() = default;
  // The info flags of the type (KM_INFO_*).
  virtual DWORD Flags() const = 0;
  // The extension of that name, or null; this one knows DeviceInfoExtension.
  virtual void* FindExtension(const std::string& name);
  virtual IKeyDevice* KeyDevice() { return nullptr; }
  virtual IRandomSource* RandomSource() { return nullptr; }
  // CloseDevice forgets the open device and what belongs to it.
  virtual void CloseDevice() { m_device.clear(); }
  bool IsOpenDevice(const char* pszDevice) const {
    return !m_device.empty() && (pszDevice == nullptr || m_device == pszDevice);
  }

  // What DeviceInfoExtension tells, version 0 for a type without it.
  virtual DWORD DeviceInfoVersion() const { return 0; }
  virtual DWORD Alias(const char* pszDevice, char* pszAlias);
  virtual DWORD PasswordAttempts(const char* pszDevice, DWORD& left, DWORD& allowed);
  virtual DWORD KeysPresent(const char* pszDevice, bool& present);

  std::string m_device;  // the open device, "" when none

 private:
  class DeviceInfo : public IDeviceInfoExtension {
   public:
    explicit DeviceInfo(DeviceTypeBase& owner) : m_owner(owner) {}
    DWORD GetVersion() override { return m_owner.DeviceInfoVersion(); }
    DWORD GetAlias(const char* pszDevice, char* pszAlias) override;
    DWORD GetPasswordAttempts(const char* pszDevice, DWORD* pdwLeft, DWORD* pdwAllowed) override;
    DWORD GetKeysPresent(const char* pszDevice, BOOL* pbPresent, DWORD dwReserved) override;

   private:
    DeviceTypeBase& m_owner;
  };

  DeviceInfo m_deviceInfo{*this};
};

// FolderDeviceType: a type whose devices are the existing folders a
// settings list names (file media, the protected medium).
class FolderDeviceType : public DeviceTypeBase {
 public:
  explicit FolderDeviceType(const char* pszSettingsKey) : m_settingsKey(pszSettingsKey) {}
  DWORD EnumDevices(DWORD dwIndex, char* pszName, DWORD dwReserved) override;

 protected:
  std::vector<std::string> Devices() const;
  // The folder of a device name EnumDevices gives, or "".
  std::string DeviceFolder(const char* pszDevice) const;

 private:
  const char* m_settingsKey;
};

}  // namespace tokenio
