#ifndef OVSIGN_CONTEXTS_CTXREGISTRIESSTARTUP_H
#define OVSIGN_CONTEXTS_CTXREGISTRIESSTARTUP_H

// The handle registries of the context API, created and destroyed by the
// library frame.

#include "winport.h"

// CtxRegistriesCreate creates the registries once (0 when they exist);
// nonzero on failure.
DWORD CtxRegistriesCreate();
// CtxRegistriesDestroy destroys them, dropping the registered objects.
void CtxRegistriesDestroy();
// CtxRegistriesReady: nonzero while the registries exist.
BOOL CtxRegistriesReady();

#endif
