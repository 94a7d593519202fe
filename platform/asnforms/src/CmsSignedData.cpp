/*
 * Keeps a SignedData as separate parts and rebuilds the encoding from them on request. Decoding
 * parses into locals and replaces the members only at the end; encoding puts the parts before and
 * after the content around it, or, once a length is declared, around a gap the caller fills. The
 * certificate list is shared with the signers, so adding or removing a certificate shows in their
 * lists too. Locating content in a prefix also sets the object up from what precedes that content,
 * and leaves certificates, CRLs and signers as they were.
 */
#include "CmsSignedData.h"

#include <algorithm>

#include "Certificate.h"
#include "CmsSplit.h"

namespace asn {

using cms::Bytes;

namespace {

// The OIDs of a SET OF DigestAlgorithmIdentifier, parameters passed over.
bool ReadDigestOids(der::Reader& algs, std::vector<std::string>& out) {
  out.clear();
  while (!algs.AtEnd()) {
    der::Reader alg;
    std::string oid;
    if (!algs.EnterSequence(alg) || !alg.ReadOid(oid)) return false;
    out.push_back(oid);
  }
  return true;
}

// Locates a SignedData in a prefix of its encoding. While input is missing
// the bytes needed are told, and the end as soon as the outer header is read.
DWORD LocateInPrefix(const PKIBlob* prefix, cms::SignedDataLayout& layout, ULONGLONG* end, ULONGLONG* needed) {
  // An empty prefix may come with a null pointer; a null pointer with a length is refused.
  if (!prefix || (!prefix->data && prefix->length)) return PKI_E_INVALID_ARG;
  uint64_t more = 0;
  DWORD r = cms::LocateSignedData(prefix->data, prefix->length, layout, more);
  if (r == PKI_E_MORE_INPUT) {
    if (needed) *needed = more;
    if (end) *end = layout.end;
  }
  return r;
}

}  // namespace

// Parses a whole SignedData and returns false without touching any member if a part is malformed
// or bytes are left over. The version must be a readable integer but is not kept, since
// EncodeAround works it out again.
bool CmsSignedData::FromBytes(const uint8_t* p, size_t n) {
  der::Reader r(p, n, der::Rules::BER), s, algs, encap;
  int64_t version = 0;
  if (!r.EnterSequence(s) || !r.AtEnd() || !s.ReadSmallInteger(version) || !s.Enter(der::SetTag(), algs)) return false;
  std::vector<std::string> digests;
  if (!ReadDigestOids(algs, digests)) return false;
  std::string type;
  bool hasContent = false;
  Bytes content;
  if (!s.EnterSequence(encap) || !encap.ReadOid(type)) return false;
  // A sequence that ends after the type is a detached SignedData. A zero-length OCTET STRING still
  // counts as content, which is why a flag is kept beside the bytes.
  if (!encap.AtEnd()) {
    der::Reader explicitContent;
    if (!encap.Enter(der::Context(0, true), explicitContent) || !explicitContent.ReadOctetString(content) ||
        !explicitContent.AtEnd() || !encap.AtEnd())
      return false;
    hasContent = true;
  }
  std::vector<Bytes> certificates;
  Bytes crls;
  der::Element e;
  if (s.PeekTag(der::Context(0, true))) {
    der::Reader certs;
    if (!s.Enter(der::Context(0, true), certs)) return false;
    while (!certs.AtEnd()) {
      // Certificates are only split into raw elements here, not parsed, so encoding later writes
      // the same bytes back.
      if (!certs.Read(e)) return false;
      certificates.push_back(e.Raw());
    }
  }
  if (s.PeekTag(der::Context(1, true))) {
    if (!s.Read(e)) return false;
    crls = e.Raw();
  }
  der::Reader signerSet;
  if (!s.Enter(der::SetTag(), signerSet) || !s.AtEnd()) return false;
  std::vector<cms::Held<CmsSignerInfo>> signers;
  // Each Decode call takes one SignerInfo off the shared reader, so the loop ends when the set is
  // used up.
  while (!signerSet.AtEnd()) {
    signers.emplace_back(new CmsSignerInfo);
    if (!signers.back()->Value().Decode(signerSet)) return false;
  }
  m_digests = std::move(digests);
  m_contentType = std::move(type);
  m_hasContent = hasContent;
  m_content = std::move(content);
  m_certificates = std::make_shared<std::vector<Bytes>>(std::move(certificates));
  m_crls = std::move(crls);
  m_signers = std::move(signers);
  // Must come after the new list is in place, or the signers would share the one just replaced.
  for (auto& si : m_signers) si->ListCertificates(m_certificates);
  // Only a full decode clears a declared length; setting content does not.
  m_declared = false;
  m_declaredLength = 0;
  return true;
}

// Builds what goes before and after the encapsulated content, for both the whole and the split
// encoding, so that the two differ only in the content itself.
void CmsSignedData::EncodeAround(Bytes& lead, Bytes& tail) const {
  // RFC 5652 5.1: version 3 for other content types or key-identifier signers.
  bool v3 = m_contentType != cms::kData;
  std::vector<Bytes> signers;
  for (const auto& si : m_signers) {
    // One signer named by key identifier is enough to raise the version for the whole SignedData.
    v3 = v3 || si->Value().sidKind == 2;
    signers.push_back(si->Value().Encode());
  }
  std::vector<Bytes> algs;
  for (const auto& d : m_digests) algs.push_back(der::EncodeSequence({der::EncodeOidElement(d)}));
  lead = der::EncodeInteger(v3 ? 3 : 1);
  Bytes set = der::EncodeSet(algs, true);
  lead.insert(lead.end(), set.begin(), set.end());
  tail.clear();
  if (!m_certificates->empty()) {
    // Encoded as a SET and then retagged: overwriting the first byte turns 0x31 into the implicit
    // [0] and leaves the length valid. The field is left out when there are no certificates.
    Bytes certs = der::EncodeSet(*m_certificates, false);
    certs[0] = 0xA0;
    tail.insert(tail.end(), certs.begin(), certs.end());
  }
  // The CRLs already carry their [1] header and add nothing when empty.
  tail.insert(tail.end(), m_crls.begin(), m_crls.end());
  // Signers keep their order: callers address them by index and "the last one".
  Bytes signerSet = der::EncodeSet(signers, false);
  tail.insert(tail.end(), signerSet.begin(), signerSet.end());
}

Bytes CmsSignedData::ToBytes() const {
  Bytes lead, tail;
  EncodeAround(lead, tail);
  std::vector<Bytes> encap{der::EncodeOidElement(m_contentType)};
  if (m_hasContent) encap.push_back(der::Encode(der::Context(0, true), der::EncodeOctetString(m_content)));
  Bytes body = lead;
  Bytes e = der::EncodeSequence(encap);
  body.insert(body.end(), e.begin(), e.end());
  body.insert(body.end(), tail.begin(), tail.end());
  return der::Encode(der::SequenceTag(), body);
}

DWORD CmsSignedData::Encode(PKIBlob* out) {
  return Guarded([&]() -> DWORD {
    if (!out) return PKI_E_INVALID_ARG;
    Bytes b = ToBytes();
    return BlobFromBytes(b.data(), b.size(), out);
  });
}

DWORD CmsSignedData::Decode(const PKIBlob* in) {
  return Guarded([&]() -> DWORD {
    if (!in || !in->data) return PKI_E_INVALID_ARG;
    return FromBytes(in->data, in->length) ? PKI_OK : PKI_E_BAD_ENCODING;
  });
}

DWORD CmsSignedData::GetSignerCount(DWORD* count) {
  if (!count) return PKI_E_INVALID_ARG;
  *count = (DWORD)m_signers.size();
  return PKI_OK;
}

DWORD CmsSignedData::GetSigner(DWORD index, IPKISignerInfo** signer) {
  if (!signer) return PKI_E_INVALID_ARG;
  *signer = nullptr;
  if (index >= m_signers.size()) return PKI_E_INDEX;
  // The caller gets a reference of its own to the same signer, so changes made through it show up
  // in the next encoding.
  m_signers[index]->AddRef();
  *signer = m_signers[index].get();
  return PKI_OK;
}

DWORD CmsSignedData::AddSigner(IPKISignerInfo* signer) {
  return Guarded([&]() -> DWORD {
    // Only this library's own signer class is accepted, because encoding needs its parsed value.
    CmsSignerInfo* own = signer ? cms::Own<CmsSignerInfo>(signer) : nullptr;
    if (!own) return PKI_E_INVALID_ARG;
    // The list entry takes over this reference; the caller keeps its own.
    own->AddRef();
    m_signers.emplace_back(own);
    // Replaces whatever list the signer had, so a signer added to two SignedData objects lists the
    // certificates of the later one.
    own->ListCertificates(m_certificates);
    return PKI_OK;
  });
}

DWORD CmsSignedData::RemoveSigner(DWORD index) {
  if (index >= m_signers.size()) return PKI_E_INDEX;
  m_signers.erase(m_signers.begin() + index);
  return PKI_OK;
}

DWORD CmsSignedData::HasContent(BOOL* present) {
  if (!present) return PKI_E_INVALID_ARG;
  *present = m_hasContent;
  return PKI_OK;
}

DWORD CmsSignedData::GetContentType(LPSTR oid, DWORD oidBytes) {
  return Guarded([&] { return cms::CopyOid(m_contentType, oid, oidBytes); });
}

DWORD CmsSignedData::SetContentType(LPCSTR oid) {
  return Guarded([&]() -> DWORD {
    Bytes c;
    // The encoded form is thrown away; encoding serves only to check the text before it is stored.
    if (!oid || !der::EncodeOid(oid, c)) return PKI_E_INVALID_ARG;
    m_contentType = oid;
    return PKI_OK;
  });
}

DWORD CmsSignedData::GetContent(PKIBlob* content) {
  return Guarded([&]() -> DWORD {
    if (!content) return PKI_E_INVALID_ARG;
    // Absent content is an error, while content of zero length gives an empty blob.
    if (!m_hasContent) return PKI_E_ABSENT;
    return BlobFromBytes(m_content.data(), m_content.size(), content);
  });
}

DWORD CmsSignedData::SetContent(const PKIBlob* content) {
  return Guarded([&]() -> DWORD {
    if (!content || (content->length && !content->data)) return PKI_E_INVALID_ARG;
    m_content.assign(content->data, content->data + content->length);
    m_hasContent = true;
    return PKI_OK;
  });
}

DWORD CmsSignedData::GetDigestAlgorithmCount(DWORD* count) {
  if (!count) return PKI_E_INVALID_ARG;
  *count = (DWORD)m_digests.size();
  return PKI_OK;
}

DWORD CmsSignedData::GetDigestAlgorithm(DWORD index, LPSTR oid, DWORD oidBytes) {
  return Guarded([&]() -> DWORD {
    if (index >= m_digests.size()) return PKI_E_INDEX;
    return cms::CopyOid(m_digests[index], oid, oidBytes);
  });
}

DWORD CmsSignedData::AddDigestAlgorithm(LPCSTR oid) {
  return Guarded([&]() -> DWORD {
    Bytes c;
    if (!oid || !der::EncodeOid(oid, c)) return PKI_E_INVALID_ARG;
    // Adding an algorithm that is already listed succeeds and changes nothing.
    if (std::find(m_digests.begin(), m_digests.end(), oid) == m_digests.end()) m_digests.push_back(oid);
    return PKI_OK;
  });
}

DWORD CmsSignedData::GetCertificateCount(DWORD* count) {
  if (!count) return PKI_E_INVALID_ARG;
  *count = (DWORD)m_certificates->size();
  return PKI_OK;
}

DWORD CmsSignedData::GetCertificate(DWORD index, IPKICertificate** certificate) {
  return Guarded([&] { return cms::CertificateAt(*m_certificates, index, certificate); });
}

DWORD CmsSignedData::AddCertificate(IPKICertificate* certificate) {
  return Guarded([&]() -> DWORD {
    if (!certificate) return PKI_E_INVALID_ARG;
    PKIBlob b{0, nullptr};
    DWORD r = certificate->Encode(&b);
    if (r) return r;
    // The bytes are copied before the library blob is freed, since the list has to outlive it.
    Bytes c(b.data, b.data + b.length);
    FreeLibraryBlob(&b);
    // Duplicates are found by comparing whole encodings, and adding one again still succeeds. The
    // push goes into the shared list, so signers added earlier see the certificate as well.
    if (std::find(m_certificates->begin(), m_certificates->end(), c) == m_certificates->end())
      m_certificates->push_back(std::move(c));
    return PKI_OK;
  });
}

DWORD CmsSignedData::RemoveCertificate(DWORD index) {
  return Guarded([&]() -> DWORD {
    if (index >= m_certificates->size()) return PKI_E_INDEX;
    m_certificates->erase(m_certificates->begin() + index);
    return PKI_OK;
  });
}

DWORD CmsSignedData::DeclareContentLength(ULONGLONG length) {
  // Lengths from 2^40 up are refused, which keeps the header sums in EncodeSplit far from 64-bit
  // overflow: 1099511627775 passes, 1099511627776 does not.
  if (length >> 40) return PKI_E_INVALID_ARG;
  m_declared = true;
  m_declaredLength = length;
  return PKI_OK;
}

DWORD CmsSignedData::EncodeSplit(PKIBlob* out) {
  return Guarded([&]() -> DWORD {
    if (!out) return PKI_E_INVALID_ARG;
    // Without a declared length there is no gap to leave, so the result is the ordinary full
    // encoding.
    if (!m_declared) return Encode(out);
    // SEQUENCE { lead, SEQUENCE { type, [0] { OCTET STRING(L) } }, tail }
    // with the L content bytes left out after the OCTET STRING header.
    Bytes lead, tail;
    EncodeAround(lead, tail);
    Bytes oid = der::EncodeOidElement(m_contentType);
    // Headers are built from the inside out, because each length covers the headers within it. For
    // data content with L = 1000, octets and explicit0 take 4 bytes each and the OID element 11,
    // so encapLength is 11 + 4 + 4 + 1000 = 1019, although only 19 of those bytes are written.
    Bytes octets = cms::HeaderOf(0x04, m_declaredLength);
    Bytes explicit0 = cms::HeaderOf(0xA0, octets.size() + m_declaredLength);
    uint64_t encapLength = oid.size() + explicit0.size() + octets.size() + m_declaredLength;
    Bytes encap = cms::HeaderOf(0x30, encapLength);
    uint64_t bodyLength = lead.size() + encap.size() + encapLength + tail.size();
    Bytes b = cms::HeaderOf(0x30, bodyLength);
    for (const Bytes* part : {&lead, &encap, &oid, &explicit0, &octets, &tail}) b.insert(b.end(), part->begin(), part->end());
    return BlobFromBytes(b.data(), b.size(), out);
  });
}

// Shared by both searches. Every check comes before the first member is assigned, so a short or
// mismatched prefix leaves the object as it was and can be retried with more input.
DWORD CmsSignedData::SetUpFrom(const PKIBlob* prefix, bool declaredOnly, ULONGLONG* content, ULONGLONG* end,
                               ULONGLONG* needed) {
  if (declaredOnly && !m_declared) return PKI_E_EMPTY;
  cms::SignedDataLayout layout;
  DWORD r = LocateInPrefix(prefix, layout, end, needed);
  if (r) return r;
  if (declaredOnly && layout.contentLength != m_declaredLength) return PKI_E_BAD_ENCODING;
  // What precedes the content is known now; the rest follows it.
  std::vector<std::string> digests;
  der::Reader rd(layout.digests.data(), layout.digests.size()), algs;
  if (!rd.Enter(der::SetTag(), algs) || !ReadDigestOids(algs, digests)) return PKI_E_BAD_ENCODING;
  m_digests = std::move(digests);
  m_contentType = layout.contentType;
  m_hasContent = true;
  // The content bytes stay with the caller; the object records only that they exist and how many
  // there are.
  m_content.clear();
  m_declared = true;
  m_declaredLength = layout.contentLength;
  if (content) *content = layout.content;
  if (end) *end = layout.end;
  return PKI_OK;
}

DWORD CmsSignedData::LocateContent(const PKIBlob* prefix, ULONGLONG* start, ULONGLONG* content, ULONGLONG* end,
                                   ULONGLONG* needed) {
  return Guarded([&]() -> DWORD {
    // Cleared first so that a failure leaves no stale numbers. start stays 0, as the search begins
    // at the first byte of the prefix.
    for (ULONGLONG* o : {start, content, end, needed})
      if (o) *o = 0;
    return SetUpFrom(prefix, false, content, end, needed);
  });
}

// On an object whose length was declared, the same search: the lengths must
// agree, and the object is set up on the prefix as well.
DWORD CmsSignedData::LocateDeclared(const PKIBlob* prefix, ULONGLONG* content, ULONGLONG* end, ULONGLONG* needed) {
  return Guarded([&]() -> DWORD {
    for (ULONGLONG* o : {content, end, needed})
      if (o) *o = 0;
    return SetUpFrom(prefix, true, content, end, needed);
  });
}

}  // namespace asn
