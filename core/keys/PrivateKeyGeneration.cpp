// A new private key with its certificate requests, on a medium or as data.

#include "keys/PrivateKeyGeneration.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "SecureWipe.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "frame/FrameText.h"
#include "frame/GUIDialogs.h"
#include "frame/GUIDialogsKeyMedia.h"
#include "frame/OperatorMessages.h"
#include "keys/DeviceSession.h"
#include "keys/KM.h"
#include "keys/KeyFileLists.h"
#include "keys/KeyGeneration.h"
#include "keys/KeyMediaDevices.h"
#include "keys/KeyMediaStartup.h"
#include "keys/KeyMediaTypes.h"
#include "keys/PrivateKeyMediaAccess.h"
#include "keys/PrivateKeyOpening.h"
#include "settings/CAEventsLog.h"
#include "settings/SettingsStartup.h"
#include "tokenio/KeyMediaInterface.h"

namespace {

const DWORD kWritingProgress = 7;
// The events table has no kind of key generation: its events go under none,
// their text naming the operation.
const DWORD kKeyGenerationEvent = 0;
const DWORD kCheckingProgress = 10;
const UINT kYesNoCancel = 0x133;  // flags 307
const UINT kYesNo = 0x34;         // flags 52
const int kYes = 6;
const int kNo = 7;

const char* GenerationFailureText() { return OV_TEXT("Виникла помилка при генерації особистого ключа"); }

DWORD Fail(const PrivateKeyGeneration& g, DWORD dwCode, const char* pszText) {
  if (dwCode != 12) ReportErrorEx(dwCode, nullptr, pszText, nullptr, g.bSilent ? FALSE : TRUE, g.hParent, 0);
  return dwCode;
}

// A medium that guards access itself keeps its containers under the
// installation's pass phrase; without one no key is written there, and the
// events log tells the installation's keeper as the report tells the caller.
DWORD FailWithoutPassPhrase(const PrivateKeyGeneration& g) {
  const char* pszWhy = OV_TEXT(
      "Виникла помилка при формуванні особистого ключа. Носій ключової інформації сам захищає доступ до ключів, а "
      "парольну фразу його ключових контейнерів (захищений параметр сховища \"KeyContainerPassPhrase\") не задано");
  WriteEventsLog(kKeyGenerationEvent, 2, nullptr,
                 (std::string(OV_TEXT("Генерація особистого ключа. ")) + pszWhy).c_str(), TRUE);
  return Fail(g, 2, pszWhy);
}

void ShowProgress(const PrivateKeyGeneration& g, DWORD dwKind, const char* pszText) {
  if (!g.bSilent) ShowProgressWindow(dwKind, pszText, FALSE, 0, g.hParent);
}
void CloseProgress(const PrivateKeyGeneration& g) {
  if (!g.bSilent) CloseProgressWindow(nullptr);
}

void FreeFormats(Blob* pBlob) {
  if (pBlob != nullptr && pBlob->data != nullptr) FreeFormatsBlob(pBlob);
}

// The outputs made so far, freed again unless the call succeeds.
struct MadeOutputs {
  const PrivateKeyGeneration& g;
  bool bKeep = false;
  ~MadeOutputs() {
    if (bKeep) return;
    FreeFormats(g.pSignatureRequest);
    FreeFormats(g.pKeyAgreementRequest);
    FreeFormats(g.pRSARequest);
    FreeFormats(g.pECDSARequest);
    FreeFormats(g.pContainer);
    FreeFormats(g.pKeyInfo);
  }
};

// The key object of a generation, released unless handed over.
struct KeyObject {
  IPKIPrivateKey* p = nullptr;
  ~KeyObject() { ReleasePrivateKey(p); }
  IPKIPrivateKey* Detach() {
    IPKIPrivateKey* out = p;
    p = nullptr;
    return out;
  }
};

// The medium of a generation: where the new key goes and what is on it.
struct Medium {
  DWORD dwType = 0;
  DWORD dwDevice = 0;
  char szPassword[65] = "";
  BOOL bClean = FALSE;
  bool bExtend = false;
  DWORD dwFlags = 0;
  ~Medium() { ov::SecureWipe(szPassword, sizeof szPassword); }
};

bool CopyPassword(char* pszTo, const char* pszFrom) {
  if (pszFrom == nullptr) return false;
  const size_t n = strlen(pszFrom);
  if (n >= 65) return false;
  memcpy(pszTo, pszFrom, n + 1);
  return true;
}

// SelectMediumForNewKey: the medium (chosen by the operator when asked),
// opened for writing and cleaned when asked, and whether a key already on
// it is replaced (or, by the operator's answer, extended).
DWORD SelectMediumForNewKey(const PrivateKeyGeneration& g, Medium* m) {
  if (g.bChooseMedium) {
    if (g.bSilent) return Fail(g, 9, OV_TEXT("Виникла помилка при виборі носія ключової інформації"));
    KeyMediaChoice choice = {&m->dwType, &m->dwDevice, m->szPassword};
    BOOL bClean = FALSE;
    const DWORD r = ShowWriteKeyMediaDialog(nullptr, TRUE, &bClean, nullptr, choice, g.hParent);
    if (r != 0) return Fail(g, r, OV_TEXT("Виникла помилка при виборі носія ключової інформації"));
    m->bClean = bClean || g.bCleanMedium;
  }
  if (IsFileSystemType(m->dwType))
    return Fail(g, 2, OV_TEXT("Виникла помилка при визначенні типу носія ключової інформації"));
  DeviceSession session;
  if (DWORD r = session.Find(m->dwType, m->dwDevice, nullptr))
    return Fail(g, r, OV_TEXT("Виникла помилка при визначенні типу носія ключової інформації"));
  m->dwFlags = session.Flags();
  session.End();
  ShowProgress(g, kCheckingProgress, OV_TEXT("Визначення типу носія ключової інформації"));
  uint32_t bProtected = 0;
  DWORD r = OpenKeyMediaDevice(g.dwKeyKind, m->dwType, m->dwDevice, m->szPassword, &bProtected, FALSE, nullptr,
                               nullptr, m->bClean, nullptr, g.pszNamedKey, g.pszNamedKeyLabel, nullptr, nullptr);
  CloseProgress(g);
  if (r != 0) return Fail(g, r, OV_TEXT("Виникла помилка при визначенні типу носія ключової інформації"));
  if (m->bClean) return 0;
  ShowProgress(g, kCheckingProgress, OV_TEXT("Перевірка носія ключової інформації"));
  uint32_t bExists = 0;
  r = IsKeyOnDevice(m->dwType, m->dwDevice, m->szPassword, g.dwKeyKind, nullptr, &bExists, g.pszNamedKey,
                    g.pszNamedKeyLabel);
  CloseProgress(g);
  if (r != 0) return Fail(g, r, OV_TEXT("Виникла помилка при перевірці носія ключової інформації"));
  if (!bExists) return 0;
  const char* pszQuestion = OV_TEXT("На носієві ключової інформації вже є особистий ключ.\nПерезаписати його?");
  if (g.bSilent) {
    // Unattended, a key already there is replaced only when the caller says so.
    if (g.bOverwrite) return 0;
    return Fail(g, 20, OV_TEXT("На носієві ключової інформації вже є особистий ключ"));
  }
  const char* pszCaption = OV_TEXT("Повідомлення оператору");
  const int answer = ShowMessageBox(g.hParent, pszQuestion, pszCaption, kYesNoCancel | OV_MB_DEFAULT_DESKTOP_ONLY);
  if (answer == kYes) return 0;
  if (answer == kNo) {
    m->bExtend = true;
    return 0;
  }
  return 12;
}

// The key object the new pairs go into: the key on the medium when it is
// extended, else a new one.
DWORD PrepareKeyObjectForGeneration(const PrivateKeyGeneration& g, Medium* m, KeyObject* pKey) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (m->bExtend) {
    IPKIPrivateKey* pExisting = nullptr;
    DWORD r = OpenPrivateKey(m->dwType, m->dwDevice, m->szPassword, g.dwKeyKind, nullptr, &pExisting, nullptr,
                             g.hParent, g.pszNamedKey, g.pszNamedKeyLabel);
    if (r != 0)
      return Fail(g, r,
                  OV_TEXT("Виникла помилка при генерації особистого ключа під час зчитування існуючого особистого "
                          "ключа з носія ключової інформації"));
    pKey->p = pExisting;
    DWORD national = 0, international = 0;
    if (!pFormats->CheckKeyContainerKeys(pExisting) ||
        !pFormats->GetPrivateKeyFlags(pExisting, &national, &international))
      return Fail(g, 33,
                  OV_TEXT("Виникла помилка при генерації особистого ключа під час отримання інформації про існуючий "
                          "особистий ключ"));
    // Extending keeps the kinds not made now; making every kind again replaces.
    const bool bOther = (national != 0 && g.dwDSTUKeyType == 0) ||
                        ((international & OV_KEYS_RSA) && !(g.dwInternational & OV_KEYS_RSA)) ||
                        ((international & OV_KEYS_ECDSA) && !(g.dwInternational & OV_KEYS_ECDSA));
    if (bOther) return 0;
    ReleasePrivateKey(pKey->Detach());
    m->bExtend = false;
  }
  if (!pFormats->CreatePrivateKeyObject(&pKey->p) || pKey->p == nullptr)
    return Fail(g, 34, GenerationFailureText());
  return 0;
}

// The medium's device when it works algorithms itself (the national ones
// of a protected medium, asked for by bNational, or the international ones
// of its interface extension): the key object is tied to the open device
// (which then goes with the key) and the providers work on it, so that keys
// made there sign their requests there. The device's international
// interface, or null when it has none.
IKeyDeviceI* TieKeyToMediumDevice(const PrivateKeyGeneration& g, const Medium& m, IPKIPrivateKey* pKey,
                                  bool bNational, DWORD* pdwResult) {
  *pdwResult = 0;
  IKMDeviceType* pDevice = GetPrivateKeyDevice(pKey);  // an extended key read from the medium has it already
  if (pDevice == nullptr) {
    uint32_t bProtected = 0, bImplements = 0;
    DWORD r = OpenKeyMediaDevice(g.dwKeyKind, m.dwType, m.dwDevice, m.szPassword, &bProtected, FALSE, &pDevice,
                                 nullptr, FALSE, nullptr, g.pszNamedKey, g.pszNamedKeyLabel, &bImplements, nullptr);
    if (r != 0) {
      *pdwResult = Fail(g, r, OV_TEXT("Виникла помилка при визначенні типу носія ключової інформації"));
      return nullptr;
    }
    if (!bImplements && !(bNational && bProtected)) {
      ReleaseKeyDevice(pDevice, TRUE);
      return nullptr;
    }
    SetPrivateKeyDevice(pKey, pDevice);
  }
  if (BindKeyDeviceToProviders(pKey, pDevice) != 0) {
    *pdwResult = Fail(g, 34, GenerationFailureText());
    return nullptr;
  }
  void* pExtension = nullptr;
  void* pInterface = nullptr;
  if (GetDeviceExtension(pDevice, kKMInterfaceExtension, &pExtension) != 0 ||
      !static_cast<IInterfaceExtension*>(pExtension)->GetInterface(KM_INTERFACE_INTERNATIONAL, 0, &pInterface) ||
      pInterface == nullptr)
    return nullptr;
  return static_cast<IKeyDeviceI*>(pInterface);
}

// The container of the key and its information record, written to the
// medium (kind 6 and the record as kind 17) or handed back.
DWORD WriteGeneratedKey(const PrivateKeyGeneration& g, const Medium& m, IPKIPrivateKey* pKey, DWORD dwContainerKind,
                        bool bAllFromDevice) {
  SPKIFormats* pFormats = ThePKIFormats();
  char szPassPhrase[65] = "";
  struct WipePhrase {
    char* p;
    ~WipePhrase() { ov::SecureWipe(p, 65); }
  } wipe{szPassPhrase};
  const char* pszProtection = m.szPassword;
  if (!g.bContainerAsData) {
    const DWORD protection = GetKeyContainerProtection(m.dwFlags);
    (void)bAllFromDevice;
    if (protection != KM_PROTECTION_USER_PASSWORD) {
      if (!GetKeyContainerPassPhrase(szPassPhrase, sizeof szPassPhrase))
        return FailWithoutPassPhrase(g);
      pszProtection = szPassPhrase;
    }
  }
  Blob container = {0, nullptr};
  if (!pFormats->WriteKeyContainerByKind(pKey, nullptr, dwContainerKind, 0, FALSE, pszProtection, &container))
    return Fail(g, 33, OV_TEXT("Виникла помилка при формуванні особистого ключа"));
  Blob info = {0, nullptr};
  if (DWORD r = BuildPrivateKeyInfo(pKey, &info, 1)) {
    pFormats->FreeBlob(&container);
    return Fail(g, r, OV_TEXT("Виникла помилка при формуванні особистого ключа"));
  }
  if (g.pContainer) {
    *g.pContainer = container;
  } else {
    ShowProgress(g, kWritingProgress, OV_TEXT("Запис особистого ключа на носій ключової інформації"));
    DWORD r = WriteKeyToDevice(m.dwType, m.dwDevice, m.szPassword, g.dwKeyKind, nullptr, &container, 0,
                               g.pszNamedKey, g.pszNamedKeyLabel);
    // The information record is part of the key: a failed write fails the call.
    if (r == 0 && g.dwKeyKind == 6)
      r = WriteKeyToDevice(m.dwType, m.dwDevice, m.szPassword, OV_KEY_INFO_DATA_KIND, nullptr, &info, 0,
                           g.pszNamedKey, g.pszNamedKeyLabel);
    CloseProgress(g);
    pFormats->FreeBlob(&container);
    if (r != 0) {
      pFormats->FreeBlob(&info);
      return Fail(g, r, OV_TEXT("Виникла помилка при записі особистого ключа на носій ключової інформації"));
    }
  }
  if (g.pKeyInfo)
    *g.pKeyInfo = info;
  else
    pFormats->FreeBlob(&info);
  return 0;
}

DWORD NameRequest(const PrivateKeyGeneration& g, const Blob* pRequest, char* pszName, BOOL bNational,
                  BOOL bKeyAgreement, DWORD dwClass, const char* pszText) {
  if (pRequest == nullptr || pszName == nullptr || pRequest->data == nullptr) return 0;
  const DWORD r = MakeCertRequestFileName(g.dwKeyKind, bNational, bKeyAgreement, g.bAddValueToNames, pRequest,
                                          pszName, dwClass);
  return r == 0 ? 0 : Fail(g, 33, pszText);
}

void Put32(BYTE* p, uint32_t v) { PutKeyInfoWord(p, v); }
uint32_t Get32(const BYTE* p) { return GetKeyInfoWord(p); }

// The identifiers of one key object (not a list) into the record: national
// keys into the next free national slots, the international ones into theirs.
bool PlaceKeyIdentifiers(SPKIFormats* pFormats, IPKIPrivateKey* pKey, DWORD dwVersion, BYTE* record,
                         DWORD* pdwNationalSlots, DWORD* pdwVersion) {
  DWORD national = 0, international = 0;
  if (!pFormats->GetPrivateKeyFlags(pKey, &national, &international)) return false;
  if (national & 1) {
    ULONGLONG signingBits = 0, agreementBits = 0;
    BYTE ids[2][32] = {};
    if (!pFormats->GetPrivateKeyInfo(pKey, &signingBits, &agreementBits, ids[0], ids[1])) return false;
    static const BYTE kNone[32] = {};
    for (int i = 0; i < 2; ++i) {
      // A signature key that doubles names no second key; a key-agreement
      // key its device holds has no value here but a key data of its own.
      if ((i == 1 && agreementBits == 0 && memcmp(ids[1], ids[0], 32) == 0) || memcmp(ids[i], kNone, 32) == 0 ||
          *pdwNationalSlots >= 2)
        continue;
      Put32(record + 4 + 4 * *pdwNationalSlots, 1);
      memcpy(record + 16 + 32 * *pdwNationalSlots, ids[i], 32);
      ++*pdwNationalSlots;
    }
  }
  const bool bHadInternational = Get32(record + 12) != 0;
  Put32(record + 12, Get32(record + 12) | international);
  if (international & OV_KEYS_RSA) {
    DWORD length = 0;
    if (!pFormats->GetPrivateKeyRSAInfo(pKey, &length, record + 80)) return false;
  }
  if (international & OV_KEYS_ECDSA) {
    BOOL bPresent = FALSE;
    BYTE id[32] = {};
    if (!pFormats->GetECDSAKeyInfo(pKey, &bPresent, id)) return false;
    if (dwVersion >= 2) {
      memcpy(record + 112, id, 32);
      *pdwVersion = 2;
    } else if (!(international & OV_KEYS_RSA) && !bHadInternational) {
      memcpy(record + 80, id, 32);
    }
  }
  return true;
}

}  // namespace

DWORD BuildPrivateKeyInfo(IPKIPrivateKey* pKey, Blob* pInfo, DWORD dwVersion) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pInfo == nullptr || pKey == nullptr || pFormats == nullptr) return 33;
  *pInfo = {0, nullptr};
  BYTE record[OV_KEY_INFO_SIZE_V2] = {};
  DWORD version = 1, slots = 0;
  if (pFormats->IsKeyList(pKey)) {
    // A key read from a medium: its entries, at most four.
    for (DWORD i = 0; i < 4; ++i) {
      PKIRef<IPKIPrivateKey> entry;
      if (!pFormats->GetKeyContainerEntryByIndex(pKey, i, entry.out(), nullptr, nullptr, nullptr) || !entry) break;
      if (!PlaceKeyIdentifiers(pFormats, entry.get(), dwVersion, record, &slots, &version)) return 33;
    }
  } else if (!PlaceKeyIdentifiers(pFormats, pKey, dwVersion, record, &slots, &version)) {
    return 33;
  }
  Put32(record, version);
  const DWORD size = version == 2 ? OV_KEY_INFO_SIZE_V2 : OV_KEY_INFO_SIZE_V1;
  if (!AllocFormatsBlob(pInfo, size)) return 6;
  memcpy(pInfo->data, record, size);
  return 0;
}

DWORD MakeCertRequestFileName(DWORD dwKeyKind, BOOL bNational, BOOL bKeyAgreement, BOOL bAddValue,
                              const Blob* pRequest, char* pszName, DWORD dwKeyClass) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pszName == nullptr || pRequest == nullptr || pFormats == nullptr) return 2;
  pszName[0] = '\0';
  std::string store;
  {
    SettingsLock lock;
    const FileStoreSettings& s = TheSettingsCaches().FileStore;
    store.assign(s.szPath, strnlen(s.szPath, sizeof s.szPath));
  }
  char szKind[KM_KEY_KIND_NAME_SIZE] = "Key";
  if (KM* pKM = TheKM()) pKM->GetKeyKindName(dwKeyKind, szKind, FALSE, TRUE);
  const char* pszSuffix = dwKeyClass == OV_KEYS_ECDSA ? "-ECDSA" : !bNational ? "-RSA" : bKeyAgreement ? "-KEP" : "";
  char szValue[16] = "";
  if (bAddValue) {
    PKIRef<IPKICertificateRequest> request;
    BYTE id[32] = {};
    if (!pFormats->DecodeCertificateRequest(pRequest, request.out()) || !request ||
        !pFormats->GetRequestPublicKeyID(request.get(), id))
      return 33;
    auto word = [&](int at) {
      return (uint32_t)id[at] | (uint32_t)id[at + 1] << 8 | (uint32_t)id[at + 2] << 16 | (uint32_t)id[at + 3] << 24;
    };
    snprintf(szValue, sizeof szValue, "-%X", (unsigned)(word(4) ^ word(8)));
  }
  const std::string name = store + (store.empty() ? "" : "/") + szKind + pszSuffix + szValue + ".p10";
  if (name.size() >= OV_REQUEST_FILE_NAME_SIZE) return 2;
  memcpy(pszName, name.c_str(), name.size() + 1);
  return 0;
}

DWORD FindDeviceIndexByName(const char* pszTypeName, const char* pszDeviceName, DWORD* pdwDevIndex) {
  if (pszTypeName == nullptr || pszDeviceName == nullptr) return 2;
  char szName[257];
  for (DWORD i = 0;; ++i) {
    const DWORD r = EnumKeyMediaDevicesOfType(pszTypeName, i, szName);
    if (r != 0) return r;
    if (strcmp(szName, pszDeviceName) == 0) {
      if (pdwDevIndex) *pdwDevIndex = i;
      return 0;
    }
  }
}

DWORD GeneratePrivateKeyCore(const PrivateKeyGeneration& g) {
  if (g.pdwChosenType) *g.pdwChosenType = ~(DWORD)0;
  if (g.pdwChosenDevice) *g.pdwChosenDevice = ~(DWORD)0;
  if (g.pszChosenPassword) g.pszChosenPassword[0] = '\0';
  for (Blob* p : {g.pContainer, g.pKeyInfo, g.pSignatureRequest, g.pKeyAgreementRequest, g.pRSARequest,
                  g.pECDSARequest})
    if (p) *p = {0, nullptr};
  if (g.ppKey) *g.ppKey = nullptr;
  if (TheKM() == nullptr || ThePKIFormats() == nullptr) return 1;
  const bool bBadType = g.dwDSTUKeyType != OV_DSTU_KEY_NONE && g.dwDSTUKeyType != OV_DSTU_KEY_USUAL &&
                        g.dwDSTUKeyType != OV_DSTU_KEY_COMPACT;
  const bool bBadInternational = g.dwInternational != 0 && (g.dwInternational & (OV_KEYS_RSA | OV_KEYS_ECDSA)) == 0;
  const bool bBadKeep = g.bKeepCurrentKeys && (g.ppKey == nullptr || g.pContainer == nullptr);
  // Devices lent by a caller are not used here: a key goes to a medium it names or back as data.
  if (bBadType || (g.dwDSTUKeyType == 0 && g.dwInternational == 0) || bBadInternational || bBadKeep ||
      g.pOpenDevice != nullptr)
    return Fail(g, 2, GenerationFailureText());
  // Without the as-data flag a container asked for comes back from the
  // medium the keys were made for (by its device, when it makes them).
  const bool bAsData = g.bContainerAsData != FALSE;
  if ((!g.bChooseMedium || bAsData) && (g.pszPassword == nullptr || g.pszPassword[0] == '\0'))
    return Fail(g, 2, GenerationFailureText());
  if (bAsData && g.pContainer == nullptr) return Fail(g, 2, GenerationFailureText());

  MadeOutputs outputs{g};
  Medium medium;
  medium.dwType = g.dwTypeIndex;
  medium.dwDevice = g.dwDevIndex;
  medium.bClean = g.bCleanMedium;
  if (g.pszPassword && !CopyPassword(medium.szPassword, g.pszPassword)) return Fail(g, 2, GenerationFailureText());
  if (!bAsData) {
    if (DWORD r = SelectMediumForNewKey(g, &medium)) return r;
    if (g.pdwChosenType) *g.pdwChosenType = medium.dwType;
    if (g.pdwChosenDevice) *g.pdwChosenDevice = medium.dwDevice;
  }
  KeyObject key;
  if (DWORD r = PrepareKeyObjectForGeneration(g, &medium, &key)) return r;

  KeyPairGeneration pairs;
  pairs.bHardware = !bAsData && (medium.dwFlags & KM_INFO_PROTECTED) != 0;
  pairs.bSilent = g.bSilent;
  pairs.hParent = g.hParent;
  pairs.pCertificate = g.pCertificate;
  pairs.pPRNGSource = g.pPRNGSource;
  pairs.bKeepCurrentKeys = g.bKeepCurrentKeys;
  pairs.bStandardOIDs = g.bStandardOIDs;
  pairs.pszDefaultKeyName = g.pszDefaultKeyName;
  const bool bNationalOnDevice = pairs.bHardware && g.dwDSTUKeyType != 0;
  if (!bAsData && ((g.dwInternational & (OV_KEYS_RSA | OV_KEYS_ECDSA)) || bNationalOnDevice)) {
    DWORD r = 0;
    pairs.pInternationalDevice = TieKeyToMediumDevice(g, medium, key.p, bNationalOnDevice, &r);
    if (r != 0) return r;
  }
  const bool bSeparateAgreement = g.dwDSTUKeyType != 0 && g.dwKeyAgreementKind != 0 && g.dwKeyKind != 1 &&
                                  g.dwKeyKind != 3 && g.dwKeyKind != 4;
  if (g.dwDSTUKeyType != 0) {
    pairs.pszDirectory = g.pszDSTUDirectory;
    // Without a key-agreement request the signature key doubles as that key.
    if (DWORD r = GenerateDSTU4145Keys(pairs, g.dwDSTUKeyType, g.dwSignatureKind, g.dwKeyAgreementKind, TRUE,
                                       bSeparateAgreement ? TRUE : FALSE, key.p, g.pSignatureRequest,
                                       bSeparateAgreement ? g.pKeyAgreementRequest : nullptr, nullptr))
      return r;
  }
  if (g.dwInternational & OV_KEYS_RSA) {
    pairs.pszDirectory = g.pszRSADirectory;
    if (DWORD r = GenerateRSAKeys(pairs, g.dwRSAKind, key.p, g.pRSARequest, nullptr)) return r;
  }
  if (g.dwInternational & OV_KEYS_ECDSA) {
    pairs.pszDirectory = g.pszECDSADirectory;
    if (DWORD r = GenerateECDSAKeys(pairs, g.dwECDSAKind, key.p, g.pECDSARequest, nullptr)) return r;
  }

  DWORD dwContainerKind = g.dwDSTUKeyType == OV_DSTU_KEY_USUAL ? 2 : g.dwDSTUKeyType == OV_DSTU_KEY_COMPACT ? 3 : 1;
  DWORD dwNeeded = 0;
  if (ThePKIFormats()->GetKeyContainerFormatKind(key.p, 7, &dwNeeded) && dwNeeded > dwContainerKind)
    dwContainerKind = dwNeeded;
  if (DWORD r = WriteGeneratedKey(g, medium, key.p, dwContainerKind, false)) return r;

  if (DWORD r = NameRequest(g, g.pSignatureRequest, g.pszSignatureRequestName, TRUE, FALSE, 0,
                            OV_TEXT("Виникла помилка при розборі запиту формування сертифікату з відкритим ключем ЕЦП")))
    return r;
  if (DWORD r = NameRequest(g, g.pKeyAgreementRequest, g.pszKeyAgreementRequestName, TRUE, TRUE, 0,
                            OV_TEXT("Виникла помилка при розборі запиту формування сертифікату з відкритим ключем "
                                    "протоколу розподілу ключів")))
    return r;
  if (DWORD r = NameRequest(g, g.pRSARequest, g.pszRSARequestName, FALSE, FALSE, 0,
                            OV_TEXT("Виникла помилка при розборі запиту формування сертифікату з відкритим ключем RSA")))
    return r;
  if (DWORD r = NameRequest(g, g.pECDSARequest, g.pszECDSARequestName, FALSE, FALSE, OV_KEYS_ECDSA,
                            OV_TEXT("Виникла помилка при розборі запиту формування сертифікату з відкритим ключем ECDSA")))
    return r;

  if (g.ppKey) *g.ppKey = key.Detach();
  if (!bAsData && g.pszChosenPassword) memcpy(g.pszChosenPassword, medium.szPassword, sizeof medium.szPassword);
  outputs.bKeep = true;
  return 0;
}
