#pragma once
// The store of a protected medium: one file in the device's folder that
// holds the medium's records (data kinds and the keys of its key device)
// encrypted with AES-256-GCM under a key derived from the device password
// with PBKDF2-HMAC-SHA256. Nothing secret is kept in the clear; what the
// header carries in the clear (the password attempts and whether keys are
// there) is what a token tells without a login. Several objects may have
// one medium open: each change is made on the file as it is, under a lock.

#include <map>
#include <string>

#include "KMSupport.h"

namespace tokenio {

class ProtectedStore {
 public:
  // Record tags besides the data kinds 1 to KM_KIND_MAX.
  enum : DWORD {
    kSignatureKey = 0x100,
    kKeyAgreementKey = 0x101,
    kGostSBox = 0x102,  // the S-box handed over with the keys, for key wrapping
  };

  ProtectedStore() = default;
  ProtectedStore(const ProtectedStore&) = delete;
  ProtectedStore& operator=(const ProtectedStore&) = delete;
  ~ProtectedStore() { Close(); }

  // Open decrypts the store of `folder`. A wrong password is
  // KM_E_WRONG_PASSWORD and uses up one attempt; the last one destroys the
  // store. A folder without a store is KM_E_NO_DATA.
  DWORD Open(const std::string& folder, const SecretText& password);
  // Create makes an empty store under `password`, replacing any there.
  DWORD Create(const std::string& folder, const SecretText& password);
  void Close();
  bool IsOpen() const { return !m_folder.empty(); }

  DWORD ChangePassword(const SecretText& password);
  // Get: the record of a tag as the file has it now, or null.
  const ov::SecureBytes* Get(DWORD tag);
  // Put, Remove and Clear save the store before they return.
  DWORD Put(DWORD tag, const uint8_t* data, size_t size);
  DWORD Remove(DWORD tag);
  DWORD Clear();

  // What the clear header tells without the password; false without a store.
  static bool ReadAttempts(const std::string& folder, DWORD& left, DWORD& allowed);
  static bool KeysPresent(const std::string& folder);
  static bool Exists(const std::string& folder);
  // Destroy removes the store of `folder`.
  static DWORD Destroy(const std::string& folder);

 private:
  DWORD Save();
  // Reload takes the records from the file (the caller holds the lock).
  DWORD Reload();

  std::string m_folder;  // "" while closed
  ov::SecureBytes m_key;
  uint8_t m_salt[16] = {};
  uint32_t m_iterations = 0;
  uint32_t m_allowed = 0;
  std::map<DWORD, ov::SecureBytes> m_records;
};

}  // namespace tokenio
