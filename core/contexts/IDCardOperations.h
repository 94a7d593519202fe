#ifndef OVSIGN_CONTEXTS_IDCARDOPERATIONS_H
#define OVSIGN_CONTEXTS_IDCARDOPERATIONS_H

// The identity-card operations of a device context, on the card's
// IDCardExtension (null when the context holds none: 65534). The card does
// the card-level protocols; these add the argument checks, the data groups
// each operation takes, library memory for what varies in length, the
// library's own checks of the signatures the card keeps, and the reports.
// Every body reports its failure with the operation's text (the end of an
// enumeration, 7, is not reported) and returns the code.

#include <string>

#include "formats/SPKIFormats.h"
#include "tokenio/KeyMediaInterface.h"
#include "winport.h"

// The groups each operation takes (bit 7 passes through unless stated).
enum class IDCardGroupSet {
  kData,       // enumerate data: 1-18, 29, 30, 32-35, 38
  kSigned,     // enumerate signed data, verify internal data: 32-34, 38
  kUpdatable,  // change dates, update: 32, 33, 38
  kValidated,  // validate against the security object: the whole byte 1-18 or 30
};
bool IDCardGroupAccepted(IDCardGroupSet set, BYTE bGroup);

// Where the terminal's certificate files must lie: the setting "IDCardTerminalFolder" under
// HKEY_LOCAL_MACHINE\...\Libraries\Sign\Parameters.
#define OV_IDCARD_REG_PATH "SOFTWARE\\Velmorworks\\Brightwall-1.3\\Orvel\\Libraries\\Sign\\Parameters"
#define OV_IDCARD_TERMINAL_FOLDER_VALUE "IDCardTerminalFolder"

// IDCardIsServerAddress: a text of only "0123456789." (the empty text too)
// names an EAC server; anything else names the terminal's certificate file.
bool IDCardIsServerAddress(const char* pszText);
// IDCardDirectoryOf: the text up to and including its last "/" or "\"
// (whichever comes later), "" without either.
std::string IDCardDirectoryOf(const std::string& path);
// IDCardTerminalFile: the canonical form of a certificate path that lies in
// the terminal folder (canonical too) and names no "..", else "".
std::string IDCardTerminalFile(const char* pszPath, const std::string& folder);

DWORD IDCardChangePasswords(IIDCardExtension* pCard, const char* pszPIN, const char* pszNewPIN);
DWORD IDCardAuthenticate(IIDCardExtension* pCard, const char* pszAddressOrPath, DWORD dwValue);
DWORD IDCardInternalAuthenticate(IIDCardExtension* pCard, const BYTE* pCertificate, const BYTE* pChain,
                                 const BYTE* pKey, const BYTE* pAuxiliary, const DWORD* pdwLengths, DWORD dwOptions);
DWORD IDCardInternalAuthenticateWithIgnoringKey(IIDCardExtension* pCard, const BYTE* pCertificate,
                                                const BYTE* pChain, const BYTE* pAuxiliary, const DWORD* pdwLengths,
                                                DWORD dwOptions, const BYTE* pSign, DWORD dwSignLength,
                                                DWORD dwReserved, DWORD dwReserved2);
// The reads hand out library memory (OVFreeMemory) of pFormats; a null
// data pointer asks for the length only.
DWORD IDCardEnumData(SPKIFormats* pFormats, IIDCardExtension* pCard, BYTE bGroup, DWORD dwIndex, BYTE** ppData, DWORD* pdwLength);
DWORD IDCardEnumDataChangeDate(IIDCardExtension* pCard, BYTE bGroup, DWORD dwIndex, SYSTEMTIME* pDate);
DWORD IDCardEnumSignedData(SPKIFormats* pFormats, IIDCardExtension* pCard, BYTE bGroup, DWORD dwIndex, BYTE** ppData, DWORD* pdwLength,
                           BYTE** ppSign, DWORD* pdwSignLength);
// IDCardVerifyData: every signed item of the group by the library's raw
// signature check.
DWORD IDCardVerifyData(IIDCardExtension* pCard, BYTE bGroup);
// IDCardUpdateData: the data the card prepares for the update, written back
// with the signature block of the key context's main key (the raw
// signature's form: serial tail, time, signature; the time is not signed).
DWORD IDCardUpdateData(IIDCardExtension* pCard, void* hKeyContext, BYTE bGroup, DWORD dwFirst, DWORD dwSecond);
DWORD IDCardValidateDataGroup(IIDCardExtension* pCard, BYTE bGroup, BYTE* pHash, DWORD* pdwHashLength,
                              BYTE* pListedHash, DWORD* pdwListedHashLength);
// The security object: the card checks its groups against it, then the
// library checks the object's own signature (the card's, group 29, or the
// one given).
DWORD IDCardVerifySecurityObjectDocument(SPKIFormats* pFormats, IIDCardExtension* pCard, DWORD dwOptions);
DWORD IDCardVerifySecurityObjectDocumentData(SPKIFormats* pFormats, IIDCardExtension* pCard, const BYTE* pData, DWORD dwLength,
                                             DWORD dwOptions);
// pszText takes KM_IDCARD_ERROR_SIZE bytes.
DWORD IDCardGetLastVerifySecurityObjectDocumentError(IIDCardExtension* pCard, char* pszText);
DWORD IDCardGetAACredentials(SPKIFormats* pFormats, IIDCardExtension* pCard, const BYTE* pChallenge, DWORD dwChallengeLength, BYTE** ppData,
                             DWORD* pdwLength);
DWORD IDCardVerifyAACredentials(IIDCardExtension* pCard, const BYTE* pChallenge, DWORD dwChallengeLength,
                                const BYTE* pSign, DWORD dwSignLength, const BYTE* pPublicKey,
                                DWORD dwPublicKeyLength);
// The information records: texts of KM_IDCARD_TEXT_SIZE bytes; the first
// two are required, the others may be null.
DWORD IDCardGetBasicUserInfo(IIDCardExtension* pCard, char* pszSurname, char* pszGivenNames, char* pszDateOfBirth,
                             char* pszSex, char* pszNationality, char* pszPlaceOfBirth);
DWORD IDCardGetBasicInfo(IIDCardExtension* pCard, char* pszDocumentNumber, char* pszDocumentType,
                         char* pszIssuingState, char* pszDateOfExpiry);
DWORD IDCardGetUserFullName(IIDCardExtension* pCard, char* pszSurname, char* pszGivenName, char* pszPatronymic,
                            char* pszSurnameLatin, char* pszGivenNameLatin);
DWORD IDCardGetUserDRFOCode(IIDCardExtension* pCard, char* pszDRFOCode, char* pszUNZR, char* pszRecordNumber);
DWORD IDCardGetAdditionalInfo(IIDCardExtension* pCard, char* pszIssuer, char* pszDateOfIssue, char* pszPlaceOfIssue,
                              char* pszAuthorityCode);
DWORD IDCardActivateESign(IIDCardExtension* pCard);
DWORD IDCardGetVersion(IIDCardExtension* pCard, DWORD* pdwVersion);
// The inspection system's key pair in library memory; the second output
// only when both its pointers are given.
DWORD IDCardGenerateISPrivateKey(SPKIFormats* pFormats, IIDCardExtension* pCard, const char* pszHolder, const char* pszAuthority,
                                 const char* pszEffectiveDate, const char* pszExpiryDate, DWORD dwKeyBits,
                                 BYTE** ppKey, DWORD* pdwKeyLength, BYTE** ppPublicKey, DWORD* pdwPublicKeyLength);

#endif
