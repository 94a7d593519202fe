/*
 * Builds a signing and key-agreement pair out of two single lookups. Each public function wraps
 * its own attribute lookup in a callback that leaves only the usage mask and the output open, and
 * FindPair calls it once or twice. Key kind, time and attribute are therefore the same for both
 * halves. The second lookup depends on the usage and subject type of the first certificate, so the
 * order cannot be changed.
 */
#include "certificates/CertificatePairFinders.h"

#include <functional>

#include "formats/SPKIFormats.h"
#include "ovsign.h"

namespace {

// The signing usages the first certificate is looked up with: digital
// signature, certificate signing and CRL signing.
const ULONGLONG kSigningMask = 97;
// Serves both as the mask of the second lookup and as the bit tested in the expected usage.
const ULONGLONG kAgreementBit = 16;

using SingleLookup = std::function<DWORD(ULONGLONG qwMask, IPKICertificate** ppCertificate)>;

DWORD FindPair(const CertificateLookupServices& services, const SingleLookup& find, IPKICertificate** ppCertificate) {
  // Cleared before any lookup, so every failure return below leaves the caller with null.
  if (ppCertificate != nullptr)
    *ppCertificate = nullptr;
  IPKICertificate* pFirst = nullptr;
  // A failed lookup hands out no certificate, so there is nothing to release on the early return.
  DWORD dwResult = find(kSigningMask, &pFirst);
  if (dwResult != 0)
    return dwResult;
  SPKIFormats* f = services.pFormats;
  ULONGLONG type = 0, subtype = 0, expected = 0;
  uint32_t dwBoth = 0;
  if (!f->GetCertificateSubjectType(pFirst, &type, &subtype) ||
      !f->GetExpectedKeyUsage(type, subtype, PKI_KEY_NATIONAL, FALSE, TRUE, &expected) ||
      !f->CertificateHasSignatureAndAgreementUsage(pFirst, &dwBoth)) {
    pFirst->Release();
    return OV_ERROR_DATA_FORMAT;
  }
  // A certificate with usage 0x11 carries both and skips this block. One with 0x01 whose subject
  // type expects bit 16 enters it, and if no key-agreement certificate exists the whole call fails
  // with 51 instead of returning half a pair.
  if (dwBoth == 0 && (expected & kAgreementBit) != 0) {
    IPKICertificate* pAgreement = nullptr;
    dwResult = find(kAgreementBit, &pAgreement);
    if (dwResult != 0) {
      pFirst->Release();
      return dwResult;
    }
    const DWORD dwLinked = pFirst->SetLinkedCertificate(PKI_KEY_NATIONAL, pAgreement);
    // Released before the result is looked at, so the local reference is dropped on both paths.
    pAgreement->Release();
    if (dwLinked != 0) {
      pFirst->Release();
      return OV_ERROR_DATA_FORMAT;
    }
  }
  if (ppCertificate != nullptr)
    *ppCertificate = pFirst;
  else
    pFirst->Release();
  return 0;
}

}  // namespace

DWORD FindCertificatePairByEMail(const CertificateLookupServices& services, LPCSTR pszEMail,
                                 IPKICertificate** ppCertificate, const SYSTEMTIME* pTime) {
  return FindPair(
      services,
      [&](ULONGLONG qwMask, IPKICertificate** pp) {
        return FindCertificateByEMail(services, pszEMail, PKI_KEY_NATIONAL, qwMask, pp, pTime);
      },
      ppCertificate);
}

DWORD FindCertificatePairByNBUCode(const CertificateLookupServices& services, LPCSTR pszCode,
                                   IPKICertificate** ppCertificate, const SYSTEMTIME* pTime) {
  return FindPair(
      services,
      [&](ULONGLONG qwMask, IPKICertificate** pp) {
        return FindCertificateByNBUCode(services, pszCode, PKI_KEY_NATIONAL, qwMask, pp, pTime);
      },
      ppCertificate);
}

DWORD FindCertificatePairBySPFMCode(const CertificateLookupServices& services, LPCSTR pszCode,
                                    IPKICertificate** ppCertificate, const SYSTEMTIME* pTime) {
  return FindPair(
      services,
      [&](ULONGLONG qwMask, IPKICertificate** pp) {
        return FindCertificateBySPFMCode(services, pszCode, PKI_KEY_NATIONAL, qwMask, pp, pTime);
      },
      ppCertificate);
}

DWORD FindCertificatePairByEDRPOUCode(const CertificateLookupServices& services, LPCSTR pszCode, DWORD dwDeviceTest,
                                      IPKICertificate** ppCertificate, const SYSTEMTIME* pTime) {
  return FindPair(
      services,
      [&](ULONGLONG qwMask, IPKICertificate** pp) {
        // The device test applies to both lookups, so the companion is searched for under the same
        // condition as the signing certificate.
        return FindCertificateByEDRPOUCode(services, pszCode, dwDeviceTest, PKI_KEY_NATIONAL, qwMask, pp, pTime);
      },
      ppCertificate);
}

DWORD FindCertificatePairByDRFOCode(const CertificateLookupServices& services, LPCSTR pszCode, DWORD dwDeviceTest,
                                    IPKICertificate** ppCertificate, const SYSTEMTIME* pTime) {
  return FindPair(
      services,
      [&](ULONGLONG qwMask, IPKICertificate** pp) {
        return FindCertificateByDRFOCode(services, pszCode, dwDeviceTest, PKI_KEY_NATIONAL, qwMask, pp, pTime);
      },
      ppCertificate);
}
