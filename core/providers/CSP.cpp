#include "CSP.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "CSPInternal.h"
#include "CSPParametersData.h"

static_assert(sizeof(CSPOptionalFunctions) == sizeof(DWORD) + CSP_OPTIONAL_FUNCTION_COUNT * sizeof(void*),
              "the optional table holds its count and 80 entry points");

const BYTE g_bZeroStartVector[32] = {};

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
    : m_pszBaseLibrary(pszBaseLibrary),
      m_pszExtensionLibrary(pszExtensionLibrary),
      m_Functions(),
      m_Parameters(this),
      m_hDefaultGenerator(nullptr),
      m_pDefaultRandomSource(nullptr),
      m_pDefaultKeyDevice(nullptr),
      m_dwFlags(0),
      m_pOptional(nullptr),
      m_pszParametersPassword(nullptr),
      m_csLock() {}

CSP::~CSP() {
  if (m_hDefaultGenerator) {
    if (m_Functions.DSTU4145PseudoRNGDeinitialize) m_Functions.DSTU4145PseudoRNGDeinitialize(m_hDefaultGenerator);
    m_hDefaultGenerator = nullptr;
  }
  if (IsInitialized()) {
    DeleteCriticalSection(&m_csLock);
    delete m_pOptional;
    m_pOptional = nullptr;
    m_Functions.Unload();
  }
  if (m_pszParametersPassword) {
    CSPWipe(m_pszParametersPassword, strlen(m_pszParametersPassword));
    free(m_pszParametersPassword);
    m_pszParametersPassword = nullptr;
  }
  if (m_Functions.hBase || m_Functions.hExtension) m_Functions.Unload();
}

const CSPOptionalFunctions& CSP::Optional() const {
  static const CSPOptionalFunctions s_None = {};
  return m_pOptional ? *m_pOptional : s_None;
}

AlgorithmParameterSet CSP::DefaultSet() const {
  AlgorithmParameterSet set;
  set.pRandomSource = (m_dwFlags & CSP_FLAG_RANDOM_SOURCE) ? m_pDefaultRandomSource : nullptr;
  set.pKeyDevice = (m_dwFlags & CSP_FLAG_KEY_DEVICE) ? m_pDefaultKeyDevice : nullptr;
  set.hGenerator = m_hDefaultGenerator;
  return set;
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

CSPResult CSP::Initialize() {
  return CSPGuarded([&]() -> CSPResult {
    if (IsInitialized()) return CSP_OK;
    if (!m_Functions.Load(m_pszBaseLibrary, m_pszExtensionLibrary)) return CSP_LOAD_FAILED;
    InitializeCriticalSection(&m_csLock);
    m_dwFlags |= CSP_FLAG_INITIALIZED;
    m_pOptional = m_Functions.LoadOptional();
    return CSP_OK;
  });
}

DWORD CSP::SetKeyDevice(IKeyDevice* pKeyDevice) {
  m_pDefaultKeyDevice = pKeyDevice;
  if (pKeyDevice)
    m_dwFlags |= CSP_FLAG_KEY_DEVICE;
  else
    m_dwFlags &= ~static_cast<DWORD>(CSP_FLAG_KEY_DEVICE);
  return m_dwFlags;
}

CSPResult CSP::StoreRandomSource(IRandomSource* pSource) {
  m_pDefaultRandomSource = pSource;
  if (pSource)
    m_dwFlags |= CSP_FLAG_RANDOM_SOURCE;
  else
    m_dwFlags &= ~static_cast<DWORD>(CSP_FLAG_RANDOM_SOURCE);
  return CSP_OK;
}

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

LPCSTR CSP::GetParametersPassword() { return m_pszParametersPassword; }
