#include "frame/ModuleDirectorySwitch.h"

#include <cstring>

ModuleDirectorySwitch::ModuleDirectorySwitch(HMODULE hModule, BOOL bNoSwitch) : m_bNotSwitched(TRUE) {
  m_szSavedDirectory[0] = '\0';
  if (bNoSwitch)
    return;
  DWORD cch = GetCurrentDirectory(sizeof(m_szSavedDirectory) - 1, m_szSavedDirectory);
  if (cch == 0 || cch >= sizeof(m_szSavedDirectory) - 1)
    return;
  char szModule[261];
  DWORD cchModule = GetModuleFileName(hModule, szModule, sizeof(szModule) - 1);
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
  if (SetCurrentDirectory(szModule))
    m_bNotSwitched = FALSE;
}

void ModuleDirectorySwitch::Restore() {
  if (m_bNotSwitched)
    return;
  SetCurrentDirectory(m_szSavedDirectory);
  m_bNotSwitched = TRUE;
}
