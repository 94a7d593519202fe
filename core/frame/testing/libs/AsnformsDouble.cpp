// Double of asnforms; the partial build lacks PKIGetInterface.
#include "DoubleLog.h"

DOUBLE_LIBRARY("asnforms")

namespace {
// The partial build compiles out the only function that uses this, hence the attribute.
[[maybe_unused]] int s_Interface;
}

DOUBLE_EXPORT unsigned long PKIInitialize() {
  DoubleRecord("PKIInitialize");
  // Zero is success here; LoadPKILibrary passes the 1 on to its caller as it is.
  return DoubleFails("PKIInitialize") ? 1 : 0;
}

DOUBLE_EXPORT unsigned long PKIFinalize() {
  DoubleRecord("PKIFinalize");
  return 0;
}

#ifndef DOUBLE_PARTIAL
DOUBLE_EXPORT unsigned long PKIGetInterface(void** ppInterface) {
  DoubleRecord("PKIGetInterface");
  if (DoubleFails("PKIGetInterface")) {
    *ppInterface = nullptr;
    return 1;
  }
  *ppInterface = &s_Interface;
  return 0;
}
#endif
