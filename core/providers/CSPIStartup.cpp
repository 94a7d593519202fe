#include "providers/ProviderStartup.h"

#include <new>

#include "providers/CSPI.h"

CSPI* s_pCSPI = nullptr;

DWORD CSPICreateAndInitialize() {
  CSPI* pCSPI = new (std::nothrow) CSPI();
  if (!pCSPI) return 3;
  if (pCSPI->Initialize() != CSP_OK || pCSPI->InitializePRNG(nullptr, nullptr, nullptr) != CSP_OK) {
    delete pCSPI;
    return 3;
  }
  s_pCSPI = pCSPI;
  return 0;
}

void CSPIDestroy() {
  delete s_pCSPI;
  s_pCSPI = nullptr;
}
