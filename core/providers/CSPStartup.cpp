#include "providers/ProviderStartup.h"

CSP* s_pCSP = nullptr;

// TODO: create CSP, CSP::Initialize (failure: 3) and CSP::InitializePRNGEx
// with the default generator (failure: 34).
DWORD CSPCreateAndInitialize() {
  s_pCSP = nullptr;
  return 0;
}

void CSPDestroy() {
  s_pCSP = nullptr;
}
