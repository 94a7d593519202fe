// CSPI: RSA, DSA and ECDSA keys and signatures, DH and ECDH, and the
// two-party ECDSA steps. The records are algointl's; the facade only passes
// them, except that an RSA public key is the first 1200 bytes of the private
// key record and ECDH takes the ECDSA record's point part as a second pointer.

#include <cstring>

#include "CSPIInternal.h"
#include "algointl/IntlRecords.h"

namespace {

// Set takes a pointer to the value, not the value itself, so these two constants are kept as
// objects whose address can be passed.
const uint32_t kRSASchemePSS = INTL_RSA_SCHEME_PSS;
const uint32_t kECDSAHashRule = INTL_ECDSA_HASH_LEFTMOST_BITS;

}  // namespace

// What one public-key family of algointl differs in: its state functions,
// the kinds of its values and the steps it takes. A kind or mode of 0 is a
// step the family does not take.
struct CSPIKeyFamily {
  using Functions = CSPIProviderFunctions;
  // These are pointers to members of CSPIProviderFunctions, not function addresses. The
  // descriptors can therefore be constants that exist before the library is loaded, and the real
  // entry point is read from the bound table at the moment of each call.
  HANDLE (*Functions::*pfnAcquire)(UINT);
  BOOL (*Functions::*pfnRelease)(HANDLE);
  BOOL (*Functions::*pfnSet)(HANDLE, const void*, UINT);
  BOOL (*Functions::*pfnGet)(HANDLE, void*, UINT);
  BOOL (*Functions::*pfnGenerate)(HANDLE, UINT);
  BOOL (*Functions::*pfnSign)(HANDLE);
  BOOL (*Functions::*pfnVerify)(HANDLE);
  // These are the kind numbers handed to Set and Get. The value behind uGenerator is the address
  // of the set's generator handle; the others go with caller records, except the hash length and
  // the fixed choices.
  UINT uGenerator, uParameters, uPrivateKey, uPublicKey, uSignature, uHash;
  UINT uScheme;            // RSA: where PSS is chosen
  UINT uHashLength;        // RSA: none, the hash length follows from the parameters
  UINT uHashRule;          // ECDSA: how a long hash is cut
  UINT uPrepareSignature;  // DSA: the per-signature value is made first
  // GenerateInState walks both slots and skips a 0, so a family with a single step fills the
  // second slot with 0.
  UINT uGenerateKeys[2];   // the generation steps of a key pair, in order
  // A 0 here sends PublicKeyInState to the memcpy of the private key record's start, so a new
  // family may use 0 only if its private record opens with the public one.
  UINT uDerivePublicKey;   // RSA: none, its public key opens the private key record
  // PublicKeyInState returns this when derivation succeeded but Get failed. It is kept per family
  // because DSA reports CSP_PARAMETERS_REJECTED there and ECDSA reports CSP_PROVIDER_FAILED.
  CSPResult rPublicKeyUnread;  // a derived public key the state would not give
};

namespace {

using F = CSPIProviderFunctions;

// The descriptors are filled by position and the kinds are all plain UINT, so two swapped entries
// still compile. Keep the order of the struct. The three zeros after INTL_RSA_SCHEME are the hash
// length, the hash rule and the prepare step, which SignInState then skips.
const CSPIKeyFamily kRSA = {
    &F::RSAAcquireState, &F::RSAReleaseState, &F::RSASetStateParameters, &F::RSAGetStateParameters,
    &F::RSAGenerateParameters, &F::RSASignHash, &F::RSAVerifySignature,
    INTL_RSA_GENERATOR, INTL_RSA_PARAMETERS, INTL_RSA_PRIVATE_KEY, INTL_RSA_PUBLIC_KEY, INTL_RSA_SIGNATURE,
    INTL_RSA_HASH, INTL_RSA_SCHEME, 0, 0, 0, {INTL_RSA_GENERATE_KEY_PAIR, 0}, 0, CSP_PROVIDER_FAILED};

// DSA has no scheme and no hash rule, but it is the one family here with a prepare step, which
// SignInState runs just before signing.
const CSPIKeyFamily kDSA = {
    &F::DSAAcquireState, &F::DSAReleaseState, &F::DSASetStateParameters, &F::DSAGetStateParameters,
    &F::DSAGenerateParameters, &F::DSASignHash, &F::DSAVerifySignature,
    INTL_DSA_GENERATOR, INTL_DSA_PARAMETERS, INTL_DSA_PRIVATE_KEY, INTL_DSA_PUBLIC_KEY, INTL_DSA_SIGNATURE,
    INTL_DSA_HASH, 0, INTL_DSA_HASH_LENGTH, 0, INTL_DSA_PREPARE_SIGNATURE, {INTL_DSA_GENERATE_KEY_PAIR, 0},
    INTL_DSA_DERIVE_PUBLIC_KEY, CSP_PARAMETERS_REJECTED};

// ECDSA makes a key pair in two steps, first the private value and then the public point. The
// second step is the same one PublicKeyInState uses alone to derive the public key from a given
// private key.
const CSPIKeyFamily kECDSA = {
    &F::ECDSAAcquireState, &F::ECDSAReleaseState, &F::ECDSASetStateParameters, &F::ECDSAGetStateParameters,
    &F::ECDSAGenerateParameters, &F::ECDSASignHash, &F::ECDSAVerifySignature,
    INTL_ECDSA_GENERATOR, INTL_ECDSA_PARAMETERS, INTL_ECDSA_PRIVATE_KEY, INTL_ECDSA_PUBLIC_KEY, INTL_ECDSA_SIGNATURE,
    INTL_ECDSA_HASH, 0, INTL_ECDSA_HASH_LENGTH, INTL_ECDSA_HASH_RULE, 0,
    {INTL_ECDSA_GENERATE_PRIVATE_KEY, INTL_ECDSA_DERIVE_PUBLIC_KEY}, INTL_ECDSA_DERIVE_PUBLIC_KEY,
    CSP_PROVIDER_FAILED};

// A state of one family, released on every path.
class CSPIKeyState {
 public:
  // The expression f.*k.pfnAcquire reads the family's function pointer out of the bound table and
  // then calls it with the mode. The matching release function goes into m_State along with the
  // handle. Both arguments are kept by reference, so the table and the descriptor must outlive
  // this object.
  CSPIKeyState(const CSPIProviderFunctions& f, const CSPIKeyFamily& k, UINT uMode)
      : m_f(f), m_k(k), m_State((f.*k.pfnAcquire)(uMode), f.*k.pfnRelease) {}
  // The methods below pass the handle on without testing it, so each user tests the state right
  // after constructing it and returns CSP_NO_STATE if it is false.
  explicit operator bool() const { return static_cast<bool>(m_State); }
  HANDLE Handle() const { return m_State.h; }
  // The library is told the kind but no size, so the buffer behind pValue must be as long as that
  // kind requires. The same holds for pBuffer in Get.
  bool Set(const void* pValue, UINT uKind) { return (m_f.*m_k.pfnSet)(m_State.h, pValue, uKind) != FALSE; }
  bool Get(void* pBuffer, UINT uKind) { return (m_f.*m_k.pfnGet)(m_State.h, pBuffer, uKind) != FALSE; }
  // Used for whole key pairs, for single generation steps, for the DSA prepare step and for
  // deriving a public key; the mode alone tells them apart.
  bool Generate(UINT uMode) { return (m_f.*m_k.pfnGenerate)(m_State.h, uMode) != FALSE; }
  bool Sign() { return (m_f.*m_k.pfnSign)(m_State.h) != FALSE; }
  bool Verify() { return (m_f.*m_k.pfnVerify)(m_State.h) != FALSE; }

 private:
  const CSPIProviderFunctions& m_f;
  const CSPIKeyFamily& m_k;
  CSPIState m_State;
};

}  // namespace

// Capability query N: the facade's own key generation with the record
// {N, 0}, which reaches the key device; anything but 0 stops the caller.
CSPResult CSPI::Capability(AlgorithmParameterSet* pSet, uint32_t dwCode) {
  // The record travels in the pParameters slot with both key pointers null, which is how
  // RSAGenerateKeysWithParams recognises a query. The codes asked for in this file are 3, 4, 7 and
  // 10. None of them is answered there directly, so each goes on to the device.
  CSPIQueryRecord q = {dwCode, 0};
  // Every failure is folded into CSP_PROVIDER_FAILED, so a set without a device, which gives
  // CSP_NO_PARAMETER inside, looks to the caller the same as a device that refuses.
  return RSAGenerateKeysWithParams(pSet, reinterpret_cast<BYTE*>(&q), nullptr, nullptr) == CSP_OK
             ? CSP_OK
             : CSP_PROVIDER_FAILED;
}

// The macro returns from the enclosing lambda and expects a variable named pSet there. The
// initialisation test comes first, so an uninitialised provider reports that even when the set is
// null.
#define CSPI_BEGIN_SET                            \
  if (!IsInitialized()) return CSP_NOT_INITIALIZED; \
  if (!pSet) return CSP_BAD_ARGUMENT;
// Every path through this macro returns, so code after it runs only when the condition guarding it
// was false. The argument may name pDevice, which the macro declares, and it is evaluated only
// once the device is known to be non-null.
#define CSPI_DEVICE_CALL(expr)                           \
  do {                                                   \
    IKeyDeviceI* pDevice = Device(pSet);                 \
    if (!pDevice) return CSP_NO_PARAMETER;               \
    return (expr) ? CSP_OK : CSP_KEY_DEVICE_FAILED;      \
  } while (0)

// ---- One path for every family ---------------------------------------------

CSPResult CSPI::SignInState(const CSPIKeyFamily& k, AlgorithmParameterSet* pSet, UINT uHashLength, const BYTE* pHash,
                            const BYTE* pParameters, const BYTE* pPrivateKey, BYTE* pSignature, bool bPSS) {
  // The callers have already checked initialisation, the set and the buffers, and have sent a null
  // private key to the device. Only the generator is left to test, because the device route does
  // not need it.
  if (!pSet->hGenerator) return CSP_NO_PARAMETER;
  CSPIKeyState s(m_Functions, k, INTL_STATE_COMPUTE);
  if (!s) return CSP_NO_STATE;
  // Only the RSA callers pass true for bPSS; the other descriptors have 0 as uScheme, which is no
  // valid kind to set.
  if (bPSS && !s.Set(&kRSASchemePSS, k.uScheme)) return CSP_PARAMETERS_REJECTED;
  if (!s.Set(pParameters, k.uParameters) || !s.Set(pPrivateKey, k.uPrivateKey)) return CSP_PARAMETERS_REJECTED;
  // A zero kind means the family has no such value, so the step is skipped instead of being sent
  // to the library with kind 0.
  if (k.uHashRule && !s.Set(&kECDSAHashRule, k.uHashRule)) return CSP_PROVIDER_FAILED;
  // The address of the handle field is passed, not the handle, because Set expects a pointer to
  // the value for every kind.
  if (!s.Set(&pSet->hGenerator, k.uGenerator)) return CSP_PROVIDER_FAILED;
  // The length goes in ahead of the hash because the hash itself is passed as a bare pointer. For
  // RSA the kind is 0 and the caller's uHashLength, also 0, is never used.
  if (k.uHashLength && !s.Set(&uHashLength, k.uHashLength)) return CSP_PROVIDER_FAILED;
  if (!s.Set(pHash, k.uHash)) return CSP_PROVIDER_FAILED;
  // This must follow the parameters and the generator, which the state already holds by now, and
  // must come before Sign, which uses the value made here.
  if (k.uPrepareSignature && !s.Generate(k.uPrepareSignature)) return CSP_PROVIDER_FAILED;
  // The signature stays in the state until Get copies it out, so pSignature is not handed to the
  // library unless signing succeeded.
  if (!s.Sign() || !s.Get(pSignature, k.uSignature)) return CSP_PROVIDER_FAILED;
  return CSP_OK;
}

// Unlike SignInState, this method does its own guarding and argument checks, since the public
// verify methods forward to it directly. It takes no parameter set: verifying uses neither a
// generator nor a key device.
CSPResult CSPI::VerifyInState(const CSPIKeyFamily& k, UINT uHashLength, const BYTE* pHash, const BYTE* pParameters,
                              const BYTE* pPublicKey, const BYTE* pSignature, bool bPSS) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pHash || !pParameters || !pPublicKey || !pSignature) return CSP_BAD_ARGUMENT;
    CSPIKeyState s(m_Functions, k, INTL_STATE_COMPUTE);
    if (!s) return CSP_NO_STATE;
    if (bPSS && !s.Set(&kRSASchemePSS, k.uScheme)) return CSP_PARAMETERS_REJECTED;
    // The signature is loaded together with the key material, so one that the library refuses to
    // load yields CSP_PARAMETERS_REJECTED, not CSP_BAD_SIGNATURE.
    if (!s.Set(pParameters, k.uParameters) || !s.Set(pPublicKey, k.uPublicKey) || !s.Set(pSignature, k.uSignature))
      return CSP_PARAMETERS_REJECTED;
    if (k.uHashLength && !s.Set(&uHashLength, k.uHashLength)) return CSP_PROVIDER_FAILED;
    if (!s.Set(pHash, k.uHash)) return CSP_PROVIDER_FAILED;
    // Once everything is loaded, any false result from the library is reported as a bad signature,
    // with no separate code for an internal failure.
    return s.Verify() ? CSP_OK : CSP_BAD_SIGNATURE;
  });
}

// There is no separate check call. A state opened in check mode is given the parameters, and
// whether it accepts them is the whole answer.
CSPResult CSPI::CheckInState(const CSPIKeyFamily& k, const BYTE* pParameters) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pParameters) return CSP_BAD_ARGUMENT;
    CSPIKeyState s(m_Functions, k, INTL_STATE_CHECK);
    if (!s) return CSP_NO_STATE;
    return s.Set(pParameters, k.uParameters) ? CSP_OK : CSP_PARAMETERS_REJECTED;
  });
}

CSPResult CSPI::GenerateInState(const CSPIKeyFamily& k, AlgorithmParameterSet* pSet, const BYTE* pParameters,
                                BYTE* pPrivateKey, BYTE* pPublicKey) {
  // As in SignInState, the arguments were checked by the caller, and both key buffers must be
  // non-null here.
  if (!pSet->hGenerator) return CSP_NO_PARAMETER;
  CSPIKeyState s(m_Functions, k, INTL_STATE_COMPUTE);
  if (!s) return CSP_NO_STATE;
  if (!s.Set(pParameters, k.uParameters)) return CSP_PARAMETERS_REJECTED;
  if (!s.Set(&pSet->hGenerator, k.uGenerator)) return CSP_PROVIDER_FAILED;
  // RSA and DSA run one step, because their second slot is 0. ECDSA runs two, and the order
  // matters because the public key is derived from the private value the first step left in the
  // state.
  for (UINT uStep : k.uGenerateKeys)
    if (uStep && !s.Generate(uStep)) return CSP_PROVIDER_FAILED;
  // Both halves are read from the same state after the last step, so they belong to one pair.
  if (!s.Get(pPrivateKey, k.uPrivateKey) || !s.Get(pPublicKey, k.uPublicKey)) return CSP_PROVIDER_FAILED;
  return CSP_OK;
}

// A private key (and the public key, when given) checked in a state of its
// family; the body every family's CheckPrivateKey shares after the device.
CSPResult CSPI::CheckPrivateKeyInState(const CSPIKeyFamily& k, AlgorithmParameterSet* pSet, const BYTE* pParameters,
                                       const BYTE* pPrivateKey, const BYTE* pPublicKey) {
  // The device route has already been taken by the callers, so pPrivateKey is non-null from here
  // on.
  if (!pSet->hGenerator) return CSP_NO_PARAMETER;
  // Check mode, as in CheckInState: the verdict comes from whether each Set below is accepted, and
  // nothing is computed or read back.
  CSPIKeyState s(m_Functions, k, INTL_STATE_CHECK);
  if (!s) return CSP_NO_STATE;
  if (!s.Set(&pSet->hGenerator, k.uGenerator)) return CSP_PROVIDER_FAILED;
  if (!s.Set(pParameters, k.uParameters) || !s.Set(pPrivateKey, k.uPrivateKey)) return CSP_PARAMETERS_REJECTED;
  // A null public key is allowed and means that only the private key is checked. When given, it
  // goes into the state that already holds the private key.
  if (pPublicKey && !s.Set(pPublicKey, k.uPublicKey)) return CSP_PARAMETERS_REJECTED;
  return CSP_OK;
}

CSPResult CSPI::PublicKeyInState(const CSPIKeyFamily& k, AlgorithmParameterSet* pSet, const BYTE* pParameters,
                                 const BYTE* pPrivateKey, BYTE* pPublicKey) {
  if (!pSet->hGenerator) return CSP_NO_PARAMETER;
  {
    // The state lives in an inner block, so for RSA it is released before the copy below.
    CSPIKeyState s(m_Functions, k, INTL_STATE_COMPUTE);
    if (!s) return CSP_NO_STATE;
    if (!s.Set(&pSet->hGenerator, k.uGenerator)) return CSP_PROVIDER_FAILED;
    if (!s.Set(pParameters, k.uParameters) || !s.Set(pPrivateKey, k.uPrivateKey)) return CSP_PARAMETERS_REJECTED;
    // DSA and ECDSA compute the public key in the state and return from this branch. RSA has 0
    // here and falls through to the copy, having used the state only to see whether the key is
    // accepted.
    if (k.uDerivePublicKey) {
      // A failed derivation is blamed on the key and not on the provider, so it returns
      // CSP_PARAMETERS_REJECTED in both families.
      if (!s.Generate(k.uDerivePublicKey)) return CSP_PARAMETERS_REJECTED;
      return s.Get(pPublicKey, k.uPublicKey) ? CSP_OK : k.rPublicKeyUnread;
    }
  }
  // The state has accepted the key; its public part is the record's start.
  memcpy(pPublicKey, pPrivateKey, INTL_RSA_PUBLIC_KEY_SIZE);
  return CSP_OK;
}

// ---- RSA -------------------------------------------------------------------

namespace {

// A private key record without its private value (an RSA record without
// its private exponent, an ECDSA value of zero) stands, where the set has a
// key device, for a key that stays on that device: the device computes.
const BYTE* RSAPrivateOrDevice(const AlgorithmParameterSet* pSet, const BYTE* pPrivateKey) {
  // The result is null for a null key, or for a record without its private part when the set has a
  // device. Without a device the record is returned as it is and goes on to the state, which then
  // decides. Callers test only the result, so both cases reach the device the same way.
  return pPrivateKey != nullptr && pSet->pKeyDevice != nullptr && intl::RSAPrivatePartAbsent(pPrivateKey)
             ? nullptr
             : pPrivateKey;
}
// For DSA the pointer comes back unchanged, so a DSA key is sent to the device only when the
// caller passes null.
const BYTE* PrivateOrDeviceOf(bool bECDSA, const AlgorithmParameterSet* pSet, const BYTE* pPrivateKey) {
  if (!bECDSA || pPrivateKey == nullptr || pSet->pKeyDevice == nullptr) return pPrivateKey;
  // One non-zero byte is enough to make it a real key. Zero can serve as the marker because a
  // valid ECDSA private value is at least 1. The buffer must hold the full
  // INTL_ECDSA_PRIVATE_KEY_SIZE bytes.
  for (size_t i = 0; i < INTL_ECDSA_PRIVATE_KEY_SIZE; ++i)
    if (pPrivateKey[i]) return pPrivateKey;
  return nullptr;
}

}  // namespace

// Runs inside the guard of its two callers, which have checked initialisation and the set, so pSet
// may be dereferenced here at once.
CSPResult CSPI::RSASign(AlgorithmParameterSet* pSet, const BYTE* pHash, const BYTE* pParameters,
                        const BYTE* pPrivateKey, BYTE* pSignature, bool bPSS) {
  // A null private key is deliberately missing from this test, because it selects the key device.
  if (!pHash || !pParameters || !pSignature) return CSP_BAD_ARGUMENT;
  pPrivateKey = RSAPrivateOrDevice(pSet, pPrivateKey);
  if (!pPrivateKey) {
    // Only PSS is asked about first; the other scheme goes straight to the device. The query needs
    // the device too, so PSS on a set without one ends here with CSP_PROVIDER_FAILED, where the
    // other scheme returns CSP_NO_PARAMETER.
    if (bPSS && Capability(pSet, 7) != CSP_OK) return CSP_PROVIDER_FAILED;
    CSPI_DEVICE_CALL(bPSS ? pDevice->RSASignHashEx(pHash, pParameters, pSignature)
                          : pDevice->RSASignHash(pHash, pParameters, pSignature));
  }
  return SignInState(kRSA, pSet, 0, pHash, pParameters, pPrivateKey, pSignature, bPSS);
}

CSPResult CSPI::RSASignHashWithParams(AlgorithmParameterSet* pSet, const BYTE* pHash, const BYTE* pParameters,
                                      const BYTE* pPrivateKey, BYTE* pSignature) {
  // The lambda's result becomes the method's result, so the early returns inside the macros leave
  // only the lambda.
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
  // The 0 stands in the hash length's place and is never read, since the RSA descriptor has no
  // kind for it.
  return VerifyInState(kRSA, 0, pHash, pParameters, pPublicKey, pSignature, false);
}

CSPResult CSPI::RSAVerifySignatureEx(const BYTE* pHash, const BYTE* pParameters, const BYTE* pPublicKey,
                                     const BYTE* pSignature) {
  return VerifyInState(kRSA, 0, pHash, pParameters, pPublicKey, pSignature, true);
}

CSPResult CSPI::RSAEncryptDataWithParams(AlgorithmParameterSet* pSet, const BYTE* pData, DWORD dwLength,
                                         const BYTE* pParameters, const BYTE* pPublicKey, BYTE* pOutput) {
  return CSPIGuarded([&]() -> CSPResult {
    CSPI_BEGIN_SET
    if (!pData || !pParameters || !pPublicKey || !pOutput || !FitsUINT(dwLength)) return CSP_BAD_ARGUMENT;
    // Encryption uses only the public key and has no device route, so the generator is needed on
    // every call.
    if (!pSet->hGenerator) return CSP_NO_PARAMETER;
    CSPIKeyState s(m_Functions, kRSA, INTL_STATE_COMPUTE);
    if (!s) return CSP_NO_STATE;
    // The three values share one test, so a refused generator is reported here as
    // CSP_PARAMETERS_REJECTED, unlike in the shared sign and generate paths.
    if (!s.Set(&pSet->hGenerator, kRSA.uGenerator) || !s.Set(pParameters, kRSA.uParameters) ||
        !s.Set(pPublicKey, kRSA.uPublicKey))
      return CSP_PARAMETERS_REJECTED;
    // The library wants somewhere to write the output length, but this method does not pass it on.
    // The caller has to know the length from the key, and pOutput must have room for it because no
    // capacity is given.
    UINT uOut = 0;
    // The cast loses nothing, because FitsUINT has already refused lengths beyond the range of
    // UINT.
    return m_Functions.RSAEncryptData(s.Handle(), pData, UINT(dwLength), pOutput, &uOut) ? CSP_OK
                                                                                         : CSP_BAD_SIGNATURE;
  });
}

// Decryption works in place: pData holds the ciphertext on entry and the plaintext on return, and
// puLength carries the length both ways.
CSPResult CSPI::RSADecryptDataWithParams(AlgorithmParameterSet* pSet, BYTE* pData, UINT* puLength,
                                         const BYTE* pParameters, const BYTE* pPrivateKey, UINT uMode) {
  return CSPIGuarded([&]() -> CSPResult {
    CSPI_BEGIN_SET
    if (!pData || !puLength || !pParameters) return CSP_BAD_ARGUMENT;
    pPrivateKey = RSAPrivateOrDevice(pSet, pPrivateKey);
    if (!pPrivateKey) {
      // Asked before the device call, so a device that does not answer query 4 with success never
      // sees the ciphertext.
      if (Capability(pSet, 4) != CSP_OK) return CSP_PROVIDER_FAILED;
      CSPI_DEVICE_CALL(pDevice->RSADecryptData(pData, puLength, pParameters, uMode));
    }
    // No generator is set or required on this path, so a set without one can still decrypt.
    CSPIKeyState s(m_Functions, kRSA, INTL_STATE_COMPUTE);
    if (!s) return CSP_NO_STATE;
    if (!s.Set(pParameters, kRSA.uParameters) || !s.Set(pPrivateKey, kRSA.uPrivateKey))
      return CSP_PARAMETERS_REJECTED;
    // The plaintext is first written to a buffer as long as the input, so this method changes
    // neither pData nor *puLength if decryption fails.
    CSPISecretBuffer work(*puLength);
    UINT uResult = 0;
    // The size test also protects the subtraction below: a result longer than the input would make
    // *puLength - uResult wrap round to a huge count.
    if (!m_Functions.RSADecryptData(s.Handle(), pData, *puLength, work.p, &uResult, uMode) || uResult > *puLength)
      return CSP_PROVIDER_FAILED;
    // Clears what is left of the ciphertext behind the plaintext. With 256 bytes in and 32 out,
    // bytes 32 to 255 are zeroed, bytes 0 to 31 receive the plaintext and *puLength becomes 32.
    memset(pData + uResult, 0, *puLength - uResult);
    memcpy(pData, work.p, uResult);
    *puLength = uResult;
    return CSP_OK;
  });
}

CSPResult CSPI::RSACheckParameters(const BYTE* pParameters) { return CheckInState(kRSA, pParameters); }

// One entry serves three uses, told apart by the null pointers: both keys null may be a capability
// query, a null private key alone generates on the device, and two buffers generate in algointl.
CSPResult CSPI::RSAGenerateKeysWithParams(AlgorithmParameterSet* pSet, BYTE* pParameters, BYTE* pPrivateKey,
                                          BYTE* pPublicKey) {
  return CSPIGuarded([&]() -> CSPResult {
    CSPI_BEGIN_SET
    if (!pParameters) return CSP_BAD_ARGUMENT;
    if (!pPrivateKey && !pPublicKey) {
      CSPIQueryRecord q;
      // A query reads sizeof(q) bytes from pParameters, so the buffer must be at least that long.
      // Copying avoids any demand on its alignment.
      memcpy(&q, pParameters, sizeof(q));
      if (q.dwZero == 0) {
        // Each set bit of the mask is a code answered with yes at once: 1, 2, 5, 6, 8, 9, 11 and
        // 14. For code 5, 0x4B66 >> 5 is 0x25B, which is odd, so the answer is CSP_OK; for code 7
        // the shift gives 0x96, which is even, and the test fails. The bound of 15 also keeps the
        // shift within the width of the mask.
        if (q.dwCode < 15 && ((0x4B66u >> q.dwCode) & 1)) return CSP_OK;
        // Codes 12 and 13 depend on whether the loaded algointl offers the optional entry point,
        // so they are settled here and never reach the device.
        if (q.dwCode == 12) return Optional().PBKDF2SHADeriveKey ? CSP_OK : CSP_PROVIDER_FAILED;
        if (q.dwCode == 13) return Optional().PKCS12PBKDFSHADeriveHMACKey ? CSP_OK : CSP_PROVIDER_FAILED;
      }
    }
    // Queries not answered above, such as 3, 4, 7 and 10, also arrive here, and the device
    // receives the record as pParameters with a null public key.
    if (!pPrivateKey) CSPI_DEVICE_CALL(pDevice->RSAGenerateKeys(pParameters, pPublicKey));
    // This test has to stay below the device call. Placed earlier, it would refuse every query
    // that is meant for the device, since those carry a null public key.
    if (!pPublicKey) return CSP_BAD_ARGUMENT;
    return GenerateInState(kRSA, pSet, pParameters, pPrivateKey, pPublicKey);
  });
}

CSPResult CSPI::RSACheckPrivateKeyWithParams(AlgorithmParameterSet* pSet, const BYTE* pParameters,
                                             const BYTE* pPrivateKey, const BYTE* pPublicKey) {
  return CSPIGuarded([&]() -> CSPResult {
    CSPI_BEGIN_SET
    if (!pParameters) return CSP_BAD_ARGUMENT;
    pPrivateKey = RSAPrivateOrDevice(pSet, pPrivateKey);
    // The public key may be null on either route; it is passed to the device as it is.
    if (!pPrivateKey) CSPI_DEVICE_CALL(pDevice->RSACheckPrivateKey(pParameters, pPublicKey));
    return CheckPrivateKeyInState(kRSA, pSet, pParameters, pPrivateKey, pPublicKey);
  });
}

CSPResult CSPI::RSAGetPublicKeyWithParams(AlgorithmParameterSet* pSet, const BYTE* pParameters,
                                          const BYTE* pPrivateKey, BYTE* pPublicKey) {
  return CSPIGuarded([&]() -> CSPResult {
    CSPI_BEGIN_SET
    if (!pParameters || !pPublicKey) return CSP_BAD_ARGUMENT;
    pPrivateKey = RSAPrivateOrDevice(pSet, pPrivateKey);
    if (!pPrivateKey) {
      // Reading a public key from the device needs a yes to query 3 first, whereas checking a key
      // on the device is not preceded by any query.
      if (Capability(pSet, 3) != CSP_OK) return CSP_PROVIDER_FAILED;
      CSPI_DEVICE_CALL(pDevice->RSAGetPublicKey(pParameters, pPublicKey));
    }
    return PublicKeyInState(kRSA, pSet, pParameters, pPrivateKey, pPublicKey);
  });
}

// ---- DSA and ECDSA ---------------------------------------------------------
// The same operations of the two families; only the descriptor and the key
// device's entry differ.

#define CSPI_DSA_FAMILY_OPERATIONS(NAME, FAMILY)                                                                    \
  CSPResult CSPI::NAME##SignHashWithParams(AlgorithmParameterSet* pSet, UINT uHashLength, const BYTE* pHash,        \
                                           const BYTE* pParameters, const BYTE* pPrivateKey, BYTE* pSignature) {   \
    return CSPIGuarded([&]() -> CSPResult {                                                                        \
      CSPI_BEGIN_SET                                                                                               \
      if (!pHash || !pParameters || !pSignature) return CSP_BAD_ARGUMENT;                                          \
      pPrivateKey = PrivateOrDeviceOf(strcmp(#NAME, "ECDSA") == 0, pSet, pPrivateKey);                                    \
      if (!pPrivateKey) CSPI_DEVICE_CALL(pDevice->NAME##SignHash(uHashLength, pHash, pParameters, pSignature));   \
      return SignInState(FAMILY, pSet, uHashLength, pHash, pParameters, pPrivateKey, pSignature, false);          \
    });                                                                                                            \
  }                                                                                                                \
  CSPResult CSPI::NAME##VerifySignature(UINT uHashLength, const BYTE* pHash, const BYTE* pParameters,              \
                                        const BYTE* pPublicKey, const BYTE* pSignature) {                          \
    return VerifyInState(FAMILY, uHashLength, pHash, pParameters, pPublicKey, pSignature, false);                  \
  }                                                                                                                \
  CSPResult CSPI::NAME##CheckParameters(const BYTE* pParameters) { return CheckInState(FAMILY, pParameters); }    \
  CSPResult CSPI::NAME##GenerateKeysWithParams(AlgorithmParameterSet* pSet, const BYTE* pParameters,               \
                                               BYTE* pPrivateKey, BYTE* pPublicKey) {                              \
    return CSPIGuarded([&]() -> CSPResult {                                                                        \
      CSPI_BEGIN_SET                                                                                               \
      if (!pParameters || !pPublicKey) return CSP_BAD_ARGUMENT;                                                    \
      if (!pPrivateKey) CSPI_DEVICE_CALL(pDevice->NAME##GenerateKeys(pParameters, pPublicKey));                   \
      return GenerateInState(FAMILY, pSet, pParameters, pPrivateKey, pPublicKey);                                  \
    });                                                                                                            \
  }                                                                                                                \
  CSPResult CSPI::NAME##CheckPrivateKeyWithParams(AlgorithmParameterSet* pSet, const BYTE* pParameters,            \
                                                  const BYTE* pPrivateKey, const BYTE* pPublicKey) {               \
    return CSPIGuarded([&]() -> CSPResult {                                                                        \
      CSPI_BEGIN_SET                                                                                               \
      if (!pParameters) return CSP_BAD_ARGUMENT;                                                                   \
      pPrivateKey = PrivateOrDeviceOf(strcmp(#NAME, "ECDSA") == 0, pSet, pPrivateKey);                                    \
      if (!pPrivateKey) CSPI_DEVICE_CALL(pDevice->NAME##CheckPrivateKey(pParameters, pPublicKey));                \
      return CheckPrivateKeyInState(FAMILY, pSet, pParameters, pPrivateKey, pPublicKey);                           \
    });                                                                                                            \
  }                                                                                                                \
  CSPResult CSPI::NAME##GetPublicKeyWithParams(AlgorithmParameterSet* pSet, const BYTE* pParameters,               \
                                               const BYTE* pPrivateKey, BYTE* pPublicKey) {                        \
    return CSPIGuarded([&]() -> CSPResult {                                                                        \
      CSPI_BEGIN_SET                                                                                               \
      if (!pParameters || !pPublicKey) return CSP_BAD_ARGUMENT;                                                    \
      pPrivateKey = PrivateOrDeviceOf(strcmp(#NAME, "ECDSA") == 0, pSet, pPrivateKey);                                    \
      if (!pPrivateKey) {                                                                                          \
        if (Capability(pSet, 3) != CSP_OK) return CSP_PROVIDER_FAILED;                                             \
        CSPI_DEVICE_CALL(pDevice->NAME##GetPublicKey(pParameters, pPublicKey));                                    \
      }                                                                                                            \
      return PublicKeyInState(FAMILY, pSet, pParameters, pPrivateKey, pPublicKey);                                 \
    });                                                                                                            \
  }

// Each use defines six methods of CSPI. The first argument builds the method names and picks the
// device entry, the second is the descriptor. The strcmp on the name is true only for ECDSA, so
// only there does an all-zero private key stand for a device key. Key generation insists on a
// public key buffer even on the device route, so capability queries work only through the RSA
// method.
CSPI_DSA_FAMILY_OPERATIONS(DSA, kDSA)
CSPI_DSA_FAMILY_OPERATIONS(ECDSA, kECDSA)
#undef CSPI_DSA_FAMILY_OPERATIONS

// ---- Key agreement ---------------------------------------------------------

CSPResult CSPI::ECDHCalculateSharedSecretWithParams(AlgorithmParameterSet* pSet, const BYTE* pParameters,
                                                    const BYTE* pPrivateKey, const BYTE* pPublicKey, BYTE* pSecret) {
  // Key agreement needs no state: algointl takes all the records in one call, so no generator is
  // required either.
  return CSPIGuarded([&]() -> CSPResult {
    CSPI_BEGIN_SET
    if (!pParameters || !pPublicKey || !pSecret) return CSP_BAD_ARGUMENT;
    // Only a null pointer selects the device here; the record's content is not examined as it is
    // for signing.
    if (!pPrivateKey) CSPI_DEVICE_CALL(pDevice->ECDHCalculateSharedSecret(pParameters, pPublicKey, pSecret));
    // Both leading pointers lie in the same parameter record, the second at its point part, so
    // pParameters must be a complete ECDSA record.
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
    // The device route returns inside the macro, so the library call below always has a private
    // key.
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
    // The entry point is optional in algointl. It is looked up before the arguments are checked,
    // so a library without it gives CSP_PROVIDER_FAILED whatever was passed.
    auto pfn = Optional().ECDSACouplePart1EncryptKey;
    if (!pfn) return CSP_PROVIDER_FAILED;
    if (!pSet) return CSP_BAD_ARGUMENT;
    // This step has no device route, so a null private key is an argument error here.
    if (!pInput || !pParameters || !pPrivateKey || !pOutput) return CSP_BAD_ARGUMENT;
    if (!pSet->hGenerator) return CSP_NO_PARAMETER;
    CSPIKeyState s(m_Functions, kECDSA, INTL_STATE_COMPUTE);
    if (!s) return CSP_NO_STATE;
    if (!s.Set(pParameters, INTL_ECDSA_PARAMETERS)) return CSP_PARAMETERS_REJECTED;
    if (!s.Set(pPrivateKey, INTL_ECDSA_PRIVATE_KEY)) return CSP_PARAMETERS_REJECTED;
    if (!s.Set(&pSet->hGenerator, INTL_ECDSA_GENERATOR)) return CSP_PROVIDER_FAILED;
    if (!s.Set(pInput, INTL_ECDSA_COUPLE_INPUT)) return CSP_PROVIDER_FAILED;
    // The function takes its inputs from the state, which is why everything is set beforehand;
    // only the output buffer is passed directly.
    return pfn(s.Handle(), pOutput) ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

CSPResult CSPI::ECDSACouplePart1Step1WithParams(AlgorithmParameterSet* pSet, const BYTE* pParameters, BYTE* pValue,
                                                BYTE* pStepOutput) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    // Needs no private key: the step works from the parameters and the generator alone.
    auto pfn = Optional().ECDSACouplePart1Step1;
    if (!pfn) return CSP_PROVIDER_FAILED;
    if (!pSet || !pParameters || !pValue || !pStepOutput) return CSP_BAD_ARGUMENT;
    if (!pSet->hGenerator) return CSP_NO_PARAMETER;
    CSPIKeyState s(m_Functions, kECDSA, INTL_STATE_COMPUTE);
    if (!s) return CSP_NO_STATE;
    if (!s.Set(pParameters, INTL_ECDSA_PARAMETERS)) return CSP_PARAMETERS_REJECTED;
    if (!s.Set(&pSet->hGenerator, INTL_ECDSA_GENERATOR)) return CSP_PROVIDER_FAILED;
    // The step's output is written directly, while pValue is read from the state afterwards. The
    // caller must keep pValue, because the state ends with this call and ECDSACouplePart1Step2
    // needs the value again.
    if (!pfn(s.Handle(), pStepOutput) || !s.Get(pValue, INTL_ECDSA_COUPLE_VALUE))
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
    // The device is tried before the optional entry point is looked up, so a key on the device can
    // take this step even if algointl lacks the function.
    if (!pPrivateKey) {
      // Query 10 covers both two-party operations that can run on the device, this step and the
      // making of the common key.
      if (Capability(pSet, 10) != CSP_OK) return CSP_PROVIDER_FAILED;
      CSPI_DEVICE_CALL(pDevice->ECDSACouplePart2Step(uHashLength, pHash, pInput, pParameters, CSPI_COUPLE2_ARGS));
    }
    auto pfn = Optional().ECDSACouplePart2Step;
    if (!pfn) return CSP_PROVIDER_FAILED;
    if (!pSet->hGenerator) return CSP_NO_PARAMETER;
    CSPIKeyState s(m_Functions, kECDSA, INTL_STATE_COMPUTE);
    if (!s) return CSP_NO_STATE;
    if (!s.Set(pParameters, INTL_ECDSA_PARAMETERS)) return CSP_PARAMETERS_REJECTED;
    if (!s.Set(pPrivateKey, INTL_ECDSA_PRIVATE_KEY)) return CSP_PARAMETERS_REJECTED;
    if (!s.Set(&pSet->hGenerator, INTL_ECDSA_GENERATOR)) return CSP_PROVIDER_FAILED;
    // The length goes in before the hash, in the same order as in SignInState.
    if (!s.Set(&uHashLength, INTL_ECDSA_HASH_LENGTH)) return CSP_PROVIDER_FAILED;
    if (!s.Set(pHash, INTL_ECDSA_HASH)) return CSP_PROVIDER_FAILED;
    if (!s.Set(pInput, INTL_ECDSA_COUPLE_INPUT)) return CSP_PROVIDER_FAILED;
    return pfn(s.Handle(), CSPI_COUPLE2_ARGS) ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

CSPResult CSPI::ECDSACouplePart1Step2(const BYTE* pInput, const BYTE* pParameters, const BYTE* pValue,
                                      const BYTE* pR, const BYTE* pPartialSignature, BYTE* pSignature) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    auto pfn = Optional().ECDSACouplePart1Step2;
    if (!pfn) return CSP_PROVIDER_FAILED;
    if (!pInput || !pParameters || !pValue || !pPartialSignature || !pSignature) return CSP_BAD_ARGUMENT;
    // There is no parameter set here, so this step uses neither a generator nor a key device.
    CSPIKeyState s(m_Functions, kECDSA, INTL_STATE_COMPUTE);
    if (!s) return CSP_NO_STATE;
    if (!s.Set(pParameters, INTL_ECDSA_PARAMETERS)) return CSP_PARAMETERS_REJECTED;
    // Puts back the value that ECDSACouplePart1Step1 returned, under the same kind, since this
    // state is new and knows nothing of the first step.
    if (!s.Set(pValue, INTL_ECDSA_COUPLE_VALUE)) return CSP_PARAMETERS_REJECTED;
    if (!s.Set(pInput, INTL_ECDSA_COUPLE_STEP_INPUT)) return CSP_PROVIDER_FAILED;
    // The finished signature is read with the ordinary signature kind, the same one SignInState
    // uses. It is fetched only if the step succeeded.
    if (!pfn(s.Handle(), pR, pPartialSignature) ||
        !s.Get(pSignature, INTL_ECDSA_SIGNATURE))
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
    // As in the second party's step, a null private key means the device, and this is decided
    // before algointl's optional function is needed.
    if (!pPrivateKey) {
      if (Capability(pSet, 10) != CSP_OK) return CSP_PROVIDER_FAILED;
      CSPI_DEVICE_CALL(pDevice->ECDSACoupleMakeCommonKey(pParameters, pPeerShare, pCommonKey));
    }
    auto pfn = Optional().ECDSACoupleMakeCommonKey;
    if (!pfn) return CSP_PROVIDER_FAILED;
    // No generator is set or tested here, so a set without one can still make the common key.
    CSPIKeyState s(m_Functions, kECDSA, INTL_STATE_COMPUTE);
    if (!s) return CSP_NO_STATE;
    if (!s.Set(pParameters, INTL_ECDSA_PARAMETERS)) return CSP_PARAMETERS_REJECTED;
    if (!s.Set(pPrivateKey, INTL_ECDSA_PRIVATE_KEY)) return CSP_PARAMETERS_REJECTED;
    // The peer's share goes directly to the function and not through Set, so a share the library
    // refuses is reported as CSP_PROVIDER_FAILED.
    return pfn(s.Handle(), pPeerShare, pCommonKey) ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}
