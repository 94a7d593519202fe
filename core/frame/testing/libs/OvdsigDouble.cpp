// Double of ovdsig: an XML interface of the current version (or of
// DOUBLE_XML_VERSION) that starts and stops (recording both, and failing to
// start when OV_FRAME_TEST_FAIL names "IXML::Initialize") and answers bad
// data to every other operation.
#include <string>

#include "DoubleLog.h"
#include "ovdsig/IXML.h"

#ifndef DOUBLE_XML_VERSION
#define DOUBLE_XML_VERSION IXML::kVersion
#endif

DOUBLE_LIBRARY("ovdsig")

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
class XMLDouble final : public IXML {
 public:
#define IXML_OP(position, Ret, Method, Params) \
  Ret Method Params override { return static_cast<Ret>(Answer(#Method)); }
#include "ovdsig/IXML.def"
#undef IXML_OP

 private:
  static DWORD Answer(const char* pszMethod) {
    const std::string name = std::string("IXML::") + pszMethod;
    if (name == "IXML::GetVersion")
      return DOUBLE_XML_VERSION;
    if (name != "IXML::Initialize" && name != "IXML::Finalize")
      return XML_BAD_DATA;
    DoubleRecord(name.c_str());
    return DoubleFails(name.c_str()) ? XML_BAD_DATA : XML_OK;
  }
};
#pragma GCC diagnostic pop

XMLDouble s_XML;

}  // namespace

DOUBLE_EXPORT unsigned long XMLGetInterface(void** ppXML) {
  DoubleRecord("XMLGetInterface");
  if (ppXML != nullptr)
    *ppXML = &s_XML;
  return 1;
}
