#ifndef OVSIGN_SETTINGS_SETTINGSSTARTUP_H
#define OVSIGN_SETTINGS_SETTINGSSTARTUP_H

// The settings service: the process's one CASettings, the caches of every
// group that the rest of the library reads without touching the store, and
// the masks of the groups read and changed.

#include "frame/ExportGuard.h"
#include "settings/CASettings.h"
#include "settings/OCSPAccessInfoList.h"
#include "settings/OVSettings.h"
#include "settings/SettingsMasks.h"

// SettingsLock holds the settings service's lock while it lives. The group
// caches, the masks of the groups read, changed and saved, and both settings
// objects are read and written under it. It is recursive, so that code under
// it may call what takes it again; it is taken inside the library's state
// hold, never around it.
class SettingsLock {
 public:
  SettingsLock();
  ~SettingsLock();
  SettingsLock(const SettingsLock&) = delete;
  SettingsLock& operator=(const SettingsLock&) = delete;
};

// SettingsExport is the frame of a settings export: OVExport, with the body
// under the settings lock.
template <class Body>
DWORD SettingsExport(Body&& body) noexcept {
  return OVExport([&]() -> DWORD {
    SettingsLock lock;
    return body();
  });
}

// SettingsCaches: both settings objects and the cache of every group but the
// key medium, which the library settings object keeps.
struct SettingsCaches {
  CASettings* pCASettings = nullptr;
  OCSPAccessInfoList* pOCSPAccessInfoList = nullptr;

  FileStoreSettings FileStore = {};
  ProxySettings Proxy = {};
  TSPSettings TSP = {};
  OCSPSettings OCSP = {};
  LDAPSettings LDAP = {};
  ModeSettings Mode = {};
  CMPSettings CMP = {};
  UINT bOCSPAccessInfoMode = 0;
  TSLSettings TSL = {};
  // The national trusted-list scheme's base of identifier URIs.
  char szTSLNationalURIBase[257] = "";
  LogSettings Log = {1, 0, {"", ""}, 0};
  MakePKeyPFXContainerSetting MakePKeyPFXContainer = {};
  ProxyTypeSetting ProxyType = {};
  ProxySettings SystemProxy = {};
  ModeDTSettings ModeDT = {};
  // SignIncludeContentTimeStamp, SignType, SignIncludeCACertificates and a
  // fourth signing flag.
  UINT SignOptions[4] = {1, 1, 1, 1};
  // On unless a caller turns it off: a certificate's own time-stamp server
  // is asked only then.
  UINT bForceUseTSPFromSettings = 1;
  UINT bBasicSettingsComplete = 0;
};

// TheSettingsCaches: the process's caches, read and written under
// SettingsLock.
SettingsCaches& TheSettingsCaches();

// Single values the certificate services read, each under SettingsLock:
// the "Mode" group's offline flag and the "FileStore" group's
// "SaveLoadedCerts" and "TSLNationalURIBase".
BOOL IsOfflineMode();
BOOL SaveLoadedCertificates();
// The national trusted-list scheme's base of identifier URIs, cut to the
// cbBase bytes; "" before the settings are read.
void CopyTSLNationalURIBase(char* pszBase, size_t cbBase);

// CASettingsInitialize creates and loads the settings service (reference
// counted); 0, or 4 when a basic group cannot be read.
DWORD CASettingsInitialize(HKEY hRootKey, const char* pszPath, BOOL bUnused, const char* pszSettingsPath,
                           DWORD dwUnused, BOOL bSettingsFileMode);
// CASettingsFinalize drops one reference; the last deletes the object. 0.
DWORD CASettingsFinalize();
// LoadSettings reads every cache: 1 without the object, 4 when a basic group
// cannot be read (the caches then hold the defaults), else 0.
DWORD LoadSettings(BOOL bForce);
// LoadSettingsGroups reads the groups of the mask into their caches and
// returns the mask of those read.
DWORD LoadSettingsGroups(DWORD dwMask);
BOOL IsBasicSettingsComplete();
// UpdateBasicSettingsComplete recomputes the flag from the masks; TRUE when
// it has just become set.
BOOL UpdateBasicSettingsComplete();
const ProxySettings* GetProxySettingsInUse();
// ResetSettings writes the defaults of every group but LDAP and the key
// medium and reloads: 0, 11 when a write fails, 1 without the object.
DWORD ResetSettings();
// CopySettingsTo copies the settings tree: 0, or 11.
DWORD CopySettingsTo(HKEY hTargetRoot, const char* pszTargetPrefix);
// AdoptSettings takes the settings of the first candidate root (not flagged
// to skip) that loads and writes every cache under the object's own root: 0,
// 4 when no candidate loads, 11 when the writes fail, 1 without the object.
DWORD AdoptSettings(const HKEY* phRoots, const BOOL* pbSkip, DWORD dwCount);
// CASettingsSetLocation moves the object (keeping its root and path when
// asked): 0, or 1 without it.
DWORD CASettingsSetLocation(const char* pszSettingsPath, BOOL bKeepLocation, HKEY hRootKey, const char* pszPath);
// The default certificate store directory.
void GetDefaultFileStorePath(char* pszPath, size_t cbPath);
// BuildSystemProxySettings fills a record from the user's proxy
// configuration (Use 0 when there is none).
void BuildSystemProxySettings(ProxySettings* p);

#endif
