#pragma once
// A polynomial-basis DSTU 4145 curve of dstu4145_curves.txt as the formats
// library takes it (no OID, little-endian encodings).

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "VectorFile.h"
#include "asnforms/PKIFormats.h"

namespace ovtest {

// Right-aligns a big-endian hex number in a 72-byte field.
inline void Hex72(const std::string& hex, BYTE out[72]) {
  Bytes b = FromHex(std::string(hex.size() % 2, '0') + hex);
  memset(out, 0, 72);
  if (b.size() > 72) {
    ADD_FAILURE() << "more than 72 bytes: " << hex;
    return;
  }
  memcpy(out + 72 - b.size(), b.data(), b.size());
}

inline PKIDSTU4145Curve CurveOf(const VectorRecord& r) {
  PKIDSTU4145Curve c;
  memset(&c, 0, sizeof c);
  c.m = (DWORD)r.Number("M");
  std::string poly = r.Text("FIELD_POLY");
  // Terms after the leading one, highest first: "x^k", "x" or "1".
  int k = 0;
  for (size_t at = poly.find('+'); at != std::string::npos && k < 3; at = poly.find('+', at + 1)) {
    std::string term = poly.substr(at + 2, poly.find(' ', at + 2) - (at + 2));
    if (term == "1") break;
    c.k[k++] = term == "x" ? 1 : (DWORD)std::stoul(term.substr(2));
  }
  c.a = (DWORD)r.Number("A");
  Hex72(r.Text("B"), c.b);
  Hex72(r.Text("N"), c.n);
  Hex72(r.Text("P_COMPRESSED"), c.basePoint);
  c.littleEndian = TRUE;
  return c;
}

}  // namespace ovtest
