/*
 * Fills function tables from two dynamic libraries. Load must succeed first: it binds the required
 * entries of both libraries and stores their handles only when everything was found. LoadOptional
 * then builds a separate table from the first library, in which missing entries are tolerated.
 * After Unload the pointers in both tables are no longer valid.
 */
#include "CSPIProviderFunctions.h"

#include <string.h>

#include <iterator>
#include <new>

#include "ExtensionEntries.h"
#include "ProviderBinder.h"

const char* const g_szCSPIIntlLibrary = "algointl.dylib";
const char* const g_szCSPIExtensionLibrary = "algoext.dylib";

namespace {

// The list is included twice with one macro empty each time, which splits it into required and
// optional entries.
const ProviderEntry<CSPIProviderFunctions> s_IntlEntries[] = {
#define ALGOINTL_REQUIRED(ret, name, params) PROVIDER_ENTRY(CSPIProviderFunctions, name),
#define ALGOINTL_OPTIONAL(ret, name, params)
#include "algointl/AlgointlEntries.def"
#undef ALGOINTL_REQUIRED
#undef ALGOINTL_OPTIONAL
};

const ProviderEntry<CSPIOptionalFunctions> s_OptionalEntries[] = {
#define ALGOINTL_REQUIRED(ret, name, params)
#define ALGOINTL_OPTIONAL(ret, name, params) PROVIDER_ENTRY(CSPIOptionalFunctions, name),
#include "algointl/AlgointlEntries.def"
#undef ALGOINTL_REQUIRED
#undef ALGOINTL_OPTIONAL
};

static_assert(std::size(s_IntlEntries) == ALGOINTL_REQUIRED_COUNT, "the list has every required entry");
static_assert(std::size(s_OptionalEntries) == ALGOINTL_OPTIONAL_COUNT, "the list has every optional entry");

}  // namespace

bool CSPIProviderFunctions::Load(LPCSTR pszIntl, LPCSTR pszExtension) {
  if (hIntl && hExtension) return true;
  HMODULE hLoadedIntl = ov::LoadLibraryReported(pszIntl);
  if (!hLoadedIntl) return false;
  if (!BindRequiredEntries(hLoadedIntl, pszIntl, *this, s_IntlEntries)) {
    // Each failure frees what was loaded so far, so the handles stay null and Load can be tried
    // again.
    FreeLibrary(hLoadedIntl);
    return false;
  }
  HMODULE hLoadedExtension = ov::LoadLibraryReported(pszExtension);
  if (!hLoadedExtension) {
    FreeLibrary(hLoadedIntl);
    return false;
  }
  if (!BindRequiredEntries(hLoadedExtension, pszExtension, *this, kExtensionEntries<CSPIProviderFunctions>)) {
    FreeLibrary(hLoadedExtension);
    FreeLibrary(hLoadedIntl);
    return false;
  }
  hIntl = hLoadedIntl;
  hExtension = hLoadedExtension;
  return true;
}

CSPIOptionalFunctions* CSPIProviderFunctions::LoadOptional() const {
  // Needs a successful Load. The new table belongs to the caller.
  if (!hIntl) return nullptr;
  CSPIOptionalFunctions* pTable = new (std::nothrow) CSPIOptionalFunctions;
  if (!pTable) return nullptr;
  // Zeroing first makes an entry that is not bound a null pointer, which callers test for.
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
