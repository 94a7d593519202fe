#include "frame/CtxRegistriesStartup.h"

#include <memory>
#include <new>
#include <vector>

namespace {

BOOL s_bCtxRegistriesReady = FALSE;
HandleRegistry* s_pContexts = nullptr;
HandleRegistry* s_pPrivateKeyContexts = nullptr;
HandleRegistry* s_pHashContexts = nullptr;
HandleRegistry* s_pCoupleSignContexts = nullptr;
HandleRegistry* s_pDeviceContexts = nullptr;
HandleRegistry* s_pClientsContexts = nullptr;
HandleRegistry* s_pAlgoContexts = nullptr;
HandleRegistry* s_pHashStreams = nullptr;
HandleRegistry* s_pSessions = nullptr;

// In the order they are made and destroyed.
HandleRegistry** const kRegistries[] = {
    &s_pContexts,       &s_pPrivateKeyContexts, &s_pHashContexts, &s_pCoupleSignContexts, &s_pDeviceContexts,
    &s_pClientsContexts, &s_pAlgoContexts,      &s_pHashStreams,  &s_pSessions,
};

CtxOwnerPurge s_pfnOwnerPurge = nullptr;

// A library context and its children hold each other; the registries alone
// would leave both alive. Every owner still reachable through a registry
// has its children dropped first (outside the registries' locks, holding a
// reference of our own so the owner outlives its children).
void PurgeOwners() {
  if (s_pfnOwnerPurge == nullptr)
    return;
  std::vector<OVObject*> owners;
  for (HandleRegistry* pRegistry : {s_pContexts, s_pPrivateKeyContexts, s_pHashContexts, s_pCoupleSignContexts}) {
    pRegistry->ForEachEntry([&](OVObject* pOwner) {
      pOwner->AddRef();
      owners.push_back(pOwner);
    });
  }
  for (OVObject* pOwner : owners) {
    s_pfnOwnerPurge(pOwner);
    pOwner->Release();
  }
}

} // namespace

DWORD CtxRegistriesCreate() {
  if (s_bCtxRegistriesReady)
    return 0;
  // Held until all exist, so a failure part-way frees exactly those made.
  std::unique_ptr<HandleRegistry> made[sizeof kRegistries / sizeof kRegistries[0]];
  for (auto& p : made) {
    p.reset(new (std::nothrow) HandleRegistry());
    if (!p)
      return 6;
  }
  for (size_t i = 0; i < sizeof kRegistries / sizeof kRegistries[0]; ++i)
    *kRegistries[i] = made[i].release();
  s_bCtxRegistriesReady = TRUE;
  return 0;
}

void CtxRegistriesDestroy() {
  if (!s_bCtxRegistriesReady)
    return;
  PurgeOwners();
  s_bCtxRegistriesReady = FALSE;
  for (HandleRegistry** ppRegistry : kRegistries) {
    delete *ppRegistry;
    *ppRegistry = nullptr;
  }
}

BOOL CtxRegistriesReady() {
  return s_bCtxRegistriesReady;
}

void SetCtxOwnerPurge(CtxOwnerPurge pfnPurge) {
  s_pfnOwnerPurge = pfnPurge;
}

HandleRegistry* ContextRegistry() {
  return s_pContexts;
}

HandleRegistry* PrivateKeyContextRegistry() {
  return s_pPrivateKeyContexts;
}

HandleRegistry* HashContextRegistry() {
  return s_pHashContexts;
}

HandleRegistry* CoupleSignContextRegistry() {
  return s_pCoupleSignContexts;
}

HandleRegistry* DeviceContextRegistry() {
  return s_pDeviceContexts;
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
