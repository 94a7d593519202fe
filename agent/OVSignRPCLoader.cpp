#include "OVSignRPCLoader.h"

#include "OwnFolderLibrary.h"

namespace {

HMODULE s_hLibrary = nullptr;
OVSignRPCGetInterfaceProc s_pfnGetInterface = nullptr;
DWORD s_nLoads = 0;

}  // namespace

BOOL OVSignRPCLoad() {
  if (s_hLibrary != nullptr) {
    ++s_nLoads;
    return TRUE;
  }
  HMODULE h = LoadOwnFolderLibrary("ovsignweb.dylib");
  if (h == nullptr)
    return FALSE;
  auto pfn = reinterpret_cast<OVSignRPCGetInterfaceProc>(GetProcAddress(h, "OVSignRPCGetInterface"));
  if (pfn == nullptr) {
    FreeLibrary(h);
    return FALSE;
  }
  s_hLibrary = h;
  s_pfnGetInterface = pfn;
  ++s_nLoads;
  return TRUE;
}

void OVSignRPCUnload() {
  if (s_hLibrary == nullptr || s_nLoads == 0)
    return;
  if (--s_nLoads == 0) {
    FreeLibrary(s_hLibrary);
    s_hLibrary = nullptr;
    s_pfnGetInterface = nullptr;
  }
}

OVSignRPCGetInterfaceProc OVSignRPCGetInterfaceFunction() { return s_pfnGetInterface; }
