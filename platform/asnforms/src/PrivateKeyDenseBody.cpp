// Dense national keys in the key body, as one optional element after the
// attributes, so bodies without dense keys keep their bytes and older bodies
// still read:
//   dense [9] SEQUENCE {
//     signing   [0] DenseKey OPTIONAL,
//     agreement [1] DenseKey OPTIONAL,
//     extra     [2] OCTET STRING OPTIONAL }
//   DenseKey ::= SEQUENCE { value OCTET STRING, record OCTET STRING,
//                           id OCTET STRING OPTIONAL }
// The value may be empty (a key held on a device). The id is the position's
// identifier when the plain position holds no value to carry it.

// ov: own unit (file-local names shared with other files)
#include "DenseParameters.h"
#include "PrivateKey.h"
#include "SecureWipe.h"

namespace asn {

namespace {

const int kDenseTag = 9;
const int kExtraTag = 2;

struct Wiped {
  der::Bytes b;
  ~Wiped() {
    if (!b.empty()) ov::SecureWipe(b.data(), b.size());
  }
};

}  // namespace

DWORD PrivateKey::EncodeDenseBody(der::Bytes& out) const {
  Wiped all;
  const Dense* keys[2] = {&m_denseSigning, &m_denseAgreement};
  const National* plain[2] = {&m_signing, &m_agreement};
  for (int half = 0; half < 2; ++half) {
    const Dense& k = *keys[half];
    if (!k.parameters) continue;
    der::Bytes record, id;
    DWORD r = RecordOfPublicValue(k.parameters.get(), record);
    if (r) return r;
    if (plain[half]->value.Empty()) EncodeBodyId(plain[half]->id.get(), id);
    Wiped item;
    item.b = der::EncodeOctetString(k.value.Data(), k.value.Size());
    der::Bytes rest = der::EncodeOctetString(record);
    item.b.insert(item.b.end(), rest.begin(), rest.end());
    item.b.insert(item.b.end(), id.begin(), id.end());
    Wiped seq, tagged;
    seq.b = der::Encode(der::SequenceTag(), item.b);
    tagged.b = der::Encode(der::Context(half, true), seq.b);
    all.b.insert(all.b.end(), tagged.b.begin(), tagged.b.end());
  }
  if (m_hasExtra) {
    Wiped extra;
    extra.b = der::Encode(der::Context(kExtraTag, false), m_extra.Data(), m_extra.Size());
    all.b.insert(all.b.end(), extra.b.begin(), extra.b.end());
  }
  if (all.b.empty()) return PKI_OK;
  Wiped seq, tagged;
  seq.b = der::Encode(der::SequenceTag(), all.b);
  tagged.b = der::Encode(der::Context(kDenseTag, true), seq.b);
  out.insert(out.end(), tagged.b.begin(), tagged.b.end());
  return PKI_OK;
}

DWORD PrivateKey::DecodeDenseBody(der::Reader& body) {
  der::Reader outer, seq;
  if (!body.Enter(der::Context(kDenseTag, true), outer)) return PKI_OK;
  if (!outer.EnterSequence(seq) || !outer.AtEnd() || seq.AtEnd()) return PKI_E_BAD_ENCODING;
  for (int half = 0; half < 2; ++half) {
    der::Reader tagged, item;
    if (!seq.Enter(der::Context(half, true), tagged)) continue;
    Wiped value;
    der::Bytes record, id;
    if (!tagged.EnterSequence(item) || !tagged.AtEnd() || !item.ReadOctetString(value.b) ||
        !item.ReadOctetString(record))
      return PKI_E_BAD_ENCODING;
    if (!item.AtEnd() && (!item.ReadOctetString(id) || !item.AtEnd())) return PKI_E_BAD_ENCODING;
    Ref<IPKIPublicValue> parameters;
    DWORD r = NewPublicValue(record, parameters.out());
    if (r) return r == PKI_E_INVALID_ARG ? (DWORD)PKI_E_BAD_ENCODING : r;
    const BYTE* p = value.b.empty() ? nullptr : value.b.data();
    r = half == 0 ? SetDense(m_denseSigning, p, (DWORD)value.b.size(), parameters.get())
                  : SetDense(m_denseAgreement, p, (DWORD)value.b.size(), parameters.get());
    if (r) return r;
    if (!id.empty()) {
      Ref<IPKIKeyIdentifier> made;
      if ((r = DecodeBodyId(id, made.out())) != PKI_OK ||
          (r = half == 0 ? SetKeyData(made.get()) : SetKeyAgreementKeyData(made.get())) != PKI_OK)
        return r;
    }
  }
  if (seq.PeekTag(der::Context(kExtraTag, false))) {
    Wiped value;
    if (!seq.ReadOctetString(value.b, der::Context(kExtraTag, false))) return PKI_E_BAD_ENCODING;
    m_extra.Assign(value.b.data(), value.b.size());
    m_hasExtra = true;
  }
  return seq.AtEnd() ? (DWORD)PKI_OK : (DWORD)PKI_E_BAD_ENCODING;
}

}  // namespace asn
