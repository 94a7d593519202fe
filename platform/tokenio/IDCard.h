#pragma once
// Identity cards: a simulated card stands where a PC/SC driver's card would.
// A device is a folder the settings name; it holds the card's data groups,
// their signatures, the document security object, the card's own settings
// and its active-authentication key (README.md, "The identity card"). The
// device-type object is never opened itself: the card is opened, closed and
// worked through its IDCardExtension.

#include <string>
#include <vector>

#include "DeviceTypeBase.h"

namespace tokenio {

class IDCard : public FolderDeviceType {
 public:
  IDCard();

  // The card opens through its extension only.
  DWORD Open(const char*, const char*, DWORD) override { return KM_E_NOT_SUPPORTED; }
  DWORD ChangePassword(const char*, const char*) override { return KM_E_NOT_SUPPORTED; }
  DWORD Clean(const char*, DWORD) override { return KM_E_NOT_SUPPORTED; }
  DWORD ReadData(const char*, DWORD, BYTE*, DWORD*, DWORD) override { return KM_E_NOT_SUPPORTED; }
  DWORD WriteData(const char*, DWORD, const BYTE*, DWORD, DWORD) override { return KM_E_NOT_SUPPORTED; }
  DWORD DeleteData(const char*, DWORD, DWORD) override { return KM_E_NOT_SUPPORTED; }

  static constexpr DWORD kFlags = KM_INFO_WRONG_PASSWORD_RESULT | KM_INFO_EXTENSIONS;

 protected:
  DWORD Flags() const override { return kFlags; }
  void* FindExtension(const std::string& name) override;
  void CloseDevice() override;

 private:
  class Extension : public IIDCardExtension {
   public:
    explicit Extension(IDCard& card) : m_card(card) {}
    DWORD Open(const char* pszCard, const char* pszAccessNumber, const char* pszPIN) override;
    DWORD ChangePasswords(const char* pszPIN, const char* pszNewPIN) override;
    DWORD ConnectEACServer(const char* pszAddress, DWORD dwPort) override;
    DWORD Authenticate() override;
    DWORD EnumSignedData(BYTE bGroup, DWORD dwIndex, BYTE* pData, DWORD* pdwDataLength, BYTE* pSign, DWORD* pdwSignLength) override;
    DWORD GetUpdateData(DWORD dwFirst, DWORD dwSecond, const char* pszKeyID, DWORD dwKeyIDLength, BYTE* pBuffer, DWORD* pdwLength) override;
    DWORD WriteData(BYTE bGroup, DWORD dwMode, const BYTE* pData, DWORD dwLength, const BYTE* pSign, DWORD dwSignLength) override;
    DWORD EnumData(BYTE bGroup, DWORD dwIndex, BYTE* pBuffer, DWORD* pdwLength) override;
    DWORD AuthenticateWithFiles(const char* pszDirectory, const char* pszPath, DWORD dwOptions) override;
    DWORD EnumDataChangeDate(BYTE bGroup, DWORD dwIndex, SYSTEMTIME* pDate) override;
    DWORD VerifySecurityObjectDocument(DWORD dwOptions) override;
    DWORD GetLastVerifySecurityObjectDocumentError(char* pszText) override;
    DWORD InternalAuthenticate(const BYTE* pCertificate, const BYTE* pChain, const BYTE* pKey, const BYTE* pAuxiliary, const DWORD* pdwLengths, DWORD dwOptions) override;
    DWORD GetAACredentials(const BYTE* pChallenge, DWORD dwChallengeLength, BYTE* pBuffer, DWORD* pdwLength) override;
    DWORD VerifyAACredentials(const BYTE* pChallenge, DWORD dwChallengeLength, const BYTE* pSign, DWORD dwSignLength, const BYTE* pPublicKey, DWORD dwPublicKeyLength) override;
    DWORD ValidateDataGroup(BYTE bGroup, BYTE* pHash, DWORD* pdwHashLength, BYTE* pListedHash, DWORD* pdwListedHashLength) override;
    DWORD VerifySecurityObjectDocumentData(const BYTE* pData, DWORD dwLength, DWORD dwOptions) override;
    DWORD GetBasicUserInfo(char* pszSurname, char* pszGivenNames, char* pszDateOfBirth, char* pszSex, char* pszNationality, char* pszPlaceOfBirth) override;
    DWORD GetBasicInfo(char* pszDocumentNumber, char* pszDocumentType, char* pszIssuingState, char* pszDateOfExpiry) override;
    DWORD GetUserFullName(char* pszSurname, char* pszGivenName, char* pszPatronymic, char* pszSurnameLatin, char* pszGivenNameLatin) override;
    DWORD GetUserDRFOCode(char* pszDRFOCode, char* pszUNZR, char* pszRecordNumber) override;
    DWORD GetAdditionalInfo(char* pszIssuer, char* pszDateOfIssue, char* pszPlaceOfIssue, char* pszAuthorityCode) override;
    DWORD ActivateESign() override;
    DWORD OpenEx(const char* pszCard, const char* pszAccessNumber, const char* pszPIN, const char* pszPUK, const char* pszReserved) override;
    DWORD GetVersion(DWORD* pdwVersion) override;
    DWORD GetVersionFromDevice(DWORD dwCard, DWORD* pdwVersion) override;
    DWORD InternalAuthenticateWithIgnoringKey(const BYTE* pCertificate, const BYTE* pChain, const BYTE* pAuxiliary, const DWORD* pdwLengths, DWORD dwOptions, const BYTE* pSign, DWORD dwSignLength, DWORD dwReserved, DWORD dwReserved2) override;
    DWORD GenerateISPrivateKey(const char* pszHolder, const char* pszAuthority, const char* pszEffectiveDate, const char* pszExpiryDate, DWORD dwKeyBits, BYTE** ppKey, DWORD* pdwKeyLength, BYTE** ppPublicKey, DWORD* pdwPublicKeyLength) override;
    DWORD FreeMemory(BYTE* pBuffer, DWORD dwLength) override;

   private:
    IDCard& m_card;
  };
  // What the open card lets through: the terminal and then the chip
  // authenticated, the signature application activated.
  struct State {
    bool terminal = false;
    bool chip = false;
    bool eSign = false;
  };

  std::string ItemPath(BYTE group, DWORD index, const char* pszExtension) const;
  DWORD CardVersion(const std::string& folder, DWORD* pdwVersion) const;
  DWORD OpenCard(const char* pszCard, const char* pszAccessNumber, const char* pszPIN);
  // Groups read before chip authentication: the MRZ, the face, the
  // security infos, the active-authentication key, the security object and
  // the index.
  bool Readable(BYTE group) const;
  DWORD ReadItem(BYTE group, DWORD index, const char* pszExtension, ov::SecureBytes& out) const;
  // The groups on the card against the hashes a security object lists.
  DWORD CheckAgainstSecurityObject(const uint8_t* pObject, size_t size);
  // AcceptTerminal: the terminal is authenticated by the certificate the
  // card knows.
  DWORD AcceptTerminal(const uint8_t* pCertificate, size_t size);
  // Fields of the holder's (group 32) or the document's (group 33) record.
  DWORD Fields(BYTE group, const std::vector<std::pair<const char*, char*>>& fields);

  State m_state;
  std::string m_lastError;
  Extension m_extension{*this};
};

}  // namespace tokenio
