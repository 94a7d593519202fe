// Random sources, the hardware generator and the DSTU 4145 generator.

#include "CSPInternal.h"
#include "CSPParametersData.h"
#include "RandomDraw.h"

namespace {


void Xor(BYTE* pTarget, const BYTE* pSource, size_t n) {
  for (size_t i = 0; i < n; ++i) pTarget[i] ^= pSource[i];
}

}  // namespace

CSPResult CSP::InitializePRNG(const BYTE* pSBox, const BYTE* pSeed, const BYTE* pKey) {
  return CSPGuarded([&]() -> CSPResult {
    AlgorithmParameterSet set = DefaultSet();
    CSPResult r = InitializePRNGWithParams(&set, pSBox, pSeed, pKey);
    if (r == CSP_OK) AdoptDefaultGenerator(set.hGenerator);
    return r;
  });
}

CSPResult CSP::InitializePRNGEx(DWORD dwMode, const BYTE* pSBox, const BYTE* pKey, const BYTE* pSeed) {
  return CSPGuarded([&]() -> CSPResult {
    AlgorithmParameterSet set = DefaultSet();
    CSPResult r = InitializePRNGExWithParams(&set, dwMode, pSBox, pKey, pSeed);
    if (r == CSP_OK) AdoptDefaultGenerator(set.hGenerator);
    return r;
  });
}

void CSP::AdoptDefaultGenerator(HANDLE hGenerator) {
  if (!hGenerator) return;
  bool bAdopted;
  EnterCriticalSection(&m_csLock);
  if (!m_hDefaultGenerator) m_hDefaultGenerator = hGenerator;
  bAdopted = m_hDefaultGenerator == hGenerator;
  LeaveCriticalSection(&m_csLock);
  // A generator made by a call that lost the race would otherwise leak.
  if (!bAdopted) m_Functions.DSTU4145PseudoRNGDeinitialize(hGenerator);
}

CSPResult CSP::SetRandomSource(IRandomSource* pSource) {
  return CSPGuarded([&]() -> CSPResult {
    StoreRandomSource(nullptr);
    if (!pSource) return CSP_OK;
    AlgorithmParameterSet set = DefaultSet();
    set.pRandomSource = pSource;
    CSPResult r = TestRandomSourceWithParams(&set);
    if (r != CSP_OK) return r;
    return StoreRandomSource(pSource);
  });
}

CSPResult CSP::GenerateSourceSequenceWithParams(AlgorithmParameterSet* pSet, BYTE* pBuffer, DWORD dwLength) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet) return CSP_BAD_ARGUMENT;
    IRandomSource* pSource = pSet->pRandomSource;
    if (!pSource) return CSP_NO_PARAMETER;
    return DrawTestedSequence(pSource, pBuffer, dwLength, m_Functions.BSTestSequence, m_Functions.BSReleaseStatistic);
  });
}

CSPResult CSP::GenerateSeedWithParams(AlgorithmParameterSet* pSet, BYTE* pSeed, BYTE* pKey, BYTE* pExtra) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet) return CSP_BAD_ARGUMENT;
    if (!pSet->pRandomSource && !m_Functions.TSCGIsEnable()) return CSP_NO_RANDOM;
    auto draw = [&](BYTE* p, DWORD n) -> CSPResult {
      if (pSet->pRandomSource) return GenerateSourceSequenceWithParams(pSet, p, n);
      return m_Functions.TSCGGenerateSequence(p, static_cast<UINT>(n)) ? CSP_OK : CSP_NO_RANDOM;
    };
    CSPResult r;
    if (pSeed && (r = draw(pSeed, 8)) != CSP_OK) return r;
    if (pKey && (r = draw(pKey, 32)) != CSP_OK) {
      CSPWipe(pSeed, pSeed ? 8 : 0);
      return r;
    }
    if (pExtra && (r = draw(pExtra, 8)) != CSP_OK) {
      CSPWipe(pSeed, pSeed ? 8 : 0);
      CSPWipe(pKey, pKey ? 32 : 0);
      return r;
    }
    return CSP_OK;
  });
}

CSPResult CSP::GenerateSeedSequenceWithParams(AlgorithmParameterSet* pSet, BYTE* pBuffer, DWORD dwLength) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet) return CSP_BAD_ARGUMENT;
    if (!pSet->pRandomSource && !m_Functions.TSCGIsEnable()) return CSP_NO_RANDOM;
    if (!pBuffer) return CSP_OK;
    if (pSet->pRandomSource) return GenerateSourceSequenceWithParams(pSet, pBuffer, dwLength);
    return m_Functions.TSCGGenerateSequence(pBuffer, static_cast<UINT>(dwLength)) ? CSP_OK : CSP_NO_RANDOM;
  });
}

CSPResult CSP::GeneratePRNGFromDefault(BYTE* pBuffer, DWORD dwLength) {
  AlgorithmParameterSet generator = {nullptr, nullptr, m_hDefaultGenerator};
  return GeneratePRNGSequenceWithParams(&generator, pBuffer, dwLength);
}

CSPResult CSP::CreatePRNGWithParams(AlgorithmParameterSet* pSet, const BYTE* pSBox, const BYTE* pSeed,
                                    const BYTE* pKey) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet) return CSP_BAD_ARGUMENT;
    CSPSecret<64> sbox;
    CSPSecret<8> seed, extra, dateTime;
    CSPSecret<32> key;
    memcpy(sbox.b, pSBox ? pSBox : g_bStandardSBoxes[0], 64);
    if (pSeed) memcpy(seed.b, pSeed, 8);
    if (pKey) memcpy(key.b, pKey, 32);
    CSPResult r = CSP_OK;
    if (!pSet->pRandomSource && m_hDefaultGenerator) {
      if (!pSeed) r = GeneratePRNGFromDefault(seed.b, 8);
      if (r == CSP_OK && !pKey) r = GeneratePRNGFromDefault(key.b, 32);
      if (r == CSP_OK) r = GeneratePRNGFromDefault(extra.b, 8);
    } else {
      r = GenerateSeedWithParams(pSet, pSeed ? nullptr : seed.b, pKey ? nullptr : key.b, extra.b);
    }
    if (r != CSP_OK) return CSP_NO_RANDOM;
    Xor(extra.b, seed.b, 8);
    GeneratorDateTime(dateTime.b);
    HANDLE h = m_Functions.DSTU4145PseudoRNGInitialize(extra.b, dateTime.b, key.b, sbox.b);
    if (!h) return CSP_NO_STATE;
    pSet->hGenerator = h;
    return CSP_OK;
  });
}

CSPResult CSP::InitializePRNGWithParams(AlgorithmParameterSet* pSet, const BYTE* pSBox, const BYTE* pSeed,
                                        const BYTE* pKey) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet) return CSP_BAD_ARGUMENT;
    if (!pSet->hGenerator) return CreatePRNGWithParams(pSet, pSBox, pSeed, pKey);
    auto pfnReinitialize = Optional().DSTU4145PseudoRNGReinitialize;
    if (!pfnReinitialize) return CSP_PROVIDER_FAILED;
    CSPSecret<64> sbox;
    CSPSecret<8> seed, extra, dateTime;
    CSPSecret<32> key;
    memcpy(sbox.b, pSBox ? pSBox : g_bStandardSBoxes[0], 64);
    if (pSeed) memcpy(seed.b, pSeed, 8);
    if (pKey) memcpy(key.b, pKey, 32);
    if (GenerateSeedWithParams(pSet, pSeed ? nullptr : seed.b, pKey ? nullptr : key.b, extra.b) != CSP_OK)
      return CSP_NO_RANDOM;
    Xor(extra.b, seed.b, 8);
    GeneratorDateTime(dateTime.b);
    return pfnReinitialize(extra.b, dateTime.b, key.b, sbox.b, pSet->hGenerator) ? CSP_OK : CSP_NO_STATE;
  });
}

CSPResult CSP::TestRandomSourceWithParams(AlgorithmParameterSet* pSet) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet) return CSP_BAD_ARGUMENT;
    if (!pSet->pRandomSource) return CSP_OK;
    CSPSecret<kTestedDrawLength> buffer;
    return GenerateSourceSequenceWithParams(pSet, buffer.b, kTestedDrawLength);
  });
}

CSPResult CSP::GeneratePRNGSequenceWithParams(AlgorithmParameterSet* pSet, BYTE* pBuffer, DWORD dwLength) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet) return CSP_BAD_ARGUMENT;
    if (!pSet->hGenerator) return CSP_NO_PARAMETER;
    if ((!pBuffer && dwLength) || dwLength > 0xFFFFFFFFUL) return CSP_BAD_ARGUMENT;
    // A generator that did not deliver must not pass for random bytes.
    return m_Functions.DSTU4145PseudoRNGGenerateSequence(pBuffer, static_cast<UINT>(dwLength), pSet->hGenerator)
               ? CSP_OK
               : CSP_PROVIDER_FAILED;
  });
}

CSPResult CSP::GenerateRandomWithParams(AlgorithmParameterSet* pSet, BYTE* pBuffer, DWORD dwLength) {
  return CSPGuarded([&]() -> CSPResult {
    CSPResult r = GenerateSourceSequenceWithParams(pSet, pBuffer, dwLength);
    if (r == CSP_OK) return r;
    return GeneratePRNGSequenceWithParams(pSet, pBuffer, dwLength);
  });
}

CSPResult CSP::CreatePRNGExWithParams(AlgorithmParameterSet* pSet, DWORD dwMode, const BYTE* pSBox, const BYTE* pKey,
                                      const BYTE* pSeed) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (dwMode == 0) return CreatePRNGWithParams(pSet, pSBox, pSeed, pKey);
    const CSPOptionalFunctions& opt = Optional();
    if (!opt.DSTU4145PseudoRNGAcquireState || !opt.DSTU4145PseudoRNGSetStateParameters) return CSP_PROVIDER_FAILED;
    if (!pSet) return CSP_BAD_ARGUMENT;
    if (dwMode != 1) return CSP_PROVIDER_FAILED;
    auto draw = [&](BYTE* p, DWORD n) -> CSPResult {
      if (!pSet->pRandomSource && m_hDefaultGenerator) return GeneratePRNGFromDefault(p, n);
      return GenerateSeedSequenceWithParams(pSet, p, n);
    };
    CSPSecret<32> key, seed, extra;
    CSPSecret<8> dateTime;
    CSPResult r = CSP_OK;
    if (pKey)
      memcpy(key.b, pKey, 32);
    else
      r = draw(key.b, 32);
    if (r == CSP_OK) {
      if (pSeed)
        memcpy(seed.b, pSeed, 32);
      else
        r = draw(seed.b, 32);
    }
    if (r == CSP_OK) r = draw(extra.b, 32);
    if (r != CSP_OK) return r;
    Xor(extra.b, seed.b, 32);
    GeneratorDateTime(dateTime.b);
    HANDLE h = opt.DSTU4145PseudoRNGAcquireState();
    if (!h) return CSP_NO_STATE;
    uint32_t uMode = 1;
    auto set = opt.DSTU4145PseudoRNGSetStateParameters;
    bool bSet = set(h, &uMode, DSTU4145PRNG_KIND_MODE) && (!pSBox || set(h, pSBox, DSTU4145PRNG_KIND_SBOX)) &&
                set(h, key.b, DSTU4145PRNG_KIND_KEY) && set(h, extra.b, DSTU4145PRNG_KIND_SEED) &&
                set(h, dateTime.b, DSTU4145PRNG_KIND_DATE_TIME);
    if (!bSet) {
      // A half-built generator is of no use to anyone: give it back.
      m_Functions.DSTU4145PseudoRNGDeinitialize(h);
      return CSP_NO_RANDOM;
    }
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
    CSPSecret<32> key, seed, extra;
    CSPSecret<8> dateTime;
    CSPResult r = CSP_OK;
    if (pKey)
      memcpy(key.b, pKey, 32);
    else
      r = GenerateRandomWithParams(pSet, key.b, 32);
    if (r == CSP_OK) {
      if (pSeed)
        memcpy(seed.b, pSeed, 32);
      else
        r = GenerateRandomWithParams(pSet, seed.b, 32);
    }
    if (r == CSP_OK) r = GenerateRandomWithParams(pSet, extra.b, 32);
    if (r != CSP_OK) return r;
    Xor(extra.b, seed.b, 32);
    GeneratorDateTime(dateTime.b);
    HANDLE h = pSet->hGenerator;
    uint32_t uMode = 1;
    auto set = opt.DSTU4145PseudoRNGSetStateParameters;
    opt.DSTU4145PseudoRNGLockState(h);
    bool bSet = set(h, &uMode, DSTU4145PRNG_KIND_MODE) && (!pSBox || set(h, pSBox, DSTU4145PRNG_KIND_SBOX)) &&
                set(h, key.b, DSTU4145PRNG_KIND_KEY) && set(h, extra.b, DSTU4145PRNG_KIND_SEED) &&
                set(h, dateTime.b, DSTU4145PRNG_KIND_DATE_TIME);
    opt.DSTU4145PseudoRNGUnlockState(h);
    return bSet ? CSP_OK : CSP_NO_RANDOM;
  });
}
