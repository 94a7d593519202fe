/*
 * Implements the non-template part of the frames: reporting failures, freeing handles and finding
 * a handle's owner. Handles go through a registry lookup, and a lookup that succeeds hands out a
 * reference that must be given back. The release functions return nothing and stay silent for an
 * unknown handle.
 */
#include "contexts/ContextFrames.h"

#include "frame/FrameText.h"

DWORD CtxFail(const char* pszMessage, DWORD dwCode) {
  ReportError(pszMessage, dwCode, FALSE);
  return dwCode;
}

DWORD CtxReported(const char* pszMessage, DWORD dwCode) {
  return dwCode == 0 ? 0 : CtxFail(pszMessage, dwCode);
}

DWORD CtxFileFault(const char* pszMessage) {
  CtxFail(pszMessage, 0);
  return OV_ERROR_BAD_PARAMETER;
}

DWORD CtxNotReady() {
  ReportError(OV_TEXT("Криптографічну бібліотеку не ініціалізовано"), 0, FALSE);
  return OV_ERROR_NOT_INITIALIZED;
}

void ReleaseObject(CtxRegistryOf registry, void* hObject) noexcept {
  OVGuardVoid([&] {
    // A free made while the registries are not ready ends here unreported, whereas CtxExport
    // reports that state.
    if (CtxRegistriesReady())
      registry()->Remove(hObject);
  });
}

void ReleaseChild(CtxRegistryOf registry, OVContext::ChildTable table, void* hChild) noexcept {
  OVGuardVoid([&] {
    if (!CtxRegistriesReady())
      return;
    HandleRegistry* pRegistry = registry();
    OVObject* pOwnerObject = pRegistry->FindOwner(hChild);
    if (pOwnerObject == nullptr)
      return;
    auto* pOwner = static_cast<OVContext*>(pOwnerObject);
    // Taken before the table lets go, so the child survives until the last Release below, after
    // both removals.
    OVObject* pChild = pOwner->AcquireChild(table, hChild);
    pOwner->RemoveChild(table, hChild);
    // Our reference on the owner goes before the entry's: the child (if
    // still there) holds the owner until it is destroyed below.
    HandleRegistry::Release(pOwnerObject);
    pRegistry->RemoveChild(hChild, pOwnerObject);
    HandleRegistry::Release(pChild);
  });
}

OVContext* CtxOwnerOf(void* hHandle) {
  if (hHandle == nullptr || !CtxRegistriesReady())
    return nullptr;
  if (OVObject* p = ContextRegistry()->AcquireItem(hHandle))
    return static_cast<OVContext*>(p);
  // Algorithm contexts are not searched, so their handles give null.
  for (CtxRegistryOf registry : {PrivateKeyContextRegistry, HashContextRegistry, CoupleSignContextRegistry}) {
    if (OVObject* p = registry()->FindOwner(hHandle))
      return static_cast<OVContext*>(p);
  }
  return nullptr;
}
