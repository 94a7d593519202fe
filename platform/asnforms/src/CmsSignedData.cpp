#include "CmsSignedData.h"

#include <algorithm>

#include "Certificate.h"

namespace asn {

using cms::Bytes;

bool CmsSignedData::FromBytes(const uint8_t* p, size_t n) {
  der::Reader r(p, n, der::Rules::BER), s, algs, encap;
  int64_t version = 0;
  if (!r.EnterSequence(s) || !r.AtEnd() || !s.ReadSmallInteger(version) || !s.Enter(der::SetTag(), algs)) return false;
  std::vector<std::string> digests;
  while (!algs.AtEnd()) {
    der::Reader alg;
    std::string oid;
    if (!algs.EnterSequence(alg) || !alg.ReadOid(oid)) return false;
    digests.push_back(oid);
  }
  std::string type;
  bool hasContent = false;
  Bytes content;
  if (!s.EnterSequence(encap) || !encap.ReadOid(type)) return false;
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
  while (!signerSet.AtEnd()) {
    signers.emplace_back(new CmsSignerInfo);
    if (!signers.back()->Value().Decode(signerSet)) return false;
  }
  m_digests = std::move(digests);
  m_contentType = std::move(type);
  m_hasContent = hasContent;
  m_content = std::move(content);
  m_certificates = std::move(certificates);
  m_crls = std::move(crls);
  m_signers = std::move(signers);
  return true;
}

Bytes CmsSignedData::ToBytes() const {
  // RFC 5652 5.1: version 3 for other content types or key-identifier signers.
  bool v3 = m_contentType != cms::kData;
  std::vector<Bytes> signers;
  for (const auto& si : m_signers) {
    v3 = v3 || si->Value().sidKind == 2;
    signers.push_back(si->Value().Encode());
  }
  std::vector<Bytes> algs;
  for (const auto& d : m_digests) algs.push_back(der::EncodeSequence({der::EncodeOidElement(d)}));
  std::vector<Bytes> encap{der::EncodeOidElement(m_contentType)};
  if (m_hasContent) encap.push_back(der::Encode(der::Context(0, true), der::EncodeOctetString(m_content)));
  std::vector<Bytes> parts{der::EncodeInteger(v3 ? 3 : 1), der::EncodeSet(algs, true), der::EncodeSequence(encap)};
  if (!m_certificates.empty()) {
    Bytes set = der::EncodeSet(m_certificates, false);
    set[0] = 0xA0;
    parts.push_back(set);
  }
  if (!m_crls.empty()) parts.push_back(m_crls);
  // Signers keep their order: callers address them by index and "the last one".
  parts.push_back(der::EncodeSet(signers, false));
  return der::EncodeSequence(parts);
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
  m_signers[index]->AddRef();
  *signer = m_signers[index].get();
  return PKI_OK;
}

DWORD CmsSignedData::AddSigner(IPKISignerInfo* signer) {
  return Guarded([&]() -> DWORD {
    CmsSignerInfo* own = signer ? cms::Own<CmsSignerInfo>(signer) : nullptr;
    if (!own) return PKI_E_INVALID_ARG;
    own->AddRef();
    m_signers.emplace_back(own);
    return PKI_OK;
  });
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
    if (!oid || !der::EncodeOid(oid, c)) return PKI_E_INVALID_ARG;
    m_contentType = oid;
    return PKI_OK;
  });
}

DWORD CmsSignedData::GetContent(PKIBlob* content) {
  return Guarded([&]() -> DWORD {
    if (!content) return PKI_E_INVALID_ARG;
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
    if (std::find(m_digests.begin(), m_digests.end(), oid) == m_digests.end()) m_digests.push_back(oid);
    return PKI_OK;
  });
}

DWORD CmsSignedData::GetCertificateCount(DWORD* count) {
  if (!count) return PKI_E_INVALID_ARG;
  *count = (DWORD)m_certificates.size();
  return PKI_OK;
}

DWORD CmsSignedData::GetCertificate(DWORD index, IPKICertificate** certificate) {
  return Guarded([&]() -> DWORD {
    if (!certificate) return PKI_E_INVALID_ARG;
    *certificate = nullptr;
    if (index >= m_certificates.size()) return PKI_E_INDEX;
    Ref<Certificate> c(new Certificate);
    PKIBlob b{(DWORD)m_certificates[index].size(), m_certificates[index].data()};
    DWORD r = c->Decode(&b);
    if (r) return r;
    return c->QueryInterface(PKI_IID_CERTIFICATE, (void**)certificate);
  });
}

DWORD CmsSignedData::AddCertificate(IPKICertificate* certificate) {
  return Guarded([&]() -> DWORD {
    if (!certificate) return PKI_E_INVALID_ARG;
    PKIBlob b{0, nullptr};
    DWORD r = certificate->Encode(&b);
    if (r) return r;
    Bytes c(b.data, b.data + b.length);
    FreeLibraryBlob(&b);
    if (std::find(m_certificates.begin(), m_certificates.end(), c) == m_certificates.end())
      m_certificates.push_back(std::move(c));
    return PKI_OK;
  });
}

DWORD CmsSignedData::EncodeSplit(PKIBlob*) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignedData::LocateDeclared(const PKIBlob*, ULONGLONG*, ULONGLONG*, ULONGLONG*) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignedData::DeclareContentLength(ULONGLONG) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignedData::LocateContent(const PKIBlob*, ULONGLONG*, ULONGLONG*, ULONGLONG*, ULONGLONG*) {
  return PKI_E_NOT_SUPPORTED;
}

}  // namespace asn
