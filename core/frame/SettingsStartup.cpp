#include "frame/SettingsStartup.h"

#include <cstring>

KeyMediaSettings s_KeyMediaSettings = {};
UINT s_bKeyMediaSettingsLoaded = 0;

namespace {

DWORD s_dwCASettingsRefCount = 0;
DWORD s_dwOVSettingsRefCount = 0;

} // namespace

// TODO: create CASettings over the registry root and path and the OCSP
// access list, and LoadSettings (4 when a basic group cannot be read).
DWORD CASettingsInitialize(HKEY hRootKey, const char* pszPath, BOOL bUnused, const char* pszSettingsPath,
                           DWORD dwUnused, BOOL bSettingsFileMode) {
  (void)hRootKey;
  (void)pszPath;
  (void)bUnused;
  (void)pszSettingsPath;
  (void)dwUnused;
  (void)bSettingsFileMode;
  s_dwCASettingsRefCount++;
  return 0;
}

DWORD CASettingsFinalize() {
  if (s_dwCASettingsRefCount != 0)
    s_dwCASettingsRefCount--;
  return 0;
}

// TODO: read the settings groups of the mask into their caches.
DWORD LoadSettingsGroups(DWORD dwMask) {
  (void)dwMask;
  return 0;
}

// TODO: create OVSettings over "Libraries\Sign" and read the key-media
// settings from the registry.
BOOL OVSettingsInitialize(HKEY hRootKey, const char* pszPath, BOOL bUseSettingsPath, const char* pszSettingsPath,
                          BOOL bForbidChdir) {
  (void)hRootKey;
  (void)pszPath;
  (void)bUseSettingsPath;
  (void)pszSettingsPath;
  (void)bForbidChdir;
  s_dwOVSettingsRefCount++;
  return TRUE;
}

BOOL OVSettingsFinalize() {
  if (s_dwOVSettingsRefCount != 0 && --s_dwOVSettingsRefCount == 0) {
    memset(&s_KeyMediaSettings, 0, sizeof(s_KeyMediaSettings));
    s_bKeyMediaSettingsLoaded = 0;
  }
  return TRUE;
}

// TODO: re-read the "KeyMedia" section.
BOOL ReloadKeyMediaSettings(BOOL bForce) {
  if (s_dwOVSettingsRefCount == 0)
    return FALSE;
  if (!bForce && s_bKeyMediaSettingsLoaded)
    return TRUE;
  return s_bKeyMediaSettingsLoaded ? TRUE : FALSE;
}

// TODO: write the "KeyMedia" section.
BOOL SaveKeyMediaSettings() {
  if (s_dwOVSettingsRefCount == 0)
    return FALSE;
  s_bKeyMediaSettingsLoaded = 1;
  return TRUE;
}
