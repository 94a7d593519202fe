#pragma once
// One PKCS #11 module loaded from an absolute path, shared by the device-type
// objects that use it, initialised while any of them holds it. It also keeps
// the login of each token: PKCS #11 logs an application in per token, so the
// first object that opens a token logs in and later ones must give the same
// PIN.

#include <p11-kit/pkcs11.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KMSupport.h"

namespace tokenio {

class Pkcs11Module {
 public:
  struct Token {
    CK_SLOT_ID slot = 0;
    std::string name;  // "label (serial)", the device name
    std::string label;
    std::string serial;
  };

  // Acquire gives the module at `path`, loading and initialising it when no
  // object holds it yet.
  static DWORD Acquire(const std::string& path, std::shared_ptr<Pkcs11Module>& out);
  ~Pkcs11Module();
  Pkcs11Module(const Pkcs11Module&) = delete;
  Pkcs11Module& operator=(const Pkcs11Module&) = delete;

  // The initialised tokens, in slot order.
  DWORD Tokens(std::vector<Token>& out);
  DWORD TokenFlags(CK_SLOT_ID slot, CK_FLAGS& flags);

  DWORD OpenSession(CK_SLOT_ID slot, bool readWrite, CK_SESSION_HANDLE& session);
  void CloseSession(CK_SESSION_HANDLE session);
  // Login logs the user in with `pin`, or checks `pin` against the PIN of
  // the login that is already there; KM_E_WRONG_PASSWORD when it is wrong.
  DWORD Login(const Token& token, CK_SESSION_HANDLE session, const SecretText& pin);
  // Logout ends one object's share of the login.
  void Logout(const Token& token, CK_SESSION_HANDLE session);
  DWORD SetPin(const Token& token, CK_SESSION_HANDLE session, const SecretText& oldPin, const SecretText& newPin);
  DWORD InitPinAsSO(const Token& token, const SecretText& soPin, const SecretText& userPin);

  // Data objects by label: the current one (a copy left by a writer that
  // stopped half-way counts), written whole, deleted.
  DWORD ReadObject(CK_SESSION_HANDLE session, const std::string& label, ov::SecureBytes& out);
  DWORD WriteObject(CK_SESSION_HANDLE session, const std::string& label, bool isPrivate, const BYTE* data, size_t size);
  DWORD DeleteObject(CK_SESSION_HANDLE session, const std::string& label);
  DWORD DeleteObjectsWithPrefix(CK_SESSION_HANDLE session, const std::string& prefix);

  // Wrong PINs this process gave each token since its last good one.
  static DWORD Failures(const Token& token);

  static DWORD Result(CK_RV rv);

  // For the token's key operations (Pkcs11KeyDevice).
  CK_FUNCTION_LIST* Functions() const { return m_f; }
  CK_SLOT_ID SlotOf(CK_SESSION_HANDLE session) const {
    CK_SESSION_INFO info = {};
    return m_f->C_GetSessionInfo(session, &info) == CKR_OK ? info.slotID : (CK_SLOT_ID)-1;
  }

 private:
  Pkcs11Module() = default;
  DWORD Find(CK_SESSION_HANDLE session, const std::string* label, std::vector<CK_OBJECT_HANDLE>& out);
  DWORD ReadAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, ov::SecureBytes& out);
  DWORD DestroyAll(CK_SESSION_HANDLE session, const std::string& label, bool& any);
  static void SetFailures(const Token& token, DWORD failures);

  struct LoginState {
    DWORD count = 0;
    std::unique_ptr<SecretText> pin;
  };

  std::string m_path;
  void* m_handle = nullptr;
  CK_FUNCTION_LIST* m_f = nullptr;
  std::mutex m_lock;
  std::map<CK_SLOT_ID, LoginState> m_logins;
};

}  // namespace tokenio
