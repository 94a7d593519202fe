#include "contexts/CtxRegistriesStartup.h"

namespace {

BOOL s_bCtxRegistriesReady = FALSE;

} // namespace

// TODO: the seven handle registries of the context API.
DWORD CtxRegistriesCreate() {
  s_bCtxRegistriesReady = TRUE;
  return 0;
}

void CtxRegistriesDestroy() {
  s_bCtxRegistriesReady = FALSE;
}

BOOL CtxRegistriesReady() {
  return s_bCtxRegistriesReady;
}
