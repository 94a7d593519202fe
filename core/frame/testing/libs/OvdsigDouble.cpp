// Double of ovdsig.
#include "DoubleLog.h"

DOUBLE_LIBRARY("ovdsig")

namespace {
int s_XML;
}

DOUBLE_EXPORT unsigned long XMLGetInterface(void** ppXML) {
  DoubleRecord("XMLGetInterface");
  if (ppXML != nullptr)
    *ppXML = &s_XML;
  return 1;
}
