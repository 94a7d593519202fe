// The settings entries of the network facade and the status cache, and the
// facade's code-page switch for the run-time parameters, put in place when
// the library is loaded: the settings sit below both and know nothing of
// them. Every reader takes the settings lock.
// ov: own unit (file-local names shared with other files)
#include <string.h>

#include "certificates/CertificateStatusCache.h"
#include "certificates/NetFacade.h"
#include "frame/RuntimeHooks.h"
#include "settings/SettingsStartup.h"

namespace {

DWORD LoadNetSettings(BOOL bForce) {
  SettingsLock lock;
  return LoadSettings(bForce);
}

BOOL CopyProxySettingsInUse(ProxySettings* pProxy) {
  SettingsLock lock;
  const ProxySettings* pInUse = GetProxySettingsInUse();
  if (pInUse == nullptr)
    return FALSE;
  *pProxy = *pInUse;
  return TRUE;
}

BOOL CopyServerSettings(DWORD dwKind, char* pszAddress, char* pszPort) {
  SettingsLock lock;
  const ServerAddressSettings* pServer = nullptr;
  if (dwKind == NET_KIND_TSP)
    pServer = &TheSettingsCaches().TSP.Server;
  else if (dwKind == NET_KIND_OCSP)
    pServer = &TheSettingsCaches().OCSP.Server;
  if (pServer == nullptr)
    return FALSE;
  memcpy(pszAddress, pServer->szAddress, sizeof(pServer->szAddress));
  pszAddress[sizeof(pServer->szAddress) - 1] = '\0';
  memcpy(pszPort, pServer->szPort, sizeof(pServer->szPort));
  pszPort[sizeof(pServer->szPort) - 1] = '\0';
  return TRUE;
}

DWORD StoreExpireTime() {
  SettingsLock lock;
  return TheSettingsCaches().FileStore.dwExpireTime;
}

const bool s_bInstalled = [] {
  NetEnvironment& env = TheNetEnvironment();
  env.LoadSettings = LoadNetSettings;
  env.IsOffline = IsOfflineMode;
  env.GetProxySettingsInUse = CopyProxySettingsInUse;
  env.GetServerSettings = CopyServerSettings;
  TheStatusCacheEnvironment().GetStoreExpireTime = StoreExpireTime;
  TheRuntimeHooks().SetConnectorsCodePage = NetSetCodePage;
  return true;
}();

} // namespace
