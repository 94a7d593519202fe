#include "CSPProviderFunctions.h"

#include <stdio.h>
#include <string.h>

#include <new>

const char* const g_szCSPBaseLibrary = "algobase.dylib";
const char* const g_szCSPExtensionLibrary = "algoext.dylib";

namespace {

template <class F>
bool Bind(HMODULE hModule, const char* pszName, F& pfn) {
  pfn = reinterpret_cast<F>(GetProcAddress(hModule, pszName));
  return pfn != nullptr;
}

}  // namespace

bool CSPProviderFunctions::Load(LPCSTR pszBase, LPCSTR pszExtension) {
  if (hBase && hExtension) return true;
  if (hBase) FreeLibrary(hBase);
  if (hExtension) FreeLibrary(hExtension);
  hBase = hExtension = nullptr;

  HMODULE hLoadedBase = LoadLibrary(pszBase);
  if (!hLoadedBase) return false;
  bool bBound = true;
#define CSP_REQUIRED(name) bBound = bBound && Bind(hLoadedBase, #name, name);
#define CSP_EXTENSION(name)
#define CSP_OPTIONAL(name)
#include "CSPProviderFunctions.def"
#undef CSP_REQUIRED
#undef CSP_EXTENSION
#undef CSP_OPTIONAL
  if (!bBound) {
    FreeLibrary(hLoadedBase);
    return false;
  }

  HMODULE hLoadedExtension = LoadLibrary(pszExtension);
  if (!hLoadedExtension) {
    FreeLibrary(hLoadedBase);
    return false;
  }
  int nIndex = 0;
#define CSP_REQUIRED(name)
#define CSP_EXTENSION(name)                                                                     \
  if (bBound && !Bind(hLoadedExtension, #name, name)) {                                         \
    fprintf(stderr, "The extension library %s has no entry point %d\n", pszExtension, nIndex); \
    bBound = false;                                                                             \
  }                                                                                             \
  ++nIndex;
#define CSP_OPTIONAL(name)
#include "CSPProviderFunctions.def"
#undef CSP_REQUIRED
#undef CSP_EXTENSION
#undef CSP_OPTIONAL
  if (!bBound) {
    FreeLibrary(hLoadedExtension);
    FreeLibrary(hLoadedBase);
    return false;
  }
  hBase = hLoadedBase;
  hExtension = hLoadedExtension;
  return true;
}

CSPOptionalFunctions* CSPProviderFunctions::LoadOptional() const {
  if (!hBase) return nullptr;
  CSPOptionalFunctions* pTable = new (std::nothrow) CSPOptionalFunctions;
  if (!pTable) return nullptr;
  memset(pTable, 0, sizeof(*pTable));
  pTable->dwCount = CSP_OPTIONAL_FUNCTION_COUNT;
#define CSP_REQUIRED(name)
#define CSP_EXTENSION(name)
#define CSP_OPTIONAL(name) Bind(hBase, #name, pTable->name);
#include "CSPProviderFunctions.def"
#undef CSP_REQUIRED
#undef CSP_EXTENSION
#undef CSP_OPTIONAL
  return pTable;
}

void CSPProviderFunctions::Unload() {
  if (hBase) {
    auto pfnFinalize = reinterpret_cast<void (*)(void)>(GetProcAddress(hBase, "CSPFinalize"));
    if (pfnFinalize) pfnFinalize();
  }
  if (hBase) FreeLibrary(hBase);
  if (hExtension) FreeLibrary(hExtension);
  hBase = hExtension = nullptr;
}
