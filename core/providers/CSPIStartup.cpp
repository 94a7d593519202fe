/*
 * Creates and destroys the shared CSPI facade, where creation yields 3 if Initialize or
 * InitializePRNG fails and 0 otherwise.
 */
#include "providers/ProviderStartup.h"

#include "providers/CSPI.h"

DWORD CSPICreateAndInitialize() {
  return ProviderFacades::Create(ProviderFacades::s_Facades.m_pCSPI, [](CSPI& cspi) -> DWORD {
    if (cspi.Initialize() != CSP_OK || cspi.InitializePRNG(nullptr, nullptr, nullptr) != CSP_OK) return 3;
    return 0;
  });
}

void CSPIDestroy() { ProviderFacades::Destroy(ProviderFacades::s_Facades.m_pCSPI); }
