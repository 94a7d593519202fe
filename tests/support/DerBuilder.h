#pragma once
// DER pieces for tests that assemble certificates and other structures by
// hand: a TLV with its length in the shortest form, and the few universal
// types the tests need.

#include <cstdint>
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
  std::vector<uint8_t> c{(uint8_t)unused};
  c.insert(c.end(), b.begin(), b.end());
  return Tlv(0x03, c);
}

}  // namespace ovtest
