/*
 * Parses and validates DER, and BER where Rules::BER allows it, and writes DER. Reading rests on
 * ParseHeader, which bounds one element against the bytes left; the typed reads of Reader peek
 * through it to test the tag before they consume anything. ValidateSingle walks a whole tree with
 * the same header and content checks. Elements point into the caller's buffer, which must outlive
 * them. The encoders work from the inside out, because a header can be written only once the
 * content length is known.
 */
#include "der/Der.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace asn {
namespace der {

namespace {

// Finds the end-of-contents octets of an indefinite-length element whose
// content starts at p; returns the content length (before the octets).
bool ScanIndefinite(const uint8_t* p, size_t n, int depth, size_t& contentLength);

// Content is not examined here, except that an indefinite length has to be resolved by scanning
// for its end. On failure `out` may already be partly filled, so callers must not use it then.
bool ParseHeader(const uint8_t* p, size_t n, Rules rules, int depth, Element& out) {
  if (n < 2) return false;
  size_t i = 0;
  uint8_t b0 = p[i++];
  Tag t;
  t.cls = b0 & 0xC0;
  t.constructed = (b0 & 0x20) != 0;
  uint32_t num = b0 & 0x1F;
  if (num == 0x1F) {
    num = 0;
    int count = 0;
    for (;;) {
      if (i >= n) return false;
      uint8_t b = p[i++];
      if (count == 0 && b == 0x80) return false;  // padded tag number
      // Each octet adds seven bits, and the top bit says that more follow: 9F 81 00 gives 1 * 128
      // + 0 = 128. Four octets cap the number at 28 bits, so the shift cannot overflow.
      if (++count > 4) return false;
      num = (num << 7) | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    if (num < 0x1F) return false;  // should have used the short form
  }
  t.number = num;
  // ScanIndefinite tests for the 00 00 pair before it calls here, so a zero tag that arrives at
  // this point is a stray one inside other content.
  if (t.cls == kUniversal && t.number == 0) return false;  // end-of-contents is not an element
  if (i >= n) return false;
  uint8_t lb = p[i++];
  size_t len = 0;
  bool indefinite = false;
  if (lb < 0x80) {
    len = lb;
  } else if (lb == 0x80) {
    if (rules != Rules::BER || !t.constructed) return false;
    indefinite = true;
  } else {
    // The low seven bits count the length octets that follow: 82 01 2C has k = 2 and len = 0x012C
    // = 300. The test against n - i must precede the read of p[i].
    size_t k = lb & 0x7F;
    if (k > 4 || lb == 0xFF) return false;
    if (n - i < k) return false;
    if (rules == Rules::DER && p[i] == 0) return false;  // leading zero
    for (size_t j = 0; j < k; ++j) len = (len << 8) | p[i + j];
    i += k;
    if (rules == Rules::DER && len < 0x80) return false;  // long form for a short length
  }
  out.tag = t;
  out.whole = p;
  out.content = p + i;
  out.indefinite = indefinite;
  if (indefinite) {
    if (depth + 1 > kMaxDepth) return false;
    size_t cl = 0;
    if (!ScanIndefinite(p + i, n - i, depth + 1, cl)) return false;
    out.length = cl;
    // The 2 stands for the end-of-contents octets, which `length` leaves out; without it the next
    // sibling would be read from the terminator.
    out.wholeLength = i + cl + 2;
  } else {
    // Comparing with the bytes left avoids the sum i + len, which could wrap where size_t has 32
    // bits.
    if (len > n - i) return false;
    out.length = len;
    out.wholeLength = i + len;
  }
  return true;
}

// Steps over whole elements, because 00 00 may also occur inside a value. A nested indefinite
// element comes back here through ParseHeader one level deeper and finds its own terminator. If
// the input runs out first, ParseHeader gets fewer than two bytes and fails, which ends the loop.
bool ScanIndefinite(const uint8_t* p, size_t n, int depth, size_t& contentLength) {
  size_t off = 0;
  for (;;) {
    if (n - off >= 2 && p[off] == 0 && p[off + 1] == 0) {
      contentLength = off;
      return true;
    }
    Element e;
    if (!ParseHeader(p + off, n - off, Rules::BER, depth, e)) return false;
    off += e.wholeLength;
  }
}

bool IsTimeDigits(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] < '0' || p[i] > '9') return false;
  return true;
}

// Does not check its input: callers run IsTimeDigits first. They pass at most four digits, so the
// int cannot overflow.
int Num(const uint8_t* p, size_t n) {
  int v = 0;
  for (size_t i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
  return v;
}

// Needs m from 1 to 12, as it indexes the table; DecodeTime tests the month earlier in the same
// condition.
int DaysInMonth(int y, int m) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return d[m - 1];
}

// Judges content by its universal tag number. Other classes pass unexamined, since an implicit tag
// hides the underlying type; a reader that knows the type must check it itself, as ReadBitString
// does.
bool CheckPrimitive(const Element& e, Rules rules) {
  if (e.tag.cls != kUniversal) return true;
  const uint8_t* c = e.content;
  size_t n = e.length;
  switch (e.tag.number) {
    case kBoolean:
      if (e.tag.constructed || n != 1) return false;
      return rules == Rules::BER || c[0] == 0 || c[0] == 0xFF;
    case kInteger:
    case kEnumerated:
      return !e.tag.constructed && IsMinimalInteger(c, n);
    case kNull:
      return !e.tag.constructed && n == 0;
    case kOid: {
      std::string s;
      return !e.tag.constructed && DecodeOid(c, n, s);
    }
    case kBitString:
      if (e.tag.constructed) return rules == Rules::BER;
      if (n == 0 || c[0] > 7) return false;
      if (n == 1) return c[0] == 0;
      // The first octet counts the unused low bits of the last one, and DER wants them zero. With
      // a count of 3 the mask is (1 << 3) - 1 = 0x07.
      return rules == Rules::BER || (c[n - 1] & ((1u << c[0]) - 1)) == 0;
    case kUtcTime:
    case kGeneralizedTime: {
      if (e.tag.constructed) return false;
      Time t;
      return DecodeTime(e, t);
    }
    case kSequence:
    case kSet:
      return e.tag.constructed;
    default:
      // Strings: constructed forms are BER only.
      return !e.tag.constructed || rules == Rules::BER;
  }
}

// Empty content is valid. Otherwise the elements must fill n exactly, since ParseHeader refuses
// one that runs past the end and leftover bytes have to parse as another element.
bool ValidateContent(const uint8_t* p, size_t n, Rules rules, int depth) {
  size_t off = 0;
  while (off < n) {
    Element e;
    if (!ParseHeader(p + off, n - off, rules, depth, e)) return false;
    if (!CheckPrimitive(e, rules)) return false;
    if (e.tag.constructed) {
      if (depth + 1 > kMaxDepth) return false;
      if (!ValidateContent(e.content, e.length, rules, depth + 1)) return false;
    }
    off += e.wholeLength;
  }
  return true;
}

}  // namespace

bool IsMinimalInteger(const uint8_t* p, size_t n) {
  if (n == 0) return false;
  // The first octet is redundant when it only repeats the sign bit of the second: 00 7F and FF 80
  // are refused, while 00 80 (128) and FF 7F (-129) stand.
  if (n > 1 && ((p[0] == 0x00 && !(p[1] & 0x80)) || (p[0] == 0xFF && (p[1] & 0x80)))) return false;
  return true;
}

namespace {
// Decimal digits of v at the end of `s` (OIDs are decoded often: signer
// lookups and the DER check read every algorithm and attribute type).
void AppendDecimal(std::string& s, uint64_t v) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (n > 0) s.push_back(digits[--n]);
}
}  // namespace

bool DecodeOid(const uint8_t* p, size_t n, std::string& dotted) {
  if (n == 0 || n > 256) return false;
  // The inner loop below reads without a bounds test; a clear top bit in the last octet is what
  // stops it inside the buffer.
  if (p[n - 1] & 0x80) return false;  // last subidentifier unfinished
  std::string s;
  s.reserve(3 * n + 2);
  size_t i = 0;
  bool first = true;
  while (i < n) {
    if (p[i] == 0x80) return false;  // padded subidentifier
    uint64_t v = 0;
    int count = 0;
    for (;;) {
      if (++count > 9) return false;  // beyond 63 bits
      uint8_t b = p[i++];
      v = (v << 7) | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    if (first) {
      // The first subidentifier packs two arcs as 40 * a + b, with b below 40 when a is 0 or 1. So
      // 2A (42) gives 1.2, and 88 37 (1079) gives 2.999.
      uint64_t a = v < 40 ? 0 : (v < 80 ? 1 : 2);
      AppendDecimal(s, a);
      s.push_back('.');
      AppendDecimal(s, v - a * 40);
      first = false;
    } else {
      s.push_back('.');
      AppendDecimal(s, v);
    }
  }
  // The caller's string changes only once the whole OID has decoded.
  dotted.swap(s);
  return true;
}

namespace {

// The content octets of a dotted OID written to `out`, which has room for
// n + 1 bytes (no arc takes more octets than its digits and its dot); the
// length written, or 0 for a malformed OID. Signing encodes a score of OIDs
// per signature, so this allocates nothing.
size_t EncodeOidContent(const char* dotted, size_t n, uint8_t* out) {
  size_t i = 0, length = 0, index = 0;
  uint64_t first = 0;
  // Running to i == n lets an empty string or a trailing dot reach the empty-arc test and fail; a
  // normal last arc leaves i at n + 1.
  while (i <= n) {
    size_t j = i;
    while (j < n && dotted[j] != '.') ++j;
    // Nineteen digits stay below 10^19, which fits in 64 bits, so the accumulation below cannot
    // overflow.
    if (j == i || j - i > 19) return 0;
    uint64_t v = 0;
    for (size_t k = i; k < j; ++k) {
      if (dotted[k] < '0' || dotted[k] > '9') return 0;
      v = v * 10 + (dotted[k] - '0');
    }
    if (j - i > 1 && dotted[i] == '0') return 0;
    i = j + 1;
    if (index++ == 0) {
      if (v > 2) return 0;
      first = v;
      continue;
    }
    if (index == 2) {
      // Under 0 and 1 the second arc must stay below 40, or 1.40 would encode as 80 and read back
      // as 2.0. The upper bound leaves room to add first * 40.
      if ((first < 2 && v > 39) || v > UINT64_MAX - 80) return 0;
      v += first * 40;
    }
    uint8_t tmp[10];
    int m = 0;
    do {
      tmp[m++] = v & 0x7F;
      v >>= 7;
    } while (v);
    // The groups were collected lowest first, so they go out in reverse, with the top bit set on
    // all but the last: 840 = 6 * 128 + 72 becomes 86 48.
    while (m > 0) {
      --m;
      out[length++] = tmp[m] | (m ? 0x80 : 0);
    }
  }
  return index < 2 ? 0 : length;
}

}  // namespace

bool EncodeOid(const std::string& dotted, Bytes& content) {
  Bytes out(dotted.size() + 1);
  const size_t length = EncodeOidContent(dotted.data(), dotted.size(), out.data());
  if (length == 0) return false;
  out.resize(length);
  content.swap(out);
  return true;
}

bool Reader::ReadHeader(const uint8_t* p, size_t n, Element& out, int depth) const {
  return ParseHeader(p, n, m_rules, depth, out);
}

bool Reader::Peek(Element& out) const {
  if (m_n == 0) return false;
  return ReadHeader(m_p, m_n, out, m_depth);
}

bool Reader::Read(Element& out) {
  Element e;
  if (!Peek(e)) return false;
  m_p += e.wholeLength;
  m_n -= e.wholeLength;
  out = e;
  return true;
}

bool Reader::PeekTag(const Tag& t) const {
  Element e;
  return Peek(e) && e.tag == t;
}

bool Reader::Expect(const Tag& t, Element& out) {
  Element e;
  if (!Peek(e) || e.tag != t) return false;
  return Read(out);
}

bool Reader::Inner(const Element& e, Reader& inner) const {
  if (!e.tag.constructed || m_depth + 1 > kMaxDepth) return false;
  inner = Reader(e.content, e.length, m_rules, m_depth + 1);
  return true;
}

bool Reader::Enter(const Tag& t, Reader& inner) {
  Element e;
  if (!Peek(e) || e.tag != t) return false;
  Reader r;
  // Tested before the element is consumed, so a refusal for depth leaves the cursor in place.
  if (!Inner(e, r)) return false;
  Read(e);
  inner = r;
  return true;
}

bool Reader::ReadBoolean(bool& value) {
  Element e;
  if (!Peek(e) || e.tag != Universal(kBoolean) || !CheckPrimitive(e, m_rules)) return false;
  Read(e);
  value = e.content[0] != 0;
  return true;
}

bool Reader::ReadIntegerBytes(Element& out, const Tag& t) {
  Element e;
  if (!Peek(e) || e.tag != t || e.tag.constructed || !IsMinimalInteger(e.content, e.length)) return false;
  Read(out);
  return true;
}

bool Reader::ReadSmallInteger(int64_t& value, const Tag& t) {
  Element e;
  Reader save = *this;
  // The length is tested after ReadIntegerBytes has already advanced, hence the saved cursor.
  if (!ReadIntegerBytes(e, t) || e.length > 8) {
    *this = save;
    return false;
  }
  // Starting from all ones extends the sign of a negative value: FF 7F gives -129. Shifting as
  // unsigned avoids undefined behaviour on negative numbers.
  int64_t v = (e.content[0] & 0x80) ? -1 : 0;
  for (size_t i = 0; i < e.length; ++i) v = (int64_t)(((uint64_t)v << 8) | e.content[i]);
  value = v;
  return true;
}

bool Reader::ReadNull() {
  Element e;
  if (!Peek(e) || e.tag != Universal(kNull) || e.length != 0) return false;
  return Read(e);
}

bool Reader::ReadOid(std::string& dotted) {
  Element e;
  if (!Peek(e) || e.tag != Universal(kOid)) return false;
  if (!DecodeOid(e.content, e.length, dotted)) return false;
  return Read(e);
}

bool Reader::ReadBitString(Bytes& bits, int& unusedBits, const Tag& t) {
  Element e;
  if (!Peek(e) || e.tag != t || e.tag.constructed) return false;
  // `t` may be an implicit tag that CheckPrimitive would wave through, so a copy is relabelled as
  // BIT STRING. That check also guarantees the count octet read from content[0] below.
  Element probe = e;
  probe.tag = Universal(kBitString);
  if (!CheckPrimitive(probe, m_rules)) return false;
  Read(e);
  unusedBits = e.content[0];
  bits.assign(e.content + 1, e.content + e.length);
  return true;
}

bool Reader::ReadOctetString(Bytes& value, const Tag& t) {
  Element e;
  if (!Peek(e)) return false;
  Tag primitive = t;
  primitive.constructed = false;
  Tag constructed = t;
  constructed.constructed = true;
  if (e.tag == primitive) {
    Read(e);
    value.assign(e.content, e.content + e.length);
    return true;
  }
  if (m_rules != Rules::BER || e.tag != constructed) return false;
  // BER: the segments are primitive or constructed OCTET STRINGs in turn.
  Reader inner;
  if (!Inner(e, inner)) return false;
  Bytes joined;
  // Segments must carry the universal OCTET STRING tag even when the outer element has another.
  // Each level passes through Inner, so kMaxDepth bounds the recursion.
  while (!inner.AtEnd()) {
    Bytes part;
    if (!inner.ReadOctetString(part)) return false;
    Append(joined, part);
  }
  Read(e);
  value.swap(joined);
  return true;
}

bool ValidateSingle(const uint8_t* data, size_t length, Rules rules) {
  if (!data || length == 0) return false;
  Element e;
  if (!ParseHeader(data, length, rules, 0, e)) return false;
  if (e.wholeLength != length) return false;  // trailing data
  if (!CheckPrimitive(e, rules)) return false;
  if (e.tag.constructed) return ValidateContent(e.content, e.length, rules, 1);
  return true;
}

bool DecodeTime(const Element& e, Time& t) {
  const uint8_t* c = e.content;
  size_t n = e.length;
  Time r;
  if (e.tag == Universal(kUtcTime)) {
    if (n != 13 || c[12] != 'Z' || !IsTimeDigits(c, 12)) return false;
    int yy = Num(c, 2);
    r.year = yy < 50 ? 2000 + yy : 1900 + yy;  // RFC 5280 4.1.2.5.1
    c += 2;
  } else if (e.tag == Universal(kGeneralizedTime)) {
    if (n < 15 || c[n - 1] != 'Z' || !IsTimeDigits(c, 14)) return false;
    r.year = Num(c, 4);
    r.generalized = true;
    if (n > 15) {
      // Fraction: a dot, then digits without a trailing zero.
      if (c[14] != '.' || n < 17 || !IsTimeDigits(c + 15, n - 16) || c[n - 2] == '0') return false;
      size_t digits = n - 16;
      int ms = 0;
      // Pads or cuts the fraction to three digits: .5 gives 500 and .1239 gives 123.
      for (size_t i = 0; i < 3; ++i) ms = ms * 10 + (i < digits ? c[15 + i] - '0' : 0);
      r.millisecond = ms;
    }
    c += 4;
  } else {
    return false;
  }
  // In both forms c now points at the month, so the remaining fields share their offsets.
  r.month = Num(c, 2);
  r.day = Num(c + 2, 2);
  r.hour = Num(c + 4, 2);
  r.minute = Num(c + 6, 2);
  r.second = Num(c + 8, 2);
  if (r.month < 1 || r.month > 12 || r.day < 1 || r.day > DaysInMonth(r.year, r.month) || r.hour > 23 ||
      r.minute > 59 || r.second > 59)
    return false;
  t = r;
  return true;
}

bool ReadTime(Reader& r, Time& t) {
  Element e;
  if (!r.Peek(e) || !DecodeTime(e, t)) return false;
  return r.Read(e);
}

Bytes EncodeTime(const Time& t) {
  char buf[32];
  // Two-digit years cover only 1950 to 2049 under the pivot in DecodeTime; other years need the
  // four-digit form even if the caller did not ask for it.
  bool gen = t.generalized || t.year < 1950 || t.year > 2049;
  if (gen) {
    int n = snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                     t.second);
    int ms = t.millisecond % 1000;
    if (ms > 0) {
      // DER wants no trailing zeros in the fraction, and no empty one.
      char frac[8];
      snprintf(frac, sizeof frac, ".%03d", ms);
      size_t len = strlen(frac);
      while (len > 2 && frac[len - 1] == '0') frac[--len] = 0;
      n += snprintf(buf + n, sizeof buf - n, "%s", frac);
    }
    snprintf(buf + n, sizeof buf - n, "Z");
  } else {
    snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02dZ", t.year % 100, t.month, t.day, t.hour, t.minute,
             t.second);
  }
  return Encode(Universal(gen ? kGeneralizedTime : kUtcTime), (const uint8_t*)buf, strlen(buf));
}

void AppendHeader(Bytes& out, const Tag& t, size_t length) {
  uint8_t b0 = t.cls | (t.constructed ? kConstructed : 0);
  if (t.number < 0x1F) {
    out.push_back(b0 | (uint8_t)t.number);
  } else {
    out.push_back(b0 | 0x1F);
    // Five groups of seven bits hold any 32-bit tag number.
    uint8_t tmp[5];
    int m = 0;
    uint32_t v = t.number;
    do {
      tmp[m++] = v & 0x7F;
      v >>= 7;
    } while (v);
    while (m > 0) {
      --m;
      out.push_back(tmp[m] | (m ? 0x80 : 0));
    }
  }
  if (length < 0x80) {
    out.push_back((uint8_t)length);
  } else {
    uint8_t tmp[8];
    int m = 0;
    size_t v = length;
    while (v) {
      tmp[m++] = v & 0xFF;
      v >>= 8;
    }
    out.push_back(0x80 | m);
    while (m > 0) out.push_back(tmp[--m]);
  }
}

Bytes Encode(const Tag& t, const uint8_t* content, size_t length) {
  Bytes out;
  out.reserve(length + 6);
  AppendHeader(out, t, length);
  if (length) out.insert(out.end(), content, content + length);
  return out;
}

Bytes EncodeSequence(const std::vector<Bytes>& items) {
  Bytes content;
  for (const auto& i : items) Append(content, i);
  return Encode(SequenceTag(), content);
}

Bytes EncodeSet(const std::vector<Bytes>& items, bool sortAsSetOf) {
  std::vector<Bytes> sorted = items;
  if (sortAsSetOf) std::sort(sorted.begin(), sorted.end());  // DER: SET OF in octet order
  Bytes content;
  for (const auto& i : sorted) Append(content, i);
  return Encode(SetTag(), content);
}

Bytes EncodeBoolean(bool v) {
  uint8_t b = v ? 0xFF : 0x00;
  return Encode(Universal(kBoolean), &b, 1);
}

Bytes EncodeInteger(int64_t v) {
  uint8_t tmp[8];
  for (int i = 0; i < 8; ++i) tmp[i] = (uint8_t)((uint64_t)v >> (56 - 8 * i));
  int start = 0;
  // Drops octets that only repeat the sign, by the rule of IsMinimalInteger, but keeps at least
  // one: 0 gives 00, 128 gives 00 80 and -1 gives FF.
  while (start < 7 && ((tmp[start] == 0 && !(tmp[start + 1] & 0x80)) || (tmp[start] == 0xFF && (tmp[start + 1] & 0x80))))
    ++start;
  return Encode(Universal(kInteger), tmp + start, 8 - start);
}

Bytes EncodeUnsignedInteger(const uint8_t* p, size_t n) {
  while (n > 1 && p[0] == 0) {
    ++p;
    --n;
  }
  Bytes content;
  // An empty magnitude is encoded as zero, and a set top bit gets a 00 in front so that the value
  // does not read as negative.
  if (n == 0 || (p[0] & 0x80)) content.push_back(0);
  content.insert(content.end(), p, p + n);
  return Encode(Universal(kInteger), content);
}

Bytes EncodeNull() { return Encode(Universal(kNull), nullptr, 0); }

Bytes EncodeOidElement(const std::string& dotted) {
  uint8_t small[128];
  Bytes large;
  uint8_t* content = small;
  if (dotted.size() + 1 > sizeof small) {
    large.resize(dotted.size() + 1);
    content = large.data();
  }
  const size_t length = EncodeOidContent(dotted.data(), dotted.size(), content);
  // A malformed OID yields an empty result rather than an element, so callers must test for it
  // before appending.
  if (length == 0) return Bytes();
  return Encode(Universal(kOid), content, length);
}

Bytes EncodeBitString(const uint8_t* p, size_t n, int unusedBits) {
  Bytes c;
  c.push_back((uint8_t)(n ? unusedBits : 0));
  c.insert(c.end(), p, p + n);
  // Clears the unused low bits, as DER requires: 3 unused bits give the mask F8. `unusedBits` must
  // lie between 0 and 7.
  if (n && unusedBits) c.back() &= (uint8_t)(0xFF << unusedBits);
  return Encode(Universal(kBitString), c);
}

Bytes EncodeOctetString(const uint8_t* p, size_t n) { return Encode(Universal(kOctetString), p, n); }

}  // namespace der
}  // namespace asn
