#pragma once
// DER pieces for tests that assemble certificates and other structures by
// hand: a TLV with its length in the shortest form, and the few universal
// types the tests need; and the DER order test of a SET OF.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace ovtest {

inline std::vector<uint8_t> Tlv(uint8_t tag, const std::vector<uint8_t>& content) {
  std::vector<uint8_t> out{tag};
  size_t n = content.size();
  if (n < 0x80) {
    out.push_back((uint8_t)n);
  } else {
    std::vector<uint8_t> len;
    for (; n; n >>= 8) len.insert(len.begin(), (uint8_t)n);
    out.push_back((uint8_t)(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline std::vector<uint8_t> Seq(std::initializer_list<std::vector<uint8_t>> parts) { return Tlv(0x30, Cat(parts)); }
inline std::vector<uint8_t> Str(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// An OBJECT IDENTIFIER from its dotted form.
inline std::vector<uint8_t> Oid(const std::string& dotted) {
  std::vector<uint64_t> arcs;
  for (size_t i = 0; i < dotted.size();) {
    size_t j = dotted.find('.', i);
    if (j == std::string::npos) j = dotted.size();
    arcs.push_back(std::stoull(dotted.substr(i, j - i)));
    i = j + 1;
  }
  std::vector<uint8_t> c;
  for (size_t k = 1; k < arcs.size(); ++k) {
    uint64_t v = k == 1 ? arcs[0] * 40 + arcs[1] : arcs[k];
    std::vector<uint8_t> b{(uint8_t)(v & 0x7F)};
    for (v >>= 7; v; v >>= 7) b.insert(b.begin(), (uint8_t)(0x80 | (v & 0x7F)));
    c.insert(c.end(), b.begin(), b.end());
  }
  return Tlv(0x06, c);
}

inline std::vector<uint8_t> Utf8(const std::string& s) { return Tlv(0x0C, Str(s)); }
inline std::vector<uint8_t> Printable(const std::string& s) { return Tlv(0x13, Str(s)); }
inline std::vector<uint8_t> Ia5(const std::string& s) { return Tlv(0x16, Str(s)); }

// An INTEGER of an unsigned value, with the leading zero a set top bit needs.
inline std::vector<uint8_t> Int(uint64_t v) {
  std::vector<uint8_t> c;
  do {
    c.insert(c.begin(), (uint8_t)v);
    v >>= 8;
  } while (v);
  if (c[0] & 0x80) c.insert(c.begin(), 0);
  return Tlv(0x02, c);
}

inline std::vector<uint8_t> Boolean(bool v) { return Tlv(0x01, std::vector<uint8_t>{(uint8_t)(v ? 0xFF : 0)}); }
inline std::vector<uint8_t> Octets(const std::vector<uint8_t>& b) { return Tlv(0x04, b); }
inline std::vector<uint8_t> Bits(const std::vector<uint8_t>& b, int unused = 0) {
  std::vector<uint8_t> c(b.size() + 1);
  c[0] = (uint8_t)unused;
  if (!b.empty())
    memcpy(c.data() + 1, b.data(), b.size());
  return Tlv(0x03, c);
}

// The header and content lengths of the element at `q` within `left`
// bytes (definite lengths only); false when it does not parse.
inline bool DerElement(const uint8_t* q, size_t left, size_t* pHeader, size_t* pLength) {
  if (left < 2) return false;
  size_t h = 2, len = q[1];
  if (len & 0x80) {
    const size_t k = len & 0x7F;
    if (k == 0 || k > 4 || left < 2 + k) return false;
    len = 0;
    for (size_t i = 0; i < k; ++i) len = (len << 8) | q[2 + i];
    h += k;
  }
  if (left - h < len) return false;
  *pHeader = h;
  *pLength = len;
  return true;
}

// The whole TLVs of the content of the element at `p` (definite lengths
// only); empty when it does not parse.
inline std::vector<std::vector<uint8_t>> Items(const uint8_t* p, size_t n) {
  auto element = DerElement;
  std::vector<std::vector<uint8_t>> items;
  size_t h = 0, len = 0;
  if (!element(p, n, &h, &len)) return items;
  for (size_t at = h; at < h + len;) {
    size_t ih = 0, il = 0;
    if (!element(p + at, h + len - at, &ih, &il)) return {};
    items.emplace_back(p + at, p + at + ih + il);
    at += ih + il;
  }
  return items;
}

// Whether the SET OF (any tag) at `set` holds its items in DER order: by
// their encodings as octet strings.
inline bool IsDerSetOf(const std::vector<uint8_t>& set) {
  const std::vector<std::vector<uint8_t>> items = Items(set.data(), set.size());
  for (size_t i = 1; i < items.size(); ++i)
    if (items[i] < items[i - 1]) return false;
  return !items.empty();
}

}  // namespace ovtest
