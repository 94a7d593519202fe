/*
 * Fills the process-wide CSP slot with a facade that has loaded its libraries and then seeded its
 * default generator, and empties that slot again on shutdown.
 */
#include "providers/CSP.h"
#include "providers/ProviderStartup.h"

ProviderFacades ProviderFacades::s_Facades;

DWORD CSPCreateAndInitialize() {
  ProviderFacades::s_Facades.m_pCSP = nullptr;
  return ProviderFacades::Create(ProviderFacades::s_Facades.m_pCSP, [](CSP& csp) -> DWORD {
    // Loading comes first because the generator's entry points live in the libraries.
    if (csp.Initialize() != CSP_OK) return 3;
    // The library's default generator, seeded from the hardware generator.
    if (csp.InitializePRNGEx(0, nullptr, nullptr, nullptr) != CSP_OK) return 34;
    return 0;
  });
}

void CSPDestroy() { ProviderFacades::Destroy(ProviderFacades::s_Facades.m_pCSP); }
