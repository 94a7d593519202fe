#ifndef OVSIGN_DOCUMENTS_TESTING_IXMLTESTDOUBLE_H
#define OVSIGN_DOCUMENTS_TESTING_IXMLTESTDOUBLE_H

// An IXML of a chosen version that does no work: every operation but
// GetVersion counts its call, keeps its name and answers `answer`,
// leaving its outputs alone. For the binding's version gates and its mapping of results.

#include <cstring>
#include <string>

#include "ovdsig/IXML.h"

namespace xmltest {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
class IXMLTestDouble final : public IXML {
 public:
  explicit IXMLTestDouble(DWORD dwVersion, DWORD dwAnswer = XML_BAD_DATA) : version(dwVersion), answer(dwAnswer) {}
#define IXML_OP(position, Ret, Method, Params) \
  Ret Method Params override { return static_cast<Ret>(Answer(#Method)); }
#include "ovdsig/IXML.def"
#undef IXML_OP

  DWORD version;
  DWORD answer;
  int calls = 0;
  // The last operation called.
  std::string last;

 private:
  DWORD Answer(const char* pszMethod) {
    if (strcmp(pszMethod, "GetVersion") == 0)
      return version;
    ++calls;
    last = pszMethod;
    return answer;
  }
};
#pragma GCC diagnostic pop

}  // namespace xmltest

#endif
