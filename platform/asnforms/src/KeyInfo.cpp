/*
 * Turns DER key infos and algorithm parameters into curve records and parameter objects, and
 * writes national parameters back to DER. ParsePublicKeyInfo splits a key info and sets its kind;
 * MakeNationalParameters then reads a national key's parameters, from the named table or from
 * explicit numbers, into a reference-counted NationalParameters. Such an object can also be
 * created empty and filled through its setters. Prime-field curves go another way:
 * EcDomainOfParameters brings an OID or explicit numbers to one 540-byte record, which
 * EcCurveOidOfDomain compares with the known curves. Numbers of binary curves are kept as
 * right-aligned big-endian fields of 72 bytes.
 */
#include "KeyInfo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ProviderBridge.h"
#include "Text.h"
#include "algointl/IntlRecords.h"

namespace asn {

namespace {

using der::Bytes;
using der::Element;
using der::Reader;

// The included table initialises rows by position, so the order of these members is part of its
// format. The strings b, n and p are hexadecimal and go through HexInto.
struct NamedCurve {
  const char* name;
  const char* oid;
  bool onb;
  DWORD m;
  DWORD k[3];
  DWORD a;
  const char* b;
  const char* n;
  const char* p;
};
const NamedCurve kCurves[] = {
#include "Dstu4145Curves.inc"
};

// The packed DKE of the standard S-box (DKE No. 1), used when parameters carry none.
const uint8_t kDefaultSBox[64] = {
    0xA9, 0xD6, 0xEB, 0x45, 0xF1, 0x3C, 0x70, 0x82, 0x80, 0xC4, 0x96, 0x7B, 0x23, 0x1F, 0x5E, 0xAD,
    0xF6, 0x58, 0xEB, 0xA4, 0xC0, 0x37, 0x29, 0x1D, 0x38, 0xD9, 0x6B, 0xF0, 0x25, 0xCA, 0x4E, 0x17,
    0xF8, 0xE9, 0x72, 0x0D, 0xC6, 0x15, 0xB4, 0x3A, 0x28, 0x97, 0x5F, 0x0B, 0xC1, 0xDE, 0xA3, 0x64,
    0x38, 0xB5, 0x64, 0xEA, 0x2C, 0x17, 0x9F, 0xD0, 0x12, 0x3E, 0x6D, 0xB8, 0xFA, 0xC5, 0x79, 0x04,
};

// Works from the last digit back, so the number ends at out[71] and an odd count of digits needs
// no padding: "1A2" gives 01 at out[70] and A2 at out[71]. Digits beyond 72 bytes are dropped from
// the top.
void HexInto(const char* hex, BYTE out[72]) {
  memset(out, 0, 72);
  size_t n = strlen(hex);
  int pos = 71;
  for (size_t i = n; i > 0 && pos >= 0;) {
    auto v = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    int lo = v(hex[--i]);
    int hi = i > 0 ? v(hex[--i]) : 0;
    out[pos--] = (BYTE)(hi * 16 + lo);
  }
}

// A number of up to 72 bytes into a right-aligned big-endian field.
bool IntoField(const uint8_t* p, size_t n, bool reverse, BYTE out[72]) {
  // The reversal has to come before the zeros are stripped, because leading zeros of a
  // little-endian number stand at its end.
  Bytes v(p, p + n);
  if (reverse) std::reverse(v.begin(), v.end());
  size_t start = 0;
  while (start < v.size() && v[start] == 0) ++start;
  // Counted without leading zeros, so a longer encoding still fits when its value does. An empty
  // or all-zero input gives a zero field.
  if (v.size() - start > 72) return false;
  memset(out, 0, 72);
  memcpy(out + 72 - (v.size() - start), v.data() + start, v.size() - start);
  return true;
}

class NationalParameters;

// The parameter-set face of a parameters object; it lives and counts
// references with its owner.
class ParameterSetView : public IPKIKeyParameterSet {
 public:
  // The view is a member of its owner, so the plain pointer cannot outlive it; a counted reference
  // here would keep the owner alive for good.
  explicit ParameterSetView(NationalParameters* owner) : m_owner(owner) {}
  ULONG AddRef() override;
  ULONG Release() override;
  DWORD QueryInterface(DWORD iid, void** out) override;
  DWORD StoreSet(const AlgorithmParameterSet* set, DWORD kind) override;
  DWORD GetKind() override;
  DWORD GetSet(DWORD kind, AlgorithmParameterSet* set) override;
  DWORD DeclareKind(DWORD kind) override;

 private:
  NationalParameters* m_owner;
};

class NationalParameters : public RefCounted<IPKIPublicValue> {
 public:
  // The provider parameter set of a key that stays on its key device.
  void* set[3] = {nullptr, nullptr, nullptr};
  // Kept apart from the set itself: StoreSet writes both, while DeclareKind changes just the kind
  // and leaves the pointers as they are.
  DWORD setKind = 0;
  ParameterSetView setView{this};

  DWORD QueryInterface(DWORD iid, void** out) override {
    if (iid != PKI_IID_KEY_PARAMETER_SET) return RefCounted<IPKIPublicValue>::QueryInterface(iid, out);
    if (!out) return PKI_E_INVALID_ARG;
    // The reference is taken on this object, and a Release through the view comes back to the same
    // count, so the two balance.
    AddRef();
    *out = static_cast<IPKIKeyParameterSet*>(&setView);
    return PKI_OK;
  }

  // These two and dke are meaningful once filled is set; until then the getters answer from the
  // dense record or report that the object is empty.
  PKIDSTU4145Curve curve{};
  Bytes encoded;
  // Either empty, which stands for the default S-box, or exactly 64 bytes of an own one.
  Bytes dke;
  bool filled = false;
  DWORD cofactorMode = 0;
  // The public key these parameters came with (made from a key info).
  Bytes publicKey;
  // The dense parameter record of a public-value object; without the plain
  // parameters the object gives only its S-box.
  Bytes dense;

  DWORD GetPublicValue(PKIBlob* value) override {
    return Guarded([&]() -> DWORD {
      if (!value) return PKI_E_INVALID_ARG;
      if (dense.empty()) return PKI_E_ABSENT;
      return BlobFromBytes(dense.data(), dense.size(), value);
    });
  }
  DWORD SetPublicValue(const BYTE* value, DWORD length) override {
    return Guarded([&]() -> DWORD {
      // The record must hold at least 32 bytes and start with a nonzero 32-bit little-endian
      // number; nothing else in it is checked, and it is kept byte for byte.
      if (!value || length < 32) return PKI_E_INVALID_ARG;
      if (!dense.empty()) return PKI_E_INVALID_ARG;  // set once, as the parameters are
      uint32_t m = (uint32_t)value[0] | ((uint32_t)value[1] << 8) | ((uint32_t)value[2] << 16) |
                   ((uint32_t)value[3] << 24);
      if (m == 0) return PKI_E_INVALID_ARG;
      dense.assign(value, value + length);
      return PKI_OK;
    });
  }

  DWORD SetParameters(const PKIDSTU4145Curve* c, const BYTE* own) override {
    return Guarded([&]() -> DWORD {
      if (!c) return PKI_E_INVALID_ARG;
      if (filled) return PKI_E_INVALID_ARG;  // parameters are set once
      Bytes d;
      // A non-null own must point to 64 readable bytes; null leaves d empty and so selects the
      // default S-box.
      if (own) d.assign(own, own + 64);
      Bytes enc;
      // Encoding doubles as the check of the curve. It goes into locals first, so a refused curve
      // leaves the object unfilled and SetParameters can be called again.
      if (!EncodeNationalParameters(*c, d, enc)) return PKI_E_INVALID_ARG;
      curve = *c;
      // Ends the text even when the caller filled the whole array; the encoder above bounds its
      // own read with strnlen.
      curve.oid[sizeof curve.oid - 1] = 0;
      encoded = std::move(enc);
      dke = std::move(d);
      filled = true;
      return PKI_OK;
    });
  }
  DWORD SetKeyAgreementParameters(const PKIDSTU4145Curve* c, const BYTE* own, DWORD mode) override {
    // Checked before anything is stored, since parameters accepted together with a bad mode could
    // not be set a second time.
    if (mode > 1) return PKI_E_INVALID_ARG;
    DWORD r = SetParameters(c, own);
    if (!r) cofactorMode = mode;
    return r;
  }

  DWORD GetFlag(DWORD* flag) override {
    if (!flag) return PKI_E_INVALID_ARG;
    // An object with just a dense record counts as having no S-box of its own, which agrees with
    // GetParameters handing out the default one.
    if (!filled && !dense.empty()) {
      *flag = 0;
      return PKI_OK;
    }
    if (!filled) return PKI_E_EMPTY;
    *flag = dke.empty() ? 0 : 1;
    return PKI_OK;
  }
  DWORD GetParameters(PKIDSTU4145Curve* c, PKIBlob* enc, BYTE sbox[64]) override {
    return Guarded([&] {
      if (!filled && !dense.empty()) {
        // A dense record is not taken apart here, so a request for the curve or its encoding is
        // refused and the S-box alone is answered.
        if (c || enc) return (DWORD)PKI_E_LONG_FORM;
        if (sbox) memcpy(sbox, kDefaultSBox, 64);
        return (DWORD)PKI_OK;
      }
      if (!filled) return (DWORD)PKI_E_EMPTY;
      // The blob is the one output that can fail, so it is made before the caller's curve and
      // S-box are touched.
      if (enc) {
        DWORD r = BlobFromBytes(encoded.data(), encoded.size(), enc);
        if (r) return r;
      }
      if (c) *c = curve;
      if (sbox) memcpy(sbox, dke.empty() ? kDefaultSBox : dke.data(), 64);
      return (DWORD)PKI_OK;
    });
  }
  DWORD GetOwnSBox(BYTE out[64], DWORD* length) override {
    if (!out || !length) return PKI_E_INVALID_ARG;
    if (!filled) return PKI_E_EMPTY;
    // Unlike GetParameters, this does not fall back to the default: a caller can tell an own S-box
    // from an implied one.
    if (dke.empty()) return PKI_E_ABSENT;
    memcpy(out, dke.data(), 64);
    *length = 64;
    return PKI_OK;
  }
};

// The array is copied to and from an AlgorithmParameterSet and also cast to one, so it has to
// remain three adjacent pointers.
static_assert(sizeof(NationalParameters::set) == 3 * sizeof(void*), "the providers' parameter set");

ULONG ParameterSetView::AddRef() { return m_owner->AddRef(); }
ULONG ParameterSetView::Release() { return m_owner->Release(); }
// Goes to the owner, so both faces answer for the same interfaces and a caller can get from one to
// the other.
DWORD ParameterSetView::QueryInterface(DWORD iid, void** out) { return m_owner->QueryInterface(iid, out); }
DWORD ParameterSetView::StoreSet(const AlgorithmParameterSet* set, DWORD kind) {
  if (!set) return PKI_E_INVALID_ARG;
  // Copies the three pointers and not what they point to; this class neither takes over nor frees
  // the objects behind them.
  memcpy(m_owner->set, set, sizeof m_owner->set);
  m_owner->setKind = kind;
  return PKI_OK;
}
DWORD ParameterSetView::GetKind() { return m_owner->setKind; }
// The requested kind is ignored and the stored pointers are returned whatever they are, null ones
// included; GetKind tells what they were stored as.
DWORD ParameterSetView::GetSet(DWORD, AlgorithmParameterSet* set) {
  if (!set) return PKI_E_INVALID_ARG;
  memcpy(set, m_owner->set, sizeof m_owner->set);
  return PKI_OK;
}
DWORD ParameterSetView::DeclareKind(DWORD kind) {
  m_owner->setKind = kind;
  return PKI_OK;
}

// Reads explicit binary-field parameters. The byte order applies to the two octet strings, b and
// the base point, while the order n is a DER INTEGER and so big-endian. The caller sets
// c.littleEndian itself.
bool ParseEcBinary(Reader& r, bool littleEndian, PKIDSTU4145Curve& c) {
  Reader seq;
  if (!r.EnterSequence(seq)) return false;
  Reader version;
  if (seq.Enter(der::Context(0, true), version)) {
    int64_t v = 0;
    if (!version.ReadSmallInteger(v) || !version.AtEnd() || v == 0) return false;  // DER leaves out the default
  }
  Reader field;
  int64_t m = 0;
  if (!seq.EnterSequence(field) || !field.ReadSmallInteger(m) || m < 100 || m > 600) return false;
  c.m = (DWORD)m;
  // With a single middle exponent k[1] and k[2] remain zero, which is how EncodeNationalParameters
  // recognises the trinomial form.
  memset(c.k, 0, sizeof c.k);
  // An INTEGER here is the middle exponent of a trinomial; otherwise a SEQUENCE must hold exactly
  // three exponents. Each lies strictly between 0 and m.
  if (field.PeekTag(der::Universal(der::kInteger))) {
    int64_t k = 0;
    if (!field.ReadSmallInteger(k) || k <= 0 || k >= m) return false;
    c.k[0] = (DWORD)k;
  } else {
    Reader penta;
    int64_t k[3];
    if (!field.EnterSequence(penta)) return false;
    for (int i = 0; i < 3; ++i)
      if (!penta.ReadSmallInteger(k[i]) || k[i] <= 0 || k[i] >= m) return false;
    if (!penta.AtEnd()) return false;
    // Stored from the highest exponent down.
    std::sort(k, k + 3, [](int64_t x, int64_t y) { return x > y; });
    for (int i = 0; i < 3; ++i) c.k[i] = (DWORD)k[i];
  }
  if (!field.AtEnd()) return false;
  int64_t a = 0;
  Bytes b, bp;
  Element n;
  if (!seq.ReadSmallInteger(a) || (a != 0 && a != 1) || !seq.ReadOctetString(b) || !seq.ReadIntegerBytes(n) ||
      !seq.ReadOctetString(bp) || !seq.AtEnd())
    return false;
  c.a = (DWORD)a;
  if (!IntoField(b.data(), b.size(), littleEndian, c.b) || !IntoField(n.content, n.length, false, c.n) ||
      !IntoField(bp.data(), bp.size(), littleEndian, c.basePoint))
    return false;
  // An empty OID marks explicit parameters, so that encoding them again writes the numbers and not
  // a name.
  c.oid[0] = 0;
  c.normalBasis = FALSE;
  return true;
}

}  // namespace

bool NamedDstu4145Curve(const std::string& oid, PKIDSTU4145Curve& c) {
  // The table in record form, read from its hex once: every key and
  // signature of a named curve asks for it.
  static const std::vector<PKIDSTU4145Curve> s_records = [] {
    // Records stand in the same order as kCurves, because the lookup below matches the OID in one
    // and copies from the other by index.
    std::vector<PKIDSTU4145Curve> records(sizeof kCurves / sizeof kCurves[0]);
    for (size_t i = 0; i < records.size(); ++i) {
      const NamedCurve& nc = kCurves[i];
      PKIDSTU4145Curve& r = records[i];
      // Leaves littleEndian at zero as well. Byte order belongs to the key algorithm and not to
      // the curve, so callers set it after the lookup.
      memset(&r, 0, sizeof r);
      r.m = nc.m;
      memcpy(r.k, nc.k, sizeof r.k);
      r.a = nc.a;
      HexInto(nc.b, r.b);
      HexInto(nc.n, r.n);
      HexInto(nc.p, r.basePoint);
      r.normalBasis = nc.onb;
      snprintf(r.oid, sizeof r.oid, "%s", nc.oid);
    }
    return records;
  }();
  for (size_t i = 0; i < s_records.size(); ++i) {
    if (oid != kCurves[i].oid) continue;
    memcpy(&c, &s_records[i], sizeof c);
    return true;
  }
  return false;
}

// Finds the first nonzero byte of n and takes off its leading zero bits. With 0x04 at index 51
// there are 21 bytes or 168 bits, less 5, which gives 163. A zero order gives 0.
size_t NationalOrderBits(const PKIDSTU4145Curve& curve) {
  for (size_t i = 0; i < sizeof curve.n; ++i)
    if (curve.n[i]) {
      size_t bits = (sizeof curve.n - i) * 8;
      for (BYTE b = curve.n[i]; !(b & 0x80); b <<= 1) --bits;
      return bits;
    }
  return 0;
}

// Rounds up to a whole number of 16-bit units: 163 bits give 11 units or 22 bytes, 256 bits give
// 32 bytes and 257 give 34.
DWORD NationalKeyBytes(const PKIDSTU4145Curve& curve) { return (DWORD)(2 * ((NationalOrderBits(curve) + 15) / 16)); }

// Reduces a little-endian key modulo the curve's order and writes it little-endian, padded with
// zeros. A result of zero is refused. The output is cleared before the key is read, so key and out
// must not overlap.
bool ReduceNationalKey(const PKIDSTU4145Curve& curve, const BYTE* key, DWORD length, BYTE out[PKI_NATIONAL_KEY_MAX],
                       DWORD* outLength) {
  // 32-bit words, least significant first; one spare word above N.
  constexpr size_t kWords = 72 / 4 + 1;
  uint32_t n[kWords] = {0}, rem[kWords] = {0}, diff[kWords];
  // curve.n is big-endian, so its last byte, index 71, becomes the low byte of word 0.
  for (size_t i = 0; i < 72; ++i) n[i / 4] |= uint32_t(curve.n[71 - i]) << (8 * (i % 4));
  const size_t nBits = NationalOrderBits(curve);
  const DWORD L = NationalKeyBytes(curve);
  memset(out, 0, PKI_NATIONAL_KEY_MAX);
  if (!key || !nBits || length > PKI_NATIONAL_KEY_MAX || L > PKI_NATIONAL_KEY_MAX) return false;
  // The top bits(N) - 1 bits are below N already, so they are taken as they
  // stand; the rest go in bit by bit from the top with one masked
  // subtraction each. The time depends on the lengths only, never on the
  // key's value.
  const size_t keyBits = 8 * (size_t)length;
  // For a 32-byte key and an order of 163 bits, head is 162 and tail is 94: bits 94 to 255 are
  // copied at once and bits 93 to 0 go through the loop.
  const size_t head = std::min(keyBits, nBits - 1);
  const size_t tail = keyBits - head;
  for (size_t i = 0; i < head; ++i) {
    const size_t bit = tail + i;
    rem[i / 32] |= uint32_t((key[bit / 8] >> (bit % 8)) & 1) << (i % 32);
  }
  for (size_t bit = tail; bit-- > 0;) {
    // Runs from the top word down, so each word takes in the high bit of its lower neighbour
    // before that one is shifted.
    for (size_t i = kWords - 1; i > 0; --i) rem[i] = (rem[i] << 1) | (rem[i - 1] >> 31);
    rem[0] = (rem[0] << 1) | ((key[bit / 8] >> (bit % 8)) & 1);
    uint64_t borrow = 0;
    for (size_t i = 0; i < kWords; ++i) {
      // With rem below N, twice rem plus one is below 2N, so one subtraction is enough. A negative
      // difference wraps in 64 bits and sets bit 32, which is the borrow.
      const uint64_t d = (uint64_t)rem[i] - n[i] - borrow;
      diff[i] = (uint32_t)d;
      borrow = (d >> 32) & 1;
    }
    const uint32_t keep = (uint32_t)borrow - 1;  // all ones when rem >= N
    // Picks diff or the old rem by mask instead of by a branch, which keeps the timing independent
    // of the key.
    for (size_t i = 0; i < kWords; ++i) rem[i] ^= (rem[i] ^ diff[i]) & keep;
  }
  uint32_t any = 0;
  // Gathers all words before testing, so the loop does not stop early at a place that depends on
  // the value.
  for (size_t i = 0; i < kWords; ++i) any |= rem[i];
  for (DWORD i = 0; i < L; ++i) out[i] = (BYTE)(rem[i / 4] >> (8 * (i % 4)));
  ov::SecureWipe(rem, sizeof rem);
  ov::SecureWipe(diff, sizeof diff);
  if (!any) {
    ov::SecureWipe(out, PKI_NATIONAL_KEY_MAX);
    return false;
  }
  if (outLength) *outLength = L;
  return true;
}

// Returns 0 for an algorithm it does not know. ParsePublicKeyInfo still accepts such a key and
// passes the 0 on as its kind.
DWORD KeyKindOfAlgorithm(const std::string& oid) {
  if (oid == oids::kDstu4145Le || oid == oids::kDstu4145Be) return PKI_KEY_NATIONAL;
  if (oid == oids::kRsaEncryption || oid == oids::kRsaPss) return PKI_KEY_RSA;
  if (oid == oids::kEcPublicKey) return PKI_KEY_ECDSA;
  return 0;
}

DWORD SignatureKindOfAlgorithm(const std::string& oid) {
  // National signatures: DSTU 4145 with any of the national hashes.
  if (oid.compare(0, 24, "1.2.804.2.1.1.1.1.3.1.1.") == 0 || oid == oids::kDstu4145Le ||
      oid.compare(0, 21, "1.2.804.2.1.1.1.1.3.6") == 0)
    return PKI_KEY_NATIONAL;
  // Listed in full because the shared prefix would also match rsaEncryption, which names a key and
  // not a signature.
  static const char* rsa[] = {"1.2.840.113549.1.1.4",  "1.2.840.113549.1.1.5",  "1.2.840.113549.1.1.10",
                              "1.2.840.113549.1.1.11", "1.2.840.113549.1.1.12", "1.2.840.113549.1.1.13",
                              "1.2.840.113549.1.1.14"};
  for (const char* r : rsa)
    if (oid == r) return PKI_KEY_RSA;
  if (oid == "1.2.840.10045.4.1" || oid.compare(0, 18, "1.2.840.10045.4.3.") == 0) return PKI_KEY_ECDSA;
  return 0;
}

bool ParsePublicKeyInfo(const Bytes& spki, PublicKeyInfo& out) {
  Reader r(spki.data(), spki.size()), seq, alg;
  if (!r.EnterSequence(seq) || !seq.EnterSequence(alg)) return false;
  // Filled apart from out, so a key info that fails to parse leaves the caller's value as it was.
  PublicKeyInfo info;
  if (!alg.ReadOid(info.algorithm)) return false;
  // Parameters may be absent and then stay empty. When present they are kept with their own tag
  // and length, since later readers enter them as a complete element.
  if (!alg.AtEnd()) {
    Element p;
    if (!alg.Read(p) || !alg.AtEnd()) return false;
    info.parameters = p.Raw();
  }
  int unused = 0;
  if (!seq.ReadBitString(info.key, unused) || unused != 0 || !seq.AtEnd()) return false;
  info.kind = KeyKindOfAlgorithm(info.algorithm);
  if (info.kind == PKI_KEY_NATIONAL) {
    // The key is an OCTET STRING inside the BIT STRING.
    Reader k(info.key.data(), info.key.size());
    // A separate buffer is needed because the reader k still points into info.key.
    Bytes point;
    if (!k.ReadOctetString(point) || !k.AtEnd() || point.empty()) return false;
    info.key = point;
  }
  out = std::move(info);
  return true;
}

DWORD MakeNationalParameters(const PublicKeyInfo& info, IPKIKeyParameters** out) {
  if (info.kind != PKI_KEY_NATIONAL) return PKI_E_INVALID_ARG;
  Reader r(info.parameters.data(), info.parameters.size()), seq;
  if (!r.EnterSequence(seq) || !r.AtEnd()) return PKI_E_BAD_ENCODING;
  Ref<NationalParameters> p(new NationalParameters);
  // Keeps the encoding as it came, so GetParameters returns the very bytes of the key info and not
  // a new encoding.
  p->encoded = info.parameters;
  bool le = info.algorithm == oids::kDstu4145Le;
  if (seq.PeekTag(der::Universal(der::kOid))) {
    std::string curve;
    if (!seq.ReadOid(curve)) return PKI_E_BAD_ENCODING;
    // A well-formed OID outside the table is reported as unsupported, to tell an unknown curve
    // from broken DER.
    if (!NamedDstu4145Curve(curve, p->curve)) return PKI_E_NOT_SUPPORTED;
  } else if (!ParseEcBinary(seq, le, p->curve)) {
    return PKI_E_BAD_ENCODING;
  }
  p->curve.littleEndian = le;
  if (!seq.AtEnd()) {
    // The optional last element is the packed S-box; any length other than 64 is refused, as later
    // copies take 64 bytes without checking.
    if (!seq.ReadOctetString(p->dke) || p->dke.size() != 64) return PKI_E_BAD_ENCODING;
  }
  if (!seq.AtEnd()) return PKI_E_BAD_ENCODING;
  p->filled = true;
  p->publicKey = info.key;
  *out = p.Detach();
  return PKI_OK;
}

// Works for objects made by MakeNationalParameters, the one place that stores a public key. A null
// pointer or another implementation of the interface fails the cast and gives false.
bool PublicKeyOfParameters(IPKIKeyParameters* parameters, der::Bytes& key) {
  auto* p = dynamic_cast<NationalParameters*>(parameters);
  if (!p || p->publicKey.empty()) return false;
  key = p->publicKey;
  return true;
}

const AlgorithmParameterSet* DeviceSetOfParameters(IPKIKeyParameters* parameters) {
  auto* p = dynamic_cast<NationalParameters*>(parameters);
  // The key device is the set's second member.
  if (!p || !p->set[1]) return nullptr;
  // Points into the parameters object, so it holds as long as the caller keeps a reference, and a
  // later StoreSet changes what it shows.
  return reinterpret_cast<const AlgorithmParameterSet*>(p->set);
}

const AlgorithmParameterSet* KeptSetOfParameters(IPKIKeyParameters* parameters) {
  auto* p = dynamic_cast<NationalParameters*>(parameters);
  // One non-null member of the three is enough here, while DeviceSetOfParameters insists on the
  // second.
  if (!p || (!p->set[0] && !p->set[1] && !p->set[2])) return nullptr;
  return reinterpret_cast<const AlgorithmParameterSet*>(p->set);
}

DWORD CreateNationalParameters(DWORD iid, void** out) {
  Ref<NationalParameters> p(new NationalParameters);
  // QueryInterface takes the caller's reference, and the local Ref gives up its own on return.
  return p->QueryInterface(iid, out);
}

const char* NationalAlgorithm(const PKIDSTU4145Curve& curve) {
  return curve.littleEndian ? oids::kDstu4145Le : oids::kDstu4145Be;
}

bool NationalSignatureLittleEndian(const std::string& signatureOid) { return signatureOid != oids::kDstu4145Be; }

namespace {

// The low `bytes` bytes of a right-aligned big-endian field, in the curve's order.
Bytes FieldBytes(const BYTE field[72], size_t bytes, bool littleEndian) {
  // Takes the tail of the field, so bytes must not exceed 72. For m = 163 that is 21 bytes,
  // indexes 51 to 71.
  Bytes v(field + 72 - bytes, field + 72);
  if (littleEndian) std::reverse(v.begin(), v.end());
  return v;
}

}  // namespace

bool EncodeNationalParameters(const PKIDSTU4145Curve& c, const Bytes& dke, Bytes& out) {
  if (!dke.empty() && dke.size() != 64) return false;
  std::vector<Bytes> parts;
  std::string oid(c.oid, strnlen(c.oid, sizeof c.oid));
  // For a named curve the OID alone is written; it must be in the table, and the numbers in c are
  // not looked at.
  if (!oid.empty()) {
    PKIDSTU4145Curve named;
    if (!NamedDstu4145Curve(oid, named)) return false;
    parts.push_back(der::EncodeOidElement(oid));
  } else {
    // Explicit parameters only in polynomial basis.
    if (c.normalBasis || c.m < 100 || c.m > 600 || (c.a != 0 && c.a != 1)) return false;
    std::vector<Bytes> field{der::EncodeInteger(c.m)};
    if (c.k[1] == 0 && c.k[2] == 0) {
      if (c.k[0] == 0 || c.k[0] >= c.m) return false;
      field.push_back(der::EncodeInteger(c.k[0]));
    } else {
      // The record holds the exponents from the highest down and DER takes them from the lowest
      // up: 7, 6, 3 are written as 3, 6, 7. Strict order also rules out duplicates.
      if (!(c.k[0] < c.m && c.k[1] < c.k[0] && c.k[2] < c.k[1] && c.k[2] > 0)) return false;
      field.push_back(der::EncodeSequence(
          {der::EncodeInteger(c.k[2]), der::EncodeInteger(c.k[1]), der::EncodeInteger(c.k[0])}));
    }
    // A field element takes m bits rounded up to bytes, so 72 bytes limit explicit curves to m =
    // 576 although the check above lets 600 pass.
    size_t bytes = (c.m + 7) / 8;
    if (bytes > 72) return false;
    size_t nStart = 0;
    while (nStart < 72 && c.n[nStart] == 0) ++nStart;
    if (nStart == 72) return false;
    parts.push_back(der::EncodeSequence({der::EncodeSequence(field), der::EncodeInteger(c.a),
                                         der::EncodeOctetString(FieldBytes(c.b, bytes, c.littleEndian)),
                                         der::EncodeUnsignedInteger(c.n + nStart, 72 - nStart),
                                         der::EncodeOctetString(FieldBytes(c.basePoint, bytes, c.littleEndian))}));
  }
  // Left out when empty, which a reader of the parameters takes as the default S-box.
  if (!dke.empty()) parts.push_back(der::EncodeOctetString(dke));
  out = der::EncodeSequence(parts);
  return true;
}

namespace {

struct EcCurve {
  const char* name;
  const char* oid;
  DWORD bits;
  DWORD hashBits;
  const char *p, *a, *b, *gx, *gy, *n;
};
const EcCurve kEcCurves[] = {
#include "EcCurves.inc"
};

Bytes FromHex(const char* hex) {
  Bytes out;
  size_t n = strlen(hex);
  auto v = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  size_t i = 0;
  // An odd count of digits makes the first one a byte of its own: "ABC" gives 0A BC.
  if (n % 2) out.push_back((uint8_t)v(hex[i++]));
  for (; i < n; i += 2) out.push_back((uint8_t)(v(hex[i]) * 16 + v(hex[i + 1])));
  return out;
}

bool PutNumber(const Bytes& be, uint32_t words, uint8_t* field, size_t fieldSize) {
  // Clears the full field first, so bytes beyond the words in use are zero and equal domains
  // compare equal byte for byte.
  memset(field, 0, fieldSize);
  if (words * 4 > fieldSize) return false;
  return intl::WordsFromBigEndian(be.data(), be.size(), words, field);
}

bool FillDomain(DWORD bits, const Bytes& p, const Bytes& a, const Bytes& b, const Bytes& gx, const Bytes& gy,
                const Bytes& n, BYTE out[540]) {
  if (bits < 160 || bits > INTL_EC_MAX_FIELD_BITS) return false;
  IntlECDSAParameters d;
  memset(&d, 0, sizeof d);
  d.dwFieldTag = INTL_ECDSA_PRIME_FIELD_TAG + (uint32_t)bits;
  // The width of the prime field sets the word count for all six numbers, the order n included.
  uint32_t w = intl::WordCount((uint32_t)bits);
  if (!PutNumber(p, w, d.bP, sizeof d.bP) || !PutNumber(a, w, d.bA, sizeof d.bA) ||
      !PutNumber(b, w, d.bB, sizeof d.bB) || !PutNumber(gx, w, d.bGx, sizeof d.bGx) ||
      !PutNumber(gy, w, d.bGy, sizeof d.bGy) || !PutNumber(n, w, d.bN, sizeof d.bN))
    return false;
  // Derived from the field size and not from a curve's name, so explicit and named parameters of
  // one curve lead to the same record.
  d.dwHashBits = (uint32_t)EcHashBitsOfFieldSize(bits);
  memcpy(out, &d, sizeof d);
  return true;
}

// Counts significant bits of a big-endian number of any length: 00 01 FF gives 16 less 7, which is
// 9. Empty or zero input gives 0.
size_t BitsOf(const Bytes& be) {
  size_t i = 0;
  while (i < be.size() && be[i] == 0) ++i;
  if (i == be.size()) return 0;
  size_t bits = (be.size() - i) * 8;
  for (uint8_t c = be[i]; !(c & 0x80); c <<= 1) --bits;
  return bits;
}

// RFC 3279 ECParameters with a prime field.
bool ExplicitEcDomain(Reader& seq, BYTE out[540]) {
  int64_t version = 0;
  Reader field, curve;
  std::string fieldType;
  Element p, n;
  Bytes a, b, base;
  if (!seq.ReadSmallInteger(version) || version != 1 || !seq.EnterSequence(field) || !field.ReadOid(fieldType) ||
      fieldType != "1.2.840.10045.1.1" || !field.ReadIntegerBytes(p) || !field.AtEnd() || !seq.EnterSequence(curve) ||
      !curve.ReadOctetString(a) || !curve.ReadOctetString(b))
    return false;
  // The optional seed must be well formed but is otherwise ignored, as the domain record has no
  // use for it here.
  if (!curve.AtEnd()) {
    Bytes seed;
    int unused = 0;
    if (!curve.ReadBitString(seed, unused) || !curve.AtEnd()) return false;
  }
  if (!seq.ReadOctetString(base) || !seq.ReadIntegerBytes(n)) return false;
  if (!seq.AtEnd()) {
    int64_t cofactor = 0;
    if (!seq.ReadSmallInteger(cofactor) || cofactor != 1 || !seq.AtEnd()) return false;  // the provider's curves have cofactor 1
  }
  Bytes pb(p.content, p.content + p.length), nb(n.content, n.content + n.length);
  size_t bits = BitsOf(pb);
  size_t coord = (bits + 7) / 8;
  // Requires the uncompressed form, 04 followed by both coordinates at full width: a 521-bit prime
  // gives 66 bytes each and 133 in all. The length test comes first, so an empty string is not
  // indexed.
  if (base.size() != 1 + 2 * coord || base[0] != 0x04) return false;
  Bytes gx(base.begin() + 1, base.begin() + 1 + coord), gy(base.begin() + 1 + coord, base.end());
  return FillDomain((DWORD)bits, pb, a, b, gx, gy, nb, out);
}

}  // namespace

DWORD EcHashBitsOfFieldSize(DWORD bits) {
  // Takes the first row at least as large as the field, so the table must run from small to large;
  // sizes beyond the last row use that row's value.
  for (const auto& c : kEcCurves)
    if (c.bits >= bits) return c.hashBits;
  return kEcCurves[sizeof kEcCurves / sizeof kEcCurves[0] - 1].hashBits;
}

bool EcDomainOfParameters(const Bytes& parameters, BYTE domain[540]) {
  Reader r(parameters.data(), parameters.size());
  if (r.PeekTag(der::Universal(der::kOid))) {
    std::string oid;
    // Nothing may follow the OID, just as the explicit form below must fill the parameters
    // completely.
    if (!r.ReadOid(oid) || !r.AtEnd()) return false;
    for (const auto& c : kEcCurves)
      if (oid == c.oid)
        return FillDomain(c.bits, FromHex(c.p), FromHex(c.a), FromHex(c.b), FromHex(c.gx), FromHex(c.gy),
                          FromHex(c.n), domain);
    return false;
  }
  Reader seq;
  return r.EnterSequence(seq) && r.AtEnd() && ExplicitEcDomain(seq, domain);
}

}  // namespace asn

namespace asn {

// Builds the record of each known curve and compares all 540 bytes, so a curve given by explicit
// numbers is recognised too. The result points to static text, or is null when no curve matches.
const char* EcCurveOidOfDomain(const BYTE domain[540]) {
  BYTE named[540];
  for (const auto& c : kEcCurves)
    if (EcDomainOfParameters(der::EncodeOidElement(c.oid), named) && memcmp(named, domain, sizeof named) == 0)
      return c.oid;
  return nullptr;
}

}  // namespace asn
