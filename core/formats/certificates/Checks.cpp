// Checks of certificates, requests and keys: who signed a certificate,
// whether a request is signed by its own key, validity and private-key
// usage periods, an issued certificate against its request, and key
// agreement between two certificates.

#include <cstring>
#include <string>
#include <vector>

#include "algointl/IntlRecords.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/SPKIFormatsText.h"
#include "formats/envelopes/Envelope.h"

using namespace spkicms;

namespace {

// outside = 1 when `at` lies before the start or after the end; a time that
// cannot be compared with the start counts as before it, one that cannot be
// compared with the end as inside.
uint32_t OutsidePeriod(SPKIFormats* pFormats, const SYSTEMTIME& at, const SYSTEMTIME& from, const SYSTEMTIME& to) {
  // The conditional binds looser than the ||, so the two comparisons together choose between 1 and
  // 0. A failed start test already gives 1, and the end is then not compared.
  return pFormats->CompareSystemTimes(&at, &from) < 0 || pFormats->CompareSystemTimes(&at, &to) == 1 ? 1 : 0;
}

// The ECDSA point and domain record of a certificate or request.
template <class Object>
BOOL ReadECDSAKey(Object* pObject, BYTE* pKey, WORD* pLength, BYTE* pDomain) {
  // No capacity goes in: the caller must supply PKI_ECDSA_KEY_MAX bytes for the key and
  // kECDSADomainBytes for the domain record.
  return pObject->GetECDSAPublicKey(pKey, pLength, pDomain) == 0;
}

constexpr DWORD kECDSADomainBytes = sizeof(IntlECDSAParameters);

}  // namespace

// Takes the public key out of the request and verifies the request's own signature with it, which
// shows that the sender holds the private key. A null request, an unknown key kind or a failed
// read all give FALSE, the same answer as a bad signature.
BOOL SPKIFormats::VerifyCertificateRequestSignature(IPKICertificateRequest* pRequest) {
  if (!pRequest) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD signatureKind = 0, keyKind = 0;
    // The key that verifies is the one in the request, so a signature of another kind could not
    // have been made with it.
    if (pRequest->GetSignatureKind(&signatureKind) != 0 || pRequest->GetPublicKeyKind(&keyKind) != 0 ||
        signatureKind != keyKind)
      return FALSE;
    if (keyKind == PKI_KEY_ECDSA) {
      BYTE key[PKI_ECDSA_KEY_MAX];
      std::vector<BYTE> domain(kECDSADomainBytes);
      WORD length = 0;
      return ReadECDSAKey(pRequest, key, &length, domain.data()) &&
             pRequest->VerifyECDSA(key, length, domain.data()) == 0;
    }
    if (keyKind == PKI_KEY_RSA) {
      // The length goes in as the buffer's capacity and comes back as the key's size, which the
      // verification then uses.
      std::vector<BYTE> key(PKI_RSA_KEY_MAX);
      DWORD length = (DWORD)key.size();
      return pRequest->GetRSAPublicKey(key.data(), &length) == 0 && pRequest->VerifyRSA(key.data(), length) == 0;
    }
    if (keyKind != PKI_KEY_NATIONAL) return FALSE;
    NationalPublicKey key;
    key.length = sizeof key.key;
    DWORD r = pRequest->GetNationalPublicKey(key.key, &key.length, key.parameters.out());
    // This code is not a failure: it says that the key does not come in the ordinary form, so the
    // request is asked for its dense interface instead. Any other nonzero result falls through to
    // the last return and gives FALSE.
    if (r == PKI_E_LONG_FORM) {
      // Only the dense form holds the key: it checks the signature itself.
      PKIRef<IPKICertificateRequestDense> dense;
      PKIRef<IPKIPublicValue> parameters;
      Blob value = {0, nullptr};
      if (pRequest->QueryInterface(PKI_IID_CERTIFICATE_REQUEST_DENSE, dense.outVoid()) != 0 || !dense ||
          dense->GetDensePublicKey(&value, parameters.out()) != 0)
        return FALSE;
      // The result is kept in a variable because the key blob belongs to this method and must be
      // freed before returning, whether or not the signature verifies.
      BOOL ok = dense->VerifyDense(value.data, (DWORD)value.length, parameters.get()) == 0;
      FreeBlob(&value);
      return ok;
    }
    return r == 0 && pRequest->VerifyNational(key.key, key.length, key.parameters.get()) == 0;
  });
}

// The return value says whether the check could be made, and pdwOutside carries the answer, so
// callers must look at both. For a validity of 1 January to 31 December and a time in the
// following February, it returns TRUE with 1. On FALSE pdwOutside is left unwritten.
BOOL SPKIFormats::CheckCertificateValidAt(IPKICertificate* pCertificate, const SYSTEMTIME* pTime,
                                          uint32_t* pdwOutside) {
  if (!pCertificate || !pTime || !pdwOutside) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    SYSTEMTIME from, to;
    if (pCertificate->GetValidity(&from, &to) != 0) return FALSE;
    *pdwOutside = OutsidePeriod(this, *pTime, from, to);
    return TRUE;
  });
}

BOOL SPKIFormats::CheckCertificateValidNow(IPKICertificate* pCertificate, uint32_t* pdwOutside) {
  SYSTEMTIME now;
  // GetSystemTime gives UTC, not local time, so the outcome does not depend on the machine's time
  // zone.
  GetSystemTime(&now);
  return CheckCertificateValidAt(pCertificate, &now, pdwOutside);
}

BOOL SPKIFormats::CheckPrivateKeyUsagePeriod(IPKICertificate* pCertificate, uint32_t* pdwOutside) {
  if (!pCertificate || !pdwOutside) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIPeriod> period;
    // The usage period is an optional extension. Without one the private key has no limit of its
    // own, so the answer is "not outside" and the check succeeds.
    if (pCertificate->GetPrivateKeyUsagePeriod(period.out()) != 0 || !period) {
      *pdwOutside = 0;
      return TRUE;
    }
    SYSTEMTIME from, to, now;
    // Once a period object exists, failing to read its two ends is an error, unlike having no
    // period at all.
    if (period->GetPeriod(&from, &to) != 0) return FALSE;
    GetSystemTime(&now);
    *pdwOutside = OutsidePeriod(this, now, from, to);
    return TRUE;
  });
}

BOOL SPKIFormats::CheckCertificateAndKeyValidNow(IPKICertificate* pCertificate, uint32_t* pdwCertificateOutside,
                                                 uint32_t* pdwKeyOutside) {
  // An expired certificate does not stop the second check, since the first still returns TRUE with
  // its flag set to 1. Only a check that could not be made stops it, and pdwKeyOutside is then
  // left unwritten.
  return CheckCertificateValidNow(pCertificate, pdwCertificateOutside) &&
         CheckPrivateKeyUsagePeriod(pCertificate, pdwKeyOutside);
}

namespace {

// Subject and issuer texts and key identifiers of a certificate, for the
// self-issued test.
struct SelfIssuedParts {
  char subject[kSPKINameChars];
  char issuer[kSPKINameChars];
  // Identifiers are compared over all 32 bytes, so both fields must be filled completely before a
  // comparison.
  BYTE subjectKeyID[32];
  BYTE authorityKeyID[32];
};

}  // namespace

// Finds the certificate that holds the signing key, tests that it may sign certificates, then
// verifies the signature with its key. The signature's kind drives the choice, because an issuer
// may keep its ECDSA or RSA key in a different certificate from the one passed. A null pIssuer
// means that the certificate is checked against itself. Dates play no part here; the validity
// methods above handle them.
BOOL SPKIFormats::VerifyCertificateByIssuer(IPKICertificate* pCertificate, IPKICertificate* pIssuer) {
  if (!pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    IPKICertificate* issuer = pIssuer ? pIssuer : pCertificate;
    DWORD signatureKind = 0;
    if (pCertificate->GetSignatureKind(&signatureKind) != 0) return FALSE;
    // Declared outside the branches so that a reference RSACertificate stores here lasts until the
    // end of the check; signer is a bare pointer and keeps nothing alive.
    PKIRef<IPKICertificate> hold;
    IPKICertificate* signer = nullptr;
    if (signatureKind == PKI_KEY_ECDSA)
      signer = ECDSACertificate(this, issuer);
    else if (signatureKind == PKI_KEY_RSA)
      signer = RSACertificate(issuer, hold);
    else if (signatureKind == PKI_KEY_NATIONAL && KeyKind(issuer) == PKI_KEY_NATIONAL)
      signer = issuer;
    // Reached with null when the signature kind is unknown or the issuer offers no certificate
    // with a key of that kind.
    if (!signer) return FALSE;

    // An issuer that may not sign certificates passes only as one and the
    // same self-issued certificate.
    if (!CertificateHasKeyUsage(0x20, signer)) {
      SelfIssuedParts a, b;
      // Succeeds only for a self-issued certificate: its subject equals its issuer, and its
      // authority key identifier is present and equals its subject key identifier.
      auto read = [&](IPKICertificate* c, SelfIssuedParts& p) {
        BOOL present = FALSE;
        return GetCertificateSubjectInfo(c, p.subject, p.subjectKeyID, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr) &&
               GetCertificateIssuerAndSerial(c, p.issuer, nullptr, nullptr) &&
               GetAuthorityKeyID(c, &present, p.authorityKeyID) && present &&
               strcmp(p.subject, p.issuer) == 0 && memcmp(p.subjectKeyID, p.authorityKeyID, 32) == 0;
      };
      // Each read has already matched subject to issuer within one certificate, so comparing the
      // issuers and authority identifiers across the two makes all four names and all four
      // identifiers equal.
      if (!read(pCertificate, a) || !read(signer, b) || strcmp(a.issuer, b.issuer) != 0 ||
          memcmp(a.authorityKeyID, b.authorityKeyID, 32) != 0)
        return FALSE;
    }

    if (signatureKind == PKI_KEY_ECDSA) {
      PKIRef<IPKICertificate2> cert2;
      BYTE key[PKI_ECDSA_KEY_MAX];
      std::vector<BYTE> domain(kECDSADomainBytes);
      DWORD length = 0;
      // The key comes from the signer, but the verification runs on the certificate being checked,
      // whose ECDSA method is on its second interface.
      return ReadECDSAKeyAndDomain(signer, key, &length, domain.data()) &&
             pCertificate->QueryInterface(PKI_IID_CERTIFICATE2, cert2.outVoid()) == 0 &&
             cert2->VerifyECDSA(key, length, domain.data()) == 0;
    }
    if (signatureKind == PKI_KEY_RSA) {
      std::vector<BYTE> key(PKI_RSA_KEY_MAX);
      DWORD length = (DWORD)key.size();
      return signer->GetRSAPublicKey(key.data(), &length) == 0 && pCertificate->VerifyRSA(key.data(), length) == 0;
    }
    NationalPublicKey key;
    // The national key is read together with its curve parameters, and both are needed to verify.
    return key.Read(signer) && pCertificate->VerifyNational(key.key, key.length, key.parameters.get()) == 0;
  });
}

BOOL SPKIFormats::IsSelfSignedCertificateChecked(IPKICertificate* pCertificate) {
  if (!pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    char subject[kSPKINameChars], issuer[kSPKINameChars];
    BYTE subjectKeyID[32], authorityKeyID[32];
    BOOL present = FALSE;
    // Only the subject text and the subject key identifier are wanted; the null arguments decline
    // the other outputs.
    if (!GetCertificateSubjectInfo(pCertificate, subject, subjectKeyID, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) ||
        !GetCertificateIssuerAndSerial(pCertificate, issuer, nullptr, nullptr) ||
        !GetAuthorityKeyID(pCertificate, &present, authorityKeyID) || strcmp(subject, issuer) != 0)
      return FALSE;
    // Without an authority key identifier the names alone say self-issued.
    if (present && memcmp(subjectKeyID, authorityKeyID, 32) != 0) return FALSE;
    // With no issuer given, the certificate serves as its own. If it lacks the certificate-signing
    // usage, that method also requires an authority key identifier, so matching names without one
    // are then not enough.
    return VerifyCertificateByIssuer(pCertificate, nullptr);
  });
}

// Compares public keys only; CertificateMatchesRequest compares the names and usages. The
// identifiers and key kinds are compared first, then the key bytes themselves, read by the method
// that fits the kind.
BOOL SPKIFormats::RequestMatchesCertificate(IPKICertificate* pCertificate, IPKICertificateRequest* pRequest) {
  if (!pCertificate || !pRequest) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    BYTE certificateID[32], requestID[32];
    DWORD certificateKind = 0, requestKind = 0;
    if (!GetSubjectKeyID(pCertificate, certificateID) || !GetRequestPublicKeyID(pRequest, requestID) ||
        memcmp(certificateID, requestID, 32) != 0 || pCertificate->GetPublicKeyKind(&certificateKind) != 0 ||
        pRequest->GetPublicKeyKind(&requestKind) != 0 || certificateKind != requestKind)
      return FALSE;
    std::vector<BYTE> a(PKI_RSA_KEY_MAX), b(PKI_RSA_KEY_MAX);
    if (certificateKind == PKI_KEY_ECDSA) {
      std::vector<BYTE> domainA(kECDSADomainBytes), domainB(kECDSADomainBytes);
      PKIRef<IPKICertificate2> cert2;
      WORD la = 0, lb = 0;
      // The lengths are compared before the bytes, so memcmp never runs over keys of different
      // sizes. The domain records are compared whole; both start zeroed, so bytes that neither
      // read writes are equal.
      return pCertificate->QueryInterface(PKI_IID_CERTIFICATE2, cert2.outVoid()) == 0 &&
             cert2->GetECDSAPublicKey(a.data(), &la, domainA.data()) == 0 &&
             pRequest->GetECDSAPublicKey(b.data(), &lb, domainB.data()) == 0 && la == lb &&
             memcmp(a.data(), b.data(), la) == 0 && domainA == domainB;
    }
    DWORD la = (DWORD)a.size(), lb = (DWORD)b.size();
    if (certificateKind == PKI_KEY_RSA)
      return pCertificate->GetRSAPublicKey(a.data(), &la) == 0 && pRequest->GetRSAPublicKey(b.data(), &lb) == 0 &&
             la == lb && memcmp(a.data(), b.data(), la) == 0;
    if (certificateKind != PKI_KEY_NATIONAL) return FALSE;
    PKIRef<IPKIKeyParameters> pa, pb;
    // The buffers were sized for RSA keys, so this relies on PKI_NATIONAL_KEY_MAX not exceeding
    // PKI_RSA_KEY_MAX.
    la = lb = PKI_NATIONAL_KEY_MAX;
    return pCertificate->GetNationalPublicKey(a.data(), &la, pa.out()) == 0 &&
           pRequest->GetNationalPublicKey(b.data(), &lb, pb.out()) == 0 && la == lb &&
           memcmp(a.data(), b.data(), la) == 0;
  });
}

// The subject texts and directory attributes must be equal, while the usages need only be covered:
// a certificate may list more than was requested, but not fewer.
BOOL SPKIFormats::CertificateMatchesRequest(IPKICertificateRequest* pRequest, IPKICertificate* pCertificate) {
  if (!pRequest || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    struct Texts {
      char subject[kSPKITextBytes], address[kSPKITextBytes], phone[kSPKITextBytes], dns[kSPKITextBytes],
          email[kSPKITextBytes];
    };
    // Kept on the heap because ten texts would take much stack. The vector also zeroes them.
    std::vector<Texts> t(2);
    // Room for 32 usages with their terminators, plus the empty string that ends the list.
    std::vector<char> usages(32 * kSPKIOidBytes + 1);
    Texts& r = t[0];
    Texts& c = t[1];
    if (!GetRequestInfo(pRequest, r.subject, r.address, r.phone, r.dns, r.email, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, usages.data(), nullptr, nullptr) ||
        !GetCertificateSubjectInfo(pCertificate, c.subject, nullptr, nullptr, nullptr, c.address, c.phone, c.dns,
                                   c.email, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
      return FALSE;
    if (strcmp(r.subject, c.subject) != 0 || strcmp(r.address, c.address) != 0 || strcmp(r.phone, c.phone) != 0 ||
        strcmp(r.dns, c.dns) != 0 || strcmp(r.email, c.email) != 0)
      return FALSE;

    // The eight subject directory attributes: equal texts, absent as empty.
    PKIRef<IPKIDirectoryAttributes> ra, ca;
    DWORD rr = pRequest->GetSubjectDirectoryAttributes(ra.out());
    DWORD cr = pCertificate->GetSubjectDirectoryAttributes(ca.out());
    // Having no attributes at all is acceptable on either side; any other error ends the
    // comparison.
    if ((rr != 0 && rr != PKI_E_ABSENT) || (cr != 0 && cr != PKI_E_ABSENT)) return FALSE;
    auto value = [](IPKIDirectoryAttributes* a, DWORD code, std::wstring& out) -> BOOL {
      out.clear();
      BOOL present = FALSE;
      if (!a || a->HasAttribute(code, &present) != 0 || !present) return TRUE;
      WCHAR buf[kSPKITextBytes];
      DWORD chars = kSPKITextBytes;
      // An attribute reported as present but unreadable must fail, otherwise it would pass for an
      // empty one.
      if (a->GetAttribute(code, buf, &chars) != 0) return FALSE;
      // The returned count sets the text's length; no terminator is looked for.
      out.assign(buf, chars);
      return TRUE;
    };
    // Stepping by one relies on the attribute codes being consecutive from the first to the last.
    for (DWORD code = PKI_DIR_EDRPOU; code <= PKI_DIR_UNZR; ++code) {
      std::wstring a, b;
      if (!value(ra.get(), code, a) || !value(ca.get(), code, b) || a != b) return FALSE;
    }

    // Every usage the request lists is among the certificate's.
    for (const char* oid = usages.data(); *oid; oid += strlen(oid) + 1) {
      bool found = false;
      char have[kSPKIOidBytes];
      // The found flag is tested before the next read, so the search stops at the first match;
      // otherwise it ends when the certificate has no further usage to give.
      for (DWORD i = 0; !found && GetCertificateExtKeyUsage(pCertificate, i, have); ++i) found = strcmp(have, oid) == 0;
      if (!found) return FALSE;
    }
    return TRUE;
  });
}

BOOL SPKIFormats::CertificatesAllowKeyAgreement(IPKICertificate* pA, IPKICertificate* pB) {
  if (!pA || !pB) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // Each by its key-agreement companion when it has one; national keys
    // agree only on one curve.
    PKIRef<IPKIKeyParameters> curves[2];
    auto allows = [&](IPKICertificate* c, PKIRef<IPKIKeyParameters>& curve) {
      PKIRef<IPKICertificate> companion;
      // From here on c may point into the companion, which lives until the lambda returns; the
      // key, curve and usage are then all taken from the companion.
      if (c->GetKeyAgreementCertificate(companion.out()) == 0 && companion) c = companion.get();
      BYTE key[spkienv::kNationalKeyRecordBytes];
      DWORD length = sizeof key;
      // The key bytes are not used, only the curve. A failed read does not refuse the certificate
      // here; it leaves an empty curve for SameCurve to judge.
      if (c->GetNationalPublicKey(key, &length, curve.out()) != 0) curve.Reset();
      return CertificateHasKeyUsage(0x10, c);
    };
    return allows(pA, curves[0]) && allows(pB, curves[1]) && spkienv::SameCurve(curves[0].get(), curves[1].get());
  });
}
