#pragma once
// The protected key medium: a software key device. A device is a folder the
// settings name, holding the medium's store (ProtectedStore); its keys are
// made and used inside (ProtectedKeyDevice) and never leave it. The medium
// has a password of its own that the store is encrypted under; a folder
// without a store is a blank medium that the first opening sets up with its
// password.

#include <string>

#include "DeviceTypeBase.h"
#include "ProtectedKeyDevice.h"
#include "ProtectedStore.h"

namespace tokenio {

class ProtectedMedia : public FolderDeviceType {
 public:
  ProtectedMedia();
  ~ProtectedMedia() override;

  DWORD Open(const char* pszDevice, const char* pszPassword, DWORD dwFlags) override;
  DWORD ChangePassword(const char* pszDevice, const char* pszNewPassword) override;
  DWORD Clean(const char* pszDevice, DWORD dwReserved) override;
  DWORD ReadData(const char* pszDevice, DWORD dwKind, BYTE* pBuffer, DWORD* pdwSize, DWORD dwFlag) override;
  DWORD WriteData(const char* pszDevice, DWORD dwKind, const BYTE* pData, DWORD dwLength, DWORD dwMode) override;
  DWORD DeleteData(const char* pszDevice, DWORD dwKind, DWORD dwFlag) override;

  static constexpr DWORD kFlags = KM_INFO_CAN_DELETE | KM_INFO_CLEAN_WHILE_OPEN | KM_INFO_WRONG_PASSWORD_RESULT |
                                  KM_INFO_PROTECTED | KM_INFO_EXTENSIONS;

 protected:
  DWORD Flags() const override { return kFlags; }
  IKeyDevice* KeyDevice() override { return &m_keyDevice; }
  IRandomSource* RandomSource() override { return &m_keyDevice; }
  void CloseDevice() override;
  DWORD DeviceInfoVersion() const override { return 5; }
  DWORD PasswordAttempts(const char* pszDevice, DWORD& left, DWORD& allowed) override;
  DWORD KeysPresent(const char* pszDevice, bool& present) override;

 private:
  // The key information lives beside the store, in the clear: it is public
  // and read without the password.
  std::string KeyInfoPath(const std::string& folder) const;

  ProtectedStore m_store;
  ProtectedKeyDevice m_keyDevice;
};

}  // namespace tokenio
