#ifndef OVSIGN_SETTINGS_CASETTINGS_H
#define OVSIGN_SETTINGS_CASETTINGS_H

// CASettings reads and writes each settings group of the library as one
// packed record under the settings root. Results are nonzero on success; a
// Get clears its record first. Group operations run with the working
// directory switched to the settings path unless settings-file mode is on.

#include "BaseSettings.h"
#include "settings/ICASettings.h"
#include "settings/SettingsRecords.h"

#define OV_DEFAULT_SETTINGS_PATH "SOFTWARE\\Velmorworks\\Brightwall-1.3\\Orvel\\"

// The national trusted-list scheme's base when the settings name none.
constexpr char kTSLNationalURIBaseDefault[] = "http://czo.gov.ua";

class CASettings final : public ICASettings {
 public:
  CASettings(HKEY hRootKey, const char* pszPath, BOOL bUnused, const char* pszSettingsPath, BOOL bSettingsFileMode);
  ~CASettings() override;

#define CA_SETTINGS_OP(position, ret, name, params) ret name params override;
#include "settings/ICASettings.def"
#undef CA_SETTINGS_OP

  BaseSettings& Store() { return m_Store; }
  // The national trusted-list scheme's base of identifier URIs ("FileStore"
  // group, "TSLNationalURIBase"): kTSLNationalURIBaseDefault when absent,
  // empty or longer than cbBase - 1 bytes; 0 when even that does not fit.
  int GetTSLNationalURIBase(char* pszBase, DWORD cbBase);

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

// IsOnlineOCSPFirstMode: the settings service is in online-OCSP-first mode
// (read under SettingsLock; FALSE without the service).
BOOL IsOnlineOCSPFirstMode();

#endif
