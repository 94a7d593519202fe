// Integers kept on a certificate by key (the attached issuer certificate
// under key 4), and the issuer-key hash of a CertID made from that issuer:
// the hash of its subjectPublicKey bits (RFC 6960) by digest code.

#include <cstdint>
#include <cstring>

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "providers/CSP.h"
#include "providers/CSPI.h"

namespace {

constexpr DWORD kIssuerKey = 4;
const BYTE kZeroStartVector[32] = {0};

// One DER element at p[0..n): its tag, where its content starts and how
// long it is; false when it does not fit inside n.
bool Element(const BYTE* p, size_t n, BYTE* tag, size_t* header, size_t* length) {
  if (n < 2) return false;
  *tag = p[0];
  size_t h = 2, l = p[1];
  if (l & 0x80) {
    size_t bytes = l & 0x7F;
    if (bytes == 0 || bytes > 4 || n < 2 + bytes) return false;
    l = 0;
    for (size_t i = 0; i < bytes; ++i) l = (l << 8) | p[2 + i];
    h += bytes;
  }
  if (l > n - h) return false;
  *header = h;
  *length = l;
  return true;
}

// The subjectPublicKey bits of a SubjectPublicKeyInfo: the BIT STRING's
// content after its unused-bits byte.
bool PublicKeyBits(const BYTE* p, size_t n, const BYTE** bits, size_t* count) {
  BYTE tag = 0;
  size_t h = 0, l = 0;
  if (!Element(p, n, &tag, &h, &l) || tag != 0x30) return false;
  const BYTE* inner = p + h;
  size_t rest = l;
  if (!Element(inner, rest, &tag, &h, &l) || tag != 0x30) return false;  // AlgorithmIdentifier
  inner += h + l;
  rest -= h + l;
  if (!Element(inner, rest, &tag, &h, &l) || tag != 0x03 || l < 1 || inner[h] != 0) return false;
  *bits = inner + h + 1;
  *count = l - 1;
  return true;
}

}  // namespace

ULONGLONG SPKIFormats::GetCertificateProperty(IPKIObject* pObject, DWORD dwKey) {
  if (!pObject) return 0;
  return SPKIGuard((ULONGLONG)0, [&]() -> ULONGLONG {
    PKIRef<IPKICertificateProperties> properties;
    ULONGLONG value = 0;
    if (pObject->QueryInterface(PKI_IID_CERTIFICATE_PROPERTIES, properties.outVoid()) != 0 || !properties ||
        properties->GetProperty(dwKey, &value) != 0)
      return 0;
    return value;
  });
}

BOOL SPKIFormats::SetCertificateProperty(IPKIObject* pObject, ULONGLONG qwValue, DWORD dwKey) {
  if (!pObject) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificateProperties> properties;
    if (pObject->QueryInterface(PKI_IID_CERTIFICATE_PROPERTIES, properties.outVoid()) != 0 || !properties) return FALSE;
    // Under key 4 the value is the issuer certificate's address, which the
    // certificate then holds by reference.
    if (dwKey == kIssuerKey)
      return properties->AttachIssuer(reinterpret_cast<IPKICertificate*>((uintptr_t)qwValue)) == 0;
    return properties->SetProperty(dwKey, qwValue) == 0;
  });
}

BOOL SPKIFormats::MakeIssuerKeyHash(ULONGLONG qwIssuer, DWORD dwDigestCode, BYTE* pHash) {
  if (!qwIssuer || !pHash || !m_pCSP || !m_pCSPI) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    IPKICertificate* issuer = reinterpret_cast<IPKICertificate*>((uintptr_t)qwIssuer);
    Blob info = {0, nullptr};
    if (!GetCertSubjectPublicKeyInfo(issuer, &info)) return FALSE;
    const BYTE* bits = nullptr;
    size_t count = 0;
    BYTE hash[64] = {0};
    BOOL ok = PublicKeyBits(info.data, (size_t)info.length, &bits, &count);
    if (ok) {
      static const DWORD kSHABits[] = {160, 224, 256, 384, 512};
      static const DWORD kDSTUBytes[] = {32, 48, 64};
      if (dwDigestCode == 1) {
        BYTE sbox[64];
        ok = ReadCertificateSBox(issuer, sbox) &&
             m_pCSP->GOST34311HashData(bits, (DWORD)count, sbox, kZeroStartVector, hash) == 0;
      } else if (dwDigestCode >= 2 && dwDigestCode <= 6) {
        ok = m_pCSPI->SHAHashData(bits, (DWORD)count, kSHABits[dwDigestCode - 2], hash) == 0;
      } else if (dwDigestCode >= 7 && dwDigestCode <= 9) {
        ok = m_pCSP->DSTU7564HashData(bits, (DWORD)count, nullptr, kDSTUBytes[dwDigestCode - 7], hash) == 0;
      } else {
        ok = FALSE;
      }
    }
    FreeBlob(&info);
    if (!ok) return FALSE;
    memcpy(pHash, hash, sizeof hash);
    return TRUE;
  });
}
