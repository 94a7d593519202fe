#ifndef OVSIGN_SETTINGS_OVSETTINGS_H
#define OVSIGN_SETTINGS_OVSETTINGS_H

// OVSettings: the library's own values under "Libraries\Sign" of the
// settings root: the key medium read without asking (with the stored UI
// mode) and free-form storage values.

#include "BaseSettings.h"
#include "SecureWipe.h"

#define OV_DEFAULT_SIGN_SETTINGS_PATH "SOFTWARE\\Velmorworks\\Brightwall-1.3\\Orvel\\Libraries\\Sign\\"

#pragma pack(push, 1)
// The key medium read without asking, and the stored UI mode (ShowErrors).
struct KeyMediaSettings {
  DWORD dwSourceType;
  UINT bShowErrors;
  UINT bProtectPassword;
  DWORD dwType;
  DWORD dwDevice;
  char szPassword[65];
};

struct StorageParameter {
  UINT bProtected;
  char szName[1042];
  char szValue[32768];
};
#pragma pack(pop)

class OVSettings : public BaseSettings {
 public:
  OVSettings(BOOL bUseSettingsPath, const char* pszSettingsPath, BOOL bForbidChdir);
  virtual ~OVSettings() {}

  virtual int SetRoot(HKEY hRootKey, const char* pszPath);
  virtual int GetRoot(HKEY* phRootKey, char* pszPath);
  // SetKeyMediaSettings stores the record; ProtectPassword ends up set (in
  // the record too) only when asked for with a password.
  virtual int SetKeyMediaSettings(KeyMediaSettings* p);
  virtual int GetKeyMediaSettings(KeyMediaSettings* p);
  virtual int SetStorageParameter(const StorageParameter* p);
  virtual int GetStorageParameter(StorageParameter* p);

 private:
  class DirectorySwitch;
  UINT m_bForbidChdir;
};

// The key-media group's cache, kept by the library settings object; it holds
// the key password, so it is wiped when the object goes.
struct KeyMediaSettingsCache {
  KeyMediaSettings Record = {};
  UINT bLoaded = 0;
};

// TheKeyMediaSettingsCache: the process's one.
KeyMediaSettingsCache& TheKeyMediaSettingsCache();

// OVSettingsInitialize creates the library settings object and reads the
// key-media settings (reference counted); TRUE.
BOOL OVSettingsInitialize(HKEY hRootKey, const char* pszPath, BOOL bUseSettingsPath, const char* pszSettingsPath,
                          BOOL bForbidChdir);
// OVSettingsFinalize drops one reference, the last deletes the object; TRUE.
BOOL OVSettingsFinalize();
// ReadProtectedStorageParameter: a protected value of the library's storage
// into a buffer of cbValue bytes (cut to fit); FALSE when it is not there.
BOOL ReadProtectedStorageParameter(const char* pszName, char* pszValue, size_t cbValue);
// ReloadKeyMediaSettings re-reads the key-media cache when forced or not
// loaded; FALSE without the settings object or when they cannot be read.
BOOL ReloadKeyMediaSettings(BOOL bForce);
// ReadKeyMediaSettings reads the stored record into a local one.
BOOL ReadKeyMediaSettings(KeyMediaSettings* p);
// SaveKeyMediaSettings writes the key-media cache.
BOOL SaveKeyMediaSettings();
// SaveDefaultKeyMediaSettings puts the defaults in the key-media cache (source
// type 1, errors shown as the UI mode in force) and writes them.
void SaveDefaultKeyMediaSettings();
// OVSettingsSetLocation moves the object (keeping its root and path when
// asked); FALSE without it.
BOOL OVSettingsSetLocation(const char* pszSettingsPath, BOOL bKeepLocation, HKEY hRootKey, const char* pszPath);

#endif
