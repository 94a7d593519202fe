// ov: own unit (file-local names shared with other files)
#include "DenseParameters.h"

#include <algorithm>
#include <cstring>

#include "KeyInfo.h"

namespace asn {

namespace {

using der::Bytes;
using der::Element;
using der::Reader;

// Eight little-endian 32-bit words: m, a, three exponents, the cofactor, the value word and the
// byte length of the order.
const size_t kHead = 32;
// The largest field the provider's dense form takes.
const uint32_t kMaxM = 640;

uint32_t Le32(const uint8_t* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24); }
void PutLe32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(v >> (8 * i)));
}

struct Dense {
  uint32_t m = 0, a = 0, k[3] = {0, 0, 0};
  Bytes b, n, basePoint;  // little-endian
};

// Checks the head before any length from it is used, then cuts the three byte strings that follow:
// b, the order, the base point. For m = 257, eb is 33, so the record needs at least 32 + 66 +
// nBytes bytes; bytes beyond that are ignored.
bool Split(const Bytes& record, Dense& d) {
  if (record.size() < kHead) return false;
  const uint8_t* p = record.data();
  d.m = Le32(p);
  d.a = Le32(p + 4);
  for (int i = 0; i < 3; ++i) d.k[i] = Le32(p + 8 + 4 * i);
  const uint32_t nBytes = Le32(p + 28);
  if (d.m < 2 || d.m > kMaxM || d.a > 1 || nBytes == 0 || nBytes > 96) return false;
  const size_t eb = (d.m + 7) / 8;
  if (record.size() < kHead + 2 * eb + nBytes) return false;
  p += kHead;
  d.b.assign(p, p + eb);
  d.n.assign(p + eb, p + eb + nBytes);
  d.basePoint.assign(p + eb + nBytes, p + 2 * eb + nBytes);
  return true;
}

}  // namespace

bool EncodeDenseParameters(const Bytes& record, Bytes& out) {
  Dense d;
  if (!Split(record, d) || d.k[0] == 0 || d.k[0] >= d.m) return false;
  std::vector<Bytes> field{der::EncodeInteger(d.m)};
  // With both further exponents zero the polynomial is a trinomial and its exponent is a bare
  // INTEGER; otherwise three exponents go into a SEQUENCE.
  if (d.k[1] == 0 && d.k[2] == 0) {
    field.push_back(der::EncodeInteger(d.k[0]));
  } else {
    uint32_t k[3] = {d.k[0], d.k[1], d.k[2]};
    // Ascending order is what the encoding needs and also what makes the next test enough: a zero
    // comes first, equal exponents become neighbours, and the largest is last. So 12, 3, 5 is
    // written as 3, 5, 12, while 12, 0, 5 is refused.
    std::sort(k, k + 3);
    if (k[0] == 0 || k[0] == k[1] || k[1] == k[2] || k[2] >= d.m) return false;
    field.push_back(der::EncodeSequence({der::EncodeInteger(k[0]), der::EncodeInteger(k[1]), der::EncodeInteger(k[2])}));
  }
  // The record holds the order little-endian but a DER INTEGER is big-endian. Leading zeros are
  // then dropped, with at least one byte kept.
  Bytes nBe(d.n.rbegin(), d.n.rend());
  size_t start = 0;
  while (start + 1 < nBe.size() && nBe[start] == 0) ++start;
  out = der::EncodeSequence({der::EncodeSequence({der::EncodeSequence(field), der::EncodeInteger(d.a),
                                                  der::EncodeOctetString(d.b),
                                                  der::EncodeUnsignedInteger(nBe.data() + start, nBe.size() - start),
                                                  der::EncodeOctetString(d.basePoint)})});
  return true;
}

// The reverse of EncodeDenseParameters. Each nested reader must be used up, so extra fields are
// refused, and record is assigned only when the whole structure has been accepted.
bool DenseRecordOfParameters(const Bytes& parameters, Bytes& record) {
  Reader r(parameters.data(), parameters.size()), outer, seq, field;
  if (!r.EnterSequence(outer) || !r.AtEnd() || !outer.EnterSequence(seq) || !outer.AtEnd()) return false;
  int64_t m = 0, a = 0;
  if (!seq.EnterSequence(field) || !field.ReadSmallInteger(m) || m < 2 || m > (int64_t)kMaxM) return false;
  uint32_t k[3] = {0, 0, 0};
  if (field.PeekTag(der::Universal(der::kInteger))) {
    int64_t v = 0;
    if (!field.ReadSmallInteger(v) || v <= 0 || v >= m) return false;
    k[0] = (uint32_t)v;
  } else {
    Reader penta;
    int64_t v[3];
    if (!field.EnterSequence(penta)) return false;
    for (int i = 0; i < 3; ++i)
      if (!penta.ReadSmallInteger(v[i]) || v[i] <= 0 || v[i] >= m) return false;
    if (!penta.AtEnd()) return false;
    // The dense record lists the exponents from largest to smallest, the opposite of the encoded
    // order: 3, 5, 12 becomes 12, 5, 3.
    std::sort(v, v + 3, [](int64_t x, int64_t y) { return x > y; });
    for (int i = 0; i < 3; ++i) k[i] = (uint32_t)v[i];
  }
  Bytes b, bp;
  Element n;
  const size_t eb = ((size_t)m + 7) / 8;
  if (!field.AtEnd() || !seq.ReadSmallInteger(a) || (a != 0 && a != 1) || !seq.ReadOctetString(b) ||
      !seq.ReadIntegerBytes(n) || !seq.ReadOctetString(bp) || !seq.AtEnd() || b.size() != eb || bp.size() != eb)
    return false;
  // A DER INTEGER gets a leading zero byte when its top bit is set; that byte must not count in
  // the stored length of the order.
  Bytes nBe(n.content, n.content + n.length);
  while (nBe.size() > 1 && nBe[0] == 0) nBe.erase(nBe.begin());
  if (nBe.empty() || nBe.size() > 96) return false;
  Bytes out;
  PutLe32(out, (uint32_t)m);
  PutLe32(out, (uint32_t)a);
  for (uint32_t e : k) PutLe32(out, e);
  PutLe32(out, 0);  // cofactor: derived by the provider
  PutLe32(out, 0);  // the value word the provider fills
  PutLe32(out, (uint32_t)nBe.size());
  out.insert(out.end(), b.begin(), b.end());
  out.insert(out.end(), nBe.rbegin(), nBe.rend());
  out.insert(out.end(), bp.begin(), bp.end());
  record = std::move(out);
  return true;
}

// Finds the highest nonzero byte of the little-endian order, then shifts it left until its top bit
// is set, taking one bit off per shift. With 0x01 at index 32, 264 bits fall to 257 and the result
// is 34 bytes. A bad record or a zero order gives 0.
DWORD DenseScalarBytes(const Bytes& record) {
  Dense d;
  if (!Split(record, d)) return 0;
  size_t bits = 0;
  for (size_t i = d.n.size(); i-- > 0 && !bits;)
    if (d.n[i]) {
      bits = i * 8 + 8;
      for (uint8_t t = d.n[i]; !(t & 0x80); t <<= 1) --bits;
    }
  return (DWORD)(2 * ((bits + 15) / 16));
}

DWORD NewPublicValue(const Bytes& record, IPKIPublicValue** out) {
  if (!out) return PKI_E_INVALID_ARG;
  *out = nullptr;
  Ref<IPKIPublicValue> v;
  DWORD r = CreateNationalParameters(PKI_IID_PUBLIC_VALUE, v.outVoid());
  if (!r) r = v->SetPublicValue(record.data(), (DWORD)record.size());
  if (r) return r;
  *out = v.Detach();
  return PKI_OK;
}

DWORD RecordOfPublicValue(IPKIPublicValue* object, Bytes& record) {
  if (!object) return PKI_E_INVALID_ARG;
  PKIBlob b = {0, nullptr};
  DWORD r = object->GetPublicValue(&b);
  if (r) return r;
  // The bytes are copied before the library blob is freed, so record does not depend on it.
  record.assign(b.data, b.data + b.length);
  FreeLibraryBlob(&b);
  return PKI_OK;
}

}  // namespace asn
