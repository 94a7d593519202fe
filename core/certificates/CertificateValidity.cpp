/*
 * Answers how long a certificate and its private key remain usable, at a given time or now. The
 * public functions fetch the formats object, fail when the services are not running, and pass on
 * to a helper that reads the validity dates into one record and compares them. For expiry the
 * helpers call themselves once more for the key-agreement companion and merge the two answers; the
 * key-period check goes over the RSA and ECDSA companions as well. The forms without a time read
 * the clock once, so certificate and companions are judged at the same moment.
 */
#include "certificates/CertificateValidity.h"

#include "certificates/stores/FileStoreStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "frame/ErrorCodes.h"
#include "ovsign.h"

namespace {

const DWORD kUnreadable = 50;
const DWORD kOutsideKeyPeriod = 52;
const DWORD kBadTime = 65535;
const ULONGLONG kTicksPerSecond = 10000000ull;
// 864000000000 units of 100 ns; the arithmetic on days is done in these units.
const ULONGLONG kTicksPerDay = 86400ull * kTicksPerSecond;

// The key times mean something only when bKeyPeriod is nonzero.
struct Validity {
  SYSTEMTIME notBefore;
  SYSTEMTIME notAfter;
  uint32_t bKeyPeriod;
  SYSTEMTIME keyNotBefore;
  SYSTEMTIME keyNotAfter;
};

// Null unless the file store has been started too, so the public functions can turn one null test
// into the "not initialised" result.
SPKIFormats* Formats() {
  return TheFileStoreState().dwRefCount.load() != 0 ? ThePKIFormats() : nullptr;
}

// The record is cleared first, so no dates from an earlier read can remain. A null certificate
// reads as a failure, which callers report as 50; this is also what protects the companion calls
// that follow in them.
bool ReadValidity(SPKIFormats* pFormats, IPKICertificate* pCertificate, Validity* pValidity) {
  *pValidity = Validity{};
  return pCertificate != nullptr && pFormats->GetCertificateValidity(pCertificate, &pValidity->notBefore,
                                                                     &pValidity->notAfter, &pValidity->bKeyPeriod,
                                                                     &pValidity->keyNotBefore, &pValidity->keyNotAfter);
}

// False when the date is not a real one, such as month 13; *pTicks is then left alone.
bool Ticks(const SYSTEMTIME& time, ULONGLONG* pTicks) {
  FILETIME ft;
  if (!SystemTimeToFileTime(&time, &ft))
    return false;
  *pTicks = (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return true;
}

// The inverse of Ticks; it fails for values beyond what FileTimeToSystemTime accepts, from 2^63
// upwards.
bool FromTicks(ULONGLONG ticks, SYSTEMTIME* pTime) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<decltype(ft.dwLowDateTime)>(ticks & 0xFFFFFFFFull);
  ft.dwHighDateTime = static_cast<decltype(ft.dwHighDateTime)>(ticks >> 32);
  return FileTimeToSystemTime(&ft, pTime) != FALSE;
}

// The key-agreement companion, the first the certificate names.
IPKICertificate* FirstCompanion(IPKICertificate* pCertificate, PKIRef<IPKICertificate>* pHold) {
  if (pCertificate->GetKeyAgreementCertificate(pHold->out()) != 0)
    return nullptr;
  return pHold->get();
}

// Either output may be null. Outputs are written only at the end, so a failure in the certificate
// or its companion leaves them as they were.
DWORD ExpiresWithin(SPKIFormats* pFormats, IPKICertificate* pCertificate, DWORD dwDays, const SYSTEMTIME& now,
                    bool bCompanion, UINT* pbCertificateEnds, UINT* pbKeyEnds) {
  Validity validity;
  if (!ReadValidity(pFormats, pCertificate, &validity))
    return kUnreadable;
  ULONGLONG ticks = 0;
  SYSTEMTIME limit;
  // The division keeps the sum from wrapping: 64 bits hold about 21.3 million days, while dwDays
  // can ask for over four billion. Wrapped, a huge number of days would look like a date in the
  // past and report no expiry.
  if (!Ticks(now, &ticks) || dwDays > (~0ull - ticks) / kTicksPerDay || !FromTicks(ticks + dwDays * kTicksPerDay, &limit))
    return kBadTime;
  // An end exactly at the limit does not count: with nine days left to the second, 9 gives 0 and
  // 10 gives 1.
  UINT bCertificateEnds = pFormats->CompareSystemTimes(&limit, &validity.notAfter) > 0 ? 1 : 0;
  // A certificate without a key period never reports that its key ends.
  UINT bKeyEnds = validity.bKeyPeriod && pFormats->CompareSystemTimes(&limit, &validity.keyNotAfter) > 0 ? 1 : 0;
  PKIRef<IPKICertificate> hold;
  // The holder keeps the companion alive to the end of the function, past the nested call.
  IPKICertificate* pCompanion = bCompanion ? FirstCompanion(pCertificate, &hold) : nullptr;
  if (pCompanion != nullptr) {
    UINT bOtherEnds = 0, bOtherKeyEnds = 0;
    // Called with bCompanion false, so the nested call does not look for a companion in turn; two
    // certificates that name each other cannot loop.
    if (const DWORD r = ExpiresWithin(pFormats, pCompanion, dwDays, now, false, &bOtherEnds, &bOtherKeyEnds))
      return r;
    bCertificateEnds |= bOtherEnds;
    bKeyEnds |= bOtherKeyEnds;
  }
  if (pbCertificateEnds != nullptr)
    *pbCertificateEnds = bCertificateEnds;
  if (pbKeyEnds != nullptr)
    *pbKeyEnds = bKeyEnds;
  return 0;
}

// Both outputs are required here; the optional ones are handled by GetTimeUntilExpiryAt.
DWORD TimeUntil(SPKIFormats* pFormats, IPKICertificate* pCertificate, const SYSTEMTIME& now, bool bCompanion,
                SYSTEMTIME* pEnd, ULONGLONG* pqwSeconds) {
  Validity validity;
  if (!ReadValidity(pFormats, pCertificate, &validity))
    return kUnreadable;
  SYSTEMTIME end = validity.bKeyPeriod ? validity.keyNotAfter : validity.notAfter;
  ULONGLONG seconds = 0;
  // Subtracts only when the end lies ahead; the unsigned difference would otherwise wrap to a huge
  // time left. Once the end has passed, the seconds stay 0.
  if (pFormats->CompareSystemTimes(&now, &end) < 0) {
    ULONGLONG nowTicks = 0, endTicks = 0;
    if (!Ticks(now, &nowTicks) || !Ticks(end, &endTicks))
      return kBadTime;
    // Rounds down: 1.9 seconds left count as 1.
    seconds = (endTicks - nowTicks) / kTicksPerSecond;
  }
  PKIRef<IPKICertificate> hold;
  IPKICertificate* pCompanion = bCompanion ? FirstCompanion(pCertificate, &hold) : nullptr;
  if (pCompanion != nullptr) {
    SYSTEMTIME otherEnd;
    ULONGLONG otherSeconds = 0;
    if (const DWORD r = TimeUntil(pFormats, pCompanion, now, false, &otherEnd, &otherSeconds))
      return r;
    // The shorter time decides, and its end goes with it: 86400 seconds for the certificate and
    // 3600 for the companion give the companion's end and 3600.
    if (otherSeconds < seconds) {
      end = otherEnd;
      seconds = otherSeconds;
    }
  }
  *pEnd = end;
  *pqwSeconds = seconds;
  return 0;
}

DWORD KeyPeriodCovers(SPKIFormats* pFormats, IPKICertificate* pCertificate, const SYSTEMTIME& now) {
  Validity validity;
  if (!ReadValidity(pFormats, pCertificate, &validity))
    return kUnreadable;
  if (!validity.bKeyPeriod)
    return 0;
  // Both ends belong to the period: a time equal to keyNotBefore or keyNotAfter passes.
  return pFormats->CompareSystemTimes(&now, &validity.keyNotBefore) < 0 ||
                 pFormats->CompareSystemTimes(&now, &validity.keyNotAfter) > 0
             ? kOutsideKeyPeriod
             : 0;
}

SYSTEMTIME Now() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  return now;
}

} // namespace

DWORD CheckExpiresWithinDaysAt(IPKICertificate* pCertificate, DWORD dwDays, const SYSTEMTIME& now,
                               UINT* pbCertificateEnds, UINT* pbKeyEnds) {
  SPKIFormats* pFormats = Formats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  return ExpiresWithin(pFormats, pCertificate, dwDays, now, true, pbCertificateEnds, pbKeyEnds);
}

DWORD GetTimeUntilExpiryAt(IPKICertificate* pCertificate, const SYSTEMTIME& now, SYSTEMTIME* pEnd, DWORD* pdwDays,
                           DWORD* pdwSeconds) {
  SPKIFormats* pFormats = Formats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  SYSTEMTIME end;
  ULONGLONG seconds = 0;
  if (const DWORD r = TimeUntil(pFormats, pCertificate, now, true, &end, &seconds))
    return r;
  if (pEnd != nullptr)
    *pEnd = end;
  // The days and the seconds each express the whole time left, not day and remainder: 90000
  // seconds give 1 day and 90000 seconds.
  if (pdwDays != nullptr)
    *pdwDays = DWORD(seconds / 86400);
  if (pdwSeconds != nullptr)
    *pdwSeconds = DWORD(seconds);
  return 0;
}

DWORD CheckPrivateKeyUsagePeriodAt(IPKICertificate* pCertificate, const SYSTEMTIME& now) {
  SPKIFormats* pFormats = Formats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  // Must come before the companions are asked for: a null certificate ends here with 50 instead of
  // being called below.
  if (const DWORD r = KeyPeriodCovers(pFormats, pCertificate, now))
    return r;
  // The key-agreement and RSA companions, then the linked ECDSA one.
  PKIRef<IPKICertificate> agreement, rsa;
  // The two holders above own their companions until the loop is done; the linked certificate is
  // borrowed and must not be released here.
  IPKICertificate* const companions[] = {
      pCertificate->GetKeyAgreementCertificate(agreement.out()) == 0 ? agreement.get() : nullptr,
      pCertificate->GetRSACertificate(rsa.out()) == 0 ? rsa.get() : nullptr,
      pFormats->GetLinkedCertificate(pCertificate),
  };
  for (IPKICertificate* pCompanion : companions)
    if (pCompanion != nullptr)
      if (const DWORD r = KeyPeriodCovers(pFormats, pCompanion, now))
        return r;
  return 0;
}

DWORD CheckExpiresWithinDays(IPKICertificate* pCertificate, DWORD dwDays, UINT* pbCertificateEnds, UINT* pbKeyEnds) {
  return CheckExpiresWithinDaysAt(pCertificate, dwDays, Now(), pbCertificateEnds, pbKeyEnds);
}

DWORD GetTimeUntilExpiry(IPKICertificate* pCertificate, SYSTEMTIME* pEnd, DWORD* pdwDays, DWORD* pdwSeconds) {
  return GetTimeUntilExpiryAt(pCertificate, Now(), pEnd, pdwDays, pdwSeconds);
}

DWORD CheckPrivateKeyUsagePeriod(IPKICertificate* pCertificate) {
  return CheckPrivateKeyUsagePeriodAt(pCertificate, Now());
}
