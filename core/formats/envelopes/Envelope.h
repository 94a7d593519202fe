#ifndef OVSIGN_FORMATS_ENVELOPES_ENVELOPE_H
#define OVSIGN_FORMATS_ENVELOPES_ENVELOPE_H

// Helpers of the enveloped-data operations of SPKIFormats: content types,
// block padding, and the issuer text of a certificate.

#include <cstring>
#include <string>
#include <vector>

#include "formats/SPKIFormatsCms.h"

namespace spkienv {

constexpr const char* kEnvelopedDataOid = "1.2.840.113549.1.7.3";
constexpr DWORD kOidBytes = 64;
// A national key record: 76 bytes of key value.
constexpr DWORD kNationalKeyRecordBytes = 76;

// The block size of a content cipher kind: kind 4 (DES-EDE3) has 8-byte
// blocks, every other kind is taken as having 16-byte blocks.
inline size_t BlockOfKind(DWORD dwKind) { return dwKind == PKI_CIPHER_DES_EDE3 ? 8 : 16; }

// The padded length: the next multiple of the block above the length (a
// whole block more when it is one already).
inline size_t PaddedLength(size_t length, size_t block) { return (length / block + 1) * block; }

// Checks the padding of decrypted content whole and in constant time: the
// last byte p must be 1 to `block`, not above the length, and each of the
// last p bytes must hold p. Every fault gives the same false; on success
// `content` is the length without the padding.
inline bool CheckPadding(const BYTE* data, size_t length, size_t block, size_t* content) {
  if (!data || length == 0 || length % block) return false;
  unsigned p = data[length - 1];
  unsigned bad = (unsigned)(p == 0) | (unsigned)(p > block);
  // Every byte of the last block is looked at, whatever p is.
  for (size_t i = 0; i < block; ++i) {
    unsigned inPad = (unsigned)(i < p);
    bad |= inPad & (unsigned)(data[length - 1 - i] != p);
  }
  if (bad) return false;
  *content = length - p;
  return true;
}

// The issuer text of a certificate as wide text.
inline bool IssuerText(IPKICertificate* pCertificate, std::wstring& issuer) {
  DWORD chars = 0;
  DWORD r = pCertificate->GetIssuerName(nullptr, &chars);
  if (r != 0 && r != PKI_E_BUFFER_TOO_SMALL) return false;
  std::vector<WCHAR> buf(chars + 1);
  chars = (DWORD)buf.size();
  if (pCertificate->GetIssuerName(buf.data(), &chars) != 0) return false;
  issuer.assign(buf.data(), chars);
  return true;
}

// The certificate that holds the key-agreement key: the linked one (held by
// `hold`) when there is one, else the certificate itself.
inline IPKICertificate* KeyAgreementCertificate(IPKICertificate* pCertificate, PKIRef<IPKICertificate>& hold) {
  if (!pCertificate) return nullptr;
  if (pCertificate->GetKeyAgreementCertificate(hold.out()) == 0 && hold) return hold.get();
  return pCertificate;
}

// Whether two national parameter objects name one curve (field, a, the
// order n): key agreement needs both keys on it. Parameters that cannot be
// read tell nothing against it.
inline bool SameCurve(IPKIKeyParameters* pA, IPKIKeyParameters* pB) {
  if (!pA || !pB) return true;
  PKIDSTU4145Curve a, b;
  memset(&a, 0, sizeof a);
  memset(&b, 0, sizeof b);
  if (pA->GetParameters(&a, nullptr, nullptr) != 0 || pB->GetParameters(&b, nullptr, nullptr) != 0) return true;
  return a.m == b.m && memcmp(a.k, b.k, sizeof a.k) == 0 && a.a == b.a && memcmp(a.n, b.n, sizeof a.n) == 0;
}

// The 32-byte subject key identifier of a certificate; false without one.
inline bool SubjectKeyId(IPKICertificate* pCertificate, BYTE keyId[32]) {
  PKIRef<IPKIKeyIdentifier> id;
  return pCertificate->GetSubjectKeyIdentifier(id.out()) == 0 && id && id->GetValue(keyId) == 0;
}

// The encrypted content type of an envelope: 1 signedData, 0 data, -1 other.
inline int ContentKind(IPKIEnvelopedData* pEnvelopedData) {
  char oid[kOidBytes] = {0};
  if (pEnvelopedData->GetContentType(oid, sizeof oid) != 0) return -1;
  if (strcmp(oid, spkicms::kSignedDataOid) == 0) return 1;
  if (strcmp(oid, spkicms::kDataOid) == 0) return 0;
  return -1;
}

// The steps after the key material is read, shared by both key kinds: the
// encrypted content into `content` (a formats blob), the content key
// unwrapped by `unwrap`, the content decrypted in place and its kind (1
// signedData, 0 data). On failure the blob is freed.
template <class Unwrap>
BOOL DecryptContent(SPKIFormats* f, IPKIEnvelopedData* ed, Unwrap unwrap, Blob* content, int* kind) {
  PKIBlob encrypted = {0, nullptr};
  if (ed->GetEncryptedContent(&encrypted) != 0) return FALSE;
  content->length = encrypted.length;
  content->data = encrypted.data;
  PKIBlob work = encrypted;
  BOOL ok = unwrap() == 0 && ed->SetEncryptedContent(&work) == 0 && ed->Decrypt() == 0;
  *kind = ok ? ContentKind(ed) : -1;
  if (!ok || *kind < 0) {
    f->FreeBlob(content);
    return FALSE;
  }
  return TRUE;
}

// Sets the content type and the prepared `content` (a formats blob, freed
// here) of an envelope, encrypts it and hands the envelope to the caller.
inline BOOL SealEnvelope(SPKIFormats* f, PKIRef<IPKIEnvelopedData>& ed, Blob* content, BOOL bSigned,
                         IPKIEnvelopedData** ppEnvelopedData) {
  PKIBlob work = {(DWORD)content->length, content->data};
  BOOL ok = ed->SetContentType(bSigned ? spkicms::kSignedDataOid : spkicms::kDataOid) == 0 &&
            ed->SetContent(&work) == 0 && ed->Encrypt() == 0;
  f->FreeBlob(content);
  if (!ok) return FALSE;
  *ppEnvelopedData = ed.Detach();
  return TRUE;
}

}  // namespace spkienv

#endif
