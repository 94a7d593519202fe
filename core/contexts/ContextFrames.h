#ifndef OVSIGN_CONTEXTS_CONTEXTFRAMES_H
#define OVSIGN_CONTEXTS_CONTEXTFRAMES_H

// The frames every context export runs its body in. A caller's handle
// reaches an object only after its registry has found it, and each call
// holds a reference of its own for its length, so a free on another thread
// cannot destroy the object under a running body. No registry lock is held
// while a body runs. Bodies report their own failures.

#include <new>

#include "contexts/OVContext.h"
#include "frame/CtxRegistriesStartup.h"
#include "frame/ExportGuard.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

using CtxRegistryOf = HandleRegistry* (*)();

// CtxHold gives back a reference that a lookup handed out.
struct CtxHold {
  OVObject* p;
  ~CtxHold() { HandleRegistry::Release(p); }
};

// CtxFail reports the operation's text with the code and returns the code.
DWORD CtxFail(const char* pszMessage, DWORD dwCode);
// CtxReported: 0 for 0, else CtxFail with the code.
DWORD CtxReported(const char* pszMessage, DWORD dwCode);
// CtxFileFault reports a file read or write failure with the text alone
// (code 0) and returns 2.
DWORD CtxFileFault(const char* pszMessage);
// CtxNotReady reports the uninitialised library and returns 1.
DWORD CtxNotReady();

// CtxExport: the readiness test, then the body.
template <class Body>
DWORD CtxExport(Body&& body) noexcept {
  return OVGuard([&]() -> DWORD { return CtxRegistriesReady() ? DWORD(body()) : CtxNotReady(); });
}

// The object frame: the body gets the registered object of a self-valued
// registry (the context frame is this on ContextRegistry).
template <class T, class Body>
DWORD WithObject(CtxRegistryOf registry, void* hObject, const char* pszMessage, Body&& body) noexcept {
  return CtxExport([&]() -> DWORD {
    HandleRegistry* pRegistry = registry();
    OVObject* pObject = pRegistry->AcquireItem(hObject);
    if (pObject == nullptr)
      return CtxFail(pszMessage, OV_ERROR_BAD_PARAMETER);
    CtxHold hold{pObject};
    // Each registry holds objects of one class only.
    return body(*static_cast<T*>(pObject));
  });
}

template <class Body>
DWORD WithLibraryContext(void* hContext, const char* pszMessage, Body&& body) noexcept {
  return WithObject<OVContext>(ContextRegistry, hContext, pszMessage, body);
}

// The child frame: the body gets the child's owning context and the handle.
template <class Body>
DWORD WithChildOwner(CtxRegistryOf registry, void* hChild, const char* pszMessage, Body&& body) noexcept {
  return CtxExport([&]() -> DWORD {
    HandleRegistry* pRegistry = registry();
    OVObject* pOwner = pRegistry->FindOwner(hChild);
    if (pOwner == nullptr)
      return CtxFail(pszMessage, OV_ERROR_BAD_PARAMETER);
    CtxHold hold{pOwner};
    return body(*static_cast<OVContext*>(pOwner), hChild);
  });
}

// The child frame with the child itself taken from its owner's table.
template <class T, class Body>
DWORD WithChild(CtxRegistryOf registry, OVContext::ChildTable table, void* hChild, const char* pszMessage,
                Body&& body) noexcept {
  return WithChildOwner(registry, hChild, pszMessage, [&](OVContext& owner, void*) -> DWORD {
    OVObject* pChild = owner.AcquireChild(table, hChild);
    if (pChild == nullptr)
      return CtxFail(pszMessage, OV_ERROR_BAD_PARAMETER);
    CtxHold hold{pChild};
    return body(owner, *static_cast<T*>(pChild));
  });
}

// The creation frame of a self-valued object: `make` returns a new object
// (null when out of memory), `init` its body (it reports its failures).
template <class Make, class Init>
DWORD CreateObject(CtxRegistryOf registry, void** phObject, const char* pszMessage, Make&& make, Init&& init) noexcept {
  return CtxExport([&]() -> DWORD {
    if (phObject == nullptr)
      return CtxFail(pszMessage, OV_ERROR_BAD_PARAMETER);
    OVObject* pObject = make();
    if (pObject == nullptr)
      return CtxFail(pszMessage, OV_ERROR_MEMORY);
    // Held across the body so that a throwing body cannot leak it.
    pObject->AddRef();
    CtxHold hold{pObject};
    DWORD r = init(*pObject);
    if (r != 0)
      return r;
    if (!registry()->Add(pObject))
      return CtxFail(pszMessage, OV_ERROR_MEMORY);
    *phObject = pObject;
    return 0;
  });
}

// The creation frame of a child, run inside its owner's context frame:
// `make(&code)` returns the new child (null with its code, or 0 for no
// memory), `init` loads it (it reports its failures); then it enters the
// owner's table and the registry (6 reported when either refuses) and its
// handle goes out. Nothing is left behind on a failure.
template <class T, class Make, class Init>
DWORD CreateChildWith(CtxRegistryOf registry, OVContext::ChildTable table, OVContext& owner, void** phChild,
                      const char* pszMessage, Make&& make, Init&& init) {
  if (phChild == nullptr)
    return CtxFail(pszMessage, OV_ERROR_BAD_PARAMETER);
  DWORD dwMade = 0;
  T* pChild = make(&dwMade);
  if (pChild == nullptr)
    return CtxFail(pszMessage, dwMade != 0 ? dwMade : OV_ERROR_MEMORY);
  pChild->AddRef();
  CtxHold hold{pChild};
  const DWORD r = init(*pChild);
  if (r != 0)
    return r;
  if (!owner.AddChild(table, pChild))
    return CtxFail(pszMessage, OV_ERROR_MEMORY);
  if (!registry()->AddChild(pChild, &owner)) {
    owner.RemoveChild(table, pChild);
    return CtxFail(pszMessage, OV_ERROR_MEMORY);
  }
  *phChild = pChild;
  return 0;
}

// CreateChild: CreateChildWith over a child constructed on its owner.
template <class T, class Init>
DWORD CreateChild(CtxRegistryOf registry, OVContext::ChildTable table, OVContext& owner, void** phChild,
                  const char* pszMessage, Init&& init) {
  return CreateChildWith<T>(
      registry, table, owner, phChild, pszMessage,
      [&](DWORD*) -> T* { return new (std::nothrow) T(&owner); }, init);
}

// The release frame of a self-valued registry: silent, and nothing for a
// handle the registry does not hold.
void ReleaseObject(CtxRegistryOf registry, void* hObject) noexcept;
// The release frame of a child registry: the child leaves its owner's
// table and the registry; it is destroyed when the last call using it ends.
void ReleaseChild(CtxRegistryOf registry, OVContext::ChildTable table, void* hChild) noexcept;

// CtxOwnerOf: the library context that frees what an export on the handle
// returned (a library, private-key, hash or couple-sign context), with a
// reference for the caller (give it back with HandleRegistry::Release);
// null when the handle is none of them.
OVContext* CtxOwnerOf(void* hHandle);

#endif
