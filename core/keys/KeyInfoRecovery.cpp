/*
 * Recomputes the key information record by asking the formats library about a key object, and
 * fetches the info record of a key-media type. A key object with a nonzero flag word goes through
 * FromFlags; one with both words zero is walked entry by entry in FromEntries. Both fill the same
 * zeroed stack buffer, and RecoverPrivateKeyInfo then writes the version word and copies the right
 * length into a new blob. The two container functions first open the container into a local holder
 * and pass that key on. The version starts at 1 and becomes 2 when an ECDSA identifier is taken.
 */
#include "keys/KeyInfoRecovery.h"

#include <string.h>

#include "RefHolder.h"
#include "SecureWipe.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "keys/DeviceSession.h"
#include "keys/KeyFileLists.h"
#include "keys/KeyMediaStartup.h"
#include "keys/KeyMediaTypes.h"
#include "keys/PrivateKeyGeneration.h"
#include "ovsign.h"

namespace {

// The record's fields: the version, the two national flags, the
// international kinds and the identifiers of the keys.
const size_t kNational1 = 4, kNational2 = 8, kInternational = 12;
// The places follow one another at 32 bytes apiece: 16 + 32 = 48, 80, 112. The first version ends
// at 112, exactly where the ECDSA identifier begins, so that identifier needs the 144 bytes of the
// second.
const size_t kNationalID1 = 16, kNationalID2 = 48, kRSAID = 80, kECDSAID = 112;
const size_t kIDBytes = 32;


// The record of a key object of one key, from its flags.
bool FromFlags(SPKIFormats* pFormats, IPKIPrivateKey* pKey, DWORD dwNational, DWORD dwInternational, DWORD dwVersion,
               BYTE* record, DWORD* pdwVersion) {
  PutKeyInfoWord(record + kNational1, dwNational);
  PutKeyInfoWord(record + kInternational, dwInternational);
  if (dwNational == PKI_KEY_NATIONAL) {
    ULONGLONG signingBits = 0, agreementBits = 0;
    BYTE agreement[kIDBytes] = {};
    // The signing identifier goes straight into the record, but the agreement one waits in a
    // local: the second place may be filled only when agreementBits shows that such a key exists.
    if (!pFormats->GetPrivateKeyInfo(pKey, &signingBits, &agreementBits, record + kNationalID1, agreement))
      return false;
    if (agreementBits != 0) {
      PutKeyInfoWord(record + kNational2, 1);
      memcpy(record + kNationalID2, agreement, kIDBytes);
    }
  }
  if (dwInternational & PKI_KEY_RSA) {
    DWORD length = 0;
    if (!pFormats->GetPrivateKeyRSAInfo(pKey, &length, record + kRSAID))
      return false;
  }
  // A first-version record has no room of its own for the ECDSA key: only
  // its bit tells of it.
  if (dwVersion >= 2 && (dwInternational & PKI_KEY_ECDSA)) {
    BOOL bPresent = FALSE;
    if (!pFormats->GetECDSAKeyInfo(pKey, &bPresent, record + kECDSAID))
      return false;
    *pdwVersion = 2;
  }
  return true;
}

// The record of a key list, from its entries: the national keys in the two
// national places in turn, the RSA key in its own; the ECDSA key's
// identifier only in the second version (the first tells of it by its bit).
bool FromEntries(SPKIFormats* pFormats, IPKIPrivateKey* pKey, DWORD dwVersion, BYTE* record, DWORD* pdwVersion) {
  DWORD national = 0;
  // Takes the next free national place. A third national identifier is dropped without an error,
  // since the record has two places.
  auto placeNational = [&](const BYTE* pID) {
    if (national >= 2)
      return;
    PutKeyInfoWord(record + (national == 0 ? kNational1 : kNational2), 1);
    memcpy(record + (national == 0 ? kNationalID1 : kNationalID2), pID, kIDBytes);
    ++national;
  };
  // No count is asked for: the first index that gives no entry ends the walk. A list without
  // entries therefore succeeds with every kind and identifier left zero.
  for (DWORD i = 0;; ++i) {
    ov::RefHolder<IPKIPrivateKey> entry;
    DWORD kind = 0;
    BOOL bHasID = FALSE;
    BYTE stored[kIDBytes] = {};
    if (!pFormats->GetKeyContainerEntryByIndex(pKey, i, entry.out(), &kind, &bHasID, stored) || !entry)
      break;
    if (kind == PKI_KEY_ECDSA) {
      // The bit is added to the word, not written over it, so that earlier entries survive: an RSA
      // entry (2) followed by an ECDSA one (4) leaves 6.
      PutKeyInfoWord(record + kInternational, GetKeyInfoWord(record + kInternational) | PKI_KEY_ECDSA);
      if (dwVersion < 2)
        continue;
      BOOL bPresent = FALSE;
      // An identifier stored with the entry wins; it is computed from the key only when there is
      // none, into the same buffer.
      if (!bHasID && !pFormats->GetECDSAKeyInfo(entry.get(), &bPresent, stored))
        return false;
      *pdwVersion = 2;
      memcpy(record + kECDSAID, stored, kIDBytes);
    } else if (kind == PKI_KEY_RSA) {
      DWORD length = 0;
      PutKeyInfoWord(record + kInternational, GetKeyInfoWord(record + kInternational) | PKI_KEY_RSA);
      if (bHasID)
        memcpy(record + kRSAID, stored, kIDBytes);
      else if (!pFormats->GetPrivateKeyRSAInfo(entry.get(), &length, record + kRSAID))
        return false;
    } else if (kind == PKI_KEY_NATIONAL) {
      // A national entry may hold a key-agreement key beside its signing one.
      ULONGLONG signingBits = 0, agreementBits = 0;
      BYTE signing[kIDBytes] = {}, agreement[kIDBytes] = {};
      if (!pFormats->GetPrivateKeyInfo(entry.get(), &signingBits, &agreementBits, signing, agreement))
        return false;
      // The stored identifier stands for the signing key, while the agreement identifier always
      // comes from the key itself. One entry holding both keys fills both places.
      placeNational(bHasID ? stored : signing);
      if (agreementBits != 0)
        placeNational(agreement);
    }
  }
  return true;
}

// A null password is tried as an empty one. A failed opening and an opening that yields no key
// give the same code, so callers cannot tell a wrong password from damaged data.
DWORD OpenContainer(const Blob* pContainer, const char* pszPassword, ov::RefHolder<IPKIPrivateKey>* pKey) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr || pContainer == nullptr || pContainer->data == nullptr)
    return OV_ERROR_OPEN_PRIVATE_KEY;
  if (!pFormats->OpenKeyContainer(pContainer, pszPassword != nullptr ? pszPassword : "", pKey->out()) || !*pKey)
    return OV_ERROR_OPEN_PRIVATE_KEY;
  return 0;
}

}  // namespace

DWORD GetKeyMediaTypeInfo(DWORD dwTypeIndex, DWORD dwIgnored, KMDeviceInfo* pInfo) {
  (void)dwIgnored;
  if (!KeyMediaStarted())
    return OV_ERROR_NOT_INITIALIZED;
  if (pInfo == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  if (IsFileSystemType(dwTypeIndex))
    return OV_ERROR_KEY_MEDIA;
  IKMDeviceType* pType = nullptr;
  const DWORD r = GetKeyMediaTypeInterface(dwTypeIndex, &pType, nullptr);
  if (r != 0)
    return r;
  DeviceTypeHolder type(pType);
  // From here on the caller's structure is changed even if GetInfo fails; the earlier returns
  // leave it untouched.
  memset(pInfo, 0, sizeof *pInfo);
  return pType->GetInfo(nullptr, pInfo, nullptr) == 0 ? 0 : OV_ERROR_KEY_MEDIA;
}

DWORD RecoverPrivateKeyInfo(IPKIPrivateKey* pKey, Blob* pInfo, BOOL bWriteBack, DWORD dwVersion) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pInfo != nullptr)
    *pInfo = {0, nullptr};
  if (pFormats == nullptr || pKey == nullptr)
    return OV_ERROR_DATA_FORMAT;
  // Sized for the larger version and zeroed, so places that no key fills read as zero in either
  // version.
  BYTE record[OV_KEY_INFO_SIZE_V2] = {};
  DWORD version = 1;
  DWORD national = 0, international = 0;
  if (!pFormats->GetPrivateKeyFlags(pKey, &national, &international))
    return OV_ERROR_DATA_FORMAT;
  if (national != 0 || international != 0) {
    if (!FromFlags(pFormats, pKey, national, international, dwVersion, record, &version))
      return OV_ERROR_DATA_FORMAT;
  } else {
    if (!FromEntries(pFormats, pKey, dwVersion, record, &version))
      return OV_ERROR_DATA_FORMAT;
    // The key object takes the keys of its list, with their identifiers.
    if (bWriteBack && !pFormats->CheckKeyContainerKeys(pKey))
      return OV_ERROR_DATA_FORMAT;
  }
  PutKeyInfoWord(record, version);
  // Without an output the call still does its work: the keys are read and, with bWriteBack, a list
  // is taken into the key object.
  if (pInfo == nullptr)
    return 0;
  // The size follows what was found, not what was asked: dwVersion 2 on a key without ECDSA still
  // gives version 1 and 112 bytes.
  const DWORD size = version == 2 ? OV_KEY_INFO_SIZE_V2 : OV_KEY_INFO_SIZE_V1;
  if (!AllocFormatsBlob(pInfo, size))
    return OV_ERROR_MEMORY;
  memcpy(pInfo->data, record, size);
  return 0;
}

DWORD GetContainerKeyInfo(const Blob* pContainer, const char* pszPassword, Blob* pInfo, DWORD dwVersion) {
  ov::RefHolder<IPKIPrivateKey> key;
  if (DWORD r = OpenContainer(pContainer, pszPassword, &key))
    return r;
  return BuildPrivateKeyInfo(key.get(), pInfo, dwVersion);
}

// The version is fixed at 1, so an ECDSA key shows only as its bit and the result is 112 bytes.
DWORD RecoverContainerKeyInfo(const Blob* pContainer, const char* pszPassword, Blob* pInfo, BOOL bWriteBack) {
  ov::RefHolder<IPKIPrivateKey> key;
  if (DWORD r = OpenContainer(pContainer, pszPassword, &key))
    return r;
  return RecoverPrivateKeyInfo(key.get(), pInfo, bWriteBack, 1);
}
