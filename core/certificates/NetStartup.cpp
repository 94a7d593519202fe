/*
 * Keeps a reference-counted hold on the connectors library: the first initialise loads it and
 * takes its interface, later ones only count, and the finalise that brings the count to 0 drops
 * the pointer and unloads it.
 */
#include "certificates/NetStartup.h"

#include "frame/OutsideLibraries.h"

namespace {

void* s_pConnectors = nullptr;
DWORD s_dwConnectorsRefCount = 0;
BOOL s_bShowProgress = FALSE;

} // namespace

// TODO: clear the cached proxy user and password.
DWORD NetInitialize(BOOL bShowProgress, DWORD dwCodePage) {
  // A repeat call only adds a reference; its two arguments are not applied.
  if (s_dwConnectorsRefCount != 0) {
    s_dwConnectorsRefCount++;
    return 0;
  }
  if (!LoadConnectorsLibrary())
    return 65535;
  void* pConnectors = nullptr;
  if (ConnectorsGetInterface(&pConnectors) == 0 || pConnectors == nullptr) {
    UnloadConnectorsLibrary();
    return 65535;
  }
  s_pConnectors = pConnectors;
  s_dwConnectorsRefCount = 1;
  s_bShowProgress = bShowProgress;
  // The count must already be 1 here, or NetSetCodePage would return 1. Its result is not passed
  // on.
  NetSetCodePage(dwCodePage);
  return 0;
}

// TODO: release ICAConnectors before unloading.
void NetFinalize() {
  if (s_dwConnectorsRefCount == 0 || --s_dwConnectorsRefCount != 0)
    return;
  s_pConnectors = nullptr;
  UnloadConnectorsLibrary();
}

// TODO: ICAConnectors::SetCodePage (2 when the library refuses).
DWORD NetSetCodePage(DWORD dwCodePage) {
  (void)dwCodePage;
  if (s_dwConnectorsRefCount == 0)
    return 1;
  if (GetConnectorsVersion() < 8)
    return 65534;
  return 0;
}

void NetSetShowProgress(BOOL bShow) {
  s_bShowProgress = bShow;
}
