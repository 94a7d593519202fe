// CSPI: random sources, the hardware generator and the DSTU 4145 generator
// of algointl.

#include "CSPIInternal.h"
#include "CSPParametersData.h"
#include "RandomDraw.h"

CSPResult CSPI::GenerateSourceSequenceWithParams(AlgorithmParameterSet* pSet, BYTE* pBuffer, DWORD dwLength) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet) return CSP_BAD_ARGUMENT;
    IRandomSource* pSource = pSet->pRandomSource;
    if (!pSource) return CSP_NO_PARAMETER;
    return DrawTestedSequence(pSource, pBuffer, dwLength, m_Functions.BSTestSequence, m_Functions.BSReleaseStatistic);
  });
}

CSPResult CSPI::GenerateSeedWithParams(AlgorithmParameterSet* pSet, BYTE* pSeed, BYTE* pKey, BYTE* pExtra) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet) return CSP_BAD_ARGUMENT;
    if (!pSet->pRandomSource && !m_Functions.TSCGIsEnable()) return CSP_NO_RANDOM;
    auto draw = [&](BYTE* p, DWORD n) -> CSPResult {
      if (pSet->pRandomSource) return GenerateSourceSequenceWithParams(pSet, p, n);
      return m_Functions.TSCGGenerateSequence(p, static_cast<UINT>(n)) ? CSP_OK : CSP_NO_RANDOM;
    };
    CSPResult r;
    if (pSeed && (r = draw(pSeed, 8)) != CSP_OK) {
      CSPIWipe(pSeed, 8);
      return r;
    }
    if (pKey && (r = draw(pKey, 32)) != CSP_OK) {
      CSPIWipe(pSeed, pSeed ? 8 : 0);
      CSPIWipe(pKey, 32);
      return r;
    }
    if (pExtra && (r = draw(pExtra, 8)) != CSP_OK) {
      CSPIWipe(pSeed, pSeed ? 8 : 0);
      CSPIWipe(pKey, pKey ? 32 : 0);
      CSPIWipe(pExtra, 8);
      return r;
    }
    return CSP_OK;
  });
}

CSPResult CSPI::GeneratePRNGFromDefault(BYTE* pBuffer, DWORD dwLength) {
  AlgorithmParameterSet generator = {nullptr, nullptr, m_hDefaultGenerator};
  return GeneratePRNGSequenceWithParams(&generator, pBuffer, dwLength);
}

// The generator's material: the S-box, the seed (XORed with a fresh extra
// value), the key and the date-time. Missing parts come from the default
// generator when `bFromDefault`, else from the seed sources.
CSPResult CSPI::SeedMaterial(AlgorithmParameterSet* pSet, const BYTE* pSBox, const BYTE* pSeed, const BYTE* pKey,
                             bool bFromDefault, BYTE* pSBoxOut, BYTE* pSeedOut, BYTE* pKeyOut, BYTE* pDateTime) {
  CSPISecret<8> extra;
  memcpy(pSBoxOut, pSBox ? pSBox : g_bStandardSBoxes[0], 64);
  if (pSeed) memcpy(pSeedOut, pSeed, 8);
  if (pKey) memcpy(pKeyOut, pKey, 32);
  CSPResult r = CSP_OK;
  if (bFromDefault) {
    if (!pSeed) r = GeneratePRNGFromDefault(pSeedOut, 8);
    if (r == CSP_OK && !pKey) r = GeneratePRNGFromDefault(pKeyOut, 32);
    if (r == CSP_OK) r = GeneratePRNGFromDefault(extra.b, 8);
  } else {
    r = GenerateSeedWithParams(pSet, pSeed ? nullptr : pSeedOut, pKey ? nullptr : pKeyOut, extra.b);
  }
  if (r != CSP_OK) return CSP_NO_RANDOM;
  for (int i = 0; i < 8; ++i) pSeedOut[i] ^= extra.b[i];
  GeneratorDateTime(pDateTime);
  return CSP_OK;
}

CSPResult CSPI::CreatePRNGWithParams(AlgorithmParameterSet* pSet, const BYTE* pSBox, const BYTE* pSeed,
                                     const BYTE* pKey) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet) return CSP_BAD_ARGUMENT;
    CSPISecret<64> sbox;
    CSPISecret<8> seed, dateTime;
    CSPISecret<32> key;
    bool bFromDefault = !pSet->pRandomSource && m_hDefaultGenerator;
    CSPResult r = SeedMaterial(pSet, pSBox, pSeed, pKey, bFromDefault, sbox.b, seed.b, key.b, dateTime.b);
    if (r != CSP_OK) return r;
    HANDLE h = m_Functions.DSTU4145PseudoRNGInitialize(seed.b, dateTime.b, key.b, sbox.b);
    if (!h) return CSP_NO_STATE;
    pSet->hGenerator = h;
    return CSP_OK;
  });
}

CSPResult CSPI::InitializePRNGWithParams(AlgorithmParameterSet* pSet, const BYTE* pSBox, const BYTE* pSeed,
                                         const BYTE* pKey) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet) return CSP_BAD_ARGUMENT;
    if (!pSet->hGenerator) return CreatePRNGWithParams(pSet, pSBox, pSeed, pKey);
    auto pfnReinitialize = Optional().DSTU4145PseudoRNGReinitialize;
    if (!pfnReinitialize) return CSP_PROVIDER_FAILED;
    CSPISecret<64> sbox;
    CSPISecret<8> seed, dateTime;
    CSPISecret<32> key;
    CSPResult r = SeedMaterial(pSet, pSBox, pSeed, pKey, false, sbox.b, seed.b, key.b, dateTime.b);
    if (r != CSP_OK) return r;
    return pfnReinitialize(seed.b, dateTime.b, key.b, sbox.b, pSet->hGenerator) ? CSP_OK : CSP_NO_STATE;
  });
}

CSPResult CSPI::TestRandomSourceWithParams(AlgorithmParameterSet* pSet) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet) return CSP_BAD_ARGUMENT;
    if (!pSet->pRandomSource) return CSP_OK;
    CSPISecretBuffer buffer(kTestedDrawLength);
    return GenerateSourceSequenceWithParams(pSet, buffer.p, kTestedDrawLength);
  });
}

CSPResult CSPI::GeneratePRNGSequenceWithParams(AlgorithmParameterSet* pSet, BYTE* pBuffer, DWORD dwLength) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet) return CSP_BAD_ARGUMENT;
    if (!pSet->hGenerator) return CSP_NO_PARAMETER;
    if (!FitsUINT(dwLength) || (!pBuffer && dwLength)) return CSP_BAD_ARGUMENT;
    // A generator that fails must not pass its buffer off as random.
    if (m_Functions.DSTU4145PseudoRNGGenerateSequence(pBuffer, static_cast<UINT>(dwLength), pSet->hGenerator))
      return CSP_OK;
    CSPIWipe(pBuffer, dwLength);
    return CSP_PROVIDER_FAILED;
  });
}

CSPResult CSPI::GenerateRandomWithParams(AlgorithmParameterSet* pSet, BYTE* pBuffer, DWORD dwLength) {
  return CSPIGuarded([&]() -> CSPResult {
    CSPResult r = GenerateSourceSequenceWithParams(pSet, pBuffer, dwLength);
    if (r == CSP_OK) return r;
    return GeneratePRNGSequenceWithParams(pSet, pBuffer, dwLength);
  });
}

// Random key, IV and salt material of the other families; 14 on failure.
CSPResult CSPI::Draw(AlgorithmParameterSet* pSet, BYTE* pBuffer, DWORD dwLength) {
  return GenerateRandomWithParams(pSet, pBuffer, dwLength) == CSP_OK ? CSP_OK : CSP_NO_RANDOM;
}
