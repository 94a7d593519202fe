#ifndef OVSIGN_FRAME_MODULEDIRECTORYSWITCH_H
#define OVSIGN_FRAME_MODULEDIRECTORYSWITCH_H

#include "ScopedDirectory.h"
#include "winport.h"

// ModuleDirectorySwitch makes the directory of a module the working
// directory (unless told not to) until Restore, so that libraries shipped
// beside ovsign are found while it starts.
class ModuleDirectorySwitch : public ov::ScopedDirectory {
 public:
  ModuleDirectorySwitch(HMODULE hModule, BOOL bNoSwitch);
};

#endif
