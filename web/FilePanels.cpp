// Where there is no panel framework no panel can be shown, which the file
// methods answer with code 2.
#include "FilePanels.h"

int ShowOpenPanel(const char*, const char*, int, const char*, const char*, void*, int*, char***) { return 0; }

int ShowSavePanel(const char*, const char*, const char*, const char*, const char*, void*, char*, unsigned long) {
  return 0;
}

int ShowFolderPanel(const char*, const char*, char*, unsigned long, void*) { return 0; }
