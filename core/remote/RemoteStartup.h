#ifndef OVSIGN_REMOTE_REMOTESTARTUP_H
#define OVSIGN_REMOTE_REMOTESTARTUP_H

// The secure channel manager and the remote signing client as the library
// frame creates and destroys them.

#include "winport.h"

// SCCManagerCreate constructs the secure channel manager and takes the
// library's reference (ISCCManager::AddRef); 0, or 6 when it cannot be made.
DWORD SCCManagerCreate();
// SCCManagerRelease drops that reference (ISCCManager::Release) and forgets
// the manager; harmless without one.
void SCCManagerRelease();
class RemsigClientRegistry;

// TheRemsigClients: the process's registry of remote-signing clients (the
// last token per client id), for the exports to hand to their operations.
RemsigClientRegistry& TheRemsigClients();
// RemsigClientInitialize creates the registry once; 0 (6 without memory).
DWORD RemsigClientInitialize();
// RemsigClientFinalize releases every record and clears the registry.
void RemsigClientFinalize();
BOOL RemsigClientIsInitialized();
// The registry's operations (remote/RemsigRegistry.h): 0; 1 not
// initialised; 2 no record, or a client id of 65 characters or more; 6.
DWORD RemsigGetClientToken(const char* pszClientId, char* pszToken);
DWORD RemsigSetClientToken(const char* pszClientId, const char* pszToken);
DWORD RemsigRemoveClient(const char* pszClientId);

#endif
