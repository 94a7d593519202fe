/*
 * Holds a certificate revocation list as parsed fields plus one block of encoded entries, and lets
 * callers read, build, sign, verify and search it. Decoding fills the value and records a span per
 * entry. An entry is parsed in full when it is fetched, and comes back as a separate object.
 * Setters check their input first, then call Changed, which drops the signature and the serial
 * index, and then store. A new list has to be decoded or initialised before its other methods
 * work, and needs an issuer and an issue date before signing. The small value objects carry
 * numbers, reasons and dates across the interface.
 */
#include "Crl.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "CmsCommon.h"
#include "Extensions.h"
#include "KeyInfo.h"
#include "SignedObject.h"

namespace asn {

namespace {

using der::Bytes;
using der::Element;
using der::Reader;

namespace crloids {
// Dotted text, because extensions are matched by comparing their oid string with these.
constexpr const char* kCRLNumber = "2.5.29.20";
constexpr const char* kReasonCode = "2.5.29.21";
constexpr const char* kInvalidityDate = "2.5.29.24";
constexpr const char* kDeltaCRLIndicator = "2.5.29.27";
constexpr const char* kIssuingDistributionPoint = "2.5.29.28";
}  // namespace crloids

// A value that is exactly one element of tag `t`.
bool WholeElement(const Bytes& v, const der::Tag& t, Element& e) {
  Reader r(v.data(), v.size());
  // Bytes left after the element make this fail. The element points into v, so v has to outlive
  // it.
  return r.Expect(t, e) && r.AtEnd();
}

// INTEGER content as a 20-byte number: non-negative, at most 20 bytes.
bool NumberTo20(const uint8_t* p, size_t n, BYTE number[20]) {
  // The sign bit is tested before zeros are dropped: 00 80 is 128 and passes, while 80 alone is a
  // negative INTEGER and is refused.
  if (n == 0 || (p[0] & 0x80)) return false;
  while (n > 1 && p[0] == 0) ++p, --n;
  // Measured after the leading zeros are gone, so a 21-byte content of 00 followed by a 20-byte
  // number with its top bit set still fits.
  if (n > 20) return false;
  memset(number, 0, 20);
  // Right-aligned, big-endian: content 01 02 ends up in bytes 18 and 19, with zeros before it.
  memcpy(number + 20 - n, p, n);
  return true;
}

// The magnitude of a serial for ordering: leading zero bytes dropped.
struct SerialKey {
  // Borrowed from the encoded entries or the caller's buffer, so a key must not outlive the bytes
  // it was made from.
  const uint8_t* p;
  size_t n;
};
// Brings the two forms of a serial together: a fixed 20-byte array padded with zeros and the
// INTEGER content of an entry, which may start with a sign byte. One byte is kept even for zero,
// so twenty zero bytes become the single byte 00 and match an entry with serial 0.
SerialKey KeyOf(const uint8_t* p, size_t n) {
  while (n > 1 && p[0] == 0) ++p, --n;
  return {p, n};
}
int Compare(const SerialKey& a, const SerialKey& b) {
  // With leading zeros dropped, more bytes means a larger number, so the bytes need comparing only
  // at equal length. 02 sorts before 01 00, though its first byte is larger.
  if (a.n != b.n) return a.n < b.n ? -1 : 1;
  return memcmp(a.p, b.p, a.n);
}

// The length and first seven bytes of a serial as one number that orders
// as Compare does, up to ties between serials sharing them.
uint64_t PrefixOf(const SerialKey& k) {
  // The length takes the top byte so that it outranks the serial bytes, just as Compare looks at
  // length first.
  uint64_t v = (uint64_t)(k.n < 255 ? k.n : 255) << 56;
  // The first byte goes to bits 48 to 55, the next below it, down to bit 0 for the seventh. Serial
  // 01 02 gives 0x0201020000000000; places with no byte stay zero.
  for (size_t i = 0; i < 7 && i < k.n; ++i) v |= (uint64_t)k.p[i] << (48 - 8 * i);
  return v;
}

// A 20-byte big-endian number used for both the list's own number and the delta base. It starts
// unset, which is kept apart from a number equal to zero.
class CrlNumber : public RefCounted<IPKICRLNumber> {
 public:
  CrlNumber() = default;
  explicit CrlNumber(const BYTE number[20]) : m_set(true) { memcpy(m_number, number, 20); }
  DWORD GetNumber(BYTE number[20]) override {
    if (!number) return PKI_E_INVALID_ARG;
    if (!m_set) return PKI_E_EMPTY;
    memcpy(number, m_number, 20);
    return PKI_OK;
  }
  DWORD SetNumber(const PKIBlob* number) override {
    // One to 20 bytes are accepted and taken as unsigned, so a set top bit does not make the
    // number negative. A refused call leaves the old number in place.
    if (!number || !number->data || number->length == 0 || number->length > 20) return PKI_E_INVALID_ARG;
    memset(m_number, 0, 20);
    memcpy(m_number + 20 - number->length, number->data, number->length);
    m_set = true;
    return PKI_OK;
  }

 private:
  bool m_set = false;
  BYTE m_number[20] = {};
};

// A reason code with a flag for "not set yet", needed because 0 is itself a valid code. The
// constructor does not check its argument; the code it gets from CrlEntry was checked by SetReason
// or by the entry decoder.
class CrlReason : public RefCounted<IPKICRLReason> {
 public:
  CrlReason() = default;
  explicit CrlReason(DWORD reason) : m_reason(reason), m_set(true) {}
  DWORD GetReason(DWORD* reason) override {
    if (!reason) return PKI_E_INVALID_ARG;
    if (!m_set) return PKI_E_EMPTY;
    *reason = m_reason;
    return PKI_OK;
  }
  DWORD SetReason(DWORD reason) override {
    // RFC 5280 leaves 7 unused and ends the list at 10. The entry decoder applies the same limits,
    // so a change here has to be made there too.
    if (reason > 10 || reason == 7) return PKI_E_INVALID_ARG;
    m_reason = reason;
    m_set = true;
    return PKI_OK;
  }

 private:
  DWORD m_reason = 0;
  bool m_set = false;
};

class InvalidityDate : public RefCounted<IPKIInvalidityDate> {
 public:
  InvalidityDate() = default;
  explicit InvalidityDate(const der::Time& t) : m_time(t), m_set(true) {}
  DWORD GetTime(SYSTEMTIME* time) override {
    if (!time) return PKI_E_INVALID_ARG;
    if (!m_set) return PKI_E_EMPTY;
    TimeToSystemTime(m_time, time);
    return PKI_OK;
  }
  DWORD SetTime(const SYSTEMTIME* time) override {
    if (!time) return PKI_E_INVALID_ARG;
    m_time = cms::FromSystemTime(*time);
    m_time.generalized = true;  // RFC 5280 5.3.2: always GeneralizedTime
    m_set = true;
    return PKI_OK;
  }

 private:
  der::Time m_time;
  bool m_set = false;
};

// Read-only list of distribution point names, taken from an encoded extension value. Until a
// Decode succeeds both getters answer PKI_E_EMPTY.
class CrlPoints : public RefCounted<IPKICRLPoints> {
 public:
  DWORD GetCount(DWORD* count) override { return m_names ? m_names->GetCount(count) : (DWORD)PKI_E_EMPTY; }
  DWORD GetEntry(DWORD index, DWORD* kind, LPWSTR text, DWORD* chars) override {
    return m_names ? m_names->GetEntry(index, kind, text, chars) : (DWORD)PKI_E_EMPTY;
  }
  DWORD Decode(const PKIBlob* value) override {
    return Guarded([&]() -> DWORD {
      if (!value || !value->data) return PKI_E_INVALID_ARG;
      // Parsed into a local first, so a bad value leaves the names of an earlier Decode as they
      // were.
      Ref<IPKIGeneralNames> names;
      DWORD r = ParseDistributionPoints(Bytes(value->data, value->data + value->length), names.out());
      if (r) return r;
      m_names = std::move(names);
      return PKI_OK;
    });
  }

 private:
  Ref<IPKIGeneralNames> m_names;
};

// The object form of one entry, working on its own CrlEntryValue. Editing an entry fetched from a
// list does not change that list; AddEntry encodes the entry's state at the time of the call.
class CrlEntry : public RefCounted<IPKICRLEntry> {
 public:
  CrlEntry() = default;
  // A decoded entry had both a serial and a date, as the decoder fails without them, so both flags
  // can be set here.
  explicit CrlEntry(CrlEntryValue v) : m_value(std::move(v)), m_hasSerial(true), m_hasDate(true) {}

  DWORD GetSerialNumber(BYTE serial[20]) override {
    if (!serial) return PKI_E_INVALID_ARG;
    if (!m_hasSerial) return PKI_E_EMPTY;
    // A serial that cannot be turned into the 20-byte form is reported with its own error, so the
    // caller can tell it from a missing one.
    return cms::SerialTo20(m_value.serial, serial) ? (DWORD)PKI_OK : (DWORD)PKI_E_LONG_FORM;
  }
  DWORD SetSerialNumber(const BYTE serial[20]) override {
    return Guarded([&]() -> DWORD {
      if (!serial) return PKI_E_INVALID_ARG;
      m_value.serial = cms::SerialFrom20(serial);
      m_hasSerial = true;
      return PKI_OK;
    });
  }
  DWORD GetRevocationDate(SYSTEMTIME* time) override {
    if (!time) return PKI_E_INVALID_ARG;
    if (!m_hasDate) return PKI_E_EMPTY;
    TimeToSystemTime(m_value.revocationDate, time);
    return PKI_OK;
  }
  DWORD SetRevocationDate(const SYSTEMTIME* time) override {
    if (!time) return PKI_E_INVALID_ARG;
    m_value.revocationDate = cms::FromSystemTime(*time);
    m_hasDate = true;
    return PKI_OK;
  }
  // Hands out a new object holding a copy of the code. Changing that object has no effect on the
  // entry until it is passed to SetReason.
  DWORD GetReason(IPKICRLReason** reason) override {
    return Guarded([&]() -> DWORD {
      if (!reason) return PKI_E_INVALID_ARG;
      *reason = nullptr;
      if (m_value.reason < 0) return PKI_E_ABSENT;
      *reason = new CrlReason((DWORD)m_value.reason);
      return PKI_OK;
    });
  }
  DWORD SetReason(IPKICRLReason* reason) override {
    // A null object removes the reason: -1 makes Encode leave the extension out. An object that
    // has no code yet is an error instead, and the old reason stays.
    if (!reason) {
      m_value.reason = -1;
      return PKI_OK;
    }
    DWORD code = 0, r = reason->GetReason(&code);
    if (r) return r;
    m_value.reason = (int)code;
    return PKI_OK;
  }
  DWORD GetInvalidityDate(IPKIInvalidityDate** date) override {
    return Guarded([&]() -> DWORD {
      if (!date) return PKI_E_INVALID_ARG;
      *date = nullptr;
      if (!m_value.hasInvalidityDate) return PKI_E_ABSENT;
      *date = new InvalidityDate(m_value.invalidityDate);
      return PKI_OK;
    });
  }
  DWORD SetInvalidityDate(IPKIInvalidityDate* date) override {
    if (!date) {
      m_value.hasInvalidityDate = false;
      return PKI_OK;
    }
    SYSTEMTIME st;
    DWORD r = date->GetTime(&st);
    if (r) return r;
    m_value.invalidityDate = cms::FromSystemTime(st);
    // Set again here because the date came through SYSTEMTIME, which cannot carry the flag, and
    // the decoder refuses an invalidity date in the other form.
    m_value.invalidityDate.generalized = true;
    m_value.hasInvalidityDate = true;
    return PKI_OK;
  }

  // AddEntry asks this first, since an entry without a serial or a date has no valid encoding.
  bool Complete() const { return m_hasSerial && m_hasDate; }
  const CrlEntryValue& Value() const { return m_value; }

 private:
  CrlEntryValue m_value;
  bool m_hasSerial = false, m_hasDate = false;
};

// The bounds of one entry: SEQUENCE { INTEGER, Time, Extensions OPTIONAL },
// and where its serial's content lies.
bool ScanEntry(const Element& e, size_t& serialOffset, size_t& serialLength) {
  Reader r(e.content, e.length);
  Element serial, ext;
  der::Time t;
  if (!r.ReadIntegerBytes(serial) || !der::ReadTime(r, t)) return false;
  // The extensions are checked just as one SEQUENCE with nothing after it; their content is not
  // read here. A list can therefore decode well and still give PKI_E_BAD_ENCODING from GetEntry
  // for an entry with, say, reason code 7.
  if (!r.AtEnd() && (!r.Expect(der::SequenceTag(), ext) || !r.AtEnd())) return false;
  // Counted from the entry's own first byte, header included. With one-byte lengths, 30 len 02 len
  // comes before the serial, so the offset is 4; callers add the place of the entry in the block.
  serialOffset = (size_t)(serial.content - e.whole);
  serialLength = serial.length;
  return true;
}

}  // namespace

// Parses one whole entry into a local and moves it over this object at the end, so a failure
// changes nothing. Bytes after the entry are refused.
bool CrlEntryValue::Decode(const uint8_t* p, size_t n) {
  CrlEntryValue v;
  Reader outer(p, n), r;
  Element serial;
  if (!outer.EnterSequence(r) || !outer.AtEnd() || !r.ReadIntegerBytes(serial) || !der::ReadTime(r, v.revocationDate))
    return false;
  v.serial.assign(serial.content, serial.content + serial.length);
  if (!r.AtEnd()) {
    std::vector<Extension> exts;
    if (!ReadExtensionList(r, exts) || !r.AtEnd()) return false;
    for (auto& x : exts) {
      if (x.oid == crloids::kReasonCode) {
        Element e;
        // The value must be a single ENUMERATED byte from 0 to 10 other than 7. Anything else
        // fails the whole entry rather than dropping the reason.
        if (!WholeElement(x.value, der::Universal(der::kEnumerated), e) || e.length != 1 || e.content[0] > 10 ||
            e.content[0] == 7)
          return false;
        v.reason = e.content[0];
      } else if (x.oid == crloids::kInvalidityDate) {
        Reader t(x.value.data(), x.value.size());
        if (!der::ReadTime(t, v.invalidityDate) || !t.AtEnd() || !v.invalidityDate.generalized) return false;
        v.hasInvalidityDate = true;
      } else {
        // Kept with oid, critical flag and value so that Encode can write them back.
        v.others.push_back(std::move(x));
      }
    }
  }
  *this = std::move(v);
  return true;
}

// Writes the reason and the invalidity date first, as non-critical, and then the kept extensions.
// An entry that had them in another order therefore does not encode back to the same bytes. With
// no extensions at all the optional SEQUENCE is left out.
Bytes CrlEntryValue::Encode() const {
  std::vector<Bytes> items{der::Encode(der::Universal(der::kInteger), serial), der::EncodeTime(revocationDate)};
  std::vector<Extension> exts;
  if (reason >= 0) {
    uint8_t code = (uint8_t)reason;
    exts.push_back({crloids::kReasonCode, false, der::Encode(der::Universal(der::kEnumerated), &code, 1)});
  }
  if (hasInvalidityDate) exts.push_back({crloids::kInvalidityDate, false, der::EncodeTime(invalidityDate)});
  exts.insert(exts.end(), others.begin(), others.end());
  if (!exts.empty()) items.push_back(EncodeExtensionList(exts));
  return der::EncodeSequence(items);
}

// Reads the list front to back, telling optional fields apart by the tag that comes next. It works
// on a local, so this object keeps its old content when the input is refused.
bool CrlValue::Decode(const uint8_t* p, size_t n) {
  // Checks the whole input as DER before any field is read, since the signed part is later rebuilt
  // from the parsed fields.
  if (!der::ValidateSingle(p, n, der::Rules::DER)) return false;
  CrlValue v;
  Reader r(p, n), crl, tbs;
  if (!r.EnterSequence(crl) || !crl.EnterSequence(tbs)) return false;
  // The struct starts at 1 for newly built lists, so it has to be reset for input where the field
  // is missing.
  v.version = 0;
  if (tbs.PeekTag(der::Universal(der::kInteger))) {
    if (!tbs.ReadSmallInteger(v.version) || v.version != 1) return false;  // only v2 writes it
  }
  Element e;
  if (!tbs.Expect(der::SequenceTag(), e)) return false;
  // Kept as raw bytes, header included, for the comparison with the outer algorithm and for
  // writing back unchanged.
  v.tbsSignatureAlgorithm = e.Raw();
  if (!v.issuer.Decode(tbs) || !der::ReadTime(tbs, v.thisUpdate)) return false;
  if (tbs.PeekTag(der::Universal(der::kUtcTime)) || tbs.PeekTag(der::Universal(der::kGeneralizedTime))) {
    if (!der::ReadTime(tbs, v.nextUpdate)) return false;
    v.hasNextUpdate = true;
  }
  // No clash with the list extensions, which sit under a [0] tag. An entry list that is present
  // but empty is refused; a list without revoked certificates leaves the field out.
  if (tbs.PeekTag(der::SequenceTag())) {
    Element list;
    if (!tbs.Expect(der::SequenceTag(), list) || list.length == 0) return false;
    // Copied before scanning, so that the spans are offsets into the block this object owns and
    // stay valid when the value is moved.
    v.entries.assign(list.content, list.content + list.length);
    Reader items(v.entries.data(), v.entries.size());
    while (!items.AtEnd()) {
      Element entry;
      size_t so = 0, sl = 0;
      if (!items.Expect(der::SequenceTag(), entry) || !ScanEntry(entry, so, sl)) return false;
      // For an entry at 100 whose serial content starts 4 bytes in, offset is 100 and serialOffset
      // 104: both count from the start of the block.
      uint32_t offset = (uint32_t)(entry.whole - v.entries.data());
      v.spans.push_back({offset, (uint32_t)entry.wholeLength, offset + (uint32_t)so, (uint32_t)sl});
    }
  }
  Reader extWrap;
  if (tbs.Enter(der::Context(0, true), extWrap)) {
    // Extensions are accepted only together with the v2 version field.
    if (v.version != 1 || !ReadExtensionList(extWrap, v.extensions) || !extWrap.AtEnd()) return false;
  }
  if (!tbs.AtEnd()) return false;
  if (!crl.Expect(der::SequenceTag(), e)) return false;
  v.signatureAlgorithm = e.Raw();
  // The algorithm inside the signed part must match the outer one byte for byte. Otherwise the
  // outer, unsigned copy could name a different algorithm from the one that was signed.
  if (v.signatureAlgorithm != v.tbsSignatureAlgorithm) return false;
  Reader alg(e.content, e.length);
  int unused = 0;
  if (!alg.ReadOid(v.signatureOid) || !crl.ReadBitString(v.signature, unused) || unused != 0 || !crl.AtEnd())
    return false;
  *this = std::move(v);
  return true;
}

// Rebuilds the signed part from the fields. The verify methods run over this result, so a field
// that did not encode back to the bytes it was read from would make a good signature fail.
Bytes CrlValue::EncodeTbs() const {
  std::vector<Bytes> items;
  if (version != 0) items.push_back(der::EncodeInteger(version));
  items.push_back(tbsSignatureAlgorithm);
  items.push_back(issuer.Encode());
  items.push_back(der::EncodeTime(thisUpdate));
  if (hasNextUpdate) items.push_back(der::EncodeTime(nextUpdate));
  // The block already holds complete entries back to back, so it needs just one SEQUENCE header
  // and no work per entry.
  if (!entries.empty()) items.push_back(der::Encode(der::SequenceTag(), entries));
  if (!extensions.empty()) items.push_back(der::Encode(der::Context(0, true), EncodeExtensionList(extensions)));
  return der::EncodeSequence(items);
}

Bytes CrlValue::Encode() const {
  return der::EncodeSequence(
      {EncodeTbs(), signatureAlgorithm, der::EncodeBitString(signature.data(), signature.size(), 0)});
}

const Extension* CrlValue::Find(const char* oid) const {
  for (const auto& x : extensions)
    if (x.oid == oid) return &x;
  return nullptr;
}

// Replaces the value in place, so the extension keeps its position in the list, or appends it when
// the oid is new. It does not drop the signature; callers run Changed first.
void CrlValue::Put(const char* oid, bool critical, Bytes value) {
  for (auto& x : extensions) {
    if (x.oid == oid) {
      x.critical = critical;
      x.value = std::move(value);
      return;
    }
  }
  extensions.push_back({oid, critical, std::move(value)});
}

// Wraps a method body so that it runs under Guarded and answers PKI_E_EMPTY until the list is
// decoded or initialised. It is variadic because commas in a body, as in a braced list, would
// otherwise split it into several macro arguments.
#define CRL_GUARD(...)                \
  Guarded([&]() -> DWORD {            \
    if (!m_ready) return PKI_E_EMPTY; \
    __VA_ARGS__                       \
  })

// Setters call this after their checks and before they store, so a refused call leaves a signed
// list signed.
void Crl::Changed() {
  m_value.signature.clear();
  std::lock_guard<std::mutex> lock(m_indexLock);
  m_sorted.clear();
  m_prefixes.clear();
  m_indexed = false;
}

DWORD Crl::Encode(PKIBlob* out) {
  return CRL_GUARD({
    if (!out) return PKI_E_INVALID_ARG;
    if (m_value.signature.empty()) return PKI_E_EMPTY;  // never hand out an unsigned CRL
    Bytes b = m_value.Encode();
    return BlobFromBytes(b.data(), b.size(), out);
  });
}

// The input is parsed before Changed runs, so a bad blob leaves the earlier list, its signature
// and its index in place.
DWORD Crl::Decode(const PKIBlob* in) {
  return Guarded([&]() -> DWORD {
    if (!in || !in->data) return PKI_E_INVALID_ARG;
    CrlValue v;
    if (!v.Decode(in->data, in->length)) return PKI_E_BAD_ENCODING;
    Changed();
    m_value = std::move(v);
    m_ready = true;
    return PKI_OK;
  });
}

// Starts an empty, unsigned v2 list and discards what was there. The options pointer is required
// and must point to 0.
DWORD Crl::Initialize(const DWORD* options) {
  return Guarded([&]() -> DWORD {
    if (!options || *options != 0) return PKI_E_INVALID_ARG;
    Changed();
    m_value = CrlValue();
    m_ready = true;
    return PKI_OK;
  });
}

DWORD Crl::GetIssuerName(LPWSTR text, DWORD* chars) {
  return CRL_GUARD({ return CopyWide(m_value.issuer.Text(), text, chars); });
}

DWORD Crl::GetIssuerNameObject(IPKIName** name) {
  return CRL_GUARD({
    if (!name) return PKI_E_INVALID_ARG;
    *name = new Name(m_value.issuer);
    return PKI_OK;
  });
}

// Copies the name before Changed, so a failure while copying does not cost the signature.
DWORD Crl::SetIssuerName(IPKIName* name) {
  return CRL_GUARD({
    if (!name) return PKI_E_INVALID_ARG;
    const NameValue* v = Name::ValueOf(name);
    if (!v) return PKI_E_INVALID_ARG;
    NameValue copy = *v;
    Changed();
    m_value.issuer = std::move(copy);
    return PKI_OK;
  });
}

// Year 0 stands for a date that was not set; Sign tests the same mark.
DWORD Crl::GetThisUpdate(SYSTEMTIME* time) {
  return CRL_GUARD({
    if (!time) return PKI_E_INVALID_ARG;
    if (m_value.thisUpdate.year == 0) return PKI_E_ABSENT;
    TimeToSystemTime(m_value.thisUpdate, time);
    return PKI_OK;
  });
}

DWORD Crl::SetThisUpdate(const SYSTEMTIME* time) {
  return CRL_GUARD({
    if (!time) return PKI_E_INVALID_ARG;
    Changed();
    m_value.thisUpdate = cms::FromSystemTime(*time);
    return PKI_OK;
  });
}

DWORD Crl::GetNextUpdate(SYSTEMTIME* time) {
  return CRL_GUARD({
    if (!time) return PKI_E_INVALID_ARG;
    if (!m_value.hasNextUpdate) return PKI_E_ABSENT;
    TimeToSystemTime(m_value.nextUpdate, time);
    return PKI_OK;
  });
}

// A null time removes the field, which is optional, and this too drops the signature.
DWORD Crl::SetNextUpdate(const SYSTEMTIME* time) {
  return CRL_GUARD({
    Changed();
    m_value.hasNextUpdate = time != nullptr;
    if (time) m_value.nextUpdate = cms::FromSystemTime(*time);
    return PKI_OK;
  });
}

DWORD Crl::GetEntryCount(DWORD* count) {
  return CRL_GUARD({
    if (!count) return PKI_E_INVALID_ARG;
    *count = (DWORD)m_value.spans.size();
    return PKI_OK;
  });
}

// Decodes the entry on request from its span. The index follows the order of the encoded list, not
// the sorted order.
DWORD Crl::GetEntry(DWORD index, IPKICRLEntry** entry) {
  return CRL_GUARD({
    if (!entry) return PKI_E_INVALID_ARG;
    *entry = nullptr;
    if (index >= m_value.spans.size()) return PKI_E_INDEX;
    const CrlValue::Span& s = m_value.spans[index];
    CrlEntryValue v;
    if (!v.Decode(m_value.entries.data() + s.offset, s.length)) return PKI_E_BAD_ENCODING;
    *entry = new CrlEntry(std::move(v));
    return PKI_OK;
  });
}

// Builds the index if needed, jumps by binary search to the first equal prefix, and then compares
// full serials. The cost of sorting falls on the first look-up after a change, so alternating
// AddEntry and FindEntry sorts again each time.
DWORD Crl::FindEntry(const BYTE serial[20], IPKICRLEntry** entry) {
  return CRL_GUARD({
    if (!serial || !entry) return PKI_E_INVALID_ARG;
    *entry = nullptr;
    const uint8_t* base = m_value.entries.data();
    const auto& spans = m_value.spans;
    auto keyAt = [&](uint32_t i) { return KeyOf(base + spans[i].serialOffset, spans[i].serialLength); };
    {
      std::lock_guard<std::mutex> lock(m_indexLock);
      if (!m_indexed) {
        // Entry numbers are sorted, not the entries, because the encoded block must keep its
        // order. Serials 05, 01 02 and 03 give m_sorted 2, 0, 1.
        m_sorted.resize(spans.size());
        for (uint32_t i = 0; i < m_sorted.size(); ++i) m_sorted[i] = i;
        // Stable: of two entries for one serial the first listed wins.
        std::stable_sort(m_sorted.begin(), m_sorted.end(),
                         [&](uint32_t a, uint32_t b) { return Compare(keyAt(a), keyAt(b)) < 0; });
        // Runs parallel to m_sorted: m_prefixes[i] belongs to entry m_sorted[i], so the two must
        // be rebuilt together.
        m_prefixes.resize(m_sorted.size());
        for (size_t i = 0; i < m_sorted.size(); ++i) m_prefixes[i] = PrefixOf(keyAt(m_sorted[i]));
        m_indexed = true;
      }
    }
    SerialKey want = KeyOf(serial, 20);
    uint64_t prefix = PrefixOf(want);
    for (size_t i = std::lower_bound(m_prefixes.begin(), m_prefixes.end(), prefix) - m_prefixes.begin();
         i < m_prefixes.size() && m_prefixes[i] == prefix; ++i) {
      // An equal prefix means equal length and the same first seven bytes, which long serials may
      // share, so the full bytes decide.
      int c = Compare(keyAt(m_sorted[i]), want);
      if (c == 0) return GetEntry(m_sorted[i], entry);
      // The run is in ascending order, so nothing after a larger serial can match.
      if (c > 0) break;
    }
    return PKI_E_ABSENT;
  });
}

// Accepts entry objects of this library's own class, with serial and date set. The new bytes go to
// the end of the block, and the span is made by the same scan that decoding uses, so added and
// decoded entries look alike to GetEntry and FindEntry. The size limit keeps the 32-bit offsets
// from overflowing.
DWORD Crl::AddEntry(IPKICRLEntry* entry) {
  return CRL_GUARD({
    CrlEntry* e = dynamic_cast<CrlEntry*>(entry);
    if (!e || !e->Complete()) return PKI_E_INVALID_ARG;
    Bytes enc = e->Value().Encode();
    size_t so = 0, sl = 0;
    Reader r(enc.data(), enc.size());
    Element el;
    if (!r.Expect(der::SequenceTag(), el) || !ScanEntry(el, so, sl)) return PKI_E_INVALID_ARG;
    if (m_value.entries.size() + enc.size() > 0x7FFFFFFF) return PKI_E_NO_MEMORY;
    Changed();
    uint32_t offset = (uint32_t)m_value.entries.size();
    m_value.entries.insert(m_value.entries.end(), enc.begin(), enc.end());
    m_value.spans.push_back({offset, (uint32_t)enc.size(), offset + (uint32_t)so, (uint32_t)sl});
    return PKI_OK;
  });
}

DWORD Crl::GetSignatureKind(DWORD* kind) {
  return CRL_GUARD({
    if (!kind) return PKI_E_INVALID_ARG;
    DWORD k = SignatureKindOfAlgorithm(m_value.signatureOid);
    if (!k) return PKI_E_NOT_SUPPORTED;
    *kind = k;
    return PKI_OK;
  });
}

// Common entry of the signing methods: checks that the required issue date and issuer are there,
// then passes the value and the caller's signing step to SignValue.
template <class F>
DWORD Crl::Sign(F sign) {
  return CRL_GUARD({
    if (m_value.thisUpdate.year == 0 || m_value.issuer.Empty()) return PKI_E_EMPTY;
    return SignValue(m_value, sign);
  });
}

DWORD Crl::SignNational(const BYTE* key, DWORD length, IPKIKeyParameters* parameters) {
  return Sign([&](const SignedPart& tbs, SignatureValue& s) { return SignNationalOver(tbs, key, length, parameters, s); });
}

DWORD Crl::SignDSTU7564(const BYTE* key, DWORD length, IPKIKeyParameters* parameters, DWORD hashBytes) {
  // The hash length is in bytes, for digests of 256, 384 or 512 bits. It is checked before the
  // list's own state, so a wrong length is reported even on an empty object.
  if (hashBytes != 32 && hashBytes != 48 && hashBytes != 64) return PKI_E_INVALID_ARG;
  return Sign([&](const SignedPart& tbs, SignatureValue& s) {
    return SignNationalOver(tbs, key, length, parameters, s, hashBytes);
  });
}

DWORD Crl::SignRSA(const BYTE* key, const uint32_t record[2]) {
  return Sign([&](const SignedPart& tbs, SignatureValue& s) { return SignRSAOver(tbs, key, record, s); });
}

DWORD Crl::SignECDSA(const BYTE* key, DWORD length, const BYTE* domain, DWORD bits) {
  return Sign([&](const SignedPart& tbs, SignatureValue& s) { return SignECDSAOver(tbs, key, length, domain, bits, s); });
}

// An unsigned or changed list gives PKI_E_EMPTY, which keeps "nothing to verify" apart from a
// failed check.
DWORD Crl::VerifyNational(const BYTE* key, DWORD length, IPKIKeyParameters* parameters) {
  return CRL_GUARD({
    if (m_value.signature.empty()) return PKI_E_EMPTY;
    return VerifyNationalOver(m_value.EncodeTbs(), m_value.signatureAlgorithm, m_value.signatureOid,
                              m_value.signature, key, length, parameters);
  });
}

DWORD Crl::VerifyRSA(const BYTE* key, DWORD length) {
  return CRL_GUARD({
    if (m_value.signature.empty()) return PKI_E_EMPTY;
    return VerifyRSAOver(m_value.EncodeTbs(), m_value.signatureAlgorithm, m_value.signatureOid, m_value.signature,
                         key, length);
  });
}

DWORD Crl::VerifyECDSA(const BYTE* key, DWORD length, const BYTE* domain) {
  return CRL_GUARD({
    if (m_value.signature.empty()) return PKI_E_EMPTY;
    return VerifyECDSAOver(m_value.EncodeTbs(), m_value.signatureAlgorithm, m_value.signatureOid, m_value.signature,
                           key, length, domain);
  });
}

DWORD Crl::GetAuthorityKeyIdentifier(IPKIKeyIdentifier** id) {
  return CRL_GUARD({
    if (!id) return PKI_E_INVALID_ARG;
    *id = nullptr;
    const Extension* x = m_value.Find(oids::kAuthorityKeyIdentifier);
    if (!x) return PKI_E_ABSENT;
    return ParseAuthorityKeyIdentifier(x->value, id);
  });
}

// Writes the key identifier alone, as [0] inside a SEQUENCE. An issuer and serial held in an
// earlier extension value are lost, since the value is replaced whole.
DWORD Crl::SetAuthorityKeyIdentifier(IPKIKeyIdentifier* id) {
  return CRL_GUARD({
    if (!id) return PKI_E_INVALID_ARG;
    Bytes value;
    DWORD r = KeyIdentifierBytes(id, value);
    if (r) return r;
    Changed();
    m_value.Put(oids::kAuthorityKeyIdentifier, false,
                der::EncodeSequence({der::Encode(der::Context(0, false), value)}));
    return PKI_OK;
  });
}

// Shared reader for the list number and the delta base, which have the same form. A missing
// extension gives PKI_E_ABSENT; a negative number, or one over 20 bytes, gives PKI_E_BAD_ENCODING.
DWORD Crl::NumberOf(const char* oid, IPKICRLNumber** number) {
  return CRL_GUARD({
    if (!number) return PKI_E_INVALID_ARG;
    *number = nullptr;
    const Extension* x = m_value.Find(oid);
    if (!x) return PKI_E_ABSENT;
    Element e;
    BYTE n[20];
    if (!WholeElement(x->value, der::Universal(der::kInteger), e) || !NumberTo20(e.content, e.length, n))
      return PKI_E_BAD_ENCODING;
    *number = new CrlNumber(n);
    return PKI_OK;
  });
}

// An unset number object returns its error before Changed, so the list stays as it was.
DWORD Crl::SetNumberOf(const char* oid, IPKICRLNumber* number) {
  return CRL_GUARD({
    if (!number) return PKI_E_INVALID_ARG;
    BYTE n[20];
    DWORD r = number->GetNumber(n);
    if (r) return r;
    Changed();
    // The delta indicator is critical (RFC 5280 5.2.4).
    m_value.Put(oid, strcmp(oid, crloids::kDeltaCRLIndicator) == 0, der::EncodeUnsignedInteger(n, 20));
    return PKI_OK;
  });
}

DWORD Crl::GetCRLNumber(IPKICRLNumber** number) { return NumberOf(crloids::kCRLNumber, number); }
DWORD Crl::SetCRLNumber(IPKICRLNumber* number) { return SetNumberOf(crloids::kCRLNumber, number); }
DWORD Crl::GetDeltaIndicator(IPKICRLNumber** baseNumber) { return NumberOf(crloids::kDeltaCRLIndicator, baseNumber); }
DWORD Crl::SetDeltaIndicator(IPKICRLNumber* baseNumber) {
  return SetNumberOf(crloids::kDeltaCRLIndicator, baseNumber);
}

// Both outputs are optional, and the flags are written only once the whole extension has been
// read. A list of names is returned even when the extension names no point; it is then empty.
DWORD Crl::GetIssuingDistributionPoint(IPKIGeneralNames** names, DWORD* flags) {
  return CRL_GUARD({
    if (names) *names = nullptr;
    const Extension* x = m_value.Find(crloids::kIssuingDistributionPoint);
    if (!x) return PKI_E_ABSENT;
    Reader r(x->value.data(), x->value.size()), seq;
    if (!r.EnterSequence(seq) || !r.AtEnd()) return PKI_E_BAD_ENCODING;
    std::vector<GeneralName> list;
    Reader dpName;
    if (seq.Enter(der::Context(0, true), dpName)) {
      Reader full;
      // The point's name is a choice: [0] holds full names, [1] a name relative to the issuer. The
      // relative form is accepted but adds nothing to the list.
      if (dpName.Enter(der::Context(0, true), full)) {
        if (!ReadGeneralNames(full, list)) return PKI_E_BAD_ENCODING;
      } else {
        Element rel;
        if (!dpName.Expect(der::Context(1, true), rel)) return PKI_E_BAD_ENCODING;
      }
      if (!dpName.AtEnd()) return PKI_E_BAD_ENCODING;
    }
    DWORD f = 0;
    // [1] user, [2] CA, [3] reasons, [4] indirect, [5] attribute certificates.
    static const struct {
      // The flag bits do not follow the tag order: tags 2 and 3 together give 0x12, and tags 1 and
      // 4 give 0x5.
      uint32_t tag;
      DWORD flag;
    } s_flags[] = {{1, 0x1}, {2, 0x2}, {3, 0x10}, {4, 0x4}, {5, 0x8}};
    for (const auto& b : s_flags) {
      Element e;
      // Tags are tried in ascending order, once each. A field that is repeated or out of order
      // stays unread and is caught by the end check after the loop.
      if (!seq.PeekTag(der::Context(b.tag, false))) continue;
      if (!seq.Read(e)) return PKI_E_BAD_ENCODING;
      if (b.tag == 3) {
        // Reports just that the reasons field is present; which reasons it lists is not passed on.
        f |= b.flag;
      } else {
        if (e.length != 1 || e.content[0] != 0xFF) return PKI_E_BAD_ENCODING;  // DER: TRUE only, FALSE left out
        f |= b.flag;
      }
    }
    if (!seq.AtEnd()) return PKI_E_BAD_ENCODING;
    if (flags) *flags = f;
    if (names) *names = MakeGeneralNames(std::move(list));
    return PKI_OK;
  });
}

DWORD Crl::GetFreshestCRL(IPKIGeneralNames** points) {
  return CRL_GUARD({
    if (!points) return PKI_E_INVALID_ARG;
    *points = nullptr;
    const Extension* x = m_value.Find(oids::kFreshestCRL);
    if (!x) return PKI_E_ABSENT;
    return ParseDistributionPoints(x->value, points);
  });
}

// Writes one distribution point per name. The names are encoded before the list is touched, so a
// failing name or an empty set leaves the old extension and the signature in place.
DWORD Crl::SetFreshestCRL(IPKIGeneralNames* points) {
  return CRL_GUARD({
    if (!points) return PKI_E_INVALID_ARG;
    DWORD count = 0, r = points->GetCount(&count);
    if (r) return r;
    std::vector<Bytes> dps;
    for (DWORD i = 0; i < count; ++i) {
      DWORD kind = 0, chars = 0;
      r = points->GetEntry(i, &kind, nullptr, &chars);
      // This first call has no buffer and just asks for the length, so "buffer too small" is an
      // expected answer.
      if (r && r != PKI_E_BUFFER_TOO_SMALL) return r;
      // One character more than reported, to leave room for a terminator.
      WString text(chars + 1, L'\0');
      chars = (DWORD)text.size();
      r = points->GetEntry(i, &kind, &text[0], &chars);
      if (r) return r;
      text.resize(chars);
      Bytes name;
      if (!EncodeGeneralName(kind, text, name)) return PKI_E_NOT_SUPPORTED;
      Bytes full = der::Encode(der::Context(0, true), name);
      // The nesting is SEQUENCE { [0] { [0] { name } } }: the outer [0] is the distribution point
      // field, the inner one the full-name choice.
      dps.push_back(der::EncodeSequence({der::Encode(der::Context(0, true), full)}));
    }
    if (dps.empty()) return PKI_E_INVALID_ARG;
    Changed();
    m_value.Put(oids::kFreshestCRL, false, der::EncodeSequence(dps));
    return PKI_OK;
  });
}

// Creates an object by class id and asks it for the wanted interface. Objects start empty: a list
// needs Decode or Initialize, and a number, reason or date answers PKI_E_EMPTY until it is set.
DWORD CreateCrlObject(DWORD classId, DWORD iid, void** out) {
  IPKIUnknown* p = nullptr;
  switch (classId) {
    case PKI_CLASS_CRL: p = new Crl; break;
    case PKI_CLASS_CRL_ENTRY: p = new CrlEntry; break;
    case PKI_CLASS_CRL_NUMBER: p = new CrlNumber; break;
    case PKI_CLASS_CRL_REASON: p = new CrlReason; break;
    case PKI_CLASS_INVALIDITY_DATE: p = new InvalidityDate; break;
    case PKI_CLASS_CRL_POINTS: p = new CrlPoints; break;
    default: return PKI_E_NOT_SUPPORTED;
  }
  Ref<IPKIUnknown> obj(p);
  return obj->QueryInterface(iid, out);
}

}  // namespace asn
