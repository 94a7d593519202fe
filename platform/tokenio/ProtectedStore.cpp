/*
 * Keeps tagged records in one file, encrypted with AES-256-GCM under a key derived from the
 * password. Open or Create leaves the key, salt and records in memory. After that each access
 * takes the folder lock and reloads the file first, so that several objects can share a folder
 * without losing each other's changes; a change is then made in memory, saved whole, and undone in
 * memory if saving fails. A count of the attempts left sits in the header outside the encryption,
 * and the file is deleted when it runs out.
 */
#include "ProtectedStore.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace tokenio {

namespace {

const char kStoreFile[] = "/OVProtected.store";
const uint8_t kMagic[4] = {'O', 'V', 'P', 'S'};
const uint32_t kVersion = 1;
const uint32_t kKeysPresent = 1;

// The layout of the file: the authenticated header, the attempts left (kept
// out of the authentication, since a wrong password must count without the
// key), the ciphertext with its length, the tag.
const size_t kSaltOffset = 20;
// The offsets follow from the field sizes: five 4-byte fields end at 20, the 16-byte salt at 36
// and the 12-byte nonce at 48. That is where authentication stops; the attempts left and the
// length bring the header to 56.
const size_t kNonceOffset = 36;
const size_t kAuthenticated = 48;
const size_t kLeftOffset = 48;
const size_t kLengthOffset = 52;
const size_t kHeader = 56;
const size_t kTag = 16;
const size_t kNonce = 12;

// memcpy allows any alignment and stores the number in the machine's own byte order.
void Put32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }
uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

std::string StorePath(const std::string& folder) { return folder + kStoreFile; }

// FolderLock holds the medium's lock file for one change of its store.
class FolderLock {
 public:
  // flock waits until the present holder lets go, and it also keeps apart two objects in one
  // process, since each opens the lock file for itself. Code that runs under a lock must therefore
  // not take a second one on the same folder, or it would wait for itself.
  explicit FolderLock(const std::string& folder)
      : m_fd(open((folder + "/OVProtected.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (m_fd >= 0 && flock(m_fd, LOCK_EX) != 0) {
      close(m_fd);
      m_fd = -1;
    }
  }
  ~FolderLock() {
    if (m_fd >= 0) close(m_fd);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool Held() const { return m_fd >= 0; }

 private:
  int m_fd;
};

struct CipherContext {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// Fills a 32-byte key, the size AES-256 needs, from the password and a 16-byte salt.
bool DeriveKey(const SecretText& password, const uint8_t* salt, uint32_t iterations, ov::SecureBytes& key) {
  key.Reset(32);
  return PKCS5_PBKDF2_HMAC(password.c_str(), static_cast<int>(password.size()), salt, 16, static_cast<int>(iterations),
                           EVP_sha256(), 32, key.data()) == 1;
}

// Seal encrypts `plain` into `file` (whose first kAuthenticated bytes are
// set) with a fresh nonce.
bool Seal(const ov::SecureBytes& key, const ov::SecureBytes& plain, std::vector<uint8_t>& file) {
  // GCM must not see the same nonce twice under one key, and the key stays the same from save to
  // save. The nonce is also part of the authenticated header, so it has to be in place before
  // encryption starts.
  if (RAND_bytes(file.data() + kNonceOffset, kNonce) != 1) return false;
  // Resizing may move the buffer, so its address is fetched again each time below. A plaintext of
  // 100 bytes gives 56 + 100 + 16 = 172.
  file.resize(kHeader + plain.size() + kTag);
  Put32(file.data() + kLengthOffset, static_cast<uint32_t>(plain.size()));
  CipherContext c;
  int n = 0;
  // The update without an output buffer feeds in the first 48 bytes as authenticated data: they
  // stay readable, but changing them breaks the tag.
  return c.ctx != nullptr && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
         EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), file.data() + kNonceOffset) == 1 &&
         EVP_EncryptUpdate(c.ctx, nullptr, &n, file.data(), kAuthenticated) == 1 &&
         (plain.empty() ||
          EVP_EncryptUpdate(c.ctx, file.data() + kHeader, &n, plain.data(), static_cast<int>(plain.size())) == 1) &&
         EVP_EncryptFinal_ex(c.ctx, file.data() + kHeader, &n) == 1 &&
         EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTag, file.data() + kHeader + plain.size()) == 1;
}

bool Unseal(const ov::SecureBytes& key, const ov::SecureBytes& file, ov::SecureBytes& plain) {
  // ReadStore must have passed the file first: it has checked that this length fits the file size,
  // which keeps the reads below in bounds.
  const size_t length = Get32(file.data() + kLengthOffset);
  plain.Reset(length);
  CipherContext c;
  int n = 0;
  uint8_t tag[kTag];
  memcpy(tag, file.data() + kHeader + length, kTag);
  // Decrypted bytes are written before the final call checks the tag, so on failure they are wiped
  // and never reach the caller.
  bool ok = c.ctx != nullptr && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
            EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), file.data() + kNonceOffset) == 1 &&
            EVP_DecryptUpdate(c.ctx, nullptr, &n, file.data(), kAuthenticated) == 1 &&
            (length == 0 ||
             EVP_DecryptUpdate(c.ctx, plain.data(), &n, file.data() + kHeader, static_cast<int>(length)) == 1) &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTag, tag) == 1 &&
            EVP_DecryptFinal_ex(c.ctx, plain.data() + length, &n) == 1;
  if (!ok) plain.Clear();
  return ok;
}

// ReadStore reads and checks the frame of a store file.
DWORD ReadStore(const std::string& folder, ov::SecureBytes& file) {
  DWORD result = ReadWholeFile(StorePath(folder), file);
  if (result != KM_OK) return result;
  // The size is tested first because the later reads rely on it. The stored length must account
  // for the file exactly: 172 bytes need a length of 172 - 56 - 16 = 100.
  if (file.size() < kHeader + kTag || memcmp(file.data(), kMagic, 4) != 0 || Get32(file.data() + 4) != kVersion ||
      Get32(file.data() + 8) == 0 || Get32(file.data() + kLengthOffset) != file.size() - kHeader - kTag)
    return KM_E_CORRUPT;
  return KM_OK;
}

bool ParseRecords(const ov::SecureBytes& plain, std::map<DWORD, ov::SecureBytes>& records) {
  records.clear();
  size_t at = 0;
  while (at < plain.size()) {
    // A record is a 4-byte tag, a 4-byte length and the data, so 5 bytes of data take 13.
    // Comparing with what is left, and not adding to the position, avoids overflow on a huge
    // length.
    if (plain.size() - at < 8) return false;
    const DWORD tag = Get32(plain.data() + at);
    const size_t length = Get32(plain.data() + at + 4);
    at += 8;
    if (plain.size() - at < length) return false;
    records[tag].Assign(plain.data() + at, length);
    at += length;
  }
  return true;
}

}  // namespace

bool ProtectedStore::Exists(const std::string& folder) { return FileExists(StorePath(folder)); }

DWORD ProtectedStore::Destroy(const std::string& folder) {
  DWORD result = RemoveFile(StorePath(folder));
  return result == KM_E_NO_DATA ? KM_OK : result;
}

bool ProtectedStore::ReadAttempts(const std::string& folder, DWORD& left, DWORD& allowed) {
  ov::SecureBytes file;
  if (ReadStore(folder, file) != KM_OK) return false;
  allowed = Get32(file.data() + 12);
  left = Get32(file.data() + kLeftOffset);
  return true;
}

bool ProtectedStore::KeysPresent(const std::string& folder) {
  ov::SecureBytes file;
  return ReadStore(folder, file) == KM_OK && (Get32(file.data() + 16) & kKeysPresent) != 0;
}

DWORD ProtectedStore::Open(const std::string& folder, const SecretText& password) {
  Close();
  // The lock covers reading the count through writing it back; otherwise two wrong passwords tried
  // together could both start from the same number and use up just one attempt.
  FolderLock lock(folder);
  if (!lock.Held()) return KM_E_IO;
  ov::SecureBytes file;
  DWORD result = ReadStore(folder, file);
  if (result != KM_OK) return result;
  uint32_t left = Get32(file.data() + kLeftOffset);
  const uint32_t allowed = Get32(file.data() + 12);
  if (left == 0) return KM_E_WRONG_PASSWORD;
  ov::SecureBytes key, plain;
  if (!DeriveKey(password, file.data() + kSaltOffset, Get32(file.data() + 8), key)) return KM_E_FAILED;
  if (!Unseal(key, file, plain)) {
    // A wrong password (or a damaged file: both look the same) uses up one
    // attempt; with none left the keys go.
    if (--left == 0) {
      Destroy(folder);
      return KM_E_WRONG_PASSWORD;
    }
    // Just the count changes. It lies outside the authenticated bytes, so the old ciphertext and
    // tag stay valid without the key.
    Put32(file.data() + kLeftOffset, left);
    result = WriteFileWhole(StorePath(folder), file.data(), file.size());
    return result == KM_OK ? KM_E_WRONG_PASSWORD : result;
  }
  if (!ParseRecords(plain, m_records)) return KM_E_CORRUPT;
  // A right password restores the full count; the file is left alone when no attempt was used.
  if (left != allowed) {
    Put32(file.data() + kLeftOffset, allowed);
    if ((result = WriteFileWhole(StorePath(folder), file.data(), file.size())) != KM_OK) {
      m_records.clear();
      return result;
    }
  }
  m_folder = folder;
  m_key = std::move(key);
  memcpy(m_salt, file.data() + kSaltOffset, sizeof(m_salt));
  m_iterations = Get32(file.data() + 8);
  m_allowed = allowed;
  return KM_OK;
}

DWORD ProtectedStore::Create(const std::string& folder, const SecretText& password) {
  Close();
  FolderLock lock(folder);
  if (!lock.Held()) return KM_E_IO;
  uint8_t salt[16];
  if (RAND_bytes(salt, sizeof(salt)) != 1) return KM_E_FAILED;
  const DWORD iterations = ReadSettingsNumber(KM_SETTINGS_PROTECTED, "KDFIterations", 200000);
  const DWORD allowed = ReadSettingsNumber(KM_SETTINGS_PROTECTED, "PasswordAttempts", 10);
  // Settings out of range are pulled to the nearest limit: 500 iterations become 1000, and 0
  // attempts become 1. The results go into the header, so later changes to the settings don't
  // affect this store.
  m_iterations = static_cast<uint32_t>(iterations < 1000 ? 1000 : (iterations > 10000000 ? 10000000 : iterations));
  m_allowed = static_cast<uint32_t>(allowed < 1 ? 1 : (allowed > 1000 ? 1000 : allowed));
  if (!DeriveKey(password, salt, m_iterations, m_key)) return KM_E_FAILED;
  memcpy(m_salt, salt, sizeof(salt));
  m_folder = folder;
  // Close has emptied the records, so this writes an empty store over whatever the folder held.
  DWORD result = Save();
  if (result != KM_OK) Close();
  return result;
}

void ProtectedStore::Close() {
  m_folder.clear();
  m_key.Clear();
  m_records.clear();
  ov::SecureWipe(m_salt, sizeof(m_salt));
}

DWORD ProtectedStore::Save() {
  ov::SecureBytes plain;
  size_t total = 0;
  // Adding up the sizes first lets the buffer be allocated once at its final length.
  for (const auto& record : m_records) total += 8 + record.second.size();
  plain.Reset(total);
  size_t at = 0;
  bool keys = false;
  for (const auto& record : m_records) {
    Put32(plain.data() + at, static_cast<uint32_t>(record.first));
    Put32(plain.data() + at + 4, static_cast<uint32_t>(record.second.size()));
    if (!record.second.empty()) memcpy(plain.data() + at + 8, record.second.data(), record.second.size());
    at += 8 + record.second.size();
    // Notes whether either key record exists, so that KeysPresent can answer from the header
    // without a password.
    keys = keys || record.first == kSignatureKey || record.first == kKeyAgreementKey;
  }
  std::vector<uint8_t> file(kHeader, 0);
  memcpy(file.data(), kMagic, 4);
  Put32(file.data() + 4, kVersion);
  Put32(file.data() + 8, m_iterations);
  Put32(file.data() + 12, m_allowed);
  Put32(file.data() + 16, keys ? kKeysPresent : 0);
  memcpy(file.data() + kSaltOffset, m_salt, sizeof(m_salt));
  // Saving takes the right key, so the full number of attempts is written back.
  Put32(file.data() + kLeftOffset, m_allowed);
  // The header has to be complete by now, since Seal authenticates its first 48 bytes.
  if (!Seal(m_key, plain, file)) return KM_E_FAILED;
  return WriteFileWhole(StorePath(m_folder), file.data(), file.size());
}

// The caller must hold the folder lock and keep it until its own change is saved, or another
// object could write in between.
DWORD ProtectedStore::Reload() {
  ov::SecureBytes file, plain;
  DWORD result = ReadStore(m_folder, file);
  if (result != KM_OK) return result == KM_E_NO_DATA ? KM_E_NO_DEVICE : result;
  // Another object changed the password, or the keys are gone.
  if (!Unseal(m_key, file, plain)) return KM_E_WRONG_PASSWORD;
  // Parsing into a separate map keeps the present records whole if the data turns out to be
  // malformed.
  std::map<DWORD, ov::SecureBytes> records;
  if (!ParseRecords(plain, records)) return KM_E_CORRUPT;
  // The old records are freed on return, which ends the life of a pointer that Get gave out
  // earlier.
  m_records.swap(records);
  m_iterations = Get32(file.data() + 8);
  m_allowed = Get32(file.data() + 12);
  return KM_OK;
}

DWORD ProtectedStore::ChangePassword(const SecretText& password) {
  if (!IsOpen()) return KM_E_NOT_OPEN;
  FolderLock lock(m_folder);
  DWORD reloaded = lock.Held() ? Reload() : KM_E_IO;
  if (reloaded != KM_OK) return reloaded;
  uint8_t salt[16];
  ov::SecureBytes key;
  // A new salt goes with the new password, while the iteration count stays as the file has it.
  if (RAND_bytes(salt, sizeof(salt)) != 1 || !DeriveKey(password, salt, m_iterations, key)) return KM_E_FAILED;
  ov::SecureBytes oldKey = m_key;
  uint8_t oldSalt[16];
  memcpy(oldSalt, m_salt, sizeof(oldSalt));
  m_key = std::move(key);
  memcpy(m_salt, salt, sizeof(salt));
  // Save uses the members, so the new key and salt must be in place before it re-encrypts the
  // records.
  DWORD result = Save();
  if (result != KM_OK) {
    // The file still has the old password: so must this object.
    m_key = std::move(oldKey);
    memcpy(m_salt, oldSalt, sizeof(oldSalt));
  }
  return result;
}

const ov::SecureBytes* ProtectedStore::Get(DWORD tag) {
  if (!IsOpen()) return nullptr;
  {
    FolderLock lock(m_folder);
    // Null stands for a failed lock or reload as well as for a missing tag.
    if (!lock.Held() || Reload() != KM_OK) return nullptr;
  }
  auto it = m_records.find(tag);
  return it == m_records.end() ? nullptr : &it->second;
}

DWORD ProtectedStore::Put(DWORD tag, const uint8_t* data, size_t size) {
  if (!IsOpen()) return KM_E_NOT_OPEN;
  FolderLock lock(m_folder);
  DWORD reloaded = lock.Held() ? Reload() : KM_E_IO;
  if (reloaded != KM_OK) return reloaded;
  auto it = m_records.find(tag);
  ov::SecureBytes old;
  const bool had = it != m_records.end();
  // The old value is kept because the assignment below overwrites it; if saving fails, it goes
  // back, or a newly added tag is erased.
  if (had) old = it->second;
  m_records[tag].Assign(data, size);
  DWORD result = Save();
  if (result != KM_OK) {
    if (had)
      m_records[tag] = std::move(old);
    else
      m_records.erase(tag);
  }
  return result;
}

DWORD ProtectedStore::Remove(DWORD tag) {
  if (!IsOpen()) return KM_E_NOT_OPEN;
  FolderLock lock(m_folder);
  DWORD reloaded = lock.Held() ? Reload() : KM_E_IO;
  if (reloaded != KM_OK) return reloaded;
  auto it = m_records.find(tag);
  if (it == m_records.end()) return KM_E_NO_DATA;
  ov::SecureBytes old = std::move(it->second);
  m_records.erase(it);
  DWORD result = Save();
  if (result != KM_OK) m_records[tag] = std::move(old);
  return result;
}

DWORD ProtectedStore::Clear() {
  if (!IsOpen()) return KM_E_NOT_OPEN;
  FolderLock lock(m_folder);
  DWORD reloaded = lock.Held() ? Reload() : KM_E_IO;
  if (reloaded != KM_OK) return reloaded;
  std::map<DWORD, ov::SecureBytes> old;
  // Swapping sets all records aside at once, so an empty set is saved under the same key and a
  // second swap can bring them back.
  old.swap(m_records);
  DWORD result = Save();
  if (result != KM_OK) old.swap(m_records);
  return result;
}

}  // namespace tokenio
