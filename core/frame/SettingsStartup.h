#ifndef OVSIGN_FRAME_SETTINGSSTARTUP_H
#define OVSIGN_FRAME_SETTINGSSTARTUP_H

// The settings service and the library settings object as initialisation
// uses them.

#include "winport.h"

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
#pragma pack(pop)

extern KeyMediaSettings s_KeyMediaSettings;
extern UINT s_bKeyMediaSettingsLoaded;

// CASettingsInitialize creates and loads the settings service (reference
// counted); 0, or 4 when the basic settings are incomplete.
DWORD CASettingsInitialize(HKEY hRootKey, const char* pszPath, BOOL bUnused, const char* pszSettingsPath,
                           DWORD dwUnused, BOOL bSettingsFileMode);
// CASettingsFinalize drops one reference; 0.
DWORD CASettingsFinalize();
// LoadSettingsGroups reads the groups of the mask into their caches and
// returns the mask of those read.
DWORD LoadSettingsGroups(DWORD dwMask);

// OVSettingsInitialize creates the library settings object and reads the
// key-media settings (reference counted); TRUE.
BOOL OVSettingsInitialize(HKEY hRootKey, const char* pszPath, BOOL bUseSettingsPath, const char* pszSettingsPath,
                          BOOL bForbidChdir);
// OVSettingsFinalize drops one reference; TRUE.
BOOL OVSettingsFinalize();
// ReloadKeyMediaSettings re-reads s_KeyMediaSettings when forced or not
// loaded; FALSE without the settings object or when they cannot be read.
BOOL ReloadKeyMediaSettings(BOOL bForce);
// SaveKeyMediaSettings writes s_KeyMediaSettings.
BOOL SaveKeyMediaSettings();

#endif
