#ifndef OV_COMMON_MODULEFOLDER_H
#define OV_COMMON_MODULEFOLDER_H

// The folder of the module that holds an address, resolved: the libraries a
// deliverable loads by file name lie beside it, whatever the current
// directory holds.

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "winport.h"

// ModuleFolderOf writes the folder of the module that holds pAddress (the
// program itself when the address is in it); false when it is not known or
// does not fit cbFolder bytes.
inline bool ModuleFolderOf(const void* pAddress, char* pszFolder, size_t cbFolder) {
  Dl_info info;
  struct link_map* pMap = nullptr;
  if (dladdr1(pAddress, &info, reinterpret_cast<void**>(&pMap), RTLD_DL_LINKMAP) == 0 || pMap == nullptr)
    return false;
  char szPath[PATH_MAX];
  if (pMap->l_name == nullptr || pMap->l_name[0] == '\0') {
    // The program itself: its entry has no name, and argv[0] may be relative.
    const DWORD n = GetModuleFileName(nullptr, szPath, sizeof(szPath));
    if (n == 0 || n >= sizeof(szPath) - 1 || szPath[0] != '/')
      return false;
  } else if (realpath(pMap->l_name, szPath) == nullptr) {
    return false;
  }
  char* pszSlash = strrchr(szPath, '/');
  if (pszSlash == nullptr)
    return false;
  *(pszSlash == szPath ? pszSlash + 1 : pszSlash) = '\0';
  if (strlen(szPath) >= cbFolder)
    return false;
  memcpy(pszFolder, szPath, strlen(szPath) + 1);
  return true;
}

// FolderOnlyItsOwnerWrites: a folder others may write to lets them plant a
// library.
inline bool FolderOnlyItsOwnerWrites(const char* pszFolder) {
  struct stat st;
  if (stat(pszFolder, &st) != 0 || !S_ISDIR(st.st_mode))
    return false;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return false;
  return st.st_uid == geteuid() || st.st_uid == 0;
}

#endif
