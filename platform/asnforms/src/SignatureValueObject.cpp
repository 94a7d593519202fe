// The CHOICE of the three forms: a bit string for the national and the RSA
// signature, the provider's record as an octet string for ECDSA.

#include "SignatureValueObject.h"

#include <cstring>

namespace asn {

namespace {

// A signature of more than this is no signature of any key the providers hold.
constexpr DWORD kMaxSignatureBits = 8 * 1024 * 8;

}  // namespace

// Tells an object with no value at all (PKI_E_EMPTY) from one that holds another form
// (PKI_E_ABSENT).
DWORD SignatureValueObject::Held(Form form) const {
  if (m_form == Form::None) return PKI_E_EMPTY;
  return m_form == form ? (DWORD)PKI_OK : (DWORD)PKI_E_ABSENT;
}

DWORD SignatureValueObject::SetBits(Form form, const BYTE* value, DWORD bits) {
  if ((!value && bits) || bits > kMaxSignatureBits) return PKI_E_INVALID_ARG;
  return Guarded([&] {
    der::Bytes v(value, value + (bits + 7) / 8);
    // Clears the unused low bits of the last byte. For 12 bits there are two bytes and the mask is
    // 0xF0, so the upper four bits of the second stay. A remainder means at least one byte, so
    // back() is valid.
    if (bits % 8) v.back() &= (uint8_t)(0xFF << (8 - bits % 8));
    m_value.swap(v);
    m_bits = bits;
    m_form = form;
    return (DWORD)PKI_OK;
  });
}

DWORD SignatureValueObject::GetBits(Form form, BYTE* value, DWORD* length, DWORD* bits) {
  if (!length) return PKI_E_INVALID_ARG;
  if (DWORD r = Held(form)) return r;
  // The capacity is saved first because *length is then set to the size needed, also when value is
  // null or too small. A caller can ask with null, allocate and call again.
  DWORD capacity = *length;
  *length = (DWORD)m_value.size();
  if (bits) *bits = m_bits;
  if (!value) return PKI_OK;
  if (capacity < m_value.size()) return PKI_E_BUFFER_TOO_SMALL;
  if (!m_value.empty()) memcpy(value, m_value.data(), m_value.size());
  return PKI_OK;
}

DWORD SignatureValueObject::SetECDSAValue(const BYTE record[152]) {
  if (!record) return PKI_E_INVALID_ARG;
  return Guarded([&] {
    m_value.assign(record, record + kECDSARecordSize);
    m_bits = 8 * kECDSARecordSize;
    m_form = Form::ECDSA;
    return (DWORD)PKI_OK;
  });
}

DWORD SignatureValueObject::GetECDSAValue(BYTE record[152]) {
  if (!record) return PKI_E_INVALID_ARG;
  if (DWORD r = Held(Form::ECDSA)) return r;
  // Copies a full record without a size check: SetECDSAValue and Decode store this form only at
  // exactly kECDSARecordSize bytes.
  memcpy(record, m_value.data(), kECDSARecordSize);
  return PKI_OK;
}

DWORD SignatureValueObject::Encode(PKIBlob* out) {
  return Guarded([&] {
    if (!out) return (DWORD)PKI_E_INVALID_ARG;
    if (m_form == Form::None) return (DWORD)PKI_E_EMPTY;
    // The numeric value of Form is also the context tag number, so renumbering the enum would
    // change the encoding.
    der::Tag tag = der::Context((uint32_t)m_form, false);
    der::Bytes content;
    if (m_form == Form::ECDSA) {
      content = m_value;
    } else {
      // A bit string starts with its count of unused bits: 12 bits give 4, and 16 bits give 0,
      // where the outer % 8 turns 8 into 0.
      content.push_back((uint8_t)((8 - m_bits % 8) % 8));
      content.insert(content.end(), m_value.begin(), m_value.end());
    }
    der::Bytes encoded = der::Encode(tag, content);
    return BlobFromBytes(encoded.data(), encoded.size(), out);
  });
}

DWORD SignatureValueObject::Decode(const PKIBlob* in) {
  return Guarded([&] {
    if (!in || !in->data) return (DWORD)PKI_E_INVALID_ARG;
    der::Reader r(in->data, (size_t)in->length);
    der::Element e;
    // The tag is only peeked at, to choose the form; the reads below then take the same element
    // under that tag in place of the universal one.
    if (!r.Peek(e) || e.tag.cls != der::kContext || e.tag.constructed || e.tag.number > 2)
      return (DWORD)PKI_E_BAD_ENCODING;
    Form form = (Form)e.tag.number;
    der::Bytes value;
    DWORD bits = 0;
    if (form == Form::ECDSA) {
      if (!r.ReadOctetString(value, e.tag) || value.size() != kECDSARecordSize) return (DWORD)PKI_E_BAD_ENCODING;
      bits = 8 * kECDSARecordSize;
    } else {
      int unused = 0;
      if (!r.ReadBitString(value, unused, e.tag) || value.size() > kMaxSignatureBits / 8)
        return (DWORD)PKI_E_BAD_ENCODING;
      bits = (DWORD)(8 * value.size() - unused);
    }
    // Nothing may follow the element. The members change only after this last check, so a failed
    // decode keeps the earlier value.
    if (!r.AtEnd()) return (DWORD)PKI_E_BAD_ENCODING;
    m_value.swap(value);
    m_bits = bits;
    m_form = form;
    return (DWORD)PKI_OK;
  });
}

}  // namespace asn
