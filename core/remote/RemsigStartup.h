#ifndef OVSIGN_REMOTE_REMSIGSTARTUP_H
#define OVSIGN_REMOTE_REMSIGSTARTUP_H

// The process's registry of remote-signing clients (the last token per
// client id), made by RemsigClientInitialize (remote/RemoteStartup.h) when
// the library starts and emptied by RemsigClientFinalize.

#include "winport.h"

class RemsigClientRegistry;

// TheRemsigClients: the registry, for the exports to hand to their
// operations.
RemsigClientRegistry& TheRemsigClients();
BOOL RemsigClientIsInitialized();
// The registry's operations (remote/RemsigRegistry.h): 0; 1 not
// initialised; 2 no record, or a client id of 65 characters or more; 6.
DWORD RemsigGetClientToken(const char* pszClientId, char* pszToken);
DWORD RemsigSetClientToken(const char* pszClientId, const char* pszToken);
DWORD RemsigRemoveClient(const char* pszClientId);

#endif
