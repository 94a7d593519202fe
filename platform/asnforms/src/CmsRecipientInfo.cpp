/*
 * Reads and writes a single RecipientInfo element and lends its parsed value to code that holds
 * only the interface.
 */
#include "CmsRecipientInfo.h"

namespace asn {

DWORD CmsRecipientInfo::Encode(PKIBlob* out) {
  return Guarded([&]() -> DWORD {
    if (!out) return PKI_E_INVALID_ARG;
    if (!m_set) return PKI_E_EMPTY;
    cms::Bytes b = cms::EncodeRecipientInfoElement(m_info);
    return BlobFromBytes(b.data(), b.size(), out);
  });
}

DWORD CmsRecipientInfo::Decode(const PKIBlob* in) {
  return Guarded([&]() -> DWORD {
    if (!in || !in->data) return PKI_E_INVALID_ARG;
    der::Reader r(in->data, in->length, der::Rules::BER);
    der::Element e;
    // One element of the RecipientInfo choice and nothing after it: key
    // transport (a SEQUENCE) or one of the tagged kinds [1] to [4].
    if (!r.Peek(e)) return PKI_E_BAD_ENCODING;
    bool tagged = false;
    for (unsigned n = 1; n <= 4; ++n) tagged = tagged || e.tag == der::Context(n, true);
    if (e.tag != der::SequenceTag() && !tagged) return PKI_E_BAD_ENCODING;
    // Parsed into a local first: a malformed element or trailing bytes leave the value held before
    // untouched.
    cms::RecipientInfo info;
    if (!cms::ReadRecipientInfo(r, info) || !r.AtEnd()) return PKI_E_BAD_ENCODING;
    m_info = std::move(info);
    m_set = true;
    return PKI_OK;
  });
}

// The cast gives null for a null pointer or another implementation. The result points into the
// object, so it is good only while the object lives.
const cms::RecipientInfo* CmsRecipientInfo::ValueOf(IPKIRecipientInfo* info) {
  CmsRecipientInfo* own = dynamic_cast<CmsRecipientInfo*>(info);
  return own && own->m_set ? &own->m_info : nullptr;
}

}  // namespace asn
