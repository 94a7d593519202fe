#ifndef OVSIGN_REMOTE_REMOTESTARTUP_H
#define OVSIGN_REMOTE_REMOTESTARTUP_H

// The secure channel manager and the remote signing client as the library
// frame creates and destroys them.

#include "winport.h"

// SCCManagerCreate constructs the secure channel manager and takes the
// library's reference (ISCCManager::AddRef); 0, or 6 when it cannot be made.
DWORD SCCManagerCreate();
// SCCManagerRelease drops that reference (ISCCManager::Release) and forgets
// the manager; harmless without one.
void SCCManagerRelease();
// RemsigClientInitialize creates once the registry of remote-signing
// operations; 0.
DWORD RemsigClientInitialize();
// RemsigClientFinalize destroys that registry.
void RemsigClientFinalize();

#endif
