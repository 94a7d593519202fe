/*
 * Helpers that the CMS classes use to turn attributes, object identifiers, serials, key
 * identifiers and times into the forms their interfaces and encodings need. Attributes travel as
 * Attr records: DecodeAttrs reads a set into a vector, the lookup and replace functions work on
 * that vector, and EncodeAttrSet writes it back under a tag the caller picks. The copy functions
 * share one style of result, a PKI status with the data written through caller pointers. No state
 * is kept between calls.
 */
#include "CmsCommon.h"

#include <algorithm>
#include <cstring>

#include "Certificate.h"

namespace asn {
namespace cms {

DWORD CertificateAt(const std::vector<Bytes>& list, DWORD index, IPKICertificate** certificate) {
  if (!certificate) return PKI_E_INVALID_ARG;
  *certificate = nullptr;
  if (index >= list.size()) return PKI_E_INDEX;
  // The reference owns the new object until Detach hands it over, so a failed Decode releases it
  // and the caller keeps the null set above.
  Ref<Certificate> c(new Certificate);
  PKIBlob b{(DWORD)list[index].size(), const_cast<BYTE*>(list[index].data())};
  DWORD r = c->Decode(&b);
  if (r) return r;
  *certificate = c.Detach();
  return PKI_OK;
}

Bytes EncodeAttr(const Attr& a) {
  return der::EncodeSequence({der::EncodeOidElement(a.oid), der::EncodeSet(a.values, true)});
}

bool DecodeAttrs(const der::Element& set, der::Rules rules, std::vector<Attr>& out) {
  der::Reader r(set, rules, 1);
  // Output is filled as the loop goes, so after a false return it may hold the attributes read
  // before the malformed one.
  out.clear();
  while (!r.AtEnd()) {
    der::Reader seq, values;
    Attr a;
    if (!r.EnterSequence(seq) || !seq.ReadOid(a.oid) || !seq.Enter(der::SetTag(), values) || !seq.AtEnd())
      return false;
    while (!values.AtEnd()) {
      der::Element v;
      if (!values.Read(v)) return false;
      a.values.push_back(v.Raw());
    }
    // An attribute without values is refused, so each decoded Attr has at least one.
    if (a.values.empty()) return false;
    out.push_back(std::move(a));
  }
  return true;
}

Bytes EncodeAttrSet(const std::vector<Attr>& attrs, const der::Tag& tag) {
  std::vector<Bytes> items;
  for (const Attr& a : attrs) items.push_back(EncodeAttr(a));
  Bytes set = der::EncodeSet(items, true);
  // Same content, the caller's tag.
  der::Reader r(set.data(), set.size());
  der::Element e;
  r.Read(e);
  return der::Encode(tag, e.content, e.length);
}

size_t CountAttrs(const std::vector<Attr>& attrs, const char* oid) {
  return (size_t)std::count_if(attrs.begin(), attrs.end(), [&](const Attr& a) { return a.oid == oid; });
}

const Bytes* SingleValue(const std::vector<Attr>& attrs, const char* oid, bool& duplicate) {
  const Bytes* found = nullptr;
  duplicate = false;
  for (const Attr& a : attrs) {
    if (a.oid != oid) continue;
    // An attribute with no values or several is reported through `duplicate` as well, so a null
    // result with `duplicate` false means that the type does not occur.
    if (found || a.values.size() != 1) {
      duplicate = true;
      return nullptr;
    }
    found = &a.values[0];
  }
  return found;
}

void ReplaceAttr(std::vector<Attr>& attrs, const char* oid, const Bytes& value) {
  // Drops each occurrence of the type and appends one, so the attribute moves to the end of the
  // vector.
  attrs.erase(std::remove_if(attrs.begin(), attrs.end(), [&](const Attr& a) { return a.oid == oid; }), attrs.end());
  attrs.push_back(Attr{oid, {value}});
}

DWORD CopyOid(const std::string& oid, LPSTR out, DWORD bytes) {
  if (!out) return PKI_E_INVALID_ARG;
  // The terminating zero counts: an OID of 20 characters needs 21 bytes.
  if (oid.size() + 1 > bytes) return PKI_E_BUFFER_TOO_SMALL;
  memcpy(out, oid.c_str(), oid.size() + 1);
  return PKI_OK;
}

DWORD CopyBytes(const uint8_t* p, size_t n, BYTE* out, DWORD* length) {
  if (!length) return PKI_E_INVALID_ARG;
  DWORD capacity = *length;
  *length = (DWORD)n;
  // The length is stored before this test, so a null buffer asks for the size and a buffer that is
  // too small also learns it.
  if (!out) return PKI_OK;
  if (capacity < n) return PKI_E_BUFFER_TOO_SMALL;
  if (n) memcpy(out, p, n);
  return PKI_OK;
}

bool SerialTo20(const Bytes& integer, BYTE serial[20]) {
  size_t skip = 0;
  while (skip + 1 < integer.size() && integer[skip] == 0) ++skip;
  size_t n = integer.size() - skip;
  if (n > 20) return false;
  // Leading zeros are dropped first: content 00 8F 12 gives skip 1 and n 2, and 8F 12 lands in
  // bytes 18 and 19. Over 20 significant bytes fail with `serial` untouched.
  memset(serial, 0, 20);
  if (n != 0)
    memcpy(serial + 20 - n, integer.data() + skip, n);
  return true;
}

void CopyKeyId(const Bytes& id, BYTE keyId[32]) {
  if (!keyId) return;
  memset(keyId, 0, 32);
  // An empty identifier has no bytes to copy (and no buffer behind it).
  if (!id.empty()) memcpy(keyId, id.data(), std::min<size_t>(32, id.size()));
}

Bytes SerialFrom20(const BYTE serial[20]) {
  Bytes e = der::EncodeUnsignedInteger(serial, 20);
  der::Reader r(e.data(), e.size());
  der::Element el;
  r.Read(el);
  return Bytes(el.content, el.content + el.length);
}

bool ToSystemTime(const der::Time& t, SYSTEMTIME* st) {
  if (!st) return false;
  memset(st, 0, sizeof *st);
  st->wYear = (WORD)t.year;
  st->wMonth = (WORD)t.month;
  st->wDay = (WORD)t.day;
  st->wHour = (WORD)t.hour;
  st->wMinute = (WORD)t.minute;
  st->wSecond = (WORD)t.second;
  st->wMilliseconds = (WORD)t.millisecond;
  return true;
}

der::Time FromSystemTime(const SYSTEMTIME& st) {
  der::Time t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  // RFC 5652 11.3: UTCTime for 1950 to 2049.
  t.generalized = st.wYear < 1950 || st.wYear > 2049;
  return t;
}

bool DigestInfoOf(const std::string& oid, uint32_t& kind, uint32_t& bits) {
  static const struct {
    const char* oid;
    uint32_t kind, bits;
  } s_digests[] = {
      {kGost34311, 1, 256},
      {"1.2.804.2.1.1.1.1.2.2.1", 3, 256},
      {"1.2.804.2.1.1.1.1.2.2.2", 3, 384},
      {"1.2.804.2.1.1.1.1.2.2.3", 3, 512},
      {kSha1, 2, 160},
      {"2.16.840.1.101.3.4.2.4", 2, 224},
      {kSha256, 2, 256},
      {"2.16.840.1.101.3.4.2.2", 2, 384},
      {"2.16.840.1.101.3.4.2.3", 2, 512},
  };
  for (const auto& d : s_digests)
    if (oid == d.oid) {
      kind = d.kind;
      bits = d.bits;
      return true;
    }
  // For an OID outside the table `kind` and `bits` keep their previous values, so the result must
  // be tested first.
  return false;
}

}  // namespace cms
}  // namespace asn
