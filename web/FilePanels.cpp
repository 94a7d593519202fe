// This platform has no panel framework: no panel can be shown, which the
// file methods answer with code 2.
#include "FilePanels.h"

BOOL ShowOpenPanel(const char*, const char*, BOOL, const char*, const char*, void*, INT*, char***) { return FALSE; }

BOOL ShowSavePanel(const char*, const char*, const char*, const char*, const char*, void*, char*, DWORD) {
  return FALSE;
}

BOOL ShowFolderPanel(const char*, const char*, char*, DWORD, void*) { return FALSE; }
