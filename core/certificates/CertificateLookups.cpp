/*
 * Finds certificates in the opened file store by e-mail, subject code or serial number tail, and
 * tells whether a given certificate is a device certificate or a trust anchor. The functions work
 * on a services snapshot given by the caller and test its flags and pointers before using them.
 * Single lookups pass a finder to LookUp, which loads the entry's certificate and can check it;
 * the FindNext functions walk the store and filter with Matches instead, without that check. The
 * walk's position is kept by the store, so another enumeration between two FindNext calls moves
 * it. A certificate handed out is the caller's to release.
 */
#include "certificates/CertificateLookups.h"

#include <string.h>

#include <functional>
#include <vector>

#include "certificates/CertificateCheck.h"
#include "certificates/InStoreCheck.h"
#include "certificates/TrustedListChecks.h"
#include "certificates/stores/FSCertificates.h"
#include "certificates/stores/FileStoreStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "ovsign.h"

// HasDeviceUsage compares this with the certificate's usages as whole dotted text, so a longer
// identifier that merely begins the same way does not count.
const char kDeviceExtKeyUsage[] = "1.2.804.2.1.1.1.3.9";

namespace {

const size_t kTextChars = 1024;
const DWORD kEndOfEntries = 6;
const DWORD kNoMore = 7;

using EntryFinder = std::function<DWORD(FSCertificateEntry**)>;

// Finds the entry, takes its certificate and, when asked, checks it.
DWORD LookUp(const CertificateLookupServices& services, const EntryFinder& find, IPKICertificate** ppCertificate,
             bool bCheck, const SYSTEMTIME* pTime, DWORD dwDialogOption) {
  // Cleared before the first test, so the caller finds null after any failure.
  if (ppCertificate != nullptr)
    *ppCertificate = nullptr;
  // These two tests must come before the finder runs: the finders dereference services.pStore
  // without testing it themselves.
  if (!services.bInitialized || services.pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (!services.bOpened || services.pStore == nullptr)
    return OV_ERROR_FILE_STORE;
  FSCertificateEntry* pEntry = nullptr;
  // Whatever code the finder fails with becomes "not found"; a caller cannot tell a store failure
  // during the search from a plain miss.
  if (find(&pEntry) != 0 || pEntry == nullptr)
    return OV_ERROR_CERTIFICATE_NOT_FOUND;
  IPKICertificate* pCertificate = nullptr;
  if (services.pStore->GetCertificate(pEntry, &pCertificate) != 0 || pCertificate == nullptr)
    return OV_ERROR_FILE_STORE;
  if (bCheck) {
    const DWORD dwResult = CheckCertificate(nullptr, nullptr, 0, &pCertificate, pTime, dwDialogOption, nullptr, FALSE,
                                            FALSE, nullptr, nullptr);
    // The reference from GetCertificate is still held here, so a failed check must give it back
    // before its own code is returned.
    if (dwResult != 0) {
      pCertificate->Release();
      return dwResult;
    }
  }
  // With a null output the call only answers whether such a certificate exists and, if asked,
  // passes the check; the reference is then dropped.
  if (ppCertificate != nullptr)
    *ppCertificate = pCertificate;
  else
    pCertificate->Release();
  return 0;
}

// The store holds this very encoding under the certificate's issuer and serial.
bool HeldInStore(const CertificateLookupServices& services, IPKICertificate* pCertificate) {
  // Tested here because IsTrustAnchorCertificate does not require an open store; a closed one
  // means "not held", not an error.
  if (!services.bOpened || services.pStore == nullptr)
    return false;
  std::vector<char> issuer(kTextChars, 0);
  BYTE serial[20] = {};
  BYTE keyID[32] = {};
  if (!services.pFormats->GetCertificateIssuerAndSerial(pCertificate, issuer.data(), serial, keyID))
    return false;
  FSCertificateEntry* pEntry = nullptr;
  // Issuer and serial only locate the entry. A different certificate could carry the same pair, so
  // the encodings are compared below, where a result of 0 means the same.
  if (services.pStore->FindByIssuerAndSerial(issuer.data(), serial, &pEntry) != 0 || pEntry == nullptr)
    return false;
  Blob encoded = {};
  if (!services.pFormats->EncodeObject(pCertificate, &encoded))
    return false;
  const bool bSame = services.pStore->IsSameCertificate(pEntry, &encoded) == 0;
  // Freed before returning, whichever way the comparison went; the encoding was allocated by the
  // formats object and goes back to it.
  services.pFormats->FreeBlob(&encoded);
  return bSame;
}

// Chooses which subject text Matches requests and compares; only EDRPOU allows a null code and the
// device test.
enum class SubjectCode { Organisation, SPFM, EDRPOU };

// Joins the two halves into one number so that times compare with a plain <: high 1 and low 5 give
// 4294967301. The masks keep the halves apart even where DWORD is wider than 32 bits. A time that
// cannot be converted gives 0.
ULONGLONG FileTimeOf(const SYSTEMTIME& time) {
  FILETIME ft = {};
  if (!SystemTimeToFileTime(&time, &ft))
    return 0;
  return (ULONGLONG(ft.dwHighDateTime & 0xFFFFFFFFu) << 32) | (ft.dwLowDateTime & 0xFFFFFFFFu);
}

// Asks for usages by index from 0 until the formats object returns false, so a certificate without
// extended key usages gives false at once.
bool HasDeviceUsage(const CertificateLookupServices& services, IPKICertificate* pCertificate) {
  std::vector<char> oid(kTextChars, 0);
  for (DWORD i = 0; services.pFormats->GetCertificateExtKeyUsage(pCertificate, i, oid.data()); ++i) {
    if (strcmp(oid.data(), kDeviceExtKeyUsage) == 0)
      return true;
    // Wiped so that nothing of the previous identifier is left in the buffer for the next one.
    std::fill(oid.begin(), oid.end(), '\0');
  }
  return false;
}

// True when the certificate passes every requested filter. A zero key kind or key usage switches
// that filter off, and a field that cannot be read counts as a mismatch, not as an error.
bool Matches(const CertificateLookupServices& services, IPKICertificate* pCertificate, SubjectCode which,
             LPCSTR pszCode, BOOL bDeviceTest, DWORD dwKeyKind, ULONGLONG qwKeyUsage, ULONGLONG qwTime) {
  SPKIFormats* f = services.pFormats;
  if (dwKeyKind != 0) {
    uint32_t kind = 0;
    if (!f->GetCertificateKeyKind(pCertificate, &kind) || kind != dwKeyKind)
      return false;
  }
  // One common bit is enough: a request for 3 accepts a certificate holding 2 (3 & 2 is 2), while
  // a request for 1 rejects one holding 6 (1 & 6 is 0).
  if (qwKeyUsage != 0) {
    ULONGLONG bits = 0;
    if (!f->GetCertificateKeyUsage(pCertificate, &bits) || (bits & qwKeyUsage) == 0)
      return false;
  }
  // Only the buffer for the chosen code is passed on; the other two stay empty and are never
  // compared.
  std::vector<char> edrpou(kTextChars, 0), spfm(kTextChars, 0), ocode(kTextChars, 0);
  if (!f->GetCertificateSubjectInfo(pCertificate, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, which == SubjectCode::EDRPOU ? edrpou.data() : nullptr, nullptr, nullptr,
                                    which == SubjectCode::SPFM ? spfm.data() : nullptr,
                                    which == SubjectCode::Organisation ? ocode.data() : nullptr, nullptr, nullptr,
                                    nullptr))
    return false;
  const char* pszHeld =
      which == SubjectCode::EDRPOU ? edrpou.data() : which == SubjectCode::SPFM ? spfm.data() : ocode.data();
  // With a code the texts must be equal, case included. With a null code any non-empty text
  // passes, which lets a caller walk the certificates that carry an EDRPOU code at all.
  if (pszCode != nullptr ? strcmp(pszHeld, pszCode) != 0 : pszHeld[0] == '\0')
    return false;
  SYSTEMTIME notBefore = {}, notAfter = {}, keyBefore = {}, keyAfter = {};
  uint32_t keyPeriod = 0;
  if (!f->GetCertificateValidity(pCertificate, &notBefore, &notAfter, &keyPeriod, &keyBefore, &keyAfter))
    return false;
  // Both bounds are strict, so the exact moment of notBefore or notAfter does not match. The key's
  // own period is read by the same call but takes no part in the decision.
  if (!(FileTimeOf(notBefore) < qwTime && qwTime < FileTimeOf(notAfter)))
    return false;
  // The device usage is demanded only for an EDRPOU search with the device test on and bit 0 in
  // the requested usage: with usage 1 a certificate lacking it is rejected, with usage 2 the test
  // is skipped.
  return !(which == SubjectCode::EDRPOU && bDeviceTest && (qwKeyUsage & 1) != 0 &&
           !HasDeviceUsage(services, pCertificate));
}

// Returns the next match after the store's current position, or the first one when dwRestart is
// set. A result means the fields and dates match; CheckCertificate is not called here.
DWORD FindNextBySubjectCode(const CertificateLookupServices& services, SubjectCode which, LPCSTR pszCode,
                            BOOL bDeviceTest, DWORD dwKeyKind, ULONGLONG qwKeyUsage, IPKICertificate** ppCertificate,
                            const SYSTEMTIME* pTime, DWORD dwRestart) {
  if (ppCertificate == nullptr || (pszCode == nullptr && which != SubjectCode::EDRPOU))
    return OV_ERROR_BAD_PARAMETER;
  *ppCertificate = nullptr;
  if (!services.bInitialized || services.pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (!services.bOpened || services.pStore == nullptr)
    return OV_ERROR_FILE_STORE;
  SYSTEMTIME now = {};
  // The current time is taken once, in UTC, so one call judges all its candidates against the same
  // moment.
  if (pTime == nullptr)
    GetSystemTime(&now);
  const ULONGLONG qwTime = FileTimeOf(pTime != nullptr ? *pTime : now);
  FSCertificateEntry* pEntry = nullptr;
  // pEntry is still null here, so EnumNext can only continue from the position the store
  // remembers. A new search must therefore begin with dwRestart non-zero.
  DWORD dwStep = dwRestart ? services.pStore->EnumFirst(&pEntry, FALSE, 0, 0)
                           : services.pStore->EnumNext(&pEntry, FALSE, 0, 0);
  for (; dwStep == 0 && pEntry != nullptr; dwStep = services.pStore->EnumNext(&pEntry, FALSE, 0, 0)) {
    IPKICertificate* pCertificate = nullptr;
    // An entry that cannot be loaded ends the walk with a store error; it is not skipped.
    if (services.pStore->GetCertificate(pEntry, &pCertificate) != 0 || pCertificate == nullptr)
      return OV_ERROR_FILE_STORE;
    if (Matches(services, pCertificate, which, pszCode, bDeviceTest, dwKeyKind, qwKeyUsage, qwTime)) {
      *ppCertificate = pCertificate;
      // Leaving without another step keeps the position at this match, so the following call goes
      // on with the entry after it.
      return 0;
    }
    pCertificate->Release();
  }
  // The whole || expression is the condition: step 6, or step 0 with a null entry, gives 7 for "no
  // more", while another code such as 5 becomes a store error.
  return dwStep == kEndOfEntries || (dwStep == 0 && pEntry == nullptr) ? kNoMore : OV_ERROR_FILE_STORE;
}

// A reader that was never installed counts as the setting being off.
bool Setting(BOOL (*read)()) {
  return read != nullptr && read() != FALSE;
}

}  // namespace

// Copies the state as it is now. Opening or closing the store later does not change a snapshot
// already taken, so take a new one for each operation.
CertificateLookupServices TheCertificateLookupServices() {
  CertificateLookupServices s = {};
  s.pFormats = ThePKIFormats();
  s.bInitialized = s.pFormats != nullptr && TheFileStoreState().dwRefCount != 0;
  s.bOpened = TheFileStoreState().bOpened != 0;
  s.pStore = TheInStoreServices().pCertificates;
  return s;
}

// The lambda touches the store only when LookUp calls it, after its tests. The same pTime serves
// the search and the check that follows.
DWORD FindCertificateByEMail(const CertificateLookupServices& services, LPCSTR pszEMail, DWORD dwKeyKind,
                             ULONGLONG qwKeyUsage, IPKICertificate** ppCertificate, const SYSTEMTIME* pTime) {
  return LookUp(
      services,
      [&](FSCertificateEntry** pp) { return services.pStore->FindByEMail(pszEMail, dwKeyKind, qwKeyUsage, pp, pTime); },
      ppCertificate, true, pTime, 0);
}

DWORD FindCertificateByNBUCode(const CertificateLookupServices& services, LPCSTR pszCode, DWORD dwKeyKind,
                               ULONGLONG qwKeyUsage, IPKICertificate** ppCertificate, const SYSTEMTIME* pTime) {
  return LookUp(
      services,
      [&](FSCertificateEntry** pp) { return services.pStore->FindByNBUCode(pszCode, dwKeyKind, qwKeyUsage, pp, pTime); },
      ppCertificate, true, pTime, 0);
}

DWORD FindCertificateBySPFMCode(const CertificateLookupServices& services, LPCSTR pszCode, DWORD dwKeyKind,
                                ULONGLONG qwKeyUsage, IPKICertificate** ppCertificate, const SYSTEMTIME* pTime) {
  return LookUp(
      services,
      [&](FSCertificateEntry** pp) {
        return services.pStore->FindBySPFMCode(pszCode, dwKeyKind, qwKeyUsage, pp, pTime);
      },
      ppCertificate, true, pTime, 0);
}

DWORD FindCertificateByEDRPOUCode(const CertificateLookupServices& services, LPCSTR pszCode, DWORD dwDeviceTest,
                                  DWORD dwKeyKind, ULONGLONG qwKeyUsage, IPKICertificate** ppCertificate,
                                  const SYSTEMTIME* pTime) {
  return LookUp(
      services,
      [&](FSCertificateEntry** pp) {
        return services.pStore->FindByEDRPOUCode(pszCode, dwDeviceTest != 0, dwKeyKind, qwKeyUsage, pp, pTime);
      },
      ppCertificate, true, pTime, 0);
}

DWORD FindCertificateByDRFOCode(const CertificateLookupServices& services, LPCSTR pszCode, DWORD dwDeviceTest,
                                DWORD dwKeyKind, ULONGLONG qwKeyUsage, IPKICertificate** ppCertificate,
                                const SYSTEMTIME* pTime) {
  return LookUp(
      services,
      [&](FSCertificateEntry** pp) {
        return services.pStore->FindByDRFOCode(pszCode, dwDeviceTest != 0, dwKeyKind, qwKeyUsage, pp, pTime);
      },
      ppCertificate, true, pTime, 0);
}

// The check is optional only in this lookup: with dwCheck 0 the certificate comes back unchecked,
// and pTime and dwDialogOption have no effect.
DWORD FindCertificateByID32(const CertificateLookupServices& services, DWORD dwID, IPKICertificate** ppCertificate,
                            DWORD dwCheck, const SYSTEMTIME* pTime, DWORD dwDialogOption) {
  return LookUp(
      services, [&](FSCertificateEntry** pp) { return services.pStore->FindBySerialTail(dwID, pp); }, ppCertificate,
      dwCheck != 0, pTime, dwDialogOption);
}

// Different certificates can share a serial tail, so the tail only picks candidates and confirm
// decides, returning 0 to accept. With no candidate the result is "not found"; if two candidates
// are refused with 5 and then 9, the result is 9.
DWORD FindStoredRawSignerCertificate(const CertificateLookupServices& services, DWORD dwID,
                                     const std::function<DWORD(IPKICertificate*)>& confirm,
                                     IPKICertificate** ppCertificate, const SYSTEMTIME* pTime) {
  if (ppCertificate == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  *ppCertificate = nullptr;
  if (!services.bInitialized || services.pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (!services.bOpened || services.pStore == nullptr)
    return OV_ERROR_FILE_STORE;
  DWORD dwResult = OV_ERROR_CERTIFICATE_NOT_FOUND;
  FSCertificateEntry* pEntry = nullptr;
  for (DWORD dwStep = services.pStore->EnumFirst(&pEntry, FALSE, 0, 0); dwStep == 0 && pEntry != nullptr;
       dwStep = services.pStore->EnumNext(&pEntry, FALSE, 0, 0)) {
    // The tail comes from the entry itself, so certificates that cannot match are never loaded.
    if (services.pFormats->GetSerialNumberTail(pEntry->serial) != dwID)
      continue;
    IPKICertificate* pCertificate = nullptr;
    if (services.pStore->GetCertificate(pEntry, &pCertificate) != 0 || pCertificate == nullptr)
      return OV_ERROR_FILE_STORE;
    dwResult = confirm(pCertificate);
    // The first confirmed candidate ends the search. If it then fails the check, that code is
    // returned and later candidates are not tried.
    if (dwResult == 0) {
      dwResult = CheckCertificate(nullptr, nullptr, 0, &pCertificate, pTime, 0, nullptr, FALSE, FALSE, nullptr,
                                  nullptr);
      if (dwResult == 0)
        *ppCertificate = pCertificate;
      else
        pCertificate->Release();
      return dwResult;
    }
    pCertificate->Release();
  }
  return dwResult;
}

DWORD FindNextCertificateByOCode(const CertificateLookupServices& services, LPCSTR pszCode, DWORD dwKeyKind,
                                 ULONGLONG qwKeyUsage, IPKICertificate** ppCertificate, const SYSTEMTIME* pTime,
                                 DWORD dwRestart) {
  return FindNextBySubjectCode(services, SubjectCode::Organisation, pszCode, FALSE, dwKeyKind, qwKeyUsage,
                               ppCertificate, pTime, dwRestart);
}

DWORD FindNextCertificateBySPFMCode(const CertificateLookupServices& services, LPCSTR pszCode, DWORD dwKeyKind,
                                    ULONGLONG qwKeyUsage, IPKICertificate** ppCertificate, const SYSTEMTIME* pTime,
                                    DWORD dwRestart) {
  return FindNextBySubjectCode(services, SubjectCode::SPFM, pszCode, FALSE, dwKeyKind, qwKeyUsage, ppCertificate,
                               pTime, dwRestart);
}

// The one FindNext function that takes a null pszCode, meaning any certificate with a non-empty
// code; the other two answer OV_ERROR_BAD_PARAMETER.
DWORD FindNextCertificateByEDRPOUCode(const CertificateLookupServices& services, LPCSTR pszCode, DWORD dwDeviceTest,
                                      DWORD dwKeyKind, ULONGLONG qwKeyUsage, IPKICertificate** ppCertificate,
                                      const SYSTEMTIME* pTime, DWORD dwRestart) {
  return FindNextBySubjectCode(services, SubjectCode::EDRPOU, pszCode, dwDeviceTest != 0, dwKeyKind, qwKeyUsage,
                               ppCertificate, pTime, dwRestart);
}

// Reads only the certificate, so unlike the searches it works while the store is closed.
DWORD IsDeviceCertificate(const CertificateLookupServices& services, IPKICertificate* pCertificate, BOOL* pbDevice) {
  if (!services.bInitialized || services.pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pCertificate == nullptr || pbDevice == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  *pbDevice = HasDeviceUsage(services, pCertificate) ? TRUE : FALSE;
  return 0;
}

// Decides by the trusted list when that is in use and applies; otherwise the certificate must be
// held in the store with the same encoding and be self-signed. "Not an anchor" is 0 with *pbAnchor
// FALSE, so callers must read both.
DWORD IsTrustAnchorCertificate(const CertificateLookupServices& services, IPKICertificate* pCertificate,
                               BOOL* pbAnchor) {
  if (!services.bInitialized || services.pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pCertificate == nullptr || pbAnchor == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  *pbAnchor = FALSE;
  const TrustedListEnvironment& lists = TheTrustedListEnvironment();
  const bool bAutoDownload = Setting(lists.AutoDownloadTSL);
  const TrustedListServices listServices = TheTrustedListServices();
  // With automatic download on, the certificate need not be in the list yet, and the flag is
  // passed on to FindTSLService. With it off, a certificate outside the list goes to the store
  // test below.
  if (Setting(lists.UseTSL) && (bAutoDownload || IsCertificateInTrustedList(listServices, pCertificate))) {
    BOOL bOwn = FALSE;
    DWORD dwResult = FindTSLService(listServices, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr,
                                    TRUE, pCertificate, bAutoDownload, nullptr, nullptr, nullptr, &bOwn, nullptr, 0);
    // Once the list branch is taken there is no return to the store test: a lookup that succeeds
    // without setting bOwn ends here with *pbAnchor still FALSE.
    if (dwResult != 0 || !bOwn)
      return dwResult;
    // Named in a list is not enough: the list must vouch for it now.
    IPKICertificate* pIssuer = nullptr;
    BOOL bOwnChecked = FALSE;
    dwResult = CheckCertificateByTrustedList(listServices, pCertificate, nullptr, TRUE, &bOwnChecked, &pIssuer,
                                             nullptr, 0);
    // Released before the result is examined, so the early return on failure does not leak the
    // issuer.
    if (pIssuer != nullptr)
      pIssuer->Release();
    if (dwResult != 0)
      return dwResult;
    *pbAnchor = bOwnChecked;
    return 0;
  }
  *pbAnchor = HeldInStore(services, pCertificate) && services.pFormats->IsSelfSignedCertificate(pCertificate, TRUE);
  return 0;
}
