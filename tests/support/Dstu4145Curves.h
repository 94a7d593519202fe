#pragma once
// The recommended curves of dstu4145_curves.txt, read once into plain values
// that every test converts to the form its interface takes. Reading a curve
// uses every field of its record, so a field added to the file shows up here.

#include <cstdint>
#include <string>
#include <vector>

#include "VectorFile.h"

namespace ovtest {

struct Dstu4145CurveRecord {
  std::string where;  // file:line, for messages
  std::string name;   // "M163_PB", ...
  std::string oid;
  bool onb = false;
  uint32_t m = 0;
  // The exponents of f(x) after x^m, highest first; unused terms 0 (and all
  // 0 in an optimal normal basis).
  uint32_t k[3] = {0, 0, 0};
  std::string fieldPoly;  // as printed; empty for a normal basis
  uint32_t a = 0;
  uint32_t cofactor = 0;  // 0 where the file gives none
  // Big-endian hex numbers as the file prints them.
  std::string b, n, px, py, pCompressed;
  Bytes derLe, derBe;  // DER parameters with little- and big-endian octet strings

  // Bits in the order N.
  unsigned NBits() const;
};

// Every curve of the file in its order; empty, with the reader's failure,
// when the file cannot be read.
const std::vector<Dstu4145CurveRecord>& Dstu4145Curves();
// The curve named `name`, or null after failing the current test.
const Dstu4145CurveRecord* Dstu4145CurveNamed(const std::string& name);

// Big-endian hex numbers as the tests need them; an odd digit count reads as
// if a 0 led.
Bytes BigEndianOf(const std::string& hex);
// `size` little-endian bytes (the number's own length when 0); a number too
// long fails the test.
Bytes LittleEndianOf(const std::string& hex, size_t size = 0);
// `count` little-endian 32-bit words.
void WordsOf(const std::string& hex, uint32_t* words, size_t count);
// The exponents of f(x) after the leading one, highest first, 0 for unused
// ones ("x^163 + x^7 + x^6 + x^3 + 1" gives 7, 6, 3).
void PolynomialTerms(const std::string& poly, uint32_t k[3]);

}  // namespace ovtest
