#include "providers/ProviderStartup.h"

#include <new>

#include "providers/CSPI.h"

DWORD CSPICreateAndInitialize() {
  CSPI* pCSPI = new (std::nothrow) CSPI();
  if (!pCSPI) return 3;
  if (pCSPI->Initialize() != CSP_OK || pCSPI->InitializePRNG(nullptr, nullptr, nullptr) != CSP_OK) {
    delete pCSPI;
    return 3;
  }
  ProviderFacades::s_Facades.m_pCSPI = pCSPI;
  return 0;
}

void CSPIDestroy() {
  delete ProviderFacades::s_Facades.m_pCSPI;
  ProviderFacades::s_Facades.m_pCSPI = nullptr;
}
