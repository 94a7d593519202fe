/*
 * Holds one attribute as a type OID and a list of values, each a whole DER element. Setters encode
 * their argument and replace the list with that one value; getters decode it anew at each call, so
 * text, integer and raw access share one stored form. An attribute built from a decoded one may
 * have several values, and the getters then refuse it. Value hands out a copy once both type and
 * value are present.
 */
#include "CmsAttribute.h"

#include <climits>
#include <cstring>

#include "Text.h"

namespace asn {

using cms::Bytes;

namespace {
// Encoding is the syntax check; the encoded bytes are thrown away.
bool ValidOid(LPCSTR oid) {
  Bytes content;
  return oid && der::EncodeOid(oid, content);
}
}  // namespace

DWORD CmsAttribute::GetType(LPSTR oid, DWORD oidBytes) {
  return Guarded([&]() -> DWORD {
    if (m_attr.oid.empty()) return PKI_E_EMPTY;
    return cms::CopyOid(m_attr.oid, oid, oidBytes);
  });
}

DWORD CmsAttribute::SetType(LPCSTR oid) {
  return Guarded([&]() -> DWORD {
    if (!ValidOid(oid)) return PKI_E_INVALID_ARG;
    m_attr.oid = oid;
    return PKI_OK;
  });
}

DWORD CmsAttribute::GetText(LPSTR text, DWORD* bytes) {
  return Guarded([&]() -> DWORD {
    if (!bytes) return PKI_E_INVALID_ARG;
    if (m_attr.values.size() != 1) return PKI_E_EMPTY;
    der::Reader r(m_attr.values[0].data(), m_attr.values[0].size());
    der::Element e;
    if (!r.Read(e)) return PKI_E_BAD_ENCODING;
    std::string s;
    // Tag 22 is IA5String. The bytes of these three types are already UTF-8 or its ASCII subset
    // and are taken as they are; other string types are converted.
    if (e.tag == der::Universal(der::kUtf8String) || e.tag == der::Universal(der::kPrintableString) ||
        e.tag == der::Universal(22)) {
      s.assign((const char*)e.content, e.length);
    } else {
      WString w;
      if (!DecodeDirectoryString(e, w)) return PKI_E_BAD_ENCODING;
      s = ToUtf8(w);
    }
    // The count is capacity on the way in and length on the way out, so it is read before being
    // overwritten. A null text asks for the length alone.
    DWORD capacity = *bytes;
    *bytes = (DWORD)s.size();
    if (!text) return PKI_OK;
    return cms::CopyOid(s, text, capacity);
  });
}

DWORD CmsAttribute::SetText(LPCSTR text) {
  return Guarded([&]() -> DWORD {
    if (!text) return PKI_E_INVALID_ARG;
    m_attr.values = {der::Encode(der::Universal(der::kUtf8String), (const uint8_t*)text, strlen(text))};
    return PKI_OK;
  });
}

DWORD CmsAttribute::GetInteger(int32_t* value) {
  return Guarded([&]() -> DWORD {
    if (!value) return PKI_E_INVALID_ARG;
    if (m_attr.values.size() != 1) return PKI_E_EMPTY;
    der::Reader r(m_attr.values[0].data(), m_attr.values[0].size());
    int64_t v = 0;
    // The range is checked before narrowing: 2147483648 is refused rather than turned negative,
    // and the caller's value stays unwritten.
    if (!r.ReadSmallInteger(v) || !r.AtEnd() || v < INT32_MIN || v > INT32_MAX) return PKI_E_BAD_ENCODING;
    *value = (int32_t)v;
    return PKI_OK;
  });
}

DWORD CmsAttribute::SetInteger(int32_t value) {
  return Guarded([&]() -> DWORD {
    m_attr.values = {der::EncodeInteger(value)};
    return PKI_OK;
  });
}

DWORD CmsAttribute::GetData(PKIBlob* value) {
  return Guarded([&]() -> DWORD {
    if (!value) return PKI_E_INVALID_ARG;
    if (m_attr.values.size() != 1) return PKI_E_EMPTY;
    return BlobFromBytes(m_attr.values[0].data(), m_attr.values[0].size(), value);
  });
}

DWORD CmsAttribute::SetData(const PKIBlob* value) {
  return Guarded([&]() -> DWORD {
    if (!value || !value->data || !value->length) return PKI_E_INVALID_ARG;
    // Stored values are whole elements: a caller's value must be one.
    if (!der::ValidateSingle(value->data, value->length, der::Rules::DER)) return PKI_E_BAD_ENCODING;
    m_attr.values = {Bytes(value->data, value->data + value->length)};
    return PKI_OK;
  });
}

DWORD CmsAttribute::SetValue(const PKIBlob* value) { return SetData(value); }

bool CmsAttribute::Value(cms::Attr& out) const {
  if (m_attr.oid.empty() || m_attr.values.empty()) return false;
  out = m_attr;
  return true;
}

}  // namespace asn
