/*
 * Fills the settings code's single registry table with winport's functions and hands the same
 * mutable table to whoever asks.
 */
#include "RegInterface.h"

#include "winport.h"

namespace {

LSTATUS SetRegFilePathOfRoot(HKEY hRoot, LPCSTR pszPath) {
  (void)hRoot;  // one settings file serves every root
  return RegSetRegFilePath(pszPath);
}

} // namespace

// The initialisers go by position: the two nulls are pReserved7 and pfnRegDeleteTree, so deletion
// goes through pfnRegDeleteKey.
RegInterface s_RegInterface = {
    RegOpenKeyEx,       RegCreateKeyEx, RegCloseKey,        RegQueryValueEx, RegSetValueEx,
    RegEnumKey,         RegEnumValue,   nullptr,            HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER,
    HKEY_USERS,         RegDeleteKey,   nullptr,            RegGetRegFilePath, SetRegFilePathOfRoot,
};

int IsRegFileInterfaceAvailable() {
  return 0;
}

RegInterface* GetRegInterface(int bUseFile) {
  (void)bUseFile;
  return &s_RegInterface;
}
