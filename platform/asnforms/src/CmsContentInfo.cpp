#include "CmsContentInfo.h"

#include "CmsDataContent.h"
#include "CmsSignedData.h"

namespace asn {

bool CmsContentInfo::FromBytes(const uint8_t* p, size_t n) {
  der::Reader r(p, n, der::Rules::BER), seq, inner;
  std::string type;
  if (!r.EnterSequence(seq) || !seq.ReadOid(type) || !r.AtEnd()) return false;
  cms::Bytes content;
  if (!seq.AtEnd()) {
    der::Element e;
    if (!seq.Enter(der::Context(0, true), inner) || !inner.Read(e) || !inner.AtEnd() || !seq.AtEnd()) return false;
    content = e.Raw();
  }
  m_type = std::move(type);
  m_content = std::move(content);
  return true;
}

cms::Bytes CmsContentInfo::ToBytes() const {
  std::vector<cms::Bytes> parts{der::EncodeOidElement(m_type)};
  if (!m_content.empty()) parts.push_back(der::Encode(der::Context(0, true), m_content));
  return der::EncodeSequence(parts);
}

DWORD CmsContentInfo::Encode(PKIBlob* out) {
  return Guarded([&]() -> DWORD {
    if (!out) return PKI_E_INVALID_ARG;
    if (m_type.empty()) return PKI_E_EMPTY;
    cms::Bytes b = ToBytes();
    return BlobFromBytes(b.data(), b.size(), out);
  });
}

DWORD CmsContentInfo::Decode(const PKIBlob* in) {
  return Guarded([&]() -> DWORD {
    if (!in || !in->data) return PKI_E_INVALID_ARG;
    return FromBytes(in->data, in->length) ? PKI_OK : PKI_E_BAD_ENCODING;
  });
}

DWORD CmsContentInfo::GetType(LPSTR oid, DWORD oidBytes) {
  return Guarded([&]() -> DWORD {
    if (m_type.empty()) return PKI_E_EMPTY;
    return cms::CopyOid(m_type, oid, oidBytes);
  });
}

DWORD CmsContentInfo::SetType(LPCSTR oid) {
  return Guarded([&]() -> DWORD {
    cms::Bytes c;
    if (!oid || !der::EncodeOid(oid, c)) return PKI_E_INVALID_ARG;
    m_type = oid;
    return PKI_OK;
  });
}

DWORD CmsContentInfo::GetContent(DWORD classId, DWORD iid, void** content) {
  return Guarded([&]() -> DWORD {
    if (!content) return PKI_E_INVALID_ARG;
    *content = nullptr;
    if (m_content.empty()) return PKI_E_ABSENT;
    PKIBlob b{(DWORD)m_content.size(), m_content.data()};
    if (classId == PKI_CLASS_SIGNED_DATA) {
      Ref<CmsSignedData> sd(new CmsSignedData);
      DWORD r = sd->Decode(&b);
      return r ? r : sd->QueryInterface(iid, content);
    }
    if (classId == PKI_CLASS_DATA_CONTENT) {
      Ref<CmsDataContent> d(new CmsDataContent);
      DWORD r = d->Decode(&b);
      return r ? r : d->QueryInterface(iid, content);
    }
    return PKI_E_NOT_SUPPORTED;
  });
}

DWORD CmsContentInfo::SetContent(IPKIObject* content) {
  return Guarded([&]() -> DWORD {
    if (!content) return PKI_E_INVALID_ARG;
    PKIBlob b{0, nullptr};
    DWORD r = content->Encode(&b);
    if (r) return r;
    m_content.assign(b.data, b.data + b.length);
    FreeLibraryBlob(&b);
    return PKI_OK;
  });
}

DWORD CmsContentInfo::EncodeSplit(PKIBlob*) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsContentInfo::GetLocatedContent(DWORD, DWORD, void**) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsContentInfo::SetSplitContent(IPKIObject*) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsContentInfo::TakeLocated(const PKIBlob*, ULONGLONG) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsContentInfo::LocateContent(const PKIBlob*, ULONGLONG*, ULONGLONG*, ULONGLONG*, ULONGLONG*) {
  return PKI_E_NOT_SUPPORTED;
}

}  // namespace asn
