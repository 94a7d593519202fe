/*
 * Loads the curve records of dstu4145_curves.txt once and converts their hex numbers into the
 * byte, word and exponent forms that tests need. Lookup by name goes through the cached list, so
 * the first caller triggers the read. The conversions all start from big-endian bytes, which are
 * then reversed, padded or packed.
 */
#include "Dstu4145Curves.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ovtest {

unsigned Dstu4145CurveRecord::NBits() const {
  Bytes be = BigEndianOf(n);
  for (size_t i = 0; i < be.size(); ++i) {
    if (!be[i]) continue;
    // Whole bytes below the first non-zero one count 8 bits each, then its own bits are added:
    // 0400 gives 8 + 3 = 11.
    unsigned bits = static_cast<unsigned>(be.size() - i - 1) * 8;
    for (uint8_t t = be[i]; t; t >>= 1) ++bits;
    return bits;
  }
  return 0;
}

const std::vector<Dstu4145CurveRecord>& Dstu4145Curves() {
  // Kept for the process while the folder stays the same: a test that finds
  // the file missing fails, the next one reads again.
  static std::vector<Dstu4145CurveRecord> s_curves;
  static std::string s_dir;
  if (!s_curves.empty() && s_dir == VectorsDir()) return s_curves;
  // Clearing invalidates pointers and references into the list obtained before the folder changed.
  s_curves.clear();
  s_dir = VectorsDir();
  for (const VectorRecord& rec : ReadRecords("dstu4145_curves.txt")) {
    Dstu4145CurveRecord c;
    c.where = rec.Where();
    c.name = rec.Text("NAME");
    c.oid = rec.Text("OID");
    c.onb = rec.Text("BASIS") == "ONB";
    c.m = static_cast<uint32_t>(rec.Number("M"));
    if (rec.Has("FIELD_POLY")) {
      c.fieldPoly = rec.Text("FIELD_POLY");
      // A normal basis keeps k at zero even when its polynomial is given.
      if (!c.onb) PolynomialTerms(c.fieldPoly, c.k);
    }
    c.a = static_cast<uint32_t>(rec.Number("A"));
    if (rec.Has("COFACTOR")) c.cofactor = static_cast<uint32_t>(rec.Number("COFACTOR"));
    c.b = rec.Text("B");
    c.n = rec.Text("N");
    c.px = rec.Text("PX");
    c.py = rec.Text("PY");
    c.pCompressed = rec.Text("P_COMPRESSED");
    c.derLe = rec.Hex("DER_PARAMS_LE");
    c.derBe = rec.Hex("DER_PARAMS_BE");
    s_curves.push_back(c);
  }
  return s_curves;
}

const Dstu4145CurveRecord* Dstu4145CurveNamed(const std::string& name) {
  for (const auto& c : Dstu4145Curves())
    if (c.name == name) return &c;
  ADD_FAILURE() << "no curve " << name << " in dstu4145_curves.txt";
  return nullptr;
}

Bytes BigEndianOf(const std::string& hex) { return FromHex((hex.size() % 2 ? "0" : "") + hex); }

Bytes LittleEndianOf(const std::string& hex, size_t size) {
  Bytes be = BigEndianOf(hex);
  Bytes le(be.rbegin(), be.rend());
  if (size) {
    if (le.size() > size) ADD_FAILURE() << "more than " << size << " bytes: " << hex;
    // Pads the high end with zeros; a number that is too long loses its most significant bytes.
    le.resize(size, 0);
  }
  return le;
}

void WordsOf(const std::string& hex, uint32_t* words, size_t count) {
  Bytes le = LittleEndianOf(hex, 4 * count);
  std::memset(words, 0, 4 * count);
  // Byte i lands in word i / 4, so 12345 gives 0x00012345 in words[0].
  for (size_t i = 0; i < le.size(); ++i) words[i / 4] |= uint32_t(le[i]) << (8 * (i % 4));
}

void PolynomialTerms(const std::string& poly, uint32_t k[3]) {
  k[0] = k[1] = k[2] = 0;
  // Terms after the leading one: "x^e", "x" or "1".
  int i = 0;
  // Starting at the first plus sign skips the leading term; x^173 + x^10 + x^2 + x + 1 gives 10,
  // 2, 1.
  for (size_t at = poly.find('+'); at != std::string::npos && i < 3; at = poly.find('+', at + 1)) {
    size_t from = poly.find_first_not_of(' ', at + 1);
    if (from == std::string::npos) break;
    std::string term = poly.substr(from, poly.find(' ', from) - from);
    if (term == "1") break;
    k[i++] = term == "x" ? 1 : static_cast<uint32_t>(std::stoul(term.substr(2)));
  }
}

}  // namespace ovtest
