#pragma once
// The personalizable device: a device a system personalises with its
// public key and whose data objects change only with an update signed for
// it, simulated in a folder the settings name. The type object without a
// device is the virtual device that prepares the value an update's
// signature covers; an opened device also makes keys (KeysExtension). What
// a real driver must provide instead is in README.md.

#include <map>
#include <string>
#include <vector>

#include "DeviceTypeBase.h"

namespace tokenio {

// The state of one device, as its file holds it.
struct PersonalizableState {
  DWORD stage = 0;  // 0 blank, 1 being personalised, 2 personalised
  DWORD value1 = 0;
  DWORD value2 = 0;
  DWORD keyVersion = 0;
  DWORD counter = 0;
  std::vector<uint8_t> salt;
  std::vector<uint8_t> passwordHash;  // empty: the device's empty password
  std::vector<uint8_t> systemKey;
  std::map<DWORD, std::vector<uint8_t>> objects;
};

class PersonalizableDevice : public FolderDeviceType {
 public:
  PersonalizableDevice();

  DWORD Open(const char* pszDevice, const char* pszPassword, DWORD dwFlags) override;
  DWORD ChangePassword(const char* pszDevice, const char* pszNewPassword) override;
  DWORD Clean(const char* pszDevice, DWORD dwReserved) override;
  DWORD ReadData(const char* pszDevice, DWORD dwKind, BYTE* pBuffer, DWORD* pdwSize, DWORD dwFlag) override;
  DWORD WriteData(const char* pszDevice, DWORD dwKind, const BYTE* pData, DWORD dwLength, DWORD dwMode) override;
  DWORD DeleteData(const char* pszDevice, DWORD dwKind, DWORD dwFlag) override;

  static constexpr DWORD kFlags = KM_INFO_WRONG_PASSWORD_RESULT | KM_INFO_EXTENSIONS;
  // The data objects of the personalization scheme.
  static constexpr BYTE kSystemKeyTag = 0xD4;
  static constexpr BYTE kCounterTag = 0xD6;
  static constexpr DWORD kSignatureSize = 152;

  // PrepareValue: the 32-byte value an update's signature covers (SHA-256
  // of the fields in a fixed form).
  static void PrepareValue(DWORD dwValue1, DWORD dwValue2, BYTE bValue, WORD wValue, BYTE bTag, const BYTE* pData,
                           DWORD dwLength, BYTE* pHash);

 protected:
  DWORD Flags() const override { return kFlags; }
  void* FindExtension(const std::string& name) override;
  void CloseDevice() override;

 private:
  class Device : public IPFUDeviceExtension {
   public:
    explicit Device(PersonalizableDevice& owner) : m_owner(owner) {}
    BOOL BeginPersonalization(DWORD dwValue1, DWORD dwValue2, const BYTE* pKey, DWORD dwKeyLength) override;
    BOOL ContinuePersonalization(BYTE bValue, DWORD dwValue1, DWORD dwValue2) override;
    BOOL EndPersonalization() override;
    BOOL GetData(BYTE bTag, BYTE* pBuffer, DWORD* pdwLength) override;
    BOOL UpdateData(BYTE bValue, WORD wValue, BYTE bTag, const BYTE* pData, DWORD dwLength, const BYTE* pSignature,
                    DWORD dwSignatureLength) override;

   private:
    PersonalizableDevice& m_owner;
  };
  class Virtual : public IPFUExtension {
   public:
    BOOL PrepareUpdate(DWORD dwValue1, DWORD dwValue2, BYTE bValue, WORD wValue, BYTE bTag, const BYTE* pData,
                       DWORD dwLength, BYTE* pHash, DWORD* pdwSecond) override;
  };
  class Keys : public IKeysExtension {
   public:
    explicit Keys(PersonalizableDevice& owner) : m_owner(owner) {}
    void FreeMemory(BYTE* pBuffer) override;
    BOOL GenerateKeys(DWORD dwSize1, DWORD dwSize2, BYTE** ppBuffer1, DWORD* pdwLength1, BYTE** ppBuffer2,
                      DWORD* pdwLength2) override;

   private:
    PersonalizableDevice& m_owner;
  };

  // Change runs `body` on the open device's state and writes it when the
  // body says yes; FALSE without an open device.
  template <class Body>
  BOOL Change(Body&& body);
  std::string StatePath() const;

  std::string m_folder;
  PersonalizableState m_state;
  Device m_deviceExtension{*this};
  Virtual m_virtualExtension;
  Keys m_keysExtension{*this};
};

}  // namespace tokenio
