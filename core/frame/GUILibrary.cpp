/*
 * Keeps the dialog library and the interface taken from it alive under two nested counts,
 * dwLoadCount for the module and s_nGUIRefs for the interface. The first LoadGUI loads the module,
 * asks it for the interface and hands over objects made by the TheGUIServiceObjects callbacks, so
 * those must be filled in beforehand. The last UnloadGUI goes the opposite way. The counts are
 * plain integers without a lock of their own, so callers have to serialize loading and unloading.
 */
#include "frame/GUILibrary.h"

#include "LibraryLoading.h"
#include "authui/AuthUIInterface.h"
#include "ovsign.h"

namespace {

typedef int (*AUTHUIGetInterfaceProc)(void** ppInterface);
typedef DWORD (*AUTHUIGetInterfaceVersionProc)();

AUTHUIGetInterfaceProc s_pfnGetInterface = nullptr;
AUTHUIGetInterfaceVersionProc s_pfnGetInterfaceVersion = nullptr;
FARPROC s_pfnPEMGUIGetInterface = nullptr;
FARPROC s_pfnDGUIGetInterface = nullptr;

// The interface generation of the private-key manager handed over.
const DWORD kPrivateKeyManagerGeneration = 34;

IAuthUI* s_pGUI = nullptr;
int s_nGUIRefs = 0;

} // namespace

int LoadGUILibrary() {
  if (TheOutsideLibraries().GUILibrary.hModule == nullptr) {
    HMODULE hModule = ov::LoadLibraryReported(TheOutsideLibraries().GUILibrary.pszFileName);
    if (hModule == nullptr)
      return 0;
    auto pfn = reinterpret_cast<AUTHUIGetInterfaceProc>(GetProcAddress(hModule, "AUTHUIGetInterface"));
    if (pfn == nullptr) {
      ov::ReportMissingEntryPoint(TheOutsideLibraries().GUILibrary.pszFileName, "AUTHUIGetInterface");
      FreeLibrary(hModule);
      return 0;
    }
    // Nothing is stored until the one required entry point is found, so a failed load leaves the
    // pointers and the module handle null.
    s_pfnGetInterface = pfn;
    s_pfnGetInterfaceVersion =
        reinterpret_cast<AUTHUIGetInterfaceVersionProc>(GetProcAddress(hModule, "AUTHUIGetInterfaceVersion"));
    s_pfnPEMGUIGetInterface = GetProcAddress(hModule, "PEMGUIGetInterface");
    s_pfnDGUIGetInterface = GetProcAddress(hModule, "DGUIGetInterface");
    TheOutsideLibraries().GUILibrary.hModule = hModule;
    TheOutsideLibraries().GUILibrary.dwLoadCount = 0;
  }
  // The count starts at 0 and rises here for the first load too: two loads give 2, and the second
  // unload frees the module.
  TheOutsideLibraries().GUILibrary.dwLoadCount++;
  return 1;
}

int GUILibraryGetInterface(void** ppInterface) {
  return TheOutsideLibraries().GUILibrary.hModule == nullptr ? 0 : s_pfnGetInterface(ppInterface);
}

DWORD GetGUIInterfaceVersion() {
  if (TheOutsideLibraries().GUILibrary.hModule == nullptr || s_pfnGetInterfaceVersion == nullptr)
    return 0;
  return s_pfnGetInterfaceVersion();
}

void UnloadGUILibrary() {
  // The null test comes first, so a surplus unload does not push the count below zero.
  if (TheOutsideLibraries().GUILibrary.hModule == nullptr || --TheOutsideLibraries().GUILibrary.dwLoadCount != 0)
    return;
  FreeLibrary(TheOutsideLibraries().GUILibrary.hModule);
  TheOutsideLibraries().GUILibrary.hModule = nullptr;
  s_pfnGetInterface = nullptr;
  s_pfnGetInterfaceVersion = nullptr;
  s_pfnPEMGUIGetInterface = nullptr;
  s_pfnDGUIGetInterface = nullptr;
}

GUIServiceObjects& TheGUIServiceObjects() {
  static GUIServiceObjects s_Objects = {};
  return s_Objects;
}

IAuthUI* TheGUI() {
  return s_nGUIRefs > 0 ? s_pGUI : nullptr;
}

DWORD LoadGUI() {
  if (s_nGUIRefs == 0) {
    if (!LoadGUILibrary())
      return OV_ERROR_LOAD_LIBRARIES;
    void* pGUI = nullptr;
    if (!GUILibraryGetInterface(&pGUI) || pGUI == nullptr) {
      // Gives back the load just taken; s_nGUIRefs is still 0, so the next LoadGUI tries again
      // from the start.
      UnloadGUILibrary();
      return OV_ERROR_UNKNOWN;
    }
    s_pGUI = static_cast<IAuthUI*>(pGUI);
    const GUIServiceObjects& objects = TheGUIServiceObjects();
    const DWORD dwVersion = GetGUIInterfaceVersion();
    void* pManager = objects.CreatePrivateKeyManager ? objects.CreatePrivateKeyManager() : nullptr;
    // Version 37 takes the plain call, 38 the extended one, and 39 also starts the services below.
    // A library without the version export reports 0 and is treated as the oldest. Unlike the
    // events log, a null manager is still passed on.
    if (dwVersion > 37)
      s_pGUI->SetPrivateKeyManagerEx(kPrivateKeyManagerGeneration, pManager);
    else
      s_pGUI->SetPrivateKeyManager(pManager);
    if (dwVersion >= 39)
      s_pGUI->StartKeyManagerServices();
    if (void* pEventsLog = objects.CreateEventsLog ? objects.CreateEventsLog() : nullptr)
      s_pGUI->SetEventsLog(pEventsLog);
  }
  s_nGUIRefs++;
  return 0;
}

DWORD UnloadGUI() {
  if (s_nGUIRefs == 0 || --s_nGUIRefs != 0)
    return 0;
  // The interface's code lives in the module, so it is released before the module may be unloaded.
  s_pGUI->Release();
  s_pGUI = nullptr;
  UnloadGUILibrary();
  return 0;
}

int IsDialogLibraryLoaded() {
  return s_nGUIRefs > 0;
}

int IsDialogSupported() {
  return 1;
}
