/*
 * Builds the common part of the facade by expanding CSP.def three times: into the table of
 * operation names, into the bodies of the plain operations and into those of the aliases. A plain
 * operation makes the default parameter set and runs its twin on it, while an alias calls its
 * target directly. The rest handles the life of the object: Initialize loads the libraries, and
 * the destructor gives back what they made before unloading them. It also owns the copy of the
 * parameters password.
 */
#include "CSP.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "CSPInternal.h"
#include "CSPParametersData.h"

// This holds only without padding after the count: with 8-byte pointers, 4 + 80 * 8 = 644 bytes.
static_assert(sizeof(CSPOptionalFunctions) == sizeof(DWORD) + CSP_OPTIONAL_FUNCTION_COUNT * sizeof(void*),
              "the optional table holds its count and 80 entry points");

#define CSP_EXPAND(...) __VA_ARGS__

const char* const CSP::s_szOperationNames[] = {
#define CSP_OP(position, ret, name, params) #name,
#define CSP_PLAIN(position, name, twin, params, args) #name,
#define CSP_ALIAS(position, name, target, params, args) #name,
#include "facades/CSP.def"
#undef CSP_OP
#undef CSP_PLAIN
#undef CSP_ALIAS
};
const DWORD CSP::s_dwOperationCount = sizeof(s_szOperationNames) / sizeof(s_szOperationNames[0]);

CSP::CSP() : CSP(g_szCSPBaseLibrary, g_szCSPExtensionLibrary) {}

CSP::CSP(LPCSTR pszBaseLibrary, LPCSTR pszExtensionLibrary)
    : ProviderCore(pszBaseLibrary, pszExtensionLibrary), m_Parameters(this), m_pszParametersPassword(nullptr) {}

CSP::~CSP() {
  // States and the generator go first, because releasing them calls into the libraries that are
  // unloaded below.
  ReleaseKeptVerificationStates(this, m_Functions.DSTU4145ReleaseState);
  ReleaseDefaultGenerator();
  UnloadProviders();
  if (m_pszParametersPassword) {
    CSPWipe(m_pszParametersPassword, strlen(m_pszParametersPassword));
    free(m_pszParametersPassword);
    m_pszParametersPassword = nullptr;
  }
  if (m_Functions.hBase || m_Functions.hExtension) m_Functions.Unload();
}

// Plain operations: the twin on the default set.
#define CSP_OP(position, ret, name, params)
#define CSP_ALIAS(position, name, target, params, args)
#define CSP_PLAIN(position, name, twin, params, args)          \
  CSPResult CSP::name params {                                 \
    return CSPGuarded([&]() -> CSPResult {                     \
      AlgorithmParameterSet set = DefaultSet();                \
      return twin(&set, CSP_EXPAND args);                      \
    });                                                        \
  }
#include "facades/CSP.def"
#undef CSP_OP
#undef CSP_PLAIN
#undef CSP_ALIAS

// Aliases: the same operation at a second position.
#define CSP_OP(position, ret, name, params)
#define CSP_PLAIN(position, name, twin, params, args)
#define CSP_ALIAS(position, name, target, params, args) \
  CSPResult CSP::name params { return target args; }
#include "facades/CSP.def"
#undef CSP_OP
#undef CSP_PLAIN
#undef CSP_ALIAS

CSPResult CSP::Initialize() { return LoadProviders(); }

DWORD CSP::SetKeyDevice(IKeyDevice* pKeyDevice) { return KeepKeyDevice(pKeyDevice); }

CSPResult CSP::StoreRandomSource(IRandomSource* pSource) { return KeepRandomSource(pSource); }

// The old copy is wiped before it is freed. Null just clears the password, and a failed allocation
// leaves none set.
CSPResult CSP::SetParametersPassword(LPCSTR pszPassword) {
  return CSPGuarded([&]() -> CSPResult {
    if (m_pszParametersPassword) {
      CSPWipe(m_pszParametersPassword, strlen(m_pszParametersPassword));
      free(m_pszParametersPassword);
      m_pszParametersPassword = nullptr;
    }
    if (!pszPassword) return CSP_OK;
    size_t n = strlen(pszPassword);
    char* pszCopy = static_cast<char*>(malloc(n + 1));
    if (!pszCopy) return CSP_PROVIDER_FAILED;
    memcpy(pszCopy, pszPassword, n + 1);
    m_pszParametersPassword = pszCopy;
    return CSP_OK;
  });
}

// The pointer is the facade's own copy and ends with the next SetParametersPassword or the
// destructor.
LPCSTR CSP::GetParametersPassword() { return m_pszParametersPassword; }
