#ifndef OV_AGENT_OWNFOLDERLIBRARY_H
#define OV_AGENT_OWNFOLDERLIBRARY_H

#include <stddef.h>

#include "winport.h"

// LoadOwnFolderLibrary loads the library of that file name (as winport
// names libraries) from the folder of the agent library itself, never from
// the current directory; null when the folder is unknown, others may write
// to it, or the file does not load.
HMODULE LoadOwnFolderLibrary(const char* pszFileName);

// A library of the agent's folder loaded once per use, with the exports
// the agent takes from it.
struct CountedLibrary {
  const char* pszFileName;
  const char* const* ppszNames;  // nNames export names
  FARPROC* pProcs;               // their addresses while loaded, else null
  size_t nNames;
  HMODULE hModule;
  DWORD nLoads;
};

// LoadCountedLibrary: 1 when the library is loaded with every export (the
// count goes up); 0 with nothing left loaded.
BOOL LoadCountedLibrary(CountedLibrary* pLibrary);
// UnloadCountedLibrary lowers the count and frees the library at 0.
void UnloadCountedLibrary(CountedLibrary* pLibrary);

#endif
