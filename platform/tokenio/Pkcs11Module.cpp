/*
 * Loads a PKCS #11 library once per path and turns its C calls into methods that answer with KM_
 * codes. Acquire hands out shared modules but remembers them by weak pointer, so the last holder's
 * release finalises and unloads the library. A caller picks a token from Tokens, opens a session
 * and logs in; the object methods then work on that session, finding data objects by label. Login
 * shares are kept per slot in the module, wrong PIN counts per token in a process-wide map, each
 * under its own lock. Writes pass through a second object with a pending label, which ReadObject
 * and DeleteObject also look for.
 */
#include "Pkcs11Module.h"

#include <dlfcn.h>

#include <cstring>

namespace tokenio {

namespace {

// Acquire holds this lock through the whole load, so two threads asking for one path cannot both
// load and initialise it.
std::mutex s_modulesLock;
std::map<std::string, std::weak_ptr<Pkcs11Module>> s_modules;

// The counts are static, so they outlast the module objects. This lock is also taken while m_lock
// is held, never the other way round.
std::mutex s_failuresLock;
std::map<std::string, DWORD> s_failures;

// The slot is left out, so a count follows its token to another slot. Field cuts texts at the
// first NUL, so the NUL between the parts keeps "ab" + "c" apart from "a" + "bc".
std::string FailureKey(const Pkcs11Module::Token& token) { return token.label + '\0' + token.serial; }

// Token texts are blank-padded fixed fields.
std::string Field(const CK_UTF8CHAR* p, size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  // A label "Work" followed by blanks gives "Work". An all-blank field finds no last character and
  // becomes empty.
  size_t end = s.find_last_not_of(' ');
  s.erase(end == std::string::npos ? 0 : end + 1);
  size_t zero = s.find('\0');
  if (zero != std::string::npos) s.erase(zero);
  return s;
}

// PKCS #11 declares its PIN inputs non-const, hence the cast. The pointer is good only while `pin`
// lives and is unchanged.
CK_UTF8CHAR* PinBytes(const SecretText& pin) { return reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.c_str())); }

}  // namespace

// A locked or expired PIN gives the same code as a wrong one; callers that must tell them apart
// look at the CK_RV first, as Login and SetPin do.
DWORD Pkcs11Module::Result(CK_RV rv) {
  switch (rv) {
    case CKR_OK:
      return KM_OK;
    case CKR_PIN_INCORRECT:
    case CKR_PIN_LOCKED:
    case CKR_PIN_INVALID:
    case CKR_PIN_LEN_RANGE:
    case CKR_PIN_EXPIRED:
      return KM_E_WRONG_PASSWORD;
    case CKR_HOST_MEMORY:
      return KM_E_NO_MEMORY;
    case CKR_SLOT_ID_INVALID:
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_TOKEN_NOT_RECOGNIZED:
    case CKR_DEVICE_REMOVED:
      return KM_E_NO_DEVICE;
    case CKR_ARGUMENTS_BAD:
    case CKR_ATTRIBUTE_VALUE_INVALID:
      return KM_E_BAD_PARAMETER;
    case CKR_DEVICE_MEMORY:
    case CKR_DEVICE_ERROR:
      return KM_E_IO;
    default:
      return KM_E_FAILED;
  }
}

DWORD Pkcs11Module::Acquire(const std::string& path, std::shared_ptr<Pkcs11Module>& out) {
  // Only a module named by its full path is loaded: no search path decides
  // which code runs.
  if (path.empty() || path[0] != '/') return KM_E_NO_DEVICE;
  std::lock_guard<std::mutex> lock(s_modulesLock);
  // On a first request operator[] adds an empty entry, whose lock() gives null, as it does for a
  // module already released. Both cases go on to load.
  if ((out = s_modules[path].lock())) return KM_OK;
  std::shared_ptr<Pkcs11Module> module(new Pkcs11Module());
  module->m_path = path;
  // RTLD_NOW makes an unresolved symbol fail here and not at a later call; RTLD_LOCAL keeps the
  // module's symbols from serving libraries loaded after it.
  module->m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module->m_handle == nullptr) return KM_E_NO_DEVICE;
  auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module->m_handle, "C_GetFunctionList"));
  if (getList == nullptr || getList(&module->m_f) != CKR_OK || module->m_f == nullptr) {
    // With m_f null the destructor skips C_Finalize, which must not run for a library that was not
    // initialised, and still closes the handle.
    module->m_f = nullptr;
    return KM_E_FAILED;
  }
  CK_C_INITIALIZE_ARGS args = {};
  // No mutex callbacks are given, so this flag tells the library to use the system's own locks
  // when threads call it at once.
  args.flags = CKF_OS_LOCKING_OK;
  CK_RV rv = module->m_f->C_Initialize(&args);
  // Other code in the process may have initialised the same library, which is no obstacle to using
  // it.
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    module->m_f = nullptr;
    return Result(rv);
  }
  s_modules[path] = module;
  out = module;
  return KM_OK;
}

Pkcs11Module::~Pkcs11Module() {
  // The function list lies inside the loaded library, so C_Finalize has to come before dlclose.
  if (m_f != nullptr) m_f->C_Finalize(nullptr);
  if (m_handle != nullptr) dlclose(m_handle);
}

DWORD Pkcs11Module::Tokens(std::vector<Token>& out) {
  out.clear();
  CK_ULONG count = 0;
  // CK_TRUE asks only for slots with a token present. The null buffer makes this call return just
  // the count, which sizes the vector for the second call.
  CK_RV rv = m_f->C_GetSlotList(CK_TRUE, nullptr, &count);
  if (rv != CKR_OK) return Result(rv);
  std::vector<CK_SLOT_ID> slots(count);
  if (count != 0 && (rv = m_f->C_GetSlotList(CK_TRUE, slots.data(), &count)) != CKR_OK) return Result(rv);
  // The second call sets `count` to the slots it wrote; fewer than before means a token has gone,
  // and the unused tail is dropped.
  slots.resize(count);
  for (CK_SLOT_ID slot : slots) {
    CK_TOKEN_INFO info = {};
    // One unreadable or uninitialised token is passed over, so it does not hide the others.
    if (m_f->C_GetTokenInfo(slot, &info) != CKR_OK || !(info.flags & CKF_TOKEN_INITIALIZED)) continue;
    Token token;
    token.slot = slot;
    token.label = Field(info.label, sizeof(info.label));
    token.serial = Field(info.serialNumber, sizeof(info.serialNumber));
    // Label "Work" and serial "0012" give "Work (0012)". A name beyond kMaxName is left out of the
    // list, so that token cannot be opened by name either.
    token.name = token.label + " (" + token.serial + ")";
    if (token.name.size() <= kMaxName) out.push_back(token);
  }
  return KM_OK;
}

DWORD Pkcs11Module::TokenFlags(CK_SLOT_ID slot, CK_FLAGS& flags) {
  CK_TOKEN_INFO info = {};
  CK_RV rv = m_f->C_GetTokenInfo(slot, &info);
  flags = info.flags;
  return Result(rv);
}

DWORD Pkcs11Module::OpenSession(CK_SLOT_ID slot, bool readWrite, CK_SESSION_HANDLE& session) {
  // PKCS #11 requires CKF_SERIAL_SESSION on every session; without it C_OpenSession refuses.
  CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
  return Result(m_f->C_OpenSession(slot, flags, nullptr, nullptr, &session));
}

void Pkcs11Module::CloseSession(CK_SESSION_HANDLE session) { m_f->C_CloseSession(session); }

DWORD Pkcs11Module::Failures(const Token& token) {
  std::lock_guard<std::mutex> lock(s_failuresLock);
  auto it = s_failures.find(FailureKey(token));
  return it == s_failures.end() ? 0 : it->second;
}

void Pkcs11Module::SetFailures(const Token& token, DWORD failures) {
  std::lock_guard<std::mutex> lock(s_failuresLock);
  if (failures == 0)
    s_failures.erase(FailureKey(token));
  else
    s_failures[FailureKey(token)] = failures;
}

// The first login of a slot goes to the token, later ones are compared with the PIN kept from it.
// With one object in, a second giving the same PIN raises the count from 1 to 2, while a wrong PIN
// leaves it at 1 and adds a failure. m_lock is held throughout, so reading and raising the failure
// count is one step among logins through this module.
DWORD Pkcs11Module::Login(const Token& token, CK_SESSION_HANDLE session, const SecretText& pin) {
  std::lock_guard<std::mutex> lock(m_lock);
  LoginState& login = m_logins[token.slot];
  if (login.count != 0) {
    // Logged in already: the PIN given must be the one that logged in.
    if (!login.pin || !login.pin->Equals(pin)) {
      SetFailures(token, Failures(token) + 1);
      return KM_E_WRONG_PASSWORD;
    }
    ++login.count;
    return KM_OK;
  }
  CK_RV rv = m_f->C_Login(session, CKU_USER, PinBytes(pin), pin.size());
  if (rv == CKR_USER_ALREADY_LOGGED_IN) {
    // Someone else in this process logged in: check the PIN afresh.
    m_f->C_Logout(session);
    rv = m_f->C_Login(session, CKU_USER, PinBytes(pin), pin.size());
  }
  // Only a PIN the token calls incorrect is counted; a locked one also ends as KM_E_WRONG_PASSWORD
  // but adds nothing.
  if (rv == CKR_PIN_INCORRECT) SetFailures(token, Failures(token) + 1);
  if (rv != CKR_OK) return Result(rv);
  SetFailures(token, 0);
  login.pin.reset(new SecretText(pin.c_str()));
  login.count = 1;
  return KM_OK;
}

void Pkcs11Module::Logout(const Token& token, CK_SESSION_HANDLE session) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_logins.find(token.slot);
  if (it == m_logins.end() || it->second.count == 0) return;
  // Login belongs to the whole application, so logging out while others hold shares would cut them
  // off too. At zero the entry is erased, and the kept PIN goes with it.
  if (--it->second.count == 0) {
    m_f->C_Logout(session);
    m_logins.erase(it);
  }
}

DWORD Pkcs11Module::SetPin(const Token& token, CK_SESSION_HANDLE session, const SecretText& oldPin,
                           const SecretText& newPin) {
  std::lock_guard<std::mutex> lock(m_lock);
  CK_RV rv = m_f->C_SetPIN(session, PinBytes(oldPin), oldPin.size(), PinBytes(newPin), newPin.size());
  // Here these two results speak of the new PIN's form. Result would turn them into
  // KM_E_WRONG_PASSWORD, as if the old PIN were wrong.
  if (rv == CKR_PIN_LEN_RANGE || rv == CKR_PIN_INVALID) return KM_E_BAD_PARAMETER;
  if (rv != CKR_OK) return Result(rv);
  auto it = m_logins.find(token.slot);
  // Later openers are checked against the kept PIN, so it has to follow the change.
  if (it != m_logins.end()) it->second.pin.reset(new SecretText(newPin.c_str()));
  return KM_OK;
}

// The SO logs in on a separate read-write session, which is closed on both outcomes. A wrong SO
// PIN is not added to the user PIN's failures.
DWORD Pkcs11Module::InitPinAsSO(const Token& token, const SecretText& soPin, const SecretText& userPin) {
  CK_SESSION_HANDLE session = 0;
  DWORD result = OpenSession(token.slot, true, session);
  if (result != KM_OK) return result;
  CK_RV rv = m_f->C_Login(session, CKU_SO, PinBytes(soPin), soPin.size());
  if (rv == CKR_OK) {
    rv = m_f->C_InitPIN(session, PinBytes(userPin), userPin.size());
    // The logout's own result is dropped, so `rv` still tells how C_InitPIN went.
    m_f->C_Logout(session);
    if (rv == CKR_OK) SetFailures(token, 0);
  }
  CloseSession(session);
  return Result(rv);
}

// A null `label` searches on the class alone and so finds every data object the session can see;
// private ones show only after a login.
DWORD Pkcs11Module::Find(CK_SESSION_HANDLE session, const std::string* label, std::vector<CK_OBJECT_HANDLE>& out) {
  out.clear();
  CK_OBJECT_CLASS dataClass = CKO_DATA;
  CK_ATTRIBUTE search[2] = {{CKA_CLASS, &dataClass, sizeof(dataClass)}, {CKA_LABEL, nullptr, 0}};
  CK_ULONG n = 1;
  if (label != nullptr) {
    search[1].pValue = const_cast<char*>(label->data());
    search[1].ulValueLen = label->size();
    n = 2;
  }
  CK_RV rv = m_f->C_FindObjectsInit(session, search, n);
  if (rv != CKR_OK) return Result(rv);
  // Handles come in batches: 40 objects arrive as 32, then 8, and a count of 0 ends the loop.
  CK_OBJECT_HANDLE found[32];
  CK_ULONG count = 0;
  while ((rv = m_f->C_FindObjects(session, found, 32, &count)) == CKR_OK && count != 0)
    out.insert(out.end(), found, found + count);
  // A session allows one search at a time, so it is ended after a failed step as well; `rv` keeps
  // that failure.
  m_f->C_FindObjectsFinal(session);
  return Result(rv);
}

DWORD Pkcs11Module::ReadAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                                  ov::SecureBytes& out) {
  CK_ATTRIBUTE attribute = {type, nullptr, 0};
  // With a null pValue the call reports only the length, and the second call fills the buffer
  // sized by it.
  CK_RV rv = m_f->C_GetAttributeValue(session, object, &attribute, 1);
  if (rv != CKR_OK) return Result(rv);
  // This value is the largest CK_ULONG and stands for "no length", so it must be caught before it
  // is used as a size.
  if (attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION) return KM_E_FAILED;
  out.Reset(attribute.ulValueLen);
  attribute.pValue = out.data();
  rv = m_f->C_GetAttributeValue(session, object, &attribute, 1);
  if (rv != CKR_OK) {
    out.Clear();
    return Result(rv);
  }
  out.Resize(attribute.ulValueLen);
  return KM_OK;
}

namespace {

// A writer's new copy carries this label until it takes the old one's.
std::string PendingLabel(const std::string& label) { return label + "~new"; }

}  // namespace

DWORD Pkcs11Module::ReadObject(CK_SESSION_HANDLE session, const std::string& label, ov::SecureBytes& out) {
  std::vector<CK_OBJECT_HANDLE> objects;
  DWORD result = Find(session, &label, objects);
  if (result != KM_OK) return result;
  if (objects.empty()) {
    // The writer stopped after removing the old copy: the new one is whole.
    std::string pending = PendingLabel(label);
    if ((result = Find(session, &pending, objects)) != KM_OK) return result;
    if (objects.empty()) return KM_E_NO_DATA;
  }
  return ReadAttribute(session, objects.front(), CKA_VALUE, out);
}

// `any` is only ever set, never cleared, so one flag can gather over several labels. After a
// failure the rest are still tried and the first error is returned.
DWORD Pkcs11Module::DestroyAll(CK_SESSION_HANDLE session, const std::string& label, bool& any) {
  std::vector<CK_OBJECT_HANDLE> objects;
  DWORD result = Find(session, &label, objects);
  for (CK_OBJECT_HANDLE object : objects) {
    CK_RV rv = m_f->C_DestroyObject(session, object);
    if (rv != CKR_OK && result == KM_OK) result = Result(rv);
    any = true;
  }
  return result;
}

DWORD Pkcs11Module::WriteObject(CK_SESSION_HANDLE session, const std::string& label, bool isPrivate, const BYTE* data,
                                size_t size) {
  const std::string pending = PendingLabel(label);
  bool any = false;
  // Leftovers of a stopped writer go first, so that the pending label names just the copy made
  // below.
  DWORD result = DestroyAll(session, pending, any);
  if (result != KM_OK) return result;
  CK_OBJECT_CLASS dataClass = CKO_DATA;
  CK_BBOOL yes = CK_TRUE, priv = isPrivate ? CK_TRUE : CK_FALSE;
  static const char kApplication[] = "tokenio";
  // CKA_TOKEN makes the object outlast the session, and CKA_MODIFIABLE permits the rename below.
  // The label must stay at index 4, where it is replaced further down.
  CK_ATTRIBUTE attributes[] = {
      {CKA_CLASS, &dataClass, sizeof(dataClass)},
      {CKA_TOKEN, &yes, sizeof(yes)},
      {CKA_PRIVATE, &priv, sizeof(priv)},
      {CKA_MODIFIABLE, &yes, sizeof(yes)},
      {CKA_LABEL, const_cast<char*>(pending.data()), pending.size()},
      {CKA_APPLICATION, const_cast<char*>(kApplication), sizeof(kApplication) - 1},
      {CKA_VALUE, const_cast<BYTE*>(data), size},
  };
  CK_OBJECT_HANDLE created = 0;
  CK_RV rv = m_f->C_CreateObject(session, attributes, sizeof(attributes) / sizeof(attributes[0]), &created);
  if (rv != CKR_OK) return Result(rv) == KM_E_FAILED ? KM_E_IO : Result(rv);
  // The new copy is whole on the token before the old one goes.
  if ((result = DestroyAll(session, label, any)) != KM_OK) {
    // The old object could not be removed, so the new copy is taken back and the write reported as
    // failed.
    m_f->C_DestroyObject(session, created);
    return result;
  }
  CK_ATTRIBUTE rename = {CKA_LABEL, const_cast<char*>(label.data()), label.size()};
  if (m_f->C_SetAttributeValue(session, created, &rename, 1) == CKR_OK) return KM_OK;
  // A token that keeps labels fixed gets a final copy under the label.
  attributes[4] = rename;
  CK_OBJECT_HANDLE copy = 0;
  rv = m_f->C_CreateObject(session, attributes, sizeof(attributes) / sizeof(attributes[0]), &copy);
  // If this copy cannot be made, the pending one stays. Nothing carries the plain label by now, so
  // ReadObject falls back to it and the data counts as written.
  if (rv == CKR_OK) m_f->C_DestroyObject(session, created);
  return KM_OK;
}

DWORD Pkcs11Module::DeleteObject(CK_SESSION_HANDLE session, const std::string& label) {
  bool any = false;
  DWORD result = DestroyAll(session, label, any);
  const std::string pending = PendingLabel(label);
  // A pending copy left behind would come back through ReadObject, so both labels are cleared.
  // KM_E_NO_DATA is given only when neither had an object.
  DWORD second = DestroyAll(session, pending, any);
  if (result == KM_OK) result = second;
  if (result == KM_OK && !any) return KM_E_NO_DATA;
  return result;
}

// PKCS #11 matches whole attribute values, so each label is read and compared here. The prefix
// "tokenio-" takes "tokenio-6" and "tokenio-6~new" but not "tokenio.clients".
DWORD Pkcs11Module::DeleteObjectsWithPrefix(CK_SESSION_HANDLE session, const std::string& prefix) {
  std::vector<CK_OBJECT_HANDLE> objects;
  DWORD result = Find(session, nullptr, objects);
  if (result != KM_OK) return result;
  for (CK_OBJECT_HANDLE object : objects) {
    ov::SecureBytes label;
    if (ReadAttribute(session, object, CKA_LABEL, label) != KM_OK || label.size() < prefix.size() ||
        memcmp(label.data(), prefix.data(), prefix.size()) != 0)
      continue;
    CK_RV rv = m_f->C_DestroyObject(session, object);
    if (rv != CKR_OK && result == KM_OK) result = Result(rv);
  }
  return result;
}

}  // namespace tokenio
