// ov: own unit (file-local names shared with other files)
#include "certificates/OCSPChecks.h"

#include <string.h>

#include <optional>
#include <string>
#include <vector>

#include "RefHolder.h"
#include "SecureWipe.h"
#include "certificates/stores/FSCertificates.h"
#include "certificates/stores/FileStoreStartup.h"
#include "certificates/IssuerSearch.h"
#include "certificates/NetFacade.h"
#include "certificates/ServerAddresses.h"
#include "formats/names/CertificateInfoText.h"
#include "formats/FormatsStartup.h"
#include "formats/revocation/RevocationReportTexts.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsText.h"
#include "formats/codecs/TextCodecs.h"
#include "frame/ErrorCodes.h"
#include "frame/FrameText.h"
#include "ovsign.h"

namespace {

// The length of the nonce that goes out with a request and of the one read back from the answer;
// GetOCSPResponse sizes both buffers and the comparison by it.
constexpr DWORD kNonceBytes = 20;
// The key usage bits of which a responder's key must hold one.
constexpr ULONGLONG kResponderKeyUsage = 33;

// Each text names the stage that failed, so one return code can come with different messages:
// OV_ERROR_OCSP_RESPONSE goes out with kTextCheck from the fetch, with kTextVerify for an
// unreadable responder ID and with kTextDecodeResponder for an undecodable certificate.
const char* const kTextCheck = OV_TEXT("Виникла помилка при перевірці сертифіката через OCSP-сервер");
const char* const kTextVerify = OV_TEXT("Виникла помилка при перевірці відповіді від OCSP-сервера");
const char* const kTextStoreResponder =
    OV_TEXT("Виникла помилка при отриманні сертифіката OCSP-сервера з файлового сховища");
const char* const kTextDecodeResponder = OV_TEXT("Виникла помилка при розборі сертифіката OCSP-сервера");
const char* const kTextFindResponder = OV_TEXT("Виникла помилка при пошуку сертифіката OCSP-сервера");
const char* const kTextCheckResponder = OV_TEXT("Виникла помилка при перевірці сертифіката OCSP-сервера");
// The responder check's text, naming the reason when there is one.
const char* ResponderCheckText(ChainFailure reason) {
  // Only the two issuer validity reasons have a text of their own; None leaves the switch and gets
  // the general text.
  switch (reason) {
    case ChainFailure::IssuerNotYetValid:
      return OV_TEXT("Виникла помилка при перевірці сертифіката OCSP-сервера. Сертифікат видавця ще не був чинним на "
                     "момент видачі сертифіката");
    case ChainFailure::IssuerNoLongerValid:
      return OV_TEXT("Виникла помилка при перевірці сертифіката OCSP-сервера. Сертифікат видавця вже не був чинним на "
                     "момент видачі сертифіката");
    case ChainFailure::None: break;
  }
  return kTextCheckResponder;
}
const char* const kTextIntegrity = OV_TEXT("Виникла помилка при перевірці цілісності відповіді від OCSP-сервера");
// The key usage rule, named: a CA key kept for certificates and CRLs alone
// (as openssl's usual CA is) may not sign answers, though openssl's own
// responder signs with it.
const char* const kTextResponderKeyUsage =
    OV_TEXT("Виникла помилка при перевірці цілісності відповіді від OCSP-сервера. Використання ключа сертифіката "
            "OCSP-сервера не дозволяє підпис відповідей (немає ні цифрового підпису, ні неспростовності)");
const char* const kTextHeld = OV_TEXT("Виникла помилка при перевірці відповіді із статусом сертифіката від OCSP-сервера");
const char* const kTextServerCertificate =
    OV_TEXT("Виникла помилка при отриманні сертифіката OCSP-сервера з відповіді від OCSP-сервера");

// The default for CheckCertificateByStore until a real check is installed. It refuses, so with it
// VerifyOCSPResponse accepts no responder except one already marked as checked in the store.
DWORD NoStoreCheck(IPKICertificate*, const SYSTEMTIME*, BOOL, IPKISignedData*, IFSCertificates*, ChainFailure*) {
  return OV_ERROR_NOT_SUPPORTED;
}

// The issuer by the certificate's issuer name and authority key identifier
// among the signed data's certificates, then in the file store.
DWORD FindIssuerInStore(IPKICertificate* pCertificate, IPKISignedData* pSignedData, IPKICertificate** ppIssuer) {
  *ppIssuer = nullptr;
  // The hold covers both the lookup and the fetch, because pEntry is still used after FindByKeyID
  // has returned.
  FileStoreHold hold;
  SPKIFormats* pFormats = ThePKIFormats();
  FSCertificates* pStore = TheStoreCertificates();
  if (pFormats == nullptr || pStore == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  std::vector<char> issuer(kSPKINameChars * 2);
  BYTE aki[32] = {};
  uint32_t present = 0;
  // Without the issuer name there is nothing to search by. A missing authority key identifier is
  // no failure: with present at 0 the match goes by name alone.
  if (!pFormats->GetCertificateIssuerAndSerial(pCertificate, issuer.data(), nullptr, nullptr) ||
      !pFormats->GetCertificateKeyIdentifierFlag(pCertificate, &present, aki))
    return OV_ERROR_BAD_CERTIFICATE;
  // The signed data is walked by index until no certificate comes back, so its count need not be
  // known. A null pSignedData goes straight to the store.
  for (DWORD i = 0; pSignedData != nullptr; ++i) {
    IPKICertificate* pCandidate = nullptr;
    if (!pFormats->GetSignedDataCertificate(pSignedData, i, &pCandidate) || pCandidate == nullptr)
      break;
    std::vector<char> subject(kSPKINameChars * 2);
    BYTE ski[32] = {};
    // A candidate matches when its subject equals the issuer name and, if an authority key is
    // named, its subject key identifier equals that over all 32 bytes. The match leaves with its
    // reference for the caller; the others are released.
    if (pFormats->GetCertificateSubjectInfo(pCandidate, subject.data(), ski, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr) &&
        strcmp(subject.data(), issuer.data()) == 0 && (!present || memcmp(ski, aki, sizeof aki) == 0)) {
      *ppIssuer = pCandidate;
      return 0;
    }
    pCandidate->Release();
  }
  FSCertificateEntry* pEntry = nullptr;
  if (pStore->FindByKeyID(issuer.data(), present ? aki : nullptr, &pEntry, nullptr) != 0)
    return OV_ERROR_CERTIFICATE_NOT_FOUND;
  return pStore->GetCertificate(pEntry, ppIssuer) == 0 ? 0 : OV_ERROR_FILE_STORE;
}

// The default for IsTrustedListInUse: ResponderFromTrustedList then reports 84 without asking the
// lists.
BOOL NoTrustedList() {
  return FALSE;
}

// The service certificate of the process's trusted lists.
DWORD TrustedListCertificate(LPCSTR pszSubject, const BYTE* pKeyID, DWORD dwKeyKind, ULONGLONG qwKeyUsage,
                             DWORD dwType, DWORD dwSubType, const SYSTEMTIME* pTime,
                             IPKICertificate** ppCertificate) {
  *ppCertificate = nullptr;
  return GetTSLServiceCertificate(TheTrustedListServices(), pszSubject, pKeyID, dwKeyKind, qwKeyUsage, dwType,
                                  dwSubType, pTime, ppCertificate);
}

// The default for two yes-or-no settings: certificates are not saved and CA certificates are not
// exempt from the check until the settings reader replaces it.
BOOL No() {
  return FALSE;
}

SPKIFormats* Formats() {
  return ThePKIFormats();
}

// All three are needed, since callers use the two pointers without a null test once this has
// passed. The answer can change when no FileStoreHold is kept, which is why
// ProcessOCSPCertificateStatusOfSigner asks again after the transfer.
bool Initialized() {
  return TheFileStoreState().dwRefCount.load() != 0 && ThePKIFormats() != nullptr &&
         TheStoreCertificates() != nullptr;
}

bool StoreOpen() {
  return TheFileStoreState().bOpened.load() != 0;
}

// Turns a time into one 64-bit count of 100-nanosecond units, so that times compare and add as
// integers. A date that cannot be converted gives 0, the earliest possible time.
ULONGLONG FileTimeOf(const SYSTEMTIME& st) {
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft))
    return 0;
  return (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// One second in FILETIME units of 100 nanoseconds: an expiry time of 300 seconds becomes
// 3,000,000,000 units.
constexpr ULONGLONG kFileTimeSecond = 10000000ull;

// GetSystemTime gives UTC, as OCSP times are, so no local offset enters the comparisons.
ULONGLONG NowFileTime() {
  SYSTEMTIME st;
  GetSystemTime(&st);
  return FileTimeOf(st);
}

void Clear(char* psz) {
  if (psz)
    psz[0] = '\0';
}

// The message with the description of a code, as the texts begin.
std::string Described(const char* pszMessage, DWORD dwCode) {
  // The buffer starts zero-filled, so the result is an empty string if nothing gets written.
  std::vector<char> text(1025);
  FormatErrorMessageTo(text.data(), pszMessage, dwCode, TRUE, 0);
  return text.data();
}

// A failure about a certificate: the message, the description of the
// code, and the certificate information block with the server.
DWORD Fail(DWORD dwCode, const char* pszMessage, DWORD dwDescribed, const char* pszAddress, const char* pszPort,
           LPCSTR pszIssuer, const BYTE* pSerial, IPKICertificate* pCertificate, char* pszInfo, size_t cbInfo) {
  // Returns dwCode on every path, so callers can return the call itself. A missing or empty text
  // buffer only drops the text.
  if (pszInfo == nullptr || cbInfo == 0)
    return dwCode;
  SPKIFormats* pFormats = Formats();
  // The certificate block needs the formats object; without it only the message goes out, cut to
  // cbInfo - 1 characters and terminated. A 50-character message in a 20-byte buffer keeps 19.
  if (pFormats == nullptr) {
    std::string text = Described(pszMessage, dwDescribed);
    size_t n = text.size() < cbInfo - 1 ? text.size() : cbInfo - 1;
    memcpy(pszInfo, text.data(), n);
    pszInfo[n] = '\0';
    return dwCode;
  }
  FormatCertificateInfoText(pFormats, Described(pszMessage, dwDescribed).c_str(), pszAddress, pszPort, pszIssuer,
                            pSerial, nullptr, nullptr, nullptr, nullptr, pCertificate, pszInfo, cbInfo);
  return dwCode;
}

// The Base64 of a response for its report text, in the adapter's memory.
char* Base64Text(const Blob* pEncoded, DWORD) {
  SPKIFormats* pFormats = Formats();
  // FormatOCSPResponseText gets this function as a callback. A size of 0 or a failed allocation
  // gives null, so that caller has to cope with a response without Base64.
  const ULONGLONG cb = Base64EncodedSize(pEncoded);
  if (pFormats == nullptr || cb == 0)
    return nullptr;
  char* psz = static_cast<char*>(pFormats->AllocMemory(cb));
  if (psz != nullptr)
    Base64Encode(pEncoded, psz);
  return psz;
}

// A failure about a response: the message with the description, the
// response, and (when there is one) the responder certificate's block.
DWORD FailResponse(DWORD dwCode, const char* pszMessage, DWORD dwDescribed, IPKIOCSPResponse* pResponse,
                   IPKICertificate* pResponder, char* pszInfo, size_t cbInfo) {
  SPKIFormats* pFormats = Formats();
  // Unlike Fail, this writes nothing without the formats object, and pszInfo then keeps what it
  // held.
  if (pszInfo == nullptr || cbInfo == 0 || pFormats == nullptr)
    return dwCode;
  FormatOCSPResponseText(pFormats, Base64Text, Described(pszMessage, dwDescribed).c_str(), pResponse, pszInfo,
                         cbInfo);
  if (pResponder != nullptr) {
    // The responder's block starts on the terminator of the response text, so the two read as one.
    // It is skipped when nothing is free beyond the terminator: with cbInfo 100 and 99 characters
    // used, 99 + 1 is not below 100.
    const size_t used = strlen(pszInfo);
    if (used + 1 < cbInfo)
      FormatCertificateInfoText(pFormats, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, pResponder, pszInfo + used, cbInfo - used);
  }
  return dwCode;
}

// The digest length in bytes for a CertID digest code, or 0 for an unknown code, which callers
// take as a refusal. Code 1 gives 32, code 2 gives 20 and code 8 gives 48.
DWORD HashSize(DWORD dwCode) {
  static const DWORD kSizes[] = {0, 32, 20, 28, 32, 48, 64, 32, 48, 64};
  return dwCode < 10 ? kSizes[dwCode] : 0;
}

// Whether a name hashes, by a CertID digest code, to the hash given.
bool NameHashMatches(IPKIFormatsLibrary* pLibrary, IPKIName* pName, DWORD dwCode, const BYTE* pHash) {
  BYTE hash[64] = {};
  const DWORD n = HashSize(dwCode);
  if (pLibrary == nullptr || pName == nullptr || n == 0)
    return false;
  bool ok = false;
  // The code picks the hash family: 1 is GOST, 2 to 6 are SHA with the size in bits (code 5 has 48
  // bytes, so 384), and 7 to 9 are DSTU 7564 with the size in bytes (code 8 passes 48).
  if (dwCode == 1)
    ok = pLibrary->HashNameObjectGOST(pName, hash) == 0;
  else if (dwCode <= 6)
    ok = pLibrary->HashNameObjectSHA(pName, dwCode == 2 ? 160 : n * 8, hash) == 0;
  else
    ok = pLibrary->HashNameObjectDSTU7564(pName, n, hash) == 0;
  if (ok && memcmp(hash, pHash, n) == 0)
    return true;
  // The national name hash has other encodings of the same name.
  for (DWORD form = 0; dwCode == 1 && form < 3; ++form)
    if (pLibrary->HashNameObjectGOSTForm(pName, form, hash) == 0 && memcmp(hash, pHash, 32) == 0)
      return true;
  return false;
}

// Whether a responder may speak for every certificate its response answers:
// it is their issuer (its name and key are the CertID's), or an OCSP server
// certificate that this issuer gave (its issuer name and authority key
// identifier are the CertID's).
// Whether the certificate's key usage, when it has one, lets it sign.
bool KeyUsageAllowsSigning(SPKIFormats* pFormats, IPKICertificate* pCertificate) {
  // The usage object is fetched only for its return code, which tells an absent extension from an
  // unreadable one: absent sets no limit, any other failure means no. The result chooses a failure
  // text in VerifyOCSPResponse and does not decide acceptance.
  IPKIKeyUsage* pUsage = nullptr;
  const DWORD r = pCertificate->GetKeyUsage(&pUsage);
  if (pUsage != nullptr)
    pUsage->Release();
  return r == PKI_E_ABSENT || (r == 0 && (pFormats->CertificateHasKeyUsage(1, pCertificate) ||
                                            pFormats->CertificateHasKeyUsage(2, pCertificate)));
}

// Reads the responder's names, key identifiers and type once, then holds each answer against them.
// The loop stops at the first answer that fits neither way, so one foreign CertID refuses the
// whole response. A response with no answers is refused too.
bool ResponderServesAnswers(SPKIFormats* pFormats, IPKICertificate* pResponder, IPKIOCSPResponse* pResponse) {
  IPKIFormatsLibrary* pLibrary = pFormats->GetPKIInterface();
  DWORD dwCount = 0;
  if (pLibrary == nullptr || pResponse->GetSingleResponseCount(&dwCount) != 0 || dwCount == 0)
    return false;
  IPKIName* pSubject = nullptr;
  IPKIName* pIssuer = nullptr;
  BYTE ski[32] = {}, aki[32] = {};
  uint32_t bAKI = 0;
  ULONGLONG qwType = 0, qwSubType = 0;
  bool ok = pResponder->GetSubjectNameObject(&pSubject) == 0 && pResponder->GetIssuerNameObject(&pIssuer) == 0 &&
            pFormats->GetCertificateKeyIdentifierFlag(pResponder, &bAKI, aki);
  // A failure to read the subject key identifier or the type does not end the test; it only closes
  // one of the two ways to match below.
  const bool bSKI = ok && pFormats->GetCertificateSubjectInfo(pResponder, nullptr, ski, nullptr, nullptr, nullptr,
                                                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                               nullptr, nullptr, nullptr, nullptr, nullptr);
  const bool bOCSPServer = ok && pFormats->GetCertificateSubjectType(pResponder, &qwType, &qwSubType) &&
                           qwType == 2 && qwSubType == 3;
  for (DWORD i = 0; ok && i < dwCount; ++i) {
    IPKIOCSPSingleResponse* pSingle = nullptr;
    IPKIOCSPSingleRequest* pId = nullptr;
    DWORD dwCode = 0;
    BYTE nameHash[64] = {}, keyHash[64] = {}, serial[20] = {};
    // A digest code without a known length ends the test, since neither hash could be compared.
    ok = pResponse->GetSingleResponse(i, &pSingle) == 0 && pSingle != nullptr && pSingle->GetCertID(&pId) == 0 &&
         pId != nullptr && pFormats->GetSingleResponseStatus(pId, &dwCode, nameHash, keyHash, serial) &&
         HashSize(dwCode) != 0;
    if (ok) {
      // The identifiers hold 32 bytes, so a longer key hash is compared over its first 32 only:
      // code 6 has 64 and compares 32, while code 2 compares its full 20.
      const DWORD n = HashSize(dwCode) < 32 ? HashSize(dwCode) : 32;
      const bool bIsIssuer = bSKI && NameHashMatches(pLibrary, pSubject, dwCode, nameHash) &&
                             memcmp(ski, keyHash, n) == 0;
      // A delegated server has to name its authority key. Without that identifier the issuer's
      // name alone would not show which key gave the certificate.
      const bool bDelegated = bOCSPServer && bAKI && NameHashMatches(pLibrary, pIssuer, dwCode, nameHash) &&
                              memcmp(aki, keyHash, n) == 0;
      ok = bIsIssuer || bDelegated;
    }
    // Released on each round whatever the outcome, because a round can fail with only pSingle
    // taken.
    if (pId)
      pId->Release();
    if (pSingle)
      pSingle->Release();
  }
  if (pSubject)
    pSubject->Release();
  if (pIssuer)
    pIssuer->Release();
  return ok;
}

// A response that answers our request without our nonce may be a replay:
// every answer must be recent (this-update within the expiry time) and
// still current (next-update, when given, not passed).
bool FreshWithoutNonce(IPKIOCSPResponse* pResponse, DWORD dwCount) {
  const ULONGLONG qwNow = NowFileTime();
  // With an expiry time of 300 seconds, an answer whose this-update is 200 seconds old passes and
  // one 400 seconds old fails. The product is formed in 64 bits, as 32 bits would overflow from
  // 430 seconds on.
  const ULONGLONG qwWindow = ULONGLONG(GetOCSPResponseExpireTime()) * kFileTimeSecond;
  for (DWORD i = 0; i < dwCount; ++i) {
    IPKIOCSPSingleResponse* pSingle = nullptr;
    if (pResponse->GetSingleResponse(i, &pSingle) != 0 || pSingle == nullptr)
      return false;
    SYSTEMTIME thisUpdate, nextUpdate;
    const DWORD dwNext = pSingle->GetNextUpdate(&nextUpdate);
    // A this-update that cannot be converted counts as 0 and so falls outside the window. An
    // absent next-update is accepted, but an unreadable one is not.
    const bool ok = pSingle->GetThisUpdate(&thisUpdate) == 0 && FileTimeOf(thisUpdate) + qwWindow >= qwNow &&
                    (dwNext == PKI_E_ABSENT || (dwNext == 0 && FileTimeOf(nextUpdate) >= qwNow));
    pSingle->Release();
    if (!ok)
      return false;
  }
  return true;
}

// The caller's store when one is given, else the process's. The pointer is borrowed, so callers do
// not release it.
IFSCertificates* StoreOr(IFSCertificates* pStore) {
  return pStore != nullptr ? pStore : static_cast<IFSCertificates*>(TheStoreCertificates());
}

// The certificates of a response that lead from the responder towards the
// store: each issuer found among them until the store holds one, or a root.
std::vector<IPKICertificate*> ResponderChain(SPKIFormats* pFormats, IPKIOCSPResponse* pResponse,
                                             IPKICertificate* pResponder, IFSCertificates* pStore) {
  // The references in the result belong to the caller, which has to pass them to ReleaseAll. The
  // responder itself is not among them, and pCurrent only borrows.
  std::vector<IPKICertificate*> chain;
  IPKICertificate* pCurrent = pResponder;
  DWORD dwCount = 0;
  if (pResponse->GetCertificateCount(&dwCount) != 0)
    return chain;
  // The walk takes at most as many steps as the response has certificates, so two that name each
  // other as issuer cannot keep it going for ever.
  for (DWORD depth = 0; depth < dwCount; ++depth) {
    std::vector<char> issuer(kSPKINameChars * 2);
    BYTE aki[32] = {};
    uint32_t present = 0;
    SYSTEMTIME notBefore, notAfter;
    if (!pFormats->GetCertificateIssuerAndSerial(pCurrent, issuer.data(), nullptr, nullptr) ||
        !pFormats->GetCertificateKeyIdentifierFlag(pCurrent, &present, aki) ||
        !pFormats->GetCertificateValidity(pCurrent, &notBefore, &notAfter, nullptr, nullptr, nullptr))
      break;
    FSCertificateEntry* pEntry = nullptr;
    // The store is asked with the start of validity of pCurrent as the time. A hit ends the walk:
    // for a responder issued by A, and A issued by B, with B in the store, the result is just A.
    if (pStore->FindByKeyIDEx(issuer.data(), present ? aki : nullptr, 0, 32, &pEntry, &notBefore) == 0)
      break;
    IPKICertificate* pFound = nullptr;
    for (DWORD i = 0; i < dwCount && pFound == nullptr; ++i) {
      IPKICertificate* pCandidate = nullptr;
      if (pResponse->GetCertificate(i, &pCandidate) != 0 || pCandidate == nullptr)
        continue;
      std::vector<char> subject(kSPKINameChars * 2);
      BYTE ski[32] = {};
      if (pFormats->GetCertificateSubjectInfo(pCandidate, subject.data(), ski, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr) &&
          strcmp(subject.data(), issuer.data()) == 0 && (!present || memcmp(ski, aki, sizeof aki) == 0))
        pFound = pCandidate;
      else
        pCandidate->Release();
    }
    if (pFound == nullptr)
      break;
    // A self-signed certificate never enters the result, so a response cannot bring its own root
    // along this way. The intermediate ones found before it stay.
    if (pFormats->IsSelfSignedCertificate(pFound, FALSE)) {
      pFound->Release();
      break;
    }
    chain.push_back(pFound);
    pCurrent = pFound;
  }
  return chain;
}

// A bundle of certificates for the received-certificate import; the blob
// is the adapter's.
bool BundleOf(SPKIFormats* pFormats, const std::vector<IPKICertificate*>& certificates, Blob* pBundle) {
  IPKISignedData* pSignedData = nullptr;
  if (!pFormats->CreateEmptySignedData(&pSignedData) || pSignedData == nullptr)
    return false;
  // Once ok is false the short circuit skips further encoding, while a blob already filled is
  // still freed. pBundle is written only when each certificate went in.
  bool ok = true;
  for (IPKICertificate* p : certificates) {
    Blob encoded = {0, nullptr};
    ok = ok && p->Encode(&encoded) == 0 && pFormats->AddCertificateToSignedData(pSignedData, &encoded);
    if (encoded.data)
      pFormats->FreeBlob(&encoded);
  }
  ok = ok && pFormats->EncodeSignedDataAsContentInfo(pSignedData, pBundle);
  pSignedData->Release();
  return ok;
}

void ImportSilently(SPKIFormats* pFormats, const std::vector<IPKICertificate*>& certificates) {
  const OCSPCheckEnvironment& env = TheOCSPCheckEnvironment();
  Blob bundle = {0, nullptr};
  // An empty list, no installed importer or a failed bundle ends quietly: the import is a side
  // effect and does not alter the outcome of the check.
  if (certificates.empty() || env.ImportReceivedCertificates == nullptr ||
      !BundleOf(pFormats, certificates, &bundle))
    return;
  // The first import names no store. When it reports a bad, missing or expired certificate, it is
  // repeated with the process's store as the second argument, and the result of that is dropped.
  const DWORD r = env.ImportReceivedCertificates(&bundle, nullptr);
  if (r == OV_ERROR_BAD_CERTIFICATE || r == OV_ERROR_CERTIFICATE_NOT_FOUND || r == OV_ERROR_CERTIFICATE_EXPIRED)
    env.ImportReceivedCertificates(&bundle, TheStoreCertificates());
  pFormats->FreeBlob(&bundle);
}

// Emptying the vector after the releases makes a second call on it harmless.
void ReleaseAll(std::vector<IPKICertificate*>& certificates) {
  for (IPKICertificate* p : certificates)
    p->Release();
  certificates.clear();
}

// How a response names its responder, by name or by key hash, as GetOCSPResponderID fills it in.
// Subject and KeyID give null for the form not in use, so a lookup that takes both searches by the
// one that is set. Both point into this object and live no longer than it.
struct ResponderID {
  uint32_t dwByName = 0;
  std::vector<char> name = std::vector<char>(kSPKINameChars * 2);
  BYTE keyHash[32] = {};
  ULONGLONG qwKeyKind = 0;
  LPCSTR Subject() const { return dwByName ? name.data() : nullptr; }
  const BYTE* KeyID() const { return dwByName ? nullptr : keyHash; }
};

// The responder among the response's own certificates: 0, 51 none, 82
// undecodable.
DWORD ResponderFromResponse(SPKIFormats* pFormats, IPKIOCSPResponse* pResponse, const ResponderID& id,
                            IPKICertificate** ppResponder) {
  // The certificate is found in encoded form, decoded here, and the blob freed either way. The two
  // failures differ for the callers: not found lets them try the next source, while undecodable
  // ends their search.
  Blob encoded = {0, nullptr};
  if (!pFormats->FindOCSPResponseCertificate(pResponse, nullptr, 0, nullptr, nullptr, id.Subject(), id.KeyID(),
                                             &encoded))
    return OV_ERROR_CERTIFICATE_NOT_FOUND;
  const BOOL bDecoded = pFormats->DecodeCertificate(&encoded, ppResponder);
  pFormats->FreeBlob(&encoded);
  return bDecoded && *ppResponder != nullptr ? 0 : OV_ERROR_OCSP_RESPONSE;
}

// The responder from the trusted lists: 0, 84 none, or their failure.
DWORD ResponderFromTrustedList(const ResponderID& id, const SYSTEMTIME* pTime, IPKICertificate** ppResponder) {
  const OCSPCheckEnvironment& env = TheOCSPCheckEnvironment();
  if (!env.IsTrustedListInUse())
    return OV_ERROR_OCSP_CERTIFICATE_NOT_FOUND;
  // The pair 2 and 3 is the type and subtype that VerifyOCSPResponse asks of an OCSP server
  // certificate. Not found, or success without a certificate, becomes the code for a missing
  // responder; other failures pass through.
  const DWORD r = env.GetTSLServiceCertificate(id.Subject(), id.KeyID(), DWORD(id.qwKeyKind), kResponderKeyUsage, 2,
                                               3, pTime, ppResponder);
  if (r == OV_ERROR_CERTIFICATE_NOT_FOUND || (r == 0 && *ppResponder == nullptr))
    return OV_ERROR_OCSP_CERTIFICATE_NOT_FOUND;
  return r;
}

// The destructor wipes the settings on each way out of the scope, so the early returns of
// GetOCSPResponse need no wiping of their own.
struct ProxyCopy {
  ProxySettings value = {};
  ~ProxyCopy() { ov::SecureWipe(&value, sizeof value); }
};

}  // namespace

// The CertID serial number of a single answer.
bool AnswerSerial(SPKIFormats* pFormats, IPKIOCSPResponse* pResponse, DWORD dwIndex, BYTE* pSerial) {
  // pSerial must have room for 20 bytes, and its content counts only when the result is true. Both
  // references are given back on either outcome.
  IPKIOCSPSingleResponse* pSingle = nullptr;
  IPKIOCSPSingleRequest* pId = nullptr;
  DWORD dwCode = 0;
  const bool ok = pResponse->GetSingleResponse(dwIndex, &pSingle) == 0 && pSingle != nullptr &&
                  pSingle->GetCertID(&pId) == 0 && pId != nullptr &&
                  pFormats->GetSingleResponseStatus(pId, &dwCode, nullptr, nullptr, pSerial);
  if (pId)
    pId->Release();
  if (pSingle)
    pSingle->Release();
  return ok;
}

OCSPCheckEnvironment& TheOCSPCheckEnvironment() {
  // The static is made on the first call, so initialisers in other files can replace its entries
  // whatever order they run in. The values are positional and must keep the order of the struct's
  // fields. The null entry is the importer, which ImportSilently tests before use.
  static OCSPCheckEnvironment s_env = {NoStoreCheck, FindIssuerInStore, NoTrustedList, TrustedListCertificate,
                                       nullptr,      No,                No};
  return s_env;
}

// Builds a request with a nonce, sends it and accepts the answer only with a good status, a count
// in range and either the same nonce or fresh times. The signature is left to VerifyOCSPResponse.
// The caller gives pCertificate, or else both pszIssuerName and pSerial. On success it owns
// *ppResponse; with a null ppResponse the response is released here.
DWORD GetOCSPResponse(IPKICertificate* pIssuer, LPCSTR pszIssuerName, const BYTE* pSerial, DWORD dwHashKind,
                      IPKICertificate* pCertificate, const SYSTEMTIME* pCheckTime, char* pszAddress, char* pszPort,
                      ULONGLONG* pqwTransport, char* pszInfo, size_t cbInfo, IPKIOCSPResponse** ppResponse,
                      DWORD* pdwCount, DWORD* pdwReserved, LPCSTR pszAddressIn, LPCSTR pszPortIn) {
  char szAddress[SERVER_ADDRESS_SIZE] = "";
  char szPort[SERVER_PORT_SIZE] = "";
  // The outputs are reset before the first exit, so a failing call leaves them defined. The
  // transport value starts at 2 and becomes 1 once an answer has been decoded.
  Clear(pszAddress);
  Clear(pszPort);
  if (pqwTransport)
    *pqwTransport = 2;
  if (ppResponse)
    *ppResponse = nullptr;
  if (pdwCount)
    *pdwCount = 0;
  if (pdwReserved)
    *pdwReserved = 0;
  // The address and port are captured by reference: they are empty until a server is chosen, and
  // later failures show the server that was asked.
  auto fail = [&](DWORD dwCode) {
    return Fail(dwCode, kTextCheck, dwCode, szAddress, szPort, pszIssuerName, pSerial, pCertificate, pszInfo, cbInfo);
  };
  // The store serves the issuer and the address; the transfer runs without
  // the hold.
  std::optional<FileStoreHold> hold;
  hold.emplace();
  if (!Initialized())
    return fail(OV_ERROR_NOT_INITIALIZED);
  if (!StoreOpen())
    return fail(OV_ERROR_FILE_STORE);
  SPKIFormats* pFormats = Formats();
  if (pCertificate == nullptr && (pszIssuerName == nullptr || pSerial == nullptr))
    return fail(OV_ERROR_DATA_FORMAT);
  // The issuer helps hash its key when the certificate's key identifier
  // does not fit the digest.
  IPKICertificate* pFoundIssuer = nullptr;
  // A failed lookup is no error here: pFoundIssuer stays null and the request is tried without an
  // issuer.
  if (pIssuer == nullptr && pCertificate != nullptr)
    TheOCSPCheckEnvironment().FindIssuerCertificate(pCertificate, nullptr, &pFoundIssuer);
  BYTE nonce[kNonceBytes] = {};
  const BYTE zeros[64] = {};
  Blob request = {0, nullptr};
  // With a certificate the separate name and serial number are passed as null. The call fills both
  // the nonce, kept for the comparison with the answer, and the request, which has to be freed.
  const BOOL bBuilt = pFormats->BuildOCSPRequest(
      pCertificate, pIssuer != nullptr ? pIssuer : pFoundIssuer, pCertificate ? nullptr : pszIssuerName,
      pCertificate ? nullptr : pSerial, pCertificate ? nullptr : zeros, dwHashKind, pCheckTime, nonce, &request);
  if (pFoundIssuer)
    pFoundIssuer->Release();
  if (!bBuilt)
    return fail(OV_ERROR_DATA_FORMAT);
  BOOL bNotDefault = FALSE;
  // The caller's address wins only when the port is given as well. The arrays start zeroed and one
  // byte less than their size is copied, so a longer address is cut but stays terminated.
  if (pszAddressIn != nullptr && pszPortIn != nullptr) {
    strncpy(szAddress, pszAddressIn, sizeof szAddress - 1);
    strncpy(szPort, pszPortIn, sizeof szPort - 1);
    bNotDefault = TRUE;
  } else {
    GetOCSPServerAddress(pCertificate, pszIssuerName, nullptr, szAddress, szPort, FALSE, &bNotDefault);
  }
  // Nothing of the store may be used from here on; the request and the address are already local.
  hold.reset();
  ProxyCopy proxy;
  if (!TheNetEnvironment().GetProxySettingsInUse(&proxy.value))
    memset(&proxy.value, 0, sizeof proxy.value);
  // The body only points into the request, so the request can be freed after the send and no
  // earlier.
  NetBlob body = {request.length, request.data};
  NetBlob answer = {0, nullptr};
  const DWORD dwSent = NetSendRequest(NET_KIND_OCSP, &proxy.value, szAddress, szPort, &body, &answer,
                                      bNotDefault ? 1 : 0);
  pFormats->FreeBlob(&request);
  // The whole arrays are copied, so the caller's buffers need SERVER_ADDRESS_SIZE and
  // SERVER_PORT_SIZE bytes. This comes before the test of the send, so a failed transfer still
  // tells the caller which server was used.
  if (pszAddress)
    memcpy(pszAddress, szAddress, sizeof szAddress);
  if (pszPort)
    memcpy(pszPort, szPort, sizeof szPort);
  // A proxy authentication failure keeps its code, so the caller can tell it apart; other transfer
  // failures all become OV_ERROR_OCSP.
  if (dwSent != 0)
    return fail(dwSent == OV_ERROR_PROXY_AUTHENTICATION ? OV_ERROR_PROXY_AUTHENTICATION : OV_ERROR_OCSP);
  Blob received = {DWORD(answer.cbData), answer.pbData};
  IPKIOCSPResponse* pResponse = nullptr;
  // The cast above cuts the length to 32 bits: 0x100000010 bytes would be decoded as 16. A longer
  // answer is therefore refused before decoding.
  const BOOL bDecoded = answer.cbData <= 0xFFFFFFFFu && pFormats->DecodeOCSPResponse(&received, &pResponse);
  NetFreeMemory(&answer);
  if (!bDecoded || pResponse == nullptr)
    return fail(OV_ERROR_OCSP_RESPONSE);
  if (pqwTransport)
    *pqwTransport = 1;
  ULONGLONG qwStatus = 0, qwType = 0;
  uint32_t dwNonce = 0, dwReserved = 0;
  BYTE answered[kNonceBytes] = {};
  DWORD dwCount = 0;
  DWORD dwResult = 0;
  // The order matters: the status call sets dwNonce, and the count has to be in range before
  // FreshWithoutNonce walks the answers or a caller fills arrays of OCSP_MAX_ANSWERS. An echoed
  // nonce must match in all its bytes; without one the times decide.
  if (!pFormats->GetOCSPResponseStatus(pResponse, &qwStatus, &dwNonce, answered, &dwReserved, nullptr, &qwType))
    dwResult = OV_ERROR_OCSP_RESPONSE;
  else if (qwStatus != 0)
    dwResult = OV_ERROR_OCSP;
  else if (pResponse->GetSingleResponseCount(&dwCount) != 0 || dwCount < 1 || dwCount > OCSP_MAX_ANSWERS)
    dwResult = OV_ERROR_OCSP_RESPONSE;
  else if (dwNonce ? memcmp(answered, nonce, kNonceBytes) != 0 : !FreshWithoutNonce(pResponse, dwCount))
    dwResult = OV_ERROR_OCSP_RESPONSE;
  if (dwResult != 0) {
    pResponse->Release();
    return fail(dwResult);
  }
  if (pdwCount)
    *pdwCount = dwCount;
  if (ppResponse)
    *ppResponse = pResponse;
  else
    pResponse->Release();
  return 0;
}

// Looks for the responder in the store, then in the response, then in the trusted lists. It then
// tests the certificate, its type, its right to give these answers and last the signature. A
// responder from outside the store has no entry and so always goes through the store check.
// pResponse stays the caller's.
DWORD VerifyOCSPResponse(IPKIOCSPResponse* pResponse, const SYSTEMTIME* pTime, char* pszInfo, size_t cbInfo,
                         BOOL bNoCRLCheck, IPKISignedData* pSignedData, IFSCertificates* pStore) {
  FileStoreHold hold;
  if (!Initialized())
    return FailResponse(OV_ERROR_NOT_INITIALIZED, kTextVerify, OV_ERROR_NOT_INITIALIZED, pResponse, nullptr, pszInfo,
                        cbInfo);
  SPKIFormats* pFormats = Formats();
  ResponderID id;
  if (pResponse == nullptr ||
      !pFormats->GetOCSPResponderID(pResponse, &id.dwByName, id.name.data(), id.keyHash, &id.qwKeyKind))
    return FailResponse(OV_ERROR_OCSP_RESPONSE, kTextVerify, OV_ERROR_OCSP_RESPONSE, pResponse, nullptr, pszInfo,
                        cbInfo);
  IFSCertificates* pSearch = StoreOr(pStore);
  IPKICertificate* pResponder = nullptr;
  FSCertificateEntry* pEntry = nullptr;
  if (pSearch->FindByKeyIDEx(id.Subject(), id.KeyID(), DWORD(id.qwKeyKind), kResponderKeyUsage, &pEntry, pTime) ==
      0) {
    if (pSearch->GetCertificate(pEntry, &pResponder) != 0 || pResponder == nullptr)
      return FailResponse(OV_ERROR_FILE_STORE, kTextStoreResponder, OV_ERROR_FILE_STORE, pResponse, nullptr,
                          pszInfo, cbInfo);
  } else {
    // A null entry tells the later steps that no store entry stands behind this responder, so no
    // status is read from or written to one.
    pEntry = nullptr;
    DWORD r = ResponderFromResponse(pFormats, pResponse, id, &pResponder);
    // An undecodable certificate ends the search; only a missing one goes on to the trusted lists.
    if (r == OV_ERROR_OCSP_RESPONSE)
      return FailResponse(r, kTextDecodeResponder, r, pResponse, nullptr, pszInfo, cbInfo);
    if (r != 0)
      r = ResponderFromTrustedList(id, pTime, &pResponder);
    if (r != 0)
      return FailResponse(r, kTextFindResponder, r, pResponse, nullptr, pszInfo, cbInfo);
  }
  // This also releases the responder, so it has to be the last step of a path, and the chain must
  // be released before it.
  auto fail = [&](DWORD dwCode, const char* pszMessage, DWORD dwDescribed) {
    FailResponse(dwCode, pszMessage, dwDescribed, pResponse, pResponder, pszInfo, cbInfo);
    pResponder->Release();
    return dwCode;
  };
  // An entry already marked as checked skips the chain and the store check. The tests of type,
  // CertIDs and signature still run each time.
  const bool bChecked = pEntry != nullptr && pSearch->IsStatusChecked(pEntry) != 0;
  std::vector<IPKICertificate*> chain;
  if (!bChecked) {
    // The chain is gathered here but saved only after the signature test, so each failure in
    // between has to release it.
    chain = ResponderChain(pFormats, pResponse, pResponder, pSearch);
    ChainFailure reason = ChainFailure::None;
    if (TheOCSPCheckEnvironment().CheckCertificateByStore(pResponder, pTime, bNoCRLCheck, pSignedData, pStore,
                                                          &reason) != 0) {
      ReleaseAll(chain);
      return fail(OV_ERROR_OCSP_CERTIFICATE_INVALID, ResponderCheckText(reason), OV_ERROR_OCSP_CERTIFICATE_INVALID);
    }
  }
  ULONGLONG qwType = 0, qwSubType = 0;
  // Type 2 with subtype 3 is an OCSP server; type 1 is let in too, for an issuer that answers
  // about its own certificates. Which answers either may give is settled by
  // ResponderServesAnswers.
  if (!pFormats->GetCertificateSubjectType(pResponder, &qwType, &qwSubType) ||
      !((qwType == 2 && qwSubType == 3) || qwType == 1) || !ResponderServesAnswers(pFormats, pResponder, pResponse)) {
    ReleaseAll(chain);
    return fail(OV_ERROR_OCSP_CERTIFICATE_INVALID, kTextCheckResponder, OV_ERROR_OCSP_CERTIFICATE_INVALID);
  }
  if (!pFormats->VerifyOCSPResponseSignature(pResponder, pResponse)) {
    ReleaseAll(chain);
    // The signature has already failed here and the key usage only picks the text. The code
    // returned blames the response, while the description is that of an invalid responder
    // certificate.
    const char* pszText = KeyUsageAllowsSigning(pFormats, pResponder) ? kTextIntegrity : kTextResponderKeyUsage;
    return fail(OV_ERROR_OCSP_RESPONSE, pszText, OV_ERROR_OCSP_CERTIFICATE_INVALID);
  }
  // Only a response that verified may add its certificates to the store;
  // the chain's certificates vouch for each other up to an issuer the
  // store holds.
  Blob bundle = {0, nullptr};
  // The result of saving is not tested, because the response has verified whether or not its chain
  // can be kept.
  if (!chain.empty() && BundleOf(pFormats, chain, &bundle))
    SaveCertificatesChecked(TheTrustedListServices(), &bundle, nullptr);
  if (bundle.data)
    pFormats->FreeBlob(&bundle);
  ReleaseAll(chain);
  // The mark comes last, after the signature, since later calls skip the store check because of
  // it. A responder from the response or the trusted lists has no entry to mark.
  if (pEntry != nullptr && !bChecked)
    pSearch->SetStatusChecked(pEntry, TRUE);
  pResponder->Release();
  return 0;
}

// Only locates the responder's certificate and verifies nothing. It looks in the response first,
// then in the store and the trusted lists, whereas VerifyOCSPResponse begins with the store. The
// caller owns *ppCertificate; with a null ppCertificate the call only tells whether one can be
// found.
DWORD GetOCSPServerCertificate(IPKIOCSPResponse* pResponse, const SYSTEMTIME* pTime,
                               IPKICertificate** ppCertificate, IFSCertificates* pStore, char* pszInfo,
                               size_t cbInfo) {
  if (ppCertificate)
    *ppCertificate = nullptr;
  FileStoreHold hold;
  if (!Initialized())
    return FailResponse(OV_ERROR_NOT_INITIALIZED, kTextServerCertificate, OV_ERROR_NOT_INITIALIZED, pResponse,
                        nullptr, pszInfo, cbInfo);
  SPKIFormats* pFormats = Formats();
  ResponderID id;
  if (pResponse == nullptr ||
      !pFormats->GetOCSPResponderID(pResponse, &id.dwByName, id.name.data(), id.keyHash, &id.qwKeyKind))
    return FailResponse(OV_ERROR_OCSP_RESPONSE, kTextServerCertificate, OV_ERROR_OCSP_RESPONSE, pResponse, nullptr,
                        pszInfo, cbInfo);
  IPKICertificate* pResponder = nullptr;
  DWORD r = ResponderFromResponse(pFormats, pResponse, id, &pResponder);
  if (r == OV_ERROR_OCSP_RESPONSE)
    return FailResponse(r, kTextDecodeResponder, r, pResponse, nullptr, pszInfo, cbInfo);
  // Only a certificate not found gets here, as an undecodable one has returned above. A hit in the
  // store sets r to 0, so that the trusted lists are not asked.
  if (r != 0) {
    IFSCertificates* pSearch = StoreOr(pStore);
    FSCertificateEntry* pEntry = nullptr;
    if (pSearch->FindByKeyIDEx(id.Subject(), id.KeyID(), DWORD(id.qwKeyKind), kResponderKeyUsage, &pEntry,
                               pTime) == 0) {
      if (pSearch->GetCertificate(pEntry, &pResponder) != 0 || pResponder == nullptr)
        return FailResponse(OV_ERROR_FILE_STORE, kTextStoreResponder, OV_ERROR_FILE_STORE, pResponse, nullptr,
                            pszInfo, cbInfo);
      r = 0;
    }
  }
  if (r != 0)
    r = ResponderFromTrustedList(id, pTime, &pResponder);
  if (r != 0)
    return FailResponse(r, kTextFindResponder, r, pResponse, nullptr, pszInfo, cbInfo);
  if (ppCertificate)
    *ppCertificate = pResponder;
  else
    pResponder->Release();
  return 0;
}

BOOL IsOCSPCheckAvailable(IPKICertificate* pCertificate) {
  SPKIFormats* pFormats = Formats();
  if (pCertificate == nullptr || pFormats == nullptr)
    return FALSE;
  ULONGLONG qwType = 0, qwSubType = 0;
  // With the setting on, types 1 and 2 are exempt and no check is offered. A type that cannot be
  // read does not exempt a certificate.
  if (TheOCSPCheckEnvironment().NoCACertificateStatusCheck() &&
      pFormats->GetCertificateSubjectType(pCertificate, &qwType, &qwSubType) && (qwType == 1 || qwType == 2))
    return FALSE;
  uint32_t dwKind = 0;
  if (!pFormats->GetCertificateKeyKind(pCertificate, &dwKind))
    return FALSE;
  // Key kinds other than RSA and ECDSA count as available without a look at the addresses. For
  // these two the answer depends on whether a server address is found: an empty one means no.
  if (dwKind != PKI_KEY_RSA && dwKind != PKI_KEY_ECDSA)
    return TRUE;
  char szAddress[SERVER_ADDRESS_SIZE] = "";
  char szPort[SERVER_PORT_SIZE] = "";
  BOOL bNotDefault = FALSE;
  GetOCSPServerAddress(pCertificate, nullptr, nullptr, szAddress, szPort, TRUE, &bNotDefault);
  return szAddress[0] != '\0';
}

// Hands the importer those certificates of types 1 and 2 that are not self-signed and that the
// response does not answer about. It tests no signature, so it has to follow a successful
// VerifyOCSPResponse, as it does in ProcessOCSPCertificateStatusOfSigner.
void SaveOCSPResponseCertificates(IPKIOCSPResponse* pResponse) {
  FileStoreHold hold;
  if (!Initialized())
    return;
  SPKIFormats* pFormats = Formats();
  DWORD dwAnswers = 0, dwCount = 0;
  // The upper bound also guards the serials array below, which has OCSP_MAX_ANSWERS rows.
  if (pResponse == nullptr || pFormats == nullptr || pResponse->GetSingleResponseCount(&dwAnswers) != 0 ||
      dwAnswers < 1 || dwAnswers > OCSP_MAX_ANSWERS || pResponse->GetCertificateCount(&dwCount) != 0)
    return;
  BYTE serials[OCSP_MAX_ANSWERS][20] = {};
  // One unreadable serial number stops the whole step, because an answered certificate could then
  // no longer be told from the others.
  for (DWORD i = 0; i < dwAnswers; ++i)
    if (!AnswerSerial(pFormats, pResponse, i, serials[i]))
      return;
  std::vector<IPKICertificate*> keep;
  for (DWORD i = 0; i < dwCount; ++i) {
    IPKICertificate* p = nullptr;
    if (pResponse->GetCertificate(i, &p) != 0 || p == nullptr)
      continue;
    ULONGLONG qwType = 0, qwSubType = 0;
    BYTE serial[20] = {};
    bool answered = false;
    const bool ok = pFormats->GetCertificateSubjectType(p, &qwType, &qwSubType) && (qwType == 1 || qwType == 2) &&
                    p->GetSerialNumber(serial) == 0 && !pFormats->IsSelfSignedCertificate(p, FALSE);
    // An answered certificate is recognised by its serial number alone and left out;
    // ProcessOCSPCertificateStatusOfSigner saves such certificates itself, after checking them.
    for (DWORD j = 0; ok && j < dwAnswers; ++j)
      answered = answered || memcmp(serial, serials[j], 20) == 0;
    // A kept certificate passes its reference to the vector, and ReleaseAll gives it back after
    // the import.
    if (ok && !answered)
      keep.push_back(p);
    else
      p->Release();
  }
  ImportSilently(pFormats, keep);
  ReleaseAll(keep);
}

namespace {

// The issuer is kept with a certificate as its property, for the request
// building.
constexpr DWORD kIssuerProperty = PKI_PROPERTY_ISSUER;

bool HasIssuer(SPKIFormats* pFormats, IPKICertificate* pCertificate) {
  return pFormats->HasCertificateProperty(pCertificate, kIssuerProperty) != FALSE;
}

// The issuer's pointer travels as an integer property value. Going through the unsigned uintptr_t
// widens a 32-bit pointer without sign extension.
bool Attach(SPKIFormats* pFormats, IPKICertificate* pCertificate, IPKICertificate* pIssuer) {
  return pFormats->SetCertificateProperty(pCertificate, ULONGLONG(reinterpret_cast<uintptr_t>(pIssuer)),
                                          kIssuerProperty) != FALSE;
}

// Finds and attaches the issuer of a certificate that has none yet.
DWORD AttachOwnIssuer(SPKIFormats* pFormats, IPKICertificate* pCertificate, IPKISignedData* pSignedData) {
  // No certificate, or one that already has its issuer, counts as done, so callers can pass
  // companions without testing them.
  if (pCertificate == nullptr || HasIssuer(pFormats, pCertificate))
    return 0;
  IPKICertificate* pIssuer = nullptr;
  const DWORD r = TheOCSPCheckEnvironment().FindIssuerCertificate(pCertificate, pSignedData, &pIssuer);
  if (r != 0)
    return r;
  const bool ok = Attach(pFormats, pCertificate, pIssuer);
  pIssuer->Release();
  return ok ? 0 : OV_ERROR_DATA_FORMAT;
}

}  // namespace

// Attaches issuers to the certificate, its key-agreement and RSA companions and its linked
// certificate. It stops at the first failure, and issuers attached before that stay attached.
DWORD AttachIssuerCertificates(IPKICertificate* pCertificate, IPKISignedData* pSignedData) {
  SPKIFormats* pFormats = Formats();
  if (pCertificate == nullptr || pFormats == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  IPKIObject* pProperties = nullptr;
  // The interface is asked for only to learn whether the certificate supports properties, so its
  // reference is given back at once.
  if (pCertificate->QueryInterface(PKI_IID_CERTIFICATE_PROPERTIES, reinterpret_cast<void**>(&pProperties)) != 0 ||
      pProperties == nullptr)
    return OV_ERROR_NOT_SUPPORTED;
  pProperties->Release();
  FileStoreHold hold;
  IPKICertificate* pAgreement = nullptr;
  IPKICertificate* pRSA = nullptr;
  // A getter that fails counts as no companion, and the pointer is reset so that nothing stale is
  // used or released.
  if (pCertificate->GetKeyAgreementCertificate(&pAgreement) != 0)
    pAgreement = nullptr;
  if (pCertificate->GetRSACertificate(&pRSA) != 0)
    pRSA = nullptr;
  // From here the holders release both companions on each return.
  ov::RefHolder<IPKICertificate> agreement(pAgreement), rsa(pRSA);
  if (!HasIssuer(pFormats, pCertificate)) {
    IPKICertificate* pIssuer = nullptr;
    const DWORD r = TheOCSPCheckEnvironment().FindIssuerCertificate(pCertificate, pSignedData, &pIssuer);
    if (r != 0)
      return r;
    // The key-agreement companion shares its main certificate's issuer.
    const bool ok = Attach(pFormats, pCertificate, pIssuer) &&
                    (pAgreement == nullptr || HasIssuer(pFormats, pAgreement) || Attach(pFormats, pAgreement, pIssuer));
    pIssuer->Release();
    if (!ok)
      return OV_ERROR_DATA_FORMAT;
  }
  // The RSA companion and the linked certificate may come from another issuer, so each gets its
  // own lookup. Null ones pass through AttachOwnIssuer as success.
  for (IPKICertificate* pCompanion : {pRSA, pFormats->GetLinkedCertificate(pCertificate)})
    if (const DWORD r = AttachOwnIssuer(pFormats, pCompanion, pSignedData))
      return r;
  return 0;
}

namespace {

const char* const kTextUnknown =
    OV_TEXT("Виникла помилка при перевірці сертифіката через OCSP-сервер. Cертифікат не знайдено OCSP-сервером");
const char* const kTextNoCertificate = OV_TEXT(
    "Виникла помилка при перевірці сертифіката через OCSP-сервер. Відповідь OCSP-сервера не містить сертифікат, "
    "який перевірявся");
const char* const kTextBadCertificate = OV_TEXT(
    "Виникла помилка при перевірці сертифіката через OCSP-сервер. Виникла помилка при розборі сертифіката у "
    "відповіді OCSP-сервера");
const char* const kTextCompare = OV_TEXT(
    "Виникла помилка при перевірці сертифіката через OCSP-сервер. Виникла помилка при порівнянні сертифіката у "
    "відповіді OCSP-сервера з сертифікатом підписувача");
const char* const kTextOther = OV_TEXT(
    "Виникла помилка при перевірці сертифіката через OCSP-сервер. Сертифікат у відповіді OCSP-сервера не "
    "відповідає сертифікату підписувача");

// The response a signer keeps for a certificate, or null.
IPKIOCSPResponse* ResponseOfSigner(SPKIFormats* pFormats, IPKISignerInfo* pSigner, IPKICertificate* pCertificate) {
  if (pSigner == nullptr || pCertificate == nullptr)
    return nullptr;
  DWORD dwKind = 0;
  IPKIOCSPResponse* pResponse = nullptr;
  // A failed lookup is treated as no kept response, and ProcessOCSPCertificateStatusOfSigner then
  // asks the server.
  if (!pFormats->GetCertificateValidationData(pSigner, pCertificate, 1, &dwKind, &pResponse, nullptr))
    pResponse = nullptr;
  return pResponse;
}

// The response a signed data keeps for a certificate, or null.
IPKIOCSPResponse* ResponseOfSignedData(SPKIFormats* pFormats, IPKISignedData* pSignedData,
                                       IPKICertificate* pCertificate) {
  if (pSignedData == nullptr || pCertificate == nullptr)
    return nullptr;
  IPKISignerInfo* pSigner = nullptr;
  // The signer serves only for the lookup and is released before the return; the response comes
  // with a reference that the caller has to release.
  if (!pFormats->FindSignerByCertificate(pSignedData, pCertificate, &pSigner) || pSigner == nullptr)
    return nullptr;
  IPKIOCSPResponse* pResponse = ResponseOfSigner(pFormats, pSigner, pCertificate);
  pSigner->Release();
  return pResponse;
}

void Append(char* pszInfo, size_t cbInfo, const std::string& text) {
  if (pszInfo == nullptr || cbInfo == 0)
    return;
  // Text that does not fit is cut: with cbInfo 10 and 6 characters present, 3 more go in and the
  // terminator lands at index 9. The bounded scan keeps an unterminated buffer from being read
  // past its end.
  const size_t used = strnlen(pszInfo, cbInfo - 1);
  const size_t n = text.size() < cbInfo - 1 - used ? text.size() : cbInfo - 1 - used;
  memcpy(pszInfo + used, text.data(), n);
  pszInfo[used + n] = '\0';
}

}  // namespace

// A held response is usable at the check time up to its next-update, or
// without one up to its production time plus the expiry time: 0, 33 the
// times unreadable, 82 outdated.
DWORD HeldResponseUsable(IPKIOCSPResponse* pResponse, const SYSTEMTIME& checkTime) {
  SYSTEMTIME producedAt, thisUpdate, nextUpdate;
  IPKIOCSPSingleResponse* pSingle = nullptr;
  // Only the first answer is looked at, as the caller uses no other answer of a held response.
  if (pResponse->GetProducedAt(&producedAt) != 0 || pResponse->GetSingleResponse(0, &pSingle) != 0 ||
      pSingle == nullptr)
    return OV_ERROR_DATA_FORMAT;
  const DWORD dwThis = pSingle->GetThisUpdate(&thisUpdate);
  const DWORD dwNext = pSingle->GetNextUpdate(&nextUpdate);
  pSingle->Release();
  // An absent next-update is allowed and hands the limit to the production time; any other error
  // means that the times are unreadable.
  if (dwThis != 0 || (dwNext != 0 && dwNext != PKI_E_ABSENT))
    return OV_ERROR_DATA_FORMAT;
  // Without a next-update, a response produced at 12:00:00 with an expiry time of 600 seconds has
  // its limit at 12:10:00: a check at 12:10:00 passes and one at 12:10:01 is outdated.
  const ULONGLONG qwLimit = dwNext == 0 ? FileTimeOf(nextUpdate)
                                        : FileTimeOf(producedAt) +
                                              ULONGLONG(GetOCSPResponseExpireTime()) * kFileTimeSecond;
  const ULONGLONG qwCheck = FileTimeOf(checkTime);
  // FileTimeOf gives 0 for an impossible date. Let through, a check time of 0 would lie below each
  // limit and make any response usable.
  if (qwLimit == 0 || qwCheck == 0)
    return OV_ERROR_DATA_FORMAT;
  return qwCheck > qwLimit ? OV_ERROR_OCSP_RESPONSE : 0;
}

DWORD ProcessOCSPCertificateStatus(IPKICertificate* pIssuer, LPCSTR pszIssuerName, const BYTE* pSerial,
                                   DWORD dwHashKind, IPKICertificate** ppCertificate, const SYSTEMTIME* pCheckTime,
                                   IPKISignedData* pSignedData, IPKIObject* pGivenResponse, IFSCertificates* pStore,
                                   ULONGLONG* pStatuses, ULONGLONG* pKinds, ULONGLONG* pReasons,
                                   SYSTEMTIME* pRevocationTimes, BOOL bCheck, char* pszAddress, char* pszPort,
                                   ULONGLONG* pqwTransport, char* pszInfo, size_t cbInfo, BOOL bNoCRLCheck) {
  // With a null signer, a kept response is looked up in the signed data by the certificate.
  return ProcessOCSPCertificateStatusOfSigner(pIssuer, pszIssuerName, pSerial, dwHashKind, ppCertificate, pCheckTime,
                                              pSignedData, nullptr, pGivenResponse, pStore, pStatuses, pKinds,
                                              pReasons, pRevocationTimes, bCheck, pszAddress, pszPort, pqwTransport,
                                              pszInfo, cbInfo, bNoCRLCheck);
}

// Takes a response that is given, kept with the signature or fetched, verifies it when bCheck is
// set, and walks its answers twice: first the statuses, then the certificates they carry. The
// status arrays need room for each answer, up to OCSP_MAX_ANSWERS. *ppCertificate may be null on
// entry, with a name and serial number given instead, and then receives an answered certificate.
DWORD ProcessOCSPCertificateStatusOfSigner(IPKICertificate* pIssuer, LPCSTR pszIssuerName, const BYTE* pSerial,
                                           DWORD dwHashKind, IPKICertificate** ppCertificate,
                                           const SYSTEMTIME* pCheckTime, IPKISignedData* pSignedData,
                                           IPKISignerInfo* pSigner, IPKIObject* pGivenResponse,
                                           IFSCertificates* pStore, ULONGLONG* pStatuses, ULONGLONG* pKinds,
                                           ULONGLONG* pReasons, SYSTEMTIME* pRevocationTimes, BOOL bCheck,
                                           char* pszAddress, char* pszPort, ULONGLONG* pqwTransport, char* pszInfo,
                                           size_t cbInfo, BOOL bNoCRLCheck) {
  Clear(pszAddress);
  Clear(pszPort);
  IPKICertificate* pCertificate = ppCertificate != nullptr ? *ppCertificate : nullptr;
  if (!Initialized())
    return Fail(OV_ERROR_NOT_INITIALIZED, kTextCheck, OV_ERROR_NOT_INITIALIZED, nullptr, nullptr, pszIssuerName,
                pSerial, pCertificate, pszInfo, cbInfo);
  SPKIFormats* pFormats = Formats();
  const OCSPCheckEnvironment& env = TheOCSPCheckEnvironment();
  // The issuer and serial number shown in the texts.
  std::vector<char> issuer(kSPKINameChars * 2);
  BYTE serial[20] = {};
  LPCSTR pszIssuerShown = pszIssuerName;
  const BYTE* pSerialShown = pSerial;
  // The certificate's own issuer and serial number replace the caller's in the texts. If they
  // cannot be read the caller's stay, and those may be null.
  if (pCertificate != nullptr && pFormats->GetCertificateIssuerAndSerial(pCertificate, issuer.data(), serial, nullptr)) {
    pszIssuerShown = issuer.data();
    pSerialShown = serial;
  }
  char szAddress[SERVER_ADDRESS_SIZE] = "";
  char szPort[SERVER_PORT_SIZE] = "";
  auto fail = [&](DWORD dwCode, const char* pszMessage, DWORD dwDescribed) {
    return Fail(dwCode, pszMessage, dwDescribed, szAddress, szPort, pszIssuerShown, pSerialShown, pCertificate,
                pszInfo, cbInfo);
  };
  IPKIOCSPResponse* pResponse = nullptr;
  bool bGiven = false;
  if (pGivenResponse != nullptr) {
    // QueryInterface takes a reference, so a given response is released by the same code as a kept
    // or fetched one.
    if (pGivenResponse->QueryInterface(PKI_IID_OCSP_RESPONSE, reinterpret_cast<void**>(&pResponse)) != 0 ||
        pResponse == nullptr)
      return fail(OV_ERROR_DATA_FORMAT, kTextHeld, OV_ERROR_DATA_FORMAT);
    bGiven = true;
  } else {
    pResponse = pSigner != nullptr ? ResponseOfSigner(pFormats, pSigner, pCertificate)
                                   : ResponseOfSignedData(pFormats, pSignedData, pCertificate);
  }
  const bool bHeld = pResponse != nullptr;
  // Of a held response only the first answer is used, so the count stays 1; a fetch replaces it
  // with the real number.
  DWORD dwCount = 1;
  const SYSTEMTIME* pVerifyTime = pCheckTime;
  if (bHeld) {
    auto failHeld = [&](DWORD dwCode) {
      pResponse->Release();
      return fail(dwCode, kTextHeld, dwCode);
    };
    // A held response can only be judged against a time, so pCheckTime is required here, though
    // the fetch accepts null.
    if (pCheckTime == nullptr)
      return failHeld(OV_ERROR_DATA_FORMAT);
    const DWORD dwUsable = HeldResponseUsable(pResponse, *pCheckTime);
    if (dwUsable != 0)
      return failHeld(dwUsable);
    BYTE answered[20] = {};
    // A held response has to answer for this certificate or, without one, for the caller's serial
    // number in all 20 bytes; with neither it is refused. A given response must also hold exactly
    // one answer.
    const bool bForIt = pCertificate != nullptr
                            ? pFormats->OCSPResponseMatchesCertificate(pResponse, 0, pCertificate) != FALSE
                            : pSerial != nullptr && AnswerSerial(pFormats, pResponse, 0, answered) &&
                                  memcmp(answered, pSerial, 20) == 0;
    DWORD dwAnswers = 0;
    if (!bForIt || (bGiven && (pResponse->GetSingleResponseCount(&dwAnswers) != 0 || dwAnswers != 1)))
      return failHeld(OV_ERROR_OCSP_RESPONSE);
  } else {
    // GetOCSPResponse is not given the signed data, so an issuer found only there reaches the
    // request through this step. The result is ignored, since the request can also be tried
    // without attached issuers.
    AttachIssuerCertificates(pCertificate, pSignedData);
    DWORD dwReserved = 0;
    const DWORD r = GetOCSPResponse(pIssuer, pszIssuerName, pSerial, dwHashKind, pCertificate, pCheckTime, szAddress,
                                    szPort, pqwTransport, pszInfo, cbInfo, &pResponse, &dwCount, &dwReserved,
                                    nullptr, nullptr);
    if (pszAddress)
      memcpy(pszAddress, szAddress, sizeof szAddress);
    if (pszPort)
      memcpy(pszPort, szPort, sizeof szPort);
    // GetOCSPResponse has already written its text and left no response to release.
    if (r != 0)
      return r;
    // A fetched response is verified without a fixed time, a held one as of the check time.
    pVerifyTime = nullptr;
  }
  // The response is owned from here on, so each return below has to go through this.
  auto release = [&](DWORD dwCode) {
    pResponse->Release();
    return dwCode;
  };
  // The stores are used from here to the end; a finalise during the
  // transfer shows here.
  FileStoreHold hold;
  if (!Initialized())
    return release(fail(OV_ERROR_NOT_INITIALIZED, kTextCheck, OV_ERROR_NOT_INITIALIZED));
  if (bCheck) {
    const DWORD r = VerifyOCSPResponse(pResponse, pVerifyTime, pszInfo, cbInfo, bNoCRLCheck, pSignedData, pStore);
    if (r != 0)
      return release(r);
  }
  // Certificates of an unverified response never reach the store.
  const bool bSave = bCheck && env.SaveLoadedCertificates();
  if (bSave)
    SaveOCSPResponseCertificates(pResponse);

  bool bAnyBad = false;
  // The walk goes on after a bad answer, so that the arrays are filled for all answers and the
  // text lists each bad certificate.
  for (DWORD i = 0; i < dwCount && i < OCSP_MAX_ANSWERS; ++i) {
    ULONGLONG qwStatus = 0, qwKind = 0, qwReason = 0;
    SYSTEMTIME revoked = {};
    if (!pFormats->GetOCSPSingleResponse(pResponse, i, &qwStatus, nullptr, &revoked, &qwKind, &qwReason))
      return release(fail(OV_ERROR_OCSP_RESPONSE, kTextHeld, OV_ERROR_OCSP_RESPONSE));
    // The arrays get the status as answered, even where a later revocation is passed over below.
    if (pStatuses)
      pStatuses[i] = qwStatus;
    if (pKinds)
      pKinds[i] = qwKind;
    if (pReasons)
      pReasons[i] = qwReason;
    if (pRevocationTimes)
      pRevocationTimes[i] = revoked;
    if (qwStatus == 0)
      continue;
    // A certificate revoked after the time of use was good then.
    if (qwStatus != 1 && pCheckTime != nullptr && FileTimeOf(*pCheckTime) < FileTimeOf(revoked))
      continue;
    // When the serial number cannot be read, only the first answer borrows the caller's; for a
    // later one it could name the wrong certificate.
    BYTE answeredSerial[20] = {};
    const BYTE* pShown = AnswerSerial(pFormats, pResponse, i, answeredSerial) ? answeredSerial
                         : i == 0                                               ? pSerialShown
                                                                                : nullptr;
    // Cleared once, at the first bad answer, so that nothing older stands in front and the texts
    // of further answers are added behind it.
    if (!bAnyBad)
      Clear(pszInfo);
    bAnyBad = true;
    if (pszInfo == nullptr || cbInfo == 0)
      continue;
    // Each text is built in a buffer of its own, as large as the caller's, because the formatters
    // write from its start; Append then joins it on and cuts what does not fit.
    std::vector<char> text(cbInfo);
    if (qwStatus == 1) {
      FormatCertificateInfoText(pFormats, Described(kTextUnknown, OV_ERROR_OCSP_RESPONSE).c_str(), szAddress, szPort,
                                pszIssuerShown, pShown, nullptr, nullptr, nullptr, nullptr, nullptr, text.data(),
                                text.size());
    } else {
      FormatOCSPStatusErrorText(pFormats, szAddress, szPort, pCheckTime, DWORD(qwKind), DWORD(qwReason), &revoked,
                                text.data(), text.size());
      const size_t used = strlen(text.data());
      if (used + 1 < text.size())
        FormatCertificateInfoText(pFormats, nullptr, nullptr, nullptr, pszIssuerShown, pShown, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, text.data() + used, text.size() - used);
    }
    Append(pszInfo, cbInfo, text.data());
  }
  // Unknown and revoked certificates share this code; a caller tells them apart by pStatuses,
  // where 1 means unknown.
  if (bAnyBad)
    return release(OV_ERROR_CERTIFICATE_REVOKED_OCSP);

  bool bCheckOwn = false;
  for (DWORD i = 0; i < dwCount && i < OCSP_MAX_ANSWERS; ++i) {
    Blob encoded = {0, nullptr};
    if (!pFormats->GetOCSPSingleResponse(pResponse, i, nullptr, &encoded, nullptr, nullptr, nullptr))
      return release(fail(OV_ERROR_OCSP_RESPONSE, kTextCheck, OV_ERROR_OCSP_RESPONSE));
    // The answer carries no certificate. The caller's own is then checked after the loop; when
    // there is none, nothing is left to check or hand back.
    if (encoded.data == nullptr) {
      if (pCertificate == nullptr)
        return release(fail(OV_ERROR_BAD_CERTIFICATE, kTextNoCertificate, OV_ERROR_BAD_CERTIFICATE));
      bCheckOwn = true;
      continue;
    }
    IPKICertificate* pAnswered = nullptr;
    const BOOL bDecoded = pFormats->DecodeCertificate(&encoded, &pAnswered);
    if (!bDecoded || pAnswered == nullptr) {
      pFormats->FreeBlob(&encoded);
      return release(fail(OV_ERROR_BAD_CERTIFICATE, kTextBadCertificate, OV_ERROR_BAD_CERTIFICATE));
    }
    DWORD r = 0;
    if (bCheck)
      r = env.CheckCertificateByStore(pAnswered, pCheckTime, bNoCRLCheck, pSignedData, pStore, nullptr);
    if (r == 0 && pCertificate != nullptr) {
      uint32_t dwKind = 0;
      ULONGLONG qwUsage = 0;
      BOOL bEqual = FALSE;
      // The answered certificate's key kind and usage choose which of the caller's certificates to
      // compare it with, as one certificate can have companions. The encodings are compared, so
      // the same name and serial number with other content is refused.
      if (!pFormats->GetCertificateKeyKind(pAnswered, &dwKind) ||
          !pFormats->GetCertificateKeyUsage(pAnswered, &qwUsage)) {
        r = fail(OV_ERROR_DATA_FORMAT, kTextCompare, OV_ERROR_DATA_FORMAT);
      } else if (IPKICertificate* pMine = pFormats->SelectCertificateForKeyKind(pCertificate, dwKind, qwUsage)) {
        if (!pFormats->CompareCertificateEncodings(pMine, pAnswered, &bEqual))
          r = fail(OV_ERROR_DATA_FORMAT, kTextCompare, OV_ERROR_DATA_FORMAT);
        else if (!bEqual)
          r = fail(OV_ERROR_BAD_CERTIFICATE, kTextOther, OV_ERROR_BAD_CERTIFICATE);
      } else {
        r = fail(OV_ERROR_BAD_CERTIFICATE, kTextOther, OV_ERROR_BAD_CERTIFICATE);
      }
    } else if (r == 0 && ppCertificate != nullptr && *ppCertificate == nullptr) {
      // The added reference is the caller's, and the local one is released below. Once
      // *ppCertificate is set, later answers do not replace it.
      pAnswered->AddRef();
      *ppCertificate = pAnswered;
    }
    // Only a checked certificate is kept as checked.
    if (r == 0 && bSave) {
      FSCertificateEntry* pEntry = nullptr;
      // The certificate goes into the process's store even when pStore served for the checks.
      IFSCertificates* pSaveTo = StoreOr(nullptr);
      if (pSaveTo->SaveCertificate(&encoded, &pEntry) == 0 && pEntry != nullptr)
        pSaveTo->SetStatusChecked(pEntry, TRUE);
    }
    // The encoding is still needed by SaveCertificate, so it is freed here and not right after
    // decoding.
    pAnswered->Release();
    pFormats->FreeBlob(&encoded);
    if (r != 0)
      return release(r);
  }
  // One check is enough however many answers came without a certificate. It follows the loop, so a
  // failure on an answered certificate is reported first.
  if (bCheckOwn) {
    const DWORD r = env.CheckCertificateByStore(pCertificate, pCheckTime, bNoCRLCheck, pSignedData, pStore, nullptr);
    if (r != 0)
      return release(r);
  }
  return release(0);
}
