// A library with a DllMain, for the attach/detach tests.
#include "winport.h"

namespace {

DWORD s_attaches = 0;
HINSTANCE s_instance = nullptr;
// Owned by the test, which outlives the library.
DWORD* s_detachCounter = nullptr;

BOOL DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID) {
  if (fdwReason == DLL_PROCESS_ATTACH) {
    ++s_attaches;
    s_instance = hinstDLL;
  } else if (fdwReason == DLL_PROCESS_DETACH && s_detachCounter) {
    ++*s_detachCounter;
  }
  return TRUE;
}

}  // namespace

WP_DLLMAIN(DllMain)

OV_EXPORT DWORD WPDllMainAttaches(void) { return s_attaches; }
OV_EXPORT HINSTANCE WPDllMainInstance(void) { return s_instance; }
OV_EXPORT void WPDllMainCountDetaches(DWORD* counter) { s_detachCounter = counter; }
