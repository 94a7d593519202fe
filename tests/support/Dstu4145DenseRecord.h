#pragma once
// The national provider's dense parameter record of a curve of the test
// curve file: m, a, the basis exponents, cofactor, a zero word, the length of
// n, then b, n and the compressed base point, little-endian.

#include <cstdint>
#include <vector>

#include "Dstu4145Curves.h"

namespace ovtest {

inline std::vector<uint8_t> Dstu4145DenseRecord(const Dstu4145CurveRecord& c) {
  auto put = [](std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(v >> (8 * i)));
  };
  const size_t eb = (c.m + 7) / 8;
  std::vector<uint8_t> n = LittleEndianOf(c.n), r;
  put(r, c.m);
  put(r, c.a);
  for (uint32_t k : c.k) put(r, k);
  put(r, c.cofactor);
  put(r, 0);
  put(r, (uint32_t)n.size());
  std::vector<uint8_t> b = LittleEndianOf(c.b, eb), p = LittleEndianOf(c.pCompressed, eb);
  r.insert(r.end(), b.begin(), b.end());
  r.insert(r.end(), n.begin(), n.end());
  r.insert(r.end(), p.begin(), p.end());
  return r;
}

}  // namespace ovtest
