#ifndef OV_AGENT_OWNFOLDERLIBRARY_H
#define OV_AGENT_OWNFOLDERLIBRARY_H

#include "winport.h"

// LoadOwnFolderLibrary loads the library of that file name (as winport
// names libraries) from the folder of the agent library itself, never from
// the current directory; null when the folder is unknown, others may write
// to it, or the file does not load.
HMODULE LoadOwnFolderLibrary(const char* pszFileName);

#endif
