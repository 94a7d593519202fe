// DER from BER: definite minimal lengths, constructed universal strings
// joined into one primitive string, TRUE as 0xFF, and the members of a
// universal SET sorted by their encodings (X.690 11.6; for a SET of
// distinct tags this is also the tag order).

#include "CanonicalObject.h"

#include <algorithm>

namespace asn {

namespace {

bool IsStringType(uint32_t number) {
  switch (number) {
    case der::kBitString:
    case der::kOctetString:
    case der::kUtf8String:
    case der::kNumericString:
    case der::kPrintableString:
    case der::kT61String:
    case der::kIA5String:
    case der::kUtcTime:
    case der::kGeneralizedTime:
    case der::kVisibleString:
    case der::kUniversalString:
    case der::kBmpString:
      return true;
    default:
      return false;
  }
}

// The content of a constructed string of type `number`, its segments
// joined; a BIT STRING keeps one unused-bits byte, which only its last
// segment may set.
bool JoinSegments(der::Reader& r, uint32_t number, der::Bytes& content, int& unused) {
  while (!r.AtEnd()) {
    der::Element e;
    if (!r.Read(e) || e.tag != der::Universal(number, e.tag.constructed)) return false;
    if (unused > 0) return false;  // a segment after one with unused bits
    if (e.tag.constructed) {
      der::Reader inner;
      if (!r.Inner(e, inner) || !JoinSegments(inner, number, content, unused)) return false;
      continue;
    }
    if (number == der::kBitString) {
      if (e.length < 1 || e.content[0] > 7 || (e.length == 1 && e.content[0] != 0)) return false;
      unused = e.content[0];
      content.insert(content.end(), e.content + 1, e.content + e.length);
    } else {
      content.insert(content.end(), e.content, e.content + e.length);
    }
  }
  return true;
}

bool Canonical(der::Reader& parent, const der::Element& e, der::Bytes& out) {
  if (!e.tag.constructed) {
    if (e.tag == der::Universal(der::kBoolean) && e.length == 1 && e.content[0] != 0) {
      const uint8_t t = 0xFF;
      der::Append(out, der::Encode(e.tag, &t, 1));
    } else {
      der::Append(out, der::Encode(e.tag, e.content, e.length));
    }
    return true;
  }
  der::Reader inner;
  if (!parent.Inner(e, inner)) return false;
  if (e.tag.cls == der::kUniversal && IsStringType(e.tag.number)) {
    der::Bytes content;
    int unused = 0;
    if (!JoinSegments(inner, e.tag.number, content, unused)) return false;
    if (e.tag.number == der::kBitString) content.insert(content.begin(), (uint8_t)unused);
    der::Append(out, der::Encode(der::Universal(e.tag.number), content));
    return true;
  }
  std::vector<der::Bytes> members;
  while (!inner.AtEnd()) {
    der::Element child;
    der::Bytes encoded;
    if (!inner.Read(child) || !Canonical(inner, child, encoded)) return false;
    members.push_back(std::move(encoded));
  }
  if (e.tag == der::SetTag()) std::sort(members.begin(), members.end());
  der::Bytes content;
  for (const auto& m : members) der::Append(content, m);
  der::Append(out, der::Encode(e.tag, content));
  return true;
}

}  // namespace

bool CanonicalEncoding(const uint8_t* p, size_t n, der::Bytes& out) {
  if (!p || !der::ValidateSingle(p, n, der::Rules::BER)) return false;
  der::Reader r(p, n, der::Rules::BER);
  der::Element e;
  der::Bytes encoded;
  if (!r.Read(e) || !r.AtEnd() || !Canonical(r, e, encoded)) return false;
  // Values that break rules of every encoding (a non-minimal INTEGER, say)
  // are not mended but refused.
  if (!der::ValidateSingle(encoded.data(), encoded.size(), der::Rules::DER)) return false;
  out.swap(encoded);
  return true;
}

DWORD CanonicalObject::Encode(PKIBlob* out) {
  return Guarded([&] {
    if (!out) return (DWORD)PKI_E_INVALID_ARG;
    if (!m_set) return (DWORD)PKI_E_EMPTY;
    return BlobFromBytes(m_encoding.data(), m_encoding.size(), out);
  });
}

DWORD CanonicalObject::Decode(const PKIBlob* in) {
  return Guarded([&] {
    if (!in || !in->data) return (DWORD)PKI_E_INVALID_ARG;
    der::Bytes encoded;
    if (!CanonicalEncoding(in->data, in->length, encoded)) return (DWORD)PKI_E_BAD_ENCODING;
    m_encoding.swap(encoded);
    m_set = true;
    return (DWORD)PKI_OK;
  });
}

}  // namespace asn
