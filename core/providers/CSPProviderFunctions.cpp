// ov: own unit (file-local names shared with other files)
#include "CSPProviderFunctions.h"

#include <stdio.h>
#include <string.h>

#include <iterator>
#include <new>
#include <type_traits>

#include "ExtensionEntries.h"
#include "ProviderBinder.h"

const char* const g_szCSPBaseLibrary = "algobase.dylib";
const char* const g_szCSPExtensionLibrary = "algoext.dylib";

// The list and the libraries' declarations must not drift apart.
#define CSP_CHECK_DECLARATION_(ret, name, params) \
  static_assert(std::is_same_v<decltype(&::name), PFN_##name>, #name " differs from its declaration");
// Both lists expand to the same static_assert, so a pointer type that differs from the library's
// declaration stops the build for optional entries as well.
#define ALGOBASE_REQUIRED CSP_CHECK_DECLARATION_
#define ALGOBASE_OPTIONAL CSP_CHECK_DECLARATION_
#include "algobase/AlgobaseEntries.def"
#undef ALGOBASE_REQUIRED
#undef ALGOBASE_OPTIONAL
#define ALGOEXT_REQUIRED CSP_CHECK_DECLARATION_
#include "algoext/AlgoextEntries.def"
#undef ALGOEXT_REQUIRED
#undef CSP_CHECK_DECLARATION_

namespace {

// The optional macro expands to nothing here and the required one to nothing in the next table, so
// one list file fills both.
const ProviderEntry<CSPProviderFunctions> s_BaseEntries[] = {
#define ALGOBASE_REQUIRED(ret, name, params) PROVIDER_ENTRY(CSPProviderFunctions, name),
#define ALGOBASE_OPTIONAL(ret, name, params)
#include "algobase/AlgobaseEntries.def"
#undef ALGOBASE_REQUIRED
#undef ALGOBASE_OPTIONAL
};

const ProviderEntry<CSPOptionalFunctions> s_OptionalEntries[] = {
#define ALGOBASE_REQUIRED(ret, name, params)
#define ALGOBASE_OPTIONAL(ret, name, params) PROVIDER_ENTRY(CSPOptionalFunctions, name),
#include "algobase/AlgobaseEntries.def"
#undef ALGOBASE_REQUIRED
#undef ALGOBASE_OPTIONAL
};

static_assert(sizeof(s_OptionalEntries) / sizeof(s_OptionalEntries[0]) == CSP_OPTIONAL_FUNCTION_COUNT,
              "the optional table has CSP_OPTIONAL_FUNCTION_COUNT entries");

}  // namespace

bool CSPProviderFunctions::Load(LPCSTR pszBase, LPCSTR pszExtension) {
  if (hBase && hExtension) return true;
  // One handle without the other is released first, so the load below starts from nothing.
  if (hBase) FreeLibrary(hBase);
  if (hExtension) FreeLibrary(hExtension);
  hBase = hExtension = nullptr;

  HMODULE hLoadedBase = ov::LoadLibraryReported(pszBase);
  if (!hLoadedBase) return false;
  if (!BindRequiredEntries(hLoadedBase, pszBase, *this, s_BaseEntries)) {
    FreeLibrary(hLoadedBase);
    return false;
  }

  HMODULE hLoadedExtension = ov::LoadLibraryReported(pszExtension);
  if (!hLoadedExtension) {
    FreeLibrary(hLoadedBase);
    return false;
  }
  if (!BindRequiredEntries(hLoadedExtension, pszExtension, *this, kExtensionEntries<CSPProviderFunctions>)) {
    FreeLibrary(hLoadedExtension);
    FreeLibrary(hLoadedBase);
    return false;
  }
  // The handles are stored only after both libraries are bound, so a failed Load leaves them null
  // and a later call tries again.
  hBase = hLoadedBase;
  hExtension = hLoadedExtension;
  return true;
}

CSPOptionalFunctions* CSPProviderFunctions::LoadOptional() const {
  if (!hBase) return nullptr;
  CSPOptionalFunctions* pTable = new (std::nothrow) CSPOptionalFunctions;
  if (!pTable) return nullptr;
  // Zeroing comes first, so an entry the library lacks stays null; the false argument makes such a
  // gap acceptable.
  memset(pTable, 0, sizeof(*pTable));
  pTable->dwCount = CSP_OPTIONAL_FUNCTION_COUNT;
  BindEntries(hBase, *pTable, s_OptionalEntries, false);
  return pTable;
}

// CSPFinalize has to run before FreeLibrary, while its code is still mapped. It is looked up by
// name here and may be absent. Clearing the handles makes a second Unload do nothing and lets Load
// start over.
void CSPProviderFunctions::Unload() {
  if (hBase) {
    auto pfnFinalize = reinterpret_cast<void (*)(void)>(GetProcAddress(hBase, "CSPFinalize"));
    if (pfnFinalize) pfnFinalize();
  }
  if (hBase) FreeLibrary(hBase);
  if (hExtension) FreeLibrary(hExtension);
  hBase = hExtension = nullptr;
}
