/*
 * Binds shared libraries at run time and forwards calls to them through function pointers held in
 * file statics. A first load opens the library, looks up its entry points and only then publishes
 * the handle; later loads reuse it and raise a count, and the unload that brings the count back to
 * zero frees it and clears the pointers. The asnforms pair is written out because initialise and
 * finalise calls take part in it, while the XML, connectors and LDAP loaders share two templates.
 * The forwarding functions test the handle before they touch a pointer, so they reach a library
 * only between a successful load and its last unload.
 */
#include "frame/OutsideLibraries.h"

#include <string.h>

#include <string>

#include "LibraryLoading.h"
#include "frame/LibraryState.h"

namespace {

// Constant-initialised: the loaders may run before any constructor does.
OutsideLibraries s_OutsideLibraries;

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
  // Nothing checks the signature behind the name, so Proc must match what the library really
  // exports. A missing name gives null.
  return reinterpret_cast<Proc>(GetProcAddress(hModule, pszName));
}

// Drops the handle whatever the count says, so callers decide first that no counted load remains.
// It leaves the entry-point pointers alone; clearing them is up to the caller.
void Forget(OutsideLibrary& lib) {
  if (lib.hModule != nullptr)
    FreeLibrary(lib.hModule);
  lib.hModule = nullptr;
  lib.dwLoadCount = 0;
}

// The XML library found without its entry point at its last load: told to
// the events log only when an XML operation needs the library.
bool s_bXMLEntryPointMissing = false;

// The loader shared by the libraries with one required and one optional
// entry point. *pbMissingQuietly (when given) takes a missing required entry
// point instead of the events log. With bOwnFolder the file is loaded by its
// absolute path in ovsign's own folder, never through the search path.
template <class OptionalProc>
BOOL LoadWithEntryPoints(OutsideLibrary& lib, GetInterfaceProc& required, const char* pszRequired,
                         OptionalProc* optional, const char* pszOptional, bool* pbMissingQuietly = nullptr,
                         bool bOwnFolder = false) {
  // Only the first load does this work. The new handle stays local until the required entry point
  // is found, so a failure leaves lib as it was.
  if (lib.hModule == nullptr) {
    char szPath[1041];
    if (bOwnFolder && !OwnFolderLibraryPath(lib.pszFileName, szPath, sizeof(szPath)))
      return FALSE;
    HMODULE hModule = ov::LoadLibraryReported(bOwnFolder ? szPath : lib.pszFileName);
    if (hModule == nullptr)
      return FALSE;
    GetInterfaceProc pfn = Lookup<GetInterfaceProc>(hModule, pszRequired);
    // Written on success too, so a later load that finds the entry point clears an earlier miss.
    if (pbMissingQuietly != nullptr)
      *pbMissingQuietly = pfn == nullptr;
    if (pfn == nullptr) {
      if (pbMissingQuietly == nullptr)
        ov::ReportMissingEntryPoint(lib.pszFileName, pszRequired);
      FreeLibrary(hModule);
      return FALSE;
    }
    required = pfn;
    // A null result is accepted here; the version getters test for it and answer with a fixed
    // number instead.
    if (optional != nullptr)
      *optional = Lookup<OptionalProc>(hModule, pszOptional);
    lib.hModule = hModule;
    lib.dwLoadCount = 0;
  }
  // Counts the first load as well: two loads give 2, the first unload leaves 1 and the second
  // reaches 0 and frees the library.
  lib.dwLoadCount++;
  return TRUE;
}

// Takes the address of each pointer bound by the matching load and nulls them all once the library
// is freed, as they would point into unmapped code. The early return on a null handle keeps a
// surplus unload from wrapping the unsigned count below zero.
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

OutsideLibraries& TheOutsideLibraries() {
  return s_OutsideLibraries;
}

namespace {

bool CopyPath(char* pszPath, size_t cbPath, const std::string& path) {
  // Equality fails too, because the terminator needs a byte: a path of 4 characters needs a buffer
  // of 5. On failure the buffer is left untouched.
  if (path.size() >= cbPath)
    return false;
  memcpy(pszPath, path.c_str(), path.size() + 1);
  return true;
}

} // namespace

bool OwnFolderLibraryPath(const char* pszName, char* pszPath, size_t cbPath) {
  if (pszName == nullptr || pszName[0] == '\0' || cbPath == 0)
    return false;
  if (pszName[0] == '/')
    return CopyPath(pszPath, cbPath, pszName);
  char szFolder[1041] = "";
  // Nonzero n means that szFolder holds a usable result; each check below that rejects it sets n
  // back to 0, which leads to the fallback at the end.
  DWORD n = 0;
  char szProgram[1041] = "";
  const DWORD nProgram = GetModuleFileName(nullptr, szProgram, sizeof(szProgram));
  if (TheLibraryState().Module() != nullptr) {
    // A length that fills the buffer is treated as cut short and rejected.
    n = GetModuleFileName(TheLibraryState().Module(), szFolder, sizeof(szFolder));
    // Linked into a program, the library has no folder of its own.
    if (n == 0 || n >= sizeof(szFolder) - 1 || (nProgram == n && strcmp(szProgram, szFolder) == 0))
      n = 0;
    if (n != 0) {
      // Cuts the file name off, so "/opt/lib/x.dylib" becomes "/opt/lib".
      char* pszSlash = strrchr(szFolder, '/');
      if (pszSlash == nullptr)
        n = 0;
      else
        *pszSlash = '\0';
    }
    // Installed, the library keeps the libraries it loads in its private
    // folder beside it; in the build tree they lie beside it.
    if (n != 0) {
      const std::string priv = std::string(szFolder) + "/ovsign";
      const DWORD dwAttributes = GetFileAttributes(priv.c_str());
      // The invalid value has every bit set, so the directory bit alone would also accept a path
      // that does not exist. If the private path does not fit, szFolder keeps the module's own
      // folder.
      if (dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        CopyPath(szFolder, sizeof(szFolder), priv);
    }
  }
  if (n == 0 && WPGetLibraryDirectory(szFolder, sizeof(szFolder)) == 0)
    return false;
  return CopyPath(pszPath, cbPath, std::string(szFolder) + "/" + pszName);
}

DWORD LoadPKILibrary() {
  bool bFirst = TheOutsideLibraries().PKILibrary.hModule == nullptr;
  if (bFirst) {
    const char* pszFileName = TheOutsideLibraries().PKILibrary.pszFileName;
    HMODULE hModule = ov::LoadLibraryReported(pszFileName);
    if (hModule == nullptr)
      return 5;
    // All three go into locals first, so the statics change only when the set is complete. When
    // several are missing, only the first in this order is reported.
    auto pfnInitialize = Lookup<PKIInitializeProc>(hModule, "PKIInitialize");
    auto pfnFinalize = Lookup<PKIFinalizeProc>(hModule, "PKIFinalize");
    auto pfnGetInterface = Lookup<GetInterfaceProc>(hModule, "PKIGetInterface");
    if (pfnInitialize == nullptr || pfnFinalize == nullptr || pfnGetInterface == nullptr) {
      ov::ReportMissingEntryPoint(pszFileName, pfnInitialize == nullptr ? "PKIInitialize"
                                               : pfnFinalize == nullptr ? "PKIFinalize"
                                                                        : "PKIGetInterface");
      FreeLibrary(hModule);
      return 5;
    }
    s_pfnPKIInitialize = pfnInitialize;
    s_pfnPKIFinalize = pfnFinalize;
    s_pfnPKIGetInterface = pfnGetInterface;
    TheOutsideLibraries().PKILibrary.hModule = hModule;
    TheOutsideLibraries().PKILibrary.dwLoadCount = 0;
  }
  // Runs for repeat loads too, whereas PKIFinalize runs once, at the last unload.
  DWORD dwResult = s_pfnPKIInitialize();
  if (dwResult != 0) {
    // The caller gives up on a failed load and will not unload it.
    if (TheOutsideLibraries().PKILibrary.dwLoadCount == 0)
      Forget(TheOutsideLibraries().PKILibrary);
    return dwResult;
  }
  TheOutsideLibraries().PKILibrary.dwLoadCount++;
  return 0;
}

DWORD UnloadPKILibrary() {
  if (TheOutsideLibraries().PKILibrary.hModule == nullptr)
    return 0;
  if (--TheOutsideLibraries().PKILibrary.dwLoadCount != 0)
    return 0;
  // Must come before Forget, since the pointer leads into the library that Forget frees.
  DWORD dwResult = s_pfnPKIFinalize();
  Forget(TheOutsideLibraries().PKILibrary);
  s_pfnPKIInitialize = nullptr;
  s_pfnPKIFinalize = nullptr;
  s_pfnPKIGetInterface = nullptr;
  return dwResult;
}

DWORD PKILibraryGetInterface(void** ppInterface) {
  if (TheOutsideLibraries().PKILibrary.hModule == nullptr)
    return 6;
  return s_pfnPKIGetInterface(ppInterface);
}

BOOL LoadXMLLibrary() {
  // The type argument is spelled out because a null pointer gives the compiler nothing to deduce
  // it from. The flag's address makes a missing entry point silent, and the final true selects the
  // own-folder path.
  return LoadWithEntryPoints<GetVersionProc>(TheOutsideLibraries().XMLLibrary, s_pfnXMLGetInterface, "XMLGetInterface", nullptr,
                                             nullptr, &s_bXMLEntryPointMissing, true);
}

void ReportXMLLibraryUnavailable() {
  if (s_bXMLEntryPointMissing)
    ov::ReportMissingEntryPoint(TheOutsideLibraries().XMLLibrary.pszFileName, "XMLGetInterface");
}

BOOL LoadConnectorsLibrary() {
  return LoadWithEntryPoints(TheOutsideLibraries().ConnectorsLibrary, s_pfnCAConnectorsGetInterface, "CAConnectorsGetInterface",
                             &s_pfnCAConnectorsGetVersion, "CAConnectorsGetVersion");
}

BOOL LoadLDAPLibrary() {
  return LoadWithEntryPoints(TheOutsideLibraries().LDAPLibrary, s_pfnLDAPClientGetInterface, "LDAPClientGetInterface",
                             &s_pfnLDAPClientGetInterfaceVersion, "LDAPClientGetInterfaceVersion");
}

// Here 0 means that no interface was given, unlike PKILibraryGetInterface, where 0 is success.
DWORD GetXMLInterface(void** ppInterface) {
  return TheOutsideLibraries().XMLLibrary.hModule == nullptr ? 0 : s_pfnXMLGetInterface(ppInterface);
}

DWORD ConnectorsGetInterface(void** ppInterface) {
  return TheOutsideLibraries().ConnectorsLibrary.hModule == nullptr ? 0 : s_pfnCAConnectorsGetInterface(ppInterface);
}

DWORD LDAPLibraryGetInterface(void** ppInterface) {
  return TheOutsideLibraries().LDAPLibrary.hModule == nullptr ? 0 : s_pfnLDAPClientGetInterface(ppInterface);
}

DWORD GetConnectorsVersion() {
  if (TheOutsideLibraries().ConnectorsLibrary.hModule == nullptr)
    return 0;
  return s_pfnCAConnectorsGetVersion == nullptr ? 7 : s_pfnCAConnectorsGetVersion();
}

DWORD GetLDAPInterfaceVersion() {
  if (TheOutsideLibraries().LDAPLibrary.hModule == nullptr)
    return 0;
  return s_pfnLDAPClientGetInterfaceVersion == nullptr ? 1 : s_pfnLDAPClientGetInterfaceVersion();
}

void UnloadXMLLibrary() {
  UnloadCounted(TheOutsideLibraries().XMLLibrary, &s_pfnXMLGetInterface);
}

void UnloadConnectorsLibrary() {
  UnloadCounted(TheOutsideLibraries().ConnectorsLibrary, &s_pfnCAConnectorsGetInterface, &s_pfnCAConnectorsGetVersion);
}

void UnloadLDAPLibrary() {
  UnloadCounted(TheOutsideLibraries().LDAPLibrary, &s_pfnLDAPClientGetInterface, &s_pfnLDAPClientGetInterfaceVersion);
}
