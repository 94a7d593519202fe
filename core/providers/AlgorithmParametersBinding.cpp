/*
 * Ties one provider facade to the parameter set of one key and forwards cryptographic calls either
 * to the plain operation or to its WithParams twin. BindCSP or BindCSPI has to run first: it
 * probes the provider, then reads the set from the key's parameter interface or falls back to the
 * provider's default generator. After that the forwarding methods let Choice() pick the form and
 * answer CSP_NO_PARAMETER when neither is permitted. They share the set, the flags initialised,
 * useOwnSet and allowDefault, and the held interface, which the destructor releases.
 */
#include "AlgorithmParametersBinding.h"

#include <string.h>

#include "CSP.h"
#include "CSPI.h"

// Key objects come from the formats library and are called through the views
// of the header, by position: the sanitizer's check of the dynamic type
// cannot follow that, so the functions that call them go without it.
#define OV_KEY_OBJECT_CALLS __attribute__((no_sanitize("vptr")))

namespace {

// One bit of the kind mask. Bind keeps the low three bits of a kind and ApplyToObject intersects
// two kinds with &, so this value has to stay a single bit within 7.
const DWORD kGeneratorOnlyKind = 4;

// The provider's answer to "do you take parameter sets?": 0 means yes.
CSPResult Probe(void* pProvider, bool bInternational) {
  // The flag picks the cast back from void*, so it must match the real type behind pProvider.
  // BindCSP and BindCSPI ensure that by pairing a typed pointer with a fixed flag.
  if (bInternational) {
    // The query record takes the place of the first argument and the other two are null, so this
    // key generation call has no buffer to write a key to.
    CSPIQueryRecord q = {6, 0};
    return static_cast<CSPI*>(pProvider)->RSAGenerateKeys(reinterpret_cast<BYTE*>(&q), nullptr, nullptr);
  }
  // On the national side the parameters stay zeroed and the query travels in the record's Value;
  // the key buffers are null here too.
  DSTU4145Parameters empty = {};
  DSTU4145ParametersRecord query = {};
  query.Value = 13;
  return static_cast<CSP*>(pProvider)->DSTU4145GenerateKeys(&empty, &query, nullptr, nullptr);
}

// The kind and the set of a key's parameter interface, by the facade's
// interface form; false when the set cannot be read.
OV_KEY_OBJECT_CALLS DWORD KindOf(IPKIParameterObject* p, bool bInternational) {
  // The two views are called by position, so the view must belong to the interface id that Bind
  // asked for. The same flag selects both.
  return bInternational ? static_cast<IPKIParameterSetI*>(p)->GetKind() : static_cast<IPKIParameterSet*>(p)->GetKind();
}
// Turns the interface's 0 for success into true. The caller passes the kind it got from KindOf,
// already masked.
OV_KEY_OBJECT_CALLS bool ReadSet(IPKIParameterObject* p, bool bInternational, DWORD dwKind, AlgorithmParameterSet* pSet) {
  return (bInternational ? static_cast<IPKIParameterSetI*>(p)->GetSet(dwKind, pSet)
                         : static_cast<IPKIParameterSet*>(p)->GetSet(dwKind, pSet)) == 0;
}

}  // namespace

// The flags are tested before the pointer because Bind leaves parameters unwritten on the paths
// that end with useOwnSet at 0. The reference is owned by the binding only while useOwnSet is 1.
OV_KEY_OBJECT_CALLS AlgorithmParametersBinding::~AlgorithmParametersBinding() {
  if (initialised && useOwnSet && parameters) parameters->Release();
}

// Comparing bytes works because the set is exactly three pointer-sized members, as its header
// asserts, so there is no padding to differ. A set with nothing but hGenerator filled in already
// counts as not empty.
bool AlgorithmParametersBinding::SetIsEmpty() const {
  static const AlgorithmParameterSet s_Empty = {};
  return memcmp(&set, &s_Empty, sizeof(set)) == 0;
}

// Answers 0 for the plain call, 1 for the WithParams call and 2 for refusal. An own set that is
// empty counts as no set at all. For example, useOwnSet 1 with a generator in the set gives 1
// whatever allowDefault says; with the set empty, allowDefault 1 gives 0 and allowDefault 0 gives
// 2.
int AlgorithmParametersBinding::Choice() const {
  if (!initialised || !provider) return 2;
  if (!allowDefault) return (!useOwnSet || SetIsEmpty()) ? 2 : 1;
  return (!useOwnSet || SetIsEmpty()) ? 0 : 1;
}

// Replaces the own set with one that carries just the provider's default generator. Returns 1 when
// it did so and 0 when the binding is not initialised or has no own set. The key's interface is
// given up here, so a later InitializePRNG no longer writes to that key; ApplyToObject can still
// do it.
OV_KEY_OBJECT_CALLS DWORD AlgorithmParametersBinding::SetDefaultParameters() {
  if (!initialised || !useOwnSet) return 0;
  // The reference is dropped and the pointer cleared together, otherwise the destructor would
  // release the same interface again.
  if (parameters) parameters->Release();
  parameters = nullptr;
  // The kind is narrowed along with the set, so that ApplyToObject stores the generator part and
  // does not present the two null members as values of the key.
  kind = kGeneratorOnlyKind;
  set = {};
  // Whichever accessor returns a facade supplies the handle. If that handle is null the set stays
  // empty, and Choice() falls back to the plain call or refuses.
  if (CSPI* p = International()) set.hGenerator = p->DefaultGenerator();
  if (CSP* p = National()) set.hGenerator = p->DefaultGenerator();
  return 1;
}

// Common part of BindCSP and BindCSPI. Nothing is returned: the outcome shows in initialised and
// useOwnSet. An interface held from an earlier bind is not released here, so the binding must not
// hold one on entry.
OV_KEY_OBJECT_CALLS void AlgorithmParametersBinding::Bind(AlgorithmParametersBinding* b, void* pProvider, bool bInternational,
                                      IPKIParameterObject* pKeyObject, DWORD dwAllowDefault,
                                      DWORD dwUseDefaultPRNG) {
  // Lowered first and raised again on the paths that succeed. A key whose set cannot be read
  // leaves it at 0, and then Choice() answers 2 and InitializePRNG refuses.
  b->initialised = 0;
  b->provider = pProvider;
  b->allowDefault = dwAllowDefault;
  b->bInternational = bInternational;
  // A facade that does not take parameter sets answers the probe with non-zero.
  if (!pProvider || Probe(pProvider, bInternational) != CSP_OK) {
    // The binding is still usable without an own set: with a provider and dwAllowDefault the calls
    // go to the plain operations. With a null provider Choice() answers 2 in any case.
    b->initialised = 1;
    b->useOwnSet = 0;
    return;
  }
  void* pInterface = nullptr;
  DWORD dwId = bInternational ? PKI_IID_PARAMETER_SET_I : PKI_IID_PARAMETER_SET;
  // A null key, a key without this interface and a null result are treated alike and continue
  // below as a key that brings no set.
  if (pKeyObject && pKeyObject->QueryInterface(dwId, &pInterface) == 0 && pInterface) {
    auto* p = static_cast<IPKIParameterObject*>(pInterface);
    b->parameters = p;
    // Keeps the low three bits of the reported kind, so 12 would become 4. The masked value is
    // what the set is read with and what ApplyToObject later intersects.
    b->kind = KindOf(p, bInternational) & 7;
    // Cleared before reading so that a member the interface does not fill in reads as none.
    b->set = {};
    if (!ReadSet(p, bInternational, b->kind, &b->set)) {
      // The binding does not keep the interface after a failed read. The key is not treated as one
      // without a set, because that could silently run its operations with default parameters.
      p->Release();
      b->parameters = nullptr;
      return;
    }
    // Both flags have to be up before SetDefaultParameters, which does nothing and returns 0
    // without them.
    b->initialised = 1;
    b->useOwnSet = 1;
    // A key that has the interface but an empty set gets the default generator if the caller asked
    // for it. Otherwise the empty set is kept together with the interface, so InitializePRNG can
    // fill it and store it in the key.
    if (dwUseDefaultPRNG && b->SetIsEmpty()) b->SetDefaultParameters();
    return;
  }
  b->initialised = 1;
  // Without a set from the key, the binding has an own set only when the default generator was
  // requested.
  b->useOwnSet = dwUseDefaultPRNG ? 1 : 0;
  if (dwUseDefaultPRNG) {
    // SetDefaultParameters releases whatever non-null pointer it finds, and no earlier step on
    // this path has written this one, so it must be cleared first.
    b->parameters = nullptr;
    b->SetDefaultParameters();
  }
}

void AlgorithmParametersBinding::BindCSP(AlgorithmParametersBinding* b, CSP* pCSP, IPKIParameterObject* pKeyObject,
                                         DWORD dwAllowDefault, DWORD dwUseDefaultPRNG) {
  Bind(b, pCSP, false, pKeyObject, dwAllowDefault, dwUseDefaultPRNG);
}

void AlgorithmParametersBinding::BindCSPI(AlgorithmParametersBinding* b, CSPI* pCSPI, IPKIParameterObject* pKeyObject,
                                          DWORD dwAllowDefault, DWORD dwUseDefaultPRNG) {
  Bind(b, pCSPI, true, pKeyObject, dwAllowDefault, dwUseDefaultPRNG);
}

// Writes the binding's set into another key object and returns 1 on success, 0 on failure. It asks
// for the national interface whatever facade is bound, since that is the form that can store a
// set.
OV_KEY_OBJECT_CALLS DWORD AlgorithmParametersBinding::ApplyToObject(IPKIParameterObject* pKeyObject) {
  if (!pKeyObject || !initialised) return 0;
  void* pInterface = nullptr;
  // An object that cannot take a set is acceptable if there is no own set to store or if default
  // parameters are allowed. It is a failure when the own set is mandatory.
  if (pKeyObject->QueryInterface(PKI_IID_PARAMETER_SET, &pInterface) != 0 || !pInterface)
    return (!useOwnSet || allowDefault) ? 1 : 0;
  auto* p = static_cast<IPKIParameterSet*>(pInterface);
  DWORD dwKind = p->GetKind();
  DWORD ok = 1;
  // The kind is declared before the set is stored, and a refusal skips the store. The store covers
  // just the bits both sides have: an object of kind 7 and a binding of kind 4 give 4, the
  // generator alone.
  if (p->DeclareKind(dwKind) != 0) {
    ok = 0;
  } else if (useOwnSet && p->StoreSet(&set, dwKind & kind) != 0) {
    ok = 0;
  }
  // Reached after success and failure alike, so the queried reference is given back on both.
  p->Release();
  return ok;
}

// Sets up a generator through the bound facade. It does not use Choice(), because an own set that
// is still empty is a valid starting point here, while Choice() would answer 0 or 2 for it.
OV_KEY_OBJECT_CALLS CSPResult AlgorithmParametersBinding::InitializePRNG(const BYTE* pSBox, const BYTE* pSeed, const BYTE* pKey) {
  if (!initialised || !provider) return CSP_NO_PARAMETER;
  // Without an own set the facade's plain initialisation is used, which is permitted only when
  // defaults are allowed.
  if (!useOwnSet) {
    if (!allowDefault) return CSP_NO_PARAMETER;
    return bInternational ? International()->InitializePRNG(pSBox, pSeed, pKey)
                          : National()->InitializePRNG(pSBox, pSeed, pKey);
  }
  // The address of the member itself is passed, not of a copy, so what the facade puts into the
  // set is seen by later WithParams calls.
  CSPResult r = bInternational ? International()->CreatePRNGWithParams(&set, pSBox, pSeed, pKey)
                               : National()->CreatePRNGWithParams(&set, pSBox, pSeed, pKey);
  // A failed creation returns before the key is touched, so nothing is stored in it.
  if (r != CSP_OK) return r;
  // Only the national parameter interface can store a set; an international
  // key keeps the generator in this binding alone.
  if (parameters && !bInternational &&
      static_cast<IPKIParameterSet*>(parameters)->StoreSet(&set, kGeneratorOnlyKind) != 0)
    return CSP_PROVIDER_FAILED;
  return CSP_OK;
}

// Body of the forwarding methods. Every branch returns, so nothing after it is reached and the
// methods need no return of their own. The local p is in scope where the arguments are expanded,
// so no argument may be called p.
#define BINDING_CALL_(facade, plain, withParams, ...)   \
  do {                                                  \
    auto* p = facade();                                 \
    if (!p) return CSP_NO_PARAMETER;                    \
    switch (Choice()) {                                 \
      case 0: return p->plain(__VA_ARGS__);             \
      case 1: return p->withParams(&set, __VA_ARGS__);  \
      default: return CSP_NO_PARAMETER;                 \
    }                                                   \
  } while (0)
// Pastes WithParams onto the plain name, so it fits operations whose twin has exactly that suffix
// and takes the set in front of the same arguments.
#define NATIONAL_(name, ...) BINDING_CALL_(National, name, name##WithParams, __VA_ARGS__)
#define INTERNATIONAL_(name, ...) BINDING_CALL_(International, name, name##WithParams, __VA_ARGS__)

// ---- National --------------------------------------------------------------

CSPResult AlgorithmParametersBinding::SignHash(const BYTE* pHash, DSTU4145Parameters* pParameters,
                                               DSTU4145ParametersRecord* pRecord, const BYTE* pPrivateKey,
                                               BYTE* pSignature) {
  // No hash length is passed on here; SignHashEx is the form that hands one to the facade.
  NATIONAL_(DSTU4145SignHash, pHash, pParameters, pRecord, pPrivateKey, pSignature);
}
CSPResult AlgorithmParametersBinding::SignHashEx(DWORD dwHashLength, const BYTE* pHash, DSTU4145Parameters* pParameters,
                                                 DSTU4145ParametersRecord* pRecord, const BYTE* pPrivateKey,
                                                 BYTE* pSignature) {
  NATIONAL_(DSTU4145SignHashEx, dwHashLength, pHash, pParameters, pRecord, pPrivateKey, pSignature);
}
CSPResult AlgorithmParametersBinding::GenerateKeys(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                                   BYTE* pPrivateKey, BYTE* pPublicKey) {
  NATIONAL_(DSTU4145GenerateKeys, pParameters, pRecord, pPrivateKey, pPublicKey);
}
CSPResult AlgorithmParametersBinding::GenerateKeyAgreementKeys(DSTU4145Parameters* pParameters,
                                                               DSTU4145ParametersRecord* pRecord, BYTE* pPrivateKey,
                                                               BYTE* pPublicKey) {
  NATIONAL_(DSTU4145GenerateKeyAgreementKeys, pParameters, pRecord, pPrivateKey, pPublicKey);
}
// Checks go through the binding as well, because the set may name the key device that holds the
// private key.
CSPResult AlgorithmParametersBinding::CheckPrivateKey(DSTU4145Parameters* pParameters,
                                                      DSTU4145ParametersRecord* pRecord, const BYTE* pPrivateKey,
                                                      const BYTE* pPublicKey) {
  NATIONAL_(DSTU4145CheckPrivateKey, pParameters, pRecord, pPrivateKey, pPublicKey);
}
CSPResult AlgorithmParametersBinding::CheckKeyAgreementPrivateKey(DSTU4145Parameters* pParameters,
                                                                  DSTU4145ParametersRecord* pRecord,
                                                                  const BYTE* pPrivateKey, const BYTE* pPublicKey) {
  NATIONAL_(DSTU4145CheckKeyAgreementPrivateKey, pParameters, pRecord, pPrivateKey, pPublicKey);
}
CSPResult AlgorithmParametersBinding::CheckDensePrivateKey(BYTE* pParameters, DWORD dwParametersLength,
                                                           const BYTE* pPrivateKey, DWORD dwPrivateKeyLength,
                                                           const BYTE* pPublicKey, DWORD dwPublicKeyLength) {
  // The dense forms take raw buffers, each followed by its length, in place of the parameter
  // structures.
  NATIONAL_(DSTU4145CheckDensePrivateKey, pParameters, dwParametersLength, pPrivateKey, dwPrivateKeyLength,
            pPublicKey, dwPublicKeyLength);
}
CSPResult AlgorithmParametersBinding::GetPublicKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                                   const BYTE* pPrivateKey, BYTE* pPublicKey) {
  NATIONAL_(DSTU4145GetPublicKey, pParameters, pRecord, pPrivateKey, pPublicKey);
}
CSPResult AlgorithmParametersBinding::GetKeyAgreementPublicKey(DSTU4145Parameters* pParameters,
                                                               DSTU4145ParametersRecord* pRecord,
                                                               const BYTE* pPrivateKey, BYTE* pPublicKey) {
  NATIONAL_(DSTU4145GetKeyAgreementPublicKey, pParameters, pRecord, pPrivateKey, pPublicKey);
}
CSPResult AlgorithmParametersBinding::GetDensePublicKey(BYTE* pParameters, DWORD dwParametersLength,
                                                        const BYTE* pPrivateKey, DWORD dwPrivateKeyLength,
                                                        BYTE* pPublicKey, DWORD dwPublicKeyLength) {
  NATIONAL_(DSTU4145GetDensePublicKey, pParameters, dwParametersLength, pPrivateKey, dwPrivateKeyLength, pPublicKey,
            dwPublicKeyLength);
}
CSPResult AlgorithmParametersBinding::ECDHUnwrapSharedKey(DSTU4145Parameters* pParameters,
                                                          DSTU4145ParametersRecord* pRecord, const BYTE* pPrivateKey,
                                                          const BYTE* pPeerPublicKey, const BYTE* pUKM,
                                                          const BYTE* pSBox, const BYTE* pDerivation,
                                                          BYTE* pWrappedKey, DWORD dwKeyLength, const BYTE* pMAC) {
  NATIONAL_(ECDHUnwrapSharedKey, pParameters, pRecord, pPrivateKey, pPeerPublicKey, pUKM, pSBox, pDerivation,
            pWrappedKey, dwKeyLength, pMAC);
}
CSPResult AlgorithmParametersBinding::UnwrapSharedKey(DSTU4145Parameters* pParameters,
                                                      DSTU4145ParametersRecord* pRecord, const BYTE* pPrivateKey,
                                                      const BYTE* pPeerPublicKey, DWORD dwCofactorMode,
                                                      const BYTE* pUKM, DWORD dwUKMLength, const BYTE* pSBox,
                                                      const BYTE* pStartVector, const BYTE* pWrapSBox, BYTE* pKey,
                                                      BYTE* pOutput) {
  // Spelled out with both names, but the twin follows the usual suffix, so the effect is that of
  // NATIONAL_.
  BINDING_CALL_(National, ECDHUAUnwrapSharedKey, ECDHUAUnwrapSharedKeyWithParams, pParameters, pRecord, pPrivateKey,
                pPeerPublicKey, dwCofactorMode, pUKM, dwUKMLength, pSBox, pStartVector, pWrapSBox, pKey, pOutput);
}
CSPResult AlgorithmParametersBinding::GeneratePRNGSequence(BYTE* pBuffer, DWORD dwLength) {
  // The macro returns on every branch, so an international binding never reaches the national call
  // below.
  if (bInternational) INTERNATIONAL_(GeneratePRNGSequence, pBuffer, dwLength);
  NATIONAL_(GeneratePRNGSequence, pBuffer, dwLength);
}
// First of four steps of a two-party signature. By their signatures pPartyValue is writable in
// this step and in DSTU4145CoupleMakeCommonSignR, and read-only in the two that follow, so the
// caller keeps that buffer between the calls.
CSPResult AlgorithmParametersBinding::DSTU4145CoupleMakeSignR(DSTU4145Parameters* pParameters,
                                                              DSTU4145ParametersRecord* pRecord, BYTE* pR,
                                                              BYTE* pPartyValue) {
  NATIONAL_(DSTU4145CoupleMakeSignR, pParameters, pRecord, pR, pPartyValue);
}
CSPResult AlgorithmParametersBinding::DSTU4145CoupleMakeCommonSignR(DSTU4145Parameters* pParameters,
                                                                    DSTU4145ParametersRecord* pRecord,
                                                                    const BYTE* pHash, const BYTE* pPeerR,
                                                                    BYTE* pPartyValue, BYTE* pCommonR) {
  NATIONAL_(DSTU4145CoupleMakeCommonSignR, pParameters, pRecord, pHash, pPeerR, pPartyValue, pCommonR);
}
CSPResult AlgorithmParametersBinding::DSTU4145CoupleMakeSignS(DSTU4145Parameters* pParameters,
                                                              DSTU4145ParametersRecord* pRecord,
                                                              const BYTE* pKeyShare, const BYTE* pR,
                                                              const BYTE* pPartyValue, BYTE* pS) {
  NATIONAL_(DSTU4145CoupleMakeSignS, pParameters, pRecord, pKeyShare, pR, pPartyValue, pS);
}
// Takes the same key share, R and party value as DSTU4145CoupleMakeSignS, plus the peer's S, and
// writes the signature.
CSPResult AlgorithmParametersBinding::DSTU4145CoupleMakeCommonSign(DSTU4145Parameters* pParameters,
                                                                   DSTU4145ParametersRecord* pRecord,
                                                                   const BYTE* pKeyShare, const BYTE* pR,
                                                                   const BYTE* pPartyValue, const BYTE* pPeerS,
                                                                   BYTE* pSignature) {
  NATIONAL_(DSTU4145CoupleMakeCommonSign, pParameters, pRecord, pKeyShare, pR, pPartyValue, pPeerS, pSignature);
}

CSPResult AlgorithmParametersBinding::GenerateRandom(BYTE* pBuffer, DWORD dwLength) {
  NATIONAL_(GenerateRandom, pBuffer, dwLength);
}
CSPResult AlgorithmParametersBinding::PassToKeyDevice(void* pValue1, void* pValue2, void* pValue3, void* pValue4) {
  NATIONAL_(PassToKeyDevice, pValue1, pValue2, pValue3, pValue4);
}
CSPResult AlgorithmParametersBinding::GenerateDenseKeys(BYTE* pParameters, DWORD dwParametersLength,
                                                        BYTE* pPrivateKey, DWORD dwPrivateKeyLength,
                                                        BYTE* pPublicKey, DWORD dwPublicKeyLength) {
  NATIONAL_(DSTU4145GenerateDenseKeys, pParameters, dwParametersLength, pPrivateKey, dwPrivateKeyLength, pPublicKey,
            dwPublicKeyLength);
}
// Begin, Continue, End and Release each ask Choice() again. The binding should therefore stay
// unchanged while a context is open: SetDefaultParameters can move the answer from 0 to 1, and a
// context begun by the plain call would then go to a WithParams one.
CSPResult AlgorithmParametersBinding::GOST28147EncryptDataBegin(const BYTE* pSBox, BYTE* pKey, BYTE* pIV,
                                                                BOOL bGenerate, GOST28147Context** ppContext) {
  NATIONAL_(GOST28147EncryptDataBegin, pSBox, pKey, pIV, bGenerate, ppContext);
}
CSPResult AlgorithmParametersBinding::GOST28147EncryptDataContinue(BYTE* pData, DWORD dwSize,
                                                                   GOST28147Context* pContext) {
  NATIONAL_(GOST28147EncryptDataContinue, pData, dwSize, pContext);
}
CSPResult AlgorithmParametersBinding::GOST28147EncryptDataEnd(BYTE* pData, DWORD dwSize, ULONGLONG qwPosition,
                                                              GOST28147Context* pContext) {
  NATIONAL_(GOST28147EncryptDataEnd, pData, dwSize, qwPosition, pContext);
}
// Takes the address of the context pointer, as Begin does, while Continue and End take the pointer
// itself.
CSPResult AlgorithmParametersBinding::GOST28147ReleaseEncryptState(GOST28147Context** ppContext) {
  NATIONAL_(GOST28147ReleaseEncryptState, ppContext);
}
CSPResult AlgorithmParametersBinding::GOST28147DecryptDataBegin(const BYTE* pSBox, const BYTE* pKey, const BYTE* pIV,
                                                                GOST28147Context** ppContext) {
  NATIONAL_(GOST28147DecryptDataBegin, pSBox, pKey, pIV, ppContext);
}
CSPResult AlgorithmParametersBinding::GOST28147DecryptDataContinue(BYTE* pData, DWORD dwSize,
                                                                   GOST28147Context* pContext) {
  NATIONAL_(GOST28147DecryptDataContinue, pData, dwSize, pContext);
}
CSPResult AlgorithmParametersBinding::GOST28147DecryptDataEnd(BYTE* pData, DWORD dwSize, ULONGLONG qwPosition,
                                                              GOST28147Context* pContext) {
  NATIONAL_(GOST28147DecryptDataEnd, pData, dwSize, qwPosition, pContext);
}
CSPResult AlgorithmParametersBinding::GOST28147ReleaseDecryptState(GOST28147Context** ppContext) {
  NATIONAL_(GOST28147ReleaseDecryptState, ppContext);
}

// ---- International ---------------------------------------------------------

CSPResult AlgorithmParametersBinding::RSAGenerateKeys(BYTE* a, BYTE* b, BYTE* c) { INTERNATIONAL_(RSAGenerateKeys, a, b, c); }
// The international methods follow the same rules: a null from International() gives
// CSP_NO_PARAMETER before Choice() is asked.
CSPResult AlgorithmParametersBinding::ECDSAGenerateKeys(const BYTE* a, BYTE* b, BYTE* c) {
  INTERNATIONAL_(ECDSAGenerateKeys, a, b, c);
}

CSPResult AlgorithmParametersBinding::RSACheckPrivateKey(const BYTE* a, const BYTE* b, const BYTE* c) {
  INTERNATIONAL_(RSACheckPrivateKey, a, b, c);
}
CSPResult AlgorithmParametersBinding::RSAGetPublicKey(const BYTE* a, const BYTE* b, BYTE* c) {
  INTERNATIONAL_(RSAGetPublicKey, a, b, c);
}
CSPResult AlgorithmParametersBinding::ECDSACheckPrivateKey(const BYTE* a, const BYTE* b, const BYTE* c) {
  INTERNATIONAL_(ECDSACheckPrivateKey, a, b, c);
}
CSPResult AlgorithmParametersBinding::RSASignHash(const BYTE* pHash, const BYTE* pParameters,
                                                  const BYTE* pPrivateKey, BYTE* pSignature) {
  INTERNATIONAL_(RSASignHash, pHash, pParameters, pPrivateKey, pSignature);
}
// The hash length goes first, ahead of the hash, whereas RSASignHash passes none.
CSPResult AlgorithmParametersBinding::ECDSASignHash(UINT uHashLength, const BYTE* pHash, const BYTE* pParameters,
                                                    const BYTE* pPrivateKey, BYTE* pSignature) {
  INTERNATIONAL_(ECDSASignHash, uHashLength, pHash, pParameters, pPrivateKey, pSignature);
}
CSPResult AlgorithmParametersBinding::ECDSAGetPublicKey(const BYTE* a, const BYTE* b, BYTE* c) {
  INTERNATIONAL_(ECDSAGetPublicKey, a, b, c);
}
CSPResult AlgorithmParametersBinding::ECDSACouplePart1EncryptKey(const BYTE* pInput, const BYTE* pParameters,
                                                                 const BYTE* pPrivateKey, BYTE* pOutput) {
  INTERNATIONAL_(ECDSACouplePart1EncryptKey, pInput, pParameters, pPrivateKey, pOutput);
}
CSPResult AlgorithmParametersBinding::ECDSACouplePart1Step1(const BYTE* pParameters, BYTE* pValue,
                                                            BYTE* pStepOutput) {
  INTERNATIONAL_(ECDSACouplePart1Step1, pParameters, pValue, pStepOutput);
}
// Of the buffers passed here just pR and pPartialSignature are writable; the rest is input,
// including the peer's step value and the encrypted key.
CSPResult AlgorithmParametersBinding::ECDSACouplePart2Step(UINT uHashLength, const BYTE* pHash, const BYTE* pInput,
                                                           const BYTE* pParameters, const BYTE* pPrivateKey,
                                                           const BYTE* pPeerStep, const BYTE* pEncryptedKey,
                                                           BYTE* pR, BYTE* pPartialSignature) {
  INTERNATIONAL_(ECDSACouplePart2Step, uHashLength, pHash, pInput, pParameters, pPrivateKey, pPeerStep,
                 pEncryptedKey, pR, pPartialSignature);
}
CSPResult AlgorithmParametersBinding::ECDSACoupleMakeCommonKey(const BYTE* pParameters, const BYTE* pPrivateKey,
                                                               const BYTE* pPeerShare, BYTE* pCommonKey) {
  INTERNATIONAL_(ECDSACoupleMakeCommonKey, pParameters, pPrivateKey, pPeerShare, pCommonKey);
}
