/*
 * Fetches certificate revocation lists into the CRL store and judges a certificate against a
 * single list. Downloads and presence checks read their settings through the function table of
 * TheCRLEnvironment, which is shared by the whole process and must be filled first, while the
 * formats object and the store arrive in a CRLServices value. A download turns each address into a
 * plain file name and hands the bytes to the store. For a judgement, VerifyCRLForCertificate has
 * to come before FindCertificateInCRL, because the latter compares serial numbers and dates but
 * neither the issuer nor the signature. Failures of these two are also written as text into the
 * caller's buffer.
 */
#include "certificates/CRLChecks.h"

#include <string.h>

#include <string>
#include <vector>

#include "certificates/stores/FSCRLs.h"
#include "certificates/stores/FileStoreStartup.h"
#include "certificates/stores/StoreFiles.h"
#include "formats/names/CertificateInfoText.h"
#include "formats/FormatsStartup.h"
#include "formats/revocation/RevocationReportTexts.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsText.h"
#include "frame/ErrorCodes.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"

namespace {

// One code for every reason a fetched CRL is not kept: no usable name, too long a path, too large
// an answer, or a refusal by the store.
const DWORD kCannotStore = 65535;

// Explicit ASCII ranges keep the test independent of the locale. Slashes, backslashes and colons
// are left out, which is what holds a derived name to one path segment.
bool IsNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// The revocation texts need room for the message and two information blocks.
const size_t kBlockBytes = 1100;

// Appends `chunk` to the text already in the buffer, under the truncation rule.
void AppendText(char* pszText, size_t cbText, const char* pszChunk) {
  if (pszText == nullptr || cbText == 0 || pszChunk == nullptr)
    return;
  // The search stops at cbText - 1, so a buffer without a terminator counts as full and the next
  // line ends it at its last byte.
  const size_t used = strnlen(pszText, cbText - 1);
  pszText[used] = '\0';
  TextBuilder(pszText, cbText, used).Append(pszChunk);
}

// Empties the caller's text; false when there is nothing to write.
bool StartText(SPKIFormats* pFormats, char* pszText, size_t cbText) {
  if (pszText == nullptr || cbText == 0)
    return false;
  // Cleared before the formats object is tested, so a caller without one sees an empty text and
  // not one left from an earlier check.
  pszText[0] = '\0';
  return pFormats != nullptr;
}

}  // namespace

// The message with the code's text, the certificate's information block and,
// with a CRL, the CRL's: the text of every CRL failure.
void WriteCRLFailureText(SPKIFormats* pFormats, DWORD dwCode, const char* pszMessage, IPKICertificate* pCertificate,
                         IPKICRL* pCRL, char* pszText, size_t cbText) {
  if (!StartText(pFormats, pszText, cbText))
    return;
  // The message is formatted apart and then goes in as the leading text of the certificate block,
  // which is written straight into the caller's buffer.
  std::vector<char> head(kBlockBytes, 0);
  FormatErrorMessageTo(head.data(), pszMessage, dwCode, TRUE, 0);
  FormatCertificateInfoText(pFormats, head.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, pCertificate, pszText, cbText);
  if (pCRL != nullptr) {
    // The CRL block is built in its own buffer and appended last, so when the caller's buffer is
    // short it is this block that loses text first.
    std::vector<char> block(kBlockBytes, 0);
    FormatCRLInfoText(pFormats, pCRL, nullptr, nullptr, nullptr, block.data(), block.size());
    AppendText(pszText, cbText, block.data());
  }
}

// A revocation found at the check time: the status text, then the two
// information blocks.
void WriteCRLRevokedText(SPKIFormats* pFormats, const SYSTEMTIME* pCheckTime, DWORD dwReason,
                         IPKICertificate* pCertificate, IPKICRL* pCRL, const char* pszIssuer, const BYTE* pKeyID,
                         char* pszText, size_t cbText) {
  if (!StartText(pFormats, pszText, cbText))
    return;
  // Same two steps as in WriteCRLFailureText, with the status text and its reason at the head in
  // place of an error message.
  std::vector<char> status(kBlockBytes, 0);
  FormatCRLStatusErrorText(pFormats, pCheckTime, dwReason, status.data(), status.size());
  FormatCertificateInfoText(pFormats, status.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, pCertificate, pszText, cbText);
  std::vector<char> block(kBlockBytes, 0);
  FormatCRLInfoText(pFormats, pCRL, pszIssuer, pKeyID, nullptr, block.data(), block.size());
  AppendText(pszText, cbText, block.data());
}

CRLEnvironment& TheCRLEnvironment() {
  // The values follow the order of the fields in CRLEnvironment, so a new field needs its value at
  // the same position. The six null entries are filled from outside; until the two settings
  // readers are set, ReadSettings answers "not initialised".
  static CRLEnvironment s_Environment = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         NetHTTPGet, NetFreeMemory};
  return s_Environment;
}

CRLServices TheCRLServices() {
  CRLServices services = {};
  // The flag follows the reference count of the file store and is cleared below when either object
  // is missing, so a set flag also means both pointers were present. The result is a snapshot and
  // does not follow later changes.
  services.bInitialized = TheFileStoreState().dwRefCount != 0;
  services.pFormats = ThePKIFormats();
  services.pStore = TheStoreCRLs();
  if (services.pFormats == nullptr || services.pStore == nullptr)
    services.bInitialized = FALSE;
  return services;
}

BOOL CRLFileNameForAddress(const char* pszAddress, char* pszName, size_t cbName) {
  // The name is emptied before any test, so every FALSE leaves an empty string in a usable buffer.
  if (pszName != nullptr && cbName != 0)
    pszName[0] = '\0';
  if (pszAddress == nullptr || pszName == nullptr || cbName == 0)
    return FALSE;
  std::string address = pszAddress;
  std::string name;
  // The text ".crl" may stand anywhere and its case counts. An address ending in "/crls/full.crl"
  // gives "full.crl", while one ending in "/full.crl?x=1" gives a name that the character test
  // below refuses.
  if (address.find(".crl") != std::string::npos) {
    const size_t slash = address.rfind('/');
    name = slash == std::string::npos ? address : address.substr(slash + 1);
  } else {
    const std::string scheme = "http://";
    // Without ".crl" the name comes from the host, so the address must start with exactly this
    // scheme; any other gives no name.
    if (address.compare(0, scheme.size(), scheme) != 0)
      return FALSE;
    // Cutting at the first dot, colon or slash turns "host1:80/list" into "host1.crl". An empty
    // host gives ".crl", which the leading-dot test refuses.
    const std::string rest = address.substr(scheme.size());
    // The first label of the host: a host without a dot ends at its port or path.
    name = rest.substr(0, rest.find_first_of(".:/")) + ".crl";
  }
  // One plain file of the store folder, whatever the address holds.
  if (name.empty() || name[0] == '.' || name.size() > CRL_FILE_NAME_MAX || name.size() + 1 > cbName)
    return FALSE;
  for (char c : name)
    if (!IsNameCharacter(c))
      return FALSE;
  // The extra byte is the terminator; the length test above has made sure that it fits into
  // cbName.
  memcpy(pszName, name.c_str(), name.size() + 1);
  return TRUE;
}

BOOL IsSameCRLFileName(const char* pszAddress1, const char* pszAddress2) {
  if (pszAddress1 == nullptr || pszAddress2 == nullptr)
    return FALSE;
  const char* a = strrchr(pszAddress1, '/');
  const char* b = strrchr(pszAddress2, '/');
  // The compared texts start at the slash itself, so "/a/x.crl" and "/b/x.crl" match. The
  // comparison is exact, and a difference in case or in a query makes two different files.
  return a != nullptr && b != nullptr && strcmp(a, b) == 0;
}

namespace {

bool Qualifies(const char* pszAddress) {
  // A null address does not qualify, so the list built in DownloadCRLs holds no null pointers. The
  // 7 is the length of the scheme text.
  return pszAddress != nullptr && strncmp(pszAddress, "http://", 7) == 0;
}

bool IsEmpty(const char* pszAddress) { return pszAddress == nullptr || *pszAddress == '\0'; }

// Stores one downloaded CRL under the name its address gives.
DWORD StoreDownload(const CRLServices& services, const CRLStoreSettings& settings, const char* pszAddress,
                    const NetBlob& answer) {
  // Sized for the longest name CRLFileNameForAddress accepts plus its terminator.
  char name[CRL_FILE_NAME_MAX + 1];
  if (!CRLFileNameForAddress(pszAddress, name, sizeof(name)))
    return kCannotStore;
  const std::string path = storefiles::JoinPath(settings.szPath, name);
  // The limit applies to folder and name together: a folder of 250 characters leaves no room for a
  // name of 12. The size test guards the narrowing to DWORD on the next line.
  if (path.size() > CRL_FILE_NAME_MAX || answer.cbData > 0xFFFFFFFFu)
    return kCannotStore;
  // Borrows the downloaded bytes, so the answer may be released only after AddCRLFile has
  // returned.
  Blob encoded = {static_cast<DWORD>(answer.cbData), answer.pbData};
  return services.pStore->AddCRLFile(path.c_str(), &encoded) == 0 ? 0 : kCannotStore;
}

DWORD ReadSettings(CRLStoreSettings* pSettings) {
  CRLEnvironment& env = TheCRLEnvironment();
  // Zeroed first, so the caller holds defined values on every failing path.
  memset(pSettings, 0, sizeof(*pSettings));
  if (env.LoadSettings == nullptr || env.GetStoreSettings == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  // Loading comes before copying, and its own result code goes back to the caller unchanged.
  const DWORD dwResult = env.LoadSettings(FALSE);
  if (dwResult != 0)
    return dwResult;
  if (!env.GetStoreSettings(pSettings))
    return OV_ERROR_NOT_INITIALIZED;
  // The path is read as a C string later, so it is ended here whatever the reader copied into it.
  pSettings->szPath[sizeof(pSettings->szPath) - 1] = '\0';
  return 0;
}

int32_t SeriesOfAddress(SPKIFormats* pFormats, const char* pszAddress) {
  int32_t number = 0;
  // An empty address and one without a number both count as series 0. The formats object must not
  // be null; DownloadCRLs tests it beforehand.
  if (IsEmpty(pszAddress) || !pFormats->ParseNameSuffixNumber(pszAddress, nullptr, &number))
    return 0;
  return number;
}

}  // namespace

DWORD DownloadCRLs(const CRLServices& services, const char* pszFullAddress, const char* pszDeltaAddress,
                   BOOL bForce, const char* pszIssuer, const BYTE* pIssuerKeyID, DWORD dwKeyKind) {
  if (!services.bInitialized || services.pFormats == nullptr || services.pStore == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  CRLStoreSettings settings;
  if (const DWORD dwSettings = ReadSettings(&settings))
    return dwSettings;
  // Runs before the addresses are checked, so a store that already holds what is needed gives 0
  // even when no address was passed. Without an issuer there is nothing to search by, and the
  // download goes ahead as if forced.
  if (!bForce && pszIssuer != nullptr) {
    // The full address decides the series, and the delta address is used only when the full one is
    // null or empty.
    const int32_t series = !IsEmpty(pszFullAddress) ? SeriesOfAddress(services.pFormats, pszFullAddress)
                                                    : SeriesOfAddress(services.pFormats, pszDeltaAddress);
    if (services.pStore->HasCRLOfSeries(pszIssuer, pIssuerKeyID, dwKeyKind, static_cast<DWORD>(series),
                                        settings.bFullAndDeltaCRLs ? FALSE : TRUE))
      return 0;
  }
  // Two null addresses are a caller's error. If at least one is an empty string and the other is
  // null or empty, there is simply nothing to fetch and the result is 0.
  if (pszFullAddress == nullptr && pszDeltaAddress == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  if (IsEmpty(pszFullAddress) && IsEmpty(pszDeltaAddress))
    return 0;
  // Keeps the full address ahead of the delta one. An address that does not qualify is dropped
  // silently as long as the other does.
  std::vector<const char*> addresses;
  for (const char* pszAddress : {pszFullAddress, pszDeltaAddress})
    if (Qualifies(pszAddress))
      addresses.push_back(pszAddress);
  if (addresses.empty())
    return OV_ERROR_BAD_PARAMETER;
  const bool mirrors = addresses.size() == 2 && IsSameCRLFileName(addresses[0], addresses[1]);
  CRLEnvironment& env = TheCRLEnvironment();
  for (size_t i = 0; i < addresses.size(); ++i) {
    NetBlob answer = {0, nullptr};
    const DWORD dwGet = env.HTTPGet != nullptr ? env.HTTPGet(addresses[i], &answer, 0) : OV_ERROR_NOT_INITIALIZED;
    if (dwGet != 0) {
      // With mirrors a failed first address only leads to the second, and the code returned is
      // then that of the last attempt. With two different files the first failure ends the call,
      // and a full CRL stored before it stays in the store.
      if (mirrors && i + 1 < addresses.size())
        continue;
      return dwGet;
    }
    const DWORD dwStore = StoreDownload(services, settings, addresses[i], answer);
    // Released before the store result is examined, so the answer is freed when storing failed as
    // well.
    if (env.FreeAnswer != nullptr)
      env.FreeAnswer(&answer);
    if (dwStore != 0)
      return dwStore;
    // One stored copy is enough for mirrors. Otherwise the loop goes on to the delta CRL.
    if (mirrors)
      return 0;
  }
  return 0;
}

DWORD DownloadCertificateCRLs(const CRLServices& services, IPKICertificate* pCertificate, BOOL bForce) {
  if (!services.bInitialized || services.pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pCertificate == nullptr)
    return OV_ERROR_DATA_FORMAT;
  SPKIFormats* pFormats = services.pFormats;
  uint32_t dwKind = 0;
  // A zero-filled buffer of fixed size that the formats object writes into. Its size() is not the
  // length of the text, so it is read through c_str().
  std::string issuer(kSPKITextBytes, '\0');
  uint32_t dwPresent = 0;
  BYTE keyID[32] = {};
  if (!pFormats->GetCertificateKeyKind(pCertificate, &dwKind) ||
      !pFormats->GetCertificateIssuerAndSerial(pCertificate, &issuer[0], nullptr, nullptr) ||
      !pFormats->GetCertificateKeyIdentifierFlag(pCertificate, &dwPresent, keyID))
    return OV_ERROR_DATA_FORMAT;
  std::string full(kSPKITextBytes, '\0'), delta(kSPKITextBytes, '\0');
  // A missing point counts as an empty address.
  if (!pFormats->GetCertificateCRLDistributionPoints(pCertificate, 0, &full[0]))
    full[0] = '\0';
  if (!pFormats->GetCertificateCRLDistributionPoints(pCertificate, 1, &delta[0]))
    delta[0] = '\0';
  // Both addresses are non-null here, so a certificate without distribution points ends with 0 in
  // DownloadCRLs and not with a parameter error. The key identifier is passed only when the
  // certificate has one.
  return DownloadCRLs(services, full.c_str(), delta.c_str(), bForce, issuer.c_str(), dwPresent ? keyID : nullptr,
                      dwKind);
}

DWORD VerifyCRLForCertificate(const CRLServices& services, IPKICertificate* pCertificate,
                              IPKICertificate* pIssuer, const SYSTEMTIME* pCheckTime, IPKICRL* pCRL,
                              char* pszText, size_t cbText) {
  SPKIFormats* pFormats = services.pFormats;
  std::string issuer(kSPKITextBytes, '\0');
  uint32_t dwPresent = 0;
  BYTE keyID[32] = {};
  if (pFormats == nullptr || pCertificate == nullptr ||
      !pFormats->GetCertificateIssuerAndSerial(pCertificate, &issuer[0], nullptr, nullptr) ||
      !pFormats->GetCertificateKeyIdentifierFlag(pCertificate, &dwPresent, keyID)) {
    // The text writer returns early without a formats object, so this branch also serves the case
    // where pFormats is null.
    WriteCRLFailureText(pFormats, OV_ERROR_BAD_CERTIFICATE, OV_TEXT("Виникла помилка при розборі сертифіката"),
                        pCertificate, nullptr, pszText, cbText);
    return OV_ERROR_BAD_CERTIFICATE;
  }
  std::string crlIssuer(kSPKITextBytes, '\0');
  SYSTEMTIME nextUpdate = {};
  BYTE crlKeyID[32] = {};
  ULONGLONG flags = 0;
  if (pCRL == nullptr ||
      !pFormats->GetCRLInfo(pCRL, &crlIssuer[0], nullptr, &nextUpdate, crlKeyID, nullptr, &flags)) {
    WriteCRLFailureText(pFormats, OV_ERROR_BAD_CRL, OV_TEXT("Виникла помилка при розборі СВС"), pCertificate, pCRL,
                        pszText, cbText);
    return OV_ERROR_BAD_CRL;
  }
  // A CRL without a key identifier is taken for the certificate's key.
  if ((flags & 0x2) == 0)
    memcpy(crlKeyID, keyID, sizeof(keyID));
  // A CRL of another issuer or key is no error: the code says it does not apply, and the caller's
  // text is left untouched. strcmp stops at the first zero, which comparing the whole fixed-size
  // strings would not do.
  if (strcmp(issuer.c_str(), crlIssuer.c_str()) != 0 || memcmp(keyID, crlKeyID, sizeof(keyID)) != 0)
    return OV_ERROR_END_OF_ENUM;
  // Tested only when a check time is given and the flags mark the next update with 0x1. With a
  // next update of 10:00, a check at 10:00 still passes and one at 10:01 does not.
  if (pCheckTime != nullptr && (flags & 0x1) != 0 && pFormats->CompareSystemTimes(&nextUpdate, pCheckTime) < 0)
    return OV_ERROR_END_OF_ENUM;
  // The signature comes last, so only a CRL that applies and is current can fail on it. A missing
  // issuer certificate counts as a failed signature.
  if (pIssuer == nullptr || !pFormats->VerifyCRLSignature(pCRL, pIssuer)) {
    WriteCRLFailureText(pFormats, OV_ERROR_BAD_CRL, OV_TEXT("Виникла помилка при перевірці цілісності СВС"),
                        pCertificate, pCRL, pszText, cbText);
    return OV_ERROR_BAD_CRL;
  }
  return 0;
}

DWORD FindCertificateInCRL(const CRLServices& services, IPKICertificate* pCertificate,
                           const SYSTEMTIME* pCheckTime, IPKICRL* pCRL, char* pszText, size_t cbText) {
  SPKIFormats* pFormats = services.pFormats;
  std::string issuer(kSPKITextBytes, '\0');
  BYTE serial[20] = {};
  if (pFormats == nullptr || pCertificate == nullptr ||
      !pFormats->GetCertificateIssuerAndSerial(pCertificate, &issuer[0], serial, nullptr)) {
    WriteCRLFailureText(pFormats, OV_ERROR_BAD_CERTIFICATE, OV_TEXT("Виникла помилка при розборі сертифіката"),
                        pCertificate, nullptr, pszText, cbText);
    return OV_ERROR_BAD_CERTIFICATE;
  }
  // Declared outside the block below because pCheckTime may point to it until the end of the
  // function. GetSystemTime gives UTC.
  SYSTEMTIME now;
  if (pCheckTime == nullptr) {
    GetSystemTime(&now);
    pCheckTime = &now;
  }
  const auto crlFailure = [&]() {
    WriteCRLFailureText(pFormats, OV_ERROR_BAD_CRL,
                        OV_TEXT("Виникла помилка при перевірці статуса сертифіката за допомогою СВС"), pCertificate,
                        pCRL, pszText, cbText);
    return OV_ERROR_BAD_CRL;
  };
  DWORD dwCount = 0;
  if (pCRL == nullptr || pCRL->GetEntryCount(&dwCount) != 0)
    return crlFailure();
  bool counted = false;
  SYSTEMTIME countedDate = {};
  DWORD dwReason = 0;
  // Walks the whole list, since a serial may appear more than once and the latest entry not after
  // the check time decides. With entries of 1 March for reason 1 and 5 March for reason 4, a check
  // on 3 March gives 1 and one on 10 March gives 4.
  for (DWORD i = 0; i < dwCount; ++i) {
    BYTE entrySerial[20] = {};
    SYSTEMTIME date = {};
    // An unreadable entry makes the whole CRL fail, even when a matching entry was found before
    // it.
    if (!pFormats->GetCRLEntry(pCRL, i, entrySerial, &date, nullptr, nullptr, nullptr))
      return crlFailure();
    if (memcmp(entrySerial, serial, sizeof(serial)) != 0)
      continue;
    // Skips entries dated after the check time and those older than the one already kept. Of two
    // equal dates the later entry in the list wins.
    if (pFormats->CompareSystemTimes(&date, pCheckTime) > 0 ||
        (counted && pFormats->CompareSystemTimes(&date, &countedDate) < 0))
      continue;
    DWORD dwEntryReason = 0;
    ULONGLONG entryFlags = 0;
    // The reason is read in a second call, so only for entries that passed the serial and date
    // tests.
    if (!pFormats->GetCRLEntry(pCRL, i, nullptr, nullptr, &dwEntryReason, nullptr, &entryFlags))
      return crlFailure();
    counted = true;
    countedDate = date;
    // An entry without the 0x1 flag carries no reason and resets it to 0, so the reason of an
    // older entry does not remain.
    dwReason = (entryFlags & 0x1) != 0 ? dwEntryReason : 0;
  }
  if (!counted)
    return 0;
  WriteCRLRevokedText(pFormats, pCheckTime, dwReason, pCertificate, pCRL, nullptr, nullptr, pszText, cbText);
  return OV_ERROR_CERTIFICATE_REVOKED_CRL;
}

DWORD CheckIssuerCRLsPresent(const CRLServices& services, const char* pszIssuer, const BYTE* pIssuerKeyID,
                             DWORD dwKeyKind, DWORD dwSeries, const SYSTEMTIME* pCheckTime, BOOL bAny) {
  if (!services.bInitialized || services.pStore == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  // Comes before the settings, so a closed store is reported even when CRL checking is switched
  // off.
  if (!services.pStore->IsOpened())
    return OV_ERROR_FILE_STORE;
  CRLStoreSettings settings;
  if (const DWORD dwSettings = ReadSettings(&settings))
    return dwSettings;
  if (!settings.bCheckCRLs)
    return 0;
  return services.pStore->HasCRLOfSeriesAt(pszIssuer, pIssuerKeyID, dwKeyKind, dwSeries, pCheckTime, bAny)
             ? 0
             : OV_ERROR_NO_VALID_CRL;
}

DWORD GetCRLByIssuerAndNumber(const CRLServices& services, const char* pszIssuer, DWORD dwNumber,
                              IPKICRL** ppCRL) {
  // Cleared before any test, so the caller does not find an old pointer after a failure.
  if (ppCRL != nullptr)
    *ppCRL = nullptr;
  if (!services.bInitialized || services.pStore == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (!services.pStore->IsOpened() || ppCRL == nullptr || pszIssuer == nullptr)
    return OV_ERROR_FILE_STORE;
  // The store is searched by a 20-byte number with the highest byte first, so the 32-bit value
  // goes into the last four bytes. Number 258 ends in 00 00 01 02 after sixteen zeros.
  BYTE number[20] = {};
  number[16] = static_cast<BYTE>(dwNumber >> 24);
  number[17] = static_cast<BYTE>(dwNumber >> 16);
  number[18] = static_cast<BYTE>(dwNumber >> 8);
  number[19] = static_cast<BYTE>(dwNumber);
  FSCRLEntry* pEntry = nullptr;
  const DWORD dwFind = services.pStore->FindByIssuerAndNumber(pszIssuer, number, &pEntry);
  // Only this result means that no such CRL exists. Other failures of the search are reported as
  // store errors below.
  if (dwFind == 5)
    return OV_ERROR_NO_VALID_CRL;
  // The order matters: GetCRL uses pEntry, which is filled in only by a search that succeeded.
  if (dwFind != 0 || services.pStore->GetCRL(pEntry, ppCRL) != 0 || *ppCRL == nullptr)
    return OV_ERROR_FILE_STORE;
  return 0;
}
