// The C exports that find certificates for a caller: by issuer and serial,
// the own ones of the current key, by e-mail, codes, fingerprint and key
// information, and the recipients the operator chooses.

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "authui/CertificateListResult.h"
#include "certificates/cmp/CMPCertificateDownload.h"
#include "certificates/cmp/CMPJSONQueries.h"
#include "certificates/CertificateCheck.h"
#include "certificates/CertificateFinders.h"
#include "certificates/CertificateInfo.h"
#include "certificates/CertificateLookups.h"
#include "certificates/ExportArguments.h"
#include "certificates/stores/FileStoreStartup.h"
#include "certificates/OwnCertificateAcquisition.h"
#include "certificates/OwnCertificateSearch.h"
#include "certificates/TrustedListChecks.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/SPKIFormatsText.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/GUIDialogsLists.h"
#include "frame/LibraryState.h"
#include "frame/ErrorCodes.h"
#include "frame/OperatorMessages.h"
#include "formats/names/CertificateInfoText.h"
#include "keys/CurrentPrivateKey.h"
#include "keys/KeyMediaDevices.h"
#include "ovsign.h"
#include "settings/CAEventsLog.h"

// Turns a caller's search terms into certificates and hands them out as issuer and serial texts,
// as an encoding or as extended records. The exports do their work in a lambda under one of the
// guards, directly or through another export, and bring a caller's time to UTC before searching.
// Most failures pass through ExportFailure with a message for the operator, while the end of an
// enumeration and a cancelled dialog are returned bare. Certificates are held by PKIRef during a
// call; lists come from MakeInfoList and stay the caller's until FreeList. The asserted size fixes
// the list's layout for C callers.
static_assert(sizeof(CertificateInfoList) == 16, "the list record");

namespace {

// The key information block: its two sizes and the fields read here.
const DWORD kKeyInfoSize1 = 112;
// The block starts with four 32-bit fields, followed by key identifiers of 32 bytes at 16, 48, 80
// and 112. The shorter form ends at 112, after the third; the fourth lies in the longer form,
// which ends at 144.
const DWORD kKeyInfoSize2 = 144;
const DWORD kKeyInfoKind = 17;
const size_t kNationalKeyID = 16;
const size_t kAgreementKeyID = 48;
const size_t kRSAKeyID = 80;
const size_t kECDSAKeyID = 112;
// The bit of a requested key usage that makes ChooseKeyID prefer the separate key-agreement key.
const ULONGLONG kKeyAgreementUsage = 16;
const size_t kErrorTextRoom = 1025;
const size_t kLogTextRoom = 2048;
const DWORD kCertificateRetrievalEvent = 12;

const char* SearchMessage() {
  return OV_TEXT("Виникла помилка при пошуку сертифіката");
}

const char* InfoMessage() {
  return OV_TEXT("Виникла помилка при отриманні інформації про сертифікат");
}

// The operator is told that no key has been read, and the caller gets the code for a bad
// certificate. The exports for own certificates use it when the held key isn't complete.
DWORD NoKey() {
  AskOperator(OV_TEXT("Особистий ключ не зчитано"), 0, 0, FALSE);
  return OV_ERROR_BAD_CERTIFICATE;
}

uint32_t ReadU32(const BYTE* p) {
  // Copied because a caller's byte pointer needn't be aligned for a 32-bit read. The value is
  // taken in the machine's own byte order.
  uint32_t v = 0;
  memcpy(&v, p, sizeof v);
  return v;
}

// A new list record of the certificates' extended records: 0, 6 or 50.
DWORD MakeInfoList(IPKICertificate* const* ppCertificates, DWORD dwCount, CertificateInfoList** ppList) {
  SPKIFormats* pFormats = ThePKIFormats();
  auto* pList = static_cast<CertificateInfoList*>(pFormats->AllocMemory(sizeof(CertificateInfoList)));
  if (pList == nullptr)
    return OV_ERROR_MEMORY;
  // Cleared before the first step that can fail, because the clean-up reads items and count. With
  // no certificates the list stays like this, items null and count 0, and is still a success.
  memset(pList, 0, sizeof *pList);
  if (dwCount != 0) {
    pList->items = static_cast<OrvelCertificateInfoEx**>(pFormats->AllocMemory(sizeof(void*) * dwCount));
    if (pList->items == nullptr) {
      OVFreeCertificates(pList);
      return OV_ERROR_MEMORY;
    }
    memset(pList->items, 0, sizeof(void*) * dwCount);
  }
  for (DWORD i = 0; i < dwCount; ++i) {
    // count grows after a record is made, so it covers finished records at any moment. If the
    // third of three fails, count is 2: the clean-up frees those two and the list, and *ppList
    // isn't touched.
    if (const DWORD r = NewCertificateInfoEx(ppCertificates[i], &pList->items[i])) {
      OVFreeCertificates(pList);
      return r;
    }
    pList->count = i + 1;
  }
  *ppList = pList;
  return 0;
}

void FreeList(CertificateInfoList* pList) {
  // Does nothing for a null list, and nothing either once the library is no longer initialised, so
  // callers have to free their lists before they finalise it.
  SPKIFormats* pFormats = ThePKIFormats();
  if (pList == nullptr || pFormats == nullptr || !TheLibraryState().Initialized())
    return;
  // items is null in an empty list and in one whose array couldn't be allocated; count is 0 in
  // both.
  if (pList->items != nullptr)
    for (DWORD i = 0; i < pList->count; ++i)
      FreeCertificateInfoEx(pList->items[i]);
  pFormats->FreeMemory(pList->items);
  pList->items = nullptr;
  pList->count = 0;
  pFormats->FreeMemory(pList);
}

// The national key-agreement parameters of a certificate: its
// key-agreement companion's when it has one, else its own key's.
bool AgreementParameters(IPKICertificate* pCertificate, PKIRef<IPKIKeyParameters>* pParameters) {
  // Keeps the companion certificate alive until the function returns, since pKeyHolder is only a
  // plain pointer to it.
  PKIRef<IPKICertificate> agreement;
  IPKICertificate* pKeyHolder = pCertificate;
  if (pCertificate->GetKeyAgreementCertificate(agreement.out()) == 0 && agreement)
    pKeyHolder = agreement.get();
  // The key bytes aren't used. The buffer is there because the call delivers the key together with
  // its parameters, and the parameters are what the caller compares.
  BYTE key[PKI_NATIONAL_KEY_MAX] = {};
  DWORD cbKey = sizeof(key);
  return pKeyHolder->GetNationalPublicKey(key, &cbKey, pParameters->out()) == 0 && pParameters->get() != nullptr;
}

// Whether data can be enveloped for both the own and the chosen
// certificate: national keys must agree on their parameters.
bool KeysAllowEnveloping(IPKICertificate* pOwn, IPKICertificate* pChosen) {
  // A key kind that can't be read counts as not usable, so doubt leads to a refusal.
  DWORD dwOwnKind = 0, dwChosenKind = 0;
  if (pOwn->GetPublicKeyKind(&dwOwnKind) != 0 || pChosen->GetPublicKeyKind(&dwChosenKind) != 0)
    return false;
  // One key of another kind is enough to skip the comparison; parameters are compared only when
  // both keys are national.
  if (dwOwnKind != PKI_KEY_NATIONAL || dwChosenKind != PKI_KEY_NATIONAL)
    return true;
  PKIRef<IPKIKeyParameters> own, chosen;
  return AgreementParameters(pOwn, &own) && AgreementParameters(pChosen, &chosen) &&
         ThePKIFormats()->CompareKeyParameters(own.get(), chosen.get());
}

// The certificates a list dialog hands back, decoded.
bool DecodeChosen(const CertificateListResult* pResult, std::vector<PKIRef<IPKICertificate>>* pChosen) {
  // A null result gives an empty selection and success. One certificate that can't be decoded
  // fails the whole selection, even if earlier ones are already in the vector.
  SPKIFormats* pFormats = ThePKIFormats();
  for (DWORD i = 0; pResult != nullptr && i < pResult->dwCount; ++i) {
    Blob encoded = {pResult->pdwLengths[i], const_cast<BYTE*>(pResult->ppCertificates[i])};
    PKIRef<IPKICertificate> certificate;
    if (!pFormats->DecodeCertificate(&encoded, certificate.out()) || !certificate)
      return false;
    pChosen->push_back(std::move(certificate));
  }
  return true;
}

// The common body of the lookups that answer with issuer and serial. The caller supplies the
// search as a function taking the UTC time and the place for the certificate; time conversion,
// messages and the copying of the names are done here.
template <class Find>
DWORD FindAndName(Find find, const SYSTEMTIME* pTime, LPSTR pszIssuer, LPSTR pszSerial) {
  SYSTEMTIME utc = {};
  // Starts as null and is set by the conversion. It may point to utc, which therefore has to live
  // until the search is over.
  const SYSTEMTIME* pUTC = nullptr;
  if (!CallersTimeToUTC(pTime, &utc, &pUTC))
    return ExportFailure(SearchMessage(), OV_ERROR_DATA_FORMAT);
  PKIRef<IPKICertificate> certificate;
  // The end of an enumeration is a normal answer, so it goes back without a message; a caller
  // looping over certificates would otherwise trouble the operator at the end of each walk.
  if (const DWORD r = find(pUTC, certificate.out()))
    return r == OV_ERROR_END_OF_ENUM ? r : ExportFailure(SearchMessage(), r);
  if (const DWORD r = CopyIssuerAndSerial(certificate.get(), pszIssuer, pszSerial))
    return ExportFailure(OV_TEXT("Виникла помилка при розборі сертифіката"), r);
  return 0;
}

// The key identifier a key information block gives for the key kind and
// usage asked: 0, or 2 when the block names no such key.
DWORD ChooseKeyID(const BYTE* pInfo, DWORD dwKeyKind, ULONGLONG qwKeyUsage, const BYTE** ppKeyID) {
  // Fields at 0, 4, 8 and 12: the version, the flags for a national key and for its separate
  // agreement key, and a mask in which 2 marks an RSA and 4 an ECDSA key. For a national key the
  // agreement identifier is taken when the block has one and the usage includes bit 16, otherwise
  // the first one.
  const uint32_t dwVersion = ReadU32(pInfo);
  const bool bNational = ReadU32(pInfo + 4) != 0;
  const bool bAgreement = ReadU32(pInfo + 8) != 0;
  const uint32_t dwMask = ReadU32(pInfo + 12);
  // From version 2 on, ECDSA has its own place at 112. Before that it shares the place at 80 with
  // RSA, so the mask must be exactly 4: version 1 with mask 6 has both bits set and is refused, as
  // the place can't be told to be the ECDSA key's.
  if (dwKeyKind == PKI_KEY_ECDSA) {
    if ((dwMask & 4) && dwVersion >= 2)
      *ppKeyID = pInfo + kECDSAKeyID;
    else if (dwVersion < 2 && dwMask == 4)
      *ppKeyID = pInfo + kRSAKeyID;
    else
      return OV_ERROR_BAD_PARAMETER;
  } else if (dwKeyKind == PKI_KEY_RSA && (dwMask & 2)) {
    *ppKeyID = pInfo + kRSAKeyID;
  } else if (dwKeyKind == PKI_KEY_NATIONAL && bNational) {
    *ppKeyID = bAgreement && (qwKeyUsage & kKeyAgreementUsage) ? pInfo + kAgreementKeyID : pInfo + kNationalKeyID;
  } else {
    // Reached for an unknown kind, for RSA without its mask bit and for a national kind when the
    // block's national flag is 0.
    return OV_ERROR_BAD_PARAMETER;
  }
  return 0;
}

// The body of the three key-information lookups; bByKind clear takes the
// national key whatever the kind.
DWORD CertificateByKeyInfo(const OrvelKeyMedia* pKeyMedia, const char* pszPassword, const BYTE* pbKeyInfo,
                           DWORD dwKeyInfoLength, bool bByKind, DWORD dwKeyKind, DWORD dwKeyUsage, BOOL bSilent,
                           BYTE** ppData, DWORD* pdwLength) {
  const char* pszMessage = OV_TEXT("Виникла помилка при отриманні сертифіката");
  if (ppData == nullptr || pdwLength == nullptr)
    return ExportFailure(pszMessage, OV_ERROR_BAD_PARAMETER, bSilent);
  SPKIFormats* pFormats = ThePKIFormats();
  // Stays empty when the caller brings the block. If the block is read from the medium, held frees
  // it on whichever return is taken, after pbKeyInfo has been used for the last time.
  Blob read = {0, nullptr};
  struct ReadBlock {
    SPKIFormats* pFormats;
    Blob* pBlob;
    ~ReadBlock() {
      if (pBlob->data != nullptr)
        pFormats->FreeBlob(pBlob);
    }
  } held = {pFormats, &read};
  // A block given by the caller wins and the medium isn't touched. Without one the medium is
  // required.
  if (pbKeyInfo == nullptr) {
    if (pKeyMedia == nullptr)
      return ExportFailure(pszMessage, OV_ERROR_BAD_PARAMETER, bSilent);
    // An explicit password goes before the one stored in the medium's record; an empty but
    // non-null password counts as explicit.
    const char* pszMediumPassword = pszPassword != nullptr ? pszPassword : pKeyMedia->szPassword;
    if (const DWORD r = ReadKeyFromDevice(pKeyMedia->dwTypeIndex, pKeyMedia->dwDevIndex, pszMediumPassword,
                                          kKeyInfoKind, nullptr, &read, nullptr, nullptr))
      return ExportFailure(OV_TEXT("Виникла помилка при зчитуванні особистого ключа"), r, bSilent);
    // From here on pbKeyInfo points into the block that was read, so everything below treats both
    // sources alike, the size check included.
    pbKeyInfo = read.data;
    dwKeyInfoLength = read.length;
  }
  if (dwKeyInfoLength != kKeyInfoSize1 && dwKeyInfoLength != kKeyInfoSize2)
    return ExportFailure(pszMessage, OV_ERROR_BAD_PARAMETER, bSilent);
  // The lookup without a kind keeps this choice and doesn't ask the block's flags.
  const BYTE* pKeyID = pbKeyInfo + kNationalKeyID;
  if (bByKind) {
    if (const DWORD r = ChooseKeyID(pbKeyInfo, dwKeyKind, dwKeyUsage, &pKeyID))
      return ExportFailure(pszMessage, r, bSilent);
  }
  // The store's certificate of the key, fetched from the CMP server when it
  // is missing; that search reports and logs its own failures.
  PKIRef<IPKICertificate> certificate;
  if (const DWORD r = FindOwnCertificate(nullptr, pKeyID, certificate.out(), nullptr, nullptr, TRUE, bSilent, FALSE,
                                         nullptr))
    return r;
  // The identifier leads to a key but says nothing about the usages its certificate allows, so the
  // requested ones are checked on the certificate found. The lookup without a kind skips this.
  if (bByKind && !pFormats->CertificateHasKeyUsage(dwKeyUsage, certificate.get()))
    return ExportFailure(pszMessage, OV_ERROR_DATA_FORMAT, bSilent);
  if (const DWORD r = HandOutCertificate(certificate.get(), nullptr, ppData, pdwLength))
    return ExportFailure(pszMessage, r, bSilent);
  return 0;
}

// The key identifiers a key information block names, in the order the CMP
// server is asked for them.
std::vector<const BYTE*> KeyIdentifiersOf(const BYTE* p) {
  // The pointers lead into the block, which has to outlive the vector. Version 2 with both
  // national flags and mask 6 gives offsets 16, 48, 80 and 112. Nothing named gives an empty
  // vector, which the caller must refuse. Unlike ChooseKeyID, an ECDSA key in a version 1 block
  // isn't listed.
  std::vector<const BYTE*> ids;
  const uint32_t dwVersion = ReadU32(p), dwMask = ReadU32(p + 12);
  if (ReadU32(p + 4) != 0) {
    ids.push_back(p + kNationalKeyID);
    if (ReadU32(p + 8) != 0)
      ids.push_back(p + kAgreementKeyID);
  }
  if (dwMask & 2)
    ids.push_back(p + kRSAKeyID);
  if (dwVersion == 2 && (dwMask & 4))
    ids.push_back(p + kECDSAKeyID);
  return ids;
}

// One server's failure in the collected text, while room is left.
void AppendServerFailure(char* pszCollected, DWORD dwCode, const char* pszAddress, const char* pszPort) {
  char szLine[kErrorTextRoom] = {};
  FormatErrorMessageTo(szLine, OV_TEXT("Виникла помилка при завантаженні сертифікату з CMP-серверу ЦСК"), dwCode,
                       FALSE, 0);
  // The server's address and port are written from the terminating zero of the error text, into
  // what is left of the same buffer.
  const size_t n = strlen(szLine);
  FormatCMPServerInfoText(nullptr, nullptr, pszAddress, pszPort, szLine + n, sizeof szLine - n);
  TextBuilder(pszCollected, kErrorTextRoom, strlen(pszCollected)).Append(szLine);
}

// Writes one event with the failures of the servers tried, followed by the key identifiers that
// were asked for.
void LogCertificatesRetrievalFailure(DWORD dwCode, const char* pszCollected, const std::vector<const BYTE*>& ids) {
  std::string text(kLogTextRoom, '\0');
  CopyTextTruncated(pszCollected, &text[0], kLogTextRoom);
  // Each pass puts the text so far in front of the next identifier. It is copied to head first
  // because the same buffer is the output, and c_str() cuts off the zeros that fill the rest.
  for (const BYTE* pID : ids) {
    const std::string head = text.c_str();
    text.assign(kLogTextRoom, '\0');
    FormatCertificateInfoText(ThePKIFormats(), head.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              pID, nullptr, nullptr, &text[0], kLogTextRoom);
  }
  WriteEventsLog(kCertificateRetrievalEvent, dwCode, nullptr, text.c_str(), TRUE);
}

// The organisation's certificates from the CMP server into the store, when
// both the server and the saving are on; what comes of it is not asked.
void PreloadOCodeCertificates(const char* pszOCode) {
  // The result is dropped on purpose of the search that follows: it runs on the store as it is, so
  // a server that can't be reached doesn't prevent finding certificates already stored.
  if (CMPClientInUse() && CMPSaveLoadedCertificates())
    LoadCertificatesByOCodeFromCMP(pszOCode, nullptr, nullptr, nullptr, TRUE, nullptr);
}

}  // namespace

OV_EXPORT OVErrorCode OVGetCertificate(const char* pszIssuer, const char* pszSerial, char** ppszCertificate,
                                       BYTE** ppData, DWORD* pdwLength) {
  return OVExport([&]() -> DWORD {
    const char* pszMessage = OV_TEXT("Виникла помилка при отриманні сертифіката");
    PKIRef<IPKICertificate> certificate;
    if (const DWORD r = FindStoreCertificateByText(pszIssuer, pszSerial, certificate.out()))
      return ExportFailure(pszMessage, r);
    if (const DWORD r = HandOutCertificate(certificate.get(), ppszCertificate, ppData, pdwLength))
      return ExportFailure(pszMessage, r);
    return 0;
  });
}

OV_EXPORT OVErrorCode OVGetOwnCertificate(char** ppszCertificate, BYTE** ppData, DWORD* pdwLength) {
  return OVExport([&]() -> DWORD {
    // The own certificate is a plain pointer obtained from held, so held must stay in scope for as
    // long as the pointer is used.
    const HeldKey held = HoldCurrentPrivateKey();
    IPKICertificate* pOwn = held.Certificate();
    if (!held.Complete())
      return NoKey();
    if (const DWORD r = HandOutCertificate(pOwn, ppszCertificate, ppData, pdwLength))
      return ExportFailure(OV_TEXT("Виникла помилка при отриманні власного сертифіката"), r);
    return 0;
  });
}

OV_EXPORT OVErrorCode OVEnumOwnCertificates(DWORD dwIndex, OrvelCertificateInfoEx** ppInfo) {
  return OVExport([&]() -> DWORD {
    const HeldKey held = HoldCurrentPrivateKey();
    IPKICertificate* pOwn = held.Certificate();
    if (!held.Complete())
      return NoKey();
    // The set is collected anew on every call and the index counts within it, so a change of key
    // or store between two calls can shift the positions.
    std::vector<PKIRef<IPKICertificate>> own = OwnCertificates(ThePKIFormats(), pOwn);
    if (dwIndex >= own.size())
      return OV_ERROR_END_OF_ENUM;
    // The record is made even when the caller passes no place for it and is then freed at once, so
    // a certificate that can't be described fails in both cases.
    OrvelCertificateInfoEx* pInfo = nullptr;
    if (const DWORD r = NewCertificateInfoEx(own[dwIndex].get(), &pInfo))
      return ExportFailure(InfoMessage(), r);
    if (ppInfo != nullptr)
      *ppInfo = pInfo;
    else
      FreeCertificateInfoEx(pInfo);
    return 0;
  });
}

OV_EXPORT OVErrorCode OVGetReceiversCertificatesEx(DWORD dwParameter, const char* pszTitle, DWORD dwKeyKind,
                                                   BOOL bOption, CertificateInfoList** ppList) {
  return OVExport([&]() -> DWORD {
    const char* pszMessage = OV_TEXT("Виникла помилка при отриманні сертифікатів");
    (void)dwKeyKind;
    (void)bOption;
    const char* pszShown = pszTitle != nullptr ? pszTitle : OV_TEXT("Сертифікати користувачів-отримувачів");
    // Completeness isn't asked here: without a current key pOwn is null, the comparison of key
    // parameters is left out and the recipients are checked only for themselves.
    const HeldKey held = HoldCurrentPrivateKey();
    IPKICertificate* pOwn = held.Certificate();
    // The dialog comes back after a selection that can't be used. The loop ends with a usable
    // selection, with the operator's cancel or with a failure.
    for (;;) {
      void* pResult = nullptr;
      const DWORD r = ShowCertificateListDialogEx(pszShown, nullptr, dwParameter, nullptr, &pResult, nullptr);
      if (r == OV_ERROR_CANCELED)
        return r;
      if (r != 0)
        return ExportFailure(pszMessage, r);
      std::vector<PKIRef<IPKICertificate>> chosen;
      const bool bDecoded = DecodeChosen(static_cast<const CertificateListResult*>(pResult), &chosen);
      // Freed before the outcome of the decoding is looked at, so that both paths release it; from
      // here on only the decoded certificates are used.
      FreeCertificateListResult(pResult);
      if (!bDecoded)
        return ExportFailure(pszMessage, OV_ERROR_DATA_FORMAT);
      bool bUsable = true;
      for (const PKIRef<IPKICertificate>& certificate : chosen) {
        // With two national keys, different agreement parameters rule the recipient out. One such
        // recipient rejects the whole selection, and the rest isn't examined.
        if (pOwn != nullptr && !KeysAllowEnveloping(pOwn, certificate.get())) {
          ReportError(OV_TEXT("Шифрування даних на одного з обраних користувачів у списку не можливе (відмінні "
                              "параметри протоколу розподілу ключів)"),
                      0, FALSE);
          bUsable = false;
          break;
        }
        IPKICertificate* pChecked = certificate.get();
        // Any non-zero answer makes the recipient unusable. The code itself isn't passed on, as
        // the operator gets one fixed message and may choose again.
        if (CheckCertificate(nullptr, nullptr, 0, &pChecked, nullptr, 0, nullptr, FALSE, FALSE, nullptr, nullptr) !=
            0) {
          ReportError(OV_TEXT("Шифрування даних на одного з обраних користувачів у списку не можливе (всі "
                              "користувачі повинні мати діючі особисті ключі та чинні сертифікати)"),
                      0, FALSE);
          bUsable = false;
          break;
        }
      }
      // chosen belongs to this round of the loop, so nothing of the rejected selection is carried
      // into the next one.
      if (!bUsable)
        continue;
      // MakeInfoList takes plain pointers; chosen keeps the references until the records are made.
      // An empty selection gives a list with count 0.
      std::vector<IPKICertificate*> plain;
      for (const PKIRef<IPKICertificate>& certificate : chosen)
        plain.push_back(certificate.get());
      CertificateInfoList* pList = nullptr;
      if (const DWORD rList = MakeInfoList(plain.data(), DWORD(plain.size()), &pList))
        return ExportFailure(pszMessage, rList);
      if (ppList != nullptr)
        *ppList = pList;
      else
        FreeList(pList);
      return 0;
    }
  });
}

OV_EXPORT OVErrorCode OVGetReceiversCertificates(CertificateInfoList** ppList) {
  return OVGetReceiversCertificatesEx(0, nullptr, PKI_KEY_NATIONAL, 0, ppList);
}

OV_EXPORT OVErrorCode OVGetReceiversCertificatesRSA(CertificateInfoList** ppList) {
  return OVGetReceiversCertificatesEx(0, nullptr, PKI_KEY_RSA, 0, ppList);
}

OV_EXPORT void OVFreeReceiversCertificates(CertificateInfoList* pList) {
  OVGuardVoid([&] { FreeList(pList); });
}

OV_EXPORT void OVFreeCertificates(CertificateInfoList* pList) {
  OVGuardVoid([&] { FreeList(pList); });
}

OV_EXPORT OVErrorCode OVGetCertificateByEMail(const char* pszEMail, DWORD dwKeyKind, DWORD dwKeyUsage,
                                              const SYSTEMTIME* pTime, char* pszIssuer, char* pszSerial) {
  return OVExport([&]() -> DWORD {
    return FindAndName(
        [&](const SYSTEMTIME* pUTC, IPKICertificate** pp) {
          return FindCertificateByEMail(TheCertificateLookupServices(), pszEMail, dwKeyKind, dwKeyUsage, pp, pUTC);
        },
        pTime, pszIssuer, pszSerial);
  });
}

OV_EXPORT OVErrorCode OVGetCertificateByNBUCode(const char* pszNBUCode, DWORD dwKeyKind, DWORD dwKeyUsage,
                                                const SYSTEMTIME* pTime, char* pszIssuer, char* pszSerial) {
  return OVExport([&]() -> DWORD {
    return FindAndName(
        [&](const SYSTEMTIME* pUTC, IPKICertificate** pp) {
          return FindCertificateByNBUCode(TheCertificateLookupServices(), pszNBUCode, dwKeyKind, dwKeyUsage, pp, pUTC);
        },
        pTime, pszIssuer, pszSerial);
  });
}

OV_EXPORT OVErrorCode OVEnumCertificatesByOCode(const char* pszOCode, DWORD dwKeyKind, DWORD dwKeyUsage,
                                                const SYSTEMTIME* pTime, DWORD dwIndex, char* pszIssuer,
                                                char* pszSerial) {
  return OVExport([&]() -> DWORD {
    // The store is filled once, before the walk begins; a download in the middle could change what
    // is being walked.
    if (dwIndex == 0)
      PreloadOCodeCertificates(pszOCode);
    return FindAndName(
        [&](const SYSTEMTIME* pUTC, IPKICertificate** pp) {
          // The index only says whether to start over. Any other value continues from the previous
          // call, so callers must go 0, 1, 2 and so on: asking for 5 right after 2 gives the next
          // certificate, not the sixth.
          return FindNextCertificateByOCode(TheCertificateLookupServices(), pszOCode, dwKeyKind, dwKeyUsage, pp, pUTC,
                                            dwIndex == 0);
        },
        pTime, pszIssuer, pszSerial);
  });
}

OV_EXPORT OVErrorCode OVGetCertificatesByOCode(const char* pszOCode, DWORD dwKeyKind, DWORD dwKeyUsage,
                                               const SYSTEMTIME* pTime, DWORD* pdwIssuersCount,
                                               DWORD* pdwCertificatesCount, char* pszIssuers, char* pszSerials) {
  return OVExport([&]() -> DWORD {
    SYSTEMTIME utc = {};
    const SYSTEMTIME* pUTC = nullptr;
    if (!CallersTimeToUTC(pTime, &utc, &pUTC))
      return ExportFailure(SearchMessage(), OV_ERROR_DATA_FORMAT);
    PreloadOCodeCertificates(pszOCode);
    // A caller may pass null for the texts and get just the counts. When texts are wanted, the
    // buffers must have room for every text with its zero and for the closing zero, since no sizes
    // are passed in.
    DWORD dwCount = 0;
    char* pIssuer = pszIssuers;
    char* pSerial = pszSerials;
    std::string issuer(kSPKITextBytes, '\0');
    // Room for 40 characters, the digits of a 20-byte serial number, and the terminating zero.
    char szSerial[41] = {};
    // The first pass restarts the search and the later ones continue it, the same protocol
    // OVEnumCertificatesByOCode follows through its index.
    for (DWORD dwRestart = 1;; dwRestart = 0) {
      PKIRef<IPKICertificate> certificate;
      const DWORD r = FindNextCertificateByOCode(TheCertificateLookupServices(), pszOCode, dwKeyKind, dwKeyUsage,
                                                 certificate.out(), pUTC, dwRestart);
      if (r != 0) {
        // The end of the enumeration is the normal way out. Another failure is shown to the
        // operator, and what was found before it is still delivered.
        if (r != OV_ERROR_END_OF_ENUM)
          ExportFailure(SearchMessage(), r);
        break;
      }
      if (const DWORD rName = CopyIssuerAndSerial(certificate.get(), &issuer[0], szSerial))
        return ExportFailure(SearchMessage(), rName);
      ++dwCount;
      if (pIssuer != nullptr) {
        // The length includes the zero, so the next text starts directly behind it.
        const size_t n = strlen(issuer.c_str()) + 1;
        memcpy(pIssuer, issuer.c_str(), n);
        pIssuer += n;
      }
      if (pSerial != nullptr) {
        const size_t n = strlen(szSerial) + 1;
        memcpy(pSerial, szSerial, n);
        pSerial += n;
      }
    }
    // Both counts are the same number, because an issuer is written for each certificate even if
    // it repeats the one before.
    if (pdwIssuersCount != nullptr)
      *pdwIssuersCount = dwCount;
    if (pdwCertificatesCount != nullptr)
      *pdwCertificatesCount = dwCount;
    // Each list ends with an empty text; one that found nothing is that
    // empty text after an empty first one.
    for (char* pEnd : {pIssuer, pSerial}) {
      if (pEnd == nullptr)
        continue;
      // Serials "01" and "02" end up as 01, zero, 02, zero, zero. With nothing found the two zeros
      // make an empty first text and the closing one, so a reader that expects at least one text
      // stays within the list.
      pEnd[0] = '\0';
      if (dwCount == 0)
        pEnd[1] = '\0';
    }
    return 0;
  });
}

OV_EXPORT OVErrorCode OVGetCertificateByFingerprint(const char* pszFingerprint, OrvelCertificateInfoEx** ppInfo,
                                                    BYTE** ppData, DWORD* pdwLength) {
  return OVExport([&]() -> DWORD {
    size_t digits = 0;
    bool bHex = pszFingerprint != nullptr;
    // Spaces are allowed anywhere and aren't counted. A null text, a character that isn't a
    // hexadecimal digit or a 41st digit clears bHex, which stops the loop before the next
    // character is read. The cast is needed because isxdigit is undefined for negative values.
    for (const char* p = pszFingerprint; bHex && *p != '\0'; ++p)
      if (*p != ' ')
        bHex = isxdigit(static_cast<unsigned char>(*p)) && ++digits <= 40;
    BYTE fingerprint[20] = {};
    // Fewer than 40 digits pass the loop, so the exact count is checked here: 40 digits are the 20
    // bytes of the fingerprint.
    if (!bHex || digits != 40 || !ThePKIFormats()->ParseFingerprintHex(pszFingerprint, fingerprint, 20))
      return ExportFailure(InfoMessage(), OV_ERROR_DATA_FORMAT);
    PKIRef<IPKICertificate> certificate;
    if (const DWORD r = GetCertificateByFingerprint(fingerprint, certificate.out()))
      return ExportFailure(InfoMessage(), r);
    if (const DWORD r = GetCertificateInfoExAndData(certificate.get(), ppInfo, ppData, pdwLength))
      return ExportFailure(InfoMessage(), r);
    return 0;
  });
}

OV_EXPORT OVErrorCode OVGetCertificatesByEDRPOUAndDRFOCode(const char* pszEDRPOUCode, const char* pszDRFOCode,
                                                           BOOL bOption, DWORD dwKeyKind, DWORD dwKeyUsage,
                                                           const SYSTEMTIME* pTime, CertificateInfoList** ppList) {
  return OVExport([&]() -> DWORD {
    const char* pszMessage = OV_TEXT("Виникла помилка при отриманні інформації про сертифікати");
    SYSTEMTIME utc = {};
    const SYSTEMTIME* pUTC = nullptr;
    if (!CallersTimeToUTC(pTime, &utc, &pUTC))
      return ExportFailure(pszMessage, OV_ERROR_DATA_FORMAT);
    DWORD dwCount = 0;
    IPKICertificate** ppFound = nullptr;
    if (const DWORD r = GetCertificatesByCodes(pszEDRPOUCode, pszDRFOCode, bOption, dwKeyKind, dwKeyUsage, &dwCount,
                                               &ppFound, pUTC))
      return r == OV_ERROR_END_OF_ENUM ? r : ExportFailure(pszMessage, r);
    CertificateInfoList* pList = nullptr;
    const DWORD r = MakeInfoList(ppFound, dwCount, &pList);
    // Every certificate is released and the array freed before the result is looked at, so a
    // failed list leaves nothing behind. The records have already been made by then.
    for (DWORD i = 0; i < dwCount; ++i)
      ppFound[i]->Release();
    free(ppFound);
    if (r != 0)
      return ExportFailure(pszMessage, r);
    if (ppList != nullptr)
      *ppList = pList;
    else
      FreeList(pList);
    return 0;
  });
}

OV_EXPORT OVErrorCode OVGetCertificateByKeyInfoWithSettings(const OrvelKeyMedia* pKeyMedia, const char* pszPassword,
                                                            const BYTE* pbKeyInfo, DWORD dwKeyInfoLength,
                                                            DWORD dwKeyKind, DWORD dwKeyUsage, BOOL bSilent,
                                                            BYTE** ppData, DWORD* pdwLength) {
  return OVGuard({{pbKeyInfo, dwKeyInfoLength}}, [&]() -> DWORD {
    // The check is made here so that bSilent also governs its message. The comma expression drops
    // what ExportFailure returns and gives back the code for an uninitialised library.
    if (!TheLibraryState().Initialized())
      return ExportFailure(OV_TEXT("Криптографічну бібліотеку не ініціалізовано"), 0, bSilent),
             OV_ERROR_NOT_INITIALIZED;
    return CertificateByKeyInfo(pKeyMedia, pszPassword, pbKeyInfo, dwKeyInfoLength, true, dwKeyKind, dwKeyUsage,
                                bSilent, ppData, pdwLength);
  });
}

OV_EXPORT OVErrorCode OVGetCertificateByKeyInfoEx(const OrvelKeyMedia* pKeyMedia, const char* pszPassword,
                                                  const BYTE* pbKeyInfo, DWORD dwKeyInfoLength, DWORD dwKeyKind,
                                                  DWORD dwKeyUsage, BYTE** ppData, DWORD* pdwLength) {
  // The same lookup with bSilent 0, so failures are shown to the operator.
  return OVGetCertificateByKeyInfoWithSettings(pKeyMedia, pszPassword, pbKeyInfo, dwKeyInfoLength, dwKeyKind,
                                               dwKeyUsage, 0, ppData, pdwLength);
}

OV_EXPORT OVErrorCode OVGetCertificateByKeyInfo(const OrvelKeyMedia* pKeyMedia, const char* pszPassword,
                                                const BYTE* pbKeyInfo, DWORD dwKeyInfoLength, BYTE** ppData,
                                                DWORD* pdwLength) {
  return OVExport({{pbKeyInfo, dwKeyInfoLength}}, [&]() -> DWORD {
    // With bByKind false the two zeros for kind and usage aren't looked at: the national key's
    // identifier is used and the certificate's usages aren't checked.
    return CertificateByKeyInfo(pKeyMedia, pszPassword, pbKeyInfo, dwKeyInfoLength, false, 0, 0, FALSE, ppData,
                                pdwLength);
  });
}

OV_EXPORT OVErrorCode OVGetCertificatesByKeyInfo(const BYTE* pbKeyInfo, DWORD dwKeyInfoLength, const char* pszAddresses,
                                                 const char* pszPorts, BYTE** ppData, DWORD* pdwLength) {
  return OVExport({{pbKeyInfo, dwKeyInfoLength}}, [&]() -> DWORD {
    const char* pszMessage = OV_TEXT("Виникла помилка при отриманні сертифікатів з CMP-сервера ЦСК");
    // The null check stands first because ReadU32 reads from the block; the size check before it
    // guarantees the four bytes. Versions other than 1 and 2 are refused.
    if (pbKeyInfo == nullptr || (dwKeyInfoLength != kKeyInfoSize1 && dwKeyInfoLength != kKeyInfoSize2) ||
        ppData == nullptr || pdwLength == nullptr || ReadU32(pbKeyInfo) < 1 || ReadU32(pbKeyInfo) > 2)
      return ExportFailure(pszMessage, OV_ERROR_BAD_PARAMETER);
    *ppData = nullptr;
    *pdwLength = 0;
    const std::vector<const BYTE*> ids = KeyIdentifiersOf(pbKeyInfo);
    if (ids.empty())
      return ExportFailure(pszMessage, OV_ERROR_BAD_PARAMETER);
    // Addresses and ports count only as a pair. If either is missing, both go on as null and there
    // is a single attempt.
    const bool bLists = pszAddresses != nullptr && pszPorts != nullptr;
    const char* pszAddress = bLists ? pszAddresses : nullptr;
    const char* pszPort = bLists ? pszPorts : nullptr;
    char szCollected[kErrorTextRoom] = {};
    char szLast[kErrorTextRoom] = {};
    DWORD dwResult = 0;
    for (;;) {
      // Emptied for each attempt, so after the loop it holds the last server's text, while
      // szCollected keeps those of all servers tried.
      szLast[0] = '\0';
      Blob bundle = {0, nullptr};
      dwResult = LoadCertificatesFromCMP(nullptr, DWORD(ids.size()), ids.data(), nullptr, pszAddress, pszPort,
                                         nullptr, FALSE, &bundle, FALSE, FALSE, szLast, nullptr);
      // The first server that answers ends the search and its bundle passes to the caller.
      // Failures of earlier servers are then neither shown nor logged.
      if (dwResult == 0) {
        *ppData = bundle.data;
        *pdwLength = DWORD(bundle.length);
        return 0;
      }
      AppendServerFailure(szCollected, dwResult, pszAddress, pszPort);
      if (!bLists)
        break;
      // The addresses are texts laid end to end, closed by an empty one; stepping over the zero
      // leads to the next address or to that end.
      pszAddress += strlen(pszAddress) + 1;
      if (*pszAddress == '\0')
        break;
      // The last port serves the addresses that follow it.
      const char* pszNextPort = pszPort + strlen(pszPort) + 1;
      // Addresses a, b, c with ports 80 and 8080 are tried as a:80, b:8080 and c:8080, because the
      // pointer doesn't move onto the empty closing text.
      if (*pszNextPort != '\0')
        pszPort = pszNextPort;
    }
    // The operator sees only the last failure, the log gets the collected ones with the key
    // identifiers, and the code returned is the last server's.
    ReportError(szLast, 0, FALSE);
    LogCertificatesRetrievalFailure(dwResult, szCollected, ids);
    return dwResult;
  });
}

OV_EXPORT OVErrorCode OVGetCertificatesByNBUCodeAndCMP(const char* pszNBUCode, DWORD dwKeyKind, DWORD dwKeyUsage,
                                                       const SYSTEMTIME* pTime, BYTE** ppData, DWORD* pdwLength) {
  return OVExport([&]() -> DWORD {
    // Once both pointers are known to be there the outputs are cleared, so a later failure, such
    // as a time that can't be converted, leaves null and 0.
    if (ppData == nullptr || pdwLength == nullptr)
      return ExportFailure(OV_TEXT("Виникла помилка при отриманні сертифікатів з CMP-сервера ЦСК"),
                           OV_ERROR_BAD_PARAMETER);
    *ppData = nullptr;
    *pdwLength = 0;
    SYSTEMTIME utc = {};
    const SYSTEMTIME* pUTC = nullptr;
    if (!CallersTimeToUTC(pTime, &utc, &pUTC))
      return ExportFailure(OV_TEXT("Виникла помилка при отриманні сертифікатів з CMP-сервера ЦСК"),
                           OV_ERROR_DATA_FORMAT);
    Blob bundle = {0, nullptr};
    // The code goes back as it is, without ExportFailure, and the outputs are set on success
    // alone.
    if (const DWORD r = GetCertificatesByNBUCodeFromCMP(pszNBUCode, dwKeyKind, dwKeyUsage, pUTC, nullptr, nullptr,
                                                        &bundle, nullptr, nullptr, FALSE))
      return r;
    *ppData = bundle.data;
    *pdwLength = DWORD(bundle.length);
    return 0;
  });
}
