// The exports that manage the named keys of a key medium for a library
// context or a private-key context: whether one exists, its destruction,
// password and key information, the names on a medium, the generation of a
// named key with its requests (rebuilt for the owner when registration data
// come, and opened at once in a new key context when asked), and binding an
// opened key context to a named key; and new certificates for a named key
// through the authority's CMP server. The key-media work is the key
// manager's, the key generation's and the renewal's, as for the library's
// own keys.

#include <cstring>
#include <new>
#include <string>

#include "SecureWipe.h"
#include "contexts/ContextFrames.h"
#include "contexts/PrivateKeyContext.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/FrameText.h"
#include "frame/GUIDialogsKeyMedia.h"
#include "keys/CAPrivateKeyManager.h"
#include "keys/CurrentPrivateKey.h"
#include "keys/KeyExportSupport.h"
#include "keys/KeyLayer.h"
#include "keys/NewCertificateForCaller.h"
#include "keys/OrvelRequest.h"
#include "keys/PrivateKeyGeneration.h"
#include "keys/PrivateKeyOpening.h"

namespace {

// These texts go both to the context frames and to CtxFail, so a failure is reported under the
// same operation wherever it is found.
const char* ExistsText() {
  return OV_TEXT("Виникла помилка при визначенні параметрів носія ключової інформації");
}
const char* DestroyText() {
  return OV_TEXT("Виникла помилка при знищенні особистого ключа на носієві ключової інформації");
}
const char* ChangePasswordText() {
  return OV_TEXT("Виникла помилка при зміні паролю доступу до особистого ключа на носієві ключової інформації");
}
const char* KeyInfoText() {
  return OV_TEXT("Виникла помилка при отриманні інформації про особистий ключ з носія ключової інформації");
}
const char* EnumText() { return OV_TEXT("Виникла помилка при переліченні ос. ключів на носії ключової інформації"); }
const char* GenerateText() { return OV_TEXT("Виникла помилка при генерації особистого ключа"); }
const char* PrepareText() { return OV_TEXT("Виникла помилка при встановленні особистого ключа"); }

// The copy of the caller's medium the key-media layer gets, so that the
// caller's record stays as it was; wiped when it goes. A password that does
// not end inside its field is refused, never cut.
class MediumCopy {
 public:
  // There are three outcomes: a null record is good and stays null, an unterminated password is
  // bad, and anything else is copied.
  explicit MediumCopy(const OrvelKeyMedia* pCaller) {
    if (pCaller == nullptr)
      return;
    // The search is bounded by the field, and the copy has a field of the same size, so the strcpy
    // below can neither read past the source nor overrun the target.
    m_bGood = memchr(pCaller->szPassword, '\0', sizeof pCaller->szPassword) != nullptr;
    if (!m_bGood)
      return;
    m_medium.dwTypeIndex = pCaller->dwTypeIndex;
    m_medium.dwDevIndex = pCaller->dwDevIndex;
    strcpy(m_medium.szPassword, pCaller->szPassword);
    // The pointer leads into this very object, which is why copying is deleted: a copied object
    // would point at the password of the first one.
    m_pMedium = &m_medium;
  }
  // Runs on every way out of the owning scope, so early returns need no wipe of their own.
  ~MediumCopy() { ov::SecureWipe(&m_medium, sizeof m_medium); }
  MediumCopy(const MediumCopy&) = delete;
  MediumCopy& operator=(const MediumCopy&) = delete;

  // Test this before Get(): a refused medium also yields null there, which would be taken for a
  // request to ask the operator.
  bool Good() const { return m_bGood; }
  // Null: the key-media layer asks the operator.
  const OrvelKeyMedia* Get() const { return m_pMedium; }

 private:
  OrvelKeyMedia m_medium = {};
  const OrvelKeyMedia* m_pMedium = nullptr;
  // Stays true for a null record, since a missing medium is allowed.
  bool m_bGood = true;
};

// The named-key texts the key-media layer gets: when either is given both
// are, an absent one empty, since that layer selects a named key only with
// both and would otherwise work on the medium's own key.
struct NamedKeyTexts {
  // Both pointers are borrowed from the caller or lead to a literal, so the caller's texts must
  // outlive their use.
  const char* pszName;
  const char* pszLabel;
  // A name "k1" with a null label becomes "k1" and "", while two nulls stay null and select the
  // medium's own key.
  NamedKeyTexts(const char* pszGivenName, const char* pszGivenLabel)
      : pszName(pszGivenName), pszLabel(pszGivenLabel) {
    if (pszName == nullptr && pszLabel == nullptr)
      return;
    if (pszName == nullptr)
      pszName = "";
    if (pszLabel == nullptr)
      pszLabel = "";
  }
};

// The frame of the four medium operations: a key manager of the named key
// over the copied medium, for this call only.
template <class Operation>
DWORD WithNamedKeyManager(void* hContext, const OrvelKeyMedia* pMedium, const char* pszName, const char* pszLabel,
                          const char* pszText, Operation&& operation) noexcept {
  // The operation receives the manager, the copied medium (null when the operator is to be asked)
  // and the silent flag; its result is returned as it is, so it reports its own parameter errors.
  return WithLibraryContext(hContext, pszText, [&](OVContext&) -> DWORD {
    MediumCopy medium(pMedium);
    if (!medium.Good())
      return CtxFail(pszText, OV_ERROR_BAD_PARAMETER);
    const NamedKeyTexts texts(pszName, pszLabel);
    // Declared after the medium copy and therefore destroyed before it: the password is wiped only
    // when the manager is gone.
    CAPrivateKeyManager manager(texts.pszName, texts.pszLabel);
    return operation(manager, medium.Get(), IsExportSilent());
  });
}

// One request output of the caller: data, size and the file-name buffer.
struct RequestOut {
  // The data pointer alone decides whether the request is wanted. A size pointer is then
  // compulsory, which GenerateNamedKey checks before it makes a key.
  BYTE** ppData;
  DWORD* pdwLength;
  char* pszName;
  bool Wanted() const { return ppData != nullptr; }
};

// Everything one named-key generation is asked for; what an export lacks is
// 0 or null.
struct NamedGeneration {
  // OVCtxGenerateNamedPrivateKey2Ex fills this structure by position. Many neighbours share a
  // type, so a changed field order would still compile there and silently swap values.
  const OrvelKeyMedia* pMedium;
  const char* pszName;
  const char* pszLabel;
  // Zero or not is all that counts: any other value than 0 turns on bStandardOIDs in the
  // generation.
  uint32_t dwOption;
  DWORD dwDSTUType, dwSignKind, dwKEPKind;
  const char* pszDSTUPath;
  DWORD dwInternational, dwRSAKind;
  const char* pszRSAPath;
  DWORD dwECDSAKind;
  const char* pszECDSAPath;
  const OrvelInfo* pInfo;
  const char* pszExtKeyUsages;
  // Null when the caller wants no key context; the new key is then not opened after the
  // generation.
  void** phKeyContext;
  // The slot order is fixed: 0 signature, 1 key agreement, 2 RSA, 3 ECDSA. The same index is used
  // for the blobs and the wanted pointers in GenerateNamedKey.
  RequestOut requests[kOwnerRequestSlots];
};

// The request blobs of one generation, freed unless handed out.
struct GeneratedRequests {
  // Zeroed at the start, so the destructor can tell filled slots from untouched ones whichever
  // return is taken.
  Blob blobs[kOwnerRequestSlots] = {};
  ~GeneratedRequests() {
    for (Blob& b : blobs)
      if (b.data != nullptr && ThePKIFormats() != nullptr)
        ThePKIFormats()->FreeBlob(&b);
  }
};

// The new key in a new key context of the context, entered into its key
// table and the registry; null (nothing left behind) when either refuses.
OVPrivateKeyContext* OpenInNewKeyContext(OVContext& context, IPKIPrivateKey* pKey) {
  // The non-throwing form turns lack of memory into a null result, which the caller maps to
  // OV_ERROR_MEMORY.
  auto* pKeyContext = new (std::nothrow) OVPrivateKeyContext(&context);
  if (pKeyContext == nullptr)
    return nullptr;
  // This reference belongs to the hold on the next line, which covers the object while it is
  // entered into the two tables and on the early returns.
  pKeyContext->AddRef();
  CtxHold hold{pKeyContext};
  if (!context.AddChild(OVContext::kKeyTable, pKeyContext))
    return nullptr;
  // The second of two entries: when it is refused the first must be taken back, or the context
  // would keep a child that the registry does not know.
  if (!PrivateKeyContextRegistry()->AddChild(pKeyContext, &context)) {
    context.RemoveChild(OVContext::kKeyTable, pKeyContext);
    return nullptr;
  }
  // Attached only after both entries succeeded, so a refusal leaves pKey untouched. The caller
  // still releases its own reference in either case.
  pKeyContext->SetPrivateKey(pKey);
  return pKeyContext;
}

// The generation body the four generate exports share. From the core's
// success on the new key is on the medium: later failures leave it there.
DWORD GenerateNamedKey(OVContext& context, NamedGeneration& a) {
  // All checks of the arguments come before GeneratePrivateKeyCore, because a refusal after it
  // would leave a new key on the medium.
  const BOOL bSilent = IsExportSilent();
  // Accepted versions are 1 to 3; 0 and 4 are refused. The data are not used until the key exists,
  // so a wrong version has to be caught here.
  if (a.pInfo != nullptr && (a.pInfo->version < 1 || a.pInfo->version > 3))
    return CtxFail(GenerateText(), OV_ERROR_BAD_PARAMETER);
  for (const RequestOut& r : a.requests)
    if (r.Wanted() && r.pdwLength == nullptr)
      return CtxFail(GenerateText(), OV_ERROR_BAD_PARAMETER);
  // The list takes 8192 characters; a longer text is refused, never cut.
  if (a.pszExtKeyUsages != nullptr && strnlen(a.pszExtKeyUsages, kMaxExtKeyUsageText + 1) > kMaxExtKeyUsageText)
    return CtxFail(GenerateText(), OV_ERROR_BAD_PARAMETER);
  // Kept in a local string because the rebuild below gets a pointer into it; an empty list is
  // passed there as null.
  const std::string usages = ExtKeyUsageList(a.pszExtKeyUsages, kMaxExtKeyUsageText, true);
  // Must live until the generation is over: g takes a pointer to the password inside this copy,
  // not a copy of it.
  MediumCopy medium(a.pMedium);
  if (!medium.Good())
    return CtxFail(GenerateText(), OV_ERROR_BAD_PARAMETER);

  // Declared before the pointers into it. A return on failure frees whatever requests had been
  // made by then.
  GeneratedRequests made;
  Blob* const wanted[kOwnerRequestSlots] = {
      a.requests[0].Wanted() ? &made.blobs[0] : nullptr, a.requests[1].Wanted() ? &made.blobs[1] : nullptr,
      a.requests[2].Wanted() ? &made.blobs[2] : nullptr, a.requests[3].Wanted() ? &made.blobs[3] : nullptr};
  // The description holds mostly borrowed pointers: to the medium copy, the request slots and the
  // caller's texts and paths. None of these may go before the core returns.
  PrivateKeyGeneration g;
  g.dwKeyKind = OV_KEY_KIND_USER;
  // Without a medium the operator chooses one, and the type, device and password fields below are
  // left at their defaults.
  g.bChooseMedium = medium.Get() == nullptr ? TRUE : FALSE;
  if (medium.Get() != nullptr) {
    g.dwTypeIndex = medium.Get()->dwTypeIndex;
    g.dwDevIndex = medium.Get()->dwDevIndex;
    g.pszPassword = medium.Get()->szPassword;
  }
  g.dwDSTUKeyType = a.dwDSTUType;
  // Kinds from 4 on are raised by one: 4 names the parameter file.
  g.dwSignatureKind = a.dwSignKind >= 4 ? a.dwSignKind + 1 : a.dwSignKind;
  // Passed on as given, unlike the signature kind above, where 3 stays 3 but 4 becomes 5.
  g.dwKeyAgreementKind = a.dwKEPKind;
  g.pszDSTUDirectory = a.pszDSTUPath;
  g.dwInternational = a.dwInternational;
  g.dwRSAKind = a.dwRSAKind;
  g.pszRSADirectory = a.pszRSAPath;
  g.dwECDSAKind = a.dwECDSAKind;
  g.pszECDSADirectory = a.pszECDSAPath;
  // From here to the ECDSA name, each slot gives a blob pointer, null when not wanted, and the
  // caller's name buffer. The buffer is passed on even when the blob is not wanted.
  g.pSignatureRequest = wanted[0];
  g.pszSignatureRequestName = a.requests[0].pszName;
  g.pKeyAgreementRequest = wanted[1];
  g.pszKeyAgreementRequestName = a.requests[1].pszName;
  g.pRSARequest = wanted[2];
  g.pszRSARequestName = a.requests[2].pszName;
  g.pECDSARequest = wanted[3];
  g.pszECDSARequestName = a.requests[3].pszName;
  g.bSilent = bSilent;
  g.bAddValueToNames = TRUE;
  // Completes a half-given pair, so that a name without a label still selects the named key and
  // not the medium's own.
  const NamedKeyTexts texts(a.pszName, a.pszLabel);
  g.pszNamedKey = texts.pszName;
  g.pszNamedKeyLabel = texts.pszLabel;
  g.bStandardOIDs = a.dwOption != 0 ? TRUE : FALSE;
  // The core is asked for the key object only when the owner's data or a key context need it;
  // otherwise this stays null.
  IPKIPrivateKey* pNewKey = nullptr;
  if (a.pInfo != nullptr || a.phKeyContext != nullptr)
    g.ppKey = &pNewKey;
  // The steps from here on are chained through r: a failure skips the remaining work but still
  // reaches the release and the rebinding below.
  DWORD r = GeneratePrivateKeyCore(g);
  if (r == 0 && a.pInfo != nullptr)
    r = RebuildOwnerRequests(ThePKIFormats(), pNewKey, *a.pInfo, usages.empty() ? nullptr : usages.c_str(), wanted, bSilent);
  // Opening comes after the rebuild, so a failed rebuild leaves no key context entered in the
  // tables.
  OVPrivateKeyContext* pKeyContext = nullptr;
  if (r == 0 && a.phKeyContext != nullptr) {
    pKeyContext = OpenInNewKeyContext(context, pNewKey);
    // Unreported: the key is on the medium, only its context is missing.
    if (pKeyContext == nullptr)
      r = OV_ERROR_MEMORY;
  }
  // The key context holds its own reference.
  ReleasePrivateKey(pNewKey);
  // Reached after success and failure alike, since a failed later step does not undo the key
  // already written to the medium.
  RebindCurrentPrivateKey();
  // The caller's key context, data and size variables are written only past this point, so a
  // failure leaves them as they were. The name buffers are the exception, as the core received
  // them directly.
  if (r != 0)
    return r;
  if (a.phKeyContext != nullptr)
    *a.phKeyContext = pKeyContext;
  // Only wanted slots are handed out, and their size pointers were checked at the top, so nothing
  // in this loop can fail for a missing argument.
  for (size_t i = 0; i < kOwnerRequestSlots; ++i)
    if (wanted[i] != nullptr)
      HandOutBlob(wanted[i], a.requests[i].ppData, a.requests[i].pdwLength);
  return 0;
}

// Puts the shared body into the library-context frame under the generation text.
DWORD GenerateInContext(void* hContext, NamedGeneration& a) noexcept {
  return WithLibraryContext(hContext, GenerateText(),
                            [&](OVContext& context) -> DWORD { return GenerateNamedKey(context, a); });
}

// The key-context frame of the exports on an opened key.
template <class Body>
DWORD WithNamedKeyContext(void* hKeyContext, const char* pszText, Body&& body) noexcept {
  // Looks the handle up as a key context in the key table and the registry, the two places
  // OpenInNewKeyContext enters it. The body gets only the key, as the exports on an opened key do
  // not need the library context.
  return WithChild<OVPrivateKeyContext>(PrivateKeyContextRegistry, OVContext::kKeyTable, hKeyContext, pszText,
                                        [&](OVContext&, OVPrivateKeyContext& key) -> DWORD { return body(key); });
}

}  // namespace

OV_EXPORT OVErrorCode OVCtxIsNamedPrivateKeyExists(void* hContext, const OrvelKeyMedia* pKeyMedia,
                                                   const char* pszName, const char* pszLabel, uint32_t* pdwExists) {
  return WithNamedKeyManager(hContext, pKeyMedia, pszName, pszLabel, ExistsText(),
                             [&](CAPrivateKeyManager& manager, const OrvelKeyMedia* pMedium, BOOL bSilent) -> DWORD {
                               // Checked before the medium is touched, so a call that could not
                               // deliver its answer does no work.
                               if (pdwExists == nullptr)
                                 return CtxFail(ExistsText(), OV_ERROR_BAD_PARAMETER);
                               // A local result keeps the caller's variable unchanged on failure;
                               // on success any value but 0 is given out as 1.
                               uint32_t bExists = 0;
                               const DWORD r = manager.IsPrivateKeyExists(pMedium, &bExists, bSilent, 0, nullptr,
                                                                          nullptr);
                               if (r == 0)
                                 *pdwExists = bExists ? 1 : 0;
                               return r;
                             });
}

OV_EXPORT OVErrorCode OVCtxDestroyNamedPrivateKey(void* hContext, const OrvelKeyMedia* pKeyMedia,
                                                  const char* pszName, const char* pszLabel) {
  return WithNamedKeyManager(hContext, pKeyMedia, pszName, pszLabel, DestroyText(),
                             [&](CAPrivateKeyManager& manager, const OrvelKeyMedia* pMedium, BOOL bSilent) {
                               return manager.DestroyPrivateKey(pMedium, bSilent, 0, nullptr, nullptr);
                             });
}

OV_EXPORT OVErrorCode OVCtxChangeNamedPrivateKeyPassword(void* hContext, const OrvelKeyMedia* pKeyMedia,
                                                         const char* pszName, const char* pszLabel,
                                                         const char* pszNewPassword) {
  return WithNamedKeyManager(hContext, pKeyMedia, pszName, pszLabel, ChangePasswordText(),
                             [&](CAPrivateKeyManager& manager, const OrvelKeyMedia* pMedium, BOOL bSilent) {
                               // The new password goes to the manager as the caller gave it; only
                               // the current one, inside the medium record, is copied and wiped
                               // here.
                               return manager.ChangePrivateKeyPassword(pMedium, pszNewPassword, bSilent, 0, nullptr,
                                                                       nullptr);
                             });
}

OV_EXPORT OVErrorCode OVCtxGetNamedPrivateKeyInfo(void* hContext, const OrvelKeyMedia* pKeyMedia,
                                                  const char* pszName, const char* pszLabel, BYTE** ppKeyInfo,
                                                  DWORD* pdwKeyInfoLength) {
  return WithNamedKeyManager(hContext, pKeyMedia, pszName, pszLabel, KeyInfoText(),
                             [&](CAPrivateKeyManager& manager, const OrvelKeyMedia* pMedium, BOOL bSilent) -> DWORD {
                               if (ppKeyInfo == nullptr || pdwKeyInfoLength == nullptr)
                                 return CtxFail(KeyInfoText(), OV_ERROR_BAD_PARAMETER);
                               // Starts empty and is handed out only on success, so on failure the
                               // caller's pointer and size keep their old values.
                               Blob info = {0, nullptr};
                               const DWORD r = manager.GetKeyInfo(pMedium, &info, bSilent, 0, nullptr, nullptr);
                               if (r == 0)
                                 HandOutBlob(&info, ppKeyInfo, pdwKeyInfoLength);
                               return r;
                             });
}

OV_EXPORT OVErrorCode OVCtxEnumNamedPrivateKeys(void* hContext, const OrvelKeyMedia* pKeyMedia, DWORD dwIndex,
                                                char* pszName) {
  // Does not use the named-key frame, because no single key is selected. It therefore has to
  // settle a null medium itself, where the other operations leave that to the key manager.
  return WithLibraryContext(hContext, EnumText(), [&](OVContext&) -> DWORD {
    if (pszName == nullptr)
      return CtxFail(EnumText(), OV_ERROR_BAD_PARAMETER);
    MediumCopy copy(pKeyMedia);
    if (!copy.Good())
      return CtxFail(EnumText(), OV_ERROR_BAD_PARAMETER);
    // Declared outside the branch because pMedium may point to it until the enumeration call has
    // returned.
    OrvelKeyMedia chosen = {};
    const OrvelKeyMedia* pMedium = copy.Get();
    if (pMedium == nullptr) {
      // The dialog writes its choice, password included, straight into the local record through
      // these pointers.
      const KeyMediaChoice choice = {&chosen.dwTypeIndex, &chosen.dwDevIndex, chosen.szPassword};
      const DWORD r = ShowKeyMediaDialog(nullptr, 0, 0, nullptr, choice, nullptr);
      if (r != 0) {
        // Wiped on this way out too, since the dialog may have filled in the password before it
        // failed.
        ov::SecureWipe(&chosen, sizeof chosen);
        return CtxFail(OV_TEXT("Виникла помилка при виборі носія ключової інформації"), r);
      }
      pMedium = &chosen;
    }
    // One call gives one name: dwIndex picks it and the caller's buffer receives it.
    const DWORD r =
        EnumNamedPrivateKeys(pMedium->dwTypeIndex, pMedium->dwDevIndex, pMedium->szPassword, dwIndex, nullptr, pszName);
    // Must follow the enumeration, which reads the password through pMedium. When the caller gave
    // a medium this record is still all zero, and the copy is wiped by its own destructor.
    ov::SecureWipe(&chosen, sizeof chosen);
    // The end of the enumeration is an expected answer for a caller that steps through the
    // indexes, so it is returned without being reported as an error.
    return r == OV_ERROR_END_OF_ENUM ? r : CtxReported(EnumText(), r);
  });
}

OV_EXPORT OVErrorCode OVCtxGenerateNamedPrivateKey(
    void* hContext, const OrvelKeyMedia* pKeyMedia, const char* pszName, const char* pszLabel, DWORD dwDSTUType,
    DWORD dwSignKind, DWORD dwKEPKind, const char* pszDSTUParametersPath, DWORD dwInternational, DWORD dwRSAKind,
    const char* pszRSAParametersPath, BYTE** ppSignRequest, DWORD* pdwSignRequestLength, char* pszSignRequestName,
    BYTE** ppKEPRequest, DWORD* pdwKEPRequestLength, char* pszKEPRequestName, BYTE** ppRSARequest,
    DWORD* pdwRSARequestLength, char* pszRSARequestName) {
  // The two nulls stand for registration data and extended key usages, so the requests stay as the
  // generation made them.
  return OVCtxGenerateNamedPrivateKeyEx(hContext, pKeyMedia, pszName, pszLabel, dwDSTUType, dwSignKind, dwKEPKind,
                                        pszDSTUParametersPath, dwInternational, dwRSAKind, pszRSAParametersPath,
                                        nullptr, nullptr, ppSignRequest, pdwSignRequestLength, pszSignRequestName,
                                        ppKEPRequest, pdwKEPRequestLength, pszKEPRequestName, ppRSARequest,
                                        pdwRSARequestLength, pszRSARequestName);
}

OV_EXPORT OVErrorCode OVCtxGenerateNamedPrivateKeyEx(
    void* hContext, const OrvelKeyMedia* pKeyMedia, const char* pszName, const char* pszLabel, DWORD dwDSTUType,
    DWORD dwSignKind, DWORD dwKEPKind, const char* pszDSTUParametersPath, DWORD dwInternational, DWORD dwRSAKind,
    const char* pszRSAParametersPath, const OrvelInfo* pInfo, const char* pszExtKeyUsages, BYTE** ppSignRequest,
    DWORD* pdwSignRequestLength, char* pszSignRequestName, BYTE** ppKEPRequest, DWORD* pdwKEPRequestLength,
    char* pszKEPRequestName, BYTE** ppRSARequest, DWORD* pdwRSARequestLength, char* pszRSARequestName) {
  // Fills in what this older parameter set lacks: option 0, ECDSA kind 0 with no path, no key
  // context and no ECDSA request. The other values pass through unchanged.
  return OVCtxGenerateNamedPrivateKey2Ex(hContext, pKeyMedia, pszName, pszLabel, 0, dwDSTUType, dwSignKind, dwKEPKind,
                                         pszDSTUParametersPath, dwInternational, dwRSAKind, pszRSAParametersPath, 0,
                                         nullptr, pInfo, pszExtKeyUsages, nullptr, ppSignRequest,
                                         pdwSignRequestLength, pszSignRequestName, ppKEPRequest, pdwKEPRequestLength,
                                         pszKEPRequestName, ppRSARequest, pdwRSARequestLength, pszRSARequestName,
                                         nullptr, nullptr, nullptr);
}

OV_EXPORT OVErrorCode OVCtxGenerateNamedPrivateKey2(
    void* hContext, const OrvelKeyMedia* pKeyMedia, const char* pszName, const char* pszLabel, uint32_t dwOption,
    DWORD dwDSTUType, DWORD dwSignKind, DWORD dwKEPKind, const char* pszDSTUParametersPath, DWORD dwInternational,
    DWORD dwRSAKind, const char* pszRSAParametersPath, DWORD dwECDSAKind, const char* pszECDSAParametersPath,
    const OrvelInfo* pInfo, const char* pszExtKeyUsages, BYTE** ppSignRequest, DWORD* pdwSignRequestLength,
    char* pszSignRequestName, BYTE** ppKEPRequest, DWORD* pdwKEPRequestLength, char* pszKEPRequestName,
    BYTE** ppRSARequest, DWORD* pdwRSARequestLength, char* pszRSARequestName, BYTE** ppECDSARequest,
    DWORD* pdwECDSARequestLength, char* pszECDSARequestName) {
  // Differs from the export it calls only in the null for the key context, so the new key is not
  // left open.
  return OVCtxGenerateNamedPrivateKey2Ex(
      hContext, pKeyMedia, pszName, pszLabel, dwOption, dwDSTUType, dwSignKind, dwKEPKind, pszDSTUParametersPath,
      dwInternational, dwRSAKind, pszRSAParametersPath, dwECDSAKind, pszECDSAParametersPath, pInfo, pszExtKeyUsages,
      nullptr, ppSignRequest, pdwSignRequestLength, pszSignRequestName, ppKEPRequest, pdwKEPRequestLength,
      pszKEPRequestName, ppRSARequest, pdwRSARequestLength, pszRSARequestName, ppECDSARequest, pdwECDSARequestLength,
      pszECDSARequestName);
}

OV_EXPORT OVErrorCode OVCtxGenerateNamedPrivateKey2Ex(
    void* hContext, const OrvelKeyMedia* pKeyMedia, const char* pszName, const char* pszLabel, uint32_t dwOption,
    DWORD dwDSTUType, DWORD dwSignKind, DWORD dwKEPKind, const char* pszDSTUParametersPath, DWORD dwInternational,
    DWORD dwRSAKind, const char* pszRSAParametersPath, DWORD dwECDSAKind, const char* pszECDSAParametersPath,
    const OrvelInfo* pInfo, const char* pszExtKeyUsages, void** phKeyContext, BYTE** ppSignRequest,
    DWORD* pdwSignRequestLength, char* pszSignRequestName, BYTE** ppKEPRequest, DWORD* pdwKEPRequestLength,
    char* pszKEPRequestName, BYTE** ppRSARequest, DWORD* pdwRSARequestLength, char* pszRSARequestName,
    BYTE** ppECDSARequest, DWORD* pdwECDSARequestLength, char* pszECDSARequestName) {
  // The order must match the fields of NamedGeneration, and the four groups at the end must keep
  // the slot order signature, key agreement, RSA, ECDSA.
  NamedGeneration a{pKeyMedia,
                    pszName,
                    pszLabel,
                    dwOption,
                    dwDSTUType,
                    dwSignKind,
                    dwKEPKind,
                    pszDSTUParametersPath,
                    dwInternational,
                    dwRSAKind,
                    pszRSAParametersPath,
                    dwECDSAKind,
                    pszECDSAParametersPath,
                    pInfo,
                    pszExtKeyUsages,
                    phKeyContext,
                    {{ppSignRequest, pdwSignRequestLength, pszSignRequestName},
                     {ppKEPRequest, pdwKEPRequestLength, pszKEPRequestName},
                     {ppRSARequest, pdwRSARequestLength, pszRSARequestName},
                     {ppECDSARequest, pdwECDSARequestLength, pszECDSARequestName}}};
  return GenerateInContext(hContext, a);
}

OV_EXPORT OVErrorCode OVCtxDestroyNamedPrivateKeyEx(void* hKeyContext) {
  return WithNamedKeyContext(hKeyContext, DestroyText(), [&](OVPrivateKeyContext& key) {
    // The destruction works on the key this context has open, so neither a medium nor a name is
    // needed.
    return CtxReported(DestroyText(), key.DestroyKeyOnDevice());
  });
}

OV_EXPORT OVErrorCode OVCtxDestroyNamedPrivateKey2(void* hKeyContext, const char* pszName) {
  return WithNamedKeyContext(hKeyContext, DestroyText(), [&](OVPrivateKeyContext& key) {
    // Here the key context serves as the way to the medium, and the name says which key goes.
    return CtxReported(DestroyText(), key.DestroyNamedKey(pszName));
  });
}

OV_EXPORT OVErrorCode OVCtxPrepareNamedPrivateKey(void* hKeyContext, const char* pszName, const char* pszLabel,
                                                  const BYTE* pCertificate, DWORD dwCertificateLength) {
  return WithNamedKeyContext(hKeyContext, PrepareText(), [&](OVPrivateKeyContext& key) {
    // The result is returned directly, without the CtxReported step the two destroy exports above
    // use.
    return key.PrepareNamedPrivateKey(pszName, pszLabel, pCertificate, dwCertificateLength);
  });
}

OV_EXPORT OVErrorCode OVCtxMakeNewNamedCertificate(
    void* hContext, const OrvelKeyMedia* pKeyMedia, const char* pszName, const char* pszLabel,
    const BYTE* pContainer, DWORD dwContainerLength, const char* pszPassword, DWORD dwSignKeyType, DWORD dwSignKind,
    BOOL bNoSeparateKEPKey, DWORD dwKEPKind, const char* pszParametersPath, DWORD dwInternational,
    DWORD dwInternationalKind, const char* pszInternationalPath, const OrvelKeyMedia* pNewKeyMedia,
    const char* pszNewName, const char* pszNewLabel, const char* pszNewPassword, BYTE** ppNewContainer,
    DWORD* pdwNewContainerLength) {
  return WithLibraryContext(hContext, GenerateText(), [&](OVContext&) -> DWORD {
    // The container is asked for by its data pointer; its size must come
    // with it.
    if (ppNewContainer != nullptr && pdwNewContainerLength == nullptr)
      return CtxFail(GenerateText(), OV_ERROR_BAD_PARAMETER);
    // Filled by position, so the order must follow the fields of NewKeyDescription.
    const NewKeyDescription keys = {dwSignKeyType,     dwSignKind,      bNoSeparateKEPKey,   dwKEPKind,
                                    pszParametersPath, dwInternational, dwInternationalKind, pszInternationalPath};
    // A single output with its blob still empty; the count of 1 in the call below must match this
    // array.
    NewCertificateOutput outputs[] = {{ppNewContainer, pdwNewContainerLength, {0, nullptr}}};
    // The current and the new key are completed independently: a new name "k2" without a label
    // gets "", while the current pair may stay null for the medium's own key.
    const NamedKeyTexts current(pszName, pszLabel), next(pszNewName, pszNewLabel);
    // Holds borrowed pointers only, so the caller's four texts have to stay valid until the
    // renewal returns.
    RenewalKeyNames names;
    names.pszName = current.pszName;
    names.pszLabel = current.pszLabel;
    names.pszNewName = next.pszName;
    names.pszNewLabel = next.pszLabel;
    // The international kind and path travel twice, inside keys and as arguments of their own.
    // Both are taken from keys, so the two cannot differ.
    return MakeNewCertificateForCaller(pKeyMedia, pContainer, dwContainerLength, pszPassword, keys,
                                       keys.dwInternationalKind, keys.pszInternationalPath, pNewKeyMedia,
                                       pszNewPassword, outputs, 1, names);
  });
}
