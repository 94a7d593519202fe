#include "remote/RemoteStartup.h"

// TODO: construct SCCManager with ISCCManager::AddRef.
DWORD SCCManagerCreate() {
  return 0;
}

// TODO: ISCCManager::Release on the manager.
void SCCManagerRelease() {}
