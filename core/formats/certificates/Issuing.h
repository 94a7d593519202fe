#ifndef OVSIGN_FORMATS_CERTIFICATES_ISSUING_H
#define OVSIGN_FORMATS_CERTIFICATES_ISSUING_H

// What a certificate builder is asked for, in one record: the two builders
// (from registration parameters and from the request's own subject) take
// their long outside argument lists into this and share every step.

#include "formats/messages/RegistrationRecords.h"
#include "formats/SPKIFormats.h"

#include <string>

namespace spkiissue {

struct CertificateOrder {
  IPKICertificate* pIssuer = nullptr;  // null: self-signed
  IPKIPrivateKey* pKey = nullptr;
  const Blob* pRequest = nullptr;
  const BYTE* pSerial = nullptr;  // 20 bytes
  // The subject composed by the caller; null keeps the request's own and
  // copies its allowed extensions (the builder from the request).
  IPKIName* pSubject = nullptr;
  LPCSTR pszSerialText = nullptr;  // serial-number attribute for the request's subject
  LPCSTR pszOrganizationId = nullptr;
  const SYSTEMTIME* pNotBefore = nullptr;
  const SYSTEMTIME* pNotAfter = nullptr;
  const SYSTEMTIME* pKeyNotBefore = nullptr;
  const SYSTEMTIME* pKeyNotAfter = nullptr;
  LPCSTR pszStreet = nullptr, pszPhone = nullptr, pszDNS = nullptr, pszEMail = nullptr, pszUPN = nullptr;
  ULONGLONG qwType = 0, qwSubtype = 0;
  LPCSTR pszExtKeyUsages = nullptr;  // multi-string
  BOOL bOCSPNoCheck = FALSE;
  LPCSTR pszFullCRL = nullptr, pszDeltaCRL = nullptr, pszOCSP = nullptr, pszCAIssuers = nullptr, pszTSP = nullptr;
  DWORD dwAttributes = 0;
  // A certificate whose directory attributes are taken over instead (renewal).
  IPKIObject* pAttributesSource = nullptr;
  const LPCSTR* ppszAttributeOIDs = nullptr;
  const LPCSTR* ppszAttributeValues = nullptr;
  uint32_t dwQualified = 0;
  uint32_t dwLimitPresent = 0;
  ULONGLONG qwLimit = 0;
  LPCSTR pszCurrency = nullptr;
  uint32_t dwSecureDevice = 0;
  LPCSTR pszPolicyQualifier = nullptr;
  LPCSTR pszDisclosure = nullptr;
  LPCSTR pszQCType = nullptr;
  LPCSTR pszQCTexts[4] = {};  // authority name, authority id, role OIDs, role
                              // names (the last two multi-strings)
  uint32_t dwSemantics = 0;
  BOOL bDeriveDeviceMark = FALSE;
  uint32_t dwDeviceMark = 0;
  BOOL bDeviceMarkConfirmed = FALSE;
  BOOL bLegislation = FALSE;
  BOOL bKeyUsageA = FALSE, bKeyUsageB = FALSE;
  DWORD dwPathLength = 0;
};

// Builds, signs and encodes the certificate; 1 or 0, nothing written on 0.
BOOL IssueCertificate(SPKIFormats& formats, const CertificateOrder& order, Blob* pEncoded);

// How a registration record asks the key of its request in `slot` to be
// used: signing and key agreement together, or key agreement only.
BOOL RegistrationKeyUsageChoice(SPKIFormats& formats, const ovreg::RegistrationView& view, uint32_t slot,
                                BOOL* pbCombined, BOOL* pbAgreementOnly);

// One attribute of a name in the text form the library's names read,
// "OID.<oid>=<value>" with the special characters escaped.
std::wstring NameAttributeText(const char* oid, const std::wstring& value);

// `time` plus `years`, 29 February becoming 28 February in a year that is
// not a leap year.
SYSTEMTIME AddYears(const SYSTEMTIME& time, int years);

}  // namespace spkiissue

#endif
