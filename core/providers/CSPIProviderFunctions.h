#pragma once
// The entry points of algointl and algoext that CSPI calls, bound by name.
// The members follow the libraries' entry lists, algointl/AlgointlEntries.def
// and algoext/AlgoextEntries.def.

#include "winport.h"
#include "algoext/AlgoextApi.h"
#include "algointl/AlgointlApi.h"

struct CSPIOptionalFunctions {
  DWORD dwCount;  // always ALGOINTL_OPTIONAL_COUNT
#define ALGOINTL_REQUIRED(ret, name, params)
#define ALGOINTL_OPTIONAL(ret, name, params) PFN_##name name;
#include "algointl/AlgointlEntries.def"
#undef ALGOINTL_REQUIRED
#undef ALGOINTL_OPTIONAL
};

struct CSPIProviderFunctions {
  HMODULE hIntl;
  HMODULE hExtension;
#define ALGOINTL_REQUIRED(ret, name, params) PFN_##name name;
#define ALGOINTL_OPTIONAL(ret, name, params)
#include "algointl/AlgointlEntries.def"
#undef ALGOINTL_REQUIRED
#undef ALGOINTL_OPTIONAL
#define ALGOEXT_REQUIRED(ret, name, params) PFN_##name name;
#include "algoext/AlgoextEntries.def"
#undef ALGOEXT_REQUIRED

  // Load loads both libraries and binds every required name; true on
  // success. On failure nothing stays loaded. With both held it succeeds at
  // once.
  bool Load(LPCSTR pszIntl, LPCSTR pszExtension);
  // LoadOptional returns a new table of the optional entry points (missing
  // ones null), freed with delete; null when algointl is not loaded.
  CSPIOptionalFunctions* LoadOptional() const;
  // Unload frees both libraries; algointl has no finalisation entry point.
  void Unload();
};

extern const char* const g_szCSPIIntlLibrary;
extern const char* const g_szCSPIExtensionLibrary;
