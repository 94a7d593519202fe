// The settings entries of the CRL operations and the in-store check, which
// read the settings from below and put their readers in place when the
// library is loaded. Every settings reader takes the settings lock; the
// run-time values are single words read without it.
#include <string.h>

#include "certificates/CRLChecks.h"
#include "certificates/InStoreCheck.h"
#include "settings/CAEventsLog.h"
#include "settings/RuntimeParameters.h"
#include "settings/SettingsStartup.h"

namespace {

// The events-log kind of certificate checks.
const DWORD kCertificateCheckEvent = 10;

DWORD LoadCRLSettings(BOOL bForce) {
  SettingsLock lock;
  return LoadSettings(bForce);
}

BOOL CopyStoreSettings(CRLStoreSettings* pSettings) {
  SettingsLock lock;
  const FileStoreSettings& store = TheSettingsCaches().FileStore;
  memcpy(pSettings->szPath, store.szPath, sizeof(pSettings->szPath));
  pSettings->szPath[sizeof(pSettings->szPath) - 1] = '\0';
  pSettings->bCheckCRLs = store.bCheckCRLs;
  pSettings->bOnlyOwnCRLs = store.bOnlyOwnCRLs;
  pSettings->bFullAndDeltaCRLs = store.bFullAndDeltaCRLs;
  pSettings->bAutoDownloadCRLs = store.bAutoDownloadCRLs;
  return TRUE;
}

BOOL AllowInvalidCRLs() { return TheRuntimeValues().bAllowInvalidCRLs != 0; }

BOOL NoCACertStatusCheck() { return TheRuntimeValues().bNoCACertStatusCheck != 0; }

void LogWaivedFailure(DWORD dwCode, const char* pszText) {
  WriteEventsLog(kCertificateCheckEvent, dwCode, "", pszText, TRUE);
}

BOOL CopyTrustedListSettings(UINT* pbUseTSL, UINT* pbAutoDownloadTSL) {
  SettingsLock lock;
  *pbUseTSL = TheSettingsCaches().TSL.bUseTSL;
  *pbAutoDownloadTSL = TheSettingsCaches().TSL.bAutoDownloadTSL;
  return TRUE;
}

const bool s_bInstalled = [] {
  CRLEnvironment& env = TheCRLEnvironment();
  env.LoadSettings = LoadCRLSettings;
  env.GetStoreSettings = CopyStoreSettings;
  env.IsOffline = IsOfflineMode;
  env.AllowInvalidCRLs = AllowInvalidCRLs;
  env.NoCACertStatusCheck = NoCACertStatusCheck;
  env.LogWaivedFailure = LogWaivedFailure;
  TheInStoreTrustedListHooks().GetTrustedListSettings = CopyTrustedListSettings;
  return true;
}();

} // namespace
