/*
 * Carries out the identity-card operations behind the exports on an IIDCardExtension. The usual
 * order is to check the arguments, refuse an unsuitable group or a null extension as unsupported,
 * call the card, and turn its code into a library code through Refused or SecurityObjectRefused.
 * Reads of unknown length ask the card twice, first for the size and then for the bytes, and hand
 * out blocks from SPKIFormats that the caller frees. The library's own signature code verifies
 * signed data and signs updates, on top of what the card checks.
 */
#include "contexts/IDCardOperations.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <functional>

#include "SecureBuffer.h"
#include "SecureWipe.h"
#include "cms/signing/RawSignatures.h"
#include "cms/verification/VerificationBodies.h"
#include "contexts/ContextKeyFrame.h"
#include "contexts/ContextFrames.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/FrameText.h"
#include "ovsign.h"

namespace {

constexpr BYTE kSecurityObjectGroup = 29;
// Passwords are taken whole or refused: one over 79 characters is not cut.
constexpr size_t kPasswordSize = 80;

// Used for a missing extension and for a group outside the operation's set alike, so a caller sees
// one code for both.
DWORD Unsupported(const char* pszMessage) { return CtxFail(pszMessage, OV_ERROR_NOT_SUPPORTED); }

// Refused: the card's refusal as 17, reported.
DWORD Refused(const char* pszMessage, DWORD dwCard) {
  // 0 passes through, so a card call can be wrapped directly in a return. The card's own number
  // ends here: 5 and 9 would both come out as OV_ERROR_KEY_MEDIA.
  return dwCard == 0 ? 0 : CtxFail(pszMessage, OV_ERROR_KEY_MEDIA);
}

// A password copy the card gets, wiped when it goes; empty and false for
// one that is too long.
struct CardPassword {
  ov::SecureArray<kPasswordSize> text;
  bool ok = false;
  explicit CardPassword(const char* psz) {
    if (psz == nullptr) return;
    // strnlen looks at no more than 80 bytes. 79 characters leave room for the ending zero and are
    // taken; 80 or more stop here with ok still false.
    const size_t n = strnlen(psz, kPasswordSize);
    if (n >= kPasswordSize) return;
    memcpy(text.b, psz, n);
    text.b[n] = 0;
    ok = true;
  }
  const char* c_str() const { return reinterpret_cast<const char*>(text.b); }
};

// A length of 0 still asks for one byte, so an empty answer from the card gets a block too and
// null can stand for failure, be it no memory or no pFormats.
BYTE* NewBlock(SPKIFormats* pFormats, DWORD dwLength) {
  return pFormats != nullptr ? static_cast<BYTE*>(pFormats->AllocMemory(dwLength != 0 ? dwLength : 1)) : nullptr;
}

void FreeBlock(SPKIFormats* pFormats, BYTE* p, DWORD dwLength) {
  // Comes before pFormats is used: a block that was not made is null, and pFormats may be null
  // then too.
  if (p == nullptr) return;
  // Wiped before release, while the memory is still owned; dwLength must not be more than the
  // block holds.
  ov::SecureWipe(p, dwLength);
  pFormats->FreeMemory(p);
}

// The variable-length read: the length first, then, when the data is
// wanted, a library block filled by a second call.
DWORD ReadVariable(SPKIFormats* pFormats, const char* pszMessage, const std::function<DWORD(BYTE*, DWORD*)>& read, bool bEndIsSeven,
                   BYTE** ppData, DWORD* pdwLength) {
  DWORD dwLength = 0;
  DWORD r = read(nullptr, &dwLength);
  // The end of the list is an ordinary outcome for enumerations and is returned without a message.
  // Where bEndIsSeven is false, the same card code counts as a refusal.
  if (r == KM_IDCARD_END && bEndIsSeven) return OV_ERROR_END_OF_ENUM;
  if (r != 0) return Refused(pszMessage, r);
  *pdwLength = dwLength;
  if (ppData == nullptr) return 0;
  BYTE* pBlock = NewBlock(pFormats, dwLength);
  if (pBlock == nullptr) return CtxFail(pszMessage, OV_ERROR_MEMORY);
  // dwRead goes in as the room available and comes back as the bytes written. With a first length
  // of 100, an answer of 90 is accepted and returned as 90, while 120 is treated as a failure and
  // the block is released.
  DWORD dwRead = dwLength;
  r = read(pBlock, &dwRead);
  if (r != 0 || dwRead > dwLength) {
    FreeBlock(pFormats, pBlock, dwLength);
    return Refused(pszMessage, r != 0 ? r : KM_E_FAILED);
  }
  *ppData = pBlock;
  *pdwLength = dwRead;
  return 0;
}

std::string TerminalFolderSetting() {
  HKEY h = nullptr;
  // Without the key or a string value the result is an empty folder, which IDCardTerminalFile
  // refuses, so a missing setting allows no path.
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, OV_IDCARD_REG_PATH, 0, KEY_READ, &h) != ERROR_SUCCESS) return std::string();
  char sz[PATH_MAX] = "";
  // One byte less than the array is offered, so the zero written at the end below does not
  // overwrite text the registry returned.
  DWORD cb = sizeof sz - 1, type = 0;
  const bool ok = RegQueryValueEx(h, OV_IDCARD_TERMINAL_FOLDER_VALUE, nullptr, &type, reinterpret_cast<BYTE*>(sz),
                                  &cb) == ERROR_SUCCESS &&
                  type == REG_SZ;
  RegCloseKey(h);
  sz[sizeof sz - 1] = '\0';
  return ok ? std::string(sz) : std::string();
}

// Algorithms 7: a refusal carries the card's own account of it.
DWORD SecurityObjectRefused(IIDCardExtension* pCard, DWORD dwCard) {
  if (dwCard == 0) return 0;
  char szError[KM_IDCARD_ERROR_SIZE] = "";
  // If the account cannot be fetched either, the message goes out without a description. The zero
  // written to the last place next keeps the text inside the array when it is appended.
  if (pCard->GetLastVerifySecurityObjectDocumentError(szError) != 0) szError[0] = '\0';
  szError[sizeof szError - 1] = '\0';
  std::string message = OV_TEXT("Виникла помилка при перевірці підпису даних. Опис помилки: ");
  message += szError;
  ReportError(message.c_str(), 0, FALSE);
  return OV_ERROR_KEY_MEDIA;
}

// The security object's own signature, by the library's check of signed
// data that carries its content.
DWORD CheckSecurityObjectSignature(SPKIFormats* pFormats, const BYTE* pObject, DWORD dwLength) {
  BYTE* pContent = nullptr;
  DWORD dwContent = 0;
  // Besides checking the signature, this call hands back the content in pContent. Only the result
  // matters here, so the content is released whatever r is.
  const DWORD r = VerifyDataBody({nullptr, 0, true, &pContent, &dwContent}, 0, nullptr, pObject, dwLength, nullptr,
                                 FALSE, FALSE, nullptr, 0, FALSE, nullptr);
  if (pContent != nullptr) pFormats->FreeMemory(pContent);
  return r;
}

bool Missing(std::initializer_list<const void*> required) {
  for (const void* p : required)
    if (p == nullptr) return true;
  return false;
}

}  // namespace

bool IDCardGroupAccepted(IDCardGroupSet set, BYTE bGroup) {
  // Three of the sets ignore the high bit, so 0xA0 is judged as 32 while the card still gets 0xA0.
  // kValidated looks at the whole byte, so 0x81 is refused there though kData takes it as group 1.
  const BYTE n = bGroup & 0x7F;
  switch (set) {
    case IDCardGroupSet::kData:
      return (n >= 1 && n <= 18) || n == 29 || n == 30 || (n >= 32 && n <= 35) || n == 38;
    case IDCardGroupSet::kSigned:
      return (n >= 32 && n <= 34) || n == 38;
    case IDCardGroupSet::kUpdatable:
      return n == 32 || n == 33 || n == 38;
    case IDCardGroupSet::kValidated:
      return (bGroup >= 1 && bGroup <= 18) || bGroup == 30;
  }
  return false;
}

bool IDCardIsServerAddress(const char* pszText) {
  // The leading run of digits and dots has to reach the end of the text: 12.5/a stops at the slash
  // and is no address. The form of the address is not checked further.
  return pszText != nullptr && strspn(pszText, "0123456789.") == strlen(pszText);
}

std::string IDCardDirectoryOf(const std::string& path) {
  const size_t at = path.find_last_of("/\\");
  // Keeps the separator: for /t/a.bin the result is /t/, and for a bare name it is empty.
  return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

std::string IDCardTerminalFile(const char* pszPath, const std::string& folder) {
  if (pszPath == nullptr || *pszPath != '/' || folder.empty()) return std::string();
  // No step up is taken, even one that would land inside the folder again.
  const std::string path(pszPath);
  // Looks at each part between slashes. For /t/../x the parts are an empty one, t and then the two
  // dots, which end the call with an empty result. The whole part is compared, so a name that
  // merely begins with two dots passes.
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (path.compare(at, end - at, "..") == 0) return std::string();
    at = end + 1;
  }
  char canonicalFolder[PATH_MAX], canonicalPath[PATH_MAX];
  // realpath resolves links and needs both paths to exist, so the comparison below is between real
  // locations, and a link leading out of the folder counts as outside.
  if (realpath(folder.c_str(), canonicalFolder) == nullptr || realpath(pszPath, canonicalPath) == nullptr)
    return std::string();
  std::string within(canonicalFolder);
  // With the slash added, folder /t matches /t/a but not /tx/a. The size test also refuses the
  // folder itself.
  if (within.empty() || within.back() != '/') within += '/';
  const std::string file(canonicalPath);
  return file.size() > within.size() && file.compare(0, within.size(), within) == 0 ? file : std::string();
}

DWORD IDCardChangePasswords(IIDCardExtension* pCard, const char* pszPIN, const char* pszNewPIN) {
  const char* pszText = OV_TEXT("Виникла помилка при зміні паролів доступу до пристрою");
  CardPassword pin(pszPIN), newPin(pszNewPIN);
  if (!pin.ok || !newPin.ok) return CtxFail(pszText, OV_ERROR_BAD_PARAMETER);
  if (pCard == nullptr) return Unsupported(pszText);
  return Refused(pszText, pCard->ChangePasswords(pin.c_str(), newPin.c_str()));
}

DWORD IDCardAuthenticate(IIDCardExtension* pCard, const char* pszAddressOrPath, DWORD dwValue) {
  const char* pszText = OV_TEXT("Виникла помилка при виконанні автентифікації пристрою");
  if (pszAddressOrPath == nullptr) return CtxFail(pszText, OV_ERROR_BAD_PARAMETER);
  if (pCard == nullptr) return Unsupported(pszText);
  if (IDCardIsServerAddress(pszAddressOrPath)) {
    // The connection has to stand before Authenticate is called. Its failure has a text of its
    // own, so a failed connection is told apart from a card that refuses.
    if (pCard->ConnectEACServer(pszAddressOrPath, dwValue) != 0)
      return CtxFail(OV_TEXT("Виникла помилка при підключенню до EAC-сервера"), OV_ERROR_KEY_MEDIA);
    return Refused(pszText, pCard->Authenticate());
  }
  // A path reaches the card only from the terminal folder the settings name.
  const std::string file = IDCardTerminalFile(pszAddressOrPath, TerminalFolderSetting());
  if (file.empty()) return CtxFail(pszText, OV_ERROR_BAD_PARAMETER);
  // The card gets the resolved path and its folder, not the caller's text, so the path passed on
  // is the one that was compared. Authenticate follows only if the card took the files.
  const DWORD r = pCard->AuthenticateWithFiles(IDCardDirectoryOf(file).c_str(), file.c_str(), dwValue);
  return Refused(pszText, r != 0 ? r : pCard->Authenticate());
}

DWORD IDCardInternalAuthenticate(IIDCardExtension* pCard, const BYTE* pCertificate, const BYTE* pChain,
                                 const BYTE* pKey, const BYTE* pAuxiliary, const DWORD* pdwLengths, DWORD dwOptions) {
  const char* pszText = OV_TEXT("Виникла помилка при виконанні автентифікації пристрою");
  // These failures return the code directly, without a message. The check comes before the null
  // test of pCard, so wrong arguments show up even where there is no card extension.
  if (Missing({pCertificate, pChain, pKey, pAuxiliary, pdwLengths}) || dwOptions == 0) return OV_ERROR_BAD_PARAMETER;
  if (pCard == nullptr) return Unsupported(pszText);
  const DWORD r = pCard->InternalAuthenticate(pCertificate, pChain, pKey, pAuxiliary, pdwLengths, dwOptions);
  // A failure of the first step is kept as the result; Authenticate is asked only after a success.
  return Refused(pszText, r != 0 ? r : pCard->Authenticate());
}

DWORD IDCardInternalAuthenticateWithIgnoringKey(IIDCardExtension* pCard, const BYTE* pCertificate,
                                                const BYTE* pChain, const BYTE* pAuxiliary, const DWORD* pdwLengths,
                                                DWORD dwOptions, const BYTE* pSign, DWORD dwSignLength,
                                                DWORD dwReserved, DWORD dwReserved2) {
  const char* pszText = OV_TEXT("Виникла помилка при виконанні автентифікації пристрою");
  if (Missing({pCertificate, pChain, pAuxiliary, pdwLengths, pSign}) || dwOptions == 0)
    return OV_ERROR_BAD_PARAMETER;
  if (pCard == nullptr) return Unsupported(pszText);
  // The signature takes the place of the key, but the sequence stays the same: this step has to
  // succeed before Authenticate completes the exchange.
  const DWORD r = pCard->InternalAuthenticateWithIgnoringKey(pCertificate, pChain, pAuxiliary, pdwLengths, dwOptions,
                                                             pSign, dwSignLength, dwReserved, dwReserved2);
  return Refused(pszText, r != 0 ? r : pCard->Authenticate());
}

DWORD IDCardEnumData(SPKIFormats* pFormats, IIDCardExtension* pCard, BYTE bGroup, DWORD dwIndex, BYTE** ppData, DWORD* pdwLength) {
  const char* pszText = OV_TEXT("Виникла помилка при зчитуванні даних з пристрою");
  if (pdwLength == nullptr) return CtxFail(pszText, OV_ERROR_BAD_PARAMETER);
  if (!IDCardGroupAccepted(IDCardGroupSet::kData, bGroup) || pCard == nullptr) return Unsupported(pszText);
  // The lambda fixes group and index, so ReadVariable makes both calls for the same entry. The
  // true lets the end of the list through as OV_ERROR_END_OF_ENUM.
  return ReadVariable(
      pFormats, pszText, [&](BYTE* p, DWORD* pn) { return pCard->EnumData(bGroup, dwIndex, p, pn); }, true, ppData, pdwLength);
}

DWORD IDCardEnumDataChangeDate(IIDCardExtension* pCard, BYTE bGroup, DWORD dwIndex, SYSTEMTIME* pDate) {
  const char* pszText = OV_TEXT("Виникла помилка при зчитуванні даних з пристрою");
  if (pDate == nullptr) return CtxFail(pszText, OV_ERROR_BAD_PARAMETER);
  if (!IDCardGroupAccepted(IDCardGroupSet::kUpdatable, bGroup) || pCard == nullptr)
    return Unsupported(OV_TEXT("Виникла помилка при зчитуванні часу зміни даних з пристрою"));
  // The card writes to a local, so the caller's date stays untouched when the call fails.
  SYSTEMTIME date = {};
  const DWORD r = pCard->EnumDataChangeDate(bGroup, dwIndex, &date);
  if (r == KM_IDCARD_END) return OV_ERROR_END_OF_ENUM;
  if (r != 0) return Refused(pszText, r);
  *pDate = date;
  return 0;
}

DWORD IDCardEnumSignedData(SPKIFormats* pFormats, IIDCardExtension* pCard, BYTE bGroup, DWORD dwIndex, BYTE** ppData, DWORD* pdwLength,
                           BYTE** ppSign, DWORD* pdwSignLength) {
  const char* pszText = OV_TEXT("Виникла помилка при зчитуванні підписаних даних з пристрою");
  if (pdwLength == nullptr || pdwSignLength == nullptr) return CtxFail(pszText, OV_ERROR_BAD_PARAMETER);
  if (!IDCardGroupAccepted(IDCardGroupSet::kSigned, bGroup) || pCard == nullptr) return Unsupported(pszText);
  DWORD dwData = 0, dwSign = 0;
  DWORD r = pCard->EnumSignedData(bGroup, dwIndex, nullptr, &dwData, nullptr, &dwSign);
  if (r == KM_IDCARD_END) return OV_ERROR_END_OF_ENUM;
  if (r != 0) return Refused(pszText, r);
  *pdwLength = dwData;
  *pdwSignLength = dwSign;
  if (ppData == nullptr && ppSign == nullptr) return 0;
  // Both blocks are made even if the caller wants only one, as the second call asks the card for
  // both parts at once; the unwanted one is released at the end.
  BYTE* pData = NewBlock(pFormats, dwData);
  BYTE* pSign = NewBlock(pFormats, dwSign);
  DWORD dwDataRead = dwData, dwSignRead = dwSign;
  if (pData == nullptr || pSign == nullptr) {
    r = OV_ERROR_MEMORY;
  } else {
    // A failure of this second call becomes OV_ERROR_KEY_MEDIA, even for the end code, since the
    // first call found the entry. A length above the block's size is treated the same way.
    r = pCard->EnumSignedData(bGroup, dwIndex, pData, &dwDataRead, pSign, &dwSignRead);
    if (r == 0 && (dwDataRead > dwData || dwSignRead > dwSign)) r = KM_E_FAILED;
    if (r != 0) r = OV_ERROR_KEY_MEDIA;
  }
  // One place releases for all failures from here on. FreeBlock ignores null, so it fits the case
  // where just one of the two blocks was made.
  if (r != 0) {
    FreeBlock(pFormats, pData, dwData);
    FreeBlock(pFormats, pSign, dwSign);
    return CtxFail(pszText, r);
  }
  *pdwLength = dwDataRead;
  *pdwSignLength = dwSignRead;
  if (ppData != nullptr) *ppData = pData; else FreeBlock(pFormats, pData, dwData);
  if (ppSign != nullptr) *ppSign = pSign; else FreeBlock(pFormats, pSign, dwSign);
  return 0;
}

DWORD IDCardVerifyData(IIDCardExtension* pCard, BYTE bGroup) {
  const char* pszText = OV_TEXT("Виникла помилка при перевірці підпису внутрішніх данних");
  if (!IDCardGroupAccepted(IDCardGroupSet::kSigned, bGroup) || pCard == nullptr) return Unsupported(pszText);
  // Ends at the card's end code, at the first refusal or at the first signature that fails. With
  // three entries, 0, 1 and 2 are checked and the end code at 3 gives success.
  for (DWORD i = 0;; ++i) {
    DWORD dwData = 0, dwSign = 0;
    DWORD r = pCard->EnumSignedData(bGroup, i, nullptr, &dwData, nullptr, &dwSign);
    if (r == KM_IDCARD_END) return 0;
    if (r != 0) return Refused(pszText, r);
    ov::SecureBytes data(dwData), sign(dwSign);
    if (data.size() != dwData || sign.size() != dwSign) return CtxFail(pszText, OV_ERROR_MEMORY);
    r = pCard->EnumSignedData(bGroup, i, data.data(), &dwData, sign.data(), &dwSign);
    // Lengths above the buffers are refused before they reach the verification, which would
    // otherwise read past the end.
    if (r != 0 || dwData > data.size() || dwSign > sign.size()) return Refused(pszText, r != 0 ? r : KM_E_FAILED);
    r = OVRawVerifyData(data.data(), dwData, nullptr, sign.data(), dwSign, nullptr);
    if (r != 0) return CtxFail(pszText, r);
  }
}

DWORD IDCardUpdateData(IIDCardExtension* pCard, void* hKeyContext, BYTE bGroup, DWORD dwFirst, DWORD dwSecond) {
  const char* pszText = OV_TEXT("Виникла помилка при оновлені даних у пристрої");
  return WithSigningKey(hKeyContext, pszText, false, [&](const CtxSigningKey& key) -> DWORD {
    // Tested inside the key frame, so a key context that the frame refuses is answered before the
    // group or the card.
    if (!IDCardGroupAccepted(IDCardGroupSet::kUpdatable, bGroup) || pCard == nullptr) return Unsupported(pszText);
    IPKIPrivateKey* pKey = key.KeyFor(kCtxAlgorithmDSTU4145);
    IPKICertificate* pCertificate = key.CertificateFor(kCtxAlgorithmDSTU4145);
    SPKIFormats* pFormats = key.scope.pFormats;
    ULONGLONG qwBits = 0, qwAgreementBits = 0;
    BYTE keyID[32] = {}, agreementID[32] = {};
    // 32 bytes give 64 hex digits, and one more place holds the ending zero; the card is given 64
    // as the length.
    char szKeyID[2 * sizeof keyID + 1] = "";
    if (pFormats == nullptr ||
        !pFormats->GetPrivateKeyInfo(pKey, &qwBits, &qwAgreementBits, keyID, agreementID) ||
        !pFormats->FormatKeyIDHex(keyID, FALSE, szKeyID))
      return CtxFail(pszText, OV_ERROR_DATA_FORMAT);
    DWORD dwLength = 0;
    if (pCard->GetUpdateData(dwFirst, dwSecond, szKeyID, 2 * sizeof keyID, nullptr, &dwLength) != 0)
      return CtxFail(pszText, OV_ERROR_KEY_MEDIA);
    ov::SecureBytes data(dwLength);
    if (data.size() != dwLength) return CtxFail(pszText, OV_ERROR_MEMORY);
    if (pCard->GetUpdateData(dwFirst, dwSecond, szKeyID, 2 * sizeof keyID, data.data(), &dwLength) != 0 ||
        dwLength > data.size())
      return CtxFail(pszText, OV_ERROR_KEY_MEDIA);
    const Blob toSign = {dwLength, data.data()};
    Blob block = {0, nullptr};
    // The signature covers exactly the dwLength bytes from the second call, and WriteData below
    // sends those same bytes with it. Changing data in between would make the two disagree.
    if (DWORD r = MakeRawSignature(key.scope, pKey, pCertificate, &toSign, nullptr, RawSignatureLength::kField, &block)) {
      // Gives two messages, first for the signing and then for the update, both with the code r.
      CtxFail(OV_TEXT("Виникла помилка при підписі даних"), r);
      return CtxFail(pszText, r);
    }
    const DWORD r = pCard->WriteData(bGroup, 1, data.data(), dwLength, block.data, block.length);
    // Released after WriteData has used it and before the result is judged, so a refusal by the
    // card does not leak it.
    pFormats->FreeBlob(&block);
    return Refused(pszText, r);
  });
}

DWORD IDCardValidateDataGroup(IIDCardExtension* pCard, BYTE bGroup, BYTE* pHash, DWORD* pdwHashLength,
                              BYTE* pListedHash, DWORD* pdwListedHashLength) {
  const char* pszText = OV_TEXT("Виникла помилка при перевірці відповідності даних геш значеням підписаних даних");
  if (Missing({pHash, pdwHashLength, pListedHash, pdwListedHashLength})) return CtxFail(pszText, OV_ERROR_BAD_PARAMETER);
  if (!IDCardGroupAccepted(IDCardGroupSet::kValidated, bGroup) || pCard == nullptr) return Unsupported(pszText);
  return Refused(pszText, pCard->ValidateDataGroup(bGroup, pHash, pdwHashLength, pListedHash, pdwListedHashLength));
}

DWORD IDCardVerifySecurityObjectDocument(SPKIFormats* pFormats, IIDCardExtension* pCard, DWORD dwOptions) {
  const char* pszText = OV_TEXT("Виникла помилка при перевірці підпису даних");
  if (pCard == nullptr) return Unsupported(pszText);
  // The card goes first, and its refusal ends the call with the card's description. The library's
  // check follows on the object read from the card.
  DWORD r = SecurityObjectRefused(pCard, pCard->VerifySecurityObjectDocument(dwOptions));
  if (r != 0) return r;
  BYTE* pObject = nullptr;
  DWORD dwObject = 0;
  // Reads entry 0 of the group as an enumeration would, without a separate read path. The block it
  // gives belongs to this function and is released after the check.
  r = IDCardEnumData(pFormats, pCard, kSecurityObjectGroup, 0, &pObject, &dwObject);
  if (r == 0) {
    r = CheckSecurityObjectSignature(pFormats, pObject, dwObject);
    FreeBlock(pFormats, pObject, dwObject);
  }
  // An absent object is an error here, though an ordinary end for an enumeration, so the end code
  // becomes OV_ERROR_DATA_FORMAT with a message.
  return r == OV_ERROR_END_OF_ENUM ? CtxFail(pszText, OV_ERROR_DATA_FORMAT) : r;
}

DWORD IDCardVerifySecurityObjectDocumentData(SPKIFormats* pFormats, IIDCardExtension* pCard, const BYTE* pData, DWORD dwLength,
                                             DWORD dwOptions) {
  const char* pszText = OV_TEXT("Виникла помилка при перевірці підпису даних");
  if (pData == nullptr || dwLength == 0) return CtxFail(pszText, OV_ERROR_BAD_PARAMETER);
  if (pCard == nullptr) return Unsupported(pszText);
  const DWORD r = SecurityObjectRefused(pCard, pCard->VerifySecurityObjectDocumentData(pData, dwLength, dwOptions));
  return r != 0 ? r : CheckSecurityObjectSignature(pFormats, pData, dwLength);
}

DWORD IDCardGetLastVerifySecurityObjectDocumentError(IIDCardExtension* pCard, char* pszText) {
  const char* pszMessage = OV_TEXT("Виникла помилка при отриманні інформації про перевірку даних");
  if (pszText == nullptr) return CtxFail(pszMessage, OV_ERROR_BAD_PARAMETER);
  if (pCard == nullptr) return Unsupported(pszMessage);
  // The text lands in a local of full size, gets its ending zero, and only then goes to the caller
  // up to that zero. A failed call therefore leaves pszText as it was.
  char szError[KM_IDCARD_ERROR_SIZE] = "";
  const DWORD r = pCard->GetLastVerifySecurityObjectDocumentError(szError);
  if (r != 0) return Refused(pszMessage, r);
  szError[sizeof szError - 1] = '\0';
  memcpy(pszText, szError, strlen(szError) + 1);
  return 0;
}

DWORD IDCardGetAACredentials(SPKIFormats* pFormats, IIDCardExtension* pCard, const BYTE* pChallenge, DWORD dwChallengeLength, BYTE** ppData,
                             DWORD* pdwLength) {
  const char* pszText = OV_TEXT("Виникла помилка при отриманні підпису АА-протоколу з пристрою");
  if (pChallenge == nullptr || dwChallengeLength != KM_IDCARD_CHALLENGE_SIZE || pdwLength == nullptr)
    return CtxFail(pszText, OV_ERROR_BAD_PARAMETER);
  if (pCard == nullptr) return Unsupported(pszText);
  // The false is there because this is a single answer and no list, so the end code from the card
  // counts as a refusal.
  return ReadVariable(
      pFormats, pszText, [&](BYTE* p, DWORD* pn) { return pCard->GetAACredentials(pChallenge, dwChallengeLength, p, pn); },
      false, ppData, pdwLength);
}

DWORD IDCardVerifyAACredentials(IIDCardExtension* pCard, const BYTE* pChallenge, DWORD dwChallengeLength,
                                const BYTE* pSign, DWORD dwSignLength, const BYTE* pPublicKey,
                                DWORD dwPublicKeyLength) {
  const char* pszText = OV_TEXT("Виникла помилка при перевірці підпису АА-протоколу пристрою");
  if (pChallenge == nullptr || dwChallengeLength != KM_IDCARD_CHALLENGE_SIZE || pSign == nullptr ||
      dwSignLength == 0 || pPublicKey == nullptr || dwPublicKeyLength == 0)
    return CtxFail(pszText, OV_ERROR_BAD_PARAMETER);
  if (pCard == nullptr) return Unsupported(pszText);
  return Refused(pszText, pCard->VerifyAACredentials(pChallenge, dwChallengeLength, pSign, dwSignLength, pPublicKey,
                                                     dwPublicKeyLength));
}

namespace {

// The information records: the first two outputs required.
DWORD Information(IIDCardExtension* pCard, const char* pszText, const char* pszRefusal, const void* pFirst,
                  const void* pSecond, const std::function<DWORD()>& ask) {
  // Tests just the first two outputs; the rest are captured in ask and go to the card as given.
  // ask runs last, so it can use pCard without a test of its own.
  if (pFirst == nullptr || pSecond == nullptr) return CtxFail(pszText, OV_ERROR_BAD_PARAMETER);
  if (pCard == nullptr) return Unsupported(pszText);
  return Refused(pszRefusal, ask());
}

}  // namespace

DWORD IDCardGetBasicUserInfo(IIDCardExtension* pCard, char* pszSurname, char* pszGivenNames, char* pszDateOfBirth,
                             char* pszSex, char* pszNationality, char* pszPlaceOfBirth) {
  // Two texts are passed here: one for missing outputs or a missing extension, the other for the
  // card's refusal. The operations below give one text for both.
  return Information(pCard, OV_TEXT("Виникла помилка при отриманні інформації про власника пристрою"),
                     OV_TEXT("Виникла помилка при отриманні персональної інформації"), pszSurname, pszGivenNames,
                     [&] {
                       return pCard->GetBasicUserInfo(pszSurname, pszGivenNames, pszDateOfBirth, pszSex,
                                                      pszNationality, pszPlaceOfBirth);
                     });
}

DWORD IDCardGetBasicInfo(IIDCardExtension* pCard, char* pszDocumentNumber, char* pszDocumentType,
                         char* pszIssuingState, char* pszDateOfExpiry) {
  const char* pszText = OV_TEXT("Виникла помилка при отриманні інформації про документ");
  return Information(pCard, pszText, pszText, pszDocumentNumber, pszDocumentType, [&] {
    return pCard->GetBasicInfo(pszDocumentNumber, pszDocumentType, pszIssuingState, pszDateOfExpiry);
  });
}

DWORD IDCardGetUserFullName(IIDCardExtension* pCard, char* pszSurname, char* pszGivenName, char* pszPatronymic,
                            char* pszSurnameLatin, char* pszGivenNameLatin) {
  const char* pszText = OV_TEXT("Виникла помилка при отриманні імені власника пристрою");
  return Information(pCard, pszText, pszText, pszSurname, pszGivenName, [&] {
    return pCard->GetUserFullName(pszSurname, pszGivenName, pszPatronymic, pszSurnameLatin, pszGivenNameLatin);
  });
}

DWORD IDCardGetUserDRFOCode(IIDCardExtension* pCard, char* pszDRFOCode, char* pszUNZR, char* pszRecordNumber) {
  const char* pszText = OV_TEXT("Виникла помилка при отриманні ДРФО-кода власника пристрою");
  return Information(pCard, pszText, pszText, pszDRFOCode, pszUNZR,
                     [&] { return pCard->GetUserDRFOCode(pszDRFOCode, pszUNZR, pszRecordNumber); });
}

DWORD IDCardGetAdditionalInfo(IIDCardExtension* pCard, char* pszIssuer, char* pszDateOfIssue, char* pszPlaceOfIssue,
                              char* pszAuthorityCode) {
  const char* pszText = OV_TEXT("Виникла помилка при отриманні інформації про видавця документа");
  return Information(pCard, pszText, pszText, pszIssuer, pszDateOfIssue, [&] {
    return pCard->GetAdditionalInfo(pszIssuer, pszDateOfIssue, pszPlaceOfIssue, pszAuthorityCode);
  });
}

DWORD IDCardActivateESign(IIDCardExtension* pCard) {
  const char* pszText = OV_TEXT("Виникла помилка при активації додатку підпису ESign");
  if (pCard == nullptr) return Unsupported(pszText);
  return Refused(pszText, pCard->ActivateESign());
}

DWORD IDCardGetVersion(IIDCardExtension* pCard, DWORD* pdwVersion) {
  const char* pszText = OV_TEXT("Виникла помилка при отриманні версії пристрою");
  if (pdwVersion == nullptr) return CtxFail(pszText, OV_ERROR_BAD_PARAMETER);
  if (pCard == nullptr) return Unsupported(pszText);
  return Refused(pszText, pCard->GetVersion(pdwVersion));
}

DWORD IDCardGenerateISPrivateKey(SPKIFormats* pFormats, IIDCardExtension* pCard, const char* pszHolder, const char* pszAuthority,
                                 const char* pszEffectiveDate, const char* pszExpiryDate, DWORD dwKeyBits,
                                 BYTE** ppKey, DWORD* pdwKeyLength, BYTE** ppPublicKey, DWORD* pdwPublicKeyLength) {
  const char* pszText = OV_TEXT("Виникла помилка при генерації особистого ключа інспекційної станції");
  if (Missing({pszHolder, pszAuthority, pszEffectiveDate, pszExpiryDate, ppKey, pdwKeyLength}))
    return CtxFail(OV_TEXT("Виникла помилка при перевірці підпису даних"), OV_ERROR_BAD_PARAMETER);
  if (pCard == nullptr) return Unsupported(pszText);
  // The public key counts as wanted only if both its outputs are given; with just one of them it
  // is treated as not asked for, and that output stays unset.
  const bool bSecond = ppPublicKey != nullptr && pdwPublicKeyLength != nullptr;
  BYTE *pKey = nullptr, *pPublic = nullptr;
  DWORD dwKey = 0, dwPublic = 0;
  const DWORD r = pCard->GenerateISPrivateKey(pszHolder, pszAuthority, pszEffectiveDate, pszExpiryDate, dwKeyBits,
                                              &pKey, &dwKey, bSecond ? &pPublic : nullptr,
                                              bSecond ? &dwPublic : nullptr);
  if (r != 0) return Refused(pszText, r);
  // The key arrives in memory that goes back to the card extension, so it is copied into library
  // blocks that the caller can free in the usual way.
  BYTE* pKeyBlock = NewBlock(pFormats, dwKey);
  BYTE* pPublicBlock = bSecond ? NewBlock(pFormats, dwPublic) : nullptr;
  const bool bMade = pKeyBlock != nullptr && (!bSecond || pPublicBlock != nullptr);
  if (bMade) {
    memcpy(pKeyBlock, pKey, dwKey);
    if (bSecond) memcpy(pPublicBlock, pPublic, dwPublic);
  }
  // Handed back whether or not the copy was made, and only after it, because nothing below uses
  // the card's memory.
  pCard->FreeMemory(pKey, dwKey);
  if (pPublic != nullptr) pCard->FreeMemory(pPublic, dwPublic);
  if (!bMade) {
    FreeBlock(pFormats, pKeyBlock, dwKey);
    FreeBlock(pFormats, pPublicBlock, dwPublic);
    return CtxFail(pszText, OV_ERROR_MEMORY);
  }
  *ppKey = pKeyBlock;
  *pdwKeyLength = dwKey;
  // The outputs are set only now that no failure can follow, so a caller that asked for both keys
  // gets both or neither.
  if (bSecond) {
    *ppPublicKey = pPublicBlock;
    *pdwPublicKeyLength = dwPublic;
  }
  return 0;
}
