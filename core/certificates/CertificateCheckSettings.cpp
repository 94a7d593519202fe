// The certificate check engine's settings reader and events log, put in
// place when the library is loaded; the settings sit below the engine.
// ov: own unit (file-local names shared with other files)
#include <string.h>

#include "certificates/CertificateCheck.h"
#include "settings/CAEventsLog.h"
#include "settings/SettingsStartup.h"

namespace {

const DWORD kCertificateCheckEvent = 10;

void ReadCheckSettings(CertificateCheckSettings* pSettings) {
  SettingsLock lock;
  const SettingsCaches& caches = TheSettingsCaches();
  pSettings->bCheckCRLs = caches.FileStore.bCheckCRLs != 0;
  pSettings->bUseOCSP = caches.OCSP.bUse != 0;
  pSettings->bOCSPBeforeStore = caches.OCSP.bBeforeFStore != 0;
  memcpy(pSettings->szOCSPAddress, caches.OCSP.Server.szAddress, sizeof(pSettings->szOCSPAddress));
  pSettings->szOCSPAddress[sizeof(pSettings->szOCSPAddress) - 1] = '\0';
  memcpy(pSettings->szOCSPPort, caches.OCSP.Server.szPort, sizeof(pSettings->szOCSPPort));
  pSettings->szOCSPPort[sizeof(pSettings->szOCSPPort) - 1] = '\0';
  pSettings->bUseLDAP = caches.LDAP.bUse != 0;
  pSettings->bLDAPLookupCert = caches.LDAP.bLookupCert != 0;
  pSettings->bOffline = caches.Mode.bOffline != 0;
  pSettings->bUseTSL = caches.TSL.bUseTSL != 0;
  pSettings->bAutoDownloadTSL = caches.TSL.bAutoDownloadTSL != 0;
}

void LogCheck(DWORD dwCode, const char* pszText, IPKICertificate* pCertificate) {
  LogCertificateEvent(kCertificateCheckEvent, dwCode, pszText, pCertificate);
}

const bool s_bInstalled = [] {
  CertificateCheckEnvironment& env = TheCertificateCheckEnvironment();
  env.ReadSettings = ReadCheckSettings;
  env.LogCheck = LogCheck;
  return true;
}();

}  // namespace
