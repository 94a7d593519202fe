// DSTU 4145 parameters, keys and signatures, with the key-device routes.

#include <stdlib.h>

#include <mutex>
#include <new>
#include <vector>

#include "CSPInternal.h"

namespace {

// Query codes the facade answers itself (the set bits of 0xDDB500).
const DWORD kFacadeAnswers = 0xDDB500;
// None of these four codes is a set bit of kFacadeAnswers, whose highest bit is 23. Code 24 is
// answered by an optional library function, while 2, 11 and 17 are put to the key device through
// AskKeyDevice.
const DWORD kQueryDenseNumbers = 24;
const DWORD kQueryVerify = 2;
const DWORD kQueryPublicKey = 11;
const DWORD kQueryLongHash = 17;

// The set and get calls of the provider have no length argument, so the length of a dense buffer
// travels inside the kind.
UINT DenseKind(DWORD dwBase, DWORD dwLength) { return DSTU4145_KIND(dwBase, dwLength); }

// Reads the first word of the dense parameters, which holds the size in bits. memcpy is used
// because the caller's bytes need not be aligned for a 32-bit read.
uint32_t DenseBits(const BYTE* pParameters) {
  uint32_t u;
  memcpy(&u, pParameters, 4);
  return u;
}

// Stores the provider's value in bytes 24 to 27, the dense counterpart of pRecord->Value. This is
// one reason why callers refuse parameters shorter than 32 bytes before they get here.
void PutWord24(BYTE* pParameters, uint32_t u) { memcpy(pParameters + 24, &u, 4); }

// Verification states with the curve and a public key set, kept for the
// next verification under the same records and key: building the curve and
// decompressing the key cost a sixth of a verification, and a verifier
// checks one signer's signatures again and again. Only public values are
// held; the signature and hash are set anew each time. A state is taken out
// while in use, so no two verifications share one.
struct KeptVerification {
  // The owner is part of the match, because a handle has to go back to the library that made it
  // and two facades may run over different libraries.
  const CSP* pOwner = nullptr;
  DSTU4145Parameters parameters;
  DSTU4145ParametersRecord record;
  BYTE publicKey[DSTU4145_PUBLIC_KEY_SIZE];
  // The entry owns this handle, but the struct has no destructor. Erasing an entry releases
  // nothing, so whoever removes it must pass the handle on or release it.
  HANDLE hState = nullptr;
};

// A small list, oldest first, shared by all facades of the process. The mutex guards the list
// alone: provider release functions are called after it is unlocked, so a slow release does not
// hold up other verifications.
class KeptVerifications {
 public:
  // Finds an entry by comparing owner, curve, record and key byte for byte, removes it and hands
  // its handle to the caller, who then owns it. Null means that no entry matched. The record's
  // Value takes part in the comparison, so a record whose Value has changed since the state was
  // kept does not match.
  HANDLE Take(const CSP* pOwner, const DSTU4145Parameters* pParameters, const DSTU4145ParametersRecord* pRecord,
              const BYTE* pPublicKey) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (size_t i = 0; i < m_kept.size(); ++i) {
      const KeptVerification& k = m_kept[i];
      if (k.pOwner == pOwner && memcmp(&k.parameters, pParameters, sizeof k.parameters) == 0 &&
          memcmp(&k.record, pRecord, sizeof k.record) == 0 &&
          memcmp(k.publicKey, pPublicKey, sizeof k.publicKey) == 0) {
        HANDLE h = k.hState;
        // erase keeps the order of the remaining entries, on which Give relies when it drops the
        // front one as the oldest.
        m_kept.erase(m_kept.begin() + static_cast<std::ptrdiff_t>(i));
        return h;
      }
    }
    return nullptr;
  }
  // Keeps `kept`; the oldest state beyond the limit is released.
  void Give(const KeptVerification& kept, BOOL (*pfnRelease)(HANDLE)) {
    HANDLE hDropped = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      // With 8 entries held, a ninth pushes out the front one and the size stays 8. Equal entries
      // are not merged: two threads verifying under the same key at once each build a state, and
      // both may be kept.
      if (m_kept.size() >= kLimit) {
        hDropped = m_kept.front().hState;
        m_kept.erase(m_kept.begin());
      }
      m_kept.push_back(kept);
    }
    // Released after the lock is gone. The handle is no longer in the list, so no other thread can
    // take it.
    if (hDropped) pfnRelease(hDropped);
  }
  // Removes the entries of one facade and leaves those of the others. The handles are gathered
  // under the lock and released after it.
  void ReleaseOf(const CSP* pOwner, BOOL (*pfnRelease)(HANDLE)) {
    std::vector<HANDLE> released;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      // Walking from the end means that erasing entry i shifts only entries already looked at, so
      // none is skipped.
      for (size_t i = m_kept.size(); i-- > 0;)
        if (m_kept[i].pOwner == pOwner) {
          released.push_back(m_kept[i].hState);
          m_kept.erase(m_kept.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    for (HANDLE h : released) pfnRelease(h);
  }

 private:
  // Counted over all facades together, not for each one.
  static constexpr size_t kLimit = 8;
  std::mutex m_lock;
  std::vector<KeptVerification> m_kept;
};

KeptVerifications& TheKeptVerifications() {
  // The local static is initialized once even when several threads arrive together. As the object
  // is held by pointer and not deleted, a facade destroyed during process exit can still reach it.
  static KeptVerifications* s_pKept = new KeptVerifications();  // used by facades until the end of the process
  return *s_pKept;
}

}  // namespace

// Runs from the facade's destructor while the library is still loaded. With a null release
// function it does nothing and leaves the list as it is.
void ReleaseKeptVerificationStates(const CSP* pOwner, BOOL (*pfnRelease)(HANDLE)) {
  if (pfnRelease) TheKeptVerifications().ReleaseOf(pOwner, pfnRelease);
}

// Has the provider accept the curve and its record, then reads back the provider's value into
// pRecord->Value. On failure the record is left as it was. It does not test IsInitialized, so
// callers must do that before the function table is used.
CSPResult CSP::CheckParameters(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord, DWORD dwMode) {
  if (!pParameters || !pRecord) return CSP_BAD_ARGUMENT;
  // CSPState holds the handle together with its release function, so the early returns below need
  // no release of their own.
  CSPState state(m_Functions.DSTU4145AcquireState(static_cast<UINT>(dwMode), 0), m_Functions.DSTU4145ReleaseState);
  if (!state) return CSP_NO_STATE;
  uint32_t uValue = 0;
  bool bDone = m_Functions.DSTU4145SetStateParameters(state.h, pParameters, DSTU4145_KIND_PARAMETERS) &&
               m_Functions.DSTU4145SetStateParameters(state.h, pRecord, DSTU4145_KIND_RECORD) &&
               m_Functions.DSTU4145GetStateParameters(state.h, &uValue, DSTU4145_KIND_VALUE);
  if (!bDone) return CSP_PARAMETERS_REJECTED;
  pRecord->Value = uValue;
  return CSP_OK;
}

CSPResult CSP::CheckDenseParameters(BYTE* pParameters, DWORD dwLength, DWORD dwMode) {
  // 32 bytes is the least accepted length, which also leaves room for the value written at byte
  // 24.
  if (!pParameters || dwLength < 32) return CSP_BAD_ARGUMENT;
  CSPState state(m_Functions.DSTU4145AcquireState(static_cast<UINT>(dwMode), 0), m_Functions.DSTU4145ReleaseState);
  if (!state) return CSP_NO_STATE;
  uint32_t uValue = 0;
  bool bDone = m_Functions.DSTU4145SetStateParameters(state.h, pParameters,
                                                      DenseKind(DSTU4145_KIND_DENSE_PARAMETERS, dwLength)) &&
               m_Functions.DSTU4145GetStateParameters(state.h, &uValue, DSTU4145_KIND_VALUE);
  if (!bDone) return CSP_PARAMETERS_REJECTED;
  PutWord24(pParameters, uValue);
  return CSP_OK;
}

// Puts a yes-or-no question to the device in the form of a key generation: the curve is empty (M
// is 0), there are no key buffers and the code sits in record.Value. For example, code 2 on the
// key agreement route passes through DSTU4145Generate and arrives at GenerateKeyAgreementKeys with
// a null public key. On the signature route, codes in kFacadeAnswers would be answered before the
// device is reached. Any result other than CSP_OK, including a missing device, counts as no.
bool CSP::AskKeyDevice(AlgorithmParameterSet* pSet, bool bSignatureRoute, DWORD dwCode) {
  // Local records are used because the provider or the device may write to them, and the caller's
  // curve and record must not change through a question.
  DSTU4145Parameters empty = {};
  DSTU4145ParametersRecord record = {};
  record.Value = static_cast<uint32_t>(dwCode);
  CSPResult r = bSignatureRoute ? DSTU4145GenerateKeysWithParams(pSet, &empty, &record, nullptr, nullptr)
                                : DSTU4145GenerateKeyAgreementKeysWithParams(pSet, &empty, &record, nullptr, nullptr);
  return r == CSP_OK;
}

CSPResult CSP::DSTU4145CheckParametersWithMode(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                               DWORD dwMode) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    return CheckParameters(pParameters, pRecord, dwMode);
  });
}

// Needs no initialization test of its own, since the form with a mode makes it.
CSPResult CSP::DSTU4145CheckParameters(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord) {
  return DSTU4145CheckParametersWithMode(pParameters, pRecord, DSTU4145_MODE_CHECK);
}

CSPResult CSP::DSTU4145CheckDenseParametersWithMode(BYTE* pParameters, DWORD dwParametersLength, DWORD dwMode) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    return CheckDenseParameters(pParameters, dwParametersLength, dwMode);
  });
}

CSPResult CSP::DSTU4145CheckDenseParameters(BYTE* pParameters, DWORD dwParametersLength) {
  return DSTU4145CheckDenseParametersWithMode(pParameters, dwParametersLength, DSTU4145_MODE_CHECK);
}

// A null private key selects the device, which signs with the key it holds. Otherwise the key is
// loaded into a fresh provider state and the signature is made there with the set's generator.
CSPResult CSP::DSTU4145SignHashWithParams(AlgorithmParameterSet* pSet, const BYTE* pHash,
                                          DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                          const BYTE* pPrivateKey, BYTE* pSignature) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet || !pParameters || !pRecord) return CSP_BAD_ARGUMENT;
    // Without a key, a hash and a signature the device is asked whether it
    // keeps its current signature keys while new ones are made.
    const bool bProbe = !pPrivateKey && !pHash && !pSignature;
    // Hash and signature must both be present, except in the probe, where both are missing along
    // with the key. A private key without a hash, or a hash without a signature buffer, is refused
    // here.
    if (!bProbe && (!pHash || !pSignature)) return CSP_BAD_ARGUMENT;
    if (!pPrivateKey) {
      if (!pSet->pKeyDevice) return CSP_NO_PARAMETER;
      // Besides checking the curve, this puts the provider's value into the record before the
      // device receives it.
      CSPResult r = CheckParameters(pParameters, pRecord, DSTU4145_MODE_COMPUTE);
      if (r != CSP_OK) return r;
      return pSet->pKeyDevice->SignHash(pParameters, pRecord, pHash, pSignature) ? CSP_OK : CSP_KEY_DEVICE_FAILED;
    }
    // Signing draws a fresh random number, so a set without a generator cannot be used on this
    // route.
    if (!pSet->hGenerator) return CSP_NO_PARAMETER;
    CSPState state(m_Functions.DSTU4145AcquireState(DSTU4145_MODE_COMPUTE, 0), m_Functions.DSTU4145ReleaseState);
    if (!state) return CSP_NO_STATE;
    auto set = m_Functions.DSTU4145SetStateParameters;
    auto get = m_Functions.DSTU4145GetStateParameters;
    // A refusal of the curve, record or key is reported as rejected parameters, while a failure
    // from the generator onwards counts as a provider failure. Keep the two groups apart when
    // adding a step.
    if (!set(state.h, pParameters, DSTU4145_KIND_PARAMETERS) || !set(state.h, pRecord, DSTU4145_KIND_RECORD) ||
        !set(state.h, pPrivateKey, DSTU4145_KIND_PRIVATE_KEY))
      return CSP_PARAMETERS_REJECTED;
    uint32_t uValue = 0;
    // Each step needs the one before it, and && stops at the first failure. No hash word count is
    // set here, unlike in DSTU4145SignHashExWithParams, so the provider reads a hash of its
    // default length.
    bool bDone = set(state.h, pSet->hGenerator, DSTU4145_KIND_GENERATOR) && set(state.h, pHash, DSTU4145_KIND_HASH) &&
                 m_Functions.DSTU4145SignHash(state.h) && get(state.h, pSignature, DSTU4145_KIND_SIGNATURE) &&
                 get(state.h, &uValue, DSTU4145_KIND_VALUE);
    if (!bDone) return CSP_PROVIDER_FAILED;
    // Reached only after every step has succeeded, so a failed signing leaves the record's Value
    // unchanged.
    pRecord->Value = uValue;
    return CSP_OK;
  });
}

// Verifies on the device when one is set and it answers yes to code 2, otherwise in a provider
// state. No generator is needed, as nothing random is drawn. The record's Value is refreshed on
// the device route alone.
CSPResult CSP::DSTU4145VerifySignatureWithParams(AlgorithmParameterSet* pSet, const BYTE* pHash,
                                                 DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                                 const BYTE* pPublicKey, const BYTE* pSignature) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet || !pHash || !pParameters || !pRecord || !pPublicKey || !pSignature) return CSP_BAD_ARGUMENT;
    if (pSet->pKeyDevice && AskKeyDevice(pSet, false, kQueryVerify)) {
      CSPResult r = CheckParameters(pParameters, pRecord, DSTU4145_MODE_COMPUTE);
      if (r != CSP_OK) return r;
      // The device's SignHash has no parameter for a public key, so curve and key travel together
      // in one block: 96 bytes of the curve, 4 bytes of 0xFF, and the key from byte 100. If the
      // block cannot be allocated, verification goes on in the provider below.
      BYTE* pBlock = new (std::nothrow) BYTE[DSTU4145_VERIFY_BLOCK_SIZE];
      if (pBlock) {
        memcpy(pBlock, pParameters, 96);
        memset(pBlock + 96, 0xFF, 4);
        memcpy(pBlock + 100, pPublicKey, DSTU4145_PUBLIC_KEY_SIZE);
        // The signature is input in this call. The cast is needed because the same method writes a
        // signature when it signs, and so takes a writable pointer.
        BOOL bValid = pSet->pKeyDevice->SignHash(pBlock, pRecord, pHash, const_cast<BYTE*>(pSignature));
        delete[] pBlock;
        // The device gives a single yes or no, so its own failure cannot be told apart from a
        // wrong signature here.
        return bValid ? CSP_OK : CSP_BAD_SIGNATURE;
      }
    }
    CSPState state(m_Functions.DSTU4145AcquireState(DSTU4145_MODE_COMPUTE, 0), m_Functions.DSTU4145ReleaseState);
    if (!state) return CSP_NO_STATE;
    auto set = m_Functions.DSTU4145SetStateParameters;
    // A signature that the provider refuses to load gives CSP_PARAMETERS_REJECTED.
    // CSP_BAD_SIGNATURE is kept for one that loads but does not verify.
    if (!set(state.h, pParameters, DSTU4145_KIND_PARAMETERS) || !set(state.h, pRecord, DSTU4145_KIND_RECORD) ||
        !set(state.h, pPublicKey, DSTU4145_KIND_PUBLIC_KEY) || !set(state.h, pSignature, DSTU4145_KIND_SIGNATURE))
      return CSP_PARAMETERS_REJECTED;
    if (!set(state.h, pHash, DSTU4145_KIND_HASH)) return CSP_PROVIDER_FAILED;
    return m_Functions.DSTU4145VerifySignature(state.h) ? CSP_OK : CSP_BAD_SIGNATURE;
  });
}

// Shared by both key generation operations, which supply the CSPGuarded wrapper. It serves three
// uses in turn: a query with an empty curve and no buffers, generation on the device when the
// private key pointer is null, and generation in the provider. The query comes first because the
// facade can answer some codes without any device.
CSPResult CSP::DSTU4145Generate(AlgorithmParameterSet* pSet, DSTU4145Parameters* pParameters,
                                DSTU4145ParametersRecord* pRecord, BYTE* pPrivateKey, BYTE* pPublicKey,
                                bool bKeyAgreement) {
  if (!IsInitialized()) return CSP_NOT_INITIALIZED;
  if (!pSet || !pParameters || !pRecord) return CSP_BAD_ARGUMENT;
  bool bEmpty = pParameters->M == 0;
  if (!bKeyAgreement && bEmpty && !pPrivateKey && !pPublicKey) {
    DWORD dwCode = pRecord->Value;
    // The test against 32 comes first because shifting a 32-bit value by 32 or more is undefined.
    // Code 8 gives 0xDDB500 >> 8 = 0xDDB5, which is odd, so the answer is yes; code 9 gives
    // 0x6EDA, which is even, so the query goes on.
    if (dwCode < 32 && ((kFacadeAnswers >> dwCode) & 1)) return CSP_OK;
    if (dwCode == kQueryDenseNumbers) {
      // The entry is optional and may be null in a library without it, which counts as no support.
      auto pfn = Optional().DSTU4145IsDenseNumbersSupported;
      return (pfn && pfn()) ? CSP_OK : CSP_PROVIDER_FAILED;
    }
  }
  if (!pPrivateKey) {
    IKeyDevice* pDevice = pSet->pKeyDevice;
    if (!pDevice) return CSP_NO_PARAMETER;
    // A query has no curve to check, and a successful check would overwrite the code in the
    // record's Value. It therefore goes to the device untouched.
    if (!bEmpty) {
      CSPResult r = CheckParameters(pParameters, pRecord, DSTU4145_MODE_COMPUTE);
      if (r != CSP_OK) return r;
    }
    BOOL bDone = bKeyAgreement ? pDevice->GenerateKeyAgreementKeys(pParameters, pRecord, pPublicKey)
                               : pDevice->GenerateKeys(pParameters, pRecord, pPublicKey);
    return bDone ? CSP_OK : CSP_KEY_DEVICE_FAILED;
  }
  // From here on bKeyAgreement plays no part: the provider makes both sorts of key pair in the
  // same way.
  if (!pSet->hGenerator) return CSP_NO_PARAMETER;
  CSPState state(m_Functions.DSTU4145AcquireState(DSTU4145_MODE_COMPUTE, 0), m_Functions.DSTU4145ReleaseState);
  if (!state) return CSP_NO_STATE;
  auto set = m_Functions.DSTU4145SetStateParameters;
  auto get = m_Functions.DSTU4145GetStateParameters;
  if (!set(state.h, pParameters, DSTU4145_KIND_PARAMETERS) || !set(state.h, pRecord, DSTU4145_KIND_RECORD))
    return CSP_PARAMETERS_REJECTED;
  uint32_t uValue = 0;
  // The generator must be in the state before the pair is made, and the keys can be read only
  // afterwards. A null pPublicKey skips the public half, which DSTU4145GetPublicKeyWithParams can
  // compute later from the private key.
  bool bDone = set(state.h, pSet->hGenerator, DSTU4145_KIND_GENERATOR) &&
               m_Functions.DSTU4145GenerateParameters(state.h, DSTU4145_GENERATE_KEY_PAIR) &&
               get(state.h, pPrivateKey, DSTU4145_KIND_PRIVATE_KEY) &&
               (!pPublicKey || get(state.h, pPublicKey, DSTU4145_KIND_PUBLIC_KEY)) &&
               get(state.h, &uValue, DSTU4145_KIND_VALUE);
  if (!bDone) return CSP_PROVIDER_FAILED;
  pRecord->Value = uValue;
  return CSP_OK;
}

CSPResult CSP::DSTU4145GenerateKeysWithParams(AlgorithmParameterSet* pSet, DSTU4145Parameters* pParameters,
                                              DSTU4145ParametersRecord* pRecord, BYTE* pPrivateKey,
                                              BYTE* pPublicKey) {
  return CSPGuarded(
      [&]() -> CSPResult { return DSTU4145Generate(pSet, pParameters, pRecord, pPrivateKey, pPublicKey, false); });
}

// The key agreement flag selects the other device method and bypasses the codes the facade answers
// itself, so here every query reaches the device.
CSPResult CSP::DSTU4145GenerateKeyAgreementKeysWithParams(AlgorithmParameterSet* pSet,
                                                          DSTU4145Parameters* pParameters,
                                                          DSTU4145ParametersRecord* pRecord, BYTE* pPrivateKey,
                                                          BYTE* pPublicKey) {
  return CSPGuarded(
      [&]() -> CSPResult { return DSTU4145Generate(pSet, pParameters, pRecord, pPrivateKey, pPublicKey, true); });
}

// Loads the curve, its record (which takes the provider's value) and the
// private key into a state.
CSPResult CSP::DSTU4145LoadKey(HANDLE hState, DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                               const BYTE* pPrivateKey) {
  auto set = m_Functions.DSTU4145SetStateParameters;
  uint32_t uValue = 0;
  // The value is read before the private key is loaded. The record is therefore updated even when
  // the key is refused afterwards.
  if (!set(hState, pParameters, DSTU4145_KIND_PARAMETERS) || !set(hState, pRecord, DSTU4145_KIND_RECORD) ||
      !m_Functions.DSTU4145GetStateParameters(hState, &uValue, DSTU4145_KIND_VALUE))
    return CSP_PARAMETERS_REJECTED;
  pRecord->Value = uValue;
  return set(hState, pPrivateKey, DSTU4145_KIND_PRIVATE_KEY) ? CSP_OK : CSP_PARAMETERS_REJECTED;
}

// The public key of the state's private key, read as `uKind`.
bool CSP::DSTU4145ComputePublicKey(HANDLE hState, HANDLE hGenerator, void* pPublicKey, UINT uKind) {
  // The state must already hold the curve and private key from DSTU4145LoadKey. The generator is
  // set first, as for the other generate calls, and the result is read out last.
  return m_Functions.DSTU4145SetStateParameters(hState, hGenerator, DSTU4145_KIND_GENERATOR) &&
         m_Functions.DSTU4145GenerateParameters(hState, DSTU4145_GENERATE_PUBLIC_KEY) &&
         m_Functions.DSTU4145GetStateParameters(hState, pPublicKey, uKind);
}

// Checks a private key and, when a public key is given, that the two belong together. With a null
// private key the device checks the key it holds, and its refusal is CSP_KEY_DEVICE_FAILED. In the
// provider route a mismatch is CSP_PARAMETERS_REJECTED.
CSPResult CSP::DSTU4145CheckKey(AlgorithmParameterSet* pSet, DSTU4145Parameters* pParameters,
                                DSTU4145ParametersRecord* pRecord, const BYTE* pPrivateKey, const BYTE* pPublicKey,
                                bool bKeyAgreement) {
  if (!IsInitialized()) return CSP_NOT_INITIALIZED;
  if (!pSet || !pParameters || !pRecord) return CSP_BAD_ARGUMENT;
  if (!pPrivateKey) {
    IKeyDevice* pDevice = pSet->pKeyDevice;
    if (!pDevice) return CSP_NO_PARAMETER;
    CSPResult r = CheckParameters(pParameters, pRecord, DSTU4145_MODE_CHECK);
    if (r != CSP_OK) return r;
    BOOL bDone = bKeyAgreement ? pDevice->CheckKeyAgreementPrivateKey(pParameters, pRecord, pPublicKey)
                               : pDevice->CheckPrivateKey(pParameters, pRecord, pPublicKey);
    return bDone ? CSP_OK : CSP_KEY_DEVICE_FAILED;
  }
  // Required even when no public key is given and the generator would go unused, so the
  // precondition does not depend on the optional argument.
  if (!pSet->hGenerator) return CSP_NO_PARAMETER;
  CSPState state(m_Functions.DSTU4145AcquireState(DSTU4145_MODE_CHECK, 0), m_Functions.DSTU4145ReleaseState);
  if (!state) return CSP_NO_STATE;
  CSPResult r = DSTU4145LoadKey(state.h, pParameters, pRecord, pPrivateKey);
  if (r != CSP_OK) return r;
  // Without a public key the check ends here: the provider has accepted the curve, the record and
  // the private key.
  if (!pPublicKey) return CSP_OK;
  // Loading the caller's public key lets the provider refuse a malformed one. Whether it fits the
  // private key is decided by the comparison below.
  if (!m_Functions.DSTU4145SetStateParameters(state.h, pPublicKey, DSTU4145_KIND_PUBLIC_KEY))
    return CSP_PARAMETERS_REJECTED;
  // Zeroed so that any byte the provider leaves unwritten compares as 0 and not as stack contents.
  BYTE bComputed[DSTU4145_PUBLIC_KEY_SIZE] = {};
  if (!DSTU4145ComputePublicKey(state.h, pSet->hGenerator, bComputed, DSTU4145_KIND_PUBLIC_KEY))
    return CSP_PROVIDER_FAILED;
  return memcmp(bComputed, pPublicKey, DSTU4145_PUBLIC_KEY_SIZE) == 0 ? CSP_OK : CSP_PARAMETERS_REJECTED;
}

CSPResult CSP::DSTU4145CheckPrivateKeyWithParams(AlgorithmParameterSet* pSet, DSTU4145Parameters* pParameters,
                                                 DSTU4145ParametersRecord* pRecord, const BYTE* pPrivateKey,
                                                 const BYTE* pPublicKey) {
  return CSPGuarded(
      [&]() -> CSPResult { return DSTU4145CheckKey(pSet, pParameters, pRecord, pPrivateKey, pPublicKey, false); });
}

CSPResult CSP::DSTU4145CheckKeyAgreementPrivateKeyWithParams(AlgorithmParameterSet* pSet,
                                                             DSTU4145Parameters* pParameters,
                                                             DSTU4145ParametersRecord* pRecord,
                                                             const BYTE* pPrivateKey, const BYTE* pPublicKey) {
  return CSPGuarded(
      [&]() -> CSPResult { return DSTU4145CheckKey(pSet, pParameters, pRecord, pPrivateKey, pPublicKey, true); });
}

// Obtains the public key for a given private key, or for the device's own key when the private key
// is null. The provider route computes it anew and stores no result beyond the caller's buffer and
// the record's Value.
CSPResult CSP::DSTU4145PublicKey(AlgorithmParameterSet* pSet, DSTU4145Parameters* pParameters,
                                 DSTU4145ParametersRecord* pRecord, const BYTE* pPrivateKey, BYTE* pPublicKey,
                                 bool bKeyAgreement) {
  if (!IsInitialized()) return CSP_NOT_INITIALIZED;
  if (!pSet || !pParameters || !pRecord || !pPublicKey) return CSP_BAD_ARGUMENT;
  if (!pPrivateKey) {
    IKeyDevice* pDevice = pSet->pKeyDevice;
    if (!pDevice) return CSP_NO_PARAMETER;
    // The device is asked for this ability by code 11 on the signature route, for key agreement
    // keys too. A no ends the call before the curve is checked or the record changed.
    if (!AskKeyDevice(pSet, true, kQueryPublicKey)) return CSP_PROVIDER_FAILED;
    CSPResult r = CheckParameters(pParameters, pRecord, DSTU4145_MODE_CHECK);
    if (r != CSP_OK) return r;
    BOOL bDone = bKeyAgreement ? pDevice->GetKeyAgreementPublicKey(pParameters, pRecord, pPublicKey)
                               : pDevice->GetPublicKey(pParameters, pRecord, pPublicKey);
    return bDone ? CSP_OK : CSP_KEY_DEVICE_FAILED;
  }
  if (!pSet->hGenerator) return CSP_NO_PARAMETER;
  CSPState state(m_Functions.DSTU4145AcquireState(DSTU4145_MODE_CHECK, 0), m_Functions.DSTU4145ReleaseState);
  if (!state) return CSP_NO_STATE;
  CSPResult r = DSTU4145LoadKey(state.h, pParameters, pRecord, pPrivateKey);
  if (r != CSP_OK) return r;
  // Cleared after the key has loaded, so a rejected curve or key leaves the caller's buffer as it
  // was. The buffer must hold the full DSTU4145_PUBLIC_KEY_SIZE.
  memset(pPublicKey, 0, DSTU4145_PUBLIC_KEY_SIZE);
  return DSTU4145ComputePublicKey(state.h, pSet->hGenerator, pPublicKey, DSTU4145_KIND_PUBLIC_KEY)
             ? CSP_OK
             : CSP_PROVIDER_FAILED;
}

CSPResult CSP::DSTU4145GetPublicKeyWithParams(AlgorithmParameterSet* pSet, DSTU4145Parameters* pParameters,
                                              DSTU4145ParametersRecord* pRecord, const BYTE* pPrivateKey,
                                              BYTE* pPublicKey) {
  return CSPGuarded(
      [&]() -> CSPResult { return DSTU4145PublicKey(pSet, pParameters, pRecord, pPrivateKey, pPublicKey, false); });
}

CSPResult CSP::DSTU4145GetKeyAgreementPublicKeyWithParams(AlgorithmParameterSet* pSet,
                                                          DSTU4145Parameters* pParameters,
                                                          DSTU4145ParametersRecord* pRecord,
                                                          const BYTE* pPrivateKey, BYTE* pPublicKey) {
  return CSPGuarded(
      [&]() -> CSPResult { return DSTU4145PublicKey(pSet, pParameters, pRecord, pPrivateKey, pPublicKey, true); });
}

// The facade hands the four values on without looking at them, so their meaning is a matter
// between caller and device.
CSPResult CSP::PassToKeyDeviceWithParams(AlgorithmParameterSet* pSet, void* pValue1, void* pValue2, void* pValue3,
                                         void* pValue4) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet) return CSP_BAD_ARGUMENT;
    // A missing device is a success here, unlike in the key operations, where it gives
    // CSP_NO_PARAMETER.
    if (!pSet->pKeyDevice) return CSP_OK;
    return pSet->pKeyDevice->PassValues(pValue1, pValue2, pValue3, pValue4) ? CSP_OK : CSP_KEY_DEVICE_FAILED;
  });
}

// Signs a hash of up to 64 bytes, where DSTU4145SignHashWithParams has no length. There is no
// probe form: hash and signature are required even on the device route.
CSPResult CSP::DSTU4145SignHashExWithParams(AlgorithmParameterSet* pSet, DWORD dwHashLength, const BYTE* pHash,
                                            DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                            const BYTE* pPrivateKey, BYTE* pSignature) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet || !pHash || !pParameters || !pRecord || !pSignature) return CSP_BAD_ARGUMENT;
    if (dwHashLength > 64) return CSP_BAD_ARGUMENT;
    // The provider reads the hash in whole 4-byte words. The 64-byte copy lets it read the last
    // word in full: a 30-byte hash is passed as 8 words, or 32 bytes, which would run past the end
    // of the caller's buffer.
    CSPSecret<64> padded;
    memcpy(padded.b, pHash, dwHashLength);
    if (!pPrivateKey) {
      IKeyDevice* pDevice = pSet->pKeyDevice;
      if (!pDevice) return CSP_NO_PARAMETER;
      CSPResult r = CheckParameters(pParameters, pRecord, DSTU4145_MODE_COMPUTE);
      if (r != CSP_OK) return r;
      // A device that answers yes to code 17 takes the hash with its length. Any other device has
      // just SignHash, which carries no length, so nothing but a 32-byte hash can be sent to it.
      if (AskKeyDevice(pSet, true, kQueryLongHash))
        return pDevice->SignHashEx(pParameters, pRecord, dwHashLength, pHash, pSignature) ? CSP_OK
                                                                                         : CSP_KEY_DEVICE_FAILED;
      if (dwHashLength != 32) return CSP_PROVIDER_FAILED;
      return pDevice->SignHash(pParameters, pRecord, padded.b, pSignature) ? CSP_OK : CSP_KEY_DEVICE_FAILED;
    }
    if (!pSet->hGenerator) return CSP_NO_PARAMETER;
    CSPState state(m_Functions.DSTU4145AcquireState(DSTU4145_MODE_COMPUTE, 0), m_Functions.DSTU4145ReleaseState);
    if (!state) return CSP_NO_STATE;
    auto set = m_Functions.DSTU4145SetStateParameters;
    auto get = m_Functions.DSTU4145GetStateParameters;
    if (!set(state.h, pParameters, DSTU4145_KIND_PARAMETERS) || !set(state.h, pRecord, DSTU4145_KIND_RECORD) ||
        !set(state.h, pPrivateKey, DSTU4145_KIND_PRIVATE_KEY))
      return CSP_PARAMETERS_REJECTED;
    // Rounds up to whole words: 20 bytes give 5, 33 give 9 and 64 give 16.
    uint32_t uWords = static_cast<uint32_t>((dwHashLength + 3) / 4), uValue = 0;
    // The word count goes in before the hash, so that it is in place when the provider takes the
    // hash from the buffer.
    bool bDone = set(state.h, pSet->hGenerator, DSTU4145_KIND_GENERATOR) &&
                 set(state.h, &uWords, DSTU4145_KIND_HASH_WORDS) && set(state.h, padded.b, DSTU4145_KIND_HASH) &&
                 m_Functions.DSTU4145SignHash(state.h) && get(state.h, pSignature, DSTU4145_KIND_SIGNATURE) &&
                 get(state.h, &uValue, DSTU4145_KIND_VALUE);
    if (!bDone) return CSP_PROVIDER_FAILED;
    pRecord->Value = uValue;
    return CSP_OK;
  });
}

// Verifies in the provider alone, without a key device or a parameter set. It first tries to reuse
// a kept state that already has this curve, record and public key, then sets the signature and
// hash, verifies, and gives the state to the kept list for the next call.
CSPResult CSP::DSTU4145VerifySignatureEx(DWORD dwHashLength, const BYTE* pHash, DSTU4145Parameters* pParameters,
                                         DSTU4145ParametersRecord* pRecord, const BYTE* pPublicKey,
                                         const BYTE* pSignature) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (dwHashLength > 64) return CSP_BAD_ARGUMENT;
    if (!pHash || !pParameters || !pRecord || !pPublicKey || !pSignature) return CSP_BAD_ARGUMENT;
    auto set = m_Functions.DSTU4145SetStateParameters;
    // From here CSPState owns the taken handle. An early return below releases it instead of
    // putting it back, so a state in which a step failed is not used again.
    CSPState state(TheKeptVerifications().Take(this, pParameters, pRecord, pPublicKey),
                   m_Functions.DSTU4145ReleaseState);
    if (!state) {
      // The handle is put into the existing CSPState, which already has the release function.
      // Curve, record and key are set just for a new state; a taken one matched on all three.
      state.h = m_Functions.DSTU4145AcquireState(DSTU4145_MODE_COMPUTE, 0);
      if (!state) return CSP_NO_STATE;
      if (!set(state.h, pParameters, DSTU4145_KIND_PARAMETERS) || !set(state.h, pRecord, DSTU4145_KIND_RECORD) ||
          !set(state.h, pPublicKey, DSTU4145_KIND_PUBLIC_KEY))
        return CSP_PARAMETERS_REJECTED;
    }
    if (!set(state.h, pSignature, DSTU4145_KIND_SIGNATURE)) return CSP_PARAMETERS_REJECTED;
    CSPSecret<64> padded;
    memcpy(padded.b, pHash, dwHashLength);
    uint32_t uWords = static_cast<uint32_t>((dwHashLength + 3) / 4);
    // The word count is set on every call, because a reused state still has the count of the
    // previous hash. Without it, a 32-byte hash after a 64-byte one would be taken with 16 words
    // instead of 8.
    if (!set(state.h, &uWords, DSTU4145_KIND_HASH_WORDS) || !set(state.h, padded.b, DSTU4145_KIND_HASH))
      return CSP_PROVIDER_FAILED;
    // The provider has taken the hash by now, so the copy is wiped before the longer work of
    // verifying.
    CSPWipe(padded.b, 64);
    // The result is saved before Give, since another thread may take the state and set its own
    // signature as soon as it is in the list.
    const bool bValid = m_Functions.DSTU4145VerifySignature(state.h) != FALSE;
    KeptVerification kept;
    // The key of the entry is copied from the caller's records, which this operation does not
    // change. A repeated call with the same records therefore matches it.
    kept.pOwner = this;
    memcpy(&kept.parameters, pParameters, sizeof kept.parameters);
    memcpy(&kept.record, pRecord, sizeof kept.record);
    memcpy(kept.publicKey, pPublicKey, sizeof kept.publicKey);
    // Detach ends the ownership of CSPState. Otherwise the handle would be released on return
    // while the list still held it.
    kept.hState = state.Detach();
    TheKeptVerifications().Give(kept, m_Functions.DSTU4145ReleaseState);
    // A wrong signature does not spoil the state: curve and key remain good, so it has been kept
    // in either case.
    return bValid ? CSP_OK : CSP_BAD_SIGNATURE;
  });
}

// Makes a key pair for parameters in the dense form, where each buffer comes with its own length.
// There is no device route, so both key buffers are required. Their lengths are not tested here
// but passed to the provider inside the kind.
CSPResult CSP::DSTU4145GenerateDenseKeysWithParams(AlgorithmParameterSet* pSet, BYTE* pParameters,
                                                   DWORD dwParametersLength, BYTE* pPrivateKey,
                                                   DWORD dwPrivateKeyLength, BYTE* pPublicKey,
                                                   DWORD dwPublicKeyLength) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet || !pParameters || dwParametersLength < 32 || !pPrivateKey || !pPublicKey) return CSP_BAD_ARGUMENT;
    if (!pSet->hGenerator) return CSP_NO_PARAMETER;
    CSPState state(m_Functions.DSTU4145AcquireState(DSTU4145_MODE_COMPUTE, 0), m_Functions.DSTU4145ReleaseState);
    if (!state) return CSP_NO_STATE;
    auto set = m_Functions.DSTU4145SetStateParameters;
    auto get = m_Functions.DSTU4145GetStateParameters;
    if (!set(state.h, pParameters, DenseKind(DSTU4145_KIND_DENSE_PARAMETERS, dwParametersLength)))
      return CSP_PARAMETERS_REJECTED;
    uint32_t uValue = 0;
    bool bDone = set(state.h, pSet->hGenerator, DSTU4145_KIND_GENERATOR) &&
                 m_Functions.DSTU4145GenerateParameters(state.h, DSTU4145_GENERATE_KEY_PAIR) &&
                 get(state.h, pPrivateKey, DenseKind(DSTU4145_KIND_DENSE_PRIVATE_KEY, dwPrivateKeyLength)) &&
                 get(state.h, pPublicKey, DenseKind(DSTU4145_KIND_DENSE_PUBLIC_KEY, dwPublicKeyLength)) &&
                 get(state.h, &uValue, DSTU4145_KIND_VALUE);
    if (!bDone) return CSP_PROVIDER_FAILED;
    // The value goes back into the caller's parameters, which is why they are not const. On
    // failure they are left unchanged.
    PutWord24(pParameters, uValue);
    return CSP_OK;
  });
}

// The dense counterpart of DSTU4145CheckKey, without a device route. It loads the parameters and
// private key and, if a public key is given, computes the matching one and compares the two,
// allowing for different lengths.
CSPResult CSP::DSTU4145CheckDensePrivateKeyWithParams(AlgorithmParameterSet* pSet, BYTE* pParameters,
                                                      DWORD dwParametersLength, const BYTE* pPrivateKey,
                                                      DWORD dwPrivateKeyLength, const BYTE* pPublicKey,
                                                      DWORD dwPublicKeyLength) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet || !pParameters || dwParametersLength < 32 || !pPrivateKey) return CSP_BAD_ARGUMENT;
    if (!pSet->hGenerator) return CSP_NO_PARAMETER;
    CSPState state(m_Functions.DSTU4145AcquireState(DSTU4145_MODE_CHECK, 0), m_Functions.DSTU4145ReleaseState);
    if (!state) return CSP_NO_STATE;
    auto set = m_Functions.DSTU4145SetStateParameters;
    auto get = m_Functions.DSTU4145GetStateParameters;
    uint32_t uValue = 0;
    if (!set(state.h, pParameters, DenseKind(DSTU4145_KIND_DENSE_PARAMETERS, dwParametersLength)) ||
        !set(state.h, pPrivateKey, DenseKind(DSTU4145_KIND_DENSE_PRIVATE_KEY, dwPrivateKeyLength)) ||
        !get(state.h, &uValue, DSTU4145_KIND_VALUE))
      return CSP_PARAMETERS_REJECTED;
    // Written once the private key has been accepted as well, while DSTU4145LoadKey updates its
    // record before it loads the key.
    PutWord24(pParameters, uValue);
    if (!pPublicKey) return CSP_OK;
    if (!set(state.h, pPublicKey, DenseKind(DSTU4145_KIND_DENSE_PUBLIC_KEY, dwPublicKeyLength)))
      return CSP_PARAMETERS_REJECTED;
    // The size in bytes comes from the bit count in the first word, rounded up: 163 bits give 170
    // / 8 = 21 bytes and 257 give 33.
    DWORD dwComputed = (DenseBits(pParameters) + 7) / 8;
    // Bounds the allocation below. A bit count of 0xFFFFFFF9 or more wraps in the addition and
    // gives 0, so it is refused here too.
    if (dwComputed == 0 || dwComputed > 0xFFFF) return CSP_PARAMETERS_REJECTED;
    // Zeroed because the comparison also looks at bytes the provider may not have written.
    BYTE* pComputed = static_cast<BYTE*>(calloc(dwComputed, 1));
    if (!pComputed) return CSP_NO_STATE;
    bool bDone = set(state.h, pSet->hGenerator, DSTU4145_KIND_GENERATOR) &&
                 m_Functions.DSTU4145GenerateParameters(state.h, DSTU4145_GENERATE_PUBLIC_KEY) &&
                 get(state.h, pComputed, DenseKind(DSTU4145_KIND_DENSE_PUBLIC_KEY, dwComputed));
    CSPResult r = bDone ? CSP_OK : CSP_PROVIDER_FAILED;
    if (bDone) {
      // A caller may leave off zero bytes at the end of the key. With 33 bytes computed and 32
      // given, the first 32 must be equal and the loop below requires the last computed byte to be
      // 0.
      DWORD dwCommon = dwPublicKeyLength < dwComputed ? dwPublicKeyLength : dwComputed;
      if (memcmp(pComputed, pPublicKey, dwCommon) != 0) r = CSP_PARAMETERS_REJECTED;
      // The condition on r skips the loop after a mismatch and ends it at the first byte that is
      // not zero.
      for (DWORD i = dwCommon; r == CSP_OK && i < dwComputed; ++i)
        if (pComputed[i]) r = CSP_PARAMETERS_REJECTED;
    }
    free(pComputed);
    return r;
  });
}

// Computes the public key of a dense private key into a buffer whose length the caller chooses.
// The parameters receive the provider's value even if the computation afterwards fails.
CSPResult CSP::DSTU4145GetDensePublicKeyWithParams(AlgorithmParameterSet* pSet, BYTE* pParameters,
                                                   DWORD dwParametersLength, const BYTE* pPrivateKey,
                                                   DWORD dwPrivateKeyLength, BYTE* pPublicKey,
                                                   DWORD dwPublicKeyLength) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet || !pParameters || dwParametersLength < 32 || !pPrivateKey || !pPublicKey) return CSP_BAD_ARGUMENT;
    if (!pSet->hGenerator) return CSP_NO_PARAMETER;
    CSPState state(m_Functions.DSTU4145AcquireState(DSTU4145_MODE_CHECK, 0), m_Functions.DSTU4145ReleaseState);
    if (!state) return CSP_NO_STATE;
    auto set = m_Functions.DSTU4145SetStateParameters;
    auto get = m_Functions.DSTU4145GetStateParameters;
    uint32_t uValue = 0;
    if (!set(state.h, pParameters, DenseKind(DSTU4145_KIND_DENSE_PARAMETERS, dwParametersLength)) ||
        !set(state.h, pPrivateKey, DenseKind(DSTU4145_KIND_DENSE_PRIVATE_KEY, dwPrivateKeyLength)) ||
        !get(state.h, &uValue, DSTU4145_KIND_VALUE))
      return CSP_PARAMETERS_REJECTED;
    PutWord24(pParameters, uValue);
    // The whole buffer is cleared, so bytes beyond those the provider writes read as zero. A
    // caller's buffer is not touched when the parameters or private key are refused.
    memset(pPublicKey, 0, dwPublicKeyLength);
    bool bDone = set(state.h, pSet->hGenerator, DSTU4145_KIND_GENERATOR) &&
                 m_Functions.DSTU4145GenerateParameters(state.h, DSTU4145_GENERATE_PUBLIC_KEY) &&
                 get(state.h, pPublicKey, DenseKind(DSTU4145_KIND_DENSE_PUBLIC_KEY, dwPublicKeyLength));
    return bDone ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

// Signs a hash of up to 64 bytes with dense parameters, following the provider route of
// DSTU4145SignHashExWithParams. A null private key is a bad argument here, as no device can stand
// in for it.
CSPResult CSP::DSTU4145SignHashDenseWithParams(AlgorithmParameterSet* pSet, DWORD dwHashLength, const BYTE* pHash,
                                               BYTE* pParameters, DWORD dwParametersLength, const BYTE* pPrivateKey,
                                               DWORD dwPrivateKeyLength, BYTE* pSignature, DWORD dwSignatureLength) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet || !pHash || !pParameters || dwParametersLength < 32 || !pPrivateKey || !pSignature)
      return CSP_BAD_ARGUMENT;
    if (dwHashLength > 64) return CSP_BAD_ARGUMENT;
    if (!pSet->hGenerator) return CSP_NO_PARAMETER;
    CSPState state(m_Functions.DSTU4145AcquireState(DSTU4145_MODE_COMPUTE, 0), m_Functions.DSTU4145ReleaseState);
    if (!state) return CSP_NO_STATE;
    auto set = m_Functions.DSTU4145SetStateParameters;
    auto get = m_Functions.DSTU4145GetStateParameters;
    if (!set(state.h, pParameters, DenseKind(DSTU4145_KIND_DENSE_PARAMETERS, dwParametersLength)) ||
        !set(state.h, pPrivateKey, DenseKind(DSTU4145_KIND_DENSE_PRIVATE_KEY, dwPrivateKeyLength)))
      return CSP_PARAMETERS_REJECTED;
    // The copy serves the same purpose as in DSTU4145SignHashExWithParams: the last word can be
    // read in full when the length is not a multiple of 4.
    CSPSecret<64> padded;
    memcpy(padded.b, pHash, dwHashLength);
    uint32_t uWords = static_cast<uint32_t>((dwHashLength + 3) / 4), uValue = 0;
    bool bDone = set(state.h, pSet->hGenerator, DSTU4145_KIND_GENERATOR) &&
                 set(state.h, &uWords, DSTU4145_KIND_HASH_WORDS) && set(state.h, padded.b, DSTU4145_KIND_HASH) &&
                 m_Functions.DSTU4145SignHash(state.h) &&
                 get(state.h, pSignature, DenseKind(DSTU4145_KIND_DENSE_SIGNATURE, dwSignatureLength)) &&
                 get(state.h, &uValue, DSTU4145_KIND_VALUE);
    if (!bDone) return CSP_PROVIDER_FAILED;
    // Done last, after the signature has been read, so a failed signing does not alter the
    // parameters.
    PutWord24(pParameters, uValue);
    return CSP_OK;
  });
}

// Verifies a signature over dense parameters in a state made for this call and released at its
// end; the kept list is not used, as its entries hold the fixed-size records. The parameters are
// read but not updated, although their type would allow it.
CSPResult CSP::DSTU4145VerifySignatureDense(DWORD dwHashLength, const BYTE* pHash, BYTE* pParameters,
                                            DWORD dwParametersLength, const BYTE* pPublicKey,
                                            DWORD dwPublicKeyLength, const BYTE* pSignature,
                                            DWORD dwSignatureLength) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (dwHashLength > 64) return CSP_BAD_ARGUMENT;
    if (!pHash || !pParameters || dwParametersLength < 32 || !pPublicKey || !pSignature) return CSP_BAD_ARGUMENT;
    CSPState state(m_Functions.DSTU4145AcquireState(DSTU4145_MODE_COMPUTE, 0), m_Functions.DSTU4145ReleaseState);
    if (!state) return CSP_NO_STATE;
    auto set = m_Functions.DSTU4145SetStateParameters;
    // As in the other verifications, a key or signature that cannot be loaded is reported as
    // rejected parameters and not as a bad signature.
    if (!set(state.h, pParameters, DenseKind(DSTU4145_KIND_DENSE_PARAMETERS, dwParametersLength)) ||
        !set(state.h, pPublicKey, DenseKind(DSTU4145_KIND_DENSE_PUBLIC_KEY, dwPublicKeyLength)) ||
        !set(state.h, pSignature, DenseKind(DSTU4145_KIND_DENSE_SIGNATURE, dwSignatureLength)))
      return CSP_PARAMETERS_REJECTED;
    CSPSecret<64> padded;
    memcpy(padded.b, pHash, dwHashLength);
    // An empty hash gives 0 words and a 1-byte hash gives 1. The limit of 64 bytes keeps the count
    // at 16 or below, within the padded copy.
    uint32_t uWords = static_cast<uint32_t>((dwHashLength + 3) / 4);
    if (!set(state.h, &uWords, DSTU4145_KIND_HASH_WORDS) || !set(state.h, padded.b, DSTU4145_KIND_HASH))
      return CSP_PROVIDER_FAILED;
    return m_Functions.DSTU4145VerifySignature(state.h) ? CSP_OK : CSP_BAD_SIGNATURE;
  });
}
