#include "frame/OutsideLibraries.h"

OutsideLibrary s_PKILibrary = {"asnforms.dylib", nullptr, 0};
OutsideLibrary s_XMLLibrary = {"ovdsig.dylib", nullptr, 0};
OutsideLibrary s_ConnectorsLibrary = {"authlink.dylib", nullptr, 0};
OutsideLibrary s_LDAPLibrary = {"dirclient.dylib", nullptr, 0};

namespace {

typedef DWORD (*PKIInitializeProc)();
typedef DWORD (*PKIFinalizeProc)();
typedef DWORD (*GetInterfaceProc)(void** ppInterface);
typedef DWORD (*GetVersionProc)();

PKIInitializeProc s_pfnPKIInitialize = nullptr;
PKIFinalizeProc s_pfnPKIFinalize = nullptr;
GetInterfaceProc s_pfnPKIGetInterface = nullptr;

GetInterfaceProc s_pfnXMLGetInterface = nullptr;
GetInterfaceProc s_pfnCAConnectorsGetInterface = nullptr;
GetVersionProc s_pfnCAConnectorsGetVersion = nullptr;
GetInterfaceProc s_pfnLDAPClientGetInterface = nullptr;
GetVersionProc s_pfnLDAPClientGetInterfaceVersion = nullptr;

template <class Proc>
Proc Lookup(HMODULE hModule, const char* pszName) {
  return reinterpret_cast<Proc>(GetProcAddress(hModule, pszName));
}

void Forget(OutsideLibrary& lib) {
  if (lib.hModule != nullptr)
    FreeLibrary(lib.hModule);
  lib.hModule = nullptr;
  lib.dwLoadCount = 0;
}

// The loader shared by the libraries with one required and one optional
// entry point.
template <class OptionalProc>
BOOL LoadWithEntryPoints(OutsideLibrary& lib, GetInterfaceProc& required, const char* pszRequired,
                         OptionalProc* optional, const char* pszOptional) {
  if (lib.hModule == nullptr) {
    HMODULE hModule = LoadLibrary(lib.pszFileName);
    if (hModule == nullptr)
      return FALSE;
    GetInterfaceProc pfn = Lookup<GetInterfaceProc>(hModule, pszRequired);
    if (pfn == nullptr) {
      FreeLibrary(hModule);
      return FALSE;
    }
    required = pfn;
    if (optional != nullptr)
      *optional = Lookup<OptionalProc>(hModule, pszOptional);
    lib.hModule = hModule;
    lib.dwLoadCount = 0;
  }
  lib.dwLoadCount++;
  return TRUE;
}

template <class... Procs>
void UnloadCounted(OutsideLibrary& lib, Procs*... procs) {
  if (lib.hModule == nullptr)
    return;
  if (--lib.dwLoadCount == 0) {
    Forget(lib);
    ((*procs = nullptr), ...);
  }
}

} // namespace

DWORD LoadPKILibrary() {
  bool bFirst = s_PKILibrary.hModule == nullptr;
  if (bFirst) {
    HMODULE hModule = LoadLibrary(s_PKILibrary.pszFileName);
    if (hModule == nullptr)
      return 5;
    auto pfnInitialize = Lookup<PKIInitializeProc>(hModule, "PKIInitialize");
    auto pfnFinalize = Lookup<PKIFinalizeProc>(hModule, "PKIFinalize");
    auto pfnGetInterface = Lookup<GetInterfaceProc>(hModule, "PKIGetInterface");
    if (pfnInitialize == nullptr || pfnFinalize == nullptr || pfnGetInterface == nullptr) {
      FreeLibrary(hModule);
      return 5;
    }
    s_pfnPKIInitialize = pfnInitialize;
    s_pfnPKIFinalize = pfnFinalize;
    s_pfnPKIGetInterface = pfnGetInterface;
    s_PKILibrary.hModule = hModule;
    s_PKILibrary.dwLoadCount = 0;
  }
  DWORD dwResult = s_pfnPKIInitialize();
  if (dwResult != 0) {
    // The caller gives up on a failed load and will not unload it.
    if (s_PKILibrary.dwLoadCount == 0)
      Forget(s_PKILibrary);
    return dwResult;
  }
  s_PKILibrary.dwLoadCount++;
  return 0;
}

DWORD UnloadPKILibrary() {
  if (s_PKILibrary.hModule == nullptr)
    return 0;
  if (--s_PKILibrary.dwLoadCount != 0)
    return 0;
  DWORD dwResult = s_pfnPKIFinalize();
  Forget(s_PKILibrary);
  s_pfnPKIInitialize = nullptr;
  s_pfnPKIFinalize = nullptr;
  s_pfnPKIGetInterface = nullptr;
  return dwResult;
}

DWORD PKILibraryGetInterface(void** ppInterface) {
  if (s_PKILibrary.hModule == nullptr)
    return 6;
  return s_pfnPKIGetInterface(ppInterface);
}

BOOL LoadXMLLibrary() {
  return LoadWithEntryPoints<GetVersionProc>(s_XMLLibrary, s_pfnXMLGetInterface, "XMLGetInterface", nullptr,
                                             nullptr);
}

BOOL LoadConnectorsLibrary() {
  return LoadWithEntryPoints(s_ConnectorsLibrary, s_pfnCAConnectorsGetInterface, "CAConnectorsGetInterface",
                             &s_pfnCAConnectorsGetVersion, "CAConnectorsGetVersion");
}

BOOL LoadLDAPLibrary() {
  return LoadWithEntryPoints(s_LDAPLibrary, s_pfnLDAPClientGetInterface, "LDAPClientGetInterface",
                             &s_pfnLDAPClientGetInterfaceVersion, "LDAPClientGetInterfaceVersion");
}

DWORD GetXMLInterface(void** ppInterface) {
  return s_XMLLibrary.hModule == nullptr ? 0 : s_pfnXMLGetInterface(ppInterface);
}

DWORD ConnectorsGetInterface(void** ppInterface) {
  return s_ConnectorsLibrary.hModule == nullptr ? 0 : s_pfnCAConnectorsGetInterface(ppInterface);
}

DWORD LDAPLibraryGetInterface(void** ppInterface) {
  return s_LDAPLibrary.hModule == nullptr ? 0 : s_pfnLDAPClientGetInterface(ppInterface);
}

DWORD GetConnectorsVersion() {
  if (s_ConnectorsLibrary.hModule == nullptr)
    return 0;
  return s_pfnCAConnectorsGetVersion == nullptr ? 7 : s_pfnCAConnectorsGetVersion();
}

DWORD GetLDAPInterfaceVersion() {
  if (s_LDAPLibrary.hModule == nullptr)
    return 0;
  return s_pfnLDAPClientGetInterfaceVersion == nullptr ? 1 : s_pfnLDAPClientGetInterfaceVersion();
}

void UnloadXMLLibrary() {
  UnloadCounted(s_XMLLibrary, &s_pfnXMLGetInterface);
}

void UnloadConnectorsLibrary() {
  UnloadCounted(s_ConnectorsLibrary, &s_pfnCAConnectorsGetInterface, &s_pfnCAConnectorsGetVersion);
}

void UnloadLDAPLibrary() {
  UnloadCounted(s_LDAPLibrary, &s_pfnLDAPClientGetInterface, &s_pfnLDAPClientGetInterfaceVersion);
}
