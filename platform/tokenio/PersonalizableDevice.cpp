/*
 * Keeps a device as one state file in its folder and leads it through stages 0, 1 and 2. Open
 * decodes the file and takes it into m_state once the password matches. Later modifications run
 * through Change, which edits a copy, writes the whole file and only then replaces m_state. The
 * device extension begins, continues and ends personalization, in that order, and after that
 * UpdateData takes objects and system keys under a rising counter. PrepareValue hashes the fields
 * of an update, while the key extension makes certificate requests and leaves the state alone.
 */
#include "PersonalizableDevice.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace tokenio {

namespace {

const char kStateFile[] = "/OVDevice.dat";
const uint8_t kMagic[4] = {'O', 'V', 'P', 'D'};
const DWORD kStateVersion = 1;
// The number of rounds is not stored in the state file, so changing it makes every password hash
// already written fail to match.
const DWORD kKDFRounds = 10000;
const size_t kSaltSize = 16;
const size_t kHashSize = 32;
// These limits bind both sides: Decode refuses longer fields, so the methods that store keys and
// objects must refuse them first, or the file written could not be opened again.
const size_t kKeyMax = 1024;
const size_t kObjectMax = 4096;

// Low byte first whatever the machine: 0x0102 is written as 02 01 00 00.
void PutU32(std::vector<uint8_t>& out, DWORD v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void PutBytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
  PutU32(out, DWORD(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Reads fields from bytes it does not own. Once ok is false nothing sets it back, so a caller may
// read a run of fields and check it once at the end.
struct Reader {
  const uint8_t* p;
  size_t left;
  bool ok = true;
  DWORD U32() {
    if (left < 4) {
      ok = false;
      return 0;
    }
    // Each byte is widened before its shift; a plain byte would become a signed int, which a shift
    // by 24 can overflow.
    DWORD v = DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
    p += 4;
    left -= 4;
    return v;
  }
  std::vector<uint8_t> Bytes(size_t max) {
    DWORD n = U32();
    // The length comes from the file, so it is held against the field's limit and the bytes left
    // before anything is copied.
    if (!ok || n > max || n > left) {
      ok = false;
      return {};
    }
    std::vector<uint8_t> v(p, p + n);
    p += n;
    left -= n;
    return v;
  }
};

// The order of the fields is the file format: Decode reads them back in the same sequence, so both
// change together, along with kStateVersion.
std::vector<uint8_t> Encode(const PersonalizableState& s) {
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  PutU32(out, kStateVersion);
  PutU32(out, s.stage);
  PutU32(out, s.value1);
  PutU32(out, s.value2);
  PutU32(out, s.keyVersion);
  PutU32(out, s.counter);
  PutBytes(out, s.salt);
  PutBytes(out, s.passwordHash);
  PutBytes(out, s.systemKey);
  PutU32(out, DWORD(s.objects.size()));
  for (const auto& object : s.objects) {
    PutU32(out, object.first);
    PutBytes(out, object.second);
  }
  return out;
}

DWORD Decode(const ov::SecureBytes& bytes, PersonalizableState& s) {
  // Eight bytes are the magic and the version, the least that can be judged.
  if (bytes.size() < 8 || memcmp(bytes.data(), kMagic, 4) != 0) return KM_E_CORRUPT;
  Reader r{bytes.data() + 4, bytes.size() - 4};
  if (r.U32() != kStateVersion) return KM_E_CORRUPT;
  s.stage = r.U32();
  s.value1 = r.U32();
  s.value2 = r.U32();
  s.keyVersion = r.U32();
  s.counter = r.U32();
  s.salt = r.Bytes(kSaltSize);
  s.passwordHash = r.Bytes(kHashSize);
  s.systemKey = r.Bytes(kKeyMax);
  DWORD count = r.U32();
  // A tag given to UpdateData is one byte, so 256 objects are the most it can create. The loop
  // also ends at the first failed read, so a huge count in a damaged file costs nothing.
  for (DWORD i = 0; r.ok && i < count && i < 256; ++i) {
    DWORD tag = r.U32();
    s.objects[tag] = r.Bytes(kObjectMax);
  }
  // Bytes left over are refused as well as missing ones. The caller must drop s on failure, as it
  // may be partly filled.
  if (!r.ok || r.left != 0 || s.stage > 2) return KM_E_CORRUPT;
  return KM_OK;
}

// PBKDF2 with HMAC-SHA-256 turns password and salt into 32 bytes; the same salt must be given
// again to get the same hash.
bool PasswordHash(const char* pszPassword, const std::vector<uint8_t>& salt, std::vector<uint8_t>& hash) {
  hash.assign(kHashSize, 0);
  return PKCS5_PBKDF2_HMAC(pszPassword, int(strlen(pszPassword)), salt.data(), int(salt.size()), int(kKDFRounds),
                           EVP_sha256(), int(kHashSize), hash.data()) == 1;
}

// A device's password: an unset one is empty.
bool PasswordMatches(const PersonalizableState& s, const char* pszPassword) {
  if (s.passwordHash.empty()) return pszPassword[0] == '\0';
  std::vector<uint8_t> hash;
  bool ok = PasswordHash(pszPassword, s.salt, hash) && CRYPTO_memcmp(hash.data(), s.passwordHash.data(), kHashSize) == 0;
  // The hash derived from the typed password is wiped whether or not it matched.
  OPENSSL_cleanse(hash.data(), hash.size());
  return ok;
}

// The answer to a GetData call from an object's bytes.
BOOL GiveObject(const std::vector<uint8_t>& object, BYTE* pBuffer, DWORD* pdwLength) {
  const DWORD size = DWORD(object.size());
  // A null buffer skips this test and only asks for the size. Two bytes offered for a five-byte
  // object give FALSE and the length 5.
  if (pBuffer != nullptr && *pdwLength < size) {
    *pdwLength = size;
    return FALSE;
  }
  if (pBuffer != nullptr && size != 0) memcpy(pBuffer, object.data(), size);
  *pdwLength = size;
  return TRUE;
}

struct KeyKind {
  DWORD size;
  const char* curve;
  const EVP_MD* (*digest)();
};

// The sizes a caller asks for and the curves the device makes for them.
const KeyKind kKeyKinds[] = {
    {191, "P-192", EVP_sha256}, {257, "P-256", EVP_sha256}, {301, "P-384", EVP_sha384}, {431, "P-521", EVP_sha512}};

// The first key may be 191, 257 or 301, the second 257 or 431. So 301 asked for as the second key
// gives null, though the table holds it.
const KeyKind* KindOfSize(DWORD size, bool bSecond) {
  for (const KeyKind& kind : kKeyKinds)
    if (kind.size == size && (bSecond ? (size == 257 || size == 431) : size != 431)) return &kind;
  return nullptr;
}

// A new key pair of the kind and the certificate request it signs, as DER
// in malloc'd memory; the private key is not kept.
bool MakeKeyRequest(const KeyKind& kind, const char* pszName, BYTE** ppOut, DWORD* pdwLength) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kind.curve),
                                                          EVP_PKEY_free);
  std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> request(X509_REQ_new(), X509_REQ_free);
  if (!key || !request) return false;
  X509_NAME* name = X509_REQ_get_subject_name(request.get());
  // The first -1 lets the library measure the name, the second appends the entry. X509_REQ_sign
  // returns the signature's length, so only zero or less means failure.
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(pszName), -1, -1,
                                 0) != 1 ||
      X509_REQ_set_pubkey(request.get(), key.get()) != 1 || X509_REQ_sign(request.get(), key.get(), kind.digest()) <= 0)
    return false;
  // With a null target the encoder only reports the length, which sizes the buffer.
  int length = i2d_X509_REQ(request.get(), nullptr);
  if (length <= 0) return false;
  // malloc rather than new, because the caller gives the buffer back through Keys::FreeMemory,
  // which calls free.
  auto* out = static_cast<BYTE*>(malloc(size_t(length)));
  if (out == nullptr) return false;
  // The encoder moves the pointer it is given past the data, so it gets a copy and out keeps the
  // start.
  unsigned char* p = out;
  i2d_X509_REQ(request.get(), &p);
  *ppOut = out;
  *pdwLength = DWORD(length);
  return true;
}

}  // namespace

PersonalizableDevice::PersonalizableDevice() : FolderDeviceType(KM_SETTINGS_PERSONALIZABLE) {}

std::string PersonalizableDevice::StatePath() const { return m_folder + kStateFile; }

void PersonalizableDevice::CloseDevice() {
  m_folder.clear();
  m_state = PersonalizableState();
  DeviceTypeBase::CloseDevice();
}

// A void pointer may be cast back only to the type it was made from, so each member is first
// converted to the interface its name stands for.
void* PersonalizableDevice::FindExtension(const std::string& name) {
  if (name == kKMPFUDeviceExtension) return static_cast<IPFUDeviceExtension*>(&m_deviceExtension);
  if (name == kKMPFUExtension) return static_cast<IPFUExtension*>(&m_virtualExtension);
  if (name == kKMKeysExtension) return static_cast<IKeysExtension*>(&m_keysExtension);
  return DeviceTypeBase::FindExtension(name);
}

DWORD PersonalizableDevice::Open(const char* pszDevice, const char* pszPassword, DWORD dwFlags) {
  (void)dwFlags;
  SecretText password(pszPassword != nullptr ? pszPassword : "");
  return Run([&]() -> DWORD {
    std::string folder = DeviceFolder(pszDevice);
    if (folder.empty()) return KM_E_NO_DEVICE;
    // The device open before is closed before the new file is read, so a damaged file or a wrong
    // password leaves the object without its former state.
    CloseDevice();
    PersonalizableState state;
    ov::SecureBytes bytes;
    DWORD result = ReadWholeFile(folder + kStateFile, bytes);
    // A folder without a state file is a new device and opens with a default state; the file first
    // appears with the first successful Change.
    if (result == KM_OK) result = Decode(bytes, state);
    else if (result == KM_E_NO_DATA) result = KM_OK;
    if (result != KM_OK) return result;
    if (!PasswordMatches(state, password.c_str())) return KM_E_WRONG_PASSWORD;
    // The members are set only after the password matched, so a refused Open leaves nothing of the
    // new device behind.
    m_folder = folder;
    m_state = state;
    m_device = folder;
    return KM_OK;
  });
}

// Applies body to a copy of the state and saves the result. When body refuses or the write fails,
// m_state keeps its old contents. The precise code is lost on the way: callers see only TRUE or
// FALSE.
template <class Body>
BOOL PersonalizableDevice::Change(Body&& body) {
  return Run([&]() -> DWORD {
           if (m_device.empty()) return KM_E_NOT_OPEN;
           PersonalizableState changed = m_state;
           if (!body(changed)) return KM_E_FAILED;
           std::vector<uint8_t> bytes = Encode(changed);
           DWORD result = WriteFileWhole(StatePath(), bytes.data(), bytes.size());
           if (result == KM_OK) m_state = changed;
           return result;
         }) == KM_OK;
}

DWORD PersonalizableDevice::ChangePassword(const char* pszDevice, const char* pszNewPassword) {
  SecretText password(pszNewPassword != nullptr ? pszNewPassword : "");
  // Null is an error, while an empty string is a valid request that removes the password.
  if (pszNewPassword == nullptr) return KM_E_BAD_PARAMETER;
  if (!IsOpenDevice(pszDevice)) return KM_E_NOT_OPEN;
  return Change([&](PersonalizableState& s) {
           // Each change draws a new salt, so setting the same password again gives a different
           // hash.
           s.salt.assign(kSaltSize, 0);
           if (RAND_bytes(s.salt.data(), int(kSaltSize)) != 1) return false;
           if (password.empty()) {
             // An empty hash is the mark of an unset password, which PasswordMatches tests before
             // it derives anything.
             s.passwordHash.clear();
             return true;
           }
           return PasswordHash(password.c_str(), s.salt, s.passwordHash);
         })
             ? KM_OK
             : KM_E_FAILED;
}

DWORD PersonalizableDevice::Clean(const char*, DWORD) { return KM_E_NOT_SUPPORTED; }
DWORD PersonalizableDevice::ReadData(const char*, DWORD, BYTE*, DWORD*, DWORD) { return KM_E_NOT_SUPPORTED; }
DWORD PersonalizableDevice::WriteData(const char*, DWORD, const BYTE*, DWORD, DWORD) { return KM_E_NOT_SUPPORTED; }
DWORD PersonalizableDevice::DeleteData(const char*, DWORD, DWORD) { return KM_E_NOT_SUPPORTED; }

// Hashes a fixed 24-byte header followed by the data, so 10 bytes of data make a message of 34.
// Numbers go in low byte first: a wValue of 0x0102 becomes 02 01. The length stands before the
// data, and pHash must have room for 32 bytes.
void PersonalizableDevice::PrepareValue(DWORD dwValue1, DWORD dwValue2, BYTE bValue, WORD wValue, BYTE bTag,
                                        const BYTE* pData, DWORD dwLength, BYTE* pHash) {
  std::vector<uint8_t> message = {'O', 'V', 'P', 'D', '-', 'U', 'P', 'D'};
  PutU32(message, dwValue1);
  PutU32(message, dwValue2);
  message.push_back(bValue);
  message.push_back(BYTE(wValue));
  message.push_back(BYTE(wValue >> 8));
  message.push_back(bTag);
  PutU32(message, dwLength);
  if (dwLength != 0) message.insert(message.end(), pData, pData + dwLength);
  SHA256(message.data(), message.size(), pHash);
}

BOOL PersonalizableDevice::Device::BeginPersonalization(DWORD dwValue1, DWORD dwValue2, const BYTE* pKey,
                                                        DWORD dwKeyLength) {
  if (pKey == nullptr || dwKeyLength == 0 || dwKeyLength > kKeyMax) return FALSE;
  return m_owner.Change([&](PersonalizableState& s) {
    // Only a device at stage 0 can begin, so a second call cannot replace the key or the two
    // values.
    if (s.stage != 0) return false;
    s.stage = 1;
    s.value1 = dwValue1;
    s.value2 = dwValue2;
    s.systemKey.assign(pKey, pKey + dwKeyLength);
    return true;
  });
}

BOOL PersonalizableDevice::Device::ContinuePersonalization(BYTE bValue, DWORD dwValue1, DWORD dwValue2) {
  // The key's version and the counter the first update must pass; the last
  // word is reserved.
  if (dwValue1 > 0xFFFF || dwValue2 != 0) return FALSE;
  return m_owner.Change([&](PersonalizableState& s) {
    // The stage stays 1, so the call may be repeated and the last values count. A counter of 5
    // means that the first update needs 6 or more.
    if (s.stage != 1) return false;
    s.keyVersion = bValue;
    s.counter = dwValue1;
    return true;
  });
}

// Needs stage 1 only; without a ContinuePersonalization the version and counter stay as they were.
// No method leads back from stage 2.
BOOL PersonalizableDevice::Device::EndPersonalization() {
  return m_owner.Change([&](PersonalizableState& s) {
    if (s.stage != 1) return false;
    s.stage = 2;
    return true;
  });
}

BOOL PersonalizableDevice::Device::GetData(BYTE bTag, BYTE* pBuffer, DWORD* pdwLength) {
  if (pdwLength == nullptr || m_owner.m_device.empty()) return FALSE;
  const PersonalizableState& s = m_owner.m_state;
  // The key itself is not given out under this tag, only stage and version: a finished device with
  // key version 3 answers 02 03.
  if (bTag == kSystemKeyTag) {
    if (s.stage == 0) return FALSE;
    return GiveObject({uint8_t(s.stage), uint8_t(s.keyVersion)}, pBuffer, pdwLength);
  }
  if (bTag == kCounterTag) {
    if (s.stage == 0) return FALSE;
    // Low byte first; two bytes suffice because ContinuePersonalization limits the counter to
    // 0xFFFF and updates set it from a WORD.
    return GiveObject({uint8_t(s.counter), uint8_t(s.counter >> 8)}, pBuffer, pdwLength);
  }
  auto object = s.objects.find(bTag);
  // For an absent object the caller's length is left untouched, unlike the case of a short buffer.
  return object != s.objects.end() && GiveObject(object->second, pBuffer, pdwLength);
}

BOOL PersonalizableDevice::Device::UpdateData(BYTE bValue, WORD wValue, BYTE bTag, const BYTE* pData,
                                              DWORD dwLength, const BYTE* pSignature, DWORD dwSignatureLength) {
  // The counter's tag is refused because GetData answers it from the counter, so an object stored
  // there could not be read.
  if ((pData == nullptr && dwLength != 0) || dwLength > kObjectMax || pSignature == nullptr ||
      dwSignatureLength != kSignatureSize || bTag == kCounterTag)
    return FALSE;
  return m_owner.Change([&](PersonalizableState& s) {
    // Every update takes a newer counter, so an old signed update cannot be
    // replayed; a new system key takes a newer version.
    if (s.stage != 2 || wValue <= s.counter) return false;
    // With key version 3, a new system key must come with 4 or more, and any other object with
    // exactly 3.
    if (bTag == kSystemKeyTag ? bValue <= s.keyVersion : bValue != s.keyVersion) return false;
    bool bSigned = false;
    for (DWORD i = 0; i < dwSignatureLength; ++i) bSigned = bSigned || pSignature[i] != 0;
    if (!bSigned) return false;
    if (bTag == kSystemKeyTag) {
      // The check above allows 4096 bytes, but a key may have only 1024, the most Decode reads
      // back.
      if (dwLength == 0 || dwLength > kKeyMax) return false;
      s.systemKey.assign(pData, pData + dwLength);
      s.keyVersion = bValue;
    } else {
      s.objects[bTag].assign(pData, pData + dwLength);
    }
    // The counter is saved in the same file write as the data, so one cannot be stored without the
    // other. At 65535 no further update passes.
    s.counter = wValue;
    return true;
  });
}

// Works without an open device, since the hash depends on the arguments alone. pdwSecond may be
// null; otherwise it receives 32, the size of the hash.
BOOL PersonalizableDevice::Virtual::PrepareUpdate(DWORD dwValue1, DWORD dwValue2, BYTE bValue, WORD wValue,
                                                  BYTE bTag, const BYTE* pData, DWORD dwLength, BYTE* pHash,
                                                  DWORD* pdwSecond) {
  if (pHash == nullptr || (pData == nullptr && dwLength != 0) || dwLength > kObjectMax) return FALSE;
  return Run([&]() -> DWORD {
           PrepareValue(dwValue1, dwValue2, bValue, wValue, bTag, pData, dwLength, pHash);
           if (pdwSecond != nullptr) *pdwSecond = 32;
           return KM_OK;
         }) == KM_OK;
}

void PersonalizableDevice::Keys::FreeMemory(BYTE* pBuffer) { free(pBuffer); }

BOOL PersonalizableDevice::Keys::GenerateKeys(DWORD dwSize1, DWORD dwSize2, BYTE** ppBuffer1, DWORD* pdwLength1,
                                              BYTE** ppBuffer2, DWORD* pdwLength2) {
  const KeyKind* first = KindOfSize(dwSize1, false);
  const KeyKind* second = KindOfSize(dwSize2, true);
  // The request fails as a whole when either size is unknown, and it needs an open device although
  // the keys are not stored there.
  if (first == nullptr || second == nullptr || ppBuffer1 == nullptr || pdwLength1 == nullptr ||
      ppBuffer2 == nullptr || pdwLength2 == nullptr || m_owner.m_device.empty())
    return FALSE;
  return Run([&]() -> DWORD {
           BYTE* p1 = nullptr;
           BYTE* p2 = nullptr;
           DWORD n1 = 0, n2 = 0;
           if (!MakeKeyRequest(*first, "Personalizable device signature key", &p1, &n1) ||
               !MakeKeyRequest(*second, "Personalizable device second key", &p2, &n2)) {
             // MakeKeyRequest sets its output only on success, so p1 is either null or a whole
             // buffer and p2 is still null here. The caller's pointers are written only after both
             // requests exist.
             free(p1);
             return KM_E_FAILED;
           }
           *ppBuffer1 = p1;
           *pdwLength1 = n1;
           *ppBuffer2 = p2;
           *pdwLength2 = n2;
           return KM_OK;
         }) == KM_OK;
}

}  // namespace tokenio
