#include "providers/CSP.h"
#include "providers/ProviderStartup.h"

#include <new>

ProviderFacades ProviderFacades::s_Facades;

DWORD CSPCreateAndInitialize() {
  ProviderFacades::s_Facades.m_pCSP = nullptr;
  CSP* pCSP = new (std::nothrow) CSP();
  if (!pCSP) return 3;
  if (pCSP->Initialize() != CSP_OK) {
    delete pCSP;
    return 3;
  }
  // The library's default generator, seeded from the hardware generator.
  if (pCSP->InitializePRNGEx(0, nullptr, nullptr, nullptr) != CSP_OK) {
    delete pCSP;
    return 34;
  }
  ProviderFacades::s_Facades.m_pCSP = pCSP;
  return 0;
}

void CSPDestroy() {
  delete ProviderFacades::s_Facades.m_pCSP;
  ProviderFacades::s_Facades.m_pCSP = nullptr;
}
