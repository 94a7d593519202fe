// Private keys on key-media devices: the container of a key kind read from
// the device and opened with the password that opens it, older forms
// stored again, the key bound to the device's own algorithms; and the
// objects of the second key of "UseTessgatePrivateKey".

// ov: own unit (file-local names shared with other files)
#include <cstring>
#include <string>
#include <vector>

#include "RefHolder.h"
#include "SecureWipe.h"
#include "certificates/CertificateCheck.h"
#include "certificates/CertificateFinders.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "keys/KeyLayer.h"
#include "keys/KeyMediaDevices.h"
#include "keys/KeyMediaPasswordCache.h"
#include "keys/KeyMediaStartup.h"
#include "keys/KeyMediaTypes.h"
#include "keys/PrivateKeyDevices.h"
#include "keys/PrivateKeyMediaAccess.h"
#include "keys/PrivateKeyOpening.h"
#include "ovsign.h"

namespace {

const size_t kNameSize = 257;
const DWORD kContainerOwnList = 1;
const DWORD kContainerPFX = 3;
const DWORD kContainerPFXWithCertificates = 4;

// Which password opened a container.
enum class Opener { None, PassPhrase, DeviceName, Password };

// Holds the configured pass phrase for one operation and wipes it at the end of the scope.
// Pointers to sz, such as those kept in the list of tries or in pszOpenedWith, are valid only
// while this object lives.
struct PassPhrase {
  char sz[KM_PASSWORD_SIZE] = {};
  bool bSet = false;
  PassPhrase() { bSet = GetKeyContainerPassPhrase(sz, sizeof sz); }
  ~PassPhrase() { ov::SecureWipe(sz, sizeof sz); }
};

// Opens the container with the passwords the medium's protection allows,
// in their order; the container kind and which one opened it come back.
IPKIPrivateKey* OpenContainer(SPKIFormats* pFormats, const Blob& container, DWORD dwProtection,
                              const char* pszDeviceName, const char* pszPassword, const PassPhrase& phrase,
                              DWORD* pdwKind, Opener* pOpener) {
  struct Try {
    Opener who;
    const char* pszText;
  };
  std::vector<Try> tries;
  // With user-password protection only the password is tried. With KM_PROTECTION_DEVICE the order
  // is pass phrase if set, device name, password; with other protections it is pass phrase if set,
  // then password.
  if (dwProtection != KM_PROTECTION_USER_PASSWORD) {
    if (phrase.bSet) tries.push_back({Opener::PassPhrase, phrase.sz});
    // A protected medium's containers are never protected by its name.
    if (dwProtection == KM_PROTECTION_DEVICE) tries.push_back({Opener::DeviceName, pszDeviceName});
  }
  tries.push_back({Opener::Password, pszPassword});
  for (const Try& t : tries) {
    IPKIPrivateKey* pKey = nullptr;
    // A null text is passed over, and a success that yields no key counts as a failed try. The key
    // found is returned with its reference, which the caller has to release.
    if (t.pszText != nullptr && pFormats->OpenKeyContainerEx(&container, t.pszText, TRUE, pdwKind, &pKey) && pKey) {
      *pOpener = t.who;
      return pKey;
    }
  }
  *pOpener = Opener::None;
  return nullptr;
}

}  // namespace

DWORD RewriteKeyContainerOnDevice(DWORD dwContainerKind, IPKIPrivateKey* pKey, const char* pszPassword,
                                  IKMDeviceType* pDevice, const char* pszDeviceName, DWORD dwKind, BOOL bForce) {
  KMDeviceInfo info = {};
  if (pDevice == nullptr || pDevice->GetInfo(nullptr, &info, nullptr) != KM_OK) return OV_ERROR_KEY_MEDIA;
  // Without bForce, a container of kind 1 is rewritten in any case and other kinds only when the
  // device has the flag. Skipping also returns 0, so a caller cannot tell from the result alone
  // that something was written.
  if (!bForce && dwContainerKind != kContainerOwnList && !(info.dwFlags & KM_INFO_REWRITE_CONTAINERS)) return 0;
  SPKIFormats* pFormats = ThePKIFormats();
  Blob rewritten = {0, nullptr};
  if (pFormats == nullptr || !pFormats->WriteKeyContainerOfKind(kContainerPFX, pKey, pszPassword, &rewritten))
    return OV_ERROR_DATA_FORMAT;
  // The device replaces the stored container as a whole: a failed write
  // leaves the old one in place.
  const DWORD dwMode = dwContainerKind == kContainerOwnList ? 1 : 2;
  const DWORD r = pDevice->WriteData(pszDeviceName, dwKind, rewritten.data, rewritten.length, dwMode);
  // Freed before the result is looked at, so a failed write releases the new container too.
  pFormats->FreeBlob(&rewritten);
  return r == KM_OK ? 0 : OV_ERROR_WRITE_PRIVATE_KEY;
}

// Selects the named key if there is one, reads the container, opens it, stores it again where its
// form or protection calls for that, then binds the key to the device. The key is handed out only
// at the very end; earlier returns release it through its holder and leave *ppKey null.
DWORD OpenPrivateKeyOnDevice(IKMDeviceType* pDevice, BOOL bCache, const char* pszTypeName, const char* pszDeviceName,
                             const char* pszPassword, DWORD dwKind, const char* pszNamedKey, const char* pszLabel,
                             IPKIPrivateKey** ppKey, BOOL* pbWorksAlgorithms) {
  *ppKey = nullptr;
  *pbWorksAlgorithms = FALSE;
  SPKIFormats* pFormats = ThePKIFormats();
  KMDeviceInfo info = {};
  if (pFormats == nullptr || pDevice->GetInfo(nullptr, &info, nullptr) != KM_OK) return OV_ERROR_KEY_MEDIA;
  // The named key: the arguments, else the password's named form.
  char* pszParsedName = nullptr;
  char* pszParsedLabel = nullptr;
  uint32_t bNamed = 0;
  // The members are references to the pointers, so the destructor sees what ParseNamedKeyString
  // puts there later. pszNamedKey and pszLabel may point to this memory, which is why it is freed
  // only when the function ends.
  struct Names {
    SPKIFormats* f;
    char*& a;
    char*& b;
    ~Names() {
      if (a) f->FreeMemory(a);
      if (b) f->FreeMemory(b);
    }
  } names{pFormats, pszParsedName, pszParsedLabel};
  // Remembers whether the name came as an argument. Later calls get the name only in that case; a
  // name parsed from the password is not passed on separately.
  const bool bGivenApart = pszNamedKey != nullptr;
  if (!bGivenApart) {
    if (const DWORD r = ParseNamedKeyString(pszPassword, &bNamed, &pszParsedName, &pszParsedLabel)) return r;
    pszNamedKey = pszParsedName;
    pszLabel = pszParsedLabel;
  }
  const bool bNamedKey = pszNamedKey != nullptr && pszLabel != nullptr;
  // The selection has to come before the reads below, which give the device no key name
  // themselves.
  if (bNamedKey)
    if (const DWORD r = SelectNamedKey(pDevice, pszNamedKey, pszLabel)) return r;

  // The container, its size first.
  DWORD dwSize = 0;
  DWORD r = pDevice->ReadData(pszDeviceName, dwKind, nullptr, &dwSize, 1);
  if (r != KM_OK) {
    // A wrong password for a named key is told apart from a plain read failure, and
    // GetReturnNamedKeyError picks which of two codes the caller sees.
    if (bNamedKey && r == KM_E_WRONG_PASSWORD)
      return GetReturnNamedKeyError() ? OV_ERROR_AUTHENTICATION_DATA : OV_ERROR_KEY_MEDIA_ACCESS;
    return OV_ERROR_READ_PRIVATE_KEY;
  }
  std::vector<BYTE> data;
  try {
    // The size comes from the device, so a failed allocation becomes an error code instead of an
    // exception leaving the function.
    data.assign(dwSize, 0);
  } catch (const std::bad_alloc&) {
    return OV_ERROR_MEMORY;
  }
  // The second read may change dwSize; a value above the buffer's size is refused, since the blob
  // below would reach past the data. The wipe is explicit because the WipeData guard does not
  // exist yet.
  if (pDevice->ReadData(pszDeviceName, dwKind, data.data(), &dwSize, 1) != KM_OK || dwSize > data.size()) {
    ov::SecureWipe(data.data(), data.size());
    return OV_ERROR_READ_PRIVATE_KEY;
  }
  Blob container = {dwSize, data.data()};
  // Declared after data, so it is destroyed first and wipes the bytes while the vector still owns
  // them. container only points into that vector.
  struct WipeData {
    std::vector<BYTE>& v;
    ~WipeData() { ov::SecureWipe(v.data(), v.size()); }
  } wipeData{data};

  const DWORD dwProtection = GetKeyContainerProtection(info.dwFlags);
  PassPhrase phrase;
  DWORD dwContainerKind = 0;
  Opener opener = Opener::None;
  IPKIPrivateKey* pOpened =
      OpenContainer(pFormats, container, dwProtection, pszDeviceName, pszPassword, phrase, &dwContainerKind, &opener);
  if (pOpened == nullptr) return OV_ERROR_OPEN_PRIVATE_KEY;
  ov::RefHolder<IPKIPrivateKey> key(pOpened);
  // The secret that opened the container is also the one it is stored again under, so a rewrite
  // does not change what opens it.
  const char* pszOpenedWith =
      opener == Opener::PassPhrase ? phrase.sz : opener == Opener::DeviceName ? pszDeviceName : pszPassword;

  // Older forms are stored again; the opening does not depend on it.
  bool bRewritten = false;
  // Both flags must be set; with just one of them the masked value differs and the first branch
  // below is not taken.
  const bool bCanDelete = (info.dwFlags & (KM_INFO_CAN_DELETE | KM_INFO_NO_PASSWORD)) ==
                          (KM_INFO_CAN_DELETE | KM_INFO_NO_PASSWORD);
  if ((dwContainerKind == kContainerOwnList || dwContainerKind == kContainerPFX ||
       dwContainerKind == kContainerPFXWithCertificates) &&
      bCanDelete) {
    // A result of 0 is not enough, as the rewrite also returns 0 when it skips. Kind 3 on a device
    // without KM_INFO_REWRITE_CONTAINERS gives 0 but leaves bRewritten false, while kind 1 needs
    // only the 0.
    bRewritten = RewriteKeyContainerOnDevice(dwContainerKind, pOpened, pszOpenedWith, pDevice, pszDeviceName, dwKind,
                                             FALSE) == 0 &&
                 (dwContainerKind == kContainerOwnList || (info.dwFlags & KM_INFO_REWRITE_CONTAINERS));
  } else if (opener == Opener::PassPhrase && dwProtection == KM_PROTECTION_PROTECTED_DEVICE &&
             GetForceFastHardwarePFX()) {
    IPKISignedData* pBundle = nullptr;
    // Only the presence of a bundle matters, so it is released at once and just the flag is kept.
    bool bHasCertificates = pFormats->GetKeyContainerCertificateBundle(pOpened, &pBundle, nullptr) && pBundle;
    if (pBundle) pBundle->Release();
    // Kind 1 is rewritten with or without certificates, kinds 3 and 4 only with them. TRUE forces
    // the write even when the device lacks the rewrite flag.
    if (dwContainerKind == kContainerOwnList ||
        ((dwContainerKind == kContainerPFX || dwContainerKind == kContainerPFXWithCertificates) && bHasCertificates))
      RewriteKeyContainerOnDevice(dwContainerKind, pOpened, pszOpenedWith, pDevice, pszDeviceName, dwKind, TRUE);
  } else if (dwProtection == KM_PROTECTION_DEVICE && opener != Opener::PassPhrase) {
    // Stored again under the pass phrase, the whole new container written
    // before the old one goes.
    ChangeKeyContainerPasswordOnDevice(0, KM_OPEN_DEVICE_INDEX, pszOpenedWith, dwKind, "", pDevice, &container,
                                       bGivenApart ? pszNamedKey : nullptr, bGivenApart ? pszLabel : nullptr);
  }

  // Bound to the device's algorithms.
  uint32_t bProtected = 0, bImplements = 0;
  // A separate variable, because the call takes the address of the pointer and pDevice is still
  // needed unchanged below.
  IKMDeviceType* pOpen = pDevice;
  if (OpenKeyMediaDevice(dwKind, 0, 0, pszPassword, &bProtected, TRUE, &pOpen, pOpened, FALSE, nullptr,
                         bGivenApart ? pszNamedKey : nullptr, bGivenApart ? pszLabel : nullptr, &bImplements,
                         nullptr) != 0)
    return OV_ERROR_KEY_MEDIA_ACCESS;
  SetPrivateKeyDevice(pOpened, pDevice);
  if (bCache) {
    // The password stays with the device only where a stored container
    // carries it and it was just stored again in the newer form.
    RemoveCachedKeyMediaPassword(pDevice);
    const char* pszKept = dwKind == OV_KEY_KIND_USER && bRewritten ? pszOpenedWith : nullptr;
    // The old entry was removed just above, so this one replaces it. By now the key is bound to
    // the device, so a failure has to unbind it before the holder releases it.
    if (const DWORD rc = AddCachedKeyMediaPassword(pDevice, pszTypeName, pszDeviceName,
                                                   bNamedKey ? pszNamedKey : nullptr, pszKept)) {
      UnbindPrivateKeyFromProviders(pOpened);
      return rc;
    }
  }
  *pbWorksAlgorithms = bProtected || bImplements ? TRUE : FALSE;
  *ppKey = key.Detach();
  return 0;
}

DWORD OpenPrivateKeyOnDeviceIndex(DWORD dwTypeIndex, DWORD dwDeviceIndex, const char* pszPassword, DWORD dwKind,
                                  IKMDeviceType* pOpenDevice, const char* pszNamedKey, const char* pszNamedKeyLabel,
                                  IPKIPrivateKey** ppKey, BOOL* pbWorksAlgorithms) {
  *ppKey = nullptr;
  *pbWorksAlgorithms = FALSE;
  if (!KeyMediaStarted()) return OV_ERROR_NOT_INITIALIZED;
  char szType[kNameSize] = {}, szDevice[kNameSize] = {};
  IKMDeviceType* pDevice = pOpenDevice;
  // The caller's device is used only when the index says so and a device was really given;
  // otherwise one is opened here. The flag also decides who cleans up after a failure.
  const bool bOpenedHere = dwDeviceIndex != OV_KEY_MEDIA_OPEN_DEVICE || pOpenDevice == nullptr;
  if (!bOpenedHere) {
    // The type and device names come from the cache entry of the open device, so a device without
    // an entry is refused.
    if (GetCachedKeyMediaPassword(pDevice, szType, szDevice, nullptr, nullptr) != 0) return OV_ERROR_KEY_MEDIA;
  } else {
    uint32_t bProtected = 0;
    pDevice = nullptr;
    if (const DWORD r = OpenKeyMediaDevice(dwKind, dwTypeIndex, dwDeviceIndex, pszPassword, &bProtected, FALSE,
                                           &pDevice, nullptr, FALSE, nullptr, pszNamedKey, pszNamedKeyLabel, nullptr,
                                           nullptr))
      return r;
    GetCachedKeyMediaPassword(pDevice, szType, szDevice, nullptr, nullptr);
  }
  const DWORD r = OpenPrivateKeyOnDevice(pDevice, bOpenedHere ? TRUE : FALSE, szType, szDevice, pszPassword, dwKind,
                                         pszNamedKey, pszNamedKeyLabel, ppKey, pbWorksAlgorithms);
  // A device opened here is taken out of the cache, closed and released when the key fails to
  // open. A device of the caller stays open and cached, and after success either one stays open
  // for the key.
  if (r != 0 && bOpenedHere) {
    RemoveCachedKeyMediaPassword(pDevice);
    pDevice->Close(nullptr, 0);
    pDevice->Release();
  }
  return r;
}

namespace {

// The length of the DER element at p (header and content), 0 when it does
// not fit in n bytes.
size_t ElementLength(const BYTE* p, size_t n) {
  if (n < 2) return 0;
  size_t header = 2, length = p[1];
  // In the long form the low seven bits count the length bytes that follow. 30 82 01 00 has two of
  // them, giving a length of 256, a header of 4 and a result of 260. A count of 0 (indefinite
  // length) or above 4 is refused.
  if (length & 0x80) {
    const size_t bytes = length & 0x7F;
    if (bytes == 0 || bytes > 4 || n < 2 + bytes) return 0;
    length = 0;
    for (size_t i = 0; i < bytes; ++i) length = (length << 8) | p[2 + i];
    header += bytes;
  }
  return header + length <= n ? header + length : 0;
}

// Header lengths for record versions 1 and 2. The fixed offsets read elsewhere, 12 and 80, lie
// inside even the shorter one.
const size_t kKeyInfoHeader1 = 112;
const size_t kKeyInfoHeader2 = 144;

// The header length of a key-information record that names an RSA key, 0
// when it is not one.
size_t KeyInfoHeader(const Blob& record) {
  if (record.length < 4) return 0;
  // The version is stored low byte first: 02 00 00 00 is 2 and selects the 144-byte header. Other
  // versions give 0.
  const uint32_t version = record.data[0] | (record.data[1] << 8) | (record.data[2] << 16) | ((uint32_t)record.data[3] << 24);
  const size_t header = version == 1 ? kKeyInfoHeader1 : version == 2 ? kKeyInfoHeader2 : 0;
  if (header == 0 || record.length < header) return 0;
  return (record.data[12] & 0x2) ? header : 0;
}

}  // namespace

// Looks at the header alone: a certificate stored behind it is neither decoded nor checked, unlike
// in GetDeviceCertificate.
DWORD CheckDeviceCertificateRecord(IKMDeviceType* pDevice) {
  SPKIFormats* pFormats = ThePKIFormats();
  Blob record = {0, nullptr};
  if (pFormats == nullptr || ReadDeviceObject(pDevice, KM_KIND_KEY_INFO, 0, &record) != 0)
    return OV_ERROR_CERTIFICATE_NOT_FOUND;
  const DWORD r = KeyInfoHeader(record) ? 0 : OV_ERROR_CERTIFICATE_NOT_FOUND;
  pFormats->FreeBlob(&record);
  return r;
}

namespace {

// The key container inside the device's kind-6 object: the bytes after the
// first two elements of its outer structure. Empty when there are none.
bool EmbeddedContainer(const Blob& object, Blob* pContainer) {
  // The object has to be exactly one element; a single byte after it makes the sizes differ and
  // fails the search.
  const size_t total = ElementLength(object.data, object.length);
  if (total == 0 || total != object.length) return false;
  // Steps over the outer header: 4 bytes for a length written as 82 xx xx, 2 for a short one.
  // ElementLength has already made sure that these bytes exist.
  size_t header = (object.data[1] & 0x80) ? 2 + (object.data[1] & 0x7F) : 2;
  size_t at = header;
  // With a header of 4 and elements of 3 and 13 bytes, at ends at 20 and the container starts
  // there. Running out of bytes before the second element gives a length of 0 and fails.
  for (int i = 0; i < 2; ++i) {
    const size_t n = ElementLength(object.data + at, total - at);
    if (n == 0) return false;
    at += n;
  }
  if (at >= total) return false;
  // Points into the object without copying, so the object must not be freed while the container is
  // in use.
  pContainer->data = object.data + at;
  pContainer->length = (DWORD)(total - at);
  return true;
}

// Opens the kind-6 object's embedded container (with the password when the
// medium has none of its own, else the pass phrase).
DWORD OpenEmbeddedContainer(IKMDeviceType* pDevice, const char* pszPassword, IPKIPrivateKey** ppKey) {
  *ppKey = nullptr;
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr) return OV_ERROR_DATA_FORMAT;
  Blob object = {0, nullptr};
  if (const DWORD r = ReadDeviceObject(pDevice, OV_KEY_KIND_USER, 0, &object)) return r;
  struct Free {
    SPKIFormats* f;
    Blob* b;
    ~Free() { f->FreeBlob(b); }
  } free{pFormats, &object};
  Blob container = {0, nullptr};
  if (!EmbeddedContainer(object, &container)) return OV_ERROR_DATA_FORMAT;
  KMDeviceInfo info = {};
  if (pDevice->GetInfo(nullptr, &info, nullptr) != KM_OK) return OV_ERROR_KEY_MEDIA;
  PassPhrase phrase;
  // A medium flagged as having no password takes the caller's password, others the pass phrase. If
  // the chosen one is missing, the result is OV_ERROR_OPEN_PRIVATE_KEY.
  const char* pszOpener = (info.dwFlags & KM_INFO_NO_PASSWORD) ? pszPassword : (phrase.bSet ? phrase.sz : nullptr);
  IPKIPrivateKey* pKey = nullptr;
  if (pszOpener == nullptr || !pFormats->OpenKeyContainer(&container, pszOpener, &pKey) || pKey == nullptr)
    return OV_ERROR_OPEN_PRIVATE_KEY;
  *ppKey = pKey;
  return 0;
}

}  // namespace

DWORD CheckDeviceKeyContainer(IKMDeviceType* pDevice) {
  IPKIPrivateKey* pKey = nullptr;
  // No password is passed, so only the pass phrase can open the container here.
  const DWORD r = OpenEmbeddedContainer(pDevice, nullptr, &pKey);
  if (pKey) pKey->Release();
  return r;
}

DWORD GetDeviceCertificate(IKMDeviceType* pDevice, IPKICertificate** ppCertificate) {
  *ppCertificate = nullptr;
  SPKIFormats* pFormats = ThePKIFormats();
  Blob record = {0, nullptr};
  if (pFormats == nullptr || ReadDeviceObject(pDevice, KM_KIND_KEY_INFO, 0, &record) != 0)
    return OV_ERROR_CERTIFICATE_NOT_FOUND;
  struct Free {
    SPKIFormats* f;
    Blob* b;
    ~Free() { f->FreeBlob(b); }
  } free{pFormats, &record};
  const size_t header = KeyInfoHeader(record);
  if (header == 0) return OV_ERROR_CERTIFICATE_NOT_FOUND;
  // A record as long as its header carries no certificate, and the lookup by key identifier at the
  // end takes over. The same happens when the stored certificate does not decode or does not pass
  // the check.
  if (record.length > header) {
    Blob der = {(DWORD)(record.length - header), record.data + header};
    IPKICertificate* pCertificate = nullptr;
    if (pFormats->DecodeCertificate(&der, &pCertificate) && pCertificate) {
      // The check takes the address of a pointer, so it gets a copy and pCertificate stays the one
      // to return or release.
      IPKICertificate* pChecked = pCertificate;
      if (CheckCertificate(nullptr, nullptr, 0, &pChecked, nullptr, 0, nullptr, FALSE, FALSE, nullptr, nullptr) == 0) {
        *ppCertificate = pCertificate;
        return 0;
      }
      pCertificate->Release();
    }
  }
  // The identifier is at offset 80, inside the record because KeyInfoHeader accepted at least 112
  // bytes.
  return FindCertificateByKeyID(TheTrustedListServices(), record.data + 80, ppCertificate, TRUE, 0);
}

DWORD OpenPrivateKeyFromDevice(IKMDeviceType* pDevice, const char* pszPassword, IPKIPrivateKey** ppKey,
                               IPKICertificate** ppCertificate) {
  if (ppKey) *ppKey = nullptr;
  if (ppCertificate) *ppCertificate = nullptr;
  if (!KeyMediaStarted()) return OV_ERROR_NOT_INITIALIZED;
  if (pDevice == nullptr || pszPassword == nullptr) return OV_ERROR_BAD_PARAMETER;
  IPKIPrivateKey* pKey = nullptr;
  if (const DWORD r = OpenEmbeddedContainer(pDevice, pszPassword, &pKey)) return r;
  ov::RefHolder<IPKIPrivateKey> key(pKey);
  // The adapter is not null here, as OpenEmbeddedContainer would have returned an error already.
  if (!ThePKIFormats()->CheckKeyContainerKeys(pKey)) return OV_ERROR_DATA_FORMAT;
  IPKICertificate* pCertificate = nullptr;
  // The certificate is required even when the caller passes no ppCertificate; without one the key
  // is released and the error returned.
  if (const DWORD r = GetDeviceCertificate(pDevice, &pCertificate)) return r;
  // Both outputs are filled only after all steps succeeded, so on failure they stay null. A
  // certificate nobody asked for is released, and an unwanted key goes with its holder.
  if (ppCertificate) *ppCertificate = pCertificate; else pCertificate->Release();
  if (ppKey) *ppKey = key.Detach();
  return 0;
}
