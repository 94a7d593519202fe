// Double of tokenio.
#include "DoubleLog.h"

// Offers an empty device type name and no interface, and logs only its load, unload and
// KMFinalize.
DOUBLE_LIBRARY("tokenio")

DOUBLE_EXPORT unsigned long KMEnumDeviceTypes(unsigned long, char* pszName) {
  if (pszName != nullptr)
    pszName[0] = '\0';
  return 1;
}

DOUBLE_EXPORT void* KMGetInterface(const char*) {
  return nullptr;
}

DOUBLE_EXPORT void KMFinalize() {
  DoubleRecord("KMFinalize");
}
