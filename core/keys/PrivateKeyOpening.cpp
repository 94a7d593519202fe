// ov: own unit (file-local names shared with other files)
#include "keys/PrivateKeyOpening.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "RefHolder.h"
#include "SecureWipe.h"
#include "certificates/CertificateFinders.h"
#include "certificates/KeyCertificateSearch.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/keys/JavaKeyProtection.h"
#include "frame/ErrorCodes.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "frame/GUIDialogs.h"
#include "frame/LibraryState.h"
#include "frame/OperatorMessages.h"
#include "keys/DeviceSession.h"
#include "keys/KeyMediaNames.h"
#include "keys/KeyMediaStartup.h"
#include "keys/PrivateKeyMediaAccess.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSP.h"
#include "providers/CSPI.h"
#include "providers/CSPParametersData.h"
#include "providers/ProviderStartup.h"
#include "settings/CAEventsLog.h"
#include "tokenio/KeyMediaInterface.h"

namespace {

const DWORD kKeyReadingEvent = 3;
// The size of the event text buffers in this unit. AppendText assumes it for its target, so a
// shorter buffer must not be passed there.
const size_t kEventTextSize = 1025;
const DWORD kReadingProgress = 12;
// The container kinds the formats library reports: the older own container
// (a key list) is stored again as a PFX.
const DWORD kContainerOwnList = 1;
const DWORD kContainerPFX = 3;

// The device each key read from a device lives on.
std::mutex s_DevicesLock;
// Keyed by the address of the key object, without holding a reference on it. An entry must be
// erased before its key is freed, or a later key at the same address would inherit a foreign
// device. Reach the map only with s_DevicesLock held.
std::unordered_map<IPKIPrivateKey*, IKMDeviceType*>& Devices() {
  static std::unordered_map<IPKIPrivateKey*, IKMDeviceType*> s_Devices;
  return s_Devices;
}

// What a failed read's code does not tell of itself, as a sentence; empty
// when nothing more is known.
std::string FailureDetail(DWORD dwCode, const Blob* pContainer) {
  // The refusal flag belongs to the last opening, which is why OpenPrivateKey clears it before it
  // begins.
  if (dwCode == OV_ERROR_KEY_MEDIA_ACCESS && LastOpenRefusedPassword())
    return OV_TEXT("Носій ключової інформації не прийняв пароль (PIN-код): пароль невірний");
  // Only a caller that has the container data can get this detail; openings from a medium pass
  // null and keep the plain message.
  if (dwCode == OV_ERROR_OPEN_PRIVATE_KEY && pContainer != nullptr) {
    const std::string protection = UnreadJavaKeyProtection(ThePKIFormats(), pContainer);
    if (!protection.empty())
      return std::string(OV_TEXT("Ключ сховища Java KeyStore захищено у формі ")) + protection +
             OV_TEXT(", яка не підтримується: пароль не перевірено");
  }
  return {};
}

// The joined text is built apart and then copied back, since the target is also the first source.
// A null target is ignored, which lets callers without an event log pass null all the way down.
void AppendText(char* pszText, const char* pszMore) {
  if (pszText == nullptr || pszMore == nullptr)
    return;
  std::string joined = std::string(pszText) + pszMore;
  CopyTextTruncated(joined.c_str(), pszText, kEventTextSize);
}

// The library's message and the code's text, into the event text.
void PutFailureText(char* pszText, const char* pszMessage, DWORD dwCode) {
  if (pszText == nullptr)
    return;
  char formatted[kEventTextSize];
  FormatErrorMessageTo(formatted, pszMessage, dwCode, TRUE, 1);
  AppendText(pszText, formatted);
}

// Reads a whole key file: 18 it cannot be opened, is no regular file or is
// 4 GiB or larger, 6 no memory, 19 a failed or short read. The opening
// never waits on a FIFO.
DWORD ReadKeyFile(const char* pszPath, std::vector<BYTE>& data) {
  int fd = open(pszPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return OV_ERROR_KEY_MEDIA_ACCESS;
  struct stat st;
  // The checks are made on the open descriptor, not the path, so the file examined is the file
  // read. A size of 0xFFFFFFFF still passes and 0x100000000 does not, which keeps the length
  // within 32 bits.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (unsigned long long)st.st_size >= 0x100000000ULL) {
    close(fd);
    return OV_ERROR_KEY_MEDIA_ACCESS;
  }
  try {
    data.assign((size_t)st.st_size, 0);
  } catch (const std::bad_alloc&) {
    close(fd);
    return OV_ERROR_MEMORY;
  }
  size_t done = 0;
  // Reads may deliver less than asked, so the loop goes on from where the last one ended and
  // repeats one broken off by a signal. A file that shrank meanwhile ends in a zero read and
  // counts as short. An empty file succeeds here with no data; OpenPrivateKeyFromFiles refuses it.
  while (done < data.size()) {
    ssize_t n = read(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    done += (size_t)n;
  }
  close(fd);
  return done == data.size() ? 0 : OV_ERROR_READ_PRIVATE_KEY;
}

// Adds every key entry of `pFrom` (a key list, or one key) to the list.
bool AddEntries(SPKIFormats* pFormats, IPKIPrivateKey* pList, IPKIPrivateKey* pFrom) {
  IPKIPrivateKey3* pTarget = nullptr;
  if (pList->QueryInterface(PKI_IID_KEY_LIST, reinterpret_cast<void**>(&pTarget)) != 0 || pTarget == nullptr)
    return false;
  ov::RefHolder<IPKIPrivateKey3> target(pTarget);
  // A single key goes in as one entry without an identifier; a list is copied entry by entry with
  // the identifiers it has.
  if (!pFormats->IsKeyList(pFrom))
    return pTarget->AddEntry(pFrom, nullptr) == 0;
  for (DWORD i = 0;; ++i) {
    IPKIPrivateKey* pEntry = nullptr;
    DWORD kind = 0;
    BOOL hasID = FALSE;
    BYTE id[32];
    // The end of the list and a failed lookup look the same here, so the result depends on whether
    // anything was added before. With two entries, indexes 0 and 1 are added, index 2 fails and
    // the result is true; an empty list fails at index 0 and gives false.
    if (!pFormats->GetKeyContainerEntryByIndex(pFrom, i, &pEntry, &kind, &hasID, id) || pEntry == nullptr)
      return i > 0;
    ov::RefHolder<IPKIPrivateKey> entry(pEntry);
    if (pTarget->AddEntry(pEntry, hasID ? id : nullptr) != 0)
      return false;
  }
}

// The generators the key's own parameter sets hold (none for the providers'
// default ones).
void FreeKeyGenerators(IPKIPrivateKey* pKey) {
  // Each provider is handled by itself, and one that is not available is passed over. The bindings
  // are made on the key object, so it must still be alive when this runs.
  IPKIParameterObject* pKeyObject = reinterpret_cast<IPKIParameterObject*>(pKey);
  if (CSP* pCSP = ProviderFacades::National()) {
    AlgorithmParametersBinding b;
    AlgorithmParametersBinding::BindCSP(&b, pCSP, pKeyObject, 1, 0);
    b.FreePRNG();
  }
  if (CSPI* pCSPI = ProviderFacades::International()) {
    AlgorithmParametersBinding b;
    AlgorithmParametersBinding::BindCSPI(&b, pCSPI, pKeyObject, 1, 0);
    b.FreePRNG();
  }
}

}  // namespace

// Replaces a key file through a temporary one, so that a reader sees either the old content or the
// whole new one. An empty container is refused before anything is touched.
DWORD RewriteKeyFile(const char* pszPath, const Blob* pContainer) {
  if (pszPath == nullptr || pContainer == nullptr || pContainer->data == nullptr || pContainer->length == 0)
    return OV_ERROR_WRITE_PRIVATE_KEY;
  // The temporary file lies beside the target because rename works only within one file system.
  // mkstemp fills in the six X characters in place, so the string afterwards holds the real name.
  std::string temporary = std::string(pszPath) + ".XXXXXX";
  int fd = mkstemp(&temporary[0]);
  if (fd < 0)
    return OV_ERROR_WRITE_PRIVATE_KEY;
  // Only a file wholly written and on the disk replaces the old one.
  bool ok = WriteWhole(fd, pContainer->data, pContainer->length) && fsync(fd) == 0 &&
            fchmod(fd, S_IRUSR | S_IRGRP) == 0;
  // The descriptor is closed even after an earlier failure, hence close stands first in the
  // expression. Its result counts too, as a write error may surface only at closing.
  ok = close(fd) == 0 && ok;
  if (ok)
    ok = rename(temporary.c_str(), pszPath) == 0;
  if (!ok) {
    // The old key file has not been replaced at this point; only the temporary copy is removed.
    unlink(temporary.c_str());
    return OV_ERROR_WRITE_PRIVATE_KEY;
  }
  return 0;
}

// Merges the keys of all listed files into one new key list object. It is all or nothing: the
// first file that cannot be read or opened ends the call, and the holder releases what was
// gathered so far. The same password is tried on every file.
DWORD OpenPrivateKeyFromFiles(const char* pList, const char* pszPassword, IPKIPrivateKey** ppKey) {
  if (ppKey != nullptr)
    *ppKey = nullptr;
  if (pList == nullptr || ppKey == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  SPKIFormats* pFormats = ThePKIFormats();
  IPKIPrivateKey* pMade = nullptr;
  if (pFormats == nullptr || !pFormats->CreatePrivateKeyObject(&pMade) || pMade == nullptr)
    return OV_ERROR_DATA_FORMAT;
  ov::RefHolder<IPKIPrivateKey> key(pMade);
  DWORD dwFiles = 0, dwLastKind = 0;
  const char* pszOnlyFile = nullptr;
  // The names follow one another, each ended by a zero, and an empty name ends the list. For "k1",
  // "k2" the pointer stands at offsets 0 and 3, then finds the closing zero at 6. The caller's
  // c_str() supplies a zero after the string's last character.
  for (const char* pszName = pList; *pszName; pszName += strlen(pszName) + 1) {
    std::vector<BYTE> data;
    if (const DWORD r = ReadKeyFile(pszName, data)) {
      // A read that failed midway may already have left part of the container in the buffer.
      ov::SecureWipe(data.data(), data.size());
      return r;
    }
    Blob blob = {(DWORD)data.size(), data.data()};
    IPKIPrivateKey* pOpened = nullptr;
    DWORD dwKind = 0;
    BOOL bOpened = !data.empty() && pFormats->OpenKeyContainerEx(&blob, pszPassword, TRUE, &dwKind, &pOpened);
    // Wiped before the result is looked at, so the container bytes are cleared whether or not the
    // opening succeeded.
    ov::SecureWipe(data.data(), data.size());
    if (!bOpened || pOpened == nullptr)
      return OV_ERROR_OPEN_PRIVATE_KEY;
    ov::RefHolder<IPKIPrivateKey> opened(pOpened);
    if (dwKind == kContainerOwnList) {
      // The older own form goes to disk again as a PFX; the read does not
      // depend on it, and a failed write keeps the file as it was.
      Blob rewritten = {0, nullptr};
      if (pFormats->WriteKeyContainerOfKind(kContainerPFX, pOpened, pszPassword, &rewritten)) {
        RewriteKeyFile(pszName, &rewritten);
        pFormats->FreeBlob(&rewritten);
      }
    }
    if (!AddEntries(pFormats, key.get(), pOpened))
      return OV_ERROR_DATA_FORMAT;
    dwFiles++;
    dwLastKind = dwKind;
    pszOnlyFile = pszName;
  }
  if (dwFiles == 0)
    return OV_ERROR_READ_PRIVATE_KEY;
  const ULONGLONG seed = 0;
  if (!pFormats->CreateKeyParametersObject(key.get(), g_bStandardSBoxes[0], &seed, nullptr))
    return OV_ERROR_DATA_FORMAT;
  // A cache record holds a single path, so a key merged from several files gets none. The password
  // itself is passed on only for the own-list and PFX kinds; for other kinds the path is recorded
  // with a null password.
  if (dwFiles == 1)
    CacheKeyFilePassword(key.get(), pszOnlyFile,
                         dwLastKind == kContainerOwnList || dwLastKind == kContainerPFX ? pszPassword : nullptr);
  *ppKey = key.Detach();
  return 0;
}

// Makes an opened key ready for use: takes its generator seed if it has one, checks that a private
// key is there, seeds the generators of both providers and collects its certificates. The key
// stays the caller's on failure, so the caller must release it. The event text may be null.
DWORD PreparePrivateKey(IPKIPrivateKey* pKey, BOOL bDeviceWorksAlgorithms, DWORD dwKind,
                        IPKISignedData** ppCertificates, HWND, char* pszEventText) {
  SPKIFormats* pFormats = ThePKIFormats();
  CSP* pCSP = ProviderFacades::National();
  CSPI* pCSPI = ProviderFacades::International();
  if (pKey == nullptr || pFormats == nullptr || pCSP == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  // The key's own generator seed, else the provider's standard S-box.
  BYTE sbox[64], material[32], seedBytes[8];
  memcpy(sbox, g_bStandardSBoxes[0], sizeof sbox);
  const BYTE* pMaterial = nullptr;
  const BYTE* pSeed = nullptr;
  IPKIGeneratorSeed* pGeneratorSeed = nullptr;
  if (pKey->GetGeneratorSeed(&pGeneratorSeed) == 0 && pGeneratorSeed != nullptr) {
    ov::RefHolder<IPKIGeneratorSeed> seed(pGeneratorSeed);
    ULONGLONG value = 0;
    if (pGeneratorSeed->GetValues(sbox, &value, material) != 0) {
      PutFailureText(pszEventText, OV_TEXT("Виникла помилка при отриманні параметрів ГПВЧ"), OV_ERROR_DATA_FORMAT);
      return OV_ERROR_DATA_FORMAT;
    }
    // The seed value is laid out with its lowest byte first, whatever the machine's byte order:
    // 0x0102030405060708 gives 08 in seedBytes[0] and 01 in seedBytes[7].
    for (int i = 0; i < 8; ++i)
      seedBytes[i] = (BYTE)(value >> (8 * i));
    // These two pointers are set together or stay null together; null tells the initialization
    // below that the key brought no seed of its own.
    pMaterial = material;
    pSeed = seedBytes;
  }
  // Clears the three buffers on every return from here on. The sizes in the destructor repeat
  // those of the arrays and must change with them.
  struct Wipe {
    BYTE* a;
    BYTE* b;
    BYTE* c;
    ~Wipe() {
      ov::SecureWipe(a, 64);
      ov::SecureWipe(b, 32);
      ov::SecureWipe(c, 8);
    }
  } wipe{sbox, material, seedBytes};
  // When the device computes with the key itself, the key object need not hold the private value,
  // so its absence is an error only for keys used in software.
  if (!bDeviceWorksAlgorithms) {
    BOOL bHas = FALSE;
    if (!pFormats->HasPrivateKey(pKey, &bHas) || !bHas) {
      PutFailureText(pszEventText, OV_TEXT("Особистий ключ відсутній у контейнері особистих ключів"),
                     OV_ERROR_READ_PRIVATE_KEY);
      return OV_ERROR_READ_PRIVATE_KEY;
    }
  }
  IPKIParameterObject* pKeyObject = reinterpret_cast<IPKIParameterObject*>(pKey);
  AlgorithmParametersBinding national;
  AlgorithmParametersBinding::BindCSP(&national, pCSP, pKeyObject, 1, 0);
  if (national.InitializePRNGEx(0, sbox, pMaterial, pSeed) != CSP_OK) {
    PutFailureText(pszEventText,
                   OV_TEXT("Виникла помилка при ініціалізації ГПВЧ для державних алгоритмів та протоколів"),
                   OV_ERROR_CRYPTO);
    return OV_ERROR_CRYPTO;
  }
  if (pCSPI != nullptr) {
    AlgorithmParametersBinding international;
    AlgorithmParametersBinding::BindCSPI(&international, pCSPI, pKeyObject, 1, 0);
    // The seed goes before the material here, the reverse of the national call above. Both are
    // byte pointers, so the compiler would not notice a swap.
    if (international.InitializeCSPIPRNG(sbox, pSeed, pMaterial) != CSP_OK) {
      PutFailureText(pszEventText,
                     OV_TEXT("Виникла помилка при ініціалізації ГПВЧ для міжнародних алгоритмів та протоколів"),
                     OV_ERROR_CRYPTO);
      return OV_ERROR_CRYPTO;
    }
  }
  if (ppCertificates != nullptr) {
    *ppCertificates = nullptr;
    // The key's certificates: those kept with it, else an empty list.
    (void)dwKind;
    IPKISignedData* pBundle = nullptr;
    // A key without certificates of its own gets an empty list, so that on success the caller has
    // an object to search and release, not a null.
    if (!pFormats->GetKeyContainerCertificateBundle(pKey, &pBundle, nullptr) || pBundle == nullptr) {
      pBundle = nullptr;
      if (!pFormats->CreateEmptySignedData(&pBundle) || pBundle == nullptr)
        return OV_ERROR_DATA_FORMAT;
    }
    *ppCertificates = pBundle;
  }
  return 0;
}

std::string KeyReadFailureText(DWORD dwCode, const Blob* pContainer) {
  const std::string detail = FailureDetail(dwCode, pContainer);
  std::string text = OV_TEXT("Виникла помилка при зчитуванні особистого ключа");
  return detail.empty() ? text : text + ". " + detail;
}

// Opens a key from files or from a device, prepares it and writes the outcome to the events log.
// No path returns early: failures only set r, so refused parameters and an uninitialized library
// are logged as well. The output key is set only at the end, once preparation has succeeded.
DWORD OpenPrivateKey(DWORD dwTypeIndex, DWORD dwDeviceIndex, const char* pszPassword, DWORD dwKind,
                     IKMDeviceType* pOpenDevice, IPKIPrivateKey** ppKey, IPKISignedData** ppCertificates,
                     HWND hParent, const char* pszNamedKey, const char* pszNamedKeyLabel) {
  // Without this a password refused in an earlier opening would be blamed for the present failure.
  ForgetRefusedPassword();
  char text[kEventTextSize] = {};
  DWORD r = 0;
  IPKIPrivateKey* pKey = nullptr;
  BOOL bWorksAlgorithms = FALSE;
  if (ppCertificates != nullptr)
    *ppCertificates = nullptr;
  if (ppKey != nullptr)
    *ppKey = nullptr;
  if (!TheLibraryState().Initialized()) {
    r = OV_ERROR_NOT_INITIALIZED;
  } else if (pszPassword == nullptr || ppKey == nullptr) {
    r = OV_ERROR_BAD_PARAMETER;
  } else if ((LONGLONG)dwTypeIndex < 0 && pOpenDevice == nullptr) {
    std::string list;
    r = ResolveKeyFileList(dwTypeIndex, dwDeviceIndex, &list) ? OpenPrivateKeyFromFiles(list.c_str(), pszPassword, &pKey)
                                                              : OV_ERROR_BAD_PARAMETER;
  } else {
    r = OpenPrivateKeyOnDeviceIndex(dwTypeIndex, dwDeviceIndex, pszPassword, dwKind, pOpenDevice, pszNamedKey,
                                    pszNamedKeyLabel, &pKey, &bWorksAlgorithms);
  }
  if (r != 0) {
    CopyTextTruncated(GetErrorText(r, 1), text, sizeof text);
    const std::string detail = FailureDetail(r, nullptr);
    if (!detail.empty())
      AppendText(text, (". " + detail).c_str());
  } else {
    r = PreparePrivateKey(pKey, bWorksAlgorithms, dwKind, ppCertificates, hParent, text);
    if (r != 0) {
      // A device handed in belongs to the caller. Unbinding removes it from the key's record
      // first, so ReleasePrivateKey finds no device and does not close it.
      if (pOpenDevice != nullptr)
        UnbindPrivateKeyFromProviders(pKey);
      ReleasePrivateKey(pKey);
      pKey = nullptr;
    }
  }
  if (r != 0)
    AppendText(text, ".\n");
  // The medium is named on success as well as on failure. On success the log text starts with it;
  // on failure it follows the error text on a new line.
  char medium[kEventTextSize] = {};
  FormatKeyMediumText(dwTypeIndex, dwDeviceIndex, medium, sizeof medium);
  AppendText(text, medium);
  AppendNamedKeyText(pszPassword, pszNamedKey, text, sizeof text);
  // Remaining password attempts are of interest only when access to the medium was refused.
  if (r == OV_ERROR_KEY_MEDIA_ACCESS) {
    AppendText(text, ".\n");
    AppendPasswordAttempts(dwTypeIndex, dwDeviceIndex, text, sizeof text);
  }
  WriteEventsLog(kKeyReadingEvent, r, nullptr, text, TRUE);
  if (r == 0)
    *ppKey = pKey;
  return r;
}

// Gives up one reference of the caller. Only when it is the last one are the device, the cached
// password, the generators and the device record dropped too; earlier calls leave them for the
// remaining holders.
void ReleasePrivateKey(IPKIPrivateKey* pKey) {
  if (pKey == nullptr)
    return;
  // AddRef followed by Release reads the present count without changing it. A sole owner goes from
  // 1 to 2 and back, so dwLeft is 1; with a second holder it is 2 and the clean-up is skipped.
  pKey->AddRef();
  const DWORD dwLeft = pKey->Release();
  if (dwLeft <= 1) {
    // The caller's reference is the last: the key's device and cache
    // records go with it.
    if (IKMDeviceType* pDevice = GetPrivateKeyDevice(pKey))
      ReleaseKeyDevice(pDevice, TRUE);
    else
      ForgetKeyFilePassword(pKey);
    // Generators and record go before the final Release, while the key object still exists and its
    // address cannot be reused.
    FreeKeyGenerators(pKey);
    SetPrivateKeyDevice(pKey, nullptr);
  }
  pKey->Release();
}

// Returns the device without adding a reference, so the pointer is good only as long as the key
// keeps the device. The lock covers the lookup alone and is not recursive; do not call this while
// holding it.
IKMDeviceType* GetPrivateKeyDevice(IPKIPrivateKey* pKey) {
  if (pKey == nullptr)
    return nullptr;
  std::lock_guard<std::mutex> hold(s_DevicesLock);
  auto it = Devices().find(pKey);
  return it == Devices().end() ? nullptr : it->second;
}

BOOL IsPrivateKeyOnDevice(IPKIPrivateKey* pKey) { return GetPrivateKeyDevice(pKey) != nullptr ? TRUE : FALSE; }

// Changes the record only: a null device erases it, and neither the old nor the new device is
// opened, closed or counted.
void SetPrivateKeyDevice(IPKIPrivateKey* pKey, IKMDeviceType* pDevice) {
  if (pKey == nullptr)
    return;
  std::lock_guard<std::mutex> hold(s_DevicesLock);
  if (pDevice == nullptr)
    Devices().erase(pKey);
  else
    Devices()[pKey] = pDevice;
}

// Detaches the key from its device but leaves the device open and its cached password in place.
// The caller gets the device back and now has to see to its closing, since releasing the key will
// no longer do so.
IKMDeviceType* UnbindPrivateKeyFromProviders(IPKIPrivateKey* pKey) {
  IKMDeviceType* pDevice = GetPrivateKeyDevice(pKey);
  if (pDevice == nullptr)
    return nullptr;
  ReleaseKeyDevice(pDevice, FALSE);
  FreeKeyGenerators(pKey);
  SetPrivateKeyDevice(pKey, nullptr);
  return pDevice;
}

// Takes the device away from the providers and, with bDrop, also ends its use: the cached password
// is forgotten, the device closed and a reference released. After a call with bDrop the caller
// must not use the pointer.
void ReleaseKeyDevice(IKMDeviceType* pDevice, BOOL bDrop) {
  if (pDevice == nullptr)
    return;
  // Done while the device is still open and referenced, before anything below closes it.
  if (bDrop)
    ForgetKeyMediaPassword(pDevice);
  KMDeviceInfo info = {};
  if (pDevice->GetInfo(nullptr, &info, nullptr) == KM_OK) {
    CSP* pCSP = ProviderFacades::National();
    if (pCSP != nullptr && (info.dwFlags & KM_INFO_PROTECTED))
      pCSP->SetKeyDevice(nullptr);
    if (pCSP != nullptr && (info.dwFlags & KM_INFO_RANDOM_SOURCE))
      pCSP->SetRandomSource(nullptr);
    IInterfaceExtension* pExtension = nullptr;
    CSPI* pCSPI = ProviderFacades::International();
    // Only the answer of GetInterface matters here, whether the device has the international
    // interface, so no pointer is taken.
    if (pCSPI != nullptr && (info.dwFlags & KM_INFO_EXTENSIONS) &&
        pDevice->GetInfo(kKMInterfaceExtension, &info, reinterpret_cast<void**>(&pExtension)) == KM_OK &&
        pExtension != nullptr && pExtension->GetInterface(KM_INTERFACE_INTERNATIONAL, 0, nullptr))
      pCSPI->SetKeyDevice(nullptr);
  }
  if (bDrop) {
    pDevice->Close(nullptr, 0);
    pDevice->Release();
  }
}

// Works from the device record, so after UnbindPrivateKeyFromProviders it finds no device and
// returns 0 without binding anything.
DWORD BindPrivateKeyToProviders(IPKIPrivateKey* pKey) {
  IKMDeviceType* pDevice = GetPrivateKeyDevice(pKey);
  if (pDevice == nullptr)
    return 0;
  return BindKeyDeviceToProviders(pKey, pDevice);
}

// Looks for a certificate to any of the entry's key identifiers. A result of 0 does not mean that
// one was found: without a match the identifiers themselves are returned. On entry *pdwCount is
// the room in pIDs, counted in identifiers of 32 bytes; on success it is the number reported.
DWORD FindPrivateKeyCertificate(IPKIPrivateKey* pKey, IPKISignedData* pCertificates, DWORD dwEntry, DWORD* pdwCount,
                                BYTE* pIDs, ULONGLONG* pqwKeyUsage) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pKey == nullptr || pFormats == nullptr || pdwCount == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  BYTE ids[4 * 32];
  DWORD count = 4;
  if (!pFormats->GetKeyIdentifiersAt(pKey, FALSE, dwEntry, &count, ids) || count == 0)
    return OV_ERROR_END_OF_ENUM;
  // The buffer has room for four identifiers, 128 bytes, so a larger reported count must not drive
  // the loop and the copy below.
  if (count > 4)
    count = 4;
  const TrustedListServices services = TheTrustedListServices();
  for (DWORD i = 0; i < count; ++i) {
    IPKICertificate* pFound = nullptr;
    IPKICertificate* pListed = nullptr;
    if (pCertificates != nullptr) {
      DWORD dwIndex = 0;
      if (pFormats->FindCertificateByKeyIDDefault(pCertificates, ids + 32 * i, &dwIndex))
        pFormats->GetSignedDataCertificate(pCertificates, dwIndex, &pListed);
    }
    pFound = pListed;
    // The given certificates come first; the library's own search is asked only when they have no
    // match for this identifier.
    if (pFound == nullptr && FindCertificateByKeyID(services, ids + 32 * i, &pFound, FALSE, 0) != 0)
      pFound = nullptr;
    if (pFound == nullptr)
      continue;
    ov::RefHolder<IPKICertificate> found(pFound);
    // A certificate whose key usage cannot be read ends the search with an error; the remaining
    // identifiers are not tried.
    if (pqwKeyUsage != nullptr && !pFormats->GetCertificateKeyUsage(pFound, pqwKeyUsage))
      return OV_ERROR_BAD_CERTIFICATE;
    if (pIDs != nullptr && *pdwCount >= 1)
      memcpy(pIDs, ids + 32 * i, 32);
    *pdwCount = 1;
    return 0;
  }
  // Nothing matched, so as many identifiers go out as fit: with three found and room for two, 64
  // bytes are copied and the count becomes 2.
  const DWORD dwOut = count < *pdwCount ? count : *pdwCount;
  if (pIDs != nullptr)
    memcpy(pIDs, ids, 32 * dwOut);
  *pdwCount = dwOut;
  return 0;
}

// Reads a key from the first source given: container data, then a medium, then an open device. A
// null ppKey makes it a mere check of key and password, with the key released again before the
// return. The key handed out is to be given back through ReleasePrivateKey.
DWORD ReadValidPrivateKey(const OrvelKeyMedia* pMedium, const Blob* pContainer, IKMDeviceType* pOpenDevice,
                          const char* pszPassword, const char* pszNamedKey, const char* pszNamedKeyLabel, DWORD dwKind,
                          IPKIPrivateKey** ppKey, IPKISignedData** ppCertificates, BOOL bSilent, HWND hParent) {
  if (ppKey != nullptr)
    *ppKey = nullptr;
  if (ppCertificates != nullptr)
    *ppCertificates = nullptr;
  if (!KeyMediaStarted())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr || pszPassword == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  if (!bSilent)
    ShowProgressWindow(kReadingProgress, OV_TEXT("Зчитування особистого ключа"), FALSE, 0, hParent);
  IPKIPrivateKey* pKey = nullptr;
  DWORD r = 0;
  if (pContainer != nullptr) {
    r = pFormats->OpenKeyContainer(pContainer, pszPassword, &pKey) && pKey ? 0 : OV_ERROR_OPEN_PRIVATE_KEY;
    // A key from data signs only once its generators are seeded, as one
    // from a medium is when it is opened.
    if (r == 0 && (r = PreparePrivateKey(pKey, FALSE, dwKind, nullptr, hParent, nullptr)) != 0) {
      ReleasePrivateKey(pKey);
      pKey = nullptr;
    }
  } else if (pMedium != nullptr) {
    r = OpenPrivateKey(pMedium->dwTypeIndex, pMedium->dwDevIndex, pszPassword, dwKind, nullptr, &pKey, nullptr,
                       hParent, pszNamedKey, pszNamedKeyLabel);
  } else {
    r = OpenPrivateKey(0, OV_KEY_MEDIA_OPEN_DEVICE, pszPassword, dwKind, pOpenDevice, &pKey, nullptr, hParent,
                       pszNamedKey, pszNamedKeyLabel);
  }
  // The progress window is closed before any error is reported, so the two do not overlap.
  if (!bSilent)
    CloseProgressWindow(nullptr);
  if (r != 0) {
    // The container goes along so that the message can name an unsupported Java key protection;
    // for a medium it is null and only a refused password adds detail.
    ReportError(KeyReadFailureText(r, pContainer).c_str(), r, bSilent);
    return r;
  }
  if (ppCertificates != nullptr) {
    IPKISignedData* pBundle = nullptr;
    if (!pFormats->GetKeyContainerCertificateBundle(pKey, &pBundle, nullptr) || pBundle == nullptr) {
      pBundle = nullptr;
      if (!pFormats->CreateEmptySignedData(&pBundle) || pBundle == nullptr) {
        // A key of a device handed in is told first that it has none.
        if (pOpenDevice != nullptr)
          SetPrivateKeyDevice(pKey, nullptr);
        ReleasePrivateKey(pKey);
        ReportError(OV_TEXT("Виникла помилка при пошуку сертифіката"), OV_ERROR_DATA_FORMAT, bSilent);
        return OV_ERROR_DATA_FORMAT;
      }
    }
    *ppCertificates = pBundle;
  }
  if (ppKey != nullptr) {
    *ppKey = pKey;
  } else {
    // Clearing the record keeps ReleasePrivateKey from closing a device that the caller opened and
    // still uses.
    if (pOpenDevice != nullptr)
      SetPrivateKeyDevice(pKey, nullptr);
    ReleasePrivateKey(pKey);
  }
  return 0;
}
