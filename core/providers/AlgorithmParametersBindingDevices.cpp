// The binding methods for keys read from key media: generators, key devices
// and random sources, on the facade's default set or on a key's own set.

// ov: own unit (file-local names shared with other files)
#include "AlgorithmParametersBinding.h"

#include "CSP.h"
#include "CSPI.h"

// Key objects are called through the views of the header, by position (see
// AlgorithmParametersBinding.cpp).
#define OV_KEY_OBJECT_CALLS __attribute__((no_sanitize("vptr")))

namespace {

// Passed to StoreSet as dwKind to say which member changed: 1 goes with pRandomSource, 4 with
// hGenerator, also when that was just cleared.
const DWORD kRandomSourceKind = 1;
const DWORD kGeneratorOnlyKind = 4;

}  // namespace

// A set may hold the facade's default handle, put there at binding, so that handle is skipped:
// other users of the facade still draw on it. A null handle or an unresolved library function
// makes the call a no-op.
void CSP::FreeGenerator(HANDLE hGenerator) {
  if (hGenerator && hGenerator != m_hDefaultGenerator && m_Functions.DSTU4145PseudoRNGDeinitialize)
    m_Functions.DSTU4145PseudoRNGDeinitialize(hGenerator);
}

void CSPI::FreeGenerator(HANDLE hGenerator) {
  if (hGenerator && hGenerator != m_hDefaultGenerator && m_Functions.DSTU4145PseudoRNGDeinitialize)
    m_Functions.DSTU4145PseudoRNGDeinitialize(hGenerator);
}

namespace {

// Tells a national key's parameter interface the set changed; an
// international key keeps its set in the binding alone.
OV_KEY_OBJECT_CALLS CSPResult Notify(AlgorithmParametersBinding& b, DWORD dwKind) {
  // The international case must return before the cast below: in IPKIParameterSetI position 3 is
  // Reserved3, so StoreSet would land on the wrong method.
  if (!b.parameters || b.bInternational) return CSP_OK;
  return static_cast<IPKIParameterSet*>(b.parameters)->StoreSet(&b.set, dwKind) == 0 ? CSP_OK : CSP_PROVIDER_FAILED;
}

}  // namespace

CSPResult AlgorithmParametersBinding::InitializePRNGEx(DWORD dwMode, const BYTE* pSBox, const BYTE* pKey,
                                                       const BYTE* pSeed) {
  // National() is null for a binding on the other facade, so the one null test covers both an
  // unbound and a wrongly bound object.
  CSP* p = National();
  if (!initialised || !p) return CSP_NO_PARAMETER;
  if (!useOwnSet) return allowDefault ? p->InitializePRNGEx(dwMode, pSBox, pKey, pSeed) : CSP_NO_PARAMETER;
  // Key comes before seed here, while InitializeCSPIPRNG takes seed before key. All are const
  // BYTE*, so the compiler accepts a swap.
  CSPResult r = p->CreatePRNGExWithParams(&set, dwMode, pSBox, pKey, pSeed);
  return r != CSP_OK ? r : Notify(*this, kGeneratorOnlyKind);
}

CSPResult AlgorithmParametersBinding::InitializeCSPIPRNG(const BYTE* pSBox, const BYTE* pSeed, const BYTE* pKey) {
  CSPI* p = International();
  if (!initialised || !p) return CSP_NO_PARAMETER;
  if (!useOwnSet) return allowDefault ? p->InitializePRNG(pSBox, pSeed, pKey) : CSP_NO_PARAMETER;
  CSPResult r = p->CreatePRNGWithParams(&set, pSBox, pSeed, pKey);
  // Notify returns CSP_OK at once for an international key, so the new handle lives in the
  // binding's set alone.
  return r != CSP_OK ? r : Notify(*this, kGeneratorOnlyKind);
}

CSPResult AlgorithmParametersBinding::SetKeyDevice(IKeyDevice* pKeyDevice) {
  CSP* p = National();
  if (!initialised || !p) return CSP_NO_PARAMETER;
  if (!useOwnSet) {
    if (!allowDefault) return CSP_NO_PARAMETER;
    p->SetKeyDevice(pKeyDevice);
    return CSP_OK;
  }
  set.pKeyDevice = pKeyDevice;
  return CSP_OK;
}

CSPResult AlgorithmParametersBinding::SetRandomSource(IRandomSource* pSource) {
  CSP* p = National();
  if (!initialised || !p) return CSP_NO_PARAMETER;
  if (!useOwnSet) return allowDefault ? p->SetRandomSource(pSource) : CSP_NO_PARAMETER;
  set.pRandomSource = pSource;
  CSPResult r = Notify(*this, kRandomSourceKind);
  return r != CSP_OK ? r : p->StoreRandomSource(pSource);
}

CSPResult AlgorithmParametersBinding::SetCSPIKeyDevice(IKeyDeviceI* pKeyDevice) {
  CSPI* p = International();
  if (!initialised || !p) return CSP_NO_PARAMETER;
  if (!useOwnSet) {
    if (!allowDefault) return CSP_NO_PARAMETER;
    p->SetKeyDevice(pKeyDevice);
    return CSP_OK;
  }
  // The international facade keeps its own device kind in the set's slot.
  set.pKeyDevice = reinterpret_cast<IKeyDevice*>(pKeyDevice);
  return CSP_OK;
}

CSPResult AlgorithmParametersBinding::SetCSPIRandomSource(IRandomSource* pSource) {
  CSPI* p = International();
  if (!initialised || !p) return CSP_NO_PARAMETER;
  if (!useOwnSet) return allowDefault ? p->SetRandomSource(pSource) : CSP_NO_PARAMETER;
  // The test reads the source out of the set, so the new pointer goes in first and the old one is
  // kept to put back if the test fails. A null source clears the slot without a test.
  IRandomSource* pBefore = set.pRandomSource;
  set.pRandomSource = pSource;
  CSPResult r = pSource ? p->TestRandomSourceWithParams(&set) : CSP_OK;
  if (r != CSP_OK) {
    set.pRandomSource = pBefore;
    return r;
  }
  r = Notify(*this, kRandomSourceKind);
  return r != CSP_OK ? r : p->StoreRandomSource(pSource);
}

OV_KEY_OBJECT_CALLS DWORD AlgorithmParametersBinding::IsKeyCompatible(IPKIParameterObject* pKeyObject) {
  if (!initialised || !provider) return 0;
  // Comes before the null test: on the default set there is nothing to write into a key, so even a
  // null object gets 1.
  if (!useOwnSet) return 1;
  if (!pKeyObject) return 0;
  void* pInterface = nullptr;
  const DWORD dwId = bInternational ? PKI_IID_PARAMETER_SET_I : PKI_IID_PARAMETER_SET;
  if (pKeyObject->QueryInterface(dwId, &pInterface) != 0 || !pInterface) return 0;
  // Only the answer was wanted, so the reference QueryInterface added is given back. Release sits
  // at position 1 in both interfaces, hence the base view serves either.
  static_cast<IPKIParameterObject*>(pInterface)->Release();
  return 1;
}

void AlgorithmParametersBinding::FreePRNG() {
  if (!initialised || !provider || !useOwnSet || !set.hGenerator) return;
  HANDLE h = set.hGenerator;
  if (CSP* p = National()) {
    // FreeGenerator would also spare the default handle, but without leaving here the set would
    // still be emptied and the key told of a change.
    if (h == p->DefaultGenerator()) return;
    p->FreeGenerator(h);
  } else if (CSPI* p = International()) {
    if (h == p->DefaultGenerator()) return;
    p->FreeGenerator(h);
  }
  // Cleared before Notify, so the key is handed a set without the freed handle, and a second
  // FreePRNG stops at its first line.
  set.hGenerator = nullptr;
  Notify(*this, kGeneratorOnlyKind);
}
