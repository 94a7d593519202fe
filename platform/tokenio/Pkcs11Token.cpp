/*
 * Presents each token of the configured PKCS #11 module as a device with a password, numbered data
 * kinds, client data and keys. Device names are looked up in a fresh token list by FindToken; Open
 * then opens a session, logs in and fills m_device, m_token, m_session and m_pin together. Most
 * data calls need that open state and pass through m_session to the module's object methods, while
 * key information, alias, attempts and the SO's PIN reset work on a closed device. The nested
 * extension classes hold a reference to the token object and use its module and session.
 * CloseDevice gives up the login share before the session.
 */
#include "Pkcs11Token.h"

#include <cstring>

namespace tokenio {

namespace {

// Data kinds are data objects labelled "tokenio-<kind>".
const char kLabelPrefix[] = "tokenio-";

// Kind 6 becomes "tokenio-6". The module's pending copy of it, "tokenio-6~new", keeps the prefix,
// so Clean finds both.
std::string Label(DWORD kind) { return kLabelPrefix + std::to_string(kind); }

// With a dot where the kinds have a hyphen, this label does not match the prefix Clean deletes by.
// It still starts with "tokenio", so LabelAllowed refuses it to clients.
const char kClientsLabel[] = "tokenio.clients";

// The key information is public: it is read without a login.
bool IsPrivateKind(DWORD kind) { return kind != KM_KIND_KEY_INFO; }

DWORD AllowedAttempts() {
  DWORD allowed = ReadSettingsNumber(KM_SETTINGS_PKCS11, "PINAttempts", 10);
  // The setting is held to 1..1000: 0 gives 1 and 5000 gives 1000. PasswordAttempts can report 1
  // left at any failure count, so `allowed` must not be below 1.
  return allowed < 1 ? 1 : (allowed > 1000 ? 1000 : allowed);
}

}  // namespace

Pkcs11Token::Pkcs11Token() : m_administrator(*this) {}

// The closing has to happen here, while m_module and m_session still exist; the base destructor
// runs after they are gone.
Pkcs11Token::~Pkcs11Token() { CloseDevice(); }

// The result travels as void*, so each pointer is first cast to the exact interface the caller
// will cast it back to.
void* Pkcs11Token::FindExtension(const std::string& name) {
  if (name == kKMSOExtension) return static_cast<ISOExtension*>(&m_administrator);
  if (name == kKMClientsExtension) return static_cast<IClientsExtension*>(&m_clients);
  if (name == kKMInterfaceExtension) return static_cast<IInterfaceExtension*>(&m_interfaces);
  return DeviceTypeBase::FindExtension(name);
}

DWORD Pkcs11Token::UseModule() {
  // A failed Acquire leaves m_module empty, and the next call tries again. Once loaded, the module
  // is kept for this object's life, so a changed setting is not picked up.
  if (m_module) return KM_OK;
  return Pkcs11Module::Acquire(ReadSettingsText(KM_SETTINGS_PKCS11, "Module"), m_module);
}

// The list is read anew on each call, so exchanged tokens are noticed. If two tokens have the same
// name, the first in slot order is taken.
DWORD Pkcs11Token::FindToken(const char* pszDevice, Pkcs11Module::Token& token) {
  if (pszDevice == nullptr) return KM_E_NO_DEVICE;
  DWORD result = UseModule();
  if (result != KM_OK) return result;
  std::vector<Pkcs11Module::Token> tokens;
  if ((result = m_module->Tokens(tokens)) != KM_OK) return result;
  for (const Pkcs11Module::Token& t : tokens)
    if (t.name == pszDevice) {
      token = t;
      return KM_OK;
    }
  return KM_E_NO_DEVICE;
}

void Pkcs11Token::CloseDevice() {
  // An empty m_device means closed. Open sets it only after the module is loaded, so past this
  // line m_module is not null.
  if (m_device.empty()) return;
  // Logout may have to call C_Logout on this session, so the session is closed after it.
  m_module->Logout(m_token, m_session);
  m_module->CloseSession(m_session);
  m_session = 0;
  m_pin.Clear();
  DeviceTypeBase::CloseDevice();
}

DWORD Pkcs11Token::EnumDevices(DWORD dwIndex, char* pszName, DWORD dwReserved) {
  (void)dwReserved;
  return Run([&]() -> DWORD {
    if (pszName == nullptr) return KM_E_BAD_PARAMETER;
    // Without a module there are no devices.
    if (UseModule() != KM_OK) return KM_E_NO_MORE;
    std::vector<Pkcs11Module::Token> tokens;
    DWORD result = m_module->Tokens(tokens);
    if (result != KM_OK) return result;
    // Each call lists the tokens afresh, so an index keeps its meaning only while the set of
    // tokens stays the same.
    if (dwIndex >= tokens.size()) return KM_E_NO_MORE;
    return CopyName(tokens[dwIndex].name, pszName);
  });
}

DWORD Pkcs11Token::Open(const char* pszDevice, const char* pszPassword, DWORD dwFlags) {
  SecretText pin(pszPassword);
  return Run([&]() -> DWORD {
    Pkcs11Module::Token token;
    DWORD result = FindToken(pszDevice, token);
    if (result != KM_OK) return result;
    // An unknown name has returned already and leaves the open device alone, but from here a wrong
    // PIN leaves this object closed. Closing first also gives back this object's login share, so a
    // sole holder's new PIN is checked by the token itself.
    CloseDevice();
    CK_SESSION_HANDLE session = 0;
    if ((result = m_module->OpenSession(token.slot, true, session)) != KM_OK) return result;
    if ((result = m_module->Login(token, session, pin)) != KM_OK) {
      m_module->CloseSession(session);
      return result;
    }
    // The open state is set only after the login, and before Clean, which refuses a device that is
    // not open.
    m_device = token.name;
    m_token = token;
    m_session = session;
    m_pin.Assign(pin);
    if (dwFlags & KM_OPEN_CLEAN) {
      result = Clean(pszDevice, 0);
      if (result != KM_OK) CloseDevice();
    }
    return result;
  });
}

DWORD Pkcs11Token::ChangePassword(const char* pszDevice, const char* pszNewPassword) {
  SecretText newPin(pszNewPassword);
  return Run([&]() -> DWORD {
    if (pszNewPassword == nullptr) return KM_E_BAD_PARAMETER;
    if (!IsOpenDevice(pszDevice)) return KM_E_NOT_OPEN;
    // The old PIN comes from the one kept at Open, so the caller gives only the new one. It is
    // replaced on success, or the next change would offer an outdated PIN.
    DWORD result = m_module->SetPin(m_token, m_session, m_pin, newPin);
    if (result == KM_OK) m_pin.Assign(newPin);
    return result;
  });
}

DWORD Pkcs11Token::Clean(const char* pszDevice, DWORD dwReserved) {
  (void)dwReserved;
  return Run([&]() -> DWORD {
    if (!IsOpenDevice(pszDevice)) return KM_E_NOT_OPEN;
    // A cleaned medium keeps none of its keys: the token's own go as well.
    DWORD result = m_module->DeleteObjectsWithPrefix(m_session, kLabelPrefix);
    // The keys are destroyed even when deleting the data failed; the first error is the one
    // returned.
    DWORD keys = Pkcs11KeyDevice::DestroyKeys(*m_module, m_session);
    return result != KM_OK ? result : keys;
  });
}

DWORD Pkcs11Token::ReadData(const char* pszDevice, DWORD dwKind, BYTE* pBuffer, DWORD* pdwSize, DWORD dwFlag) {
  (void)dwFlag;
  return Run([&]() -> DWORD {
    if (!IsDataKind(dwKind) || pdwSize == nullptr) return KM_E_BAD_PARAMETER;
    ov::SecureBytes data;
    DWORD result = KM_OK;
    if (IsOpenDevice(pszDevice)) {
      result = m_module->ReadObject(m_session, Label(dwKind), data);
    } else if (dwKind == KM_KIND_KEY_INFO) {
      // The key information is read without a login, in a session of its own.
      Pkcs11Module::Token token;
      if ((result = FindToken(pszDevice, token)) != KM_OK) return result;
      CK_SESSION_HANDLE session = 0;
      // A read-only session without a login is enough, because WriteData stores this kind as a
      // public object.
      if ((result = m_module->OpenSession(token.slot, false, session)) != KM_OK) return result;
      result = m_module->ReadObject(session, Label(dwKind), data);
      m_module->CloseSession(session);
    } else {
      return KM_E_NOT_OPEN;
    }
    if (result != KM_OK) return result;
    return HandOut(data.data(), data.size(), pBuffer, pdwSize);
  });
}

DWORD Pkcs11Token::WriteData(const char* pszDevice, DWORD dwKind, const BYTE* pData, DWORD dwLength, DWORD dwMode) {
  (void)dwMode;  // every mode replaces the stored data whole
  return Run([&]() -> DWORD {
    // Null data is accepted with length 0, which stores an empty object.
    if (!IsDataKind(dwKind) || (pData == nullptr && dwLength != 0)) return KM_E_BAD_PARAMETER;
    if (!IsOpenDevice(pszDevice)) return KM_E_NOT_OPEN;
    return m_module->WriteObject(m_session, Label(dwKind), IsPrivateKind(dwKind), pData, dwLength);
  });
}

DWORD Pkcs11Token::DeleteData(const char* pszDevice, DWORD dwKind, DWORD dwFlag) {
  (void)dwFlag;
  return Run([&]() -> DWORD {
    if (!IsDataKind(dwKind)) return KM_E_BAD_PARAMETER;
    if (!IsOpenDevice(pszDevice)) return KM_E_NOT_OPEN;
    return m_module->DeleteObject(m_session, Label(dwKind));
  });
}

DWORD Pkcs11Token::Alias(const char* pszDevice, char* pszAlias) {
  Pkcs11Module::Token token;
  DWORD result = FindToken(pszDevice, token);
  if (result != KM_OK) return result;
  // For the device "Work (0012)" this is "Work". Without the serial it need not be unique.
  return CopyName(token.label, pszAlias);
}

DWORD Pkcs11Token::PasswordAttempts(const char* pszDevice, DWORD& left, DWORD& allowed) {
  Pkcs11Module::Token token;
  DWORD result = FindToken(pszDevice, token);
  CK_FLAGS flags = 0;
  if (result != KM_OK || (result = m_module->TokenFlags(token.slot, flags)) != KM_OK) return result;
  // The token's PIN flags are the authority; the wrong PINs counted here
  // tell the count between them.
  allowed = AllowedAttempts();
  // These are wrong PINs given by this process alone. The low-count flag with none counted here
  // means they were given elsewhere, and is taken as one.
  DWORD failures = Pkcs11Module::Failures(token);
  if (failures == 0 && (flags & CKF_USER_PIN_COUNT_LOW)) failures = 1;
  // With 5 allowed, 2 failures leave 3, and 7 failures leave 1: zero is reported only when the
  // token says the PIN is locked. That test comes last so that it overrides the final-try flag.
  left = failures < allowed ? allowed - failures : 1;
  if (flags & CKF_USER_PIN_FINAL_TRY) left = 1;
  if (flags & CKF_USER_PIN_LOCKED) left = 0;
  return KM_OK;
}

// No open device is needed, since InitPinAsSO uses a session of its own. The BOOL does not tell a
// wrong SO PIN from a missing token.
BOOL Pkcs11Token::Administrator::SetUserPassword(const char* pszDevice, const char* pszUserPassword,
                                                 const char* pszSOPassword) {
  SecretText userPin(pszUserPassword), soPin(pszSOPassword);
  return Run([&]() -> DWORD {
           if (pszUserPassword == nullptr || pszSOPassword == nullptr) return KM_E_BAD_PARAMETER;
           Pkcs11Module::Token token;
           DWORD result = m_owner.FindToken(pszDevice, token);
           if (result != KM_OK) return result;
           return m_owner.m_module->InitPinAsSO(token, soPin, userPin);
         }) == KM_OK;
}

BOOL Pkcs11Token::Interfaces::GetInterface(DWORD dwKind, DWORD dwReserved, void** ppInterface) {
  (void)dwReserved;
  // A caller may pass null to ask only whether the kind exists; otherwise the pointer is cleared
  // first, so a refusal leaves null there.
  if (ppInterface) *ppInterface = nullptr;
  if (dwKind != KM_INTERFACE_INTERNATIONAL) return FALSE;
  if (ppInterface) *ppInterface = static_cast<IKeyDeviceI*>(&m_owner.m_keyDevice);
  return TRUE;
}

bool Pkcs11Token::Clients::LabelAllowed(const std::string& label) const {
  // This must stay equal to the suffix PendingLabel adds in Pkcs11Module.cpp. A client label
  // "mail~new" would pass for the pending copy of "mail" and be deleted when "mail" is written.
  const std::string pending = "~new";
  // The size test comes before the suffix compare: for a label shorter than four characters the
  // subtraction would wrap and compare would throw.
  return ClientsStore::LabelAllowed(label) && label.compare(0, 7, "tokenio") != 0 &&
         !(label.size() >= pending.size() && label.compare(label.size() - pending.size(), pending.size(), pending) == 0);
}

// This and the four methods below use m_module and m_session unchecked, so they may run only while
// the device is open.
DWORD Pkcs11Token::Clients::ReadClientList(ov::SecureBytes& out) {
  return m_owner.m_module->ReadObject(m_owner.m_session, kClientsLabel, out);
}

DWORD Pkcs11Token::Clients::WriteClientList(const uint8_t* data, size_t size) {
  return m_owner.m_module->WriteObject(m_owner.m_session, kClientsLabel, true, data, size);
}

DWORD Pkcs11Token::Clients::ReadLabeled(const std::string& label, ov::SecureBytes& out) {
  return m_owner.m_module->ReadObject(m_owner.m_session, label, out);
}

DWORD Pkcs11Token::Clients::WriteLabeled(const std::string& label, const uint8_t* data, size_t size) {
  return m_owner.m_module->WriteObject(m_owner.m_session, label, true, data, size);
}

DWORD Pkcs11Token::Clients::RemoveLabeled(const std::string& label) {
  return m_owner.m_module->DeleteObject(m_owner.m_session, label);
}

}  // namespace tokenio
