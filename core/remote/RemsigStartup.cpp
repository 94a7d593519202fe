/*
 * Forwards each process-wide call to one shared registry object and hands back that object's codes
 * unchanged.
 */
#include "remote/RemsigStartup.h"

#include "remote/RemoteStartup.h"
#include "remote/RemsigRegistry.h"

RemsigClientRegistry& TheRemsigClients() {
  // Built on the first call, with the language's guarantee that concurrent first callers wait for
  // one construction; its destructor finalizes it.
  static RemsigClientRegistry s_Clients;
  return s_Clients;
}

DWORD RemsigClientInitialize() {
  return TheRemsigClients().Initialize();
}

void RemsigClientFinalize() {
  TheRemsigClients().Finalize();
}

BOOL RemsigClientIsInitialized() {
  return TheRemsigClients().IsInitialized();
}

DWORD RemsigGetClientToken(const char* pszClientId, char* pszToken) {
  return TheRemsigClients().GetToken(pszClientId, pszToken);
}

DWORD RemsigSetClientToken(const char* pszClientId, const char* pszToken) {
  return TheRemsigClients().SetToken(pszClientId, pszToken);
}

DWORD RemsigRemoveClient(const char* pszClientId) {
  return TheRemsigClients().Remove(pszClientId);
}
