#pragma once
// Just enough DER for the few places the adapter works on an encoding the
// formats library hands out whole (names, extensions), or makes a small
// value the library takes encoded.

#include <cstddef>
#include <string>
#include <vector>

#include "formats/SPKIFormats.h"

namespace spkider {

// One element inside [p, end): its tag, where its content starts and its
// length.
struct Element {
  BYTE tag = 0;
  const BYTE* start = nullptr;  // the whole element
  const BYTE* content = nullptr;
  size_t length = 0;
  const BYTE* end() const { return content + length; }
};

// False when the header or the content does not fit.
inline bool Read(const BYTE* p, const BYTE* end, Element& e) {
  if (end - p < 2) return false;
  e.start = p;
  e.tag = *p++;
  size_t n = *p++;
  if (n & 0x80) {
    size_t bytes = n & 0x7F;
    if (bytes == 0 || bytes > 4 || (size_t)(end - p) < bytes) return false;
    n = 0;
    while (bytes--) n = (n << 8) | *p++;
  }
  if ((size_t)(end - p) < n) return false;
  e.content = p;
  e.length = n;
  return true;
}

// The dotted text of an OBJECT IDENTIFIER's content; empty when an arc
// overflows or the last one is cut.
inline std::string OidText(const BYTE* p, size_t n) {
  std::string out;
  unsigned long long arc = 0;
  bool first = true;
  for (size_t i = 0; i < n; ++i) {
    if (arc > (~0ull >> 7)) return std::string();
    arc = (arc << 7) | (p[i] & 0x7F);
    if (p[i] & 0x80) continue;
    if (first) {
      unsigned long long top = arc < 80 ? arc / 40 : 2;
      out = std::to_string(top) + "." + std::to_string(arc - 40 * top);
      first = false;
    } else {
      out += "." + std::to_string(arc);
    }
    arc = 0;
  }
  if (n && (p[n - 1] & 0x80)) return std::string();
  return out;
}

// Appends one element: the tag, the definite length in its shortest form,
// then the content.
inline void AppendTLV(std::vector<BYTE>& out, BYTE tag, const BYTE* content, size_t n) {
  out.push_back(tag);
  if (n < 0x80) {
    out.push_back((BYTE)n);
  } else {
    BYTE digits[sizeof(size_t)];
    size_t count = 0;
    for (size_t v = n; v != 0; v >>= 8) digits[count++] = (BYTE)v;
    out.push_back((BYTE)(0x80 | count));
    while (count) out.push_back(digits[--count]);
  }
  if (n) out.insert(out.end(), content, content + n);
}

inline void AppendTLV(std::vector<BYTE>& out, BYTE tag, const std::vector<BYTE>& content) {
  AppendTLV(out, tag, content.data(), content.size());
}

}  // namespace spkider
