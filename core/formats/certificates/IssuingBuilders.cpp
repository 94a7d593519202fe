// The two certificate builders as the issuing components call them, and
// issuing from a template certificate the authority prepared.

#include <cstring>

#include "formats/SPKIFormatsCms.h"
#include "formats/certificates/Issuing.h"
#include "formats/SPKIFormatsObjectSigning.h"

using namespace spkicms;
using spkiissue::CertificateOrder;

namespace {

// The authority's marks and key-usage choices, the same in both builders.
void SetMarks(CertificateOrder& o, uint32_t dwQualified, uint32_t dwLimitPresent, ULONGLONG qwLimit, LPCSTR pszCurrency,
              uint32_t dwSecureDevice, LPCSTR pszPolicyQualifier, LPCSTR pszDisclosure, LPCSTR pszQCType,
              std::initializer_list<LPCSTR> texts, uint32_t dwSemantics, BOOL bDeriveDeviceMark, uint32_t dwDeviceMark,
              BOOL bDeviceMarkConfirmed, BOOL bLegislation, BOOL bKeyUsageA, BOOL bKeyUsageB, DWORD dwPathLength) {
  // An order only points at what the caller passed, so the texts and numbers behind it have to
  // stay alive until the certificate has been issued.
  o.dwQualified = dwQualified, o.dwLimitPresent = dwLimitPresent, o.qwLimit = qwLimit, o.pszCurrency = pszCurrency;
  o.dwSecureDevice = dwSecureDevice, o.pszPolicyQualifier = pszPolicyQualifier, o.pszDisclosure = pszDisclosure;
  o.pszQCType = pszQCType;
  int i = 0;
  // The position in the list decides the meaning: entries 0 to 3 are authority name, authority id,
  // role OIDs and role names. The array has four places and the loop does not check for more, so a
  // caller must not pass a longer list.
  for (LPCSTR t : texts) o.pszQCTexts[i++] = t;
  o.dwSemantics = dwSemantics, o.bDeriveDeviceMark = bDeriveDeviceMark, o.dwDeviceMark = dwDeviceMark;
  o.bDeviceMarkConfirmed = bDeviceMarkConfirmed, o.bLegislation = bLegislation;
  o.bKeyUsageA = bKeyUsageA, o.bKeyUsageB = bKeyUsageB, o.dwPathLength = dwPathLength;
}

}  // namespace

// Repacks its arguments into a CertificateOrder and hands it on; nothing is built or signed here.
// The fields it does not set, pszSerialText, pszOrganizationId and pAttributesSource, stay null,
// because the caller has already put the serial number and organization identifier into pSubject
// and gives the directory attributes as lists.
BOOL SPKIFormats::MakeCertificate(
    IPKICertificate* pIssuer, IPKIPrivateKey* pKey, const Blob* pRequest, const BYTE* pSerial, IPKIName* pSubject,
    const SYSTEMTIME* pNotBefore, const SYSTEMTIME* pNotAfter, const SYSTEMTIME* pKeyNotBefore,
    const SYSTEMTIME* pKeyNotAfter, LPCSTR pszStreet, LPCSTR pszPhone, LPCSTR pszDNS, LPCSTR pszEMail,
    ULONGLONG qwSubjectType, ULONGLONG qwSubjectSubtype, LPCSTR pszExtKeyUsages, BOOL bOCSPNoCheck, LPCSTR pszFullCRL,
    LPCSTR pszDeltaCRL, LPCSTR pszOCSP, LPCSTR pszCAIssuers, LPCSTR pszTSP, DWORD dwAttributes,
    const LPCSTR* ppszAttributeOIDs, const LPCSTR* ppszAttributeValues, LPCSTR pszUPN, uint32_t dwQualified,
    uint32_t dwLimitPresent, ULONGLONG qwLimit, LPCSTR pszCurrency, uint32_t dwSecureDevice, LPCSTR pszPolicyQualifier,
    LPCSTR pszDisclosure, LPCSTR pszQCType, LPCSTR pszQCText1, LPCSTR pszQCText2, LPCSTR pszQCText3, LPCSTR pszQCText4,
    uint32_t dwSemantics, BOOL bDeriveDeviceMark, uint32_t dwDeviceMark, BOOL bDeviceMarkConfirmed, BOOL bLegislation,
    BOOL bKeyUsageA, BOOL bKeyUsageB, DWORD dwPathLength, Blob* pEncoded) {
  // In an order a null subject means that the request keeps its own, so a missing name has to be
  // refused here or the call would turn into the other builder.
  if (!pSubject) return FALSE;
  CertificateOrder o;
  o.pIssuer = pIssuer, o.pKey = pKey, o.pRequest = pRequest, o.pSerial = pSerial, o.pSubject = pSubject;
  o.pNotBefore = pNotBefore, o.pNotAfter = pNotAfter, o.pKeyNotBefore = pKeyNotBefore, o.pKeyNotAfter = pKeyNotAfter;
  o.pszStreet = pszStreet, o.pszPhone = pszPhone, o.pszDNS = pszDNS, o.pszEMail = pszEMail, o.pszUPN = pszUPN;
  o.qwType = qwSubjectType, o.qwSubtype = qwSubjectSubtype, o.pszExtKeyUsages = pszExtKeyUsages;
  o.bOCSPNoCheck = bOCSPNoCheck;
  o.pszFullCRL = pszFullCRL, o.pszDeltaCRL = pszDeltaCRL, o.pszOCSP = pszOCSP, o.pszCAIssuers = pszCAIssuers;
  o.pszTSP = pszTSP;
  // The two arrays run in parallel: value i belongs to OID i, and dwAttributes is the length of
  // both.
  o.dwAttributes = dwAttributes, o.ppszAttributeOIDs = ppszAttributeOIDs, o.ppszAttributeValues = ppszAttributeValues;
  SetMarks(o, dwQualified, dwLimitPresent, qwLimit, pszCurrency, dwSecureDevice, pszPolicyQualifier, pszDisclosure,
           pszQCType, {pszQCText1, pszQCText2, pszQCText3, pszQCText4}, dwSemantics, bDeriveDeviceMark, dwDeviceMark,
           bDeviceMarkConfirmed, bLegislation, bKeyUsageA, bKeyUsageB, dwPathLength);
  return spkiissue::IssueCertificate(*this, o, pEncoded);
}

// Leaves pSubject null, which is what selects the request's own subject. Street, phone, DNS,
// e-mail, UPN, directory attributes and the OCSP no-check flag have no arguments here and keep
// their empty defaults. In the argument list pszOrganizationId stands between the second and third
// QC text, so positional calls cannot be copied from MakeCertificate.
BOOL SPKIFormats::MakeCertificateFromRequest(
    IPKICertificate* pIssuer, IPKIPrivateKey* pKey, const Blob* pRequest, LPCSTR pszSerialText, const BYTE* pSerial,
    const SYSTEMTIME* pNotBefore, const SYSTEMTIME* pNotAfter, const SYSTEMTIME* pKeyNotBefore,
    const SYSTEMTIME* pKeyNotAfter, ULONGLONG qwSubjectType, ULONGLONG qwSubjectSubtype, LPCSTR pszExtKeyUsages,
    LPCSTR pszFullCRL, LPCSTR pszDeltaCRL, LPCSTR pszOCSP, LPCSTR pszCAIssuers, LPCSTR pszTSP, uint32_t dwQualified,
    uint32_t dwLimitPresent, ULONGLONG qwLimit, LPCSTR pszCurrency, uint32_t dwSecureDevice, LPCSTR pszPolicyQualifier,
    LPCSTR pszDisclosure, LPCSTR pszQCType, LPCSTR pszQCText1, LPCSTR pszQCText2, LPCSTR pszOrganizationId,
    LPCSTR pszQCText3, LPCSTR pszQCText4, uint32_t dwSemantics, BOOL bDeriveDeviceMark, uint32_t dwDeviceMark,
    BOOL bDeviceMarkConfirmed, BOOL bLegislation, BOOL bKeyUsageA, BOOL bKeyUsageB, DWORD dwPathLength,
    Blob* pEncoded) {
  CertificateOrder o;
  o.pIssuer = pIssuer, o.pKey = pKey, o.pRequest = pRequest, o.pSerial = pSerial;
  o.pszSerialText = pszSerialText, o.pszOrganizationId = pszOrganizationId;
  o.pNotBefore = pNotBefore, o.pNotAfter = pNotAfter, o.pKeyNotBefore = pKeyNotBefore, o.pKeyNotAfter = pKeyNotAfter;
  o.qwType = qwSubjectType, o.qwSubtype = qwSubjectSubtype, o.pszExtKeyUsages = pszExtKeyUsages;
  o.pszFullCRL = pszFullCRL, o.pszDeltaCRL = pszDeltaCRL, o.pszOCSP = pszOCSP, o.pszCAIssuers = pszCAIssuers;
  o.pszTSP = pszTSP;
  SetMarks(o, dwQualified, dwLimitPresent, qwLimit, pszCurrency, dwSecureDevice, pszPolicyQualifier, pszDisclosure,
           pszQCType, {pszQCText1, pszQCText2, pszQCText3, pszQCText4}, dwSemantics, bDeriveDeviceMark, dwDeviceMark,
           bDeviceMarkConfirmed, bLegislation, bKeyUsageA, bKeyUsageB, dwPathLength);
  return spkiissue::IssueCertificate(*this, o, pEncoded);
}

// Decodes a prepared certificate into a builder, replaces selected parts, signs it and encodes it.
// Unlike the two builders above it needs an issuer certificate, since the issuer name, the
// authority key identifier and possibly the CRL points are read from it. Changes to the builder
// belong before the signing step, because the signature covers them.
BOOL SPKIFormats::IssueCertificate(const Blob* pTemplate, IPKIPrivateKey* pKey, IPKICertificate* pIssuer,
                                   const SYSTEMTIME* pNotBefore, const SYSTEMTIME* pNotAfter, const BYTE* pSerial,
                                   uint32_t dwQualified, const Blob* pCRLPoints, const Blob* pFreshestCRL,
                                   uint32_t dwCA, Blob* pEncoded) {
  if (!pTemplate || !pKey || !pIssuer || !pEncoded || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // The issuer must have usage bit 0x20, and this is settled before the template is even
    // decoded.
    if (!CertificateHasKeyUsage(0x20, pIssuer)) return FALSE;
    PKIRef<IPKICertificateBuilder> cert;
    PKIRef<IPKIExtensionValues> values;
    if (!CreateObject(PKI_CLASS_CERTIFICATE, PKI_IID_CERTIFICATE_BUILDER, cert.outVoid()) ||
        cert->Decode(pTemplate) != 0 ||
        !CreateObject(PKI_CLASS_EXTENSION_VALUES, PKI_IID_EXTENSION_VALUES, values.outVoid()))
      return FALSE;
    // The dates are replaced as a pair; with only one of them given, the template's validity
    // stays. A null serial likewise keeps the template's serial.
    if (pNotBefore && pNotAfter && cert->SetValidity(pNotBefore, pNotAfter) != 0) return FALSE;
    if (pSerial && cert->SetSerialNumber(pSerial) != 0) return FALSE;
    // Makes one extension value and stores it under `oid`. The value belongs to the library, so it
    // is freed after SetExtension whether or not that succeeded, and the result is kept in `r`
    // until then.
    auto put = [&](const char* oid, bool critical, auto make) {
      PKIBlob value = {};
      if (make(&value) != 0) return false;
      DWORD r = cert->SetExtension(oid, critical ? TRUE : FALSE, &value);
      m_pLibrary->FreeBlob(&value);
      return r == 0;
    };
    // Copying or removing an extension that is not there counts as done; any other nonzero result
    // still stops the issuing.
    auto absentOk = [](DWORD r) { return r == 0 || r == PKI_E_ABSENT; };
    if (!pCRLPoints && !pFreshestCRL) {
      if (!absentOk(cert->CopyExtension(pIssuer, "2.5.29.31")) || !absentOk(cert->CopyExtension(pIssuer, "2.5.29.46")))
        return FALSE;
    } else {
      // A points blob is a CRLDistributionPoints value; it must decode as one.
      const std::pair<const char*, const Blob*> points[] = {{"2.5.29.31", pCRLPoints}, {"2.5.29.46", pFreshestCRL}};
      for (const auto& p : points) {
        if (!p.second) continue;
        // The decoded object serves only as a check; the bytes stored in the certificate are the
        // caller's own.
        PKIRef<IPKICRLPoints> decoded;
        if (!CreateObject(PKI_CLASS_CRL_POINTS, PKI_IID_CRL_POINTS, decoded.outVoid()) ||
            decoded->Decode(p.second) != 0 || cert->SetExtension(p.first, FALSE, p.second) != 0)
          return FALSE;
      }
    }
    // Written as critical. With dwCA zero the template's basic constraints are left as they are,
    // not removed.
    if (dwCA && !put("2.5.29.19", true, [&](PKIBlob* b) { return values->BasicConstraints(TRUE, 0, b); })) return FALSE;
    // A zero mark stays zero: the issuer being qualified does not make
    // every certificate it signs qualified.
    if (dwQualified) {
      // The policy and the QC statements change together: a nonzero mark replaces both, a zero
      // mark removes both, so nothing the template said about them survives.
      const char* policy = "1.2.804.2.1.1.1.2.2";
      PKIQCStatementsChoice choice = {};
      choice.compliance = dwQualified;
      if (!put("2.5.29.32", false, [&](PKIBlob* b) { return values->CertificatePolicies(1, &policy, nullptr, b); }) ||
          !put("1.3.6.1.5.5.7.1.3", false, [&](PKIBlob* b) { return values->QCStatements(&choice, b); }))
        return FALSE;
    } else if (!absentOk(cert->RemoveExtension("2.5.29.32")) || !absentOk(cert->RemoveExtension("1.3.6.1.5.5.7.1.3"))) {
      return FALSE;
    }
    // The issuer name and key identifier are taken from pIssuer whatever the template holds, so
    // that the result chains to that certificate. GetExtension is reached through the builder
    // interface of the issuer certificate, hence the extra query.
    PKIRef<IPKIName> issuerName;
    PKIRef<IPKIKeyIdentifier> ski;
    PKIRef<IPKICertificateBuilder> issuer;
    PKIBlob skiValue = {};
    if (pIssuer->GetSubjectNameObject(issuerName.out()) != 0 || cert->SetIssuerName(issuerName.get()) != 0 ||
        pIssuer->QueryInterface(PKI_IID_CERTIFICATE_BUILDER, issuer.outVoid()) != 0 ||
        issuer->GetExtension("2.5.29.14", nullptr, &skiValue) != 0)
      return FALSE;
    bool ok = skiValue.length >= 2 && skiValue.data[0] == 0x04 && skiValue.data[1] == skiValue.length - 2 &&
              put("2.5.29.35", false, [&](PKIBlob* b) {
                return values->AuthorityKeyIdentifier(skiValue.data + 2, (DWORD)skiValue.length - 2, b);
              });
    // The new extension is built from skiValue.data, so the blob can be freed only now; `ok`
    // carries the result past the release so that both outcomes free it.
    m_pLibrary->FreeBlob(&skiValue);
    if (!ok) return FALSE;
    if (!spkisign::SignWithNationalKey(pKey, [&](const BYTE* key, DWORD length, IPKIKeyParameters* parameters) {
          return cert->SignNational(key, length, parameters);
        }))
      return FALSE;
    // pEncoded is first handed on here, after a successful signature, so the earlier failures
    // leave it untouched.
    return cert->Encode(pEncoded) == 0;
  });
}

// Makes the same certificate again with another end date and a new signature. Serial, names and
// public key are kept, so pKey has to be the key that belongs to the issuer named in the
// certificate.
BOOL SPKIFormats::ReissueCertificate(IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                     const SYSTEMTIME* pNewNotAfter, Blob* pEncoded) {
  if (!pKey || !pCertificate || !pNewNotAfter || !pEncoded || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD kind = 0;
    SYSTEMTIME notBefore, notAfter, keyNotBefore, keyNotAfter;
    uint32_t keyPeriod = 0;
    if (pCertificate->GetPublicKeyKind(&kind) != 0 ||
        !GetCertificateValidity(pCertificate, &notBefore, &notAfter, &keyPeriod, &keyNotBefore, &keyNotAfter))
      return FALSE;
    // The new end must lie strictly after the start; an equal time is refused. It is not compared
    // with the old end, so the validity can be shortened as well as extended.
    if (CompareSystemTimes(pNewNotAfter, &notBefore) <= 0) return FALSE;
    // The private key period may start at another time than the certificate, so it needs its own
    // comparison.
    if (keyPeriod && CompareSystemTimes(pNewNotAfter, &keyNotBefore) <= 0) return FALSE;
    // The old certificate whole (serial, names, key, extensions), with the new
    // end.
    PKIRef<IPKICertificateBuilder> cert;
    PKIBlob old = {};
    // Encoding and decoding again gives a separate builder object, so the changes below do not
    // touch pCertificate. The encoded bytes are freed before the result is looked at.
    if (pCertificate->Encode(&old) != 0) return FALSE;
    bool decoded =
        CreateObject(PKI_CLASS_CERTIFICATE, PKI_IID_CERTIFICATE_BUILDER, cert.outVoid()) && cert->Decode(&old) == 0;
    m_pLibrary->FreeBlob(&old);
    if (!decoded || cert->SetValidity(&notBefore, pNewNotAfter) != 0) return FALSE;
    if (keyPeriod) {
      PKIRef<IPKIExtensionValues> values;
      PKIBlob period = {};
      if (!CreateObject(PKI_CLASS_EXTENSION_VALUES, PKI_IID_EXTENSION_VALUES, values.outVoid()) ||
          values->PrivateKeyUsagePeriod(&keyNotBefore, pNewNotAfter, &period) != 0)
        return FALSE;
      DWORD r = cert->SetExtension("2.5.29.16", FALSE, &period);
      m_pLibrary->FreeBlob(&period);
      if (r != 0) return FALSE;
    }
    // The 1 is also the value for keys that are not national, for which no hash algorithm is read.
    // Code 1 goes to SignObjectWithKey; a national key with another code is signed with DSTU 7564.
    DWORD code = 1;
    if (kind == PKI_KEY_NATIONAL && !GetCertificateHashAlgorithm(pCertificate, &code, nullptr)) return FALSE;
    BOOL signedOk =
        kind == PKI_KEY_NATIONAL && code != 1
            ? spkisign::SignWithNationalKey(pKey,
                                            [&](const BYTE* key, DWORD length, IPKIKeyParameters* parameters) {
                                              // The digest length in bytes: code 8 gives 48 (384
                                              // bits), code 9 gives 64 (512 bits), and other codes
                                              // reaching this point give 32 (256 bits).
                                              DWORD bytes = code == 8 ? 48 : code == 9 ? 64 : 32;
                                              return cert->SignDSTU7564(key, length, parameters, bytes);
                                            })
            : spkisign::SignObjectWithKey(cert.get(), pKey, kind);
    return signedOk && cert->Encode(pEncoded) == 0;
  });
}
