// EnvelopedData around encrypted content that the caller writes itself: the
// encoding with the content left out, and the search for the content in a
// prefix of such an encoding.

#include "CmsEnvelopedData.h"
#include "CmsSplit.h"

namespace asn {

using cms::Bytes;

DWORD CmsEnvelopedData::DeclareContentLength(ULONGLONG length) {
  if (length >> 40) return PKI_E_INVALID_ARG;
  m_declared = true;
  m_declaredLength = length;
  return PKI_OK;
}

Bytes CmsEnvelopedData::SplitBytes() const {
  // SEQUENCE { lead, SEQUENCE { type, algorithm, [0] IMPLICIT (L) }, tail }
  // with the L encrypted bytes left out after the [0] header.
  Bytes lead, eciHead, tail;
  EncodeParts(lead, eciHead, tail);
  Bytes encrypted = cms::HeaderOf(0x80, m_declaredLength);
  uint64_t eciLength = eciHead.size() + encrypted.size() + m_declaredLength;
  Bytes eci = cms::HeaderOf(0x30, eciLength);
  uint64_t bodyLength = lead.size() + eci.size() + eciLength + tail.size();
  Bytes b = cms::HeaderOf(0x30, bodyLength);
  for (const Bytes* part : {&lead, &eci, &eciHead, &encrypted, &tail}) der::Append(b, *part);
  return b;
}

DWORD CmsEnvelopedData::SetUpFrom(const PKIBlob* prefix, bool declaredOnly, ULONGLONG* start, ULONGLONG* content,
                                  ULONGLONG* end, ULONGLONG* needed) {
  for (ULONGLONG* o : {start, content, end, needed})
    if (o) *o = 0;
  if (!prefix || (!prefix->data && prefix->length)) return PKI_E_INVALID_ARG;
  if (declaredOnly && !m_declared) return PKI_E_EMPTY;
  cms::EnvelopedDataLayout layout;
  uint64_t more = 0;
  DWORD r = cms::LocateEnvelopedData(prefix->data, prefix->length, layout, more);
  if (r == PKI_E_MORE_INPUT) {
    // The end is known as soon as the outer header is.
    if (needed) *needed = more;
    if (end) *end = layout.end;
  }
  if (r) return r;
  if (declaredOnly && layout.contentLength != m_declaredLength) return PKI_E_BAD_ENCODING;
  ULONGLONG length = layout.contentLength;
  // What precedes the encrypted content is known now; what follows it is not.
  if (!FromBytes(layout.head.data(), layout.head.size())) return PKI_E_BAD_ENCODING;
  m_declared = true;
  m_declaredLength = length;
  if (content) *content = layout.content;
  if (end) *end = layout.end;
  return PKI_OK;
}

DWORD CmsEnvelopedData::LocateContent(const PKIBlob* prefix, ULONGLONG* start, ULONGLONG* content, ULONGLONG* end,
                                      ULONGLONG* needed) {
  return Guarded([&] { return SetUpFrom(prefix, false, start, content, end, needed); });
}

DWORD CmsEnvelopedData::LocateDeclared(const PKIBlob* prefix, ULONGLONG* content, ULONGLONG* end, ULONGLONG* needed) {
  return Guarded([&] { return SetUpFrom(prefix, true, nullptr, content, end, needed); });
}

}  // namespace asn
