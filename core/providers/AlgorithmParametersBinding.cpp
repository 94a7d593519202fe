#include "AlgorithmParametersBinding.h"

#include <string.h>

#include "CSPI.h"

AlgorithmParametersBinding::~AlgorithmParametersBinding() {
  if (initialised && useOwnSet && parameters) parameters->Release();
}

bool AlgorithmParametersBinding::SetIsEmpty() const {
  static const AlgorithmParameterSet s_Empty = {};
  return memcmp(&set, &s_Empty, sizeof(set)) == 0;
}

int AlgorithmParametersBinding::Choice() const {
  if (!initialised) return 2;
  if (!allowDefault) return (!useOwnSet || SetIsEmpty()) ? 2 : 1;
  return (!useOwnSet || SetIsEmpty()) ? 0 : 1;
}

DWORD AlgorithmParametersBinding::SetDefaultParameters() {
  if (!initialised || !useOwnSet) return 0;
  if (parameters) parameters->Release();
  parameters = nullptr;
  kind = 4;
  set = {};
  if (bInternational && provider) set.hGenerator = static_cast<CSPI*>(provider)->DefaultGenerator();
  return 1;
}

void AlgorithmParametersBinding::BindCSPI(AlgorithmParametersBinding* b, CSPI* pCSPI, IPKIParameterObject* pKeyObject,
                                          DWORD dwAllowDefault, DWORD dwUseDefaultPRNG) {
  b->initialised = 0;
  b->provider = pCSPI;
  b->allowDefault = dwAllowDefault;
  b->bInternational = true;
  // A facade that does not take parameter sets answers the probe with non-zero.
  CSPIQueryRecord q = {6, 0};
  if (!pCSPI || pCSPI->RSAGenerateKeys(reinterpret_cast<BYTE*>(&q), nullptr, nullptr) != CSP_OK) {
    b->initialised = 1;
    b->useOwnSet = 0;
    return;
  }
  void* pInterface = nullptr;
  if (pKeyObject && pKeyObject->QueryInterface(PKI_IID_PARAMETER_SET_I, &pInterface) == 0 && pInterface) {
    auto* pSet = static_cast<IPKIParameterSetI*>(pInterface);
    b->parameters = pSet;
    b->kind = pSet->GetKind() & 7;
    b->set = {};
    if (pSet->GetSet(b->kind, &b->set) != 0) {
      pSet->Release();
      b->parameters = nullptr;
      return;
    }
    b->initialised = 1;
    b->useOwnSet = 1;
    if (dwUseDefaultPRNG && b->SetIsEmpty()) b->SetDefaultParameters();
    return;
  }
  b->initialised = 1;
  b->useOwnSet = dwUseDefaultPRNG ? 1 : 0;
  if (dwUseDefaultPRNG) {
    b->parameters = nullptr;
    b->SetDefaultParameters();
  }
}

#define BINDING_CALL_(plain, withParams, ...)                          \
  do {                                                                 \
    CSPI* p = static_cast<CSPI*>(provider);                            \
    switch (Choice()) {                                                \
      case 0: return p->plain(__VA_ARGS__);                            \
      case 1: return p->withParams(&set, __VA_ARGS__);                 \
      default: return CSP_NO_PARAMETER;                                \
    }                                                                  \
  } while (0)

CSPResult AlgorithmParametersBinding::RSACheckPrivateKey(const BYTE* a, const BYTE* b, const BYTE* c) {
  if (!bInternational || !provider) return CSP_NO_PARAMETER;
  BINDING_CALL_(RSACheckPrivateKey, RSACheckPrivateKeyWithParams, a, b, c);
}
CSPResult AlgorithmParametersBinding::RSAGetPublicKey(const BYTE* a, const BYTE* b, BYTE* c) {
  if (!bInternational || !provider) return CSP_NO_PARAMETER;
  BINDING_CALL_(RSAGetPublicKey, RSAGetPublicKeyWithParams, a, b, c);
}
CSPResult AlgorithmParametersBinding::ECDSACheckPrivateKey(const BYTE* a, const BYTE* b, const BYTE* c) {
  if (!bInternational || !provider) return CSP_NO_PARAMETER;
  BINDING_CALL_(ECDSACheckPrivateKey, ECDSACheckPrivateKeyWithParams, a, b, c);
}
CSPResult AlgorithmParametersBinding::ECDSAGetPublicKey(const BYTE* a, const BYTE* b, BYTE* c) {
  if (!bInternational || !provider) return CSP_NO_PARAMETER;
  BINDING_CALL_(ECDSAGetPublicKey, ECDSAGetPublicKeyWithParams, a, b, c);
}
