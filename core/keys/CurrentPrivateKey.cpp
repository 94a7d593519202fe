/*
 * Keeps the one current key as an immutable record behind a shared pointer, swapped under a mutex.
 * A read opens the key, finds and checks its certificate on local variables and publishes the
 * record last, so a failed read changes nothing. ReadPrivateKeyFromBinary is the two-step variant:
 * it publishes the key without a certificate, and CompletePrivateKeyRead then publishes a second
 * record that adds it. Operations take a HeldKey, which keeps their record alive while others are
 * published. The getters return bare pointers with no such hold.
 */
#include "keys/CurrentPrivateKey.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "RefHolder.h"
#include "SecureWipe.h"
#include "certificates/CRLChecks.h"
#include "certificates/CertificateCheck.h"
#include "certificates/CertificateDialogCheck.h"
#include "certificates/CertificateValidity.h"
#include "certificates/OwnCertificateSearch.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/certificates/OwnerInfo.h"
#include "formats/SPKIFormatsText.h"
#include "frame/FrameText.h"
#include "frame/LibraryState.h"
#include "frame/OperatorMessages.h"
#include "keys/KeyMediaNames.h"
#include "keys/PrivateKeyMediaAccess.h"
#include "keys/PrivateKeyOpening.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSPParametersData.h"
#include "providers/ProviderStartup.h"
#include "settings/CAEventsLog.h"
#include "settings/SettingsStartup.h"

namespace {

// A key read as the current key, owned once: every record that names it
// shares this, and the last one gives the key back (its device and cache
// records with it).
struct OwnedCurrentKey {
  IPKIPrivateKey* pKey;
  explicit OwnedCurrentKey(IPKIPrivateKey* p) : pKey(p) {}
  // A copy would give the same key back twice, so records share one owner through shared_ptr
  // instead.
  OwnedCurrentKey(const OwnedCurrentKey&) = delete;
  OwnedCurrentKey& operator=(const OwnedCurrentKey&) = delete;
  ~OwnedCurrentKey() { ReleasePrivateKey(pKey); }
};

// What is current, never changed once published: a read, a completed read
// or a reset publishes a new record. Operations hold the record they
// started with, so replacing it frees nothing they use.
struct CurrentKeyRecord {
  // The keys are shared owners, but the certificates below are counted references that this record
  // releases itself. A record that copies a certificate pointer from another must therefore AddRef
  // it.
  std::shared_ptr<OwnedCurrentKey> key;
  IPKICertificate* pCertificate = nullptr;
  std::shared_ptr<OwnedCurrentKey> tessgateKey;
  IPKICertificate* pTessgateCertificate = nullptr;
  // The medium the key was read from (device types only).
  BOOL bFromDevice = FALSE;
  DWORD dwType = 0, dwDevice = 0;

  CurrentKeyRecord() = default;
  CurrentKeyRecord(const CurrentKeyRecord&) = delete;
  CurrentKeyRecord& operator=(const CurrentKeyRecord&) = delete;
  ~CurrentKeyRecord() {
    if (pCertificate != nullptr)
      pCertificate->Release();
    if (pTessgateCertificate != nullptr)
      pTessgateCertificate->Release();
  }
  IPKIPrivateKey* Key() const { return key ? key->pKey : nullptr; }
  IPKIPrivateKey* TessgateKey() const { return tessgateKey ? tessgateKey->pKey : nullptr; }
};

std::mutex s_currentLock;
// Null means that nothing is current, so users of Current() test the record before they ask it for
// a key.
std::shared_ptr<const CurrentKeyRecord> s_pCurrent;
void (*s_pfnResetImplicitOperations)() = nullptr;

// The pointer is copied under the lock and the copy counts as a holder, so the record outlives the
// lock even if another thread publishes a new one at once.
std::shared_ptr<const CurrentKeyRecord> Current() {
  std::lock_guard<std::mutex> hold(s_currentLock);
  return s_pCurrent;
}

// Publishes a record; the one it replaces goes when its last holder ends
// (here, unless an operation still runs with it).
void Publish(std::shared_ptr<const CurrentKeyRecord> pNext) {
  // Declared outside the locked block so that the old record is destroyed after the mutex is
  // released. Its destructor gives back keys and certificates, and if that work ever reached
  // Current() under the lock it would deadlock, as std::mutex is not recursive.
  std::shared_ptr<const CurrentKeyRecord> pPrevious;
  {
    std::lock_guard<std::mutex> hold(s_currentLock);
    pPrevious = std::exchange(s_pCurrent, std::move(pNext));
  }
}

// A record of a key and certificate (their references taken over).
std::shared_ptr<CurrentKeyRecord> NewRecord(IPKIPrivateKey* pKey, IPKICertificate* pCertificate) {
  auto pRecord = std::make_shared<CurrentKeyRecord>();
  // A null key gets no owner, so Key() answers null and the owner's destructor never hands a null
  // key to ReleasePrivateKey.
  if (pKey != nullptr)
    pRecord->key = std::make_shared<OwnedCurrentKey>(pKey);
  pRecord->pCertificate = pCertificate;
  return pRecord;
}

const DWORD kKeyReadingEvent = 3;
// The messages in WarnKeyCertificateExpiry spell out the 10 days, so a change here needs their
// texts changed too.
const DWORD kExpiryWarningDays = 10;

// For keys that never reached a record. Once NewRecord has taken a key, its owner releases it, and
// calling this as well would release it twice.
void ReleaseKey(IPKIPrivateKey*& pKey) {
  ReleasePrivateKey(pKey);
  pKey = nullptr;
}


void TellNoKey() { ShowOperatorMessage(OV_TEXT("Особистий ключ не зчитано"), 0, nullptr, MB_ICONWARNING, FALSE); }

// Whether the certificate of a key may be used now (see CheckPrivateKeyUsable).
BOOL CheckKeyUsable(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD* pdwResult) {
  // A missing key gives the same certificate code as a missing certificate, so the caller can't
  // tell the two apart by the result.
  if (pKey == nullptr || pCertificate == nullptr) {
    if (pdwResult != nullptr)
      *pdwResult = OV_ERROR_BAD_CERTIFICATE;
    TellNoKey();
    return FALSE;
  }
  return CheckOwnCertificateUsable(pCertificate, pdwResult);
}

}  // namespace

BOOL WarnKeyCertificateExpiry(IPKIPrivateKey* pKey, IPKICertificate* pCertificate) {
  if (pKey == nullptr || pCertificate == nullptr) {
    TellNoKey();
    return FALSE;
  }
  UINT bCertificateEnds = 0, bKeyEnds = 0;
  // A nonzero return means the dates could not be determined, not that something expires; the
  // answers come back in the two flags.
  if (CheckExpiresWithinDays(pCertificate, kExpiryWarningDays, &bCertificateEnds, &bKeyEnds) != 0) {
    ReportError(OV_TEXT("Виникла помилка при визначенні строку чинності власного сертифіката та терміну дії "
                        "особистого ключа"),
                0, FALSE);
    return FALSE;
  }
  // Stays null when neither date is near, and then no box is shown. The result is TRUE with or
  // without a warning, since a near end does not stop a read.
  const char* pszText = nullptr;
  if (bCertificateEnds && bKeyEnds)
    pszText = OV_TEXT("Строк чинності власного сертифіката та термін дії особистого ключа закінчуються менше ніж "
                      "за 10 днів");
  else if (bCertificateEnds)
    pszText = OV_TEXT("Строк чинності власного сертифіката закінчується менше ніж за 10 днів");
  else if (bKeyEnds)
    pszText = OV_TEXT("Термін дії зчитанного особистого ключа закінчується менше ніж за 10 днів");
  if (pszText != nullptr)
    ShowOperatorMessage(pszText, 0, nullptr, MB_ICONWARNING, FALSE);
  return TRUE;
}

namespace {

// Online-OCSP-first mode: the basic settings complete, store entries kept a
// day, OCSP asked first, and not offline.
bool IsOnlineOCSPFirstMode(BOOL* pbCheckCRLs) {
  // One lock covers all the fields, so they belong to the same state of the settings. The CRL flag
  // is written whatever the mode turns out to be, and the caller has to test both.
  SettingsLock lock;
  const SettingsCaches& c = TheSettingsCaches();
  *pbCheckCRLs = c.FileStore.bCheckCRLs ? TRUE : FALSE;
  return c.bBasicSettingsComplete && c.FileStore.dwExpireTime == 86400 && c.OCSP.bUse && c.OCSP.bBeforeFStore &&
         !c.Mode.bOffline;
}

}  // namespace

DWORD FindOwnCertificateOfKey(IPKIPrivateKey* pKey, IPKICertificate** ppCertificate) {
  *ppCertificate = nullptr;
  IPKICertificate* pFound = nullptr;
  const TrustedListServices services = TheTrustedListServices();
  DWORD r = FindOwnCertificate(services, pKey, &pFound);
  if (r != 0)
    return r;
  // The holder releases the certificate if the assignment below fails; only Detach on success
  // passes the reference to the caller.
  ov::RefHolder<IPKICertificate> own(pFound);
  // Containers open as key lists, and signing and key agreement take their
  // keys only from the key's positions: each entry goes to the position its
  // certificate asks for.
  SPKIFormats* pFormats = services.pFormats;
  // A key that is not a list skips the assignment and counts as success.
  if (pFormats->IsKeyList(pKey) && !pFormats->AssignContainerKeysForCertificate(pKey, own.get())) {
    ReportError(OV_TEXT("Виникла помилка при відновленні контейнеру особистого ключа за отриманим сертифікатом"),
                OV_ERROR_OPEN_PRIVATE_KEY, FALSE);
    return OV_ERROR_OPEN_PRIVATE_KEY;
  }
  *ppCertificate = own.Detach();
  return 0;
}

DWORD FindAndCheckOwnCertificate(IPKIPrivateKey* pKey, IPKICertificate** ppCertificate,
                                 OrvelOwnerInfo* pOwnerInfo) {
  *ppCertificate = nullptr;
  if (!TheLibraryState().Initialized()) {
    ReportError(OV_TEXT("Криптографічну бібліотеку не ініціалізовано"), 0, FALSE);
    return OV_ERROR_NOT_INITIALIZED;
  }
  // Cleared before the search and filled only as the last step, so isFilled stays 0 on the
  // failures in between.
  if (pOwnerInfo != nullptr)
    pOwnerInfo->isFilled = 0;
  IPKICertificate* pFound = nullptr;
  DWORD r = FindOwnCertificateOfKey(pKey, &pFound);
  if (r != 0)
    return r;
  ov::RefHolder<IPKICertificate> own(pFound);
  DWORD dwCheck = 0;
  // There are three ways on: a usable certificate gets the expiry warning, an unusable one that
  // the operator accepts goes on without that warning, and a refusal ends the read. On a refusal
  // dwCheck is nonzero, because CheckKeyUsable returns FALSE only together with a code, so the
  // caller can't mistake it for success.
  if (CheckKeyUsable(pKey, own.get(), &dwCheck)) {
    if (!WarnKeyCertificateExpiry(pKey, own.get()))
      return OV_ERROR_BAD_CERTIFICATE;
  } else if (AskOperator(OV_TEXT("Без діючого особистого ключа та чинного сертифіката підпис даних буде не "
                                 "можливий.\nПродовжити?"),
                         MB_YESNO, 0, FALSE) != IDYES) {
    return dwCheck;
  }
  BOOL bCheckCRLs = FALSE;
  // The mode call must stay on the left, as it is what fills bCheckCRLs. When both hold, a failed
  // download fails the whole read and the holder drops the certificate.
  if (IsOnlineOCSPFirstMode(&bCheckCRLs) && bCheckCRLs) {
    r = DownloadCertificateCRLs(TheCRLServices(), own.get(), TRUE);
    if (r != 0) {
      ReportError(OV_TEXT("Виникла помилка при завантаженні СВС"), r, FALSE);
      return r;
    }
  }
  if (pOwnerInfo != nullptr)
    ThePKIFormats()->FillOwnerInfo(pOwnerInfo, own.get());
  *ppCertificate = own.Detach();
  return 0;
}

namespace {

// The generator of a key opened from data: its own seed, else the
// provider's standard S-box; then the national generator.
DWORD SeedKeyGenerator(IPKIPrivateKey* pKey) {
  SPKIFormats* pFormats = ThePKIFormats();
  CSP* pCSP = ProviderFacades::National();
  if (pFormats == nullptr || pCSP == nullptr)
    return OV_ERROR_CRYPTO;
  IPKIGeneratorSeed* pSeed = nullptr;
  // The seed is fetched only to learn whether the key has one, so its reference is released at
  // once; InitializeKeyPRNG is given the key itself.
  if (pKey->GetGeneratorSeed(&pSeed) == 0 && pSeed != nullptr) {
    pSeed->Release();
    return pFormats->InitializeKeyPRNG(pKey) ? 0 : OV_ERROR_CRYPTO;
  }
  AlgorithmParametersBinding binding;
  AlgorithmParametersBinding::BindCSP(&binding, pCSP, reinterpret_cast<IPKIParameterObject*>(pKey), 1, 0);
  return binding.InitializePRNGEx(0, g_bStandardSBoxes[0], nullptr, nullptr) == CSP_OK ? 0 : OV_ERROR_CRYPTO;
}

// Makes the new key and certificate current (their references taken
// over); what was current goes when no operation holds it any more.
void MakeCurrent(IPKIPrivateKey* pKey, IPKICertificate* pCertificate) {
  // With both null, a null record is published instead of an empty one, which brings Current()
  // back to its state before the first read.
  Publish(pKey != nullptr || pCertificate != nullptr ? NewRecord(pKey, pCertificate) : nullptr);
}

}  // namespace

IPKIPrivateKey* GetCurrentPrivateKey() {
  const auto pCurrent = Current();
  return pCurrent ? pCurrent->Key() : nullptr;
}
IPKICertificate* GetOwnCertificate() {
  const auto pCurrent = Current();
  return pCurrent ? pCurrent->pCertificate : nullptr;
}
IPKIPrivateKey* GetTessgatePrivateKey() {
  const auto pCurrent = Current();
  return pCurrent ? pCurrent->TessgateKey() : nullptr;
}
IPKICertificate* GetTessgateCertificate() {
  const auto pCurrent = Current();
  return pCurrent ? pCurrent->pTessgateCertificate : nullptr;
}

HeldKey HoldCurrentPrivateKey() {
  auto pCurrent = Current();
  if (!pCurrent)
    return HeldKey();
  // Both pointers are taken out before the move. Inside the call, the order in which arguments are
  // evaluated could leave pCurrent empty before they were read.
  IPKIPrivateKey* pKey = pCurrent->Key();
  IPKICertificate* pCertificate = pCurrent->pCertificate;
  return HeldKey(std::move(pCurrent), pKey, pCertificate);
}

BOOL CheckOwnCertificateUsable(IPKICertificate* pCertificate, DWORD* pdwResult) {
  DWORD dwDummy = 0;
  // Gives the code a place to go when the caller passed null, so both paths below can set it and
  // judge by it.
  DWORD& result = pdwResult ? *pdwResult : dwDummy;
  IPKICertificate* pChecked = pCertificate;
  // The usage period is looked at only in UI mode. Without UI, a certificate whose period has
  // ended goes straight to the plain check below.
  if (TheLibraryState().UIMode() && CheckPrivateKeyUsagePeriod(pCertificate) != 0) {
    // The operator sees the certificate and decides.
    result = CheckCertificateByDialog(&pChecked, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, FALSE, FALSE);
    return result == 0 ? TRUE : FALSE;
  }
  result = CheckCertificate(nullptr, nullptr, 0, &pChecked, nullptr, 0, nullptr, FALSE, FALSE, nullptr, nullptr);
  return result == 0 ? TRUE : FALSE;
}

void TellPrivateKeyNotRead() { TellNoKey(); }

void RebindCurrentPrivateKey() {
  // The hold lasts through the binding, so a read on another thread can't free the key while the
  // providers are being given it.
  if (const HeldKey current = HoldCurrentPrivateKey(); current.Key() != nullptr)
    BindPrivateKeyToProviders(current.Key());
}

BOOL CheckPrivateKeyUsable(DWORD* pdwResult) { return CheckPrivateKeyUsable(HoldCurrentPrivateKey(), pdwResult); }

BOOL CheckPrivateKeyUsable(const HeldKey& key, DWORD* pdwResult) {
  return CheckKeyUsable(key.Key(), key.Certificate(), pdwResult);
}

DWORD CompletePrivateKeyRead(OrvelOwnerInfo* pOwnerInfo) {
  const auto pCurrent = Current();
  IPKICertificate* pCertificate = nullptr;
  // On failure pCertificate is null, because the callee clears it first and sets it only at its
  // end. The record below is published all the same, which is how a failed completion drops an
  // earlier certificate while keeping the key.
  const DWORD r = FindAndCheckOwnCertificate(pCurrent ? pCurrent->Key() : nullptr, &pCertificate, pOwnerInfo);
  // The same key, now with its certificate (none on a failure).
  if (pCurrent) {
    auto pNext = std::make_shared<CurrentKeyRecord>();
    // Sharing the owner keeps the key alive when the old record goes; a new OwnedCurrentKey for
    // the same pointer would release it twice.
    pNext->key = pCurrent->key;
    pNext->pCertificate = pCertificate;
    pNext->tessgateKey = pCurrent->tessgateKey;
    pNext->pTessgateCertificate = pCurrent->pTessgateCertificate;
    // Both records release this certificate in their destructors. A count of 1 becomes 2 here and
    // returns to 1 when the old record ends; without the AddRef the new record would be left with
    // a freed object.
    if (pNext->pTessgateCertificate != nullptr)
      pNext->pTessgateCertificate->AddRef();
    pNext->bFromDevice = pCurrent->bFromDevice;
    pNext->dwType = pCurrent->dwType;
    pNext->dwDevice = pCurrent->dwDevice;
    Publish(std::move(pNext));
  } else if (pCertificate != nullptr) {
    // With no current record there is nobody to take over the new reference, so it is given back
    // here.
    pCertificate->Release();
  }
  return r;
}

BOOL WarnOwnCertificateExpiry() {
  const HeldKey key = HoldCurrentPrivateKey();
  return WarnKeyCertificateExpiry(key.Key(), key.Certificate());
}

void LogPrivateKeyRead(BOOL bHasMedium, DWORD dwTypeIndex, DWORD dwDeviceIndex, DWORD, IPKICertificate* pCertificate,
                       const void*) {
  // Room for 1024 characters and the ending zero. The string's size stays 1025 whatever is written
  // into it, so the text is read through c_str(), which stops at the first zero.
  std::string text(1025, '\0');
  if (bHasMedium) {
    FormatKeyMediumText(dwTypeIndex, dwDeviceIndex, &text[0], text.size());
  } else {
    CopyTextTruncated(OV_TEXT("Інф. про носій ос. ключа: відсутня"), &text[0], text.size());
  }
  // The key's certificate by its serial and issuer: the owner's personal
  // codes stay out of the log.
  SPKIFormats* pFormats = ThePKIFormats();
  std::string issuer(kSPKITextBytes, '\0');
  BYTE serial[20] = {};
  char serialText[64] = {};
  // The steps run left to right and stop at the first failure. The record is then still written,
  // with the medium alone.
  if (pCertificate != nullptr && pFormats != nullptr &&
      pFormats->GetCertificateIssuerAndSerial(pCertificate, &issuer[0], serial, nullptr) &&
      pFormats->FormatSerialHex(serial, FALSE, serialText)) {
    std::string more = std::string(OV_TEXT(". Сертифікат: ")) + serialText + OV_TEXT(", видавець - ") + issuer.c_str();
    // Joining text itself would put the certificate after the padding zeros: a 30-character medium
    // text would be followed by 995 zeros, and the copy below would end at the first of them.
    std::string joined = std::string(text.c_str()) + more;
    CopyTextTruncated(joined.c_str(), &text[0], text.size());
  }
  WriteEventsLog(kKeyReadingEvent, 0, nullptr, text.c_str(), TRUE);
}

DWORD OpenPrivateKeyFromBinary(const BYTE* pData, DWORD dwLength, const char* pszPassword, IPKIPrivateKey** ppKey,
                        DWORD* pdwTypeIndex, DWORD* pdwDeviceIndex) {
  *ppKey = nullptr;
  *pdwTypeIndex = 0;
  *pdwDeviceIndex = 0;
  if (pData == nullptr || pszPassword == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  // The length alone decides: 63 bytes are taken as a medium's name and 64 as a container. Key
  // media are opened through OpenPrivateKey, and only containers go on to the seeding below.
  if (dwLength < 64) {
    DWORD dwType = 0, dwDevice = 0;
    DWORD r = FindKeyMediumByText(reinterpret_cast<const char*>(pData), dwLength, &dwType, &dwDevice);
    if (r == 0)
      r = OpenPrivateKey(dwType, dwDevice, pszPassword, OV_KEY_KIND_USER, nullptr, ppKey, nullptr, nullptr, nullptr,
                         nullptr);
    if (r == 0) {
      *pdwTypeIndex = dwType;
      *pdwDeviceIndex = dwDevice;
    }
    return r;
  }
  SPKIFormats* pFormats = ThePKIFormats();
  // Blob has a non-const data pointer, hence the cast; the bytes still belong to the caller.
  Blob container = {dwLength, const_cast<BYTE*>(pData)};
  IPKIPrivateKey* pKey = nullptr;
  if (pFormats == nullptr || !pFormats->OpenKeyContainer(&container, pszPassword, &pKey) || pKey == nullptr) {
    ReportError(KeyReadFailureText(OV_ERROR_OPEN_PRIVATE_KEY, &container).c_str(), OV_ERROR_OPEN_PRIVATE_KEY,
                FALSE);
    return OV_ERROR_OPEN_PRIVATE_KEY;
  }
  // The key is handed out only once its generator is ready. If seeding fails it is released here
  // and *ppKey stays null.
  if (const DWORD r = SeedKeyGenerator(pKey)) {
    ReportError(OV_TEXT("Виникла помилка при зчитуванні особистого ключа"), r, FALSE);
    ReleaseKey(pKey);
    return r;
  }
  *ppKey = pKey;
  return 0;
}

DWORD ReadPrivateKeyFromBinary(const BYTE* pData, DWORD dwLength, const char* pszPassword, DWORD* pdwTypeIndex,
                               DWORD* pdwDeviceIndex) {
  IPKIPrivateKey* pKey = nullptr;
  DWORD dwType = 0, dwDevice = 0;
  // The indexes go to locals, so the caller's variables are touched only after success.
  if (const DWORD r = OpenPrivateKeyFromBinary(pData, dwLength, pszPassword, &pKey, &dwType, &dwDevice))
    return r;
  // Published without a certificate, so CheckPrivateKeyUsable refuses this key until
  // CompletePrivateKeyRead has added one.
  MakeCurrent(pKey, nullptr);
  if (pdwTypeIndex != nullptr)
    *pdwTypeIndex = dwType;
  if (pdwDeviceIndex != nullptr)
    *pdwDeviceIndex = dwDevice;
  return 0;
}

DWORD ReadCurrentPrivateKey(const BYTE* pData, DWORD dwLength, const char* pszPassword, OrvelOwnerInfo* pOwnerInfo) {
  // Needed here as well as in FindAndCheckOwnCertificate, because a failed open returns before
  // that call is reached.
  if (pOwnerInfo != nullptr)
    pOwnerInfo->isFilled = 0;
  IPKIPrivateKey* pKey = nullptr;
  DWORD dwType = 0, dwDevice = 0;
  if (const DWORD r = OpenPrivateKeyFromBinary(pData, dwLength, pszPassword, &pKey, &dwType, &dwDevice))
    return r;
  IPKICertificate* pCertificate = nullptr;
  // Until MakeCurrent the key belongs to this function alone, so a failure has to release it; the
  // record published earlier stays current.
  if (const DWORD r = FindAndCheckOwnCertificate(pKey, &pCertificate, pOwnerInfo)) {
    ReleaseKey(pKey);
    return r;
  }
  MakeCurrent(pKey, pCertificate);
  // Repeats the 64-byte test of OpenPrivateKeyFromBinary to tell the log whether the data named a
  // medium. The two limits have to change together.
  LogPrivateKeyRead(dwLength < 64, dwType, dwDevice, 0, pCertificate, nullptr);
  return 0;
}

DWORD ReadCurrentPrivateKeyFromMedium(DWORD dwTypeIndex, DWORD dwDeviceIndex, const char* pszPassword,
                                       OrvelOwnerInfo* pOwnerInfo) {
  if (pOwnerInfo != nullptr)
    pOwnerInfo->isFilled = 0;
  IPKIPrivateKey* pKey = nullptr;
  DWORD r = OpenPrivateKey(dwTypeIndex, dwDeviceIndex, pszPassword, OV_KEY_KIND_USER, nullptr, &pKey, nullptr,
                           nullptr, nullptr, nullptr);
  if (r != 0)
    return r;
  IPKICertificate* pCertificate = nullptr;
  if ((r = FindAndCheckOwnCertificate(pKey, &pCertificate, pOwnerInfo)) != 0) {
    ReleaseKey(pKey);
    return r;
  }
  // The record is filled in completely before Publish, since afterwards other threads may read it
  // without a lock.
  auto pRecord = NewRecord(pKey, pCertificate);
  pRecord->bFromDevice = (LONGLONG)dwTypeIndex >= 0 ? TRUE : FALSE;
  pRecord->dwType = dwTypeIndex;
  pRecord->dwDevice = dwDeviceIndex;
  IPKIPrivateKey* pTessgateKey = nullptr;
  // The certificate is written straight into the record, whose destructor will release it. The key
  // comes through a local because it needs an owner, and with none returned the read goes on
  // without a second key.
  ReadTessgatePrivateKey(pKey, pszPassword, &pTessgateKey, &pRecord->pTessgateCertificate);
  if (pTessgateKey != nullptr)
    pRecord->tessgateKey = std::make_shared<OwnedCurrentKey>(pTessgateKey);
  Publish(std::move(pRecord));
  LogPrivateKeyRead(TRUE, dwTypeIndex, dwDeviceIndex, 0, pCertificate, nullptr);
  return 0;
}

BOOL IsCurrentPrivateKeyFrom(DWORD dwTypeIndex, DWORD dwDeviceIndex) {
  const auto pCurrent = Current();
  // Records built by MakeCurrent leave the type and device at 0 and bFromDevice at FALSE. Without
  // the flag, a key from a container would match a question about type 0, device 0.
  return pCurrent && pCurrent->Key() != nullptr && pCurrent->bFromDevice && pCurrent->dwType == dwTypeIndex &&
                 pCurrent->dwDevice == dwDeviceIndex
             ? TRUE
             : FALSE;
}

BOOL FillOwnerInfoFromOwnCertificate(OrvelOwnerInfo* pOwnerInfo) {
  // Held to the end of the call, so the certificate can't be freed while its details are copied
  // out.
  const HeldKey key = HoldCurrentPrivateKey();
  SPKIFormats* pFormats = ThePKIFormats();
  if (pOwnerInfo == nullptr || key.Certificate() == nullptr || pFormats == nullptr)
    return FALSE;
  return pFormats->FillOwnerInfo(pOwnerInfo, key.Certificate());
}

void ResetCurrentPrivateKey() {
  // Runs before the key is dropped and outside s_currentLock, so the routine may itself ask for
  // the current key.
  if (s_pfnResetImplicitOperations != nullptr)
    s_pfnResetImplicitOperations();
  MakeCurrent(nullptr, nullptr);
}

void SetImplicitOperationsReset(void (*pfnReset)()) { s_pfnResetImplicitOperations = pfnReset; }
