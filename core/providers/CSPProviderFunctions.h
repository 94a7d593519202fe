#pragma once
// The entry points of algobase and algoext that CSP calls, bound by name.
// The members follow the libraries' entry lists (algobase/AlgobaseEntries.def,
// algoext/AlgoextEntries.def): algobase's required ones, algoext's, then
// algobase's optional ones in their own table.

#include "winport.h"
#include "algobase/Dstu4145Api.h"
#include "algobase/Dstu4145PrngApi.h"
#include "algobase/Dstu7564Api.h"
#include "algobase/Dstu7624Api.h"
#include "algobase/Dstu8845Api.h"
#include "algobase/EcdhApi.h"
#include "algobase/Gost28147Api.h"
#include "algobase/Gost34311Api.h"
#include "algobase/PbkdfApi.h"
#include "algoext/AlgoextApi.h"

struct CSPOptionalFunctions {
  DWORD dwCount;  // always CSP_OPTIONAL_FUNCTION_COUNT
#define ALGOBASE_REQUIRED(ret, name, params)
#define ALGOBASE_OPTIONAL(ret, name, params) PFN_##name name;
#include "algobase/AlgobaseEntries.def"
#undef ALGOBASE_REQUIRED
#undef ALGOBASE_OPTIONAL
};

enum : DWORD { CSP_OPTIONAL_FUNCTION_COUNT = 80 };

struct CSPProviderFunctions {
  HMODULE hBase;
  HMODULE hExtension;
#define ALGOBASE_REQUIRED(ret, name, params) PFN_##name name;
#define ALGOBASE_OPTIONAL(ret, name, params)
#include "algobase/AlgobaseEntries.def"
#undef ALGOBASE_REQUIRED
#undef ALGOBASE_OPTIONAL
#define ALGOEXT_REQUIRED(ret, name, params) PFN_##name name;
#include "algoext/AlgoextEntries.def"
#undef ALGOEXT_REQUIRED

  // Load loads both libraries and binds every required name; true on
  // success. On failure nothing stays loaded. While both libraries are held
  // it does nothing and succeeds.
  bool Load(LPCSTR pszBase, LPCSTR pszExtension);
  // LoadOptional returns a new table of the optional entry points (missing
  // ones null), freed with delete; null when the library is not loaded or
  // memory runs out.
  CSPOptionalFunctions* LoadOptional() const;
  // Unload calls algobase's CSPFinalize when it has one and frees both
  // libraries.
  void Unload();
};

// The file names CSP loads its providers by.
extern const char* const g_szCSPBaseLibrary;
extern const char* const g_szCSPExtensionLibrary;
