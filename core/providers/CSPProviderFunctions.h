#pragma once
// The entry points of algobase and algoext that CSP calls, bound by name.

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
#define CSP_OPTIONAL(name) decltype(&::name) name;
#define CSP_REQUIRED(name)
#define CSP_EXTENSION(name)
#include "CSPProviderFunctions.def"
#undef CSP_OPTIONAL
#undef CSP_REQUIRED
#undef CSP_EXTENSION
};

enum : DWORD { CSP_OPTIONAL_FUNCTION_COUNT = 80 };

struct CSPProviderFunctions {
  HMODULE hBase;
  HMODULE hExtension;
#define CSP_REQUIRED(name) decltype(&::name) name;
#define CSP_EXTENSION(name) decltype(&::name) name;
#define CSP_OPTIONAL(name)
#include "CSPProviderFunctions.def"
#undef CSP_OPTIONAL
#undef CSP_REQUIRED
#undef CSP_EXTENSION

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
