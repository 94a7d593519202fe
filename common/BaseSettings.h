#ifndef OV_COMMON_BASESETTINGS_H
#define OV_COMMON_BASESETTINGS_H

// BaseSettings reads and writes typed values under one base key of the
// registry: DWORDs, booleans, strings, protected strings, subkeys and value
// lists. Every operation opens and closes its own keys and returns nonzero on
// success; a failed get leaves its output as it was.

#include "GenericList.h"
#include "RegInterface.h"

#define OV_SETTINGS_PATH_SIZE 1041

// The data protection that the protected strings use: the protect function
// writes the Base64 text of the protected text and its NUL into out (cbOut
// bytes), the unprotect function the reverse; both return 0 on success. A
// deliverable without data protection leaves them unset, and the protected
// pair then always fails.
typedef DWORD (*ProtectTextProc)(const char* pszText, char* pszOut, DWORD cbOut, const char* pszPassword);
typedef DWORD (*UnprotectTextProc)(const char* pszText, char* pszOut, DWORD cbOut, const char* pszPassword);
void SetTextProtection(ProtectTextProc pfnProtect, UnprotectTextProc pfnUnprotect);
BOOL IsTextProtectionAvailable();
// ProtectSettingsText / UnprotectSettingsText: the registered functions
// without a password; nonzero on success.
int ProtectSettingsText(const char* pszText, char* pszOut, DWORD cbOut);
int UnprotectSettingsText(const char* pszText, char* pszOut, DWORD cbOut);

// Copies the text into a buffer of cbBuffer bytes when it fits; 0 otherwise.
int CopySettingsText(char* pszBuffer, size_t cbBuffer, const char* pszText);

class BaseSettings {
 public:
  BaseSettings(int nUnused, const char* pszRegFilePath);
  ~BaseSettings() {}

  int RegGetKeyWOW64() { return 0; }
  int OpenRegKey(HKEY* phKey, int bWrite);

  int GetDWORD(const char* pszSection, const char* pszName, DWORD* pdwValue);
  int GetBOOL(const char* pszSection, const char* pszName, int* pbValue);
  // GetString: a REG_SZ of at most dwMax characters into a buffer of
  // dwMax + 1 bytes.
  int GetString(const char* pszSection, const char* pszName, char* pszBuffer, DWORD dwMax);
  int GetProtectedString(const char* pszSection, const char* pszName, char* pszBuffer, DWORD dwMax);
  int SetDWORD(const char* pszSection, const char* pszName, DWORD dwValue);
  int SetBOOL(const char* pszSection, const char* pszName, int bValue);
  int SetString(const char* pszSection, const char* pszName, const char* pszText);
  // SetProtectedString stores the Base64 text of the protected value, never
  // the text itself; an empty text is stored empty.
  int SetProtectedString(const char* pszSection, const char* pszName, const char* pszText);

  int EnumSubKeys(const char* pszSection, StringList* pList);
  int EnumSubKeys(StringList** ppList);
  int DeleteSubKey(const char* pszSection);
  int CreateSubKey(const char* pszSection);
  int IsSubKeyExist(const char* pszSection);
  int EnumValues(const char* pszSection, StringList** ppList);

  void SetBaseRegKey(HKEY hRoot, const char* pszPath);
  void GetBaseRegKey(HKEY* phRoot, char* pszPath);
  void SetRegFilePath(const char* pszPath);
  void SetUseRegFile(int bUse);
  void SetRegKeyEx(HKEY hRoot, const char* pszPath, int bUseFile, const char* pszRegFilePath);
  int IsKeyWritable(HKEY hRoot, const char* pszPath);
  int CopyRegistryKey(HKEY hSourceRoot, const char* pszSourcePath, HKEY hTargetRoot, const char* pszTargetPath);

  const char* GetRegFilePath() const { return m_szRegFilePath; }
  RegInterface* GetTable() const { return m_pReg; }

 protected:
  // OpenSection opens the base key and below it the section (null or empty:
  // the base key alone) with the read mask; both handles to be closed.
  int OpenSection(const char* pszSection, HKEY* phBase, HKEY* phSection);
  int OpenSectionForWrite(const char* pszSection, REGSAM sam, HKEY* phBase, HKEY* phSection);
  int SetValue(const char* pszSection, const char* pszName, DWORD dwType, const BYTE* pData, DWORD cbData);
  void CloseKeys(HKEY hBase, HKEY hSection);

  HKEY m_hRootKey;
  char m_szBasePath[OV_SETTINGS_PATH_SIZE];
  char m_szRegFilePath[OV_SETTINGS_PATH_SIZE];
  RegInterface* m_pReg;
  int m_bUseRegFile;
};

// The recursive copy of CopyRegistryKey over the table; the source is opened
// with sourceMask.
int CopyRegistryKeyWith(RegInterface* pReg, HKEY hSourceRoot, const char* pszSourcePath, HKEY hTargetRoot,
                        const char* pszTargetPath, REGSAM sourceMask);

#endif
