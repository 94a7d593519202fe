// The panels of the service library. It links no GNUstep: every program
// that loads the service, the agent among them, would carry its run time.
// A GUI host (the manager) has Panelkit in the process already; there the
// panels come from the panel library that lies beside this one. Anywhere
// else no panel can be shown, which the file methods answer with code 2.
#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "FilePanels.h"
#include "ModuleFolder.h"

namespace {

const char kPanelkitFileName[] = "libPanelkit.so";
const char kPanelLibraryFileName[] = "libovsignweb_panels.so";

// Panelkit is in the process: found, never loaded, by its file name.
bool HasPanelkit() {
  void* h = dlopen(kPanelkitFileName, RTLD_LAZY | RTLD_NOLOAD);
  if (h == nullptr)
    return false;
  dlclose(h);
  return true;
}

// The panel library of this library's folder, by its absolute path; kept
// for the life of the process, since GNUstep's classes cannot be unloaded.
const FilePanelTable* LoadPanelLibrary() {
  char szFolder[PATH_MAX];
  if (!ModuleFolderOf(reinterpret_cast<const void*>(&LoadPanelLibrary), szFolder, sizeof szFolder) ||
      !FolderOnlyItsOwnerWrites(szFolder))
    return nullptr;
  char szPath[PATH_MAX + sizeof kPanelLibraryFileName + 1];
  const char* pszSeparator = strcmp(szFolder, "/") == 0 ? "" : "/";
  const int n = snprintf(szPath, sizeof szPath, "%s%s%s", szFolder, pszSeparator, kPanelLibraryFileName);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof szPath)
    return nullptr;
  void* h = dlopen(szPath, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr)
    return nullptr;
  const auto pfnGet = reinterpret_cast<GetFilePanelsProc>(dlsym(h, kGetFilePanelsName));
  const FilePanelTable* pTable = pfnGet != nullptr ? pfnGet() : nullptr;
  if (pTable == nullptr)
    dlclose(h);
  return pTable;
}

// The panels, or null while there is no GUI host. Looked for again on
// each call until found: a host may bring Panelkit in later.
const FilePanelTable* Panels() {
  static std::mutex s_Lock;
  static const FilePanelTable* s_pTable = nullptr;
  std::lock_guard<std::mutex> hold(s_Lock);
  if (s_pTable == nullptr && HasPanelkit())
    s_pTable = LoadPanelLibrary();
  return s_pTable;
}

}  // namespace

int ShowOpenPanel(const char* pszTitle, const char* pszMessage, int bMultipleSelection, const char* pszFolder,
                  const char* pszFilter, void* pWindow, int* pnCount, char*** pppszPaths) {
  const FilePanelTable* p = Panels();
  return p != nullptr ? p->pfnShowOpenPanel(pszTitle, pszMessage, bMultipleSelection, pszFolder, pszFilter, pWindow,
                                            pnCount, pppszPaths)
                      : 0;
}

int ShowSavePanel(const char* pszTitle, const char* pszMessage, const char* pszFileName, const char* pszFolder,
                  const char* pszFilter, void* pWindow, char* pszBuffer, unsigned long cbBuffer) {
  const FilePanelTable* p = Panels();
  return p != nullptr ? p->pfnShowSavePanel(pszTitle, pszMessage, pszFileName, pszFolder, pszFilter, pWindow, pszBuffer,
                                            cbBuffer)
                      : 0;
}

int ShowFolderPanel(const char* pszTitle, const char* pszMessage, char* pszFolder, unsigned long cbFolder,
                    void* pWindow) {
  const FilePanelTable* p = Panels();
  return p != nullptr ? p->pfnShowFolderPanel(pszTitle, pszMessage, pszFolder, cbFolder, pWindow) : 0;
}
