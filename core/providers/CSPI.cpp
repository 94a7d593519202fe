// CSPI: construction, loading, the default parameter set and the plain
// operations generated from CSPI.def.

#include "CSPI.h"

#include "CSPIInternal.h"

// Expands one operation list twice under different macro definitions, first into the table of
// names and later into method bodies, so both follow the same order. The constructors hand the
// library names to the base class, Initialize loads them, and the setters keep the defaults that
// DefaultSet later gathers for each plain operation.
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
    : ProviderCore(pszIntlLibrary, pszExtensionLibrary), m_Parameters(this) {}

CSPI::~CSPI() {
  // The generator and the parameters' link to this object go first; the libraries are unloaded
  // last.
  ReleaseDefaultGenerator();
  m_Parameters.SetOwner(nullptr);
  UnloadProviders();
}

CSPResult CSPI::Initialize() { return LoadProviders(); }

CSPResult CSPI::InitializePRNG(const BYTE* pSBox, const BYTE* pSeed, const BYTE* pKey) {
  return InitializeDefaultGenerator(pSBox, pSeed, pKey);
}

CSPResult CSPI::SetRandomSource(IRandomSource* pSource) {
  return CSPIGuarded([&]() -> CSPResult {
    // Clearing first means a source that fails its test leaves none set, rather than the previous
    // one.
    StoreRandomSource(nullptr);
    AlgorithmParameterSet set = DefaultSet();
    set.pRandomSource = pSource;
    CSPResult r = TestRandomSourceWithParams(&set);
    if (r != CSP_OK) return r;
    return StoreRandomSource(pSource);
  });
}

CSPResult CSPI::StoreRandomSource(IRandomSource* pSource) { return KeepRandomSource(pSource); }

void CSPI::SetKeyDevice(IKeyDeviceI* pKeyDevice) { KeepKeyDevice(pKeyDevice); }

// The no-operations and the plain operations, from the list.
#define CSPI_EXPAND_(...) __VA_ARGS__
#define CSPI_OP(position, ret, name, params)
#define CSPI_NOOP(position, name) \
  CSPResult CSPI::name() { return CSP_OK; }
// `args` arrives in its own parentheses and CSPI_EXPAND_ strips them, so (a, b) becomes twin(&set,
// a, b).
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
