// ov: own unit (file-local names shared with other files)
// The identity-card exports of the device contexts: the object frame on the
// device-context registry, then the card operation on the context's
// IDCardExtension (none: 65534).

#include "contexts/DeviceContext.h"
#include "contexts/IDCardOperations.h"
#include "formats/FormatsStartup.h"
#include "frame/FrameText.h"
#include "ovsign.h"

namespace {

// Every export below goes through here with a lambda for its card operation. The lambda gets the
// context's extension as it is, null included, since the card operations test for null themselves
// and answer with OV_ERROR_NOT_SUPPORTED. noexcept means that an exception reaching this level
// would end the process instead of crossing into the caller.
template <class Body>
DWORD WithIDCard(void* hContext, const char* pszMessage, Body&& body) noexcept {
  return WithDeviceContext(hContext, pszMessage,
                           [&](OVDeviceContext& context) -> DWORD { return body(context.IDCardExtension()); });
}

// The read, authentication and security-object texts each serve more than one export, so they are
// kept in one place.
const char* ReadText() { return OV_TEXT("Виникла помилка при зчитуванні даних з пристрою"); }
const char* AuthenticationText() { return OV_TEXT("Виникла помилка при виконанні автентифікації пристрою"); }
const char* SecurityObjectText() { return OV_TEXT("Виникла помилка при перевірці підпису даних"); }

}  // namespace

// Both passwords have to be non-null and at most 79 characters. Either one failing gives
// OV_ERROR_BAD_PARAMETER before the card is asked, even where the device has no card extension.
OVSIGN_API OVErrorCode OVDevCtxChangeIDCardPasswords(void* hContext, const char* pszPIN, const char* pszNewPIN) {
  return WithIDCard(hContext, OV_TEXT("Виникла помилка при зміні паролів доступу до пристрою"),
                    [&](IIDCardExtension* p) { return IDCardChangePasswords(p, pszPIN, pszNewPIN); });
}

// Text made only of digits and dots is taken as a server address, with dwValue beside it. Other
// text has to be the absolute path of an existing file inside the configured terminal folder.
OVSIGN_API OVErrorCode OVDevCtxAuthenticateIDCard(void* hContext, const char* pszAddressOrPath, DWORD dwValue) {
  return WithIDCard(hContext, AuthenticationText(),
                    [&](IIDCardExtension* p) { return IDCardAuthenticate(p, pszAddressOrPath, dwValue); });
}

// Certificate, chain, key and auxiliary data come from memory, with their lengths together in
// pdwLengths. All five pointers are required and dwOptions must not be 0, or the call gives
// OV_ERROR_BAD_PARAMETER.
OVSIGN_API OVErrorCode OVDevCtxInternalAuthenticateIDCard(void* hContext, const BYTE* pCertificate, const BYTE* pChain,
                                                          const BYTE* pKey, const BYTE* pAuxiliary,
                                                          const DWORD* pdwLengths, DWORD dwOptions) {
  return WithIDCard(hContext, AuthenticationText(), [&](IIDCardExtension* p) {
    return IDCardInternalAuthenticate(p, pCertificate, pChain, pKey, pAuxiliary, pdwLengths, dwOptions);
  });
}

// Like the call above, but with a signature in place of the key: pSign is required, while its
// length and the two reserved values are passed on to the card as given.
OVSIGN_API OVErrorCode OVDevCtxInternalAuthenticateIDCardWithIgnoringKey(
    void* hContext, const BYTE* pCertificate, const BYTE* pChain, const BYTE* pAuxiliary, const DWORD* pdwLengths,
    DWORD dwOptions, const BYTE* pSign, DWORD dwSignLength, DWORD dwReserved, DWORD dwReserved2) {
  return WithIDCard(hContext, AuthenticationText(), [&](IIDCardExtension* p) {
    return IDCardInternalAuthenticateWithIgnoringKey(p, pCertificate, pChain, pAuxiliary, pdwLengths, dwOptions, pSign,
                                                     dwSignLength, dwReserved, dwReserved2);
  });
}

// Call with dwIndex 0, 1, 2 and so on until OV_ERROR_END_OF_ENUM. pdwLength is required; a null
// ppData asks only for the length, otherwise the caller receives a library block and has to free
// it.
OVSIGN_API OVErrorCode OVDevCtxEnumIDCardData(void* hContext, BYTE bGroup, DWORD dwIndex, BYTE** ppData,
                                              DWORD* pdwLength) {
  return WithIDCard(hContext, ReadText(),
                    [&](IIDCardExtension* p) { return IDCardEnumData(ThePKIFormats(), p, bGroup, dwIndex, ppData, pdwLength); });
}

// Works for groups 32, 33 and 38, a smaller set than the data read takes. The date is written only
// on success, and the end of the list is OV_ERROR_END_OF_ENUM.
OVSIGN_API OVErrorCode OVDevCtxEnumIDCardDataChangeDate(void* hContext, BYTE bGroup, DWORD dwIndex,
                                                        SYSTEMTIME* pDate) {
  return WithIDCard(hContext, ReadText(),
                    [&](IIDCardExtension* p) { return IDCardEnumDataChangeDate(p, bGroup, dwIndex, pDate); });
}

// Both lengths are required, but either block may be left out by passing null; with both null the
// call returns the two lengths alone. Groups 32 to 34 and 38 are accepted.
OVSIGN_API OVErrorCode OVDevCtxEnumIDCardSignedData(void* hContext, BYTE bGroup, DWORD dwIndex, BYTE** ppData,
                                                    DWORD* pdwLength, BYTE** ppSign, DWORD* pdwSignLength) {
  return WithIDCard(hContext, OV_TEXT("Виникла помилка при зчитуванні підписаних даних з пристрою"),
                    [&](IIDCardExtension* p) {
                      return IDCardEnumSignedData(ThePKIFormats(), p, bGroup, dwIndex, ppData, pdwLength, ppSign, pdwSignLength);
                    });
}

// Walks the whole group itself, so there is no index: success means that the end of the list was
// reached with no signature refused.
OVSIGN_API OVErrorCode OVDevCtxVerifyIDCardData(void* hContext, BYTE bGroup) {
  return WithIDCard(hContext, OV_TEXT("Виникла помилка при перевірці підпису внутрішніх данних"),
                    [&](IIDCardExtension* p) { return IDCardVerifyData(p, bGroup); });
}

// Needs two contexts: the card comes from hContext and the signing key from hKeyContext. The card
// supplies the data, the key signs it, and both go back to the card.
OVSIGN_API OVErrorCode OVDevCtxUpdateIDCardData(void* hContext, void* hKeyContext, BYTE bGroup, DWORD dwFirst,
                                                DWORD dwSecond) {
  return WithIDCard(hContext, OV_TEXT("Виникла помилка при оновлені даних у пристрої"), [&](IIDCardExtension* p) {
    return IDCardUpdateData(p, hKeyContext, bGroup, dwFirst, dwSecond);
  });
}

// All four output pointers are required and go straight to the card. Groups 1 to 18 and 30 are
// taken, with the whole byte tested, so a group with its high bit set is refused.
OVSIGN_API OVErrorCode OVDevCtxValidateIDCardDataGroup(void* hContext, BYTE bGroup, BYTE* pHash, DWORD* pdwHashLength,
                                                       BYTE* pListedHash, DWORD* pdwListedHashLength) {
  return WithIDCard(hContext, OV_TEXT("Виникла помилка при перевірці відповідності даних геш значеням підписаних даних"),
                    [&](IIDCardExtension* p) {
                      return IDCardValidateDataGroup(p, bGroup, pHash, pdwHashLength, pListedHash,
                                                     pdwListedHashLength);
                    });
}

// Has the card check its security object, then reads that object and checks its signature in the
// library; both have to succeed.
OVSIGN_API OVErrorCode OVDevCtxVerifyIDCardSecurityObjectDocument(void* hContext, DWORD dwOptions) {
  return WithIDCard(hContext, SecurityObjectText(),
                    [&](IIDCardExtension* p) { return IDCardVerifySecurityObjectDocument(ThePKIFormats(), p, dwOptions); });
}

// The same two checks on an object the caller already holds, so it is not read from the card; null
// or empty data is refused.
OVSIGN_API OVErrorCode OVDevCtxVerifyIDCardSecurityObjectDocumentData(void* hContext, const BYTE* pData,
                                                                      DWORD dwLength, DWORD dwOptions) {
  return WithIDCard(hContext, SecurityObjectText(), [&](IIDCardExtension* p) {
    return IDCardVerifySecurityObjectDocumentData(ThePKIFormats(), p, pData, dwLength, dwOptions);
  });
}

// No length goes with pszText: a buffer of KM_IDCARD_ERROR_SIZE characters holds the longest text,
// the ending zero included.
OVSIGN_API OVErrorCode OVDevCtxGetIDCardLastVerifySecurityObjectDocumentError(void* hContext, char* pszText) {
  return WithIDCard(hContext, OV_TEXT("Виникла помилка при отриманні інформації про перевірку даних"),
                    [&](IIDCardExtension* p) { return IDCardGetLastVerifySecurityObjectDocumentError(p, pszText); });
}

// The challenge must be exactly KM_IDCARD_CHALLENGE_SIZE bytes. As in the data read, a null ppData
// asks for the length alone.
OVSIGN_API OVErrorCode OVDevCtxGetIDCardAACredentials(void* hContext, const BYTE* pChallenge, DWORD dwChallengeLength,
                                                      BYTE** ppData, DWORD* pdwLength) {
  return WithIDCard(hContext, OV_TEXT("Виникла помилка при отриманні підпису АА-протоколу з пристрою"),
                    [&](IIDCardExtension* p) {
                      return IDCardGetAACredentials(ThePKIFormats(), p, pChallenge, dwChallengeLength, ppData, pdwLength);
                    });
}

// The counterpart of the call above: give it the same challenge, the signature received and the
// public key, all of them non-empty.
OVSIGN_API OVErrorCode OVDevCtxVerifyIDCardAACredentials(void* hContext, const BYTE* pChallenge,
                                                         DWORD dwChallengeLength, const BYTE* pSign,
                                                         DWORD dwSignLength, const BYTE* pPublicKey,
                                                         DWORD dwPublicKeyLength) {
  return WithIDCard(hContext, OV_TEXT("Виникла помилка при перевірці підпису АА-протоколу пристрою"),
                    [&](IIDCardExtension* p) {
                      return IDCardVerifyAACredentials(p, pChallenge, dwChallengeLength, pSign, dwSignLength,
                                                       pPublicKey, dwPublicKeyLength);
                    });
}

// Surname and given names are required; the other four pointers reach the card as given. No buffer
// lengths are passed, so the caller has to provide enough room for the card's texts.
OVSIGN_API OVErrorCode OVDevCtxGetIDCardBasicUserInfo(void* hContext, char* pszSurname, char* pszGivenNames,
                                                      char* pszDateOfBirth, char* pszSex, char* pszNationality,
                                                      char* pszPlaceOfBirth) {
  return WithIDCard(hContext, OV_TEXT("Виникла помилка при отриманні інформації про власника пристрою"),
                    [&](IIDCardExtension* p) {
                      return IDCardGetBasicUserInfo(p, pszSurname, pszGivenNames, pszDateOfBirth, pszSex,
                                                    pszNationality, pszPlaceOfBirth);
                    });
}

// Document number and type are the required pair here. Again no lengths are passed, so the room in
// the buffers is up to the caller.
OVSIGN_API OVErrorCode OVDevCtxGetIDCardBasicInfo(void* hContext, char* pszDocumentNumber, char* pszDocumentType,
                                                  char* pszIssuingState, char* pszDateOfExpiry) {
  return WithIDCard(hContext, OV_TEXT("Виникла помилка при отриманні інформації про документ"),
                    [&](IIDCardExtension* p) {
                      return IDCardGetBasicInfo(p, pszDocumentNumber, pszDocumentType, pszIssuingState,
                                                pszDateOfExpiry);
                    });
}

// Surname and given name are required; the patronymic and the two Latin forms are handed on as
// given.
OVSIGN_API OVErrorCode OVDevCtxGetIDCardUserFullName(void* hContext, char* pszSurname, char* pszGivenName,
                                                     char* pszPatronymic, char* pszSurnameLatin,
                                                     char* pszGivenNameLatin) {
  return WithIDCard(hContext, OV_TEXT("Виникла помилка при отриманні імені власника пристрою"),
                    [&](IIDCardExtension* p) {
                      return IDCardGetUserFullName(p, pszSurname, pszGivenName, pszPatronymic, pszSurnameLatin,
                                                   pszGivenNameLatin);
                    });
}

OVSIGN_API OVErrorCode OVDevCtxGetIDCardUserDRFOCode(void* hContext, char* pszDRFOCode, char* pszUNZR,
                                                     char* pszRecordNumber) {
  return WithIDCard(hContext, OV_TEXT("Виникла помилка при отриманні ДРФО-кода власника пристрою"),
                    [&](IIDCardExtension* p) { return IDCardGetUserDRFOCode(p, pszDRFOCode, pszUNZR, pszRecordNumber); });
}

// Issuer and date of issue must not be null; the other two go to the card as given.
OVSIGN_API OVErrorCode OVDevCtxGetIDCardAdditionalInfo(void* hContext, char* pszIssuer, char* pszDateOfIssue,
                                                       char* pszPlaceOfIssue, char* pszAuthorityCode) {
  return WithIDCard(hContext, OV_TEXT("Виникла помилка при отриманні інформації про видавця документа"),
                    [&](IIDCardExtension* p) {
                      return IDCardGetAdditionalInfo(p, pszIssuer, pszDateOfIssue, pszPlaceOfIssue, pszAuthorityCode);
                    });
}

OVSIGN_API OVErrorCode OVDevCtxActivateIDCardESign(void* hContext) {
  return WithIDCard(hContext, OV_TEXT("Виникла помилка при активації додатку підпису ESign"),
                    [&](IIDCardExtension* p) { return IDCardActivateESign(p); });
}

OVSIGN_API OVErrorCode OVDevCtxGetIDCardVersion(void* hContext, DWORD* pdwVersion) {
  return WithIDCard(hContext, OV_TEXT("Виникла помилка при отриманні версії пристрою"),
                    [&](IIDCardExtension* p) { return IDCardGetVersion(p, pdwVersion); });
}

// The card extension makes the key, and the caller gets it in a library block that it has to free.
// The public key comes only when both ppPublicKey and pdwPublicKeyLength are given.
OVSIGN_API OVErrorCode OVDevCtxGenerateIDCardISPrivateKey(void* hContext, const char* pszHolder,
                                                          const char* pszAuthority, const char* pszEffectiveDate,
                                                          const char* pszExpiryDate, DWORD dwKeyBits, BYTE** ppKey,
                                                          DWORD* pdwKeyLength, BYTE** ppPublicKey,
                                                          DWORD* pdwPublicKeyLength) {
  return WithIDCard(hContext, OV_TEXT("Виникла помилка при перевірці підпису даних"), [&](IIDCardExtension* p) {
    return IDCardGenerateISPrivateKey(ThePKIFormats(), p, pszHolder, pszAuthority, pszEffectiveDate, pszExpiryDate, dwKeyBits, ppKey,
                                      pdwKeyLength, ppPublicKey, pdwPublicKeyLength);
  });
}
