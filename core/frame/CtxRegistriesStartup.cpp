#include "frame/CtxRegistriesStartup.h"

#include <new>

namespace {

BOOL s_bCtxRegistriesReady = FALSE;
HandleRegistry* s_pAlgoContexts = nullptr;
HandleRegistry* s_pHashStreams = nullptr;
HandleRegistry* s_pClientsContexts = nullptr;
HandleRegistry* s_pSessions = nullptr;

} // namespace

// TODO: the other handle registries of the context API.
DWORD CtxRegistriesCreate() {
  if (s_bCtxRegistriesReady)
    return 0;
  s_pAlgoContexts = new (std::nothrow) HandleRegistry();
  s_pHashStreams = new (std::nothrow) HandleRegistry();
  s_pClientsContexts = new (std::nothrow) HandleRegistry();
  s_pSessions = new (std::nothrow) HandleRegistry();
  if (s_pAlgoContexts == nullptr || s_pHashStreams == nullptr || s_pClientsContexts == nullptr ||
      s_pSessions == nullptr) {
    CtxRegistriesDestroy();
    return 6;
  }
  s_bCtxRegistriesReady = TRUE;
  return 0;
}

void CtxRegistriesDestroy() {
  s_bCtxRegistriesReady = FALSE;
  delete s_pAlgoContexts;
  s_pAlgoContexts = nullptr;
  delete s_pHashStreams;
  s_pHashStreams = nullptr;
  delete s_pClientsContexts;
  s_pClientsContexts = nullptr;
  delete s_pSessions;
  s_pSessions = nullptr;
}

BOOL CtxRegistriesReady() {
  return s_bCtxRegistriesReady;
}

HandleRegistry* AlgoContextRegistry() {
  return s_pAlgoContexts;
}

HandleRegistry* HashStreamRegistry() {
  return s_pHashStreams;
}

HandleRegistry* ClientsContextRegistry() {
  return s_pClientsContexts;
}

HandleRegistry* SessionRegistry() {
  return s_pSessions;
}
