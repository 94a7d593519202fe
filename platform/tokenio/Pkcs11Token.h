#pragma once
// PKCS #11 tokens: a device is a token in a slot of the PKCS #11 module the
// settings name. The medium password is the user PIN; data kinds are data
// objects on the token; the administrator password is the SO PIN.

#include <memory>
#include <string>
#include <vector>

#include "ClientsStore.h"
#include "DeviceTypeBase.h"
#include "Pkcs11KeyDevice.h"
#include "Pkcs11Module.h"

namespace tokenio {

class Pkcs11Token : public DeviceTypeBase {
 public:
  Pkcs11Token();
  ~Pkcs11Token() override;

  DWORD EnumDevices(DWORD dwIndex, char* pszName, DWORD dwReserved) override;
  DWORD Open(const char* pszDevice, const char* pszPassword, DWORD dwFlags) override;
  DWORD ChangePassword(const char* pszDevice, const char* pszNewPassword) override;
  DWORD Clean(const char* pszDevice, DWORD dwReserved) override;
  DWORD ReadData(const char* pszDevice, DWORD dwKind, BYTE* pBuffer, DWORD* pdwSize, DWORD dwFlag) override;
  DWORD WriteData(const char* pszDevice, DWORD dwKind, const BYTE* pData, DWORD dwLength, DWORD dwMode) override;
  DWORD DeleteData(const char* pszDevice, DWORD dwKind, DWORD dwFlag) override;

  static constexpr DWORD kFlags =
      KM_INFO_CAN_DELETE | KM_INFO_CLEAN_WHILE_OPEN | KM_INFO_WRONG_PASSWORD_RESULT | KM_INFO_EXTENSIONS;

 protected:
  DWORD Flags() const override { return kFlags; }
  void* FindExtension(const std::string& name) override;
  void CloseDevice() override;
  // Keys present is not told: the keys are private objects, not seen
  // without a login.
  DWORD DeviceInfoVersion() const override { return 4; }
  DWORD Alias(const char* pszDevice, char* pszAlias) override;
  DWORD PasswordAttempts(const char* pszDevice, DWORD& left, DWORD& allowed) override;

 private:
  class Administrator : public ISOExtension {
   public:
    explicit Administrator(Pkcs11Token& owner) : m_owner(owner) {}
    DWORD GetVersion() override { return 1; }
    BOOL SetUserPassword(const char* pszDevice, const char* pszUserPassword, const char* pszSOPassword) override;

   private:
    Pkcs11Token& m_owner;
  };

  // The clients list and labeled data as private data objects: the list
  // labelled "tokenio.clients", each label's data under that label, so
  // that other PKCS #11 tools read and write them too. Labels starting
  // with "tokenio" or ending in "~new" are this library's own.
  class Clients : public ClientsStore {
   public:
    explicit Clients(Pkcs11Token& owner) : m_owner(owner) {}

   protected:
    bool DeviceOpen() const override { return !m_owner.m_device.empty(); }
    bool LabelAllowed(const std::string& label) const override;
    DWORD ReadClientList(ov::SecureBytes& out) override;
    DWORD WriteClientList(const uint8_t* data, size_t size) override;
    DWORD ReadLabeled(const std::string& label, ov::SecureBytes& out) override;
    DWORD WriteLabeled(const std::string& label, const uint8_t* data, size_t size) override;
    DWORD RemoveLabeled(const std::string& label) override;

   private:
    Pkcs11Token& m_owner;
  };

  // The token's own RSA and ECDSA keys (Pkcs11KeyDevice.h).
  class Interfaces : public IInterfaceExtension {
   public:
    explicit Interfaces(Pkcs11Token& owner) : m_owner(owner) {}
    DWORD GetVersion() override { return 1; }
    BOOL GetInterface(DWORD dwKind, DWORD dwReserved, void** ppInterface) override;

   private:
    Pkcs11Token& m_owner;
  };

  // The module of the settings, loaded on first use; KM_OK or why not.
  DWORD UseModule();
  // The token a device name names.
  DWORD FindToken(const char* pszDevice, Pkcs11Module::Token& token);

  Administrator m_administrator;
  Clients m_clients{*this};
  Interfaces m_interfaces{*this};
  Pkcs11KeyDevice m_keyDevice{[this](Pkcs11Module*& module, CK_SESSION_HANDLE& session) {
    if (m_device.empty() || !m_module) return false;
    module = m_module.get();
    session = m_session;
    return true;
  }};
  std::shared_ptr<Pkcs11Module> m_module;
  Pkcs11Module::Token m_token;      // its token
  CK_SESSION_HANDLE m_session = 0;  // logged in while open
  SecretText m_pin;                 // needed to change it while open
};

}  // namespace tokenio
