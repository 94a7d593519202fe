// The settings entries of the trusted-list refresh, and the wiring of the
// trusted lists into the in-store check and into the list checks' automatic
// download, all put in place when the library is loaded; the settings sit
// below them. Every settings reader takes the settings lock.
// ov: own unit (file-local names shared with other files)
#include <string.h>

#include "certificates/InStoreCheck.h"
#include "certificates/TrustedListChecks.h"
#include "certificates/TrustedListRefresh.h"
#include "settings/SettingsStartup.h"

namespace {

DWORD LoadRefreshSettings(BOOL bForce) {
  SettingsLock lock;
  return LoadSettings(bForce);
}

BOOL CopyTSLAddress(char* pszAddress, size_t cbAddress) {
  if (!pszAddress || cbAddress == 0) return FALSE;
  SettingsLock lock;
  const TSLSettings& tsl = TheSettingsCaches().TSL;
  const size_t n = strnlen(tsl.szTSLAddress, sizeof(tsl.szTSLAddress));
  const size_t copied = n < cbAddress ? n : cbAddress - 1;
  memcpy(pszAddress, tsl.szTSLAddress, copied);
  pszAddress[copied] = '\0';
  return TRUE;
}

DWORD RefreshTerritory(LPCWSTR pszTerritory) { return RefreshTSLs(TheTrustedListServices(), pszTerritory); }

BOOL IsListed(IPKICertificate* pCertificate) {
  return IsCertificateInTrustedList(TheTrustedListServices(), pCertificate);
}

DWORD CheckByList(IPKICertificate* pCertificate, const SYSTEMTIME* pCheckTime, BOOL bAnyServiceType,
                  BOOL* pbOwnIdentity, IPKICertificate** ppIssuer, char* pszText, size_t cbText) {
  return CheckCertificateByTrustedList(TheTrustedListServices(), pCertificate, pCheckTime, bAnyServiceType,
                                       pbOwnIdentity, ppIssuer, pszText, cbText);
}

const bool s_bInstalled = [] {
  TrustedListRefreshEnvironment& env = TheTrustedListRefreshEnvironment();
  env.LoadSettings = LoadRefreshSettings;
  env.IsOffline = IsOfflineMode;
  env.GetTSLAddress = CopyTSLAddress;
  TheTrustedListEnvironment().RefreshTSLs = RefreshTerritory;
  InStoreTrustedListHooks& hooks = TheInStoreTrustedListHooks();
  hooks.IsCertificateInTrustedList = IsListed;
  hooks.CheckCertificateByTrustedList = CheckByList;
  return true;
}();

}  // namespace
