// ov: own unit (file-local names shared with other files)
#include "certificates/InStoreCheck.h"

#include <string.h>

#include <string>
#include <vector>

#include "RefHolder.h"
#include "certificates/stores/FSCertificates.h"
#include "certificates/stores/FileStoreStartup.h"
#include "formats/names/CertificateInfoText.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsText.h"
#include "frame/ErrorCodes.h"
#include "frame/FrameText.h"

namespace {

using CertificateRef = ov::RefHolder<IPKICertificate>;

// The OID of the id-pkix-ocsp-nocheck extension, with which an authority tells clients not to
// check the revocation of an OCSP responder's own certificate.
const char* const kOCSPNoCheck = "1.3.6.1.5.5.7.48.1.5";
// Certificates that issue each other (a cross-certified pair) would lead
// the walk round in circles; no real chain is this long.
const int kMaxChainDepth = 16;
// LogWaiver takes twice this size for its message, 2200 bytes.
const size_t kMessageBytes = 1100;

// The names and key identifiers a step compares.
struct Identity {
  // Both names start at full buffer size because the formats object writes C text straight into
  // them. Read then cuts them to length, so an Identity is meant to be read once: a second Read
  // would write into the shortened strings.
  std::string issuer = std::string(kSPKITextBytes, '\0');
  std::string subject = std::string(kSPKITextBytes, '\0');
  BYTE serial[20] = {};
  BYTE authorityKeyID[32] = {};
  BYTE subjectKeyID[32] = {};
  BYTE storeKeyID[32] = {};  // the key identifier the store files the certificate under
  // Tells an absent subject key identifier from a read one. Without it the zeroed array above
  // would take part in comparisons as if it were a real identifier.
  bool hasSubjectKeyID = false;

  // Gathers all fields in one pass. False means that the certificate could not be read, which
  // CheckChain reports as 50; the fields may then be half filled and must not be used.
  bool Read(SPKIFormats* pFormats, IPKICertificate* pCertificate) {
    uint32_t dwAuthorityKeyID = 0;
    if (!pFormats->GetCertificateIssuerAndSerial(pCertificate, &issuer[0], serial, nullptr) ||
        !pFormats->GetCertificateKeyIdentifierFlag(pCertificate, &dwAuthorityKeyID, authorityKeyID) ||
        !pFormats->GetCertificateSubjectInfo(pCertificate, &subject[0], storeKeyID, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr))
      return false;
    // Without the cut the padding zeros would stay part of the strings, and the == comparisons
    // here and in CheckChain would compare buffers instead of names.
    issuer.resize(strlen(issuer.c_str()));
    subject.resize(strlen(subject.c_str()));
    // Only a self-signed certificate may leave its authority's key unnamed
    // (RFC 5280); it is found by its own.
    if (dwAuthorityKeyID == 0) {
      // A certificate that names another issuer but gives no authority key cannot be linked to an
      // issuer by key, so it is refused as unreadable.
      if (issuer != subject)
        return false;
      memset(authorityKeyID, 0, sizeof authorityKeyID);
    }
    ov::RefHolder<IPKIKeyIdentifier> ski;
    // Three outcomes: success with an object gives the identifier, PKI_E_ABSENT leaves
    // hasSubjectKeyID false and is accepted, and the rest, success without an object included,
    // makes the whole read fail.
    const DWORD dwSKI = pCertificate->GetSubjectKeyIdentifier(ski.out());
    if (dwSKI == 0 && ski) {
      if (ski->GetValue(subjectKeyID) != 0)
        return false;
      hasSubjectKeyID = true;
    } else if (dwSKI != PKI_E_ABSENT) {
      return false;
    }
    return true;
  }
};

// One check: what stays the same down the chain.
struct Check {
  // Held by reference, so the services must outlive the check. The public functions build both for
  // the length of one call.
  const InStoreServices& services;
  SPKIFormats* pFormats;
  IFSCertificates* pStore;
  char* pszText;
  size_t cbText;
  BOOL bNoCRLCheck;
  IPKISignerInfo* pSigner;
  BOOL bNoTSL;
  // May be null; it is written just where the issuer turns up in the store but outside its
  // validity.
  ChainFailure* pReason;
};

// Writes the failure text for the given certificate into the caller's buffer and hands the code
// back, so that a step can report and leave in one return statement.
DWORD Fail(const Check& check, DWORD dwCode, const char* pszMessage, IPKICertificate* pCertificate) {
  WriteCRLFailureText(check.pFormats, dwCode, pszMessage, pCertificate, nullptr, check.pszText, check.cbText);
  return dwCode;
}

// A CRL failure let pass by "AllowInvalidCRLs": logged, never silent.
void LogWaiver(const Check& check, DWORD dwCode, const char* pszMessage, IPKICertificate* pCertificate) {
  CRLEnvironment& env = TheCRLEnvironment();
  if (env.LogWaivedFailure == nullptr)
    return;
  // A buffer of its own keeps the caller's failure text untouched: the check goes on after a
  // waiver and may still succeed.
  std::vector<char> text(kMessageBytes * 2, 0);
  WriteCRLFailureText(check.pFormats, dwCode, pszMessage, pCertificate, nullptr, text.data(), text.size());
  env.LogWaivedFailure(dwCode, text.data());
}

// Compares the stored entry with the certificate's full encoding. A certificate that cannot be
// encoded counts as different, so the callers refuse it instead of letting it through.
bool SameCertificate(const Check& check, FSCertificateEntry* pEntry, IPKICertificate* pCertificate) {
  Blob encoded = {0, nullptr};
  if (pCertificate->Encode(&encoded) != 0 || encoded.data == nullptr)
    return false;
  const bool same = check.pStore->IsSameCertificate(pEntry, &encoded) == 0;
  // The encoding belongs to this function once Encode has succeeded, so it is released before the
  // result is returned.
  check.pFormats->FreeBlob(&encoded);
  return same;
}

// Gives two answers, because the callers report an unreadable certificate (50) and one outside its
// period (52) differently. dwOutside starts at 1, so validity has to be stated by the formats
// object.
bool ValidAt(SPKIFormats* pFormats, IPKICertificate* pCertificate, const SYSTEMTIME& time, bool* pbReadable) {
  uint32_t dwOutside = 1;
  *pbReadable = pFormats->CheckCertificateValidAt(pCertificate, &time, &dwOutside) != FALSE;
  return *pbReadable && dwOutside == 0;
}

// Reads the start of the validity period, which stands in for the time of issuance; the end is
// read and dropped. On false *pTime must not be used.
bool NotBefore(IPKICertificate* pCertificate, SYSTEMTIME* pTime) {
  SYSTEMTIME to;
  return pCertificate->GetValidity(pTime, &to) == 0;
}

// No issuer valid at the certificate's issuance (its notBefore): 51, with
// the reason when the store holds the issuer all the same, valid only
// before or after that time.
DWORD FailIssuerNotFound(const Check& check, const Identity& id, const SYSTEMTIME& issuance,
                         IPKICertificate* pCertificate) {
  // Starts with the general message and refines it if a second search, made without a time, finds
  // the issuer. The code stays 51 either way; *pReason and the text carry the difference.
  const char* pszMessage = OV_TEXT("Виникла помилка при пошуку сертифіката видавця у файловому сховищі");
  FSCertificateEntry* pHeld = nullptr;
  CertificateRef held;
  SYSTEMTIME heldFrom = {};
  if (check.pStore->FindByKeyID(id.issuer.c_str(), id.authorityKeyID, &pHeld, nullptr) == 0 && pHeld != nullptr &&
      check.pStore->GetCertificate(pHeld, held.out()) == 0 && held && NotBefore(held.get(), &heldFrom)) {
    // The search bound to the issuance time has already failed, so one comparison decides. If the
    // certificate was issued in February and the held issuer starts in March, it was not yet
    // valid; if the issuer starts in January, it must have ended before February.
    const bool bNotYet = check.pFormats->CompareSystemTimes(&heldFrom, &issuance) > 0;
    if (check.pReason != nullptr)
      *check.pReason = bNotYet ? ChainFailure::IssuerNotYetValid : ChainFailure::IssuerNoLongerValid;
    pszMessage = bNotYet ? OV_TEXT("Виникла помилка при пошуку сертифіката видавця у файловому сховищі. Сертифікат "
                                   "видавця ще не був чинним на момент видачі сертифіката")
                         : OV_TEXT("Виникла помилка при пошуку сертифіката видавця у файловому сховищі. Сертифікат "
                                   "видавця вже не був чинним на момент видачі сертифіката");
  }
  return Fail(check, OV_ERROR_CERTIFICATE_NOT_FOUND, pszMessage, pCertificate);
}

// True for subject type 2, subtype 3, when the certificate carries the no-check extension. Each
// failure to read something gives false, which leaves the CRL step in force.
bool IsUnlistedOCSPServer(SPKIFormats* pFormats, IPKICertificate* pCertificate) {
  ULONGLONG type = 0, subtype = 0;
  if (!pFormats->GetCertificateSubjectType(pCertificate, &type, &subtype) || type != 2 || subtype != 3)
    return false;
  ov::RefHolder<IPKICertificateBuilder> builder;
  if (pCertificate->QueryInterface(PKI_IID_CERTIFICATE_BUILDER, builder.outVoid()) != 0 || !builder)
    return false;
  BOOL critical = FALSE;
  Blob value = {0, nullptr};
  if (builder->GetExtension(kOCSPNoCheck, &critical, &value) != 0)
    return false;
  // The extension counts by its presence alone; its value is released unread.
  pFormats->FreeBlob(&value);
  return true;
}

// The lists count as in use when the caller allows them, all three hooks are filled and the
// settings say so. *pbAutoDownload is written only once the settings have been read, so the caller
// must set it beforehand.
bool TrustedListsInUse(const Check& check, bool* pbAutoDownload) {
  InStoreTrustedListHooks& hooks = TheInStoreTrustedListHooks();
  UINT bUse = 0, bAuto = 0;
  if (check.bNoTSL || hooks.GetTrustedListSettings == nullptr || hooks.CheckCertificateByTrustedList == nullptr ||
      hooks.IsCertificateInTrustedList == nullptr || !hooks.GetTrustedListSettings(&bUse, &bAuto))
    return false;
  *pbAutoDownload = bAuto != 0;
  return bUse != 0;
}

// Keeps the issuer found with a certificate that holds none yet, so that
// later work on it (an OCSP request) needs no second search.
void RecordIssuer(SPKIFormats* pFormats, IPKICertificate* pCertificate, IPKICertificate* pIssuer) {
  // A null certificate is accepted because the companion may be absent. The pointer comparison
  // keeps a certificate from being recorded as its own issuer, and an issuer recorded earlier is
  // left in place.
  if (pCertificate != nullptr && pCertificate != pIssuer &&
      !pFormats->HasCertificateProperty(pCertificate, PKI_PROPERTY_ISSUER))
    pFormats->SetCertificateProperty(pCertificate, ULONGLONG(reinterpret_cast<uintptr_t>(pIssuer)),
                                     PKI_PROPERTY_ISSUER);
}

// Declared ahead because CheckCompanions and CheckChain call each other.
DWORD CheckChain(const Check& check, IPKICertificate* pCertificate, const SYSTEMTIME& time, BOOL bEnd,
                 FSCertificateEntry* pOwnEntry, int depth);

// The CRL step for a certificate and its companion, against the issuer.
DWORD CheckCRLs(const Check& check, IPKICertificate* pCertificate, IPKICertificate* pCompanion,
                IPKICertificate* pIssuer, const Identity& id, const Identity* pCompanionId, const SYSTEMTIME& time,
                BOOL bEnd, bool bConfirmed) {
  // Works in four stages: settings and exemptions, presence of a current CRL with a download if
  // allowed, proof of the unchecked CRLs, and the look-up of the serial numbers. The order
  // matters, since the look-up should meet CRLs that are already downloaded and proved.
  SPKIFormats* pFormats = check.pFormats;
  CRLEnvironment& env = TheCRLEnvironment();
  const CRLServices& crl = check.services.crl;
  CRLStoreSettings settings = {};
  if (env.LoadSettings == nullptr || env.GetStoreSettings == nullptr)
    return Fail(check, OV_ERROR_NOT_INITIALIZED, OV_TEXT("Виникла помилка при перевірці сертифіката у файловому сховищі"),
                pCertificate);
  if (const DWORD dwSettings = env.LoadSettings(FALSE))
    return Fail(check, dwSettings, OV_TEXT("Виникла помилка при перевірці сертифіката у файловому сховищі"),
                pCertificate);
  if (!env.GetStoreSettings(&settings))
    return Fail(check, OV_ERROR_NOT_INITIALIZED, OV_TEXT("Виникла помилка при перевірці сертифіката у файловому сховищі"),
                pCertificate);
  // Cases without a CRL step. With bOnlyOwnCRLs, for instance, an issuer reached through the chain
  // (bEnd 0) leaves here. A confirmed certificate also leaves, unless it has a companion, whose
  // status the confirmation does not cover.
  if (!settings.bCheckCRLs || check.bNoCRLCheck || (!bEnd && settings.bOnlyOwnCRLs) ||
      IsUnlistedOCSPServer(pFormats, pCertificate) || IsCACertificateExemptFromStatusCheck(pFormats, pCertificate) ||
      (bConfirmed && pCompanion == nullptr))
    return 0;

  // A certificate whose series number cannot be read is looked up under series 0.
  int32_t series = 0;
  if (!pFormats->GetCertificateCRLSuffixNumber(pCertificate, &series))
    series = 0;
  // The certificate's own key kind is the fallback for a missing issuer, which happens when a
  // trusted list vouches for the certificate without returning one.
  uint32_t dwKeyKind = 0;
  if (!pFormats->GetCertificateKeyKind(pCertificate, &dwKeyKind))
    return Fail(check, OV_ERROR_BAD_CERTIFICATE, OV_TEXT("Виникла помилка при розборі сертифіката"), pCertificate);
  // The store files a CRL under the kind of its signer's key, the issuer's,
  // which need not be the certificate's own.
  uint32_t dwIssuerKind = 0;
  if (pIssuer != nullptr && pFormats->GetCertificateKeyKind(pIssuer, &dwIssuerKind))
    dwKeyKind = dwIssuerKind;
  const BOOL bAny = settings.bFullAndDeltaCRLs ? FALSE : TRUE;
  const BOOL bAllowInvalid = env.AllowInvalidCRLs != nullptr && env.AllowInvalidCRLs();
  // Shared by the look before the download and the one after it, so that both ask for exactly the
  // same CRLs at the same time.
  const auto present = [&]() {
    return CheckIssuerCRLsPresent(crl, id.issuer.c_str(), id.authorityKeyID, dwKeyKind, (DWORD)series, &time, bAny);
  };

  DWORD dwPresent = present();
  const bool bOffline = env.IsOffline != nullptr && env.IsOffline();
  // A download is tried only for the lack of a current CRL. Other failures of the presence check
  // would not be cured by one and are returned further down.
  if (dwPresent == OV_ERROR_NO_VALID_CRL && settings.bAutoDownloadCRLs && !bOffline) {
    const DWORD dwDownload = DownloadCertificateCRLs(crl, pCertificate, TRUE);
    if (dwDownload != 0) {
      if (!bAllowInvalid)
        return Fail(check, dwDownload, OV_TEXT("Виникла помилка при завантаженні СВС"), pCertificate);
      LogWaiver(check, dwDownload, OV_TEXT("Виникла помилка при завантаженні СВС"), pCertificate);
    }
    // Looks again even after a waived download failure; a download that reports success must also
    // have brought a current CRL for this issuer.
    dwPresent = present();
    if (dwPresent == OV_ERROR_NO_VALID_CRL) {
      if (!bAllowInvalid)
        return Fail(check, dwPresent, OV_TEXT("Виникла помилка при перевірці завантаженого СВС"), pCertificate);
      LogWaiver(check, dwPresent, OV_TEXT("Виникла помилка при перевірці завантаженого СВС"), pCertificate);
      // The failure has been logged, so it is cleared here; otherwise the next block would log the
      // same 55 a second time.
      dwPresent = 0;
    }
  }
  // Without a current CRL nothing proves the certificate unrevoked.
  if (dwPresent == OV_ERROR_NO_VALID_CRL) {
    // Reached only when no download was attempted, because it is switched off or the library is
    // offline: the block above either returns or leaves another value.
    if (!bAllowInvalid)
      return Fail(check, dwPresent, OV_TEXT("Виникла помилка при перевірці статуса сертифіката за допомогою СВС"),
                  pCertificate);
    LogWaiver(check, dwPresent, OV_TEXT("Виникла помилка при перевірці статуса сертифіката за допомогою СВС"),
              pCertificate);
  } else if (dwPresent != 0) {
    // "AllowInvalidCRLs" covers a missing CRL and a failed download, not other errors of the
    // presence check.
    return Fail(check, dwPresent, OV_TEXT("Виникла помилка при перевірці статуса сертифіката за допомогою СВС"),
                pCertificate);
  }

  // Every CRL not yet proved intact is proved now, for this issuer.
  IFSCRLs* pCRLs = crl.pStore;
  FSCRLEntry* pEntry = nullptr;
  for (DWORD dwEnum = pCRLs->EnumFirst(&pEntry); dwEnum == 0; dwEnum = pCRLs->EnumNext(&pEntry)) {
    // The flag carries over between checks, so a CRL proved once is not verified again for the
    // next certificate.
    if (pCRLs->GetCheckedFlag(pEntry) != 0)
      continue;
    ov::RefHolder<IPKICRL> stored;
    if (pCRLs->GetCRL(pEntry, stored.out()) != 0 || !stored)
      return Fail(check, OV_ERROR_FILE_STORE, OV_TEXT("Виникла помилка при отриманні СВС з файлового сховища"),
                  pCertificate);
    // The verification gets the caller's text buffer itself, so its code is returned below without
    // going through Fail. OV_ERROR_END_OF_ENUM is not a failure here: the entry stays unmarked and
    // the loop goes on.
    const DWORD dwVerify =
        VerifyCRLForCertificate(crl, pCertificate, pIssuer, nullptr, stored.get(), check.pszText, check.cbText);
    if (dwVerify == 0)
      pCRLs->SetCheckedFlag(pEntry, 1);
    else if (dwVerify != OV_ERROR_END_OF_ENUM)
      return dwVerify;
  }

  // Looks up one serial number in the certificate's issuer, key kind and series. The companion can
  // share these because CheckChain has already required the same issuer name and authority key for
  // it; just the serial differs.
  const auto lookUp = [&](IPKICertificate* pWho, const Identity& who, const char* pszFailure) -> DWORD {
    DWORD dwStatus = 0;
    ULONGLONG qwReason = 0;
    if (pCRLs->CheckRevocationOfSeriesAt(id.issuer.c_str(), id.authorityKeyID, dwKeyKind, (DWORD)series, who.serial,
                                         &dwStatus, &time, &qwReason) != 0)
      return Fail(check, OV_ERROR_FILE_STORE, pszFailure, pWho);
    if (dwStatus == 0)
      return 0;
    // Uses the revocation text instead of Fail, since that one also takes the reason and the
    // issuer's name and key.
    WriteCRLRevokedText(pFormats, &time, (DWORD)qwReason, pWho, nullptr, id.issuer.c_str(), id.authorityKeyID,
                        check.pszText, check.cbText);
    return OV_ERROR_CERTIFICATE_REVOKED_CRL;
  };
  // A confirmed certificate was looked up when it was confirmed, so only its companion remains to
  // be checked.
  if (!bConfirmed) {
    if (const DWORD r =
            lookUp(pCertificate, id, OV_TEXT("Виникла помилка при перевірці статуса сертифіката за допомогою СВС")))
      return r;
  }
  if (pCompanion != nullptr && pCompanionId != nullptr) {
    if (const DWORD r = lookUp(
            pCompanion, *pCompanionId,
            OV_TEXT("Виникла помилка при перевірці статуса сертифіката відкр. ключа прот. розподілу за допомогою СВС")))
      return r;
  }
  return 0;
}

// The RSA and ECDSA companions, checked as the certificate is.
DWORD CheckCompanions(const Check& check, IPKICertificate* pCertificate, const SYSTEMTIME& time, BOOL bEnd,
                      int depth) {
  // A companion that cannot be obtained counts as absent and is skipped. Those found go through
  // the full chain check with the same time and bEnd, but without a store entry, so no earlier
  // confirmation spares them the signature check.
  CertificateRef rsa, ecdsa;
  if (pCertificate->GetRSACertificate(rsa.out()) == 0 && rsa) {
    if (const DWORD r = CheckChain(check, rsa.get(), time, bEnd, nullptr, depth + 1))
      return r;
  }
  // The ECDSA companion is reached through a second interface; a certificate object that does not
  // offer it is treated as having none.
  ov::RefHolder<IPKICertificate2> second;
  if (pCertificate->QueryInterface(PKI_IID_CERTIFICATE2, second.outVoid()) == 0 && second &&
      second->GetECDSACertificate(ecdsa.out()) == 0 && ecdsa) {
    if (const DWORD r = CheckChain(check, ecdsa.get(), time, bEnd, nullptr, depth + 1))
      return r;
  }
  return 0;
}

// Checks one certificate and calls itself for its issuer until a self-signed one, or one listed in
// its own right, ends the walk. Own facts come first (readable, valid, companion matching), then
// the issuer and signature, then CRLs, then the issuer's own chain and at last the RSA and ECDSA
// companions. The first failure ends the whole check with its text already written.
DWORD CheckChain(const Check& check, IPKICertificate* pCertificate, const SYSTEMTIME& time, BOOL bEnd,
                 FSCertificateEntry* pOwnEntry, int depth) {
  SPKIFormats* pFormats = check.pFormats;
  // The certificate asked about has depth 0, so depths 0 to 16 are examined and 17 is refused.
  // Steps to RSA and ECDSA companions count as well as steps to issuers.
  if (depth > kMaxChainDepth)
    return Fail(check, OV_ERROR_CERTIFICATE_NOT_FOUND,
                OV_TEXT("Виникла помилка при пошуку сертифіката видавця у файловому сховищі"), pCertificate);
  Identity id;
  if (!id.Read(pFormats, pCertificate))
    return Fail(check, OV_ERROR_BAD_CERTIFICATE, OV_TEXT("Виникла помилка при розборі сертифіката"), pCertificate);
  bool readable = false;
  if (!ValidAt(pFormats, pCertificate, time, &readable))
    return readable ? Fail(check, OV_ERROR_CERTIFICATE_EXPIRED,
                           OV_TEXT("Виникла помилка при перевірці сертифіката у файловому сховищі"), pCertificate)
                    : Fail(check, OV_ERROR_BAD_CERTIFICATE, OV_TEXT("Виникла помилка при розборі сертифіката"),
                           pCertificate);
  // Taken from notBefore: the issuer is sought as of this moment, not as of the check time.
  SYSTEMTIME issuance = {};
  if (!NotBefore(pCertificate, &issuance))
    return Fail(check, OV_ERROR_BAD_CERTIFICATE, OV_TEXT("Виникла помилка при розборі сертифіката"), pCertificate);

  // The key-agreement companion: same issuer, same owner, valid now too.
  CertificateRef companion;
  Identity companionId;
  if (pCertificate->GetKeyAgreementCertificate(companion.out()) != 0)
    companion.Reset();
  if (companion) {
    const char* pszUnreadable = OV_TEXT("Виникла помилка при розборі сертифіката відкр. ключа прот. розподілу");
    if (!companionId.Read(pFormats, companion.get()))
      return Fail(check, OV_ERROR_BAD_CERTIFICATE, pszUnreadable, companion.get());
    // The companion is later verified and looked up with the certificate's issuer and CRLs, which
    // holds only if both come from the same authority and belong to the same subject.
    if (companionId.issuer != id.issuer || companionId.subject != id.subject ||
        memcmp(companionId.authorityKeyID, id.authorityKeyID, 32) != 0)
      return Fail(check, OV_ERROR_BAD_CERTIFICATE,
                  OV_TEXT("Виникла помилка при перевірці сертифіката відкр. ключа прот. розподілу у файловому "
                          "сховищі. Видавець сертифіката відкр. ключа ЕЦП не співпадає з видавцем сертифіката "
                          "відкр. ключа прот. розподілу"),
                  companion.get());
    if (!ValidAt(pFormats, companion.get(), time, &readable))
      return readable ? Fail(check, OV_ERROR_CERTIFICATE_EXPIRED,
                             OV_TEXT("Виникла помилка при перевірці сертифіката відкр. ключа прот. розподілу у "
                                     "файловому сховищі"),
                             companion.get())
                      : Fail(check, OV_ERROR_BAD_CERTIFICATE, pszUnreadable, companion.get());
    SYSTEMTIME companionStart = {};
    // The earlier start counts, since one issuer must cover both. With a certificate starting on
    // the 10th and a companion on the 8th, the issuer has to be valid on the 8th.
    if (NotBefore(companion.get(), &companionStart) && pFormats->CompareSystemTimes(&companionStart, &issuance) < 0)
      issuance = companionStart;
  }

  const char* pszMismatch = OV_TEXT(
      "Виникла помилка при підтвердженні статусу сертифіката. Сертифікат з файлового сховища не співпадає з "
      "сертифікатом, статус якого потребував підтвердження");
  // The signature's copy of the certificate must be the stored one.
  if (pOwnEntry != nullptr && check.pSigner != nullptr && id.hasSubjectKeyID) {
    // Not finding the certificate among the signer's is no failure; only a carried copy that
    // differs from the stored one is.
    CertificateRef carried;
    if (pFormats->FindSignerListedCertificate(check.pSigner, id.subject.c_str(), id.subjectKeyID, carried.out()) &&
        carried && !SameCertificate(check, pOwnEntry, carried.get()))
      return Fail(check, OV_ERROR_BAD_CERTIFICATE,
                  OV_TEXT("Виникла помилка при підтвердженні статусу сертифіката. Сертифікат з файлового сховища "
                          "не співпадає з сертифікатом із підписаних даних"),
                  pCertificate);
  }

  bool autoDownloadTSL = false;
  const bool useTSL = TrustedListsInUse(check, &autoDownloadTSL);
  InStoreTrustedListHooks& hooks = TheInStoreTrustedListHooks();
  // Either sign is enough: equal names, or a subject key identifier equal to the authority's. The
  // second needs a subject key identifier that was really read.
  const bool selfSigned =
      id.issuer == id.subject || (id.hasSubjectKeyID && memcmp(id.subjectKeyID, id.authorityKeyID, 32) == 0);
  if (selfSigned) {
    bool vouched = false;
    // With automatic download on, the list check is asked even if the certificate is not found in
    // the lists at hand.
    if (useTSL && (autoDownloadTSL || hooks.IsCertificateInTrustedList(pCertificate))) {
      BOOL bOwn = FALSE;
      CertificateRef listed;
      const DWORD r = hooks.CheckCertificateByTrustedList(pCertificate, &time, bEnd ? FALSE : TRUE, &bOwn,
                                                          listed.out(), check.pszText, check.cbText);
      // The hook has written its own text, so the code goes back as it is.
      if (r != 0)
        return r;
      vouched = true;
    }
    // By its own key identifier: a root need not name its key a second time
    // as the authority's (RFC 5280 lets a self-signed certificate leave it
    // out), and its self-signature and the stored copy confirm the find.
    FSCertificateEntry* pRoot = nullptr;
    const DWORD dwFind = check.pStore->FindByKeyID(id.subject.c_str(), id.storeKeyID, &pRoot, &issuance);
    if (dwFind != 0 || pRoot == nullptr) {
      // A root vouched for by a trusted list need not be in the store; one that is not vouched for
      // fails here with 51.
      if (vouched)
        return CheckCompanions(check, pCertificate, time, bEnd, depth);
      return Fail(check, OV_ERROR_CERTIFICATE_NOT_FOUND,
                  OV_TEXT("Виникла помилка при пошуку самопідписаного сертифіката у файловому сховищі"), pCertificate);
    }
    if (!check.pStore->IsStatusChecked(pRoot)) {
      if (!vouched && !pFormats->VerifyCertificateByIssuer(pCertificate, pCertificate))
        return Fail(check, OV_ERROR_BAD_CERTIFICATE,
                    OV_TEXT("Виникла помилка при перевірці цілісності самопідписаного сертифіката"), pCertificate);
      check.pStore->SetStatusChecked(pRoot, TRUE);
    }
    // The search matched name, key identifier and time. This comparison makes sure that the
    // certificate presented is the stored root itself and not another with the same name and key
    // identifier.
    if (!SameCertificate(check, pRoot, pCertificate))
      return Fail(check, OV_ERROR_BAD_CERTIFICATE, pszMismatch, pCertificate);
    // A self-signed certificate ends the walk: it has no further issuer to follow and no CRL step.
    return CheckCompanions(check, pCertificate, time, bEnd, depth);
  }

  CertificateRef issuer;
  FSCertificateEntry* pIssuerEntry = nullptr;
  bool listedIdentity = false;
  // Unlike for a root, automatic download alone does not lead here; the certificate has to be
  // listed. The issuer may come back null, and pIssuerEntry stays null, so no store entry is
  // marked on this path.
  if (useTSL && hooks.IsCertificateInTrustedList(pCertificate)) {
    BOOL bOwn = FALSE;
    const DWORD r = hooks.CheckCertificateByTrustedList(pCertificate, &time, bEnd ? FALSE : TRUE, &bOwn,
                                                        issuer.out(), check.pszText, check.cbText);
    if (r != 0)
      return r;
    // A certificate that is itself a listed identity needs neither the CRL step nor its issuer's
    // chain, and both are skipped below.
    listedIdentity = bOwn != FALSE;
  } else {
    // Searching as of the issuance picks the right one when an authority holds several
    // certificates for one key, and still finds an issuer that has expired since.
    const DWORD dwFind = check.pStore->FindByKeyID(id.issuer.c_str(), id.authorityKeyID, &pIssuerEntry, &issuance);
    if (dwFind == 0 && pIssuerEntry != nullptr) {
      if (check.pStore->GetCertificate(pIssuerEntry, issuer.out()) != 0 || !issuer)
        return Fail(check, OV_ERROR_FILE_STORE,
                    OV_TEXT("Виникла помилка при отриманні сертифіката видавця з файлового сховища"), pCertificate);
    } else {
      // The issuer may instead come with the signature. It has no store entry then, so its own
      // check starts unconfirmed and nothing is marked for it afterwards; its chain must still end
      // in an accepted root.
      pIssuerEntry = nullptr;
      if (check.pSigner == nullptr ||
          !pFormats->FindSignerListedCertificate(check.pSigner, id.issuer.c_str(), id.authorityKeyID, issuer.out()) ||
          !issuer)
        return FailIssuerNotFound(check, id, issuance, pCertificate);
      // The store search was bound to the issuance time; an issuer taken from the signature has to
      // meet the same condition here.
      if (!ValidAt(pFormats, issuer.get(), issuance, &readable))
        return readable ? Fail(check, OV_ERROR_CERTIFICATE_EXPIRED,
                               OV_TEXT("Виникла помилка при перевірці сертифіката видавця у файловому сховищі"),
                               issuer.get())
                        : Fail(check, OV_ERROR_BAD_CERTIFICATE, OV_TEXT("Виникла помилка при розборі сертифіката видавця"),
                               issuer.get());
    }
    const bool confirmedEntry = pOwnEntry != nullptr && check.pStore->IsStatusChecked(pOwnEntry);
    // A confirmed entry had its signature proved earlier, so it is not verified again. For an end
    // certificate the stored entry must then equal the one presented, or the confirmation would be
    // lent to another certificate.
    if (confirmedEntry) {
      if (bEnd && !SameCertificate(check, pOwnEntry, pCertificate))
        return Fail(check, OV_ERROR_BAD_CERTIFICATE, pszMismatch, pCertificate);
    } else if (!pFormats->VerifyCertificateByIssuer(pCertificate, issuer.get())) {
      return Fail(check, OV_ERROR_BAD_CERTIFICATE, OV_TEXT("Виникла помилка при перевірці цілісності сертифіката"),
                  pCertificate);
    }
    // Verified even if the certificate is confirmed, because the confirmation belongs to the
    // certificate's entry and says nothing about the companion.
    if (companion && !pFormats->VerifyCertificateByIssuer(companion.get(), issuer.get()))
      return Fail(check, OV_ERROR_BAD_CERTIFICATE,
                  OV_TEXT("Виникла помилка при перевірці цілісності сертифіката відкр. ключа прот. розподілу"),
                  companion.get());
  }

  if (!listedIdentity) {
    const bool confirmed = pOwnEntry != nullptr && check.pStore->IsStatusChecked(pOwnEntry);
    if (const DWORD r = CheckCRLs(check, pCertificate, companion.get(), issuer.get(), id,
                                  companion ? &companionId : nullptr, time, bEnd, confirmed))
      return r;
    if (issuer) {
      RecordIssuer(pFormats, pCertificate, issuer.get());
      RecordIssuer(pFormats, companion.get(), issuer.get());
      // By default each issuer is checked as of the issuance below it. For a certificate issued in
      // March, an issuer that ended in May and a check time in June, the issuer passes; with
      // bCheckChainOnSignTime it is checked in June and gives 52.
      const SYSTEMTIME& issuerTime = check.services.bCheckChainOnSignTime ? time : issuance;
      if (const DWORD r = CheckChain(check, issuer.get(), issuerTime, FALSE, pIssuerEntry, depth + 1))
        return r;
      // Marked only after the issuer's whole chain has passed. Later checks that reach this entry
      // skip its signature and its own CRL look-up, so marking it earlier would confirm an issuer
      // whose check may still fail.
      if (pIssuerEntry != nullptr)
        check.pStore->SetStatusChecked(pIssuerEntry, TRUE);
    }
  }
  return CheckCompanions(check, pCertificate, time, bEnd, depth);
}

}  // namespace

// The entries start out null, which TrustedListsInUse reads as lists not in use. The reference
// lets the filling side write them in place; this should be done before checks run, as nothing
// here locks them.
InStoreTrustedListHooks& TheInStoreTrustedListHooks() {
  static InStoreTrustedListHooks s_Hooks = {};
  return s_Hooks;
}

// Collects the present stores and settings anew for each call. Before FileStoreInitialize the
// certificate store is null, and the chain check answers with 1.
InStoreServices TheInStoreServices() {
  InStoreServices services = {};
  services.crl = TheCRLServices();
  services.pCertificates = TheStoreCertificates();
  services.bCheckChainOnSignTime = GetCheckCertChainOnSignTime();
  return services;
}

// The conditions are tested in order, so null arguments or a missing settings entry end in FALSE
// before they are used. A certificate whose subject type cannot be read is not exempt.
BOOL IsCACertificateExemptFromStatusCheck(SPKIFormats* pFormats, IPKICertificate* pCertificate) {
  CRLEnvironment& env = TheCRLEnvironment();
  ULONGLONG type = 0, subtype = 0;
  return pFormats != nullptr && pCertificate != nullptr && env.NoCACertStatusCheck != nullptr &&
         env.NoCACertStatusCheck() && pFormats->GetCertificateSubjectType(pCertificate, &type, &subtype) &&
         (type == 1 || type == 2);
}

DWORD CheckCertificateChainInStore(const InStoreServices& services, IFSCertificates* pStore,
                                   IPKICertificate* pCertificate, const SYSTEMTIME* pCheckTime, BOOL bEnd,
                                   char* pszText, size_t cbText, BOOL bNoCRLCheck, IPKISignerInfo* pSigner,
                                   FSCertificateEntry* pOwnEntry, BOOL bNoTSL, ChainFailure* pReason) {
  // Reset before the first possible failure, so that the caller does not read a reason left from
  // an earlier check.
  if (pReason != nullptr)
    *pReason = ChainFailure::None;
  if (pStore == nullptr)
    pStore = services.pCertificates;
  // The values follow the field order of Check; a field added there has to be added here at the
  // same place.
  const Check check = {services, services.crl.pFormats, pStore, pszText, cbText, bNoCRLCheck, pSigner, bNoTSL,
                       pReason};
  if (!services.crl.bInitialized || check.pFormats == nullptr || services.crl.pStore == nullptr || pStore == nullptr)
    return Fail(check, OV_ERROR_NOT_INITIALIZED, OV_TEXT("Виникла помилка при перевірці сертифіката у файловому сховищі"),
                pCertificate);
  // Both stores must be open, even with CRL checking switched off: this is tested before the
  // settings are read.
  if (!pStore->IsOpened() || !services.crl.pStore->IsOpened())
    return Fail(check, OV_ERROR_FILE_STORE, OV_TEXT("Виникла помилка при перевірці сертифіката у файловому сховищі"),
                pCertificate);
  if (pCertificate == nullptr)
    return Fail(check, OV_ERROR_BAD_CERTIFICATE, OV_TEXT("Виникла помилка при розборі сертифіката"), nullptr);
  // The time is fixed once, in UTC, so that the certificate, its companions and their CRLs are
  // judged at the same moment however long the downloads take.
  SYSTEMTIME time;
  if (pCheckTime != nullptr)
    time = *pCheckTime;
  else
    GetSystemTime(&time);
  return CheckChain(check, pCertificate, time, bEnd, pOwnEntry, 0);
}

DWORD CheckCertificateByStore(IPKICertificate* pCertificate, const SYSTEMTIME* pCheckTime, BOOL bEnd,
                              char* pszText, size_t cbText, BOOL bNoCRLCheck, IPKISignerInfo* pSigner,
                              IFSCertificates* pStore, ChainFailure* pReason) {
  // The temporary services object lives until the whole return expression is done, which covers
  // the reference that Check keeps to it.
  return CheckCertificateChainInStore(TheInStoreServices(), pStore, pCertificate, pCheckTime, bEnd, pszText, cbText,
                                      bNoCRLCheck, pSigner, nullptr, FALSE, pReason);
}

DWORD CheckCertificateInStore(IFSCertificates* pStore, IPKICertificate* pCertificate, IPKISignerInfo* pSigner,
                              const SYSTEMTIME* pCheckTime, BOOL bNoCRLCheck, char* pszText, size_t cbText,
                              BOOL bNoTSL) {
  // Passes bEnd as TRUE, so the certificate's own CRLs are checked even with bOnlyOwnCRLs, and
  // asks for no ChainFailure reason.
  return CheckCertificateChainInStore(TheInStoreServices(), pStore, pCertificate, pCheckTime, TRUE, pszText, cbText,
                                      bNoCRLCheck, pSigner, nullptr, bNoTSL);
}
