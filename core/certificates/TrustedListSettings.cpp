// The settings entries of the trusted-list checks, which read the settings
// from below. Every reader takes the settings lock.
// ov: own unit (file-local names shared with other files)
#include "certificates/TrustedListChecks.h"
#include "settings/SettingsStartup.h"

namespace {

BOOL UseTrustedLists() {
  SettingsLock lock;
  return TheSettingsCaches().TSL.bUseTSL != 0;
}

BOOL AutoDownloadTrustedLists() {
  SettingsLock lock;
  return TheSettingsCaches().TSL.bAutoDownloadTSL != 0;
}

const bool s_bInstalled = [] {
  TrustedListEnvironment& env = TheTrustedListEnvironment();
  env.UseTSL = UseTrustedLists;
  env.AutoDownloadTSL = AutoDownloadTrustedLists;
  return true;
}();

}  // namespace
