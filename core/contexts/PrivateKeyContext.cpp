// ov: own unit (file-local names shared with other files)
#include "contexts/PrivateKeyContext.h"

#include <cstring>
#include <memory>

#include "certificates/CertificateFinders.h"
#include "certificates/KeyCertificateSearch.h"
#include "certificates/OwnCertificateSearch.h"
#include "certificates/TrustedListChecks.h"
#include "certificates/cmp/CMPStatusChange.h"
#include "contexts/OVContext.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/SPKIFormatsGuard.h"
#include "frame/FrameText.h"
#include "frame/LibraryState.h"
#include "frame/OperatorMessages.h"
#include "keys/CurrentPrivateKey.h"
#include "keys/KeyContainerExport.h"
#include "keys/KeyGeneration.h"
#include "keys/KeyMediaDevices.h"
#include "keys/KeyMediumChoice.h"
#include "keys/PrivateKeyMediaAccess.h"
#include "keys/PrivateKeyOpening.h"
#include "ovsign.h"
#include "providers/AlgorithmParametersBinding.h"
#include "tokenio/KeyMediaInterface.h"

namespace {

const DWORD kReadingProgress = 7;
// The room of a medium's password, its ending zero included.
const size_t kPasswordRoom = sizeof(OrvelKeyMedia{}.szPassword);

// Hands the code back so that a caller can report and return in one statement.
DWORD Report(const char* pszText, DWORD dwCode) {
  // The box follows the library's UI mode.
  ReportError(pszText, dwCode, FALSE);
  return dwCode;
}

const char* OpenFailureText() { return OV_TEXT("Виникла помилка при відкритті особистого ключа"); }
const char* DestroyFailureText() {
  return OV_TEXT("Виникла помилка при знищенні особистого ключа на носієві ключової інформації");
}
const char* OwnCertificateText() { return OV_TEXT("Виникла помилка при отриманні сертифіката особистого ключа"); }

// A password fits when it ends inside the medium's buffer: a longer one is
// refused rather than cut to another password.
bool PasswordFits(const char* pszPassword) {
  // strnlen stops at the room's end, so a field with no ending zero is not read past. In a room of
  // N bytes, N-1 characters fit and N do not. Null passes here; a caller that needs a password
  // tests for it separately.
  return pszPassword == nullptr || strnlen(pszPassword, kPasswordRoom) < kPasswordRoom;
}

// The own certificate's linked RSA certificate takes the place of a second
// key read beside it.
bool HasLinkedRSACertificate(IPKICertificate* pCertificate) {
  // The call must succeed and also give a certificate; success with a null result counts as no
  // linked certificate.
  PKIRef<IPKICertificate> rsa;
  return pCertificate->GetRSACertificate(rsa.out()) == 0 && rsa;
}

void ReleaseKey(IPKIPrivateKey*& pKey) {
  ReleasePrivateKey(pKey);
  pKey = nullptr;
}

// Builds the progress and failure texts for ReadFromKeyMedium. Opening has one failure text
// whatever the code, while reading picks its text by the code.
KeyMediumReading ContextKeyReading(bool bOpen, const KeyReadOptions& options) {
  if (bOpen)
    return {OV_TEXT("Відкриття особистого ключа"), kReadingProgress, options.bUIMode,
            [](DWORD) { return std::string(OpenFailureText()); }};
  return {OV_TEXT("Зчитування особистого ключа"), kReadingProgress, options.bUIMode,
          [](DWORD r) { return KeyReadFailureText(r, nullptr); }};
}

}  // namespace

// The reference keeps the owner alive for as long as this child exists, even after the caller has
// freed the owner's handle.
OVPrivateKeyContext::OVPrivateKeyContext(OVContext* pOwner) : m_pOwner(pOwner) {
  if (m_pOwner != nullptr)
    m_pOwner->AddRef();
}

OVPrivateKeyContext::~OVPrivateKeyContext() {
  ReleaseKey(m_pPrivateKey);
  m_OwnCertificate.Reset();
  ReleaseBinding(m_pNationalBinding);
  ReleaseBinding(m_pInternationalBinding);
  ReleaseDeviceKey();
  ReleaseKey(m_pSecondKey);
  m_SecondCertificate.Reset();
  // Given back last, since this may be the reference that keeps the owner alive.
  if (m_pOwner != nullptr)
    m_pOwner->Release();
}

// Takes a snapshot of the owner's parameters and providers, so a later SetParameter does not alter
// a read that already has its options.
KeyReadOptions KeyReadOptions::Of(const OVContext& owner) {
  KeyReadOptions o;
  o.dwCheckPrivateKey = owner.GetCheckPrivateKey();
  o.dwExportableContext = owner.GetExportableContext();
  o.dwUseCouplePrivateKey = owner.GetUseCouplePrivateKey();
  o.dwUseTessgatePrivateKey = owner.GetUseTessgatePrivateKey();
  o.pCSP = owner.GetCSP();
  o.pCSPI = owner.GetCSPI();
  return o;
}

void OVPrivateKeyContext::ReleaseDeviceKey() {
  // The device was opened for this context: its password-cache record goes
  // and it is closed with its last user.
  if (m_pDeviceKey != nullptr)
    ReleaseKeyDevice(m_pDeviceKey, TRUE);
  m_pDeviceKey = nullptr;
}

// Brings the context back to its empty state; the reads and OpenKeyOnDevice start with it, so one
// that fails does not leave the previous key in place. The second key and its certificate go too,
// through SetPrivateKey and SetOwnCertificate.
void OVPrivateKeyContext::Reset() {
  SetPrivateKey(nullptr);
  SetOwnCertificate(nullptr);
  m_RegistrationData.Release();
  ReleaseBinding(m_pNationalBinding);
  ReleaseBinding(m_pInternationalBinding);
  ReleaseDeviceKey();
  m_bExportable = false;
}

// Takes over the caller's reference. SetPrivateKey adds one for the context and the caller's is
// then dropped: a new key with a count of 1 goes to 2 and back to 1.
void OVPrivateKeyContext::AdoptPrivateKey(IPKIPrivateKey* pKey) {
  SetPrivateKey(pKey);
  ReleasePrivateKey(pKey);
}

void OVPrivateKeyContext::ReleaseBinding(AlgorithmParametersBinding*& pBinding) {
  // The binding's destructor gives back the parameters object it holds.
  delete pBinding;
  pBinding = nullptr;
}

// kOpenedKey asks for a key opened on its device instead of one read into memory, and kKeyOnly
// drops the demand for an own certificate. An exportable key read without a certificate therefore
// passes with kKeyOnly and fails with 0.
bool OVPrivateKeyContext::HasKey(DWORD dwFlags) const {
  if (m_pOwner == nullptr)
    return false;
  if ((dwFlags & kOpenedKey) != 0 ? m_pDeviceKey == nullptr : m_pPrivateKey == nullptr)
    return false;
  return (dwFlags & kKeyOnly) != 0 || bool(m_OwnCertificate);
}

// Tells whether the key can be used now, and reports a missing key to the user. The code output is
// optional and is OV_ERROR_BAD_CERTIFICATE when the key or a required certificate is absent.
bool OVPrivateKeyContext::CheckKeyAndCertificate(DWORD dwFlags, DWORD* pdwCode) {
  if (!HasKey(dwFlags)) {
    if (pdwCode != nullptr)
      *pdwCode = OV_ERROR_BAD_CERTIFICATE;
    TellPrivateKeyNotRead();
    return false;
  }
  // Reached without a certificate just when kKeyOnly was given, since HasKey has refused the other
  // cases.
  if (!m_OwnCertificate) {
    // A key-only check has nothing more to look at.
    if (pdwCode != nullptr)
      *pdwCode = 0;
    return true;
  }
  return CheckOwnCertificateUsable(m_OwnCertificate.get(), pdwCode) != FALSE;
}

// The second key counts when the caller asks for it, it is there, and the own certificate has no
// linked RSA certificate. In the other cases the two getters below fall back to the first key or
// certificate.
bool OVPrivateKeyContext::UsesSecond(DWORD dwUseSecond, bool bSecondThere) const {
  return dwUseSecond != 0 && bSecondThere && m_OwnCertificate && !HasLinkedRSACertificate(m_OwnCertificate.get());
}

// The pointer is borrowed: no reference is added, and it is good until the context's key is
// replaced or reset.
IPKIPrivateKey* OVPrivateKeyContext::GetPrivateKeyForUsage(DWORD dwUseSecond) const {
  return UsesSecond(dwUseSecond, m_pSecondKey != nullptr) ? m_pSecondKey : m_pPrivateKey;
}

IPKICertificate* OVPrivateKeyContext::GetCertificateForUsage(DWORD dwUseSecond) const {
  return UsesSecond(dwUseSecond, bool(m_SecondCertificate)) ? m_SecondCertificate.get() : m_OwnCertificate.get();
}

void OVPrivateKeyContext::SetPrivateKey(IPKIPrivateKey* pKey) {
  // The new reference is taken before the old one is dropped, so setting the key already held does
  // not destroy it on the way.
  if (pKey != nullptr)
    pKey->AddRef();
  ReleaseKey(m_pPrivateKey);
  m_pPrivateKey = pKey;
  // The second key was read beside the old first key and does not belong to the new one.
  ReleaseKey(m_pSecondKey);
}

// Adds a reference of its own, so the caller keeps his. The second certificate is dropped with the
// one it accompanied.
void OVPrivateKeyContext::SetOwnCertificate(IPKICertificate* pCertificate) {
  if (pCertificate != nullptr)
    pCertificate->AddRef();
  m_OwnCertificate = ov::RefHolder<IPKICertificate>(pCertificate);
  m_SecondCertificate.Reset();
}

// Unlike SetPrivateKey, this takes over the caller's references on both objects and adds none.
// Nulls are stored as no second key.
void OVPrivateKeyContext::SetSecondKey(IPKIPrivateKey* pKey, IPKICertificate* pCertificate) {
  ReleaseKey(m_pSecondKey);
  m_pSecondKey = pKey;
  m_SecondCertificate = ov::RefHolder<IPKICertificate>(pCertificate);
}

DWORD OVPrivateKeyContext::ReadPrivateKey(const OrvelKeyMedia* pMedium, const KeyReadOptions& options,
                                          OrvelOwnerInfo* pOwnerInfo) {
  // No name or label selects the medium's own key; the second key is looked for when the options
  // ask for it.
  return ReadFromMedium(pMedium, nullptr, nullptr, options, pOwnerInfo, options.dwUseTessgatePrivateKey != 0);
}

DWORD OVPrivateKeyContext::ReadNamedPrivateKey(const OrvelKeyMedia* pMedium, const char* pszName,
                                               const char* pszLabel, const KeyReadOptions& options,
                                               OrvelOwnerInfo* pOwnerInfo) {
  // A named key is read without a second key, whatever the options say.
  return ReadFromMedium(pMedium, pszName, pszLabel, options, pOwnerInfo, false);
}

// The common path of the medium reads: reset, check the password field, open the key on the
// medium, then let CompleteRead find its certificates. The password is checked before the medium
// is touched; a null medium is passed on for ReadFromKeyMedium to settle.
DWORD OVPrivateKeyContext::ReadFromMedium(const OrvelKeyMedia* pMedium, const char* pszName, const char* pszLabel,
                                          const KeyReadOptions& options, OrvelOwnerInfo* pOwnerInfo,
                                          bool bSecondKey) {
  Reset();
  if (pMedium != nullptr && !PasswordFits(pMedium->szPassword))
    return Report(KeyReadFailureText(OV_ERROR_BAD_PARAMETER, nullptr).c_str(), OV_ERROR_BAD_PARAMETER);
  // The callback must use the medium it is given and not pMedium, which may be null.
  return ReadFromKeyMedium(pMedium, ContextKeyReading(false, options), [&](const OrvelKeyMedia& medium) -> DWORD {
    IPKIPrivateKey* pKey = nullptr;
    DWORD r = OpenPrivateKey(medium.dwTypeIndex, medium.dwDevIndex, medium.szPassword, OV_KEY_KIND_USER, nullptr,
                             &pKey, nullptr, nullptr, pszName, pszLabel);
    if (r != 0)
      return r;
    // The opened key's reference passes to the context here, so CompleteRead can drop the key on
    // failure through SetPrivateKey alone.
    AdoptPrivateKey(pKey);
    // A null password tells CompleteRead not to look for a second key.
    return CompleteRead(options, pOwnerInfo, TRUE, medium.dwTypeIndex, medium.dwDevIndex,
                        bSecondKey ? medium.szPassword : nullptr);
  });
}

DWORD OVPrivateKeyContext::ReadPrivateKeyBinary(const BYTE* pData, DWORD dwLength, const char* pszPassword,
                                                const KeyReadOptions& options, OrvelOwnerInfo* pOwnerInfo) {
  Reset();
  const char* pszText = OV_TEXT("Виникла помилка при зчитуванні особистого ключа");
  // Null is tested separately because PasswordFits accepts it.
  if (pData == nullptr || pszPassword == nullptr || !PasswordFits(pszPassword))
    return Report(pszText, OV_ERROR_BAD_PARAMETER);
  IPKIPrivateKey* pKey = nullptr;
  DWORD dwType = 0, dwDevice = 0;
  // A container's failure is reported where it is opened.
  const BOOL bMedium = dwLength < 64 ? TRUE : FALSE;
  // Data under 64 bytes is handled as standing for a medium, whose type and device come back here:
  // 63 bytes take that way, 64 are a container. The distinction decides who reports a failure and
  // what the log record says.
  DWORD r = OpenPrivateKeyFromBinary(pData, dwLength, pszPassword, &pKey, &dwType, &dwDevice);
  if (r != 0)
    return bMedium ? Report(KeyReadFailureText(r, nullptr).c_str(), r) : r;
  AdoptPrivateKey(pKey);
  r = CompleteRead(options, pOwnerInfo, bMedium, dwType, dwDevice, nullptr);
  // A cancelled operation is returned without a report, as the user ended it.
  return r != 0 && r != OV_ERROR_CANCELED ? Report(pszText, r) : r;
}

// Finishes a read once the key is in the context. A two-party key is just checked; other keys get
// their own certificate, then a log record and, when a password is given, a second key. On failure
// the first key is taken out again, so HasKey does not accept a half-read context.
DWORD OVPrivateKeyContext::CompleteRead(const KeyReadOptions& options, OrvelOwnerInfo* pOwnerInfo, BOOL bHasMedium,
                                        DWORD dwType, DWORD dwDevice, const char* pszSecondKeyPassword) {
  if (options.dwUseCouplePrivateKey != 0) {
    // A two-party key has no certificate of its own.
    const DWORD r = CheckPrivateKeyObject(m_pPrivateKey);
    if (r != 0)
      SetPrivateKey(nullptr);
    return r;
  }
  // Being exportable switches off the certificate check even when CheckPrivateKey is set.
  const bool bExportable = options.dwExportableContext != 0;
  const DWORD r = FindCertificates(options.dwCheckPrivateKey != 0 && !bExportable, pOwnerInfo);
  if (r != 0) {
    // An ordinary key is of no use here without its certificate, so the read fails as a whole.
    if (!bExportable) {
      SetPrivateKey(nullptr);
      return r;
    }
    // An exportable key is read without one.
    if (pOwnerInfo != nullptr)
      pOwnerInfo->isFilled = 0;
    SetOwnCertificate(nullptr);
  }
  // CheckExportable later relies on this mark. The return skips the log record and the second key,
  // so an exportable context has neither.
  if (bExportable) {
    m_bExportable = true;
    return 0;
  }
  LogPrivateKeyRead(bHasMedium, dwType, dwDevice, 0, m_OwnCertificate.get(), this);
  if (pszSecondKeyPassword != nullptr) {
    IPKIPrivateKey* pSecond = nullptr;
    IPKICertificate* pSecondCertificate = nullptr;
    // No result is looked at: both pointers start as null, and a null second key makes UsesSecond
    // fall back to the first.
    ReadSecondPrivateKey(m_pPrivateKey, pszSecondKeyPassword, &pSecond, &pSecondCertificate);
    SetSecondKey(pSecond, pSecondCertificate);
  }
  return 0;
}

// Finds the certificate of the key already in the context, with or without checking it, and fills
// the owner's record when one is given. The old certificates are dropped first, so after a failure
// none is left.
DWORD OVPrivateKeyContext::FindCertificates(bool bCheck, OrvelOwnerInfo* pOwnerInfo) {
  if (m_pPrivateKey == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  SetOwnCertificate(nullptr);
  IPKICertificate* pFound = nullptr;
  DWORD r = 0;
  if (bCheck) {
    r = FindAndCheckOwnCertificate(m_pPrivateKey, &pFound, pOwnerInfo);
  } else {
    // Marked unfilled before the search, so that a failed search does not leave the caller with
    // stale owner data.
    if (pOwnerInfo != nullptr)
      pOwnerInfo->isFilled = 0;
    r = FindOwnCertificateOfKey(m_pPrivateKey, &pFound);
    if (r == 0 && pOwnerInfo != nullptr)
      m_pOwner->GetPKIFormats()->FillOwnerInfo(pOwnerInfo, pFound);
  }
  if (r != 0)
    return r;
  // The search's reference is taken over, so none is added as SetOwnCertificate would do.
  m_OwnCertificate = ov::RefHolder<IPKICertificate>(pFound);
  return 0;
}

bool OVPrivateKeyContext::WarnIfExpiring() {
  if (m_pOwner == nullptr) {
    TellPrivateKeyNotRead();
    return false;
  }
  return WarnKeyCertificateExpiry(m_pPrivateKey, m_OwnCertificate.get()) != FALSE;
}

// Opens the device without reading the key into memory: on success m_pDeviceKey is set while
// m_pPrivateKey stays null. Checks of such a context need kOpenedKey, and its certificate comes
// later from PrepareNamedPrivateKey.
DWORD OVPrivateKeyContext::OpenKeyOnDevice(const OrvelKeyMedia* pMedium, const KeyReadOptions& options) {
  Reset();
  if (pMedium != nullptr && !PasswordFits(pMedium->szPassword))
    return Report(OpenFailureText(), OV_ERROR_BAD_PARAMETER);
  return ReadFromKeyMedium(pMedium, ContextKeyReading(true, options), [&](const OrvelKeyMedia& medium) -> DWORD {
    // The device fills both bindings with its key's parameters; until then
    // they carry the providers' defaults.
    auto pNational = std::make_unique<AlgorithmParametersBinding>();
    auto pInternational = std::make_unique<AlgorithmParametersBinding>();
    AlgorithmParametersBinding::BindCSP(pNational.get(), options.pCSP, nullptr, 1, 0);
    AlgorithmParametersBinding::BindCSPI(pInternational.get(), options.pCSPI, nullptr, 1, 0);
    uint32_t bProtected = 0, bImplements = 0;
    IKMDeviceType* pDevice = nullptr;
    const DWORD r = OpenKeyMediaDevice(OV_KEY_KIND_USER, medium.dwTypeIndex, medium.dwDevIndex, medium.szPassword,
                                       &bProtected, TRUE, &pDevice, nullptr, FALSE, pNational.get(), nullptr,
                                       nullptr, &bImplements, pInternational.get());
    // On this return the unique_ptrs delete both bindings, and the context stays as Reset left it.
    if (r != 0)
      return r;
    // The members are set together after success, so a device in the context comes with both of
    // its bindings.
    m_pDeviceKey = pDevice;
    m_pNationalBinding = pNational.release();
    m_pInternationalBinding = pInternational.release();
    return 0;
  });
}

// Gives one own certificate per index with a reference the caller must release. The list is built
// anew at each call, so the numbering holds while the context's certificates stay the same.
DWORD OVPrivateKeyContext::EnumOwnCertificates(DWORD dwIndex, IPKICertificate** ppCertificate) {
  *ppCertificate = nullptr;
  if (!HasKey(0)) {
    TellPrivateKeyNotRead();
    return OV_ERROR_BAD_CERTIFICATE;
  }
  auto own = OwnCertificates(m_pOwner->GetPKIFormats(), m_OwnCertificate.get(), m_SecondCertificate.get());
  // The end of the list is returned unreported, being how a caller's loop normally stops.
  if (dwIndex >= own.size())
    return OV_ERROR_END_OF_ENUM;
  *ppCertificate = own[dwIndex].Detach();
  return 0;
}

// Returns the first own certificate that has the key kind and all the usage bits asked for; the
// caller gets a reference. Kind 0 accepts any kind and usage 0 any usage.
DWORD OVPrivateKeyContext::GetOwnCertificate(DWORD dwKeyKind, ULONGLONG qwKeyUsage, IPKICertificate** ppCertificate) {
  *ppCertificate = nullptr;
  if (!HasKey(0)) {
    TellPrivateKeyNotRead();
    return OV_ERROR_BAD_CERTIFICATE;
  }
  SPKIFormats* pFormats = m_pOwner->GetPKIFormats();
  // The return value says whether the certificate could be read, and pbFits whether it matches.
  // With usage bits 5, a request for 4 fits (5 & 4 is 4), but one for 6 does not (5 & 6 is 4, not
  // 6).
  auto fits = [&](IPKICertificate* pCertificate, bool* pbFits) -> bool {
    ULONGLONG qwBits = 0;
    DWORD dwKind = 0;
    if (!pFormats->GetCertificateKeyUsage(pCertificate, &qwBits) || pCertificate->GetPublicKeyKind(&dwKind) != 0)
      return false;
    *pbFits = (dwKeyKind == 0 || dwKind == dwKeyKind) && (qwBits & qwKeyUsage) == qwKeyUsage;
    return true;
  };
  for (DWORD i = 0;; ++i) {
    IPKICertificate* p = nullptr;
    const DWORD r = EnumOwnCertificates(i, &p);
    if (r == OV_ERROR_END_OF_ENUM)
      break;
    if (r != 0)
      return r;
    // The holder gives back the reference of a candidate that does not fit, on each way out of the
    // loop body.
    ov::RefHolder<IPKICertificate> candidate(p);
    bool bFits = false;
    // A certificate that cannot be read ends the search with an error instead of being passed
    // over.
    if (!fits(p, &bFits))
      return Report(OwnCertificateText(), OV_ERROR_DATA_FORMAT);
    if (bFits) {
      *ppCertificate = candidate.Detach();
      return 0;
    }
  }
  bool bSecondFits = false;
  // Tried when RSA is asked for by name and the list gave nothing. Here an unreadable certificate
  // counts as not fitting, and the search ends as not found.
  if (dwKeyKind == PKI_KEY_RSA && m_SecondCertificate && fits(m_SecondCertificate.get(), &bSecondFits) &&
      bSecondFits) {
    // The context keeps its own reference, so the caller needs another.
    m_SecondCertificate->AddRef();
    *ppCertificate = m_SecondCertificate.get();
    return 0;
  }
  return Report(OwnCertificateText(), OV_ERROR_CERTIFICATE_NOT_FOUND);
}

DWORD OVPrivateKeyContext::ChangeOwnCertificatesStatus(DWORD dwRequestKind, DWORD dwReasonIndex) {
  if (!HasKey(0)) {
    TellPrivateKeyNotRead();
    return OV_ERROR_BAD_CERTIFICATE;
  }
  return ChangeOwnCertificatesStatusByRequest(m_pPrivateKey, m_OwnCertificate.get(), dwRequestKind, dwReasonIndex);
}

DWORD OVPrivateKeyContext::GetOwnOrvelParams(OrvelParams** ppParams, BOOL bSilent) {
  if (!HasKey(0)) {
    TellPrivateKeyNotRead();
    return OV_ERROR_BAD_CERTIFICATE;
  }
  // m_RegistrationData belongs to the context and is shared with ModifyOwnOrvelParams; Reset
  // releases it, so data of one key does not pass to the next.
  return ReadOwnRegistrationData(m_pOwner->GetPKIFormats(), bSilent, m_pPrivateKey, m_OwnCertificate.get(),
                                 m_RegistrationData, ppParams);
}

DWORD OVPrivateKeyContext::ModifyOwnOrvelParams(const char* pszPhone, const char* pszEMail) {
  if (!HasKey(0)) {
    TellPrivateKeyNotRead();
    return OV_ERROR_BAD_CERTIFICATE;
  }
  return ChangeOwnRegistrationData(m_pPrivateKey, m_OwnCertificate.get(), m_RegistrationData, pszPhone, pszEMail,
                                   true);
}

namespace {

// The renewals check the key as the context's signing does.
std::function<RenewalKeyCheck()> UsableKeyCheck(OVPrivateKeyContext& key) {
  // The context is captured by reference, so the returned function must not outlive it. The code
  // is not asked for, because the renewal needs just the verdict.
  return [&key] {
    return key.CheckKeyAndCertificate(0, nullptr) ? RenewalKeyCheck::kUsable : RenewalKeyCheck::kUnusable;
  };
}

}  // namespace

// There is no HasKey test here: the check is handed on with the key and certificate.
DWORD OVPrivateKeyContext::MakeNewOwnCertificate(OwnCertificateRenewal& renewal) {
  return MakeNewOwnCertificateInPlace(m_pPrivateKey, m_OwnCertificate.get(), renewal, UsableKeyCheck(*this));
}

DWORD OVPrivateKeyContext::MakeNewOwnCertificateWithCR(const Blob* pRequests[kNewCertificateSlots]) {
  // Here the check runs before the call, since the function below is given no check of its own.
  if (const DWORD r = CheckOwnRenewal(UsableKeyCheck(*this)))
    return r;
  return ::MakeNewOwnCertificateWithCR(m_pPrivateKey, m_OwnCertificate.get(), nullptr, nullptr, pRequests, nullptr,
                                       nullptr, nullptr, nullptr);
}

// The return value says whether the question could be answered, and pbProtected holds the answer.
// The export and key-information methods call this first and so also get its test for a read key.
DWORD OVPrivateKeyContext::IsKeyMediumProtected(bool* pbProtected) {
  *pbProtected = false;
  if (!HasKey(kKeyOnly)) {
    TellPrivateKeyNotRead();
    return OV_ERROR_BAD_CERTIFICATE;
  }
  IKMDeviceType* pDevice = GetPrivateKeyDevice(m_pPrivateKey);
  // A key with no device behind it counts as not protected, and the call succeeds.
  if (pDevice == nullptr)
    return 0;
  // Asked of the device the key keeps open.
  uint32_t bProtected = 0;
  const DWORD r = OpenKeyMediaDevice(OV_KEY_KIND_USER, 0, 0, nullptr, &bProtected, FALSE, &pDevice, m_pPrivateKey,
                                     FALSE, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (r != 0)
    return Report(OV_TEXT("Виникла помилка при визначенні параметрів носія ключової інформації"), r);
  *pbProtected = bProtected != 0;
  return 0;
}

// Gives information on the key at an index, for a medium that is not protected.
DWORD OVPrivateKeyContext::EnumKeyInfo(DWORD dwIndex, DWORD* pdwCount, BYTE* pIDs, ULONGLONG* pqwKeyUsage) {
  bool bProtected = false;
  if (const DWORD r = IsKeyMediumProtected(&bProtected))
    return r;
  if (bProtected)
    return Report(OV_TEXT("Отримання інформації про особистий ключ з захищеного носія ключової інформації не "
                          "можливе"),
                  OV_ERROR_BAD_PARAMETER);
  DWORD r = FindPrivateKeyCertificate(m_pPrivateKey, nullptr, dwIndex, pdwCount, pIDs, pqwKeyUsage);
  // Past index 0 the end of the enumeration is the normal stop and is not reported. At index 0 it
  // means that nothing was found at all, which becomes OV_ERROR_DATA_FORMAT and is reported.
  if (r == OV_ERROR_END_OF_ENUM && dwIndex > 0)
    return r;
  if (r == OV_ERROR_END_OF_ENUM)
    r = OV_ERROR_DATA_FORMAT;
  return r == 0 ? 0 : Report(OV_TEXT("Виникла помилка при отриманні інформації про особистий ключ"), r);
}

DWORD OVPrivateKeyContext::GetCertificateFromKey(const BYTE* pKeyID, IPKICertificate** ppCertificate) {
  *ppCertificate = nullptr;
  bool bProtected = false;
  if (const DWORD r = IsKeyMediumProtected(&bProtected))
    return r;
  if (bProtected)
    return Report(OV_TEXT("Експорт особистого ключа з захищеного носія ключової інформації не можливий"),
                  OV_ERROR_BAD_PARAMETER);
  // Without a key identifier the own certificate is meant, and the caller gets a reference of his
  // own.
  if (pKeyID == nullptr) {
    if (!m_OwnCertificate)
      return Report(OV_TEXT("Виникла помилка при отриманні сертифіката"), OV_ERROR_BAD_PARAMETER);
    m_OwnCertificate->AddRef();
    *ppCertificate = m_OwnCertificate.get();
    return 0;
  }
  const TrustedListServices services = TheTrustedListServices();
  // The key and its own certificate are tried first; the wider search by identifier runs when that
  // gives nothing.
  DWORD r = FindKeyCertificateInList(services.pFormats, m_pPrivateKey, m_OwnCertificate.get(), pKeyID, ppCertificate);
  if (r != 0)
    r = FindCertificateByKeyID(services, pKeyID, ppCertificate, FALSE, 0);
  return r == 0 ? 0 : Report(OV_TEXT("Виникла помилка при пошуку сертифіката"), r);
}

// Passes when the medium is not protected and the key was read as exportable. The mark dates from
// the read, so changing "ExportableContext" afterwards does not open an already read key to
// export.
DWORD OVPrivateKeyContext::CheckExportable(BOOL bSilent) {
  bool bProtected = false;
  if (const DWORD r = IsKeyMediumProtected(&bProtected))
    return r;
  const char* pszText = nullptr;
  if (bProtected)
    pszText = OV_TEXT("Експорт особистого ключа з захищеного носія ключової інформації не можливий");
  else if (!m_bExportable)
    // The key was read to be used here, not to leave.
    pszText = OV_TEXT("Виникла помилка при експорті особистого ключа");
  if (pszText == nullptr)
    return 0;
  // Called directly because Report has no way to pass on bSilent.
  ReportError(pszText, OV_ERROR_BAD_PARAMETER, bSilent);
  return OV_ERROR_BAD_PARAMETER;
}

DWORD OVPrivateKeyContext::ExportKeyContainer(const char* pszPassword, DWORD dwCount, const BYTE* pIDs,
                                              Blob* pBlobs, BOOL bSilent) {
  if (const DWORD r = CheckExportable(bSilent))
    return r;
  // The callback exports under the password it is handed, which need not be the caller's pointer.
  return RunKeyContainerExport(pszPassword, false, bSilent, nullptr, [&](const char* pszUsed) {
    return ::ExportKeyContainer(m_pPrivateKey, pszUsed, dwCount, pIDs, pBlobs);
  });
}

DWORD OVPrivateKeyContext::ExportKeyContainerPFX(const char* pszPassword, DWORD dwCount, const BYTE* pIDs,
                                                 const uint32_t* pFlags, BOOL bWithCertificates, Blob* pBlob,
                                                 BOOL bSilent) {
  if (const DWORD r = CheckExportable(bSilent))
    return r;
  return RunKeyContainerExport(pszPassword, true, bSilent, nullptr, [&](const char* pszUsed) {
    // The own certificate may be null here, as an exportable read succeeds without one.
    return ::ExportKeyContainerPFX(m_pPrivateKey, m_OwnCertificate.get(), pszUsed, dwCount, pIDs, pFlags,
                                   bWithCertificates, pBlob);
  });
}

// Selects a named key on the device opened by OpenKeyOnDevice and gives the context its
// certificate. The old certificate goes first and the new one is stored last, so after a failure
// at any step HasKey(kOpenedKey) is false.
DWORD OVPrivateKeyContext::PrepareNamedPrivateKey(const char* pszName, const char* pszLabel,
                                                  const BYTE* pCertificate, DWORD dwLength) {
  const char* pszText = OV_TEXT("Виникла помилка при встановленні особистого ключа");
  SetOwnCertificate(nullptr);
  if (m_pDeviceKey == nullptr || m_pNationalBinding == nullptr)
    return Report(pszText, OV_ERROR_KEY_MEDIA_ACCESS);
  const Blob blob = {dwLength, const_cast<BYTE*>(pCertificate)};
  IPKICertificate* pDecoded = nullptr;
  if (pCertificate == nullptr || !m_pOwner->GetPKIFormats()->DecodeCertificate(&blob, &pDecoded) ||
      pDecoded == nullptr)
    return Report(pszText, OV_ERROR_DATA_FORMAT);
  // The holder releases the decoded certificate if the selection below fails.
  ov::RefHolder<IPKICertificate> decoded(pDecoded);
  if (const DWORD r = SelectNamedKey(m_pDeviceKey, pszName, pszLabel))
    return Report(pszText, r);
  m_OwnCertificate = std::move(decoded);
  return 0;
}

// Destroys the key on the device that the read key keeps open; a key without a device is refused
// as not supported. The key object itself stays in the context until it is reset or freed.
DWORD OVPrivateKeyContext::DestroyKeyOnDevice() {
  if (!HasKey(kKeyOnly)) {
    TellPrivateKeyNotRead();
    return OV_ERROR_BAD_CERTIFICATE;
  }
  IKMDeviceType* pDevice = GetPrivateKeyDevice(m_pPrivateKey);
  if (pDevice == nullptr)
    return Report(DestroyFailureText(), OV_ERROR_NOT_SUPPORTED);
  // The type, device number and password are empty because the already open device is passed.
  const DWORD r = ::DestroyKeyOnDevice(0, 0, nullptr, KM_KIND_USER_KEY, pDevice, nullptr, nullptr);
  return r == 0 ? 0 : Report(DestroyFailureText(), r);
}

// Works on a device opened by OpenKeyOnDevice, so a context whose key was merely read gets
// OV_ERROR_NOT_SUPPORTED. No certificate and no earlier PrepareNamedPrivateKey are needed.
DWORD OVPrivateKeyContext::DestroyNamedKey(const char* pszName) {
  if (m_pDeviceKey == nullptr)
    return Report(DestroyFailureText(), OV_ERROR_NOT_SUPPORTED);
  // The deletion selects the named key, and first makes sure it is there
  // to read.
  const DWORD r = ::DestroyKeyOnDevice(0, 0, nullptr, KM_KIND_USER_KEY, m_pDeviceKey, pszName, "");
  return r == 0 ? 0 : Report(DestroyFailureText(), r);
}
