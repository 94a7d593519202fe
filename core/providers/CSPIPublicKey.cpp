// CSPI: RSA, DSA and ECDSA keys and signatures, DH and ECDH, and the
// two-party ECDSA steps. The records are algointl's; the facade only passes
// them, except that an RSA public key is the first 1200 bytes of the private
// key record and ECDH takes the ECDSA record's point part as a second pointer.

#include "CSPIInternal.h"

namespace {

const uint32_t kRSASchemePSS = INTL_RSA_SCHEME_PSS;
const uint32_t kECDSAHashRule = INTL_ECDSA_HASH_LEFTMOST_BITS;

}  // namespace

// Capability query N: the facade's own key generation with the record
// {N, 0}, which reaches the key device; anything but 0 stops the caller.
CSPResult CSPI::Capability(AlgorithmParameterSet* pSet, uint32_t dwCode) {
  CSPIQueryRecord q = {dwCode, 0};
  return RSAGenerateKeysWithParams(pSet, reinterpret_cast<BYTE*>(&q), nullptr, nullptr) == CSP_OK
             ? CSP_OK
             : CSP_PROVIDER_FAILED;
}

#define CSPI_BEGIN_SET                            \
  if (!IsInitialized()) return CSP_NOT_INITIALIZED; \
  if (!pSet) return CSP_BAD_ARGUMENT;
#define CSPI_DEVICE_CALL(expr)                           \
  do {                                                   \
    IKeyDeviceI* pDevice = Device(pSet);                 \
    if (!pDevice) return CSP_NO_PARAMETER;               \
    return (expr) ? CSP_OK : CSP_KEY_DEVICE_FAILED;      \
  } while (0)
#define CSPI_SET_OR(fn, state, value, kind, code) \
  if (!m_Functions.fn((state), (value), (kind))) return (code)

// ---- RSA -------------------------------------------------------------------

CSPResult CSPI::RSASign(AlgorithmParameterSet* pSet, const BYTE* pHash, const BYTE* pParameters,
                        const BYTE* pPrivateKey, BYTE* pSignature, bool bPSS) {
  if (!pHash || !pParameters || !pSignature) return CSP_BAD_ARGUMENT;
  if (!pPrivateKey) {
    if (bPSS && Capability(pSet, 7) != CSP_OK) return CSP_PROVIDER_FAILED;
    IKeyDeviceI* pDevice = Device(pSet);
    if (!pDevice) return CSP_NO_PARAMETER;
    bool ok = bPSS ? pDevice->RSASignHashEx(pHash, pParameters, pSignature)
                   : pDevice->RSASignHash(pHash, pParameters, pSignature);
    return ok ? CSP_OK : CSP_KEY_DEVICE_FAILED;
  }
  if (!pSet->hGenerator) return CSP_NO_PARAMETER;
  CSPIState s(m_Functions.RSAAcquireState(INTL_STATE_COMPUTE), m_Functions.RSAReleaseState);
  if (!s) return CSP_NO_STATE;
  if (bPSS) CSPI_SET_OR(RSASetStateParameters, s.h, &kRSASchemePSS, INTL_RSA_SCHEME, CSP_PARAMETERS_REJECTED);
  CSPI_SET_OR(RSASetStateParameters, s.h, pParameters, INTL_RSA_PARAMETERS, CSP_PARAMETERS_REJECTED);
  CSPI_SET_OR(RSASetStateParameters, s.h, pPrivateKey, INTL_RSA_PRIVATE_KEY, CSP_PARAMETERS_REJECTED);
  CSPI_SET_OR(RSASetStateParameters, s.h, &pSet->hGenerator, INTL_RSA_GENERATOR, CSP_PROVIDER_FAILED);
  CSPI_SET_OR(RSASetStateParameters, s.h, pHash, INTL_RSA_HASH, CSP_PROVIDER_FAILED);
  if (!m_Functions.RSASignHash(s.h) || !m_Functions.RSAGetStateParameters(s.h, pSignature, INTL_RSA_SIGNATURE))
    return CSP_PROVIDER_FAILED;
  return CSP_OK;
}

CSPResult CSPI::RSAVerify(const BYTE* pHash, const BYTE* pParameters, const BYTE* pPublicKey, const BYTE* pSignature,
                          bool bPSS) {
  if (!IsInitialized()) return CSP_NOT_INITIALIZED;
  if (!pHash || !pParameters || !pPublicKey || !pSignature) return CSP_BAD_ARGUMENT;
  CSPIState s(m_Functions.RSAAcquireState(INTL_STATE_COMPUTE), m_Functions.RSAReleaseState);
  if (!s) return CSP_NO_STATE;
  if (bPSS) CSPI_SET_OR(RSASetStateParameters, s.h, &kRSASchemePSS, INTL_RSA_SCHEME, CSP_PARAMETERS_REJECTED);
  CSPI_SET_OR(RSASetStateParameters, s.h, pParameters, INTL_RSA_PARAMETERS, CSP_PARAMETERS_REJECTED);
  CSPI_SET_OR(RSASetStateParameters, s.h, pPublicKey, INTL_RSA_PUBLIC_KEY, CSP_PARAMETERS_REJECTED);
  CSPI_SET_OR(RSASetStateParameters, s.h, pSignature, INTL_RSA_SIGNATURE, CSP_PARAMETERS_REJECTED);
  CSPI_SET_OR(RSASetStateParameters, s.h, pHash, INTL_RSA_HASH, CSP_PROVIDER_FAILED);
  return m_Functions.RSAVerifySignature(s.h) ? CSP_OK : CSP_BAD_SIGNATURE;
}

CSPResult CSPI::RSASignHashWithParams(AlgorithmParameterSet* pSet, const BYTE* pHash, const BYTE* pParameters,
                                      const BYTE* pPrivateKey, BYTE* pSignature) {
  return CSPIGuarded([&]() -> CSPResult {
    CSPI_BEGIN_SET
    return RSASign(pSet, pHash, pParameters, pPrivateKey, pSignature, false);
  });
}

CSPResult CSPI::RSASignHashExWithParams(AlgorithmParameterSet* pSet, const BYTE* pHash, const BYTE* pParameters,
                                        const BYTE* pPrivateKey, BYTE* pSignature) {
  return CSPIGuarded([&]() -> CSPResult {
    CSPI_BEGIN_SET
    return RSASign(pSet, pHash, pParameters, pPrivateKey, pSignature, true);
  });
}

CSPResult CSPI::RSAVerifySignature(const BYTE* pHash, const BYTE* pParameters, const BYTE* pPublicKey,
                                   const BYTE* pSignature) {
  return CSPIGuarded([&]() -> CSPResult { return RSAVerify(pHash, pParameters, pPublicKey, pSignature, false); });
}

CSPResult CSPI::RSAVerifySignatureEx(const BYTE* pHash, const BYTE* pParameters, const BYTE* pPublicKey,
                                     const BYTE* pSignature) {
  return CSPIGuarded([&]() -> CSPResult { return RSAVerify(pHash, pParameters, pPublicKey, pSignature, true); });
}

CSPResult CSPI::RSAEncryptDataWithParams(AlgorithmParameterSet* pSet, const BYTE* pData, DWORD dwLength,
                                         const BYTE* pParameters, const BYTE* pPublicKey, BYTE* pOutput) {
  return CSPIGuarded([&]() -> CSPResult {
    CSPI_BEGIN_SET
    if (!pData || !pParameters || !pPublicKey || !pOutput || !FitsUINT(dwLength)) return CSP_BAD_ARGUMENT;
    if (!pSet->hGenerator) return CSP_NO_PARAMETER;
    CSPIState s(m_Functions.RSAAcquireState(INTL_STATE_COMPUTE), m_Functions.RSAReleaseState);
    if (!s) return CSP_NO_STATE;
    CSPI_SET_OR(RSASetStateParameters, s.h, &pSet->hGenerator, INTL_RSA_GENERATOR, CSP_PARAMETERS_REJECTED);
    CSPI_SET_OR(RSASetStateParameters, s.h, pParameters, INTL_RSA_PARAMETERS, CSP_PARAMETERS_REJECTED);
    CSPI_SET_OR(RSASetStateParameters, s.h, pPublicKey, INTL_RSA_PUBLIC_KEY, CSP_PARAMETERS_REJECTED);
    UINT uOut = 0;
    return m_Functions.RSAEncryptData(s.h, pData, UINT(dwLength), pOutput, &uOut) ? CSP_OK : CSP_BAD_SIGNATURE;
  });
}

CSPResult CSPI::RSADecryptDataWithParams(AlgorithmParameterSet* pSet, BYTE* pData, UINT* puLength,
                                         const BYTE* pParameters, const BYTE* pPrivateKey, UINT uMode) {
  return CSPIGuarded([&]() -> CSPResult {
    CSPI_BEGIN_SET
    if (!pData || !puLength || !pParameters) return CSP_BAD_ARGUMENT;
    if (!pPrivateKey) {
      if (Capability(pSet, 4) != CSP_OK) return CSP_PROVIDER_FAILED;
      CSPI_DEVICE_CALL(pDevice->RSADecryptData(pData, puLength, pParameters, uMode));
    }
    CSPIState s(m_Functions.RSAAcquireState(INTL_STATE_COMPUTE), m_Functions.RSAReleaseState);
    if (!s) return CSP_NO_STATE;
    CSPI_SET_OR(RSASetStateParameters, s.h, pParameters, INTL_RSA_PARAMETERS, CSP_PARAMETERS_REJECTED);
    CSPI_SET_OR(RSASetStateParameters, s.h, pPrivateKey, INTL_RSA_PRIVATE_KEY, CSP_PARAMETERS_REJECTED);
    CSPISecretBuffer work(*puLength);
    UINT uResult = 0;
    if (!m_Functions.RSADecryptData(s.h, pData, *puLength, work.p, &uResult, uMode) || uResult > *puLength)
      return CSP_PROVIDER_FAILED;
    memset(pData + uResult, 0, *puLength - uResult);
    memcpy(pData, work.p, uResult);
    *puLength = uResult;
    return CSP_OK;
  });
}

CSPResult CSPI::CheckInState(HANDLE (*pfnAcquire)(UINT), BOOL (*pfnRelease)(HANDLE),
                             BOOL (*pfnSet)(HANDLE, const void*, UINT), const BYTE* pParameters) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pParameters) return CSP_BAD_ARGUMENT;
    CSPIState s(pfnAcquire(INTL_STATE_CHECK), pfnRelease);
    if (!s) return CSP_NO_STATE;
    return pfnSet(s.h, pParameters, 1) ? CSP_OK : CSP_PARAMETERS_REJECTED;
  });
}

CSPResult CSPI::CheckPrivateKeyInState(HANDLE (*pfnAcquire)(UINT), BOOL (*pfnRelease)(HANDLE),
                                       BOOL (*pfnSet)(HANDLE, const void*, UINT), const CSPIKeyKinds& kinds,
                                       AlgorithmParameterSet* pSet, const BYTE* pParameters,
                                       const BYTE* pPrivateKey, const BYTE* pPublicKey) {
  if (!pSet->hGenerator) return CSP_NO_PARAMETER;
  CSPIState s(pfnAcquire(INTL_STATE_CHECK), pfnRelease);
  if (!s) return CSP_NO_STATE;
  if (!pfnSet(s.h, &pSet->hGenerator, kinds.uGenerator)) return CSP_PROVIDER_FAILED;
  if (!pfnSet(s.h, pParameters, kinds.uParameters) || !pfnSet(s.h, pPrivateKey, kinds.uPrivateKey))
    return CSP_PARAMETERS_REJECTED;
  if (pPublicKey && !pfnSet(s.h, pPublicKey, kinds.uPublicKey)) return CSP_PARAMETERS_REJECTED;
  return CSP_OK;
}

CSPResult CSPI::RSACheckParameters(const BYTE* pParameters) {
  return CheckInState(m_Functions.RSAAcquireState, m_Functions.RSAReleaseState, m_Functions.RSASetStateParameters,
                      pParameters);
}

CSPResult CSPI::RSAGenerateKeysWithParams(AlgorithmParameterSet* pSet, BYTE* pParameters, BYTE* pPrivateKey,
                                          BYTE* pPublicKey) {
  return CSPIGuarded([&]() -> CSPResult {
    CSPI_BEGIN_SET
    if (!pParameters) return CSP_BAD_ARGUMENT;
    if (!pPrivateKey && !pPublicKey) {
      CSPIQueryRecord q;
      memcpy(&q, pParameters, sizeof(q));
      if (q.dwZero == 0) {
        if (q.dwCode < 15 && ((0x4B66u >> q.dwCode) & 1)) return CSP_OK;
        if (q.dwCode == 12) return Optional().PBKDF2SHADeriveKey ? CSP_OK : CSP_PROVIDER_FAILED;
        if (q.dwCode == 13) return Optional().PKCS12PBKDFSHADeriveHMACKey ? CSP_OK : CSP_PROVIDER_FAILED;
      }
    }
    if (!pPrivateKey) CSPI_DEVICE_CALL(pDevice->RSAGenerateKeys(pParameters, pPublicKey));
    if (!pPublicKey) return CSP_BAD_ARGUMENT;
    if (!pSet->hGenerator) return CSP_NO_PARAMETER;
    CSPIState s(m_Functions.RSAAcquireState(INTL_STATE_COMPUTE), m_Functions.RSAReleaseState);
    if (!s) return CSP_NO_STATE;
    CSPI_SET_OR(RSASetStateParameters, s.h, pParameters, INTL_RSA_PARAMETERS, CSP_PARAMETERS_REJECTED);
    CSPI_SET_OR(RSASetStateParameters, s.h, &pSet->hGenerator, INTL_RSA_GENERATOR, CSP_PROVIDER_FAILED);
    if (!m_Functions.RSAGenerateParameters(s.h, INTL_RSA_GENERATE_KEY_PAIR) ||
        !m_Functions.RSAGetStateParameters(s.h, pPrivateKey, INTL_RSA_PRIVATE_KEY) ||
        !m_Functions.RSAGetStateParameters(s.h, pPublicKey, INTL_RSA_PUBLIC_KEY))
      return CSP_PROVIDER_FAILED;
    return CSP_OK;
  });
}

CSPResult CSPI::RSACheckPrivateKeyWithParams(AlgorithmParameterSet* pSet, const BYTE* pParameters,
                                             const BYTE* pPrivateKey, const BYTE* pPublicKey) {
  return CSPIGuarded([&]() -> CSPResult {
    CSPI_BEGIN_SET
    if (!pParameters) return CSP_BAD_ARGUMENT;
    if (!pPrivateKey) CSPI_DEVICE_CALL(pDevice->RSACheckPrivateKey(pParameters, pPublicKey));
    return CheckPrivateKeyInState(
        m_Functions.RSAAcquireState, m_Functions.RSAReleaseState, m_Functions.RSASetStateParameters,
        {INTL_RSA_GENERATOR, INTL_RSA_PARAMETERS, INTL_RSA_PRIVATE_KEY, INTL_RSA_PUBLIC_KEY}, pSet, pParameters,
        pPrivateKey, pPublicKey);
  });
}

CSPResult CSPI::RSAGetPublicKeyWithParams(AlgorithmParameterSet* pSet, const BYTE* pParameters,
                                          const BYTE* pPrivateKey, BYTE* pPublicKey) {
  return CSPIGuarded([&]() -> CSPResult {
    CSPI_BEGIN_SET
    if (!pParameters || !pPublicKey) return CSP_BAD_ARGUMENT;
    if (!pPrivateKey) {
      if (Capability(pSet, 3) != CSP_OK) return CSP_PROVIDER_FAILED;
      CSPI_DEVICE_CALL(pDevice->RSAGetPublicKey(pParameters, pPublicKey));
    }
    if (!pSet->hGenerator) return CSP_NO_PARAMETER;
    {
      CSPIState s(m_Functions.RSAAcquireState(INTL_STATE_COMPUTE), m_Functions.RSAReleaseState);
      if (!s) return CSP_NO_STATE;
      CSPI_SET_OR(RSASetStateParameters, s.h, &pSet->hGenerator, INTL_RSA_GENERATOR, CSP_PROVIDER_FAILED);
      CSPI_SET_OR(RSASetStateParameters, s.h, pParameters, INTL_RSA_PARAMETERS, CSP_PARAMETERS_REJECTED);
      CSPI_SET_OR(RSASetStateParameters, s.h, pPrivateKey, INTL_RSA_PRIVATE_KEY, CSP_PARAMETERS_REJECTED);
    }
    memcpy(pPublicKey, pPrivateKey, INTL_RSA_PUBLIC_KEY_SIZE);
    return CSP_OK;
  });
}

// ---- DSA -------------------------------------------------------------------

CSPResult CSPI::DSASignHashWithParams(AlgorithmParameterSet* pSet, UINT uHashLength, const BYTE* pHash,
                                      const BYTE* pParameters, const BYTE* pPrivateKey, BYTE* pSignature) {
  return CSPIGuarded([&]() -> CSPResult {
    CSPI_BEGIN_SET
    if (!pHash || !pParameters || !pSignature) return CSP_BAD_ARGUMENT;
    if (!pPrivateKey) CSPI_DEVICE_CALL(pDevice->DSASignHash(uHashLength, pHash, pParameters, pSignature));
    if (!pSet->hGenerator) return CSP_NO_PARAMETER;
    CSPIState s(m_Functions.DSAAcquireState(INTL_STATE_COMPUTE), m_Functions.DSAReleaseState);
    if (!s) return CSP_NO_STATE;
    CSPI_SET_OR(DSASetStateParameters, s.h, pParameters, INTL_DSA_PARAMETERS, CSP_PARAMETERS_REJECTED);
    CSPI_SET_OR(DSASetStateParameters, s.h, pPrivateKey, INTL_DSA_PRIVATE_KEY, CSP_PARAMETERS_REJECTED);
    CSPI_SET_OR(DSASetStateParameters, s.h, &pSet->hGenerator, INTL_DSA_GENERATOR, CSP_PROVIDER_FAILED);
    CSPI_SET_OR(DSASetStateParameters, s.h, &uHashLength, INTL_DSA_HASH_LENGTH, CSP_PROVIDER_FAILED);
    CSPI_SET_OR(DSASetStateParameters, s.h, pHash, INTL_DSA_HASH, CSP_PROVIDER_FAILED);
    if (!m_Functions.DSAGenerateParameters(s.h, INTL_DSA_PREPARE_SIGNATURE) || !m_Functions.DSASignHash(s.h) ||
        !m_Functions.DSAGetStateParameters(s.h, pSignature, INTL_DSA_SIGNATURE))
      return CSP_PROVIDER_FAILED;
    return CSP_OK;
  });
}

CSPResult CSPI::DSAVerifySignature(UINT uHashLength, const BYTE* pHash, const BYTE* pParameters,
                                   const BYTE* pPublicKey, const BYTE* pSignature) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pHash || !pParameters || !pPublicKey || !pSignature) return CSP_BAD_ARGUMENT;
    CSPIState s(m_Functions.DSAAcquireState(INTL_STATE_COMPUTE), m_Functions.DSAReleaseState);
    if (!s) return CSP_NO_STATE;
    CSPI_SET_OR(DSASetStateParameters, s.h, pParameters, INTL_DSA_PARAMETERS, CSP_PARAMETERS_REJECTED);
    CSPI_SET_OR(DSASetStateParameters, s.h, pPublicKey, INTL_DSA_PUBLIC_KEY, CSP_PARAMETERS_REJECTED);
    CSPI_SET_OR(DSASetStateParameters, s.h, pSignature, INTL_DSA_SIGNATURE, CSP_PARAMETERS_REJECTED);
    CSPI_SET_OR(DSASetStateParameters, s.h, &uHashLength, INTL_DSA_HASH_LENGTH, CSP_PROVIDER_FAILED);
    CSPI_SET_OR(DSASetStateParameters, s.h, pHash, INTL_DSA_HASH, CSP_PROVIDER_FAILED);
    return m_Functions.DSAVerifySignature(s.h) ? CSP_OK : CSP_BAD_SIGNATURE;
  });
}

CSPResult CSPI::DSACheckParameters(const BYTE* pParameters) {
  return CheckInState(m_Functions.DSAAcquireState, m_Functions.DSAReleaseState, m_Functions.DSASetStateParameters,
                      pParameters);
}

CSPResult CSPI::DSAGenerateKeysWithParams(AlgorithmParameterSet* pSet, const BYTE* pParameters, BYTE* pPrivateKey,
                                          BYTE* pPublicKey) {
  return CSPIGuarded([&]() -> CSPResult {
    CSPI_BEGIN_SET
    if (!pParameters || !pPublicKey) return CSP_BAD_ARGUMENT;
    if (!pPrivateKey) CSPI_DEVICE_CALL(pDevice->DSAGenerateKeys(pParameters, pPublicKey));
    if (!pSet->hGenerator) return CSP_NO_PARAMETER;
    CSPIState s(m_Functions.DSAAcquireState(INTL_STATE_COMPUTE), m_Functions.DSAReleaseState);
    if (!s) return CSP_NO_STATE;
    CSPI_SET_OR(DSASetStateParameters, s.h, pParameters, INTL_DSA_PARAMETERS, CSP_PARAMETERS_REJECTED);
    CSPI_SET_OR(DSASetStateParameters, s.h, &pSet->hGenerator, INTL_DSA_GENERATOR, CSP_PROVIDER_FAILED);
    if (!m_Functions.DSAGenerateParameters(s.h, INTL_DSA_GENERATE_KEY_PAIR) ||
        !m_Functions.DSAGetStateParameters(s.h, pPrivateKey, INTL_DSA_PRIVATE_KEY) ||
        !m_Functions.DSAGetStateParameters(s.h, pPublicKey, INTL_DSA_PUBLIC_KEY))
      return CSP_PROVIDER_FAILED;
    return CSP_OK;
  });
}

CSPResult CSPI::DSACheckPrivateKeyWithParams(AlgorithmParameterSet* pSet, const BYTE* pParameters,
                                             const BYTE* pPrivateKey, const BYTE* pPublicKey) {
  return CSPIGuarded([&]() -> CSPResult {
    CSPI_BEGIN_SET
    if (!pParameters) return CSP_BAD_ARGUMENT;
    if (!pPrivateKey) CSPI_DEVICE_CALL(pDevice->DSACheckPrivateKey(pParameters, pPublicKey));
    return CheckPrivateKeyInState(
        m_Functions.DSAAcquireState, m_Functions.DSAReleaseState, m_Functions.DSASetStateParameters,
        {INTL_DSA_GENERATOR, INTL_DSA_PARAMETERS, INTL_DSA_PRIVATE_KEY, INTL_DSA_PUBLIC_KEY}, pSet, pParameters,
        pPrivateKey, pPublicKey);
  });
}

CSPResult CSPI::DSAGetPublicKeyWithParams(AlgorithmParameterSet* pSet, const BYTE* pParameters,
                                          const BYTE* pPrivateKey, BYTE* pPublicKey) {
  return CSPIGuarded([&]() -> CSPResult {
    CSPI_BEGIN_SET
    if (!pParameters || !pPublicKey) return CSP_BAD_ARGUMENT;
    if (!pPrivateKey) {
      if (Capability(pSet, 3) != CSP_OK) return CSP_PROVIDER_FAILED;
      CSPI_DEVICE_CALL(pDevice->DSAGetPublicKey(pParameters, pPublicKey));
    }
    if (!pSet->hGenerator) return CSP_NO_PARAMETER;
    CSPIState s(m_Functions.DSAAcquireState(INTL_STATE_COMPUTE), m_Functions.DSAReleaseState);
    if (!s) return CSP_NO_STATE;
    CSPI_SET_OR(DSASetStateParameters, s.h, &pSet->hGenerator, INTL_DSA_GENERATOR, CSP_PROVIDER_FAILED);
    if (!m_Functions.DSASetStateParameters(s.h, pParameters, INTL_DSA_PARAMETERS) ||
        !m_Functions.DSASetStateParameters(s.h, pPrivateKey, INTL_DSA_PRIVATE_KEY) ||
        !m_Functions.DSAGenerateParameters(s.h, INTL_DSA_DERIVE_PUBLIC_KEY) ||
        !m_Functions.DSAGetStateParameters(s.h, pPublicKey, INTL_DSA_PUBLIC_KEY))
      return CSP_PARAMETERS_REJECTED;
    return CSP_OK;
  });
}

// ---- ECDSA -----------------------------------------------------------------

CSPResult CSPI::ECDSASignHashWithParams(AlgorithmParameterSet* pSet, UINT uHashLength, const BYTE* pHash,
                                        const BYTE* pParameters, const BYTE* pPrivateKey, BYTE* pSignature) {
  return CSPIGuarded([&]() -> CSPResult {
    CSPI_BEGIN_SET
    if (!pHash || !pParameters || !pSignature) return CSP_BAD_ARGUMENT;
    if (!pPrivateKey) CSPI_DEVICE_CALL(pDevice->ECDSASignHash(uHashLength, pHash, pParameters, pSignature));
    if (!pSet->hGenerator) return CSP_NO_PARAMETER;
    CSPIState s(m_Functions.ECDSAAcquireState(INTL_STATE_COMPUTE), m_Functions.ECDSAReleaseState);
    if (!s) return CSP_NO_STATE;
    CSPI_SET_OR(ECDSASetStateParameters, s.h, pParameters, INTL_ECDSA_PARAMETERS, CSP_PARAMETERS_REJECTED);
    CSPI_SET_OR(ECDSASetStateParameters, s.h, pPrivateKey, INTL_ECDSA_PRIVATE_KEY, CSP_PARAMETERS_REJECTED);
    CSPI_SET_OR(ECDSASetStateParameters, s.h, &kECDSAHashRule, INTL_ECDSA_HASH_RULE, CSP_PROVIDER_FAILED);
    CSPI_SET_OR(ECDSASetStateParameters, s.h, &pSet->hGenerator, INTL_ECDSA_GENERATOR, CSP_PROVIDER_FAILED);
    CSPI_SET_OR(ECDSASetStateParameters, s.h, &uHashLength, INTL_ECDSA_HASH_LENGTH, CSP_PROVIDER_FAILED);
    CSPI_SET_OR(ECDSASetStateParameters, s.h, pHash, INTL_ECDSA_HASH, CSP_PROVIDER_FAILED);
    if (!m_Functions.ECDSASignHash(s.h) || !m_Functions.ECDSAGetStateParameters(s.h, pSignature, INTL_ECDSA_SIGNATURE))
      return CSP_PROVIDER_FAILED;
    return CSP_OK;
  });
}

CSPResult CSPI::ECDSAVerifySignature(UINT uHashLength, const BYTE* pHash, const BYTE* pParameters,
                                     const BYTE* pPublicKey, const BYTE* pSignature) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pHash || !pParameters || !pPublicKey || !pSignature) return CSP_BAD_ARGUMENT;
    CSPIState s(m_Functions.ECDSAAcquireState(INTL_STATE_COMPUTE), m_Functions.ECDSAReleaseState);
    if (!s) return CSP_NO_STATE;
    CSPI_SET_OR(ECDSASetStateParameters, s.h, pParameters, INTL_ECDSA_PARAMETERS, CSP_PARAMETERS_REJECTED);
    CSPI_SET_OR(ECDSASetStateParameters, s.h, pPublicKey, INTL_ECDSA_PUBLIC_KEY, CSP_PARAMETERS_REJECTED);
    CSPI_SET_OR(ECDSASetStateParameters, s.h, pSignature, INTL_ECDSA_SIGNATURE, CSP_PARAMETERS_REJECTED);
    CSPI_SET_OR(ECDSASetStateParameters, s.h, &uHashLength, INTL_ECDSA_HASH_LENGTH, CSP_PROVIDER_FAILED);
    CSPI_SET_OR(ECDSASetStateParameters, s.h, pHash, INTL_ECDSA_HASH, CSP_PROVIDER_FAILED);
    return m_Functions.ECDSAVerifySignature(s.h) ? CSP_OK : CSP_BAD_SIGNATURE;
  });
}

CSPResult CSPI::ECDSACheckParameters(const BYTE* pParameters) {
  return CheckInState(m_Functions.ECDSAAcquireState, m_Functions.ECDSAReleaseState,
                      m_Functions.ECDSASetStateParameters, pParameters);
}

CSPResult CSPI::ECDSAGenerateKeysWithParams(AlgorithmParameterSet* pSet, const BYTE* pParameters, BYTE* pPrivateKey,
                                            BYTE* pPublicKey) {
  return CSPIGuarded([&]() -> CSPResult {
    CSPI_BEGIN_SET
    if (!pParameters || !pPublicKey) return CSP_BAD_ARGUMENT;
    if (!pPrivateKey) CSPI_DEVICE_CALL(pDevice->ECDSAGenerateKeys(pParameters, pPublicKey));
    if (!pSet->hGenerator) return CSP_NO_PARAMETER;
    CSPIState s(m_Functions.ECDSAAcquireState(INTL_STATE_COMPUTE), m_Functions.ECDSAReleaseState);
    if (!s) return CSP_NO_STATE;
    CSPI_SET_OR(ECDSASetStateParameters, s.h, pParameters, INTL_ECDSA_PARAMETERS, CSP_PARAMETERS_REJECTED);
    CSPI_SET_OR(ECDSASetStateParameters, s.h, &pSet->hGenerator, INTL_ECDSA_GENERATOR, CSP_PROVIDER_FAILED);
    if (!m_Functions.ECDSAGenerateParameters(s.h, INTL_ECDSA_GENERATE_PRIVATE_KEY) ||
        !m_Functions.ECDSAGenerateParameters(s.h, INTL_ECDSA_DERIVE_PUBLIC_KEY) ||
        !m_Functions.ECDSAGetStateParameters(s.h, pPrivateKey, INTL_ECDSA_PRIVATE_KEY) ||
        !m_Functions.ECDSAGetStateParameters(s.h, pPublicKey, INTL_ECDSA_PUBLIC_KEY))
      return CSP_PROVIDER_FAILED;
    return CSP_OK;
  });
}

CSPResult CSPI::ECDSACheckPrivateKeyWithParams(AlgorithmParameterSet* pSet, const BYTE* pParameters,
                                               const BYTE* pPrivateKey, const BYTE* pPublicKey) {
  return CSPIGuarded([&]() -> CSPResult {
    CSPI_BEGIN_SET
    if (!pParameters) return CSP_BAD_ARGUMENT;
    if (!pPrivateKey) CSPI_DEVICE_CALL(pDevice->ECDSACheckPrivateKey(pParameters, pPublicKey));
    return CheckPrivateKeyInState(
        m_Functions.ECDSAAcquireState, m_Functions.ECDSAReleaseState, m_Functions.ECDSASetStateParameters,
        {INTL_ECDSA_GENERATOR, INTL_ECDSA_PARAMETERS, INTL_ECDSA_PRIVATE_KEY, INTL_ECDSA_PUBLIC_KEY}, pSet, pParameters,
        pPrivateKey, pPublicKey);
  });
}

CSPResult CSPI::ECDSAGetPublicKeyWithParams(AlgorithmParameterSet* pSet, const BYTE* pParameters,
                                            const BYTE* pPrivateKey, BYTE* pPublicKey) {
  return CSPIGuarded([&]() -> CSPResult {
    CSPI_BEGIN_SET
    if (!pParameters || !pPublicKey) return CSP_BAD_ARGUMENT;
    if (!pPrivateKey) {
      if (Capability(pSet, 3) != CSP_OK) return CSP_PROVIDER_FAILED;
      CSPI_DEVICE_CALL(pDevice->ECDSAGetPublicKey(pParameters, pPublicKey));
    }
    if (!pSet->hGenerator) return CSP_NO_PARAMETER;
    CSPIState s(m_Functions.ECDSAAcquireState(INTL_STATE_COMPUTE), m_Functions.ECDSAReleaseState);
    if (!s) return CSP_NO_STATE;
    CSPI_SET_OR(ECDSASetStateParameters, s.h, &pSet->hGenerator, INTL_ECDSA_GENERATOR, CSP_PROVIDER_FAILED);
    if (!m_Functions.ECDSASetStateParameters(s.h, pParameters, INTL_ECDSA_PARAMETERS) ||
        !m_Functions.ECDSASetStateParameters(s.h, pPrivateKey, INTL_ECDSA_PRIVATE_KEY) ||
        !m_Functions.ECDSAGenerateParameters(s.h, INTL_ECDSA_DERIVE_PUBLIC_KEY))
      return CSP_PARAMETERS_REJECTED;
    return m_Functions.ECDSAGetStateParameters(s.h, pPublicKey, INTL_ECDSA_PUBLIC_KEY) ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

// ---- Key agreement ---------------------------------------------------------

CSPResult CSPI::ECDHCalculateSharedSecretWithParams(AlgorithmParameterSet* pSet, const BYTE* pParameters,
                                                    const BYTE* pPrivateKey, const BYTE* pPublicKey, BYTE* pSecret) {
  return CSPIGuarded([&]() -> CSPResult {
    CSPI_BEGIN_SET
    if (!pParameters || !pPublicKey || !pSecret) return CSP_BAD_ARGUMENT;
    if (!pPrivateKey) CSPI_DEVICE_CALL(pDevice->ECDHCalculateSharedSecret(pParameters, pPublicKey, pSecret));
    return m_Functions.ECDHCalculateSharedSecret(pParameters, pParameters + INTL_ECDSA_POINT_PART_OFFSET, pPrivateKey,
                                                 pPublicKey, pSecret)
               ? CSP_OK
               : CSP_PROVIDER_FAILED;
  });
}

CSPResult CSPI::DHCalculateSharedSecretWithParams(AlgorithmParameterSet* pSet, const BYTE* pParameters,
                                                  const BYTE* pPrivateKey, const BYTE* pPublicKey, BYTE* pSecret) {
  return CSPIGuarded([&]() -> CSPResult {
    CSPI_BEGIN_SET
    if (!pParameters || !pPublicKey || !pSecret) return CSP_BAD_ARGUMENT;
    if (!pPrivateKey) CSPI_DEVICE_CALL(pDevice->DHCalculateSharedSecret(pParameters, pPublicKey, pSecret));
    return m_Functions.DHCalculateSharedSecret(pParameters, pPrivateKey, pPublicKey, pSecret) ? CSP_OK
                                                                                             : CSP_PROVIDER_FAILED;
  });
}

// ---- Two-party ECDSA -------------------------------------------------------

CSPResult CSPI::ECDSACouplePart1EncryptKeyWithParams(AlgorithmParameterSet* pSet, const BYTE* pInput,
                                                     const BYTE* pParameters, const BYTE* pPrivateKey,
                                                     BYTE* pOutput) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    auto pfn = Optional().ECDSACouplePart1EncryptKey;
    if (!pfn) return CSP_PROVIDER_FAILED;
    if (!pSet) return CSP_BAD_ARGUMENT;
    if (!pInput || !pParameters || !pPrivateKey || !pOutput) return CSP_BAD_ARGUMENT;
    if (!pSet->hGenerator) return CSP_NO_PARAMETER;
    CSPIState s(m_Functions.ECDSAAcquireState(INTL_STATE_COMPUTE), m_Functions.ECDSAReleaseState);
    if (!s) return CSP_NO_STATE;
    CSPI_SET_OR(ECDSASetStateParameters, s.h, pParameters, INTL_ECDSA_PARAMETERS, CSP_PARAMETERS_REJECTED);
    CSPI_SET_OR(ECDSASetStateParameters, s.h, pPrivateKey, INTL_ECDSA_PRIVATE_KEY, CSP_PARAMETERS_REJECTED);
    CSPI_SET_OR(ECDSASetStateParameters, s.h, &pSet->hGenerator, INTL_ECDSA_GENERATOR, CSP_PROVIDER_FAILED);
    CSPI_SET_OR(ECDSASetStateParameters, s.h, pInput, INTL_ECDSA_COUPLE_INPUT, CSP_PROVIDER_FAILED);
    return pfn(s.h, pOutput) ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

CSPResult CSPI::ECDSACouplePart1Step1WithParams(AlgorithmParameterSet* pSet, const BYTE* pParameters, BYTE* pValue,
                                                BYTE* pStepOutput) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    auto pfn = Optional().ECDSACouplePart1Step1;
    if (!pfn) return CSP_PROVIDER_FAILED;
    if (!pSet || !pParameters || !pValue || !pStepOutput) return CSP_BAD_ARGUMENT;
    if (!pSet->hGenerator) return CSP_NO_PARAMETER;
    CSPIState s(m_Functions.ECDSAAcquireState(INTL_STATE_COMPUTE), m_Functions.ECDSAReleaseState);
    if (!s) return CSP_NO_STATE;
    CSPI_SET_OR(ECDSASetStateParameters, s.h, pParameters, INTL_ECDSA_PARAMETERS, CSP_PARAMETERS_REJECTED);
    CSPI_SET_OR(ECDSASetStateParameters, s.h, &pSet->hGenerator, INTL_ECDSA_GENERATOR, CSP_PROVIDER_FAILED);
    if (!pfn(s.h, pStepOutput) || !m_Functions.ECDSAGetStateParameters(s.h, pValue, INTL_ECDSA_COUPLE_VALUE))
      return CSP_PROVIDER_FAILED;
    return CSP_OK;
  });
}

CSPResult CSPI::ECDSACouplePart2StepWithParams(AlgorithmParameterSet* pSet, UINT uHashLength, const BYTE* pHash,
                                               const BYTE* pInput, const BYTE* pParameters, const BYTE* pPrivateKey,
                                               CSPI_COUPLE2_VALUES) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet || !pHash || !pInput || !pParameters) return CSP_BAD_ARGUMENT;
    if (!pPrivateKey) {
      if (Capability(pSet, 10) != CSP_OK) return CSP_PROVIDER_FAILED;
      CSPI_DEVICE_CALL(pDevice->ECDSACouplePart2Step(uHashLength, pHash, pInput, pParameters, CSPI_COUPLE2_ARGS));
    }
    auto pfn = Optional().ECDSACouplePart2Step;
    if (!pfn) return CSP_PROVIDER_FAILED;
    if (!pSet->hGenerator) return CSP_NO_PARAMETER;
    CSPIState s(m_Functions.ECDSAAcquireState(INTL_STATE_COMPUTE), m_Functions.ECDSAReleaseState);
    if (!s) return CSP_NO_STATE;
    CSPI_SET_OR(ECDSASetStateParameters, s.h, pParameters, INTL_ECDSA_PARAMETERS, CSP_PARAMETERS_REJECTED);
    CSPI_SET_OR(ECDSASetStateParameters, s.h, pPrivateKey, INTL_ECDSA_PRIVATE_KEY, CSP_PARAMETERS_REJECTED);
    CSPI_SET_OR(ECDSASetStateParameters, s.h, &pSet->hGenerator, INTL_ECDSA_GENERATOR, CSP_PROVIDER_FAILED);
    CSPI_SET_OR(ECDSASetStateParameters, s.h, &uHashLength, INTL_ECDSA_HASH_LENGTH, CSP_PROVIDER_FAILED);
    CSPI_SET_OR(ECDSASetStateParameters, s.h, pHash, INTL_ECDSA_HASH, CSP_PROVIDER_FAILED);
    CSPI_SET_OR(ECDSASetStateParameters, s.h, pInput, INTL_ECDSA_COUPLE_INPUT, CSP_PROVIDER_FAILED);
    return pfn(s.h, CSPI_COUPLE2_ARGS) ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

CSPResult CSPI::ECDSACouplePart1Step2(const BYTE* pInput, const BYTE* pParameters, const BYTE* pValue,
                                      const BYTE* pR, const BYTE* pPartialSignature, BYTE* pSignature) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    auto pfn = Optional().ECDSACouplePart1Step2;
    if (!pfn) return CSP_PROVIDER_FAILED;
    if (!pInput || !pParameters || !pValue || !pPartialSignature || !pSignature) return CSP_BAD_ARGUMENT;
    CSPIState s(m_Functions.ECDSAAcquireState(INTL_STATE_COMPUTE), m_Functions.ECDSAReleaseState);
    if (!s) return CSP_NO_STATE;
    CSPI_SET_OR(ECDSASetStateParameters, s.h, pParameters, INTL_ECDSA_PARAMETERS, CSP_PARAMETERS_REJECTED);
    CSPI_SET_OR(ECDSASetStateParameters, s.h, pValue, INTL_ECDSA_COUPLE_VALUE, CSP_PARAMETERS_REJECTED);
    CSPI_SET_OR(ECDSASetStateParameters, s.h, pInput, INTL_ECDSA_COUPLE_STEP_INPUT, CSP_PROVIDER_FAILED);
    if (!pfn(s.h, pR, pPartialSignature) ||
        !m_Functions.ECDSAGetStateParameters(s.h, pSignature, INTL_ECDSA_SIGNATURE))
      return CSP_PROVIDER_FAILED;
    return CSP_OK;
  });
}

CSPResult CSPI::ECDSACoupleMakeCommonKeyWithParams(AlgorithmParameterSet* pSet, const BYTE* pParameters,
                                                   const BYTE* pPrivateKey, const BYTE* pPeerShare,
                                                   BYTE* pCommonKey) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet || !pParameters || !pPeerShare || !pCommonKey) return CSP_BAD_ARGUMENT;
    if (!pPrivateKey) {
      if (Capability(pSet, 10) != CSP_OK) return CSP_PROVIDER_FAILED;
      CSPI_DEVICE_CALL(pDevice->ECDSACoupleMakeCommonKey(pParameters, pPeerShare, pCommonKey));
    }
    auto pfn = Optional().ECDSACoupleMakeCommonKey;
    if (!pfn) return CSP_PROVIDER_FAILED;
    CSPIState s(m_Functions.ECDSAAcquireState(INTL_STATE_COMPUTE), m_Functions.ECDSAReleaseState);
    if (!s) return CSP_NO_STATE;
    CSPI_SET_OR(ECDSASetStateParameters, s.h, pParameters, INTL_ECDSA_PARAMETERS, CSP_PARAMETERS_REJECTED);
    CSPI_SET_OR(ECDSASetStateParameters, s.h, pPrivateKey, INTL_ECDSA_PRIVATE_KEY, CSP_PARAMETERS_REJECTED);
    return pfn(s.h, pPeerShare, pCommonKey) ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}
