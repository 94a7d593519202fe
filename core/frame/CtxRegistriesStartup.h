#ifndef OVSIGN_FRAME_CTXREGISTRIESSTARTUP_H
#define OVSIGN_FRAME_CTXREGISTRIESSTARTUP_H

// The handle registries of the context API and of the sessions, created and
// destroyed by the library frame.

#include "frame/HandleRegistry.h"
#include "winport.h"

// CtxRegistriesCreate creates the registries once (0 when they exist);
// nonzero on failure.
DWORD CtxRegistriesCreate();
// CtxRegistriesDestroy destroys them, dropping the registered objects.
void CtxRegistriesDestroy();
// CtxRegistriesReady: nonzero while the registries exist.
BOOL CtxRegistriesReady();
// CtxOwnerPurge drops the children of a library context; the contexts
// layer sets it so that CtxRegistriesDestroy frees contexts whose children
// the caller never freed (each holds the other).
typedef void (*CtxOwnerPurge)(OVObject* pOwner);
void SetCtxOwnerPurge(CtxOwnerPurge pfnPurge);

// The registries of the context API; null while they do not exist.
// ContextRegistry holds library contexts (each its own value); the three
// child registries key a private-key, hash or couple-sign context to its
// owning library context; DeviceContextRegistry holds device contexts.
//
// Lock order: a registry's lock, then a library context's child tables.
// An object's last reference may go under either; a child's destructor
// only gives back its owner, and an owner's tables are empty by then (its
// children hold it), so no lock is ever taken in the other order.
HandleRegistry* ContextRegistry();
HandleRegistry* PrivateKeyContextRegistry();
HandleRegistry* HashContextRegistry();
HandleRegistry* CoupleSignContextRegistry();
HandleRegistry* DeviceContextRegistry();
// AlgoContextRegistry: the registry of the symmetric contexts; null while
// the registries do not exist.
HandleRegistry* AlgoContextRegistry();
// HashStreamRegistry: the registry of the hash contexts of the OVHash*Ctx
// exports; null while the registries do not exist.
HandleRegistry* HashStreamRegistry();
// ClientsContextRegistry: the registry of the clients contexts
// (OVClientsCtx*); null while the registries do not exist.
HandleRegistry* ClientsContextRegistry();
// SessionRegistry: the registry of the client/server sessions; null while
// the registries do not exist.
HandleRegistry* SessionRegistry();

#endif
