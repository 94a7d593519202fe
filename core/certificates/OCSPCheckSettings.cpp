// The readers of the settings for the OCSP server address choice and the
// OCSP checks, which read the settings from below.
// ov: own unit (file-local names shared with other files)
#include <string.h>

#include "certificates/OCSPChecks.h"
#include "certificates/ServerAddresses.h"
#include "settings/RuntimeParameters.h"
#include "settings/SettingsStartup.h"

namespace {

BOOL FindAccessInfo(LPCSTR pszName, char* pszAddress, char* pszPort) {
  SettingsLock lock;
  SettingsCaches& caches = TheSettingsCaches();
  if (!caches.bOCSPAccessInfoMode || caches.pOCSPAccessInfoList == nullptr || pszName == nullptr)
    return FALSE;
  OCSPAccessInfo probe = {};
  probe.dwFlags = OV_OCSP_ACCESS_NAME;
  const size_t n = strlen(pszName);
  if (n >= sizeof(probe.szName))
    return FALSE;
  memcpy(probe.szName, pszName, n);
  if (!caches.pOCSPAccessInfoList->Find(&probe))
    return FALSE;
  memcpy(pszAddress, probe.Server.szAddress, sizeof(probe.Server.szAddress));
  pszAddress[sizeof(probe.Server.szAddress) - 1] = '\0';
  memcpy(pszPort, probe.Server.szPort, sizeof(probe.Server.szPort));
  pszPort[sizeof(probe.Server.szPort) - 1] = '\0';
  return TRUE;
}

BOOL TrustedListInUse() {
  SettingsLock lock;
  return TheSettingsCaches().TSL.bUseTSL != 0;
}

BOOL NoCACertificateStatusCheck() {
  return TheRuntimeValues().bNoCACertStatusCheck != 0;
}

const bool s_bInstalled = [] {
  TheServerAddressEnvironment().FindOCSPAccessInfo = FindAccessInfo;
  OCSPCheckEnvironment& env = TheOCSPCheckEnvironment();
  env.SaveLoadedCertificates = SaveLoadedCertificates;
  env.IsTrustedListInUse = TrustedListInUse;
  env.NoCACertificateStatusCheck = NoCACertificateStatusCheck;
  return true;
}();

}  // namespace
