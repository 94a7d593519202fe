#ifndef OV_AGENT_OVSASETTINGS_H
#define OV_AGENT_OVSASETTINGS_H

// The signing agent's settings: the group "Common" under the agent's key,
// which the manager writes and the agent reads when it starts.

#include "BaseSettings.h"
#include "winport.h"

#define OVSA_REG_PATH "SOFTWARE\\Velmorworks\\Brightwall-1.3\\Orvel\\Libraries\\Sign Agent"
#define OVSA_MAX_PORT 5
#define OVSA_MAX_PATH 1040
// The largest request body the agent takes unless "Common" holds
// "MaxRequestSize" (bytes, a DWORD value of its own beside the ten).
#define OVSA_DEFAULT_MAX_REQUEST_SIZE (64ull * 1024 * 1024)

#pragma pack(push, 1)
struct OVSA_SETTINGS_COMMON {
  BOOL bAutoRun;
  BOOL bRunAsProcess;
  char szHTTPPort[OVSA_MAX_PORT + 1];
  char szHTTPSPort[OVSA_MAX_PORT + 1];
  char szPrivKeyPath[OVSA_MAX_PATH + 1];
  char szCertPath[OVSA_MAX_PATH + 1];
  BOOL bCertImportedMozillaFF;
  BOOL bCertImportedSystem;
  char szRootDirectory[OVSA_MAX_PATH + 1];
  char szCACertPath[OVSA_MAX_PATH + 1];
};
#pragma pack(pop)
static_assert(sizeof(OVSA_SETTINGS_COMMON) == 4 * 4 + 2 * 6 + 4 * 1041, "packed, without gaps");

class OVSASettings : public BaseSettings {
 public:
  OVSASettings(HKEY hRoot, const char* pszPath);

  // GetCommon zero-fills the record and reads the ten values; 1 only when
  // every one was there with its type and fitted its field. A null record
  // only reports that.
  BOOL GetCommon(OVSA_SETTINGS_COMMON* pCommon);
  // SetCommon writes the ten values; 1 when every write succeeded.
  BOOL SetCommon(const OVSA_SETTINGS_COMMON* pCommon);
  // GetMaxRequestSize: "MaxRequestSize" of "Common" when stored and not 0,
  // else OVSA_DEFAULT_MAX_REQUEST_SIZE.
  ULONGLONG GetMaxRequestSize();
  void GetRegKey(HKEY* phRoot, char* pszPath) { GetBaseRegKey(phRoot, pszPath); }
  void SetRegKey(HKEY hRoot, const char* pszPath) { SetBaseRegKey(hRoot, pszPath); }
  // Copy copies the whole key tree to another root and path (each path at
  // most 271 characters); 1 when copied.
  BOOL Copy(HKEY hRoot, const char* pszPath);
};

// OVSASettingsInitialize makes the store over the root (null:
// HKEY_LOCAL_MACHINE) and path (null or "": the agent's key; at most 1040
// characters) into *ppSettings, freed with delete; 1, or 0 for a null out
// pointer, a longer path or no memory.
BOOL OVSASettingsInitialize(HKEY hRoot, const char* pszPath, OVSASettings** ppSettings);

// OVSACopyKeyTree: Copy of both stores, the paths limited as said there.
BOOL OVSACopyKeyTree(BaseSettings* pSettings, HKEY hRoot, const char* pszPath);

#endif
