#pragma once
// ProviderCore: what the CSP and CSPI facades hold alike. Each loads a pair of
// provider libraries (its algorithm library and algoext), keeps a default
// random source, key device and DSTU 4145 generator, and draws random bytes
// the same way. A facade derives from it privately and keeps only what
// differs; the operations the formats library calls by position stay in the
// facade.

#include "AlgorithmParameterSet.h"
#include "CSPParametersData.h"
#include "facades/CSPTypes.h"
#include "ProviderInternal.h"
#include "RandomDraw.h"
#include "RandomSource.h"

enum : DWORD {
  PROVIDER_FLAG_INITIALIZED = 1,
  PROVIDER_FLAG_RANDOM_SOURCE = 2,
  PROVIDER_FLAG_KEY_DEVICE = 4,
};

// `Functions` is the facade's table of required entry points (with Load,
// LoadOptional and Unload), `OptionalTable` its table of optional ones, `Device`
// the key device type the facade is given.
template <class Functions, class OptionalTable, class Device>
class ProviderCore {
 public:
  ProviderCore(const ProviderCore&) = delete;
  ProviderCore& operator=(const ProviderCore&) = delete;

 protected:
  ProviderCore(LPCSTR pszLibrary, LPCSTR pszExtensionLibrary)
      : m_pszLibrary(pszLibrary), m_pszExtensionLibrary(pszExtensionLibrary) {}
  ~ProviderCore() = default;

  bool IsInitialized() const { return (m_dwFlags & PROVIDER_FLAG_INITIALIZED) != 0; }

  const OptionalTable& Optional() const {
    static const OptionalTable s_None = {};
    return m_pOptional ? *m_pOptional : s_None;
  }

  // The default parameter set: the default source and device only while one
  // is set, and the default generator.
  AlgorithmParameterSet DefaultSet() const {
    AlgorithmParameterSet set;
    set.pRandomSource = (m_dwFlags & PROVIDER_FLAG_RANDOM_SOURCE) ? m_pDefaultRandomSource : nullptr;
    set.pKeyDevice =
        (m_dwFlags & PROVIDER_FLAG_KEY_DEVICE) ? reinterpret_cast<IKeyDevice*>(m_pDefaultKeyDevice) : nullptr;
    set.hGenerator = m_hDefaultGenerator;
    return set;
  }

  // LoadProviders loads both libraries once; 12 when they cannot be loaded.
  CSPResult LoadProviders() {
    return ProviderGuarded([&]() -> CSPResult {
      if (IsInitialized()) return CSP_OK;
      if (!m_Functions.Load(m_pszLibrary, m_pszExtensionLibrary)) return CSP_LOAD_FAILED;
      InitializeCriticalSection(&m_csLock);
      m_dwFlags |= PROVIDER_FLAG_INITIALIZED;
      m_pOptional = m_Functions.LoadOptional();
      return CSP_OK;
    });
  }

  // ReleaseDefaultGenerator gives the default generator back to the provider.
  void ReleaseDefaultGenerator() {
    if (m_hDefaultGenerator && m_Functions.DSTU4145PseudoRNGDeinitialize)
      m_Functions.DSTU4145PseudoRNGDeinitialize(m_hDefaultGenerator);
    m_hDefaultGenerator = nullptr;
  }

  // UnloadProviders undoes LoadProviders.
  void UnloadProviders() {
    if (!IsInitialized()) return;
    DeleteCriticalSection(&m_csLock);
    delete m_pOptional;
    m_pOptional = nullptr;
    m_Functions.Unload();
  }

  CSPResult KeepRandomSource(IRandomSource* pSource) {
    m_pDefaultRandomSource = pSource;
    SetFlag(PROVIDER_FLAG_RANDOM_SOURCE, pSource != nullptr);
    return CSP_OK;
  }

  // KeepKeyDevice returns the flags with the device's bit as it now is.
  DWORD KeepKeyDevice(Device* pKeyDevice) {
    m_pDefaultKeyDevice = pKeyDevice;
    SetFlag(PROVIDER_FLAG_KEY_DEVICE, pKeyDevice != nullptr);
    return m_dwFlags;
  }

  // AdoptDefaultGenerator makes `hGenerator` the default one unless another
  // call got there first.
  void AdoptDefaultGenerator(HANDLE hGenerator) {
    if (!hGenerator) return;
    bool bAdopted;
    EnterCriticalSection(&m_csLock);
    if (!m_hDefaultGenerator) m_hDefaultGenerator = hGenerator;
    bAdopted = m_hDefaultGenerator == hGenerator;
    LeaveCriticalSection(&m_csLock);
    // A generator made by a call that lost the race would otherwise leak.
    if (!bAdopted) m_Functions.DSTU4145PseudoRNGDeinitialize(hGenerator);
  }

  // ---- Random draws; every one answers 1 before the libraries are loaded
  // and 2 without a set.

  // DrawFromSource draws from the set's random source, tested as
  // DrawTestedSequence says; 4 without a source.
  CSPResult DrawFromSource(AlgorithmParameterSet* pSet, BYTE* pBuffer, DWORD dwLength) {
    return ProviderGuarded([&]() -> CSPResult {
      if (!IsInitialized()) return CSP_NOT_INITIALIZED;
      if (!pSet) return CSP_BAD_ARGUMENT;
      IRandomSource* pSource = pSet->pRandomSource;
      if (!pSource) return CSP_NO_PARAMETER;
      return DrawTestedSequence(pSource, pBuffer, dwLength, m_Functions.BSTestSequence,
                                m_Functions.BSReleaseStatistic);
    });
  }

  // DrawSeed fills the 8-byte seed, 32-byte key and 8-byte extra value that
  // are given, from the set's source or else the hardware generator; 14
  // when neither delivers. On failure what was drawn so far is wiped.
  CSPResult DrawSeed(AlgorithmParameterSet* pSet, BYTE* pSeed, BYTE* pKey, BYTE* pExtra) {
    return ProviderGuarded([&]() -> CSPResult {
      if (!IsInitialized()) return CSP_NOT_INITIALIZED;
      if (!pSet) return CSP_BAD_ARGUMENT;
      if (!pSet->pRandomSource && !m_Functions.TSCGIsEnable()) return CSP_NO_RANDOM;
      auto draw = [&](BYTE* p, DWORD n) -> CSPResult {
        if (pSet->pRandomSource) return DrawFromSource(pSet, p, n);
        return m_Functions.TSCGGenerateSequence(p, static_cast<UINT>(n)) ? CSP_OK : CSP_NO_RANDOM;
      };
      CSPResult r;
      if (pSeed && (r = draw(pSeed, 8)) != CSP_OK) {
        ProviderWipe(pSeed, 8);
        return r;
      }
      if (pKey && (r = draw(pKey, 32)) != CSP_OK) {
        ProviderWipe(pSeed, pSeed ? 8 : 0);
        ProviderWipe(pKey, 32);
        return r;
      }
      if (pExtra && (r = draw(pExtra, 8)) != CSP_OK) {
        ProviderWipe(pSeed, pSeed ? 8 : 0);
        ProviderWipe(pKey, pKey ? 32 : 0);
        ProviderWipe(pExtra, 8);
        return r;
      }
      return CSP_OK;
    });
  }

  // DrawFromGenerator draws from the set's generator; 4 without one, 15
  // (and the buffer wiped) when it does not deliver.
  CSPResult DrawFromGenerator(AlgorithmParameterSet* pSet, BYTE* pBuffer, DWORD dwLength) {
    return ProviderGuarded([&]() -> CSPResult {
      if (!IsInitialized()) return CSP_NOT_INITIALIZED;
      if (!pSet) return CSP_BAD_ARGUMENT;
      if (!pSet->hGenerator) return CSP_NO_PARAMETER;
      if (!FitsUINT(dwLength) || (!pBuffer && dwLength)) return CSP_BAD_ARGUMENT;
      // A generator that fails must not pass its buffer off as random.
      if (m_Functions.DSTU4145PseudoRNGGenerateSequence(pBuffer, static_cast<UINT>(dwLength), pSet->hGenerator))
        return CSP_OK;
      ProviderWipe(pBuffer, dwLength);
      return CSP_PROVIDER_FAILED;
    });
  }

  CSPResult DrawFromDefaultGenerator(BYTE* pBuffer, DWORD dwLength) {
    AlgorithmParameterSet generator = {nullptr, nullptr, m_hDefaultGenerator};
    return DrawFromGenerator(&generator, pBuffer, dwLength);
  }

  // DrawRandom draws from the set's source, else from its generator.
  CSPResult DrawRandom(AlgorithmParameterSet* pSet, BYTE* pBuffer, DWORD dwLength) {
    return ProviderGuarded([&]() -> CSPResult {
      CSPResult r = DrawFromSource(pSet, pBuffer, dwLength);
      if (r == CSP_OK) return r;
      return DrawFromGenerator(pSet, pBuffer, dwLength);
    });
  }

  // TestSource draws one tested sequence of the length sources are judged
  // by; 0 when the set has no source.
  CSPResult TestSource(AlgorithmParameterSet* pSet) {
    return ProviderGuarded([&]() -> CSPResult {
      if (!IsInitialized()) return CSP_NOT_INITIALIZED;
      if (!pSet) return CSP_BAD_ARGUMENT;
      if (!pSet->pRandomSource) return CSP_OK;
      ProviderSecretBuffer buffer(kTestedDrawLength);
      return DrawFromSource(pSet, buffer.p, kTestedDrawLength);
    });
  }

  // CreateGenerator makes a DSTU 4145 generator for the set (8-byte seeds).
  CSPResult CreateGenerator(AlgorithmParameterSet* pSet, const BYTE* pSBox, const BYTE* pSeed, const BYTE* pKey) {
    return ProviderGuarded([&]() -> CSPResult {
      if (!IsInitialized()) return CSP_NOT_INITIALIZED;
      if (!pSet) return CSP_BAD_ARGUMENT;
      GeneratorMaterial m;
      bool bFromDefault = !pSet->pRandomSource && m_hDefaultGenerator;
      CSPResult r = DrawGeneratorMaterial(pSet, pSBox, pSeed, pKey, bFromDefault, &m);
      if (r != CSP_OK) return r;
      HANDLE h = m_Functions.DSTU4145PseudoRNGInitialize(m.seed.b, m.dateTime.b, m.key.b, m.sbox.b);
      if (!h) return CSP_NO_STATE;
      pSet->hGenerator = h;
      return CSP_OK;
    });
  }

  // InitializeGenerator reseeds the set's generator, or makes one.
  CSPResult InitializeGenerator(AlgorithmParameterSet* pSet, const BYTE* pSBox, const BYTE* pSeed,
                                const BYTE* pKey) {
    return ProviderGuarded([&]() -> CSPResult {
      if (!IsInitialized()) return CSP_NOT_INITIALIZED;
      if (!pSet) return CSP_BAD_ARGUMENT;
      if (!pSet->hGenerator) return CreateGenerator(pSet, pSBox, pSeed, pKey);
      auto pfnReinitialize = Optional().DSTU4145PseudoRNGReinitialize;
      if (!pfnReinitialize) return CSP_PROVIDER_FAILED;
      GeneratorMaterial m;
      CSPResult r = DrawGeneratorMaterial(pSet, pSBox, pSeed, pKey, false, &m);
      if (r != CSP_OK) return r;
      return pfnReinitialize(m.seed.b, m.dateTime.b, m.key.b, m.sbox.b, pSet->hGenerator) ? CSP_OK : CSP_NO_STATE;
    });
  }

  // InitializeDefaultGenerator reseeds or makes the default generator.
  CSPResult InitializeDefaultGenerator(const BYTE* pSBox, const BYTE* pSeed, const BYTE* pKey) {
    return ProviderGuarded([&]() -> CSPResult {
      AlgorithmParameterSet set = DefaultSet();
      CSPResult r = InitializeGenerator(&set, pSBox, pSeed, pKey);
      if (r == CSP_OK) AdoptDefaultGenerator(set.hGenerator);
      return r;
    });
  }

  LPCSTR m_pszLibrary;
  LPCSTR m_pszExtensionLibrary;
  Functions m_Functions = {};
  HANDLE m_hDefaultGenerator = nullptr;
  IRandomSource* m_pDefaultRandomSource = nullptr;
  Device* m_pDefaultKeyDevice = nullptr;
  DWORD m_dwFlags = 0;
  OptionalTable* m_pOptional = nullptr;
  CRITICAL_SECTION m_csLock = {};

 private:
  // What a DSTU 4145 generator of the 8-byte form is seeded with.
  struct GeneratorMaterial {
    ProviderSecret<64> sbox;
    ProviderSecret<8> seed, dateTime;
    ProviderSecret<32> key;
  };

  // The S-box (the first standard one by default), the seed XORed with a
  // fresh extra value, the key and the date-time. Missing parts come from
  // the default generator when `bFromDefault`, else from the seed sources;
  // 14 when they do not deliver.
  CSPResult DrawGeneratorMaterial(AlgorithmParameterSet* pSet, const BYTE* pSBox, const BYTE* pSeed,
                                  const BYTE* pKey, bool bFromDefault, GeneratorMaterial* pOut) {
    ProviderSecret<8> extra;
    memcpy(pOut->sbox.b, pSBox ? pSBox : g_bStandardSBoxes[0], 64);
    if (pSeed) memcpy(pOut->seed.b, pSeed, 8);
    if (pKey) memcpy(pOut->key.b, pKey, 32);
    CSPResult r = CSP_OK;
    if (bFromDefault) {
      if (!pSeed) r = DrawFromDefaultGenerator(pOut->seed.b, 8);
      if (r == CSP_OK && !pKey) r = DrawFromDefaultGenerator(pOut->key.b, 32);
      if (r == CSP_OK) r = DrawFromDefaultGenerator(extra.b, 8);
    } else {
      r = DrawSeed(pSet, pSeed ? nullptr : pOut->seed.b, pKey ? nullptr : pOut->key.b, extra.b);
    }
    if (r != CSP_OK) return CSP_NO_RANDOM;
    for (int i = 0; i < 8; ++i) pOut->seed.b[i] ^= extra.b[i];
    GeneratorDateTime(pOut->dateTime.b);
    return CSP_OK;
  }

  void SetFlag(DWORD dwFlag, bool bOn) {
    if (bOn)
      m_dwFlags |= dwFlag;
    else
      m_dwFlags &= ~dwFlag;
  }
};

// The random operations both facades list, each the core's draw of the same
// meaning; `Facade` is CSP or CSPI.
#define PROVIDER_RANDOM_OPERATIONS(Facade)                                                                        \
  CSPResult Facade::GenerateSourceSequenceWithParams(AlgorithmParameterSet* pSet, BYTE* pBuffer, DWORD dwLength) { \
    return DrawFromSource(pSet, pBuffer, dwLength);                                                               \
  }                                                                                                               \
  CSPResult Facade::GenerateSeedWithParams(AlgorithmParameterSet* pSet, BYTE* pSeed, BYTE* pKey, BYTE* pExtra) {   \
    return DrawSeed(pSet, pSeed, pKey, pExtra);                                                                   \
  }                                                                                                               \
  CSPResult Facade::CreatePRNGWithParams(AlgorithmParameterSet* pSet, const BYTE* pSBox, const BYTE* pSeed,        \
                                         const BYTE* pKey) {                                                      \
    return CreateGenerator(pSet, pSBox, pSeed, pKey);                                                             \
  }                                                                                                               \
  CSPResult Facade::InitializePRNGWithParams(AlgorithmParameterSet* pSet, const BYTE* pSBox, const BYTE* pSeed,    \
                                             const BYTE* pKey) {                                                  \
    return InitializeGenerator(pSet, pSBox, pSeed, pKey);                                                         \
  }                                                                                                               \
  CSPResult Facade::TestRandomSourceWithParams(AlgorithmParameterSet* pSet) { return TestSource(pSet); }          \
  CSPResult Facade::GeneratePRNGSequenceWithParams(AlgorithmParameterSet* pSet, BYTE* pBuffer, DWORD dwLength) {   \
    return DrawFromGenerator(pSet, pBuffer, dwLength);                                                            \
  }                                                                                                               \
  CSPResult Facade::GenerateRandomWithParams(AlgorithmParameterSet* pSet, BYTE* pBuffer, DWORD dwLength) {         \
    return DrawRandom(pSet, pBuffer, dwLength);                                                                   \
  }
