// Double of authlink; the partial build lacks CAConnectorsGetVersion.
#include "DoubleLog.h"

DOUBLE_LIBRARY("authlink")

namespace {
int s_Connectors;
}

// The interface is just the address of an int, so a caller may hold the pointer but must not call
// through it.
DOUBLE_EXPORT unsigned long CAConnectorsGetInterface(void** ppConnectors) {
  DoubleRecord("CAConnectorsGetInterface");
  if (DoubleFails("CAConnectorsGetInterface"))
    return 0;
  *ppConnectors = &s_Connectors;
  return 1;
}

#ifndef DOUBLE_PARTIAL
DOUBLE_EXPORT unsigned long CAConnectorsGetVersion() {
  return 11;
}
#endif
