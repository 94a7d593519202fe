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
  if (snprintf(szPath, sizeof(szPath), "%s%s%s", szFolder, pszSeparator, pszFileName) >= static_cast<int>(sizeof(szPath)))
    return nullptr;
  return LoadLibrary(szPath);
}
