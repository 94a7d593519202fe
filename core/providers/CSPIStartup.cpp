#include "providers/ProviderStartup.h"

CSPI* s_pCSPI = nullptr;

// TODO: create CSPI, CSPI::Initialize and CSPI::InitializePRNG (either
// failing: 3).
DWORD CSPICreateAndInitialize() {
  s_pCSPI = nullptr;
  return 0;
}

void CSPIDestroy() {
  s_pCSPI = nullptr;
}
