/*
 * Loads libraries by absolute path from the folder of the module holding this code, with a use
 * count for each CountedLibrary. The first load fills the export table and later ones only raise
 * the count. Nothing here locks, so callers on several threads must serialize.
 */
#include "OwnFolderLibrary.h"

#include <cstdio>
#include <cstring>

#include "ModuleFolder.h"

HMODULE LoadOwnFolderLibrary(const char* pszFileName) {
  char szFolder[PATH_MAX];
  if (pszFileName == nullptr ||
      !ModuleFolderOf(reinterpret_cast<const void*>(&LoadOwnFolderLibrary), szFolder, sizeof(szFolder)) ||
      !FolderOnlyItsOwnerWrites(szFolder))
    return nullptr;
  char szPath[PATH_MAX + 64];
  const char* pszSeparator = strcmp(szFolder, "/") == 0 ? "" : "/";
  // snprintf returns the length it wanted, so sizeof(szPath) or more means a cut path.
  if (snprintf(szPath, sizeof(szPath), "%s%s%s", szFolder, pszSeparator, pszFileName) >= static_cast<int>(sizeof(szPath)))
    return nullptr;
  return LoadLibrary(szPath);
}

namespace {

void ForgetExports(CountedLibrary* pLibrary) {
  for (size_t i = 0; i < pLibrary->nNames; ++i)
    pLibrary->pProcs[i] = nullptr;
}

}  // namespace

BOOL LoadCountedLibrary(CountedLibrary* pLibrary) {
  if (pLibrary->hModule == nullptr) {
    HMODULE h = LoadOwnFolderLibrary(pLibrary->pszFileName);
    if (h == nullptr)
      return FALSE;
    for (size_t i = 0; i < pLibrary->nNames; ++i) {
      pLibrary->pProcs[i] = GetProcAddress(h, pLibrary->ppszNames[i]);
      if (pLibrary->pProcs[i] == nullptr) {
        ForgetExports(pLibrary);
        FreeLibrary(h);
        return FALSE;
      }
    }
    // Set only after every export resolved, so a failed load leaves hModule null and the next call
    // starts afresh.
    pLibrary->hModule = h;
  }
  ++pLibrary->nLoads;
  return TRUE;
}

void UnloadCountedLibrary(CountedLibrary* pLibrary) {
  if (pLibrary->hModule == nullptr || pLibrary->nLoads == 0)
    return;
  if (--pLibrary->nLoads == 0) {
    FreeLibrary(pLibrary->hModule);
    pLibrary->hModule = nullptr;
    ForgetExports(pLibrary);
  }
}
