#ifndef OVSIGN_FRAME_CASETTINGS_H
#define OVSIGN_FRAME_CASETTINGS_H

// CASettings reads and writes each settings group of the library as one
// packed record under the settings root. Results are nonzero on success; a
// Get clears its record first. Group operations run with the working
// directory switched to the settings path unless settings-file mode is on.

#include "BaseSettings.h"
#include "frame/SettingsRecords.h"

#define OV_DEFAULT_SETTINGS_PATH "SOFTWARE\\Velmorworks\\Brightwall-1.3\\Orvel\\"

#define OV_KEY_MEDIA_FULL_TYPE 0x1
#define OV_KEY_MEDIA_FULL_DEVICE 0x2
#define OV_KEY_MEDIA_FULL_TYPE_NAME 0x40
#define OV_KEY_MEDIA_FULL_DEVICE_NAME 0x80
#define OV_KEY_MEDIA_FULL_FILES 0x100
#define OV_KEY_MEDIA_FULL_KEY_NAME 0x400
// The fields of the full record the settings keep.
#define OV_KEY_MEDIA_FULL_STORED 0x5C3

#pragma pack(push, 1)
// The dialog library's full key-medium record; the reserved fields are that
// library's and are left as they are. The text buffers are the caller's.
struct OrvelKeyMediaFull {
  DWORD dwMask;
  DWORD dwTypeIndex;
  DWORD dwDevIndex;
  BYTE abReserved1[36];
  char* pszTypeName;
  DWORD dwTypeNameSize;
  char* pszDeviceName;
  DWORD dwDeviceNameSize;
  char* pFiles;
  DWORD dwFilesSize;
  BYTE abReserved2[16];
  char* pszKeyName;
  DWORD dwKeyNameSize;
};
#pragma pack(pop)
static_assert(sizeof(OrvelKeyMediaFull) == 140, "full key-medium record");

class CASettings {
 public:
  CASettings(HKEY hRootKey, const char* pszPath, BOOL bUnused, const char* pszSettingsPath, BOOL bSettingsFileMode);
  ~CASettings();

  int SetRoot(HKEY hRootKey, const char* pszPath);
  int GetRoot(HKEY* phRootKey, char* pszPath);
  int GetFileStoreSettings(FileStoreSettings* p);
  int SetFileStoreSettings(const FileStoreSettings* p);
  int GetProxySettings(ProxySettings* p);
  int SetProxySettings(const ProxySettings* p);
  int GetTSPSettings(TSPSettings* p);
  int SetTSPSettings(const TSPSettings* p);
  int GetOCSPSettings(OCSPSettings* p);
  int SetOCSPSettings(const OCSPSettings* p);
  int GetLDAPSettings(LDAPSettings* p);
  int SetLDAPSettings(const LDAPSettings* p);
  int GetModeSettings(ModeSettings* p);
  int SetModeSettings(const ModeSettings* p);
  int SetKeyMediaSettings(const OrvelKeyMedia* p);
  int GetKeyMediaSettings(OrvelKeyMedia* p);
  // CopyTo copies the whole tree to target root \ (prefix + own path).
  int CopyTo(HKEY hTargetRoot, const char* pszTargetPrefix);
  int GetCMPSettings(CMPSettings* p);
  int SetCMPSettings(const CMPSettings* p);
  int IsOnlineOCSPFirstMode();
  int UseRegistry(int nUnused);
  int SetSettingsFilePath(const char* pszPath);
  int GetLogSettings(LogSettings* p);
  int SetLogSettings(const LogSettings* p);
  int IsRegistryUsed(int* pbUsed);
  int GetSettingsFilePath(char* pszPath);
  int GetOCSPAccessInfoMode(UINT* pbEnabled);
  int SetOCSPAccessInfoMode(const UINT* pbEnabled);
  // EnumOCSPAccessInfo: 0, 7 past the last responder, 4 on a read failure.
  DWORD EnumOCSPAccessInfo(DWORD dwIndex, OCSPAccessInfo* p);
  int GetOCSPAccessInfo(OCSPAccessInfo* p);
  int SetOCSPAccessInfo(const OCSPAccessInfo* p);
  int DeleteOCSPAccessInfo(const OCSPAccessInfo* p);
  int GetMakePKeyPFXContainer(MakePKeyPFXContainerSetting* p);
  int SetMakePKeyPFXContainer(const MakePKeyPFXContainerSetting* p);
  int GetProxyType(ProxyTypeSetting* p);
  int SetProxyType(const ProxyTypeSetting* p);
  int SetLocation(HKEY hRootKey, const char* pszPath, int bUseSettingsPath, const char* pszSettingsPath);
  int GetTSLSettings(TSLSettings* p);
  int SetTSLSettings(const TSLSettings* p);
  int GetModeDT(ModeDTSettings* p);
  int SetModeDT(const ModeDTSettings* p);
  // The key medium with, for a medium of files (Type bit 63), the list of
  // file names carried in Type and Device (see SplitFileList).
  int SetKeyMediaFilesSettings(const OrvelKeyMedia* p);
  int GetKeyMediaFilesSettings(OrvelKeyMedia* p);
  int FreeKeyMediaFilesSettings(OrvelKeyMedia* p);
  // The full record under its mask AND the stored "FIdMask". A file list
  // from Get belongs to the caller until FreeKeyMediaFullSettings.
  int SetKeyMediaFullSettings(const OrvelKeyMediaFull* p);
  int GetKeyMediaFullSettings(OrvelKeyMediaFull* p);
  int FreeKeyMediaFullSettings(OrvelKeyMediaFull* p);

  BaseSettings& Store() { return m_Store; }

 private:
  class DirectorySwitch;
  int ReadAddress(const char* pszSection, ServerAddressSettings* p);
  int WriteAddress(const char* pszSection, const ServerAddressSettings* p);
  int ReadPassword(const char* pszSection, char* pszPassword);
  int ReadFullText(const char* pszName, char* pszBuffer, DWORD dwSize);

  // The registry primitives over root and base path.
  BaseSettings m_Store;
  char m_szSettingsPath[OV_SETTINGS_PATH_SIZE];
  StringList m_ResponderNames;
  UINT m_bSettingsFileMode;
};

// SplitFileList: the ';'-separated names as NUL-terminated names ended by an
// empty one, in a new buffer (delete[]); null for an empty text.
char* SplitFileList(const char* pszFiles);
// JoinFileList writes the names separated by ';', stopping before the text
// would exceed 1040 characters; pszOut holds 1041 bytes.
void JoinFileList(const char* pList, char* pszOut);
// The list carried in a key-medium record, and carrying one.
char* GetCarriedFileList(const OrvelKeyMedia* p);
void CarryFileList(OrvelKeyMedia* p, char* pList);

// The recursive copy and delete of a registry tree over winport.
BOOL CopyRegistryTree(HKEY hSource, const char* pszSourcePath, HKEY hTarget, const char* pszTargetPath);
BOOL DeleteRegistryTree(HKEY hKey, const char* pszPath);

#endif
