// Double of dirclient; the partial build lacks LDAPClientGetInterface.
#include "DoubleLog.h"

DOUBLE_LIBRARY("dirclient")

namespace {
[[maybe_unused]] int s_Client;
}

#ifndef DOUBLE_PARTIAL
DOUBLE_EXPORT unsigned long LDAPClientGetInterface(void** ppClient) {
  DoubleRecord("LDAPClientGetInterface");
  *ppClient = &s_Client;
  return 1;
}
#endif

DOUBLE_EXPORT unsigned long LDAPClientGetInterfaceVersion() {
  return 3;
}
