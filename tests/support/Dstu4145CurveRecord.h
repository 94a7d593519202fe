#pragma once
// A polynomial-basis curve of dstu4145_curves.txt as the formats library
// takes it (no OID, little-endian encodings).

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Dstu4145Curves.h"
#include "asnforms/PKIFormats.h"

namespace ovtest {

// Right-aligns a big-endian hex number in a 72-byte field.
inline void Hex72(const std::string& hex, BYTE out[72]) {
  Bytes b = BigEndianOf(hex);
  memset(out, 0, 72);
  if (b.size() > 72) {
    ADD_FAILURE() << "more than 72 bytes: " << hex;
    return;
  }
  memcpy(out + 72 - b.size(), b.data(), b.size());
}

inline PKIDSTU4145Curve CurveOf(const Dstu4145CurveRecord& r) {
  PKIDSTU4145Curve c;
  memset(&c, 0, sizeof c);
  c.m = r.m;
  for (int i = 0; i < 3; ++i) c.k[i] = r.k[i];
  c.a = r.a;
  Hex72(r.b, c.b);
  Hex72(r.n, c.n);
  Hex72(r.pCompressed, c.basePoint);
  c.littleEndian = TRUE;
  return c;
}

}  // namespace ovtest
