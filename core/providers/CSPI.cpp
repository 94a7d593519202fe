// CSPI: construction, loading, the default parameter set and the plain
// operations generated from CSPI.def.

#include "CSPI.h"

#include "CSPIInternal.h"

const char* const CSPI::s_szOperationNames[] = {
#define CSPI_OP(position, ret, name, params) #name,
#define CSPI_PLAIN(position, name, twin, params, args) #name,
#define CSPI_NOOP(position, name) #name,
#include "facades/CSPI.def"
#undef CSPI_OP
#undef CSPI_PLAIN
#undef CSPI_NOOP
};
const DWORD CSPI::s_dwOperationCount = sizeof(s_szOperationNames) / sizeof(s_szOperationNames[0]);

CSPI::CSPI() : CSPI(g_szCSPIIntlLibrary, g_szCSPIExtensionLibrary) {}

CSPI::CSPI(LPCSTR pszIntlLibrary, LPCSTR pszExtensionLibrary)
    : m_pszIntlLibrary(pszIntlLibrary),
      m_pszExtensionLibrary(pszExtensionLibrary),
      m_Functions(),
      m_Parameters(this),
      m_hDefaultGenerator(nullptr),
      m_pDefaultRandomSource(nullptr),
      m_pDefaultKeyDevice(nullptr),
      m_dwFlags(0),
      m_pOptional(nullptr),
      m_csLock() {}

CSPI::~CSPI() {
  if (m_hDefaultGenerator && m_Functions.DSTU4145PseudoRNGDeinitialize)
    m_Functions.DSTU4145PseudoRNGDeinitialize(m_hDefaultGenerator);
  m_hDefaultGenerator = nullptr;
  m_Parameters.SetOwner(nullptr);
  if (IsInitialized()) {
    DeleteCriticalSection(&m_csLock);
    delete m_pOptional;
    m_pOptional = nullptr;
    m_Functions.Unload();
  }
}

const CSPIOptionalFunctions& CSPI::Optional() const {
  static const CSPIOptionalFunctions s_None = {};
  return m_pOptional ? *m_pOptional : s_None;
}

AlgorithmParameterSet CSPI::DefaultSet() const {
  AlgorithmParameterSet set;
  set.pRandomSource = (m_dwFlags & CSPI_FLAG_RANDOM_SOURCE) ? m_pDefaultRandomSource : nullptr;
  set.pKeyDevice = (m_dwFlags & CSPI_FLAG_KEY_DEVICE) ? reinterpret_cast<IKeyDevice*>(m_pDefaultKeyDevice) : nullptr;
  set.hGenerator = m_hDefaultGenerator;
  return set;
}

CSPResult CSPI::Initialize() {
  return CSPIGuarded([&]() -> CSPResult {
    if (IsInitialized()) return CSP_OK;
    if (!m_Functions.Load(m_pszIntlLibrary, m_pszExtensionLibrary)) return CSP_LOAD_FAILED;
    InitializeCriticalSection(&m_csLock);
    m_dwFlags |= CSPI_FLAG_INITIALIZED;
    m_pOptional = m_Functions.LoadOptional();
    return CSP_OK;
  });
}

CSPResult CSPI::InitializePRNG(const BYTE* pSBox, const BYTE* pSeed, const BYTE* pKey) {
  return CSPIGuarded([&]() -> CSPResult {
    AlgorithmParameterSet set = DefaultSet();
    CSPResult r = InitializePRNGWithParams(&set, pSBox, pSeed, pKey);
    if (r != CSP_OK || !set.hGenerator || set.hGenerator == m_hDefaultGenerator) return r;
    bool bAdopted;
    EnterCriticalSection(&m_csLock);
    if (!m_hDefaultGenerator) m_hDefaultGenerator = set.hGenerator;
    bAdopted = m_hDefaultGenerator == set.hGenerator;
    LeaveCriticalSection(&m_csLock);
    // A generator made by a call that lost the race would otherwise leak.
    if (!bAdopted) m_Functions.DSTU4145PseudoRNGDeinitialize(set.hGenerator);
    return r;
  });
}

CSPResult CSPI::SetRandomSource(IRandomSource* pSource) {
  return CSPIGuarded([&]() -> CSPResult {
    StoreRandomSource(nullptr);
    AlgorithmParameterSet set = DefaultSet();
    set.pRandomSource = pSource;
    CSPResult r = TestRandomSourceWithParams(&set);
    if (r != CSP_OK) return r;
    return StoreRandomSource(pSource);
  });
}

CSPResult CSPI::StoreRandomSource(IRandomSource* pSource) {
  m_pDefaultRandomSource = pSource;
  if (pSource) {
    m_dwFlags |= CSPI_FLAG_RANDOM_SOURCE;
  } else {
    m_dwFlags &= ~DWORD(CSPI_FLAG_RANDOM_SOURCE);
  }
  return CSP_OK;
}

void CSPI::SetKeyDevice(IKeyDeviceI* pKeyDevice) {
  m_pDefaultKeyDevice = pKeyDevice;
  if (pKeyDevice) {
    m_dwFlags |= CSPI_FLAG_KEY_DEVICE;
  } else {
    m_dwFlags &= ~DWORD(CSPI_FLAG_KEY_DEVICE);
  }
}

// The no-operations and the plain operations, from the list.
#define CSPI_EXPAND_(...) __VA_ARGS__
#define CSPI_OP(position, ret, name, params)
#define CSPI_NOOP(position, name) \
  CSPResult CSPI::name() { return CSP_OK; }
#define CSPI_PLAIN(position, name, twin, params, args)    \
  CSPResult CSPI::name params {                 \
    return CSPIGuarded([&]() -> CSPResult {     \
      AlgorithmParameterSet set = DefaultSet(); \
      return twin(&set, CSPI_EXPAND_ args);     \
    });                                         \
  }
#include "facades/CSPI.def"
#undef CSPI_OP
#undef CSPI_PLAIN
#undef CSPI_NOOP
#undef CSPI_EXPAND_
