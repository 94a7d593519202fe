/*
 * Decides whether a certificate may be used, either one the caller hands in or one known only by
 * issuer and serial. CheckCertificate supplies a text buffer and writes the log entry around
 * CheckCertificateCore, which gathers the arguments, settings and findings in one Check object and
 * passes it through the steps. A given certificate goes to ConfirmGiven and a sought one to
 * FindAndConfirm. If the status cache or the store's marks do not settle the matter, DecideStatus
 * weighs trusted lists, OCSP and the store's chain check, and a success is then recorded for later
 * checks. With certificate dialogs on, DialogMode takes over that whole sequence. Outside services
 * are mostly reached through the process-wide table of function pointers, so that table must be
 * filled before the first check.
 */
#include "certificates/CertificateCheck.h"
#include "certificates/IssuerSearch.h"

#include <string.h>

#include <vector>

#include "certificates/CertificateDialogCheck.h"
#include "certificates/CertificateStatusCache.h"
#include "certificates/stores/FileStoreStartup.h"
#include "certificates/InStoreCheck.h"
#include "certificates/LDAPSearch.h"
#include "certificates/OCSPChecks.h"
#include "certificates/TrustedListChecks.h"
#include "formats/names/CertificateInfoText.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/ErrorCodes.h"
#include "frame/FrameText.h"
#include "ovsign.h"

namespace {

// Returned when the OCSP or dialog entry of the environment is null, which keeps an absent service
// apart from a real verdict.
const DWORD kNotWired = 65534;
// Both the size of the issuer buffers used here and the least size IssuerAndSerial accepts, so the
// two stay in step only through this constant.
const size_t kIssuerChars = 1024;
const DWORD kSignerCarriesOCSP = 1;
const DWORD kSignerCarriesCRL = 2;

// ---- the certificate services' own entries ----

IFSCertificates* Store() {
  return TheInStoreServices().pCertificates;
}

// Both halves are needed: the formats object must exist and the file store's startup must hold at
// least one reference. StoreOpened is a separate question, since the services can be up while the
// store is not open.
BOOL ServicesInitialized() {
  return ThePKIFormats() != nullptr && TheFileStoreState().dwRefCount != 0;
}

BOOL StoreOpened() {
  return TheFileStoreState().bOpened != 0;
}

BOOL DirectoryClientLoaded() {
  return TheLDAPSearchServices().pClient != nullptr;
}

DWORD FindEntry(LPCSTR pszIssuer, const BYTE* pSerial, FSCertificateEntry** ppEntry) {
  IFSCertificates* pStore = Store();
  if (pStore == nullptr)
    return OV_ERROR_FILE_STORE;
  return pStore->FindByIssuerAndSerial(pszIssuer, pSerial, ppEntry);
}

// Without a store the answer is FALSE, the same as an unmarked entry, so the caller goes on to a
// full check instead of taking the certificate as confirmed.
BOOL EntryStatusChecked(FSCertificateEntry* pEntry) {
  IFSCertificates* pStore = Store();
  return pStore != nullptr && pStore->IsStatusChecked(pEntry) != 0;
}

void SetEntryChecked(FSCertificateEntry* pEntry) {
  if (IFSCertificates* pStore = Store())
    pStore->SetStatusChecked(pEntry, TRUE);
}

// Compares encodings, not issuer and serial, so a different certificate filed under the same
// issuer and serial is told apart. FALSE also covers a missing service or a failed encoding, and
// ConfirmGiven then reports a mismatch.
BOOL EntrySameCertificate(FSCertificateEntry* pEntry, IPKICertificate* pCertificate) {
  IFSCertificates* pStore = Store();
  SPKIFormats* pFormats = ThePKIFormats();
  if (pStore == nullptr || pFormats == nullptr)
    return FALSE;
  Blob encoded = {};
  if (!pFormats->EncodeObject(pCertificate, &encoded))
    return FALSE;
  // IsSameCertificate answers 0 for equal, hence the comparison with 0. The encoded blob is freed
  // only after this call has read it.
  const BOOL bSame = pStore->IsSameCertificate(pEntry, &encoded) == 0;
  pFormats->FreeBlob(&encoded);
  return bSame;
}

DWORD EntryCertificate(FSCertificateEntry* pEntry, IPKICertificate** ppCertificate) {
  IFSCertificates* pStore = Store();
  if (pStore == nullptr)
    return OV_ERROR_FILE_STORE;
  return pStore->GetCertificate(pEntry, ppCertificate);
}

// The formats call takes no buffer size, so the room is checked here beforehand: anything under
// 1024 characters is refused. The key identifier it also writes is received in a local array and
// dropped.
BOOL IssuerAndSerial(IPKICertificate* pCertificate, char* pszIssuer, size_t cchIssuer, BYTE* pSerial) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr || cchIssuer < kIssuerChars)
    return FALSE;
  BYTE keyID[32] = {};
  return pFormats->GetCertificateIssuerAndSerial(pCertificate, pszIssuer, pSerial, keyID);
}

void Companions(IPKICertificate* pCertificate, IPKICertificate* pCompanions[3]) {
  TheStatusCacheEnvironment().GetCompanions(pCertificate, pCompanions);
}

void Release(IPKICertificate* pCertificate) {
  if (pCertificate != nullptr)
    pCertificate->Release();
}

DWORD InTrustedList(LPCSTR pszIssuer, const BYTE* pSerial, IPKICertificate** ppCertificate) {
  return FindCertificateInTSL(TheTrustedListServices(), pszIssuer, pSerial, ppCertificate);
}

DWORD TrustedListService(IPKICertificate* pCertificate, BOOL bAnyServiceType, BOOL bAutoDownload,
                         BOOL* pbOwnIdentity, char* pszText, size_t cbText) {
  return FindTSLService(TheTrustedListServices(), nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr,
                        bAnyServiceType, pCertificate, bAutoDownload, nullptr, nullptr, nullptr, pbOwnIdentity,
                        pszText, cbText);
}

DWORD OCSPStatus(IPKICertificate* pIssuer, LPCSTR pszIssuer, const BYTE* pSerial, DWORD dwHashKind,
                 IPKICertificate** ppCertificate, const SYSTEMTIME* pCheckTime, IPKISignerInfo* pSigner,
                 BOOL bCheckServer, char* pszAddress, char* pszPort, ULONGLONG* pqwStatus, char* pszText,
                 size_t cbText, BOOL bNoCRLCheck) {
  // The OCSP routine fills one slot per answer in each array. Only statuses[0] is handed on;
  // kinds, reasons, revocation times and the transport code are dropped here.
  ULONGLONG statuses[OCSP_MAX_ANSWERS] = {};
  ULONGLONG kinds[OCSP_MAX_ANSWERS] = {};
  ULONGLONG reasons[OCSP_MAX_ANSWERS] = {};
  SYSTEMTIME revoked[OCSP_MAX_ANSWERS] = {};
  ULONGLONG qwTransport = 0;
  // A response the signer carries for the certificate is used before a fresh one.
  const DWORD dwResult = ProcessOCSPCertificateStatusOfSigner(
      pIssuer, pszIssuer, pSerial, dwHashKind, ppCertificate, pCheckTime, nullptr, pSigner, nullptr, nullptr,
      statuses, kinds, reasons, revoked, bCheckServer, pszAddress, pszPort, &qwTransport, pszText, cbText,
      bNoCRLCheck);
  if (pqwStatus != nullptr)
    *pqwStatus = statuses[0];
  return dwResult;
}

// What the signer carries for the certificate. The formats layer keeps OCSP
// responses and certificate values, never a CRL, so only its kind 1 (an OCSP
// response) steers the check; its kind 2 is a certificate value.
BOOL SignerRevocationKind(IPKISignerInfo* pSigner, IPKICertificate* pCertificate, DWORD* pdwKind) {
  SPKIFormats* pFormats = ThePKIFormats();
  DWORD dwKind = 0;
  if (pFormats == nullptr || !pFormats->GetCertificateValidationData(pSigner, pCertificate, 7, &dwKind, nullptr, nullptr))
    return FALSE;
  *pdwKind = dwKind == kSignerCarriesOCSP ? dwKind : 0;
  return TRUE;
}

// The null store argument differs from ResponderByStore, which passes on the store it was given.
DWORD ByStore(IPKICertificate* pCertificate, const SYSTEMTIME* pCheckTime, char* pszText, size_t cbText,
              BOOL bNoCRLCheck, IPKISignerInfo* pSigner) {
  return CheckCertificateByStore(pCertificate, pCheckTime, TRUE, pszText, cbText, bNoCRLCheck, pSigner, nullptr);
}

DWORD InDirectory(LPCSTR pszIssuer, const BYTE* pSerial, IPKICertificate** ppCertificate, char* pszText,
                  size_t cbText) {
  return FindCertificateInLDAP(TheLDAPSearchServices(), pszIssuer, pSerial, ppCertificate, pszText, cbText);
}

// Does nothing without a buffer. Otherwise the old text is cleared first, so a missing formats
// object leaves an empty text and not one from an earlier step.
void FailureText(DWORD dwCode, const char* pszMessage, IPKICertificate* pCertificate, LPCSTR pszIssuer,
                 const BYTE* pSerial, char* pszText, size_t cbText) {
  if (pszText == nullptr || cbText == 0)
    return;
  pszText[0] = '\0';
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr)
    return;
  std::vector<char> head(CERTIFICATE_CHECK_TEXT_SIZE, 0);
  FormatErrorMessageTo(head.data(), pszMessage, dwCode, TRUE, 0);
  // The certificate is described either from the object or from issuer and serial, never both:
  // with an object present the other two are passed as null.
  FormatCertificateInfoText(pFormats, head.data(), nullptr, nullptr, pCertificate != nullptr ? nullptr : pszIssuer,
                            pCertificate != nullptr ? nullptr : pSerial, nullptr, nullptr, nullptr, nullptr,
                            pCertificate, pszText, cbText);
}

// The in-store chain check of a responder's certificate, for the OCSP checks.
DWORD ResponderByStore(IPKICertificate* pCertificate, const SYSTEMTIME* pTime, BOOL bNoCRLCheck,
                       IPKISignedData* /*pSignedData*/, IFSCertificates* pStore, ChainFailure* pReason) {
  // No text buffer is passed, so a failing responder check does not overwrite the text of the
  // certificate being checked.
  return CheckCertificateByStore(pCertificate, pTime, TRUE, nullptr, 0, bNoCRLCheck, nullptr, pStore, pReason);
}

// The full check of a given certificate, for the issuer search's "with
// check" lookups.
DWORD GivenCertificateCheck(IPKICertificate* pCertificate, const SYSTEMTIME* pTime, DWORD dwOption) {
  // The pointer is copied to a local because CheckCertificate wants the address of one. Being
  // non-null it counts as given, so the reference stays with the caller and no issuer or serial is
  // needed.
  IPKICertificate* pGiven = pCertificate;
  return CheckCertificate(nullptr, nullptr, 0, &pGiven, pTime, dwOption, nullptr, FALSE, FALSE, nullptr, nullptr);
}

// Runs while the module's globals are initialised and plugs this engine into the OCSP, issuer
// search and directory modules; the constant exists only to trigger that. The entries let those
// modules call back, so a check can start another one inside itself. State therefore belongs in
// the Check object and not in globals.
const bool s_bResponderCheckWired = [] {
  TheOCSPCheckEnvironment().CheckCertificateByStore = ResponderByStore;
  TheIssuerSearchEnvironment().CheckCertificate = GivenCertificateCheck;
  TheLDAPSearchEnvironment().CheckFetchedCertificate = [](IPKICertificate* pCertificate) {
    return GivenCertificateCheck(pCertificate, nullptr, 0);
  };
  return true;
}();

// ---- the check ----

const char* const kSearchMessage = OV_TEXT("Виникла помилка при пошуку чи визначенні статусу сертифіката");

struct CompanionTexts {
  const char* pszParse;
  const char* pszMismatch;
};

// Indexed by companion position, so the order must match GetCompanions: key agreement, RSA, ECDSA.
// Reordering either side would put the wrong key type in the failure text.
const CompanionTexts kCompanionTexts[3] = {
    {OV_TEXT("Виникла помилка при розборі сертифіката відкр. ключа прот. розподілу"),
     OV_TEXT("Виникла помилка при підтвердженні статусу сертифіката відкр. ключа прот. розподілу. Сертифікат з "
             "файлового сховища не співпадає з сертифікатом, статус якого потребував підтвердження")},
    {OV_TEXT("Виникла помилка при розборі сертифіката відкр. ключа RSA"),
     OV_TEXT("Виникла помилка при підтвердженні статусу сертифіката відкр. ключа RSA. Сертифікат з файлового "
             "сховища не співпадає з сертифікатом, статус якого потребував підтвердження")},
    {OV_TEXT("Виникла помилка при розборі сертифіката відкр. ключа ECDSA"),
     OV_TEXT("Виникла помилка при підтвердженні статусу сертифіката відкр. ключа ECDSA. Сертифікат з файлового "
             "сховища не співпадає з сертифікатом, статус якого потребував підтвердження")},
};

// One check's state: the arguments, the settings and what was found.
struct Check {
  // Refers to the live table and is not a copy. Entries called without a null test, such as
  // FindStoreEntry and CheckByStore, must be filled by whoever replaces the table.
  const CertificateCheckEnvironment& env;
  // A copy made once at the start, so the choices made in one check do not shift if the settings
  // change meanwhile. CheckCertificateByOCSP still reads its own copy for the server address.
  CertificateCheckSettings settings;
  IPKICertificate* pIssuerCertificate;
  LPCSTR pszIssuer;
  const BYTE* pSerial;
  DWORD dwHashKind;
  IPKICertificate** ppCertificate;
  const SYSTEMTIME* pCheckTime;
  IPKISignerInfo* pSigner;
  DWORD dwDialogOption;
  ULONGLONG* pqwOCSPStatus;
  BOOL bNoNetwork;
  char* pszText;
  size_t cbText;
  BOOL bNoCRLCheck;
  // Store entries of the certificate and its companions (null: none).
  FSCertificateEntry* entries[4] = {};
  // The certificate came from the store, a list, OCSP or the directory.
  bool bFoundHere = false;
  // Set when a list holds the certificate itself or the service search recognises it as its own
  // identity. DecideStatus then leaves OCSP out and lets the store's chain check decide.
  bool bFromTrustedList = false;

  // Only env and settings are set here, the settings to all off. The plain members without
  // initialisers hold no value until CheckCertificateCore assigns them, so a new one must be
  // assigned there too.
  Check(const CertificateCheckEnvironment& e) : env(e), settings() {}

  // Used for failures the engine finds itself. Results of sub-checks are returned directly,
  // because those write their own text into the same buffer.
  DWORD Fail(DWORD dwCode, const char* pszMessage, IPKICertificate* pCertificate) const {
    if (env.WriteFailureText != nullptr)
      env.WriteFailureText(dwCode, pszMessage, pCertificate, pszIssuer, pSerial, pszText, cbText);
    return dwCode;
  }

  bool Online() const {
    return !bNoNetwork && !settings.bOffline;
  }
};

// The companions of a certificate, released on leaving.
struct CompanionSet {
  // Keeps the references tied to scope, so the early returns in ConfirmGiven need no release code.
  // Copying is deleted because two owners would release the same certificate twice.
  const CertificateCheckEnvironment& env;
  IPKICertificate* items[3] = {};
  CompanionSet(const CertificateCheckEnvironment& e, IPKICertificate* pCertificate) : env(e) {
    if (env.GetCompanions != nullptr)
      env.GetCompanions(pCertificate, items);
  }
  ~CompanionSet() {
    for (IPKICertificate* p : items)
      if (p != nullptr && env.ReleaseCertificate != nullptr)
        env.ReleaseCertificate(p);
  }
  CompanionSet(const CompanionSet&) = delete;
  CompanionSet& operator=(const CompanionSet&) = delete;
};

// The store's confirmation of a given certificate and its companions: 0
// with *pbConfirmed, or a failure.
DWORD ConfirmGiven(Check& check, IPKICertificate* pCertificate, bool* pbConfirmed) {
  const CertificateCheckEnvironment& env = check.env;
  std::vector<char> issuer(kIssuerChars, 0);
  BYTE serial[20] = {};
  if (!env.GetIssuerAndSerial(pCertificate, issuer.data(), issuer.size(), serial))
    return check.Fail(OV_ERROR_BAD_CERTIFICATE, OV_TEXT("Виникла помилка при розборі сертифіката"), pCertificate);
  FSCertificateEntry* pEntry = nullptr;
  // A failed lookup is treated like an absent entry: the certificate is merely unconfirmed and
  // goes on to the full check.
  if (env.FindStoreEntry(issuer.data(), serial, &pEntry) != 0)
    pEntry = nullptr;
  check.entries[0] = pEntry;
  // The mark belongs to whatever is filed under this issuer and serial, so it counts only after
  // the encodings are compared. A marked entry with another encoding ends the check with a
  // failure; an unmarked one is not compared.
  bool bConfirmed = pEntry != nullptr && env.IsEntryStatusChecked(pEntry);
  if (bConfirmed && !env.IsEntrySameCertificate(pEntry, pCertificate))
    return check.Fail(OV_ERROR_BAD_CERTIFICATE,
                      OV_TEXT("Виникла помилка при підтвердженні статусу сертифіката. Сертифікат з файлового "
                              "сховища не співпадає з сертифікатом, статус якого потребував підтвердження"),
                      pCertificate);
  CompanionSet companions(env, pCertificate);
  for (int i = 0; i < 3; ++i) {
    IPKICertificate* pCompanion = companions.items[i];
    if (pCompanion == nullptr)
      continue;
    // Both buffers are reused for each companion, so they are cleared to keep a shorter issuer
    // from being followed by the remains of the previous one.
    std::fill(issuer.begin(), issuer.end(), '\0');
    memset(serial, 0, sizeof(serial));
    if (!env.GetIssuerAndSerial(pCompanion, issuer.data(), issuer.size(), serial))
      return check.Fail(OV_ERROR_BAD_CERTIFICATE, kCompanionTexts[i].pszParse, pCertificate);
    FSCertificateEntry* pCompanionEntry = nullptr;
    if (env.FindStoreEntry(issuer.data(), serial, &pCompanionEntry) != 0)
      pCompanionEntry = nullptr;
    check.entries[i + 1] = pCompanionEntry;
    // One missing or unmarked member makes the whole group unconfirmed. Say the certificate is
    // marked, the RSA companion has no entry and the ECDSA one is marked: the result is false, yet
    // the loop runs on so that the ECDSA entry is still collected for MarkConfirmed, without being
    // compared.
    bConfirmed = bConfirmed && pCompanionEntry != nullptr && env.IsEntryStatusChecked(pCompanionEntry);
    if (bConfirmed && !env.IsEntrySameCertificate(pCompanionEntry, pCompanion))
      return check.Fail(OV_ERROR_BAD_CERTIFICATE, kCompanionTexts[i].pszMismatch, pCertificate);
  }
  *pbConfirmed = bConfirmed;
  return 0;
}

DWORD AskOCSP(Check& check, IPKICertificate* pCertificate) {
  // A local copy of the pointer is passed, so the OCSP path has no access to the caller's slot.
  // Issuer and serial are null because the object itself identifies the certificate.
  IPKICertificate* pHeld = pCertificate;
  return CheckCertificateByOCSP(nullptr, nullptr, check.dwHashKind, &pHeld, check.pCheckTime, TRUE,
                                check.pqwOCSPStatus, check.pszText, check.cbText, check.bNoCRLCheck, nullptr,
                                check.pSigner);
}

bool OCSPAvailable(const Check& check, IPKICertificate* pCertificate) {
  return check.env.IsOCSPCheckAvailable != nullptr && check.env.IsOCSPCheckAvailable(pCertificate);
}

// These two codes mean that no verdict was obtained, so another source may be tried. Other
// failures are taken as an answer about the certificate.
bool IsUnreachable(DWORD dwResult) {
  return dwResult == OV_ERROR_OCSP || dwResult == OV_ERROR_OCSP_RESPONSE;
}

// Steps after the store's marks: trusted lists, signer kind, OCSP and the
// in-store check, in the order the settings choose.
DWORD DecideStatus(Check& check, IPKICertificate* pCertificate) {
  const CertificateCheckEnvironment& env = check.env;
  const CertificateCheckSettings& s = check.settings;
  if (!check.bFromTrustedList && s.bUseTSL && env.FindTrustedListService != nullptr) {
    // A failed service search ends the check, but finding nothing is not a failure: it returns 0
    // with bOwn still FALSE and the remaining steps decide.
    BOOL bOwn = FALSE;
    const DWORD r = env.FindTrustedListService(pCertificate, FALSE, s.bAutoDownloadTSL, &bOwn, check.pszText, check.cbText);
    if (r != 0)
      return r;
    if (bOwn)
      check.bFromTrustedList = true;
  }
  DWORD dwKind = 0;
  // Without a signer, without the entry, on failure or for an unknown kind the value becomes 0, so
  // the conditions below can rely on 0, 1 or 2.
  if (check.pSigner == nullptr || env.GetSignerRevocationKind == nullptr ||
      !env.GetSignerRevocationKind(check.pSigner, pCertificate, &dwKind) ||
      (dwKind != kSignerCarriesOCSP && dwKind != kSignerCarriesCRL))
    dwKind = 0;

  // There are two ways in. The first needs network, the settings and an available OCSP check. The
  // second needs only a response carried by the signer, so it applies even offline or with OCSP
  // turned off. A trusted-list certificate blocks both.
  const bool bOCSPFirst =
      (!check.bFromTrustedList && check.Online() && dwKind != kSignerCarriesCRL && s.bUseOCSP &&
       s.bOCSPBeforeStore && OCSPAvailable(check, pCertificate)) ||
      (!check.bFromTrustedList && dwKind == kSignerCarriesOCSP);
  if (bOCSPFirst) {
    const DWORD r = AskOCSP(check, pCertificate);
    if (r == 0)
      return 0;
    // Falling through to the store takes three things: no carried response, an unreachable server
    // and CRL checking turned on. For example, 81 from the server with bCheckCRLs set goes on to
    // CheckByStore, while 83 (revoked) is returned at once.
    if (dwKind == kSignerCarriesOCSP || !IsUnreachable(r) || !s.bCheckCRLs)
      return r;
  }

  const DWORD dwStore =
      env.CheckByStore(pCertificate, check.pCheckTime, check.pszText, check.cbText, check.bNoCRLCheck, check.pSigner);
  if (dwStore == 0)
    return 0;
  // A revocation found in a CRL is final. Without this return, a later good OCSP answer would turn
  // it into success.
  if (dwStore == OV_ERROR_CERTIFICATE_REVOKED_CRL)
    return dwStore;
  // When OCSP may not be asked, the store's own failure stands. The availability test comes last,
  // so it is skipped once a cheaper condition has settled the matter.
  if (check.bNoNetwork || check.bFromTrustedList || s.bOffline || dwKind == kSignerCarriesCRL || !s.bUseOCSP ||
      !OCSPAvailable(check, pCertificate))
    return dwStore;
  // A store check that failed otherwise is retried through OCSP.
  const DWORD r = AskOCSP(check, pCertificate);
  if (r == 0)
    return 0;
  // If the server gives no verdict, the store's code is the more useful one. With 51 from the
  // store and 81 from OCSP the result is 51; with 83 from OCSP it is 83.
  return IsUnreachable(r) ? dwStore : r;
}

// Call it only after DecideStatus has succeeded, since the marks and the cache let later checks
// skip the work. A certificate without a store entry, such as one from a trusted list, is only
// cached.
void MarkConfirmed(Check& check, IPKICertificate* pCertificate) {
  for (FSCertificateEntry* pEntry : check.entries)
    if (pEntry != nullptr)
      check.env.SetEntryStatusChecked(pEntry);
  AddCertificateGroupStatusToCache(pCertificate);
}

// Clearing the pointer together with the release keeps the caller from using or releasing a
// certificate that is gone.
void DropFound(Check& check) {
  if (check.bFoundHere && *check.ppCertificate != nullptr) {
    check.env.ReleaseCertificate(*check.ppCertificate);
    *check.ppCertificate = nullptr;
  }
}

DWORD DialogCheck(Check& check) {
  const CertificateCheckEnvironment& env = check.env;
  if (env.CheckByDialog == nullptr)
    return kNotWired;
  return env.CheckByDialog(check.ppCertificate, check.pSigner, check.pIssuerCertificate, check.pszIssuer,
                           check.pSerial, check.dwHashKind, check.pCheckTime, check.dwDialogOption, check.bNoNetwork,
                           check.bNoCRLCheck);
}

DWORD DialogMode(Check& check) {
  const CertificateCheckEnvironment& env = check.env;
  // With the store closed there are no marks to consult, so the dialog checker is asked at once
  // and its success is cached. With it open, the cache and the marks are tried first and can spare
  // the dialog.
  if (!env.IsStoreOpened()) {
    const DWORD r = DialogCheck(check);
    if (r == 0 && *check.ppCertificate != nullptr)
      AddCertificateGroupStatusToCache(*check.ppCertificate);
    return r;
  }
  bool bConfirmed = false;
  if (*check.ppCertificate == nullptr) {
    FSCertificateEntry* pEntry = nullptr;
    if (env.FindStoreEntry(check.pszIssuer, check.pSerial, &pEntry) == 0 && pEntry != nullptr) {
      IPKICertificate* pFound = nullptr;
      if (env.GetEntryCertificate(pEntry, &pFound) != 0 || pFound == nullptr)
        return check.Fail(OV_ERROR_FILE_STORE,
                          OV_TEXT("Виникла помилка при отриманні сертифіката з файлового сховища"), nullptr);
      *check.ppCertificate = pFound;
      check.bFoundHere = true;
      // A cached status ends the check here with the found certificate already in the caller's
      // slot, so the reference passes to the caller.
      if (IsCertificateStatusCached(pFound) == 0)
        return 0;
      bConfirmed = env.IsEntryStatusChecked(pEntry) != FALSE;
    }
  } else {
    if (IsCertificateGroupStatusCached(*check.ppCertificate) == 0)
      return 0;
    // A failure here, such as an encoding mismatch, is returned without asking the dialog checker.
    // Only a certificate that is merely unconfirmed gets that far.
    const DWORD r = ConfirmGiven(check, *check.ppCertificate, &bConfirmed);
    if (r != 0)
      return r;
  }
  if (bConfirmed)
    return 0;
  const DWORD r = DialogCheck(check);
  if (r == 0) {
    if (*check.ppCertificate != nullptr)
      AddCertificateGroupStatusToCache(*check.ppCertificate);
    return 0;
  }
  DropFound(check);
  return r;
}

// Tries the sources in turn: store, trusted lists, OCSP, directory. Whenever it returns 0 with
// *pbConfirmed false, *check.ppCertificate is non-null, and DecideStatus relies on that. On
// failure the caller runs DropFound.
DWORD FindAndConfirm(Check& check, bool* pbConfirmed) {
  const CertificateCheckEnvironment& env = check.env;
  const CertificateCheckSettings& s = check.settings;
  FSCertificateEntry* pEntry = nullptr;
  if (env.FindStoreEntry(check.pszIssuer, check.pSerial, &pEntry) != 0)
    pEntry = nullptr;
  bool bFound = false;
  if (pEntry != nullptr) {
    IPKICertificate* pFound = nullptr;
    if (env.GetEntryCertificate(pEntry, &pFound) != 0 || pFound == nullptr)
      return check.Fail(OV_ERROR_FILE_STORE, OV_TEXT("Виникла помилка при отриманні сертифіката з файлового сховища"),
                        nullptr);
    *check.ppCertificate = pFound;
    check.bFoundHere = true;
    bFound = true;
  }
  // A store hit skips this lookup; DecideStatus can still recognise the certificate through the
  // service search.
  if (!bFound && s.bUseTSL && env.FindCertificateInTrustedList != nullptr) {
    IPKICertificate* pListed = nullptr;
    const DWORD r = env.FindCertificateInTrustedList(check.pszIssuer, check.pSerial, &pListed);
    if (r == 0 && pListed != nullptr) {
      *check.ppCertificate = pListed;
      check.bFoundHere = true;
      check.bFromTrustedList = true;
      bFound = true;
    } else if (r != 0 && r != OV_ERROR_CERTIFICATE_NOT_FOUND) {
      return check.Fail(r, OV_TEXT("Виникла помилка при отриманні сертифіката з довірчого списку"), nullptr);
    }
  }
  // Here OCSP serves as both search and verdict: it is asked by issuer and serial, and a good
  // answer finishes the whole check.
  if (!bFound && check.Online() && s.bUseOCSP) {
    const DWORD r = CheckCertificateByOCSP(check.pszIssuer, check.pSerial, check.dwHashKind, check.ppCertificate,
                                           check.pCheckTime, TRUE, check.pqwOCSPStatus, check.pszText, check.cbText,
                                           check.bNoCRLCheck, check.pIssuerCertificate, check.pSigner);
    if (r == 0) {
      // The answer may be good without a certificate coming back. The check then succeeds with the
      // caller's pointer still null.
      check.bFoundHere = *check.ppCertificate != nullptr;
      FSCertificateEntry* pAnswered = nullptr;
      if (env.FindStoreEntry(check.pszIssuer, check.pSerial, &pAnswered) == 0 && pAnswered != nullptr)
        env.SetEntryStatusChecked(pAnswered);
      if (*check.ppCertificate != nullptr)
        AddCertificateStatusToCache(*check.ppCertificate);
      *pbConfirmed = true;
      return 0;
    }
    // DropFound would not release this one, because bFoundHere is still false, and the directory
    // step below would overwrite the pointer.
    if (*check.ppCertificate != nullptr) {
      // An answered certificate that is not used is not kept.
      env.ReleaseCertificate(*check.ppCertificate);
      *check.ppCertificate = nullptr;
    }
    // Only a missing verdict lets the directory be tried. A revoked answer, for instance, ends the
    // search.
    if (!IsUnreachable(r))
      return r;
  }
  if (!bFound) {
    if (s.bLDAPLookupCert && s.bUseLDAP && env.IsDirectoryClientLoaded != nullptr && env.IsDirectoryClientLoaded() &&
        check.Online() && env.FindInDirectory != nullptr) {
      IPKICertificate* pFetched = nullptr;
      const DWORD r = env.FindInDirectory(check.pszIssuer, check.pSerial, &pFetched, check.pszText, check.cbText);
      // The directory search has written its own text, so the code is returned as it is. A
      // certificate delivered along with a failure is released here because it has not reached the
      // caller's slot.
      if (r != 0) {
        if (pFetched != nullptr)
          env.ReleaseCertificate(pFetched);
        return r;
      }
      *check.ppCertificate = pFetched;
      check.bFoundHere = pFetched != nullptr;
      // The fetched certificate has been stored, so the lookup is repeated. Otherwise pEntry would
      // stay null, and neither an existing mark nor MarkConfirmed would reach the new entry.
      if (env.FindStoreEntry(check.pszIssuer, check.pSerial, &pEntry) != 0)
        pEntry = nullptr;
      bFound = pFetched != nullptr;
    }
    if (!bFound)
      return check.Fail(OV_ERROR_CERTIFICATE_NOT_FOUND,
                        OV_TEXT("Виникла помилка при пошуку сертифіката у файловому сховищі"), nullptr);
  }
  // The single-certificate cache is asked, not the group one, since only this certificate was
  // looked up and its companions were not collected.
  if (IsCertificateStatusCached(*check.ppCertificate) == 0) {
    *pbConfirmed = true;
    return 0;
  }
  // Companion slots stay null on this path, so MarkConfirmed can mark just this entry. A
  // trusted-list certificate has a null entry here and therefore always goes on to DecideStatus.
  check.entries[0] = pEntry;
  *pbConfirmed = pEntry != nullptr && env.IsEntryStatusChecked(pEntry);
  return 0;
}

}  // namespace

CertificateCheckEnvironment DefaultCertificateCheckEnvironment() {
  // Zeroed first, so entries not assigned below, ReadSettings and LogCheck, are null and are
  // skipped by the null tests of their callers.
  CertificateCheckEnvironment e = {};
  e.IsServicesInitialized = ServicesInitialized;
  e.IsStoreOpened = StoreOpened;
  e.AreCertificateDialogsOn = GetCertificateDialogs;
  e.CheckByDialog = CheckCertificateByDialog;
  e.IsDirectoryClientLoaded = DirectoryClientLoaded;
  e.FindStoreEntry = FindEntry;
  e.IsEntryStatusChecked = EntryStatusChecked;
  e.SetEntryStatusChecked = SetEntryChecked;
  e.IsEntrySameCertificate = EntrySameCertificate;
  e.GetEntryCertificate = EntryCertificate;
  e.GetIssuerAndSerial = IssuerAndSerial;
  e.GetCompanions = Companions;
  e.ReleaseCertificate = Release;
  e.FindCertificateInTrustedList = InTrustedList;
  e.FindTrustedListService = TrustedListService;
  e.CheckOCSPStatus = OCSPStatus;
  e.IsOCSPCheckAvailable = IsOCSPCheckAvailable;
  e.CheckByStore = ByStore;
  e.FindInDirectory = InDirectory;
  e.GetSignerRevocationKind = SignerRevocationKind;
  e.WriteFailureText = FailureText;
  return e;
}

CertificateCheckEnvironment& TheCertificateCheckEnvironment() {
  // Built on first use, so code that runs during the initialisation of other modules can already
  // fill in entries, whatever the order. The reference is to the one shared table, and a change to
  // it affects later calls everywhere.
  static CertificateCheckEnvironment s_Environment = DefaultCertificateCheckEnvironment();
  return s_Environment;
}

DWORD CheckCertificateByOCSP(LPCSTR pszIssuer, const BYTE* pSerial, DWORD dwOCSPHashKind,
                             IPKICertificate** ppCertificate, const SYSTEMTIME* pCheckTime, BOOL bCheckServer,
                             ULONGLONG* pqwOCSPStatus, char* pszText, size_t cbText, BOOL bNoCRLCheck,
                             IPKICertificate* pIssuerCertificate, IPKISignerInfo* pSigner) {
  const CertificateCheckEnvironment& env = TheCertificateCheckEnvironment();
  if (env.CheckOCSPStatus == nullptr)
    return kNotWired;
  // Settings are read here and not passed in, because this function is also an entry point of its
  // own. Without a reader, address and port are empty strings.
  CertificateCheckSettings settings = {};
  if (env.ReadSettings != nullptr)
    env.ReadSettings(&settings);
  char szAddress[257] = {};
  char szPort[6] = {};
  // One byte less than the array is copied, and the arrays start zeroed, so the strings end
  // properly even if the setting fills its field: at most 256 characters of address and 5 of port.
  memcpy(szAddress, settings.szOCSPAddress, sizeof(szAddress) - 1);
  memcpy(szPort, settings.szOCSPPort, sizeof(szPort) - 1);
  return env.CheckOCSPStatus(pIssuerCertificate, pszIssuer, pSerial, dwOCSPHashKind, ppCertificate, pCheckTime,
                             pSigner, bCheckServer, szAddress, szPort, pqwOCSPStatus, pszText, cbText, bNoCRLCheck);
}

DWORD CheckCertificateCore(IPKICertificate* pIssuerCertificate, LPCSTR pszIssuer, const BYTE* pSerial,
                           DWORD dwOCSPHashKind, IPKICertificate** ppCertificate, const SYSTEMTIME* pCheckTime,
                           IPKISignerInfo* pSigner, DWORD dwDialogOption, ULONGLONG* pqwOCSPStatus,
                           BOOL bNoNetwork, char* pszText, size_t cbText, BOOL bNoCRLCheck) {
  const CertificateCheckEnvironment& env = TheCertificateCheckEnvironment();
  Check check(env);
  check.pIssuerCertificate = pIssuerCertificate;
  check.pszIssuer = pszIssuer;
  check.pSerial = pSerial;
  check.dwHashKind = dwOCSPHashKind;
  check.ppCertificate = ppCertificate;
  check.pCheckTime = pCheckTime;
  check.pSigner = pSigner;
  check.dwDialogOption = dwDialogOption;
  check.pqwOCSPStatus = pqwOCSPStatus;
  check.bNoNetwork = bNoNetwork;
  check.pszText = pszText;
  check.cbText = cbText;
  check.bNoCRLCheck = bNoCRLCheck;

  // Cleared before any return, so a check that never asks OCSP leaves 0 and not a value from an
  // earlier call.
  if (pqwOCSPStatus != nullptr)
    *pqwOCSPStatus = 0;
  if (!env.IsServicesInitialized())
    return check.Fail(OV_ERROR_NOT_INITIALIZED, kSearchMessage, nullptr);
  // The slot itself is required even when the certificate is sought, because the result is handed
  // out through it. A null certificate needs both issuer and serial. This failure writes no text.
  if (ppCertificate == nullptr || (*ppCertificate == nullptr && (pszIssuer == nullptr || pSerial == nullptr)))
    return OV_ERROR_BAD_PARAMETER;
  if (env.ReadSettings != nullptr)
    env.ReadSettings(&check.settings);
  // Must come before the open-store test below, because dialog mode can work with a closed store
  // and the ordinary path cannot.
  if (env.AreCertificateDialogsOn != nullptr && env.AreCertificateDialogsOn())
    return DialogMode(check);
  if (!env.IsStoreOpened())
    return check.Fail(OV_ERROR_FILE_STORE, kSearchMessage, *ppCertificate);

  bool bConfirmed = false;
  if (*ppCertificate != nullptr) {
    // For a given certificate the whole group must be cached. The cache is asked with the
    // certificate alone, so the check time plays no part in a hit.
    if (IsCertificateGroupStatusCached(*ppCertificate) == 0)
      return 0;
    const DWORD r = ConfirmGiven(check, *ppCertificate, &bConfirmed);
    // DropFound is not needed on this branch, since the certificate is the caller's and bFoundHere
    // is false.
    if (r != 0)
      return r;
  } else {
    const DWORD r = FindAndConfirm(check, &bConfirmed);
    if (r != 0) {
      DropFound(check);
      return r;
    }
  }
  // A confirmed certificate needs no new marks, so the success path below is skipped as well.
  if (bConfirmed)
    return 0;
  const DWORD r = DecideStatus(check, *ppCertificate);
  // Covers both branches: a certificate found here is released and the slot cleared, while a given
  // one is left alone.
  if (r != 0) {
    DropFound(check);
    return r;
  }
  MarkConfirmed(check, *ppCertificate);
  return 0;
}

DWORD CheckCertificate(LPCSTR pszIssuer, const BYTE* pSerial, DWORD dwOCSPHashKind, IPKICertificate** ppCertificate,
                       const SYSTEMTIME* pCheckTime, DWORD dwDialogOption, ULONGLONG* pqwOCSPStatus,
                       BOOL bNoNetwork, BOOL bNoCRLCheck, IPKICertificate* pIssuerCertificate,
                       IPKISignerInfo* pSigner) {
  // The zeroed buffer makes the logged text an empty string when no step writes one, as with a bad
  // parameter.
  std::vector<char> text(CERTIFICATE_CHECK_TEXT_SIZE, 0);
  const DWORD dwResult =
      CheckCertificateCore(pIssuerCertificate, pszIssuer, pSerial, dwOCSPHashKind, ppCertificate, pCheckTime, pSigner,
                           dwDialogOption, pqwOCSPStatus, bNoNetwork, text.data(), text.size(), bNoCRLCheck);
  const CertificateCheckEnvironment& env = TheCertificateCheckEnvironment();
  // The certificate is passed to the log only on success. After a failure the slot may have been
  // cleared, and a null ppCertificate must not be dereferenced.
  if (env.LogCheck != nullptr)
    env.LogCheck(dwResult, text.data(),
                 dwResult == 0 && ppCertificate != nullptr ? *ppCertificate : nullptr);
  return dwResult;
}
