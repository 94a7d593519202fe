#include "CSPIProviderFunctions.h"

#include <string.h>

#include <new>

const char* const g_szCSPIIntlLibrary = "algointl.dylib";
const char* const g_szCSPIExtensionLibrary = "algoext.dylib";

namespace {

template <class F>
bool Bind(HMODULE hModule, const char* pszName, F& pfn) {
  pfn = reinterpret_cast<F>(GetProcAddress(hModule, pszName));
  return pfn != nullptr;
}

}  // namespace

bool CSPIProviderFunctions::Load(LPCSTR pszIntl, LPCSTR pszExtension) {
  if (hIntl && hExtension) return true;
  HMODULE hLoadedIntl = LoadLibrary(pszIntl);
  if (!hLoadedIntl) return false;
  bool bBound = true;
#define CSPI_BIND_(ret, name, params) bBound = bBound && Bind(hLoadedIntl, #name, name);
  ALGOINTL_REQUIRED_ENTRIES(CSPI_BIND_)
#undef CSPI_BIND_
  if (!bBound) {
    FreeLibrary(hLoadedIntl);
    return false;
  }
  HMODULE hLoadedExtension = LoadLibrary(pszExtension);
  if (!hLoadedExtension) {
    FreeLibrary(hLoadedIntl);
    return false;
  }
#define CSPI_BIND_EXT_(name) bBound = bBound && Bind(hLoadedExtension, #name, name);
  CSPI_EXTENSION_ENTRIES(CSPI_BIND_EXT_)
#undef CSPI_BIND_EXT_
  if (!bBound) {
    FreeLibrary(hLoadedExtension);
    FreeLibrary(hLoadedIntl);
    return false;
  }
  hIntl = hLoadedIntl;
  hExtension = hLoadedExtension;
  return true;
}

CSPIOptionalFunctions* CSPIProviderFunctions::LoadOptional() const {
  if (!hIntl) return nullptr;
  CSPIOptionalFunctions* pTable = new (std::nothrow) CSPIOptionalFunctions;
  if (!pTable) return nullptr;
  memset(pTable, 0, sizeof(*pTable));
  pTable->dwCount = ALGOINTL_OPTIONAL_COUNT;
#define CSPI_BIND_(ret, name, params) Bind(hIntl, #name, pTable->name);
  ALGOINTL_OPTIONAL_ENTRIES(CSPI_BIND_)
#undef CSPI_BIND_
  return pTable;
}

void CSPIProviderFunctions::Unload() {
  if (hIntl) FreeLibrary(hIntl);
  if (hExtension) FreeLibrary(hExtension);
  hIntl = hExtension = nullptr;
}
