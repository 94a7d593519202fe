/*
 * Cuts the module's file name at its last separator and hands the directory to Switch; without a
 * usable path it switches nothing.
 */
#include "frame/ModuleDirectorySwitch.h"

#include <cstring>

ModuleDirectorySwitch::ModuleDirectorySwitch(HMODULE hModule, BOOL bNoSwitch) {
  if (bNoSwitch)
    return;
  char szModule[261];
  DWORD cchModule = GetModuleFileName(hModule, szModule, sizeof(szModule) - 1);
  // A length of 260 counts as cut off.
  if (cchModule == 0 || cchModule >= sizeof(szModule) - 1)
    return;
  szModule[cchModule] = '\0';
  // winport gives '/' paths and takes '\\' ones as well.
  char* pszCut = strrchr(szModule, '/');
  char* pszBackslash = strrchr(szModule, '\\');
  if (pszBackslash != nullptr && (pszCut == nullptr || pszBackslash > pszCut))
    pszCut = pszBackslash;
  if (pszCut == nullptr)
    return;
  *(pszCut == szModule ? pszCut + 1 : pszCut) = '\0';
  // "/lib.so" gives "/", "/opt/lib.so" gives "/opt".
  Switch(szModule);
}
