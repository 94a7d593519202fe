/*
 * Wraps a byte string in a single OCTET STRING and takes it out again, holding the bare bytes
 * between calls. Each call copies, so neither side keeps the other's buffer.
 */
#include "CmsDataContent.h"

namespace asn {

DWORD CmsDataContent::Encode(PKIBlob* out) {
  return Guarded([&]() -> DWORD {
    if (!out) return PKI_E_INVALID_ARG;
    cms::Bytes header;
    der::AppendHeader(header, der::Universal(der::kOctetString), m_data.size());
    return BlobFromSpans({{header.data(), header.size()}, {m_data.data(), m_data.size()}}, out);
  });
}

DWORD CmsDataContent::Decode(const PKIBlob* in) {
  return Guarded([&]() -> DWORD {
    if (!in || !in->data) return PKI_E_INVALID_ARG;
    der::Reader r(in->data, in->length, der::Rules::BER);
    cms::Bytes v;
    // Under BER rules the string may come in fragments, which are joined here; m_data changes only
    // when nothing follows the string.
    if (!r.ReadOctetString(v) || !r.AtEnd()) return PKI_E_BAD_ENCODING;
    m_data = std::move(v);
    return PKI_OK;
  });
}

DWORD CmsDataContent::GetData(PKIBlob* data) {
  return Guarded([&]() -> DWORD {
    if (!data) return PKI_E_INVALID_ARG;
    return BlobFromBytes(m_data.data(), m_data.size(), data);
  });
}

DWORD CmsDataContent::SetData(const PKIBlob* data) {
  return Guarded([&]() -> DWORD {
    // A null pointer is accepted with length zero and sets empty data.
    if (!data || (data->length && !data->data)) return PKI_E_INVALID_ARG;
    m_data.assign(data->data, data->data + data->length);
    return PKI_OK;
  });
}

}  // namespace asn
