// The connectors library as far as loading, initialising and finalising go:
// one interface object whose first operation releases it.
#include "winport.h"

namespace {

class Connectors {
 public:
  virtual void Release() {}
};

Connectors s_Connectors;

} // namespace

// CAConnectorsGetInterface writes the library's one connectors object;
// nonzero on success.
OV_EXPORT DWORD CAConnectorsGetInterface(void** ppConnectors) {
  if (ppConnectors == nullptr)
    return 0;
  *ppConnectors = &s_Connectors;
  return 1;
}

// CAConnectorsGetVersion: the interface generation (the oldest one: no
// further operations yet).
OV_EXPORT DWORD CAConnectorsGetVersion() {
  return 7;
}
