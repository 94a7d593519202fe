// The settings entries of the LDAP certificate search, which reads the
// settings from below. Every reader takes the settings lock.
// ov: own unit (file-local names shared with other files)
#include <string.h>

#include "certificates/LDAPSearch.h"
#include "settings/SettingsStartup.h"

namespace {

DWORD LoadLDAPSettings(BOOL bForce) {
  SettingsLock lock;
  return LoadSettings(bForce);
}

BOOL CopyDirectorySettings(LDAPDirectorySettings* pSettings) {
  SettingsLock lock;
  const LDAPSettings& ldap = TheSettingsCaches().LDAP;
  pSettings->bUse = ldap.bUse;
  memcpy(pSettings->szAddress, ldap.szAddress, sizeof(pSettings->szAddress));
  memcpy(pSettings->szPort, ldap.szPort, sizeof(pSettings->szPort));
  pSettings->bAnonymous = ldap.bAnonimous;
  memcpy(pSettings->szUser, ldap.szUser, sizeof(pSettings->szUser));
  memcpy(pSettings->szPassword, ldap.szPassword, sizeof(pSettings->szPassword));
  return TRUE;
}

const bool s_bInstalled = [] {
  LDAPSearchEnvironment& env = TheLDAPSearchEnvironment();
  env.LoadSettings = LoadLDAPSettings;
  env.GetDirectorySettings = CopyDirectorySettings;
  env.IsOffline = IsOfflineMode;
  env.SaveLoadedCertificates = SaveLoadedCertificates;
  return true;
}();

} // namespace
