// Certificate helpers the certificate services and the signing code share:
// copies, key kinds and usages, searches of a certificate list, the issuer's
// key identifier, hashes and encodings of certificates, the purposes a key
// kind may be given, and the national subject-code slots.

#include <cstring>
#include <string>

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/SPKIFormatsText.h"
#include "providers/CSPI.h"

namespace {

// Answers questions about a certificate or a list of certificates by building on the field readers
// of the same class. Work on a whole certificate goes through its encoding: cloning decodes it
// again, hashing feeds it to the provider, and comparison matches two encodings. The two list
// searches walk the items by index, read a few fields of each and stop at the first match. The
// calls into certificate objects run inside SPKIGuard with FALSE as the fallback, and encoded
// blobs are freed before returning. The purpose check and the slot mapping work on OID strings
// alone.
const char kDigitalSeal[] = "1.2.804.2.1.1.1.3.9";

// The national subject-code attributes in the order of their slots.
const char* const kNationalCodeOIDs[7] = {
    "1.2.804.2.1.1.1.11.1.4.2.1", "1.2.804.2.1.1.1.11.1.4.1.1", "1.2.804.2.1.1.1.11.1.4.3.1",
    "1.2.804.2.1.1.1.11.1.4.4.1", "1.2.804.2.1.1.1.11.1.4.5.1", "1.2.804.2.1.1.1.11.1.4.6.1",
    "1.2.804.2.1.1.1.11.1.4.7.1",
};

// The usages of the maker's arc that name a key-storage device
// (1.3.6.1.4.1.19398.1.1.8.21 to .36).
bool IsDeviceUsage(const char* oid) {
  const char prefix[] = "1.3.6.1.4.1.19398.1.1.8.";
  // sizeof counts the terminating zero of the array, so one is taken off to compare only the
  // visible characters. A match also proves that oid is at least that long, which makes the tail
  // pointer below valid.
  if (strncmp(oid, prefix, sizeof prefix - 1) != 0) return false;
  const char* tail = oid + sizeof prefix - 1;
  // Exactly two digits are let through, which bounds n to 20..39 before the range test. "21" gives
  // 2 * 10 + 1 = 21 and is accepted, "37" passes here but fails the range, and "210" fails on its
  // length.
  if (strlen(tail) != 2 || tail[0] < '2' || tail[0] > '3' || tail[1] < '0' || tail[1] > '9') return false;
  int n = (tail[0] - '0') * 10 + (tail[1] - '0');
  return n >= 21 && n <= 36;
}

}  // namespace

BOOL SPKIFormats::CloneCertificate(IPKICertificate* pCertificate, IPKICertificate** ppCopy) {
  if (ppCopy) *ppCopy = nullptr;
  if (!pCertificate || !ppCopy || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    Blob encoded = {0, nullptr};
    if (pCertificate->Encode(&encoded) != 0 || !encoded.data) return FALSE;
    // Decoding the encoding yields a separate object, and the caller owns the reference placed in
    // *ppCopy. The blob is freed on the next line whether or not decoding worked.
    BOOL ok = DecodeCertificate(&encoded, ppCopy);
    m_pLibrary->FreeBlob(&encoded);
    return ok;
  });
}

BOOL SPKIFormats::GetCertificateKeyKind(IPKICertificate* pCertificate, uint32_t* pdwKind) {
  if (!pCertificate || !pdwKind) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD kind = 0;
    // A kind outside the three known ones is still a success and is reported as 0, so callers have
    // to look at the value as well as the result.
    if (pCertificate->GetPublicKeyKind(&kind) != 0) return FALSE;
    *pdwKind = (kind == PKI_KEY_NATIONAL || kind == PKI_KEY_RSA || kind == PKI_KEY_ECDSA) ? (uint32_t)kind : 0;
    return TRUE;
  });
}

BOOL SPKIFormats::CertificateHasSignatureAndAgreementUsage(IPKICertificate* pCertificate, uint32_t* pdwFlag) {
  ULONGLONG bits = 0;
  // Both bits of 0x11 must be set for a flag of 1: usage 0x31 gives 1, usage 0x10 gives 0. The
  // result is TRUE in both cases, and FALSE means that the usage could not be read.
  if (!pdwFlag || !GetCertificateKeyUsage(pCertificate, &bits)) return FALSE;
  *pdwFlag = (bits & 0x11) == 0x11 ? 1 : 0;
  return TRUE;
}

// A null issuer or serial matches everything, so with both null the first readable item is found.
// *pqwIndex is written only on a match.
BOOL SPKIFormats::FindCertificateByIssuerAndSerialInList(IPKISignedData* pList, LPCSTR pszIssuer, const BYTE* pSerial,
                                                         ULONGLONG* pqwIndex) {
  if (!pList) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD count = 0;
    if (pList->GetCertificateCount(&count) != 0) return FALSE;
    // One buffer serves all items. Comparing through c_str() stops at the first zero, so remains
    // of a longer earlier name do no harm.
    std::string issuer(kSPKITextBytes, '\0');
    for (DWORD i = 0; i < count; ++i) {
      PKIRef<IPKICertificate> item;
      BYTE serial[20];
      // An item that cannot be read is not the one asked for.
      if (pList->GetCertificate(i, item.out()) != 0 || !item ||
          !GetCertificateIssuerAndSerial(item.get(), &issuer[0], serial, nullptr))
        continue;
      if (pszIssuer && strcmp(issuer.c_str(), pszIssuer) != 0) continue;
      if (pSerial && memcmp(serial, pSerial, 20) != 0) continue;
      if (pqwIndex) *pqwIndex = i;
      return TRUE;
    }
    return FALSE;
  });
}

BOOL SPKIFormats::FindCertificateWithKeyUsage(IPKISignedData* pList, LPCSTR pszSubject, ULONGLONG qwKeyKind,
                                              ULONGLONG qwUsageMask, ULONGLONG* pqwIndex) {
  if (!pList) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD count = 0;
    if (pList->GetCertificateCount(&count) != 0) return FALSE;
    std::string subject(kSPKITextBytes, '\0');
    for (DWORD i = 0; i < count; ++i) {
      PKIRef<IPKICertificate> item;
      if (pList->GetCertificate(i, item.out()) != 0 || !item) continue;
      PKIRef<IPKICertificate> certificate;
      // Failure here ends the whole search, while an item that cannot be fetched or whose fields
      // cannot be read is passed over.
      if (item->QueryInterface(PKI_IID_CERTIFICATE, certificate.outVoid()) != 0 || !certificate) return FALSE;
      DWORD kind = 0;
      ULONGLONG usage = 0;
      if (!GetCertificateSubjectInfo(certificate.get(), &subject[0], nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr) ||
          certificate->GetPublicKeyKind(&kind) != 0 || !GetCertificateKeyUsage(certificate.get(), &usage))
        continue;
      if (pszSubject && strcmp(subject.c_str(), pszSubject) != 0) continue;
      if (qwKeyKind && kind != qwKeyKind) continue;
      // One shared bit is enough: mask 0x11 accepts usage 0x10. A zero mask, like a zero key kind
      // or a null subject, switches its filter off.
      if (qwUsageMask && (usage & qwUsageMask) == 0) continue;
      if (pqwIndex) *pqwIndex = i;
      return TRUE;
    }
    return FALSE;
  });
}

BOOL SPKIFormats::GetCertificateKeyIdentifier(IPKICertificate* pCertificate, uint32_t* pdwPresent, BYTE* pKeyID) {
  if (!pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    BOOL present = FALSE;
    if (!GetAuthorityKeyID(pCertificate, &present, pKeyID)) return FALSE;
    if (pdwPresent) *pdwPresent = present ? 1 : 0;
    // An absent identifier counts as success only if the caller passed pdwPresent and can
    // therefore see the 0. Otherwise FALSE is the only sign that pKeyID was not filled.
    return present || pdwPresent != nullptr;
  });
}

BOOL SPKIFormats::GetCertificateHashValue(IPKICertificate* pCertificate, DWORD dwBits, BYTE* pHash) {
  if (!pCertificate || !pHash || !m_pCSPI || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    Blob encoded = {0, nullptr};
    if (pCertificate->Encode(&encoded) != 0 || !encoded.data) return FALSE;
    BOOL ok = m_pCSPI->SHAHashData(encoded.data, (DWORD)encoded.length, dwBits, pHash) == 0;
    m_pLibrary->FreeBlob(&encoded);
    return ok;
  });
}

// The result tells whether both objects could be encoded, and equality is reported only through
// pbEqual. TRUE therefore does not mean equal.
BOOL SPKIFormats::CompareCertificateEncodings(IPKIObject* pObject, IPKIObject* pOther, BOOL* pbEqual) {
  if (!pObject || !pOther) return FALSE;
  Blob a = {0, nullptr}, b = {0, nullptr};
  if (!EncodeObject(pObject, &a)) return FALSE;
  if (!EncodeObject(pOther, &b)) {
    FreeBlob(&a);
    return FALSE;
  }
  if (pbEqual) *pbEqual = CompareBlobs(&a, &b);
  FreeBlob(&a);
  FreeBlob(&b);
  return TRUE;
}

// National keys accept any purpose except the TLS server, TLS client and smart-card logon ones,
// and the seal only when bit 0 of dwOptions is set. Other kinds accept anything but the seal and
// the device usages. A null OID is accepted for all kinds.
BOOL SPKIFormats::IsKeyPurposeAccepted(DWORD dwKeyKind, DWORD dwOptions, LPCSTR pszOID) {
  if (!pszOID) return TRUE;
  if (dwKeyKind == PKI_KEY_NATIONAL) {
    if (strcmp(pszOID, kDigitalSeal) == 0) return (dwOptions & 1) != 0;
    for (const char* web : {"1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.7.3.2", "1.3.6.1.4.1.311.20.2.2"})
      if (strcmp(pszOID, web) == 0) return FALSE;
    return TRUE;
  }
  return strcmp(pszOID, kDigitalSeal) != 0 && !IsDeviceUsage(pszOID);
}

BOOL SPKIFormats::MapNationalAttributeValues(int32_t count, LPCSTR* ppszOIDs, LPSTR* ppszOutputs, LPSTR* ppSlots) {
  if (!ppSlots) return TRUE;
  // Slots are emptied before the inputs are checked, so a null slot reliably means that no value
  // was given, even for an empty list.
  for (int i = 0; i < 7; ++i) ppSlots[i] = nullptr;
  if (count <= 0 || !ppszOIDs || !ppszOutputs) return TRUE;
  for (int slot = 0; slot < 7; ++slot)
    for (int32_t i = 0; i < count; ++i)
      if (ppszOIDs[i] && strcmp(ppszOIDs[i], kNationalCodeOIDs[slot]) == 0) {
        // The slot borrows the caller's pointer and copies nothing, so it lives no longer than
        // ppszOutputs' strings. The first of several equal OIDs wins.
        ppSlots[slot] = ppszOutputs[i];
        break;
      }
  return TRUE;
}

BOOL SPKIFormats::CreateTimeStampRequestForward(DWORD dwHashBits, const BYTE* pHash, Blob* pRequest) {
  return CreateTimeStampRequest(dwHashBits, pHash, pRequest);
}
