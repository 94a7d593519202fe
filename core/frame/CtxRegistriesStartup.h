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
