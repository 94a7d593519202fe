#pragma once
// The part every device type of tokenio shares: release, the info record,
// extensions by name, and the guard on every operation.

#include <string>

#include "KMSupport.h"

namespace tokenio {

class DeviceTypeBase : public IKMDeviceType {
 public:
  DeviceTypeBase() = default;
  DeviceTypeBase(const DeviceTypeBase&) = delete;
  DeviceTypeBase& operator=(const DeviceTypeBase&) = delete;

  void Release() override { delete this; }
  DWORD GetInfo(const char* pszExtension, KMDeviceInfo* pInfo, void** ppExtension) override;

 protected:
  virtual ~DeviceTypeBase() = default;
  // The info flags of the type (KM_INFO_*).
  virtual DWORD Flags() const = 0;
  // The extension of that name, or null.
  virtual void* FindExtension(const std::string& name) {
    (void)name;
    return nullptr;
  }
  virtual IKeyDevice* KeyDevice() { return nullptr; }
  virtual IRandomSource* RandomSource() { return nullptr; }
};

}  // namespace tokenio
