// Random sources, the hardware generator and the DSTU 4145 generator.

#include "CSPInternal.h"

namespace {

// What a state-based generator is set up with: the key and the seed (given
// or drawn), a fresh extra value with the seed XORed in, and the date-time.
struct StateMaterial {
  CSPSecret<32> key, seed, extra;
  CSPSecret<8> dateTime;
};

template <class Draw>
CSPResult DrawStateMaterial(const BYTE* pKey, const BYTE* pSeed, Draw&& draw, StateMaterial* m) {
  CSPResult r = CSP_OK;
  if (pKey)
    memcpy(m->key.b, pKey, 32);
  else
    r = draw(m->key.b, 32);
  if (r == CSP_OK) {
    if (pSeed)
      memcpy(m->seed.b, pSeed, 32);
    else
      r = draw(m->seed.b, 32);
  }
  // The extra value is drawn even when the caller gives both key and seed, so the same pair used
  // twice does not lead to the same state. The seed reaches the provider only through the XOR
  // below.
  if (r == CSP_OK) r = draw(m->extra.b, 32);
  if (r != CSP_OK) return r;
  for (size_t i = 0; i < 32; ++i) m->extra.b[i] ^= m->seed.b[i];
  GeneratorDateTime(m->dateTime.b);
  return CSP_OK;
}

// Sets the material into the state; false at the first kind it refuses.
bool SetStateMaterial(decltype(CSPOptionalFunctions::DSTU4145PseudoRNGSetStateParameters) set, HANDLE h,
                      const BYTE* pSBox, StateMaterial& m) {
  uint32_t uMode = 1;
  // The && chain fixes the order and stops at the first refusal. That makes five calls with an
  // S-box and four without, since a null pSBox leaves that kind untouched.
  return set(h, &uMode, DSTU4145PRNG_KIND_MODE) && (!pSBox || set(h, pSBox, DSTU4145PRNG_KIND_SBOX)) &&
         set(h, m.key.b, DSTU4145PRNG_KIND_KEY) && set(h, m.extra.b, DSTU4145PRNG_KIND_SEED) &&
         set(h, m.dateTime.b, DSTU4145PRNG_KIND_DATE_TIME);
}

}  // namespace

PROVIDER_RANDOM_OPERATIONS(CSP)

CSPResult CSP::InitializePRNG(const BYTE* pSBox, const BYTE* pSeed, const BYTE* pKey) {
  return InitializeDefaultGenerator(pSBox, pSeed, pKey);
}

CSPResult CSP::InitializePRNGEx(DWORD dwMode, const BYTE* pSBox, const BYTE* pKey, const BYTE* pSeed) {
  return CSPGuarded([&]() -> CSPResult {
    // The call may put a new generator into this local set, so its handle becomes the default only
    // after success; a failure skips AdoptDefaultGenerator.
    AlgorithmParameterSet set = DefaultSet();
    CSPResult r = InitializePRNGExWithParams(&set, dwMode, pSBox, pKey, pSeed);
    if (r == CSP_OK) AdoptDefaultGenerator(set.hGenerator);
    return r;
  });
}

CSPResult CSP::SetRandomSource(IRandomSource* pSource) {
  return CSPGuarded([&]() -> CSPResult {
    // The old source goes first, so after a failed test there is no source at all, not the old
    // one. The candidate is tested through a local set and stored only once it passes.
    StoreRandomSource(nullptr);
    if (!pSource) return CSP_OK;
    AlgorithmParameterSet set = DefaultSet();
    set.pRandomSource = pSource;
    CSPResult r = TestRandomSourceWithParams(&set);
    if (r != CSP_OK) return r;
    return StoreRandomSource(pSource);
  });
}

CSPResult CSP::GenerateSeedSequenceWithParams(AlgorithmParameterSet* pSet, BYTE* pBuffer, DWORD dwLength) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet) return CSP_BAD_ARGUMENT;
    if (!pSet->pRandomSource && !m_Functions.TSCGIsEnable()) return CSP_NO_RANDOM;
    // A null buffer is answered after the availability check, so such a call only tells whether a
    // source or the hardware generator is there.
    if (!pBuffer) return CSP_OK;
    if (pSet->pRandomSource) return GenerateSourceSequenceWithParams(pSet, pBuffer, dwLength);
    return m_Functions.TSCGGenerateSequence(pBuffer, static_cast<UINT>(dwLength)) ? CSP_OK : CSP_NO_RANDOM;
  });
}

CSPResult CSP::CreatePRNGExWithParams(AlgorithmParameterSet* pSet, DWORD dwMode, const BYTE* pSBox, const BYTE* pKey,
                                      const BYTE* pSeed) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    // Mind the argument order: the mode 0 calls take the seed before the key, while this method
    // takes the key before the seed.
    if (dwMode == 0) return CreatePRNGWithParams(pSet, pSBox, pSeed, pKey);
    const CSPOptionalFunctions& opt = Optional();
    if (!opt.DSTU4145PseudoRNGAcquireState || !opt.DSTU4145PseudoRNGSetStateParameters) return CSP_PROVIDER_FAILED;
    if (!pSet) return CSP_BAD_ARGUMENT;
    if (dwMode != 1) return CSP_PROVIDER_FAILED;
    auto draw = [&](BYTE* p, DWORD n) -> CSPResult {
      // A source in the set comes first, then the default generator; without either,
      // GenerateSeedSequenceWithParams turns to the hardware generator.
      if (!pSet->pRandomSource && m_hDefaultGenerator) return DrawFromDefaultGenerator(p, n);
      return GenerateSeedSequenceWithParams(pSet, p, n);
    };
    StateMaterial m;
    CSPResult r = DrawStateMaterial(pKey, pSeed, draw, &m);
    if (r != CSP_OK) return r;
    HANDLE h = opt.DSTU4145PseudoRNGAcquireState();
    if (!h) return CSP_NO_STATE;
    if (!SetStateMaterial(opt.DSTU4145PseudoRNGSetStateParameters, h, pSBox, m)) {
      // A half-built generator is of no use to anyone: give it back.
      m_Functions.DSTU4145PseudoRNGDeinitialize(h);
      return CSP_NO_RANDOM;
    }
    // Written only at the end, so on failure the caller's set keeps the handle it had.
    pSet->hGenerator = h;
    return CSP_OK;
  });
}

CSPResult CSP::InitializePRNGExWithParams(AlgorithmParameterSet* pSet, DWORD dwMode, const BYTE* pSBox,
                                          const BYTE* pKey, const BYTE* pSeed) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (dwMode == 0) return InitializePRNGWithParams(pSet, pSBox, pSeed, pKey);
    if (!pSet) return CSP_BAD_ARGUMENT;
    if (dwMode != 1) return CSP_PROVIDER_FAILED;
    if (!pSet->hGenerator) return CreatePRNGExWithParams(pSet, dwMode, pSBox, pKey, pSeed);
    const CSPOptionalFunctions& opt = Optional();
    if (!opt.DSTU4145PseudoRNGLockState || !opt.DSTU4145PseudoRNGUnlockState ||
        !opt.DSTU4145PseudoRNGSetStateParameters)
      return CSP_PROVIDER_FAILED;
    StateMaterial m;
    // GenerateRandomWithParams can draw from this very generator, so the material is complete
    // before its state is locked and changed.
    CSPResult r = DrawStateMaterial(
        pKey, pSeed, [&](BYTE* p, DWORD n) { return GenerateRandomWithParams(pSet, p, n); }, &m);
    if (r != CSP_OK) return r;
    HANDLE h = pSet->hGenerator;
    opt.DSTU4145PseudoRNGLockState(h);
    // The result is kept so that the state is unlocked on refusal too. Kinds accepted before the
    // refusal are not taken back here.
    bool bSet = SetStateMaterial(opt.DSTU4145PseudoRNGSetStateParameters, h, pSBox, m);
    opt.DSTU4145PseudoRNGUnlockState(h);
    return bSet ? CSP_OK : CSP_NO_RANDOM;
  });
}
