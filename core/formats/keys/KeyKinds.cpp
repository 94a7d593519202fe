// Which key kinds a certificate offers (its own key and its companions),
// which certificate serves a key kind and usage, the hash algorithm and its
// size for a certificate or request, name attributes by OID, and whether a
// certificate is its own issuer.

#include <cstring>
#include <string>
#include <vector>

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/SPKIFormatsDer.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/SPKIFormatsText.h"
#include "formats/SPKIFormatsWide.h"
#include "providers/CSP.h"

namespace {

// HashAlgorithmSizes: the size in bytes of each hash algorithm code 1-9.
constexpr DWORD kHashAlgorithmSizes[] = {32, 20, 28, 32, 48, 64, 32, 48, 64};

BOOL HashSize(DWORD code, DWORD* pdwSize) {
  if (!pdwSize) return TRUE;
  if (code < 1 || code > 9) return FALSE;
  *pdwSize = kHashAlgorithmSizes[code - 1];
  return TRUE;
}

// Without its own statement of the hash, the key kind decides.
BOOL HashCodeOfKeyKind(DWORD kind, DWORD* pdwCode) {
  if (kind == PKI_KEY_RSA || kind == PKI_KEY_ECDSA)
    *pdwCode = 4;
  else if (kind == PKI_KEY_NATIONAL)
    *pdwCode = 1;
  else
    return FALSE;
  return TRUE;
}

// National signatures over DSTU 7564 (a dense key's request is always one);
// the hash OID after it names 48 or 64 bytes, none 32.
constexpr const char* kDSTU7564SignaturePrefix = "1.2.804.2.1.1.1.1.3.6.";

// The DSTU 7564 code (7 to 9) of the signature algorithm of an encoded
// signed object (body, algorithm, signature); 0 for any other algorithm.
DWORD DSTU7564CodeOfSignature(const Blob& encoded) {
  spkider::Element outer, body, algorithm, oid, hash;
  const BYTE* end = encoded.data + encoded.length;
  if (!spkider::Read(encoded.data, end, outer) || outer.tag != 0x30 ||
      !spkider::Read(outer.content, outer.end(), body) || !spkider::Read(body.end(), outer.end(), algorithm) ||
      algorithm.tag != 0x30 || !spkider::Read(algorithm.content, algorithm.end(), oid) || oid.tag != 0x06)
    return 0;
  if (spkider::OidText(oid.content, oid.length).rfind(kDSTU7564SignaturePrefix, 0) != 0) return 0;
  if (oid.end() == algorithm.end() || !spkider::Read(oid.end(), algorithm.end(), hash) || hash.tag != 0x06) return 7;
  const std::string named = spkider::OidText(hash.content, hash.length);
  return named == spkicms::DSTU7564Oid(48) ? 8 : named == spkicms::DSTU7564Oid(64) ? 9 : 7;
}

}  // namespace

BOOL SPKIFormats::AddTimeUnitsToSystemTime(const SYSTEMTIME* pTime, LONGLONG units, SYSTEMTIME* pOut) {
  if (!pTime || !pOut) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    FILETIME ft;
    if (!SystemTimeToFileTime(pTime, &ft)) return FALSE;
    ULONGLONG v = (((ULONGLONG)ft.dwHighDateTime << 32) | (ft.dwLowDateTime & 0xFFFFFFFFUL)) + (ULONGLONG)units;
    FILETIME moved = {(DWORD)(v & 0xFFFFFFFFULL), (DWORD)(v >> 32)};
    SYSTEMTIME result;
    if (!FileTimeToSystemTime(&moved, &result)) return FALSE;
    *pOut = result;
    return TRUE;
  });
}

BOOL SPKIFormats::GetCertificateKeyKindMasks(IPKICertificate* pCertificate, uint32_t* pdwNational,
                                             uint32_t* pdwUsableKinds) {
  if (!pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD kind = 0;
    if (pCertificate->GetPublicKeyKind(&kind) != 0) return FALSE;
    uint32_t mask = (kind == PKI_KEY_RSA || kind == PKI_KEY_ECDSA) ? (uint32_t)kind : 0;
    PKIRef<IPKICertificate> rsa;
    if (pCertificate->GetRSACertificate(rsa.out()) == 0 && rsa) mask |= PKI_KEY_RSA;
    if (GetLinkedCertificate(pCertificate)) mask |= PKI_KEY_ECDSA;
    if (pdwNational) *pdwNational = kind == PKI_KEY_NATIONAL ? 1 : 0;
    if (pdwUsableKinds) *pdwUsableKinds = mask;
    return TRUE;
  });
}

// The certificate returned is the given one or a companion it holds: no
// reference is added, and it stays valid while the given certificate does.
IPKICertificate* SPKIFormats::SelectCertificateForKeyKind(IPKICertificate* pCertificate, DWORD dwKeyKind,
                                                          ULONGLONG qwKeyUsage) {
  if (!pCertificate) return nullptr;
  return SPKIGuard((IPKICertificate*)nullptr, [&]() -> IPKICertificate* {
    DWORD kind = 0;
    if (pCertificate->GetPublicKeyKind(&kind) != 0) return nullptr;
    IPKICertificate* candidate = nullptr;
    if (kind == dwKeyKind) {
      candidate = pCertificate;
    } else if (dwKeyKind == PKI_KEY_ECDSA) {
      candidate = GetLinkedCertificate(pCertificate);
    } else if (dwKeyKind == PKI_KEY_RSA) {
      PKIRef<IPKICertificate> rsa;
      if (pCertificate->GetRSACertificate(rsa.out()) == 0) candidate = rsa.get();  // the slot keeps its reference
    }
    if (!candidate) return nullptr;
    if (CertificateHasKeyUsage(qwKeyUsage, candidate)) return candidate;
    // The candidate's own companion for the other use of the same key kind
    // (a national signing certificate's key-agreement certificate).
    PKIRef<IPKICertificate> next;
    if (candidate->GetKeyAgreementCertificate(next.out()) != 0 || !next) return nullptr;
    return CertificateHasKeyUsage(qwKeyUsage, next.get()) ? next.get() : nullptr;
  });
}

BOOL SPKIFormats::LinkCertificate(IPKICertificate** ppBase, IPKICertificate* pCertificate) {
  if (!ppBase || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (!*ppBase) {
      IPKICertificate* base = nullptr;
      if (pCertificate->QueryInterface(PKI_IID_CERTIFICATE, (void**)&base) != 0 || !base) return FALSE;
      *ppBase = base;
      return TRUE;
    }
    DWORD kind = 0;
    if (pCertificate->GetPublicKeyKind(&kind) != 0) return FALSE;
    if (kind == PKI_KEY_ECDSA) return SetLinkedECDSACertificate(*ppBase, pCertificate);
    if (kind != PKI_KEY_NATIONAL && kind != PKI_KEY_RSA) return FALSE;
    return (*ppBase)->SetLinkedCertificate(kind, pCertificate) == 0;
  });
}

BOOL SPKIFormats::GetCertificateHashAlgorithm(IPKICertificate* pCertificate, DWORD* pdwCode, DWORD* pdwSize) {
  if (!pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD code = 0;
    PKIRef<IPKICertificate3> stated;
    if (pCertificate->QueryInterface(PKI_IID_CERTIFICATE3, stated.outVoid()) == 0 && stated) {
      if (stated->GetHashAlgorithm(&code) != 0) return FALSE;
    } else {
      DWORD kind = 0;
      if (pCertificate->GetPublicKeyKind(&kind) != 0 || !HashCodeOfKeyKind(kind, &code)) return FALSE;
    }
    if (!HashSize(code, pdwSize)) return FALSE;
    if (pdwCode) *pdwCode = code;
    return TRUE;
  });
}

// A national request states its hash by its signature algorithm: a dense
// key's request and any other signed over DSTU 7564 say so there; otherwise,
// and for the other kinds, the key kind decides.
BOOL SPKIFormats::GetRequestHashAlgorithm(IPKICertificateRequest* pRequest, DWORD* pdwCode, DWORD* pdwSize) {
  if (!pRequest) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD kind = 0, code = 0;
    if (pRequest->GetPublicKeyKind(&kind) != 0 || !HashCodeOfKeyKind(kind, &code)) return FALSE;
    Blob encoded = {0, nullptr};
    if (kind == PKI_KEY_NATIONAL && EncodeObject(pRequest, &encoded)) {
      if (DWORD stated = DSTU7564CodeOfSignature(encoded)) code = stated;
      FreeBlob(&encoded);
    }
    if (!HashSize(code, pdwSize)) return FALSE;
    if (pdwCode) *pdwCode = code;
    return TRUE;
  });
}

BOOL SPKIFormats::GetRequestHashAlgorithmCode(IPKICertificateRequest* pRequest, DWORD* pdwCode) {
  return GetRequestHashAlgorithm(pRequest, pdwCode, nullptr);
}

BOOL SPKIFormats::GetCertificateNameAttribute(IPKIName* pName, LPCSTR pszOID, DWORD dwOption, BOOL* pbFound,
                                              LPSTR pszText) {
  if (!pName || !pszOID || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    BOOL found = FALSE;
    std::string text(kSPKITextBytes, '\0');
    if (!FindNameValue(pName, pszOID, dwOption, &found, &text[0])) return FALSE;
    if (pbFound) *pbFound = found;
    if (pszText) strcpy(pszText, found ? text.c_str() : "");
    return TRUE;
  });
}

BOOL SPKIFormats::IsSelfSignedCertificate(IPKICertificate* pCertificate, BOOL bCheckSignature) {
  if (!pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    BOOL present = FALSE;
    BYTE authorityID[32] = {}, subjectID[32] = {};
    if (!GetAuthorityKeyID(pCertificate, &present, authorityID) || !present) return FALSE;
    if (!GetSubjectKeyID(pCertificate, subjectID)) return FALSE;
    std::wstring issuer, subject;
    bool sameName = ReadWide(issuer, [&](LPWSTR b, DWORD* c) { return pCertificate->GetIssuerName(b, c); }) &&
                    ReadWide(subject, [&](LPWSTR b, DWORD* c) { return pCertificate->GetSubjectName(b, c); }) &&
                    issuer == subject;
    if (!sameName && memcmp(authorityID, subjectID, 32) != 0) return FALSE;
    return !bCheckSignature || VerifyCertificateSignature(pCertificate, pCertificate);
  });
}

BOOL SPKIFormats::VerifyCertificateSignature(IPKICertificate* pCertificate, IPKICertificate* pIssuer) {
  DWORD kind = 0;
  if (pIssuer->GetPublicKeyKind(&kind) != 0) return FALSE;
  if (kind == PKI_KEY_NATIONAL) return VerifyObjectByCertificate(pCertificate, pIssuer);
  if (kind == PKI_KEY_RSA) {
    BYTE key[PKI_RSA_KEY_MAX];
    DWORD length = sizeof key;
    return pIssuer->GetRSAPublicKey(key, &length) == 0 && pCertificate->VerifyRSA(key, length) == 0;
  }
  return kind == PKI_KEY_ECDSA && CopyIssuerECDSAKeyToCertificate(pCertificate, pIssuer);
}

// Only the DSTU 7564 family (hash kind 3) hashes an object's encoding here.
BOOL SPKIFormats::HashEncodedObject(IPKIObject* pObject, DWORD dwHashKind, DWORD dwHashSize, BYTE* pHash) {
  if (!pObject || dwHashKind != 3 || !pHash || !m_pCSP) return FALSE;
  Blob encoded = {0, nullptr};
  if (!EncodeObject(pObject, &encoded)) return FALSE;
  BOOL ok = SPKIGuard(FALSE, [&]() -> BOOL {
    return m_pCSP->DSTU7564HashData(encoded.data, (DWORD)encoded.length, nullptr, dwHashSize, pHash) == 0;
  });
  FreeBlob(&encoded);
  return ok;
}

// The request's own identifier when it names one; otherwise the library's of
// its key: for a national key by the hash the flags choose, and for a key
// only the dense form holds that form's.
BOOL SPKIFormats::ComputeRequestKeyIdentifier(IPKICertificateRequest* pRequest, BOOL bHashVariant, BOOL bDSTU7564,
                                              BYTE* pKeyID) {
  if (!pRequest || !pKeyID || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIKeyIdentifier> own;
    DWORD r = pRequest->GetSubjectKeyIdentifier(own.out());
    if (r == 0 && own) return own->GetValue(pKeyID) == 0;
    if (r != PKI_E_ABSENT) return FALSE;
    DWORD kind = 0;
    if (pRequest->GetPublicKeyKind(&kind) != 0) return FALSE;
    if (kind == PKI_KEY_RSA) return RequestRSAKeyIdentifier(pRequest, pKeyID);
    ULONGLONG version = 0;
    if (kind == PKI_KEY_ECDSA) {
      BYTE key[PKI_ECDSA_KEY_MAX];
      WORD length = 0;
      return m_pLibrary->GetVersion(&version) == 0 && version >= 262 &&
             pRequest->GetECDSAPublicKey(key, &length, nullptr) == 0 &&
             m_pLibrary->ECDSAKeyIdentifier(key, length, pKeyID) == 0;
    }
    if (kind != PKI_KEY_NATIONAL) return FALSE;
    BYTE key[PKI_NATIONAL_KEY_MAX];
    DWORD length = sizeof key;
    PKIRef<IPKIKeyParameters> parameters;
    r = pRequest->GetNationalPublicKey(key, &length, parameters.out());
    if (r == PKI_E_LONG_FORM) return RequestDenseKeyIdentifier(pRequest, pKeyID);
    if (r != 0 || !parameters) return FALSE;
    DWORD code = bDSTU7564 ? 7 : 1;
    if (bHashVariant && !GetRequestHashAlgorithmCode(pRequest, &code)) return FALSE;
    PKIKeyDataRecord record = {};
    if (code == 1) {
      r = m_pLibrary->MakeKeyData(key, length, parameters.get(), &record);
    } else {
      if (m_pLibrary->GetVersion(&version) != 0 || version < 272) return FALSE;
      r = m_pLibrary->MakeKeyDataWithCode(key, length, parameters.get(), code, &record);
    }
    BOOL ok = r == 0 && record.identifier.data && record.identifier.length >= 32;
    if (ok) memcpy(pKeyID, record.identifier.data, 32);
    if (record.encoded.data) m_pLibrary->FreeBlob(&record.encoded);
    if (record.identifier.data) m_pLibrary->FreeBlob(&record.identifier);
    return ok;
  });
}
