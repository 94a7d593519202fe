#ifndef OVSIGN_FRAME_MODULEDIRECTORYSWITCH_H
#define OVSIGN_FRAME_MODULEDIRECTORYSWITCH_H

#include "winport.h"

// ModuleDirectorySwitch makes the directory of a module the working
// directory (unless told not to) until Restore, so that libraries shipped
// beside ovsign are found while it starts.
class ModuleDirectorySwitch {
 public:
  ModuleDirectorySwitch(HMODULE hModule, BOOL bNoSwitch);
  ~ModuleDirectorySwitch() { Restore(); }
  ModuleDirectorySwitch(const ModuleDirectorySwitch&) = delete;
  ModuleDirectorySwitch& operator=(const ModuleDirectorySwitch&) = delete;

  // Restore makes the saved directory current again when it switched.
  void Restore();

 private:
  char m_szSavedDirectory[1041];
  BOOL m_bNotSwitched;
};

#endif
