#include "CSPIProviderFunctions.h"

#include <string.h>

#include <iterator>
#include <new>

#include "ProviderBinder.h"

const char* const g_szCSPIIntlLibrary = "algointl.dylib";
const char* const g_szCSPIExtensionLibrary = "algoext.dylib";

namespace {

#define CSPI_ENTRY_(ret, name, params) PROVIDER_ENTRY(CSPIProviderFunctions, name),
const ProviderEntry<CSPIProviderFunctions> s_IntlEntries[] = {ALGOINTL_REQUIRED_ENTRIES(CSPI_ENTRY_)};
#define ALGOEXT_REQUIRED CSPI_ENTRY_
const ProviderEntry<CSPIProviderFunctions> s_ExtensionEntries[] = {
#include "algoext/AlgoextEntries.def"
};
#undef ALGOEXT_REQUIRED
#undef CSPI_ENTRY_

#define CSPI_OPTIONAL_ENTRY_(ret, name, params) PROVIDER_ENTRY(CSPIOptionalFunctions, name),
const ProviderEntry<CSPIOptionalFunctions> s_OptionalEntries[] = {ALGOINTL_OPTIONAL_ENTRIES(CSPI_OPTIONAL_ENTRY_)};
#undef CSPI_OPTIONAL_ENTRY_

}  // namespace

bool CSPIProviderFunctions::Load(LPCSTR pszIntl, LPCSTR pszExtension) {
  if (hIntl && hExtension) return true;
  HMODULE hLoadedIntl = LoadLibrary(pszIntl);
  if (!hLoadedIntl) return false;
  if (BindEntries(hLoadedIntl, *this, s_IntlEntries, true) != std::size(s_IntlEntries)) {
    FreeLibrary(hLoadedIntl);
    return false;
  }
  HMODULE hLoadedExtension = LoadLibrary(pszExtension);
  if (!hLoadedExtension) {
    FreeLibrary(hLoadedIntl);
    return false;
  }
  if (BindEntries(hLoadedExtension, *this, s_ExtensionEntries, true) != std::size(s_ExtensionEntries)) {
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
  BindEntries(hIntl, *pTable, s_OptionalEntries, false);
  return pTable;
}

void CSPIProviderFunctions::Unload() {
  if (hIntl) FreeLibrary(hIntl);
  if (hExtension) FreeLibrary(hExtension);
  hIntl = hExtension = nullptr;
}
