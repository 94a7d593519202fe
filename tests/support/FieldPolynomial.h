#pragma once
// The field polynomial of a vector record ("x^173 + x^10 + x^2 + x + 1").

#include <string>
#include <vector>

namespace ovtest {

// FieldPolyMiddleTerms returns the exponents between the leading term and the
// constant, highest first, padded with zeros (or cut) to three.
inline std::vector<unsigned long> FieldPolyMiddleTerms(const std::string& poly) {
  std::vector<unsigned long> exponents;
  bool leading = true;
  size_t at = 0;
  while (at < poly.size()) {
    size_t end = poly.find('+', at);
    if (end == std::string::npos) end = poly.size();
    const size_t first = poly.find_first_not_of(' ', at);
    const size_t last = poly.find_last_not_of(' ', end - 1);
    at = end + 1;
    if (first == std::string::npos || first >= end) continue;
    const std::string term = poly.substr(first, last + 1 - first);
    unsigned long e = 0;
    if (term == "x") {
      e = 1;
    } else if (term.compare(0, 2, "x^") == 0) {
      e = std::stoul(term.substr(2));
    } else {
      continue;
    }
    if (leading) {
      leading = false;
      continue;
    }
    exponents.push_back(e);
  }
  exponents.resize(3, 0);
  return exponents;
}

}  // namespace ovtest
