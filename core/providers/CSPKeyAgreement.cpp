// DSTU 4145 key agreement with key wrapping, and two-party signing.

#include "CSPInternal.h"

namespace {

// These are question numbers for AskKeyDevice, put before an operation that a key device may not
// support. They have to agree with what the device understands.
const DWORD kQueryRawSharedKey = 3;
const DWORD kQueryCoupleS = 14;
const DWORD kQueryKDF = 21;
// The top bit of the parameters' A word is a marker for the key device and not part of the value.
// The unwrapping methods clear it for their own checks and calculations.
const uint32_t kKeyDeviceFlag = 0x80000000u;

}  // namespace

// Turns the provider's yes or no into a result code. pShared needs room for 32 bytes, and nothing
// is checked here, so callers must have validated the pointers and the initialization first.
CSPResult CSP::ECDHShared(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord, const BYTE* pPrivateKey,
                          const BYTE* pPeerPublicKey, const BYTE* pUKM, const BYTE* pSBox, const BYTE* pDerivation,
                          BYTE* pShared) {
  return m_Functions.ECDHCalculateSharedKey(pParameters, pRecord, pPrivateKey, pPeerPublicKey, pUKM, pSBox,
                                            pDerivation, pShared)
             ? CSP_OK
             : CSP_PROVIDER_FAILED;
}

// pMAC selects the mode. With it, the method draws a new UKM, agrees on a shared key and encrypts
// pKey in place. Without it, the caller's UKM is used and pKey receives the raw shared key itself.
// Without a private key, the key device does the work in either mode.
CSPResult CSP::ECDHWrapSharedKeyWithParams(AlgorithmParameterSet* pSet, DSTU4145Parameters* pParameters,
                                           DSTU4145ParametersRecord* pRecord, const BYTE* pPrivateKey,
                                           const BYTE* pPeerPublicKey, BYTE* pUKM, const BYTE* pSBox,
                                           const BYTE* pDerivation, BYTE* pKey, DWORD dwKeyLength, BYTE* pMAC) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet || !pParameters || !pRecord || !pPeerPublicKey || !pUKM || !pKey) return CSP_BAD_ARGUMENT;
    // ProtectData gets no tail buffer below, so a partial block would have nowhere to go: 32 is
    // accepted, 33 is refused.
    if (dwKeyLength % 8) return CSP_BAD_ARGUMENT;
    if (pMAC) {
      // This must come before the agreement, which takes the UKM as input. The first 8 bytes of
      // the caller's buffer are replaced and have to reach the recipient, who needs the same UKM
      // to unwrap. They may already have changed when a later step fails.
      CSPResult r = GenerateRandomWithParams(pSet, pUKM, 8);
      if (r != CSP_OK) return r;
    }
    if (!pPrivateKey) {
      if (!pSet->pKeyDevice) return CSP_NO_PARAMETER;
      // Not every device can hand out a raw shared key, so it is asked first. A refusal counts as
      // a bad argument, because the caller chose this mode by leaving out pMAC.
      if (!pMAC && !AskKeyDevice(pSet, false, kQueryRawSharedKey)) return CSP_BAD_ARGUMENT;
      // The device path bypasses the provider's agreement call, so the parameters are checked here
      // before they are sent to the device.
      CSPResult r = CheckParameters(pParameters, pRecord, DSTU4145_MODE_COMPUTE);
      if (r != CSP_OK) return r;
      // pSBox and pDerivation are not passed on: they have no effect when the key is in a device.
      return pSet->pKeyDevice->WrapSharedKey(pParameters, pRecord, pPeerPublicKey, pUKM, pKey, dwKeyLength, pMAC)
                 ? CSP_OK
                 : CSP_KEY_DEVICE_FAILED;
    }
    // The raw shared key fills 32 bytes of the key buffer.
    if (!pMAC && dwKeyLength < 32) return CSP_BAD_ARGUMENT;
    CSPSecret<32> shared;
    // pUKM is either the freshly drawn value or, in raw mode, the caller's own.
    CSPResult r = ECDHShared(pParameters, pRecord, pPrivateKey, pPeerPublicKey, pUKM, pSBox, pDerivation, shared.b);
    if (r != CSP_OK) return r;
    if (!pMAC) {
      memcpy(pKey, shared.b, 32);
      return CSP_OK;
    }
    // ProtectData wants a place for the tail length. With a multiple of 8 there is no tail, so the
    // value is dropped.
    DWORD dwPadding = 0;
    // The start vector is null here and in the unwrapping method; the two must stay alike, or a
    // wrapped key could not be opened again.
    return ProtectData(pKey, dwKeyLength, pSBox, nullptr, pMAC, nullptr, &dwPadding, nullptr, shared.b);
  });
}

// Reverses the wrapping mode that has a MAC: it agrees on the same shared key from the other side
// and decrypts pWrappedKey in place. Raw mode has nothing to unwrap, so pMAC is required here.
CSPResult CSP::ECDHUnwrapSharedKeyWithParams(AlgorithmParameterSet* pSet, DSTU4145Parameters* pParameters,
                                             DSTU4145ParametersRecord* pRecord, const BYTE* pPrivateKey,
                                             const BYTE* pPeerPublicKey, const BYTE* pUKM, const BYTE* pSBox,
                                             const BYTE* pDerivation, BYTE* pWrappedKey, DWORD dwKeyLength,
                                             const BYTE* pMAC) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet || !pParameters || !pRecord || !pPeerPublicKey || !pWrappedKey || !pMAC) return CSP_BAD_ARGUMENT;
    if (dwKeyLength % 8) return CSP_BAD_ARGUMENT;
    // The word is saved with its marker bit, because the device must later see it as the caller
    // gave it.
    uint32_t uWord = pParameters->A;
    // With A = 0x80000001, the check and the agreement work with 1.
    pParameters->A &= ~kKeyDeviceFlag;
    if (!pPrivateKey) {
      if (!pSet->pKeyDevice) return CSP_NO_PARAMETER;
      CSPResult r = CheckParameters(pParameters, pRecord, DSTU4145_MODE_COMPUTE);
      if (r != CSP_OK) return r;
      // The order matters: the parameter check needs the bit cleared, the device call needs the
      // original word.
      pParameters->A = uWord;
      return pSet->pKeyDevice->UnwrapSharedKey(pParameters, pRecord, pPeerPublicKey, pUKM, pWrappedKey, dwKeyLength,
                                               pMAC)
                 ? CSP_OK
                 : CSP_KEY_DEVICE_FAILED;
    }
    CSPSecret<32> shared;
    CSPResult r = ECDHShared(pParameters, pRecord, pPrivateKey, pPeerPublicKey, pUKM, pSBox, pDerivation, shared.b);
    if (r != CSP_OK) return r;
    // The result of UnprotectData is returned as it is, so its own error codes reach the caller
    // instead of a general provider failure.
    return UnprotectData(pWrappedKey, dwKeyLength, pSBox, nullptr, pMAC, nullptr, 0, nullptr, shared.b);
  });
}

// Agreement and wrapping are two provider calls here. e1 to e5 go into the agreement, e6 to e8
// into the GOST 28147 wrapping of the key. A device does both steps in one call and is not given
// e5.
CSPResult CSP::ECDHUAWrapSharedKeyWithParams(AlgorithmParameterSet* pSet, DSTU4145Parameters* pParameters,
                                             DSTU4145ParametersRecord* pRecord, const BYTE* pPrivateKey,
                                             const BYTE* pPeerPublicKey, DWORD e1, const BYTE* e2, DWORD e3,
                                             const BYTE* e4, const BYTE* e5, const BYTE* e6, BYTE* e7, BYTE* e8) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet || !pParameters || !pRecord || !pPeerPublicKey) return CSP_BAD_ARGUMENT;
    if (!pPrivateKey) {
      if (!pSet->pKeyDevice) return CSP_NO_PARAMETER;
      CSPResult r = CheckParameters(pParameters, pRecord, DSTU4145_MODE_COMPUTE);
      if (r != CSP_OK) return r;
      return pSet->pKeyDevice->ECDHUAWrapSharedKey(pParameters, pRecord, pPeerPublicKey, e1, e2, e3, e4, e6, e7, e8)
                 ? CSP_OK
                 : CSP_KEY_DEVICE_FAILED;
    }
    // Only wrapping in software draws random data, so the generator is required after the device
    // branch. A caller whose key is in a device can do without one.
    if (!pSet->hGenerator) return CSP_NO_PARAMETER;
    CSPSecret<32> shared;
    // The second call runs only if the first succeeded, so nothing is ever wrapped under an
    // unfilled shared key. Either failure gives the same code.
    bool bDone = m_Functions.ECDHUACalculateSharedKey(pParameters, pRecord, pPrivateKey, pPeerPublicKey,
                                                      static_cast<UINT>(e1), e2, e3, e4, e5, shared.b) &&
                 m_Functions.GOST28147WrapSharedKey(shared.b, e6, e7, nullptr, pSet->hGenerator, e8);
    return bDone ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

// The counterpart of ECDHUAWrapSharedKeyWithParams. It needs no generator, since unwrapping draws
// nothing random.
CSPResult CSP::ECDHUAUnwrapSharedKeyWithParams(AlgorithmParameterSet* pSet, DSTU4145Parameters* pParameters,
                                               DSTU4145ParametersRecord* pRecord, const BYTE* pPrivateKey,
                                               const BYTE* pPeerPublicKey, DWORD e1, const BYTE* e2, DWORD e3,
                                               const BYTE* e4, const BYTE* e5, const BYTE* e6, BYTE* e7, BYTE* e8) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet || !pParameters || !pRecord || !pPeerPublicKey) return CSP_BAD_ARGUMENT;
    // Kept for the device, as in ECDHUnwrapSharedKeyWithParams: the marker bit is off for the
    // check and back on for the device call.
    uint32_t uWord = pParameters->A;
    pParameters->A &= ~kKeyDeviceFlag;
    if (!pPrivateKey) {
      if (!pSet->pKeyDevice) return CSP_NO_PARAMETER;
      CSPResult r = CheckParameters(pParameters, pRecord, DSTU4145_MODE_COMPUTE);
      if (r != CSP_OK) return r;
      // The check has passed, so the device gets the word with its marker bit again.
      pParameters->A = uWord;
      return pSet->pKeyDevice->ECDHUAUnwrapSharedKey(pParameters, pRecord, pPeerPublicKey, e1, e2, e3, e4, e6, e7,
                                                     e8)
                 ? CSP_OK
                 : CSP_KEY_DEVICE_FAILED;
    }
    CSPSecret<32> shared;
    // The agreement call is the same as in wrapping, with this side's private key and the sender's
    // public key. e1 to e5 must match the sender's, or the unwrapping works with a different key.
    bool bDone = m_Functions.ECDHUACalculateSharedKey(pParameters, pRecord, pPrivateKey, pPeerPublicKey,
                                                      static_cast<UINT>(e1), e2, e3, e4, e5, shared.b) &&
                 m_Functions.GOST28147UnwrapSharedKey(shared.b, e6, e7, e8);
    return bDone ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

// Like the UA variant, but the wrapping key comes from a DSTU 7564 key derivation and the wrapping
// itself is DSTU 7624. Both are optional provider functions, so this method can be unavailable
// even after a successful initialization.
CSPResult CSP::ECDHKDFWrapSharedKeyWithParams(AlgorithmParameterSet* pSet, DSTU4145Parameters* pParameters,
                                              DSTU4145ParametersRecord* pRecord, const BYTE* pPrivateKey,
                                              const BYTE* pPeerPublicKey, DWORD e1, const BYTE* e2, DWORD e3,
                                              const BYTE* e4, DWORD e5, BYTE* e6, DWORD e7, DWORD* e8) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    const CSPOptionalFunctions& opt = Optional();
    // Tested before the arguments and before the device branch. A library without these functions
    // therefore gives CSP_PROVIDER_FAILED even to a caller whose key is in a device.
    if (!opt.ECDHKDFDSTU7564CalculateSharedKey || !opt.DSTU7624WrapSharedKey) return CSP_PROVIDER_FAILED;
    if (!pSet || !pParameters || !pRecord || !pPeerPublicKey) return CSP_BAD_ARGUMENT;
    if (!pPrivateKey) {
      if (!pSet->pKeyDevice) return CSP_NO_PARAMETER;
      CSPResult r = CheckParameters(pParameters, pRecord, DSTU4145_MODE_COMPUTE);
      if (r != CSP_OK) return r;
      // The device is asked only once the parameters have passed. A device without this operation
      // gives CSP_KEY_DEVICE_FAILED, unlike the raw key query, which ends in CSP_BAD_ARGUMENT.
      if (!AskKeyDevice(pSet, true, kQueryKDF)) return CSP_KEY_DEVICE_FAILED;
      return pSet->pKeyDevice->ECDHKDFWrapSharedKey(pParameters, pRecord, pPeerPublicKey, e1, e2, e3, e4, e5, e6, e7,
                                                    e8)
                 ? CSP_OK
                 : CSP_KEY_DEVICE_FAILED;
    }
    // The wrapping call below takes the generator; the device branch has already returned and
    // never needs it.
    if (!pSet->hGenerator) return CSP_NO_PARAMETER;
    CSPSecret<32> kek;
    // kek holds 32 bytes, which is 256 bits. Both numbers and the length given to the wrapping
    // call must change together with the buffer.
    bool bDone = opt.ECDHKDFDSTU7564CalculateSharedKey(pParameters, pRecord, pPrivateKey, pPeerPublicKey,
                                                       static_cast<UINT>(e1), e2, e3, nullptr, 256, kek.b, 32) &&
                 opt.DSTU7624WrapSharedKey(kek.b, 32, e4, e5, e6, nullptr, 32, pSet->hGenerator, e7, e8);
    return bDone ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

// Reverses ECDHKDFWrapSharedKeyWithParams: the same derivation from the other side, then the
// unwrapping. Without a private key the device does both.
CSPResult CSP::ECDHKDFUnwrapSharedKeyWithParams(AlgorithmParameterSet* pSet, DSTU4145Parameters* pParameters,
                                                DSTU4145ParametersRecord* pRecord, const BYTE* pPrivateKey,
                                                const BYTE* pPeerPublicKey, DWORD e1, const BYTE* e2, DWORD e3,
                                                const BYTE* e4, DWORD e5, const BYTE* e6, BYTE* e7, DWORD* e8) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    const CSPOptionalFunctions& opt = Optional();
    // Asks for the unwrapping function, not the wrapping one, so a library that has just one of
    // them serves that direction alone.
    if (!opt.ECDHKDFDSTU7564CalculateSharedKey || !opt.DSTU7624UnwrapSharedKey) return CSP_PROVIDER_FAILED;
    if (!pSet || !pParameters || !pRecord || !pPeerPublicKey) return CSP_BAD_ARGUMENT;
    if (!pPrivateKey) {
      if (!pSet->pKeyDevice) return CSP_NO_PARAMETER;
      CSPResult r = CheckParameters(pParameters, pRecord, DSTU4145_MODE_COMPUTE);
      if (r != CSP_OK) return r;
      if (!AskKeyDevice(pSet, true, kQueryKDF)) return CSP_KEY_DEVICE_FAILED;
      return pSet->pKeyDevice->ECDHKDFUnwrapSharedKey(pParameters, pRecord, pPeerPublicKey, e1, e2, e3, e4, e5, e6,
                                                      e7, e8)
                 ? CSP_OK
                 : CSP_KEY_DEVICE_FAILED;
    }
    CSPSecret<32> kek;
    // The derivation arguments must stay the same as in the wrapping method, since both sides have
    // to arrive at the same 32 bytes.
    bool bDone = opt.ECDHKDFDSTU7564CalculateSharedKey(pParameters, pRecord, pPrivateKey, pPeerPublicKey,
                                                       static_cast<UINT>(e1), e2, e3, nullptr, 256, kek.b, 32) &&
                 opt.DSTU7624UnwrapSharedKey(kek.b, 32, e4, e5, e6, e7, e8);
    return bDone ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

// The dense form takes parameters and keys as byte strings with explicit lengths instead of the
// fixed structures. It has no device branch: a null private key is a bad argument here, not a
// request to use the device.
CSPResult CSP::ECDHKDFWrapSharedKeyDenseWithParams(AlgorithmParameterSet* pSet, BYTE* pParameters,
                                                   DWORD dwParametersLength, const BYTE* pPrivateKey,
                                                   DWORD dwPrivateKeyLength, const BYTE* pPeerPublicKey,
                                                   DWORD dwPeerPublicKeyLength, const BYTE* w1, DWORD w2,
                                                   const BYTE* w3, DWORD w4, BYTE* w5, DWORD w6, DWORD* w7) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    const CSPOptionalFunctions& opt = Optional();
    if (!opt.ECDHKDFDSTU7564CalculateDenseSharedKey || !opt.DSTU7624WrapSharedKey) return CSP_PROVIDER_FAILED;
    if (!pSet || !pParameters || !pPrivateKey || !pPeerPublicKey) return CSP_BAD_ARGUMENT;
    if (!pSet->hGenerator) return CSP_NO_PARAMETER;
    CSPSecret<32> kek;
    // The parameters go to the provider without a CheckParameters call, so a malformed byte string
    // shows up as CSP_PROVIDER_FAILED.
    bool bDone = opt.ECDHKDFDSTU7564CalculateDenseSharedKey(pParameters, dwParametersLength, pPrivateKey,
                                                            dwPrivateKeyLength, pPeerPublicKey,
                                                            dwPeerPublicKeyLength, w1, w2, nullptr, 256, kek.b, 32) &&
                 opt.DSTU7624WrapSharedKey(kek.b, 32, w3, w4, w5, nullptr, 32, pSet->hGenerator, w6, w7);
    return bDone ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

// Opens what the dense wrapping method made. It uses the same derivation and needs no generator,
// though pSet must still be given.
CSPResult CSP::ECDHKDFUnwrapSharedKeyDenseWithParams(AlgorithmParameterSet* pSet, BYTE* pParameters,
                                                     DWORD dwParametersLength, const BYTE* pPrivateKey,
                                                     DWORD dwPrivateKeyLength, const BYTE* pPeerPublicKey,
                                                     DWORD dwPeerPublicKeyLength, const BYTE* w1, DWORD w2,
                                                     const BYTE* w3, DWORD w4, const BYTE* w5, BYTE* w6, DWORD* w7) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    const CSPOptionalFunctions& opt = Optional();
    if (!opt.ECDHKDFDSTU7564CalculateDenseSharedKey || !opt.DSTU7624UnwrapSharedKey) return CSP_PROVIDER_FAILED;
    if (!pSet || !pParameters || !pPrivateKey || !pPeerPublicKey) return CSP_BAD_ARGUMENT;
    CSPSecret<32> kek;
    // Short-circuiting keeps the unwrapping from running with an unfilled kek.
    bool bDone = opt.ECDHKDFDSTU7564CalculateDenseSharedKey(pParameters, dwParametersLength, pPrivateKey,
                                                            dwPrivateKeyLength, pPeerPublicKey,
                                                            dwPeerPublicKeyLength, w1, w2, nullptr, 256, kek.b, 32) &&
                 opt.DSTU7624UnwrapSharedKey(kek.b, 32, w3, w4, w5, w6, w7);
    return bDone ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

// Two-party signing.

CSPResult CSP::DSTU4145CoupleMakeCommonKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                           const BYTE* pFirstPublicKey, const BYTE* pSecondPublicKey,
                                           BYTE* pCommonPublicKey) {
  // Combines the public keys of two signers into the one that their common signature is verified
  // with. The second key is loaded into a state, the first is merged into it, and the result is
  // read back as the state's public key.
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    auto pfnCommonKey = Optional().DSTU4145CoupleMakeCommonKeyQ;
    if (!pfnCommonKey) return CSP_PROVIDER_FAILED;
    if (!pParameters || !pRecord || !pFirstPublicKey || !pSecondPublicKey || !pCommonPublicKey)
      return CSP_BAD_ARGUMENT;
    // CSPState gets the handle together with its release function, which is why none of the
    // returns below releases it by hand.
    CSPState state(m_Functions.DSTU4145AcquireState(DSTU4145_MODE_COMPUTE, 0), m_Functions.DSTU4145ReleaseState);
    if (!state) return CSP_NO_STATE;
    auto set = m_Functions.DSTU4145SetStateParameters;
    // Refused input gives CSP_PARAMETERS_REJECTED, while a failure in the calculation that follows
    // gives CSP_PROVIDER_FAILED.
    if (!set(state.h, pParameters, DSTU4145_KIND_PARAMETERS) || !set(state.h, pRecord, DSTU4145_KIND_RECORD) ||
        !set(state.h, pSecondPublicKey, DSTU4145_KIND_PUBLIC_KEY))
      return CSP_PARAMETERS_REJECTED;
    // The public key is read only after the merge; before it, the state would still return the
    // second signer's own key.
    bool bDone = pfnCommonKey(state.h, pFirstPublicKey) &&
                 m_Functions.DSTU4145GetStateParameters(state.h, pCommonPublicKey, DSTU4145_KIND_PUBLIC_KEY);
    return bDone ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

// First step of a common signature: one party makes its R and a party value. The other answers
// through DSTU4145CoupleMakeCommonSignRWithParams with the common R. S is then made from that R,
// the key share and the party value, and DSTU4145CoupleMakeCommonSignWithParams joins it with the
// peer's S.
CSPResult CSP::DSTU4145CoupleMakeSignRWithParams(AlgorithmParameterSet* pSet, DSTU4145Parameters* pParameters,
                                                 DSTU4145ParametersRecord* pRecord, BYTE* pR, BYTE* pPartyValue) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    auto pfnSignR = Optional().DSTU4145CoupleMakeSignR;
    if (!pfnSignR) return CSP_PROVIDER_FAILED;
    if (!pSet || !pParameters || !pRecord || !pR || !pPartyValue) return CSP_BAD_ARGUMENT;
    if (!pSet->hGenerator) return CSP_NO_PARAMETER;
    CSPState state(m_Functions.DSTU4145AcquireState(DSTU4145_MODE_COMPUTE, 0), m_Functions.DSTU4145ReleaseState);
    if (!state) return CSP_NO_STATE;
    auto set = m_Functions.DSTU4145SetStateParameters;
    if (!set(state.h, pParameters, DSTU4145_KIND_PARAMETERS) || !set(state.h, pRecord, DSTU4145_KIND_RECORD))
      return CSP_PARAMETERS_REJECTED;
    // The generator must be in the state before R is made, because the party value is drawn from
    // it. R stays in the state and is fetched separately. pPartyValue has to be kept for the S
    // step and must not be sent to the peer with R.
    bool bDone = set(state.h, pSet->hGenerator, DSTU4145_KIND_GENERATOR) && pfnSignR(state.h, pPartyValue) &&
                 m_Functions.DSTU4145GetStateParameters(state.h, pR, DSTU4145_KIND_COUPLE_R);
    return bDone ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

// The party that makes the common R draws its own party value here and
// needs it again for its S: it goes to the caller (a copy that stayed on the
// stack would leave the common R without anyone able to sign for it).
CSPResult CSP::DSTU4145CoupleMakeCommonSignRWithParams(AlgorithmParameterSet* pSet, DSTU4145Parameters* pParameters,
                                                       DSTU4145ParametersRecord* pRecord, const BYTE* pHash,
                                                       const BYTE* pPeerR, BYTE* pPartyValue, BYTE* pCommonR) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    const CSPOptionalFunctions& opt = Optional();
    if (!opt.DSTU4145CoupleMakeSignR || !opt.DSTU4145CoupleMakeCommonSignR) return CSP_PROVIDER_FAILED;
    if (!pSet || !pParameters || !pRecord || !pHash || !pPeerR || !pPartyValue || !pCommonR) return CSP_BAD_ARGUMENT;
    if (!pSet->hGenerator) return CSP_NO_PARAMETER;
    CSPState state(m_Functions.DSTU4145AcquireState(DSTU4145_MODE_COMPUTE, 0), m_Functions.DSTU4145ReleaseState);
    if (!state) return CSP_NO_STATE;
    auto set = m_Functions.DSTU4145SetStateParameters;
    if (!set(state.h, pParameters, DSTU4145_KIND_PARAMETERS) || !set(state.h, pRecord, DSTU4145_KIND_RECORD))
      return CSP_PARAMETERS_REJECTED;
    // The value is made in a local buffer and copied out at the end, so a failed call leaves the
    // caller's pPartyValue as it was.
    CSPSecret<DSTU4145_COUPLE_VALUE_BYTES> partyValue;
    // The order is fixed: the generator feeds the own R, and the hash must be set before the
    // common R is formed from it. The second call needs the very party value that the first one
    // made.
    bool bDone = set(state.h, pSet->hGenerator, DSTU4145_KIND_GENERATOR) &&
                 opt.DSTU4145CoupleMakeSignR(state.h, partyValue.b) &&
                 set(state.h, pHash, DSTU4145_KIND_HASH) &&
                 opt.DSTU4145CoupleMakeCommonSignR(state.h, partyValue.b, pPeerR, pCommonR);
    if (!bDone) return CSP_PROVIDER_FAILED;
    memcpy(pPartyValue, partyValue.b, DSTU4145_COUPLE_VALUE_BYTES);
    return CSP_OK;
  });
}

// Makes this party's S either from a key share in memory or with the key device. hState is used
// only with a key share and may be null otherwise. No argument is checked here; both callers do
// that first.
CSPResult CSP::CoupleOwnS(AlgorithmParameterSet* pSet, HANDLE hState, DSTU4145Parameters* pParameters,
                          DSTU4145ParametersRecord* pRecord, const BYTE* pKeyShare, const BYTE* pR,
                          const BYTE* pPartyValue, BYTE* pS) {
  auto set = m_Functions.DSTU4145SetStateParameters;
  if (pKeyShare) {
    auto pfnSignS = Optional().DSTU4145CoupleMakeSignS;
    if (!pfnSignS) return CSP_PROVIDER_FAILED;
    // After this the state holds the parameters, the record, the key share and the common R.
    // DSTU4145CoupleMakeCommonSignWithParams goes on with the state in that condition, so loading
    // less here would break it.
    if (!set(hState, pParameters, DSTU4145_KIND_PARAMETERS) || !set(hState, pRecord, DSTU4145_KIND_RECORD) ||
        !set(hState, pKeyShare, DSTU4145_KIND_PRIVATE_KEY) || !set(hState, pR, DSTU4145_KIND_COUPLE_R))
      return CSP_PARAMETERS_REJECTED;
    return pfnSignS(hState, pPartyValue, pS) ? CSP_OK : CSP_PROVIDER_FAILED;
  }
  if (!pSet->pKeyDevice) return CSP_NO_PARAMETER;
  CSPResult r = CheckParameters(pParameters, pRecord, DSTU4145_MODE_COMPUTE);
  if (r != CSP_OK) return r;
  // A device without this operation gives CSP_PROVIDER_FAILED, the same code as a library that
  // lacks the function. CSP_KEY_DEVICE_FAILED is left for a device that tried and failed.
  if (!AskKeyDevice(pSet, true, kQueryCoupleS)) return CSP_PROVIDER_FAILED;
  return pSet->pKeyDevice->CoupleMakeSignS(pParameters, pRecord, pR, pPartyValue, pS) ? CSP_OK
                                                                                     : CSP_KEY_DEVICE_FAILED;
}

CSPResult CSP::DSTU4145CoupleMakeSignSWithParams(AlgorithmParameterSet* pSet, DSTU4145Parameters* pParameters,
                                                 DSTU4145ParametersRecord* pRecord, const BYTE* pKeyShare,
                                                 const BYTE* pR, const BYTE* pPartyValue, BYTE* pS) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    // The library function is needed only with a key share in memory; a device can sign without
    // it.
    if (pKeyShare && !Optional().DSTU4145CoupleMakeSignS) return CSP_PROVIDER_FAILED;
    if (!pSet || !pParameters || !pRecord || !pR || !pPartyValue || !pS) return CSP_BAD_ARGUMENT;
    // The device path works without a provider state, so none is acquired and null is passed.
    if (!pKeyShare) return CoupleOwnS(pSet, nullptr, pParameters, pRecord, nullptr, pR, pPartyValue, pS);
    CSPState state(m_Functions.DSTU4145AcquireState(DSTU4145_MODE_COMPUTE, 0), m_Functions.DSTU4145ReleaseState);
    if (!state) return CSP_NO_STATE;
    return CoupleOwnS(pSet, state.h, pParameters, pRecord, pKeyShare, pR, pPartyValue, pS);
  });
}

CSPResult CSP::DSTU4145CoupleMakeCommonSignWithParams(AlgorithmParameterSet* pSet, DSTU4145Parameters* pParameters,
                                                      DSTU4145ParametersRecord* pRecord, const BYTE* pKeyShare,
                                                      const BYTE* pR, const BYTE* pPartyValue, const BYTE* pPeerS,
                                                      BYTE* pSignature) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    const CSPOptionalFunctions& opt = Optional();
    // All needed functions are tested before any S is made, so a device is not asked to sign when
    // the library could not finish the signature.
    if (!opt.DSTU4145CoupleMakeCommonSignS || !opt.DSTU4145CoupleMakeCommonSign ||
        (pKeyShare && !opt.DSTU4145CoupleMakeSignS))
      return CSP_PROVIDER_FAILED;
    if (!pSet || !pParameters || !pRecord || !pR || !pPartyValue || !pPeerS || !pSignature) return CSP_BAD_ARGUMENT;
    // Needed in both cases, unlike in the S step alone: the two S values are joined inside this
    // state even if a device made the own one.
    CSPState state(m_Functions.DSTU4145AcquireState(DSTU4145_MODE_COMPUTE, 0), m_Functions.DSTU4145ReleaseState);
    if (!state) return CSP_NO_STATE;
    auto set = m_Functions.DSTU4145SetStateParameters;
    auto get = m_Functions.DSTU4145GetStateParameters;
    CSPSecret<DSTU4145_COUPLE_VALUE_BYTES> ownS, commonS, work;
    // With a key share this also fills the state for the steps below; with a device it leaves the
    // state untouched.
    CSPResult r = CoupleOwnS(pSet, state.h, pParameters, pRecord, pKeyShare, pR, pPartyValue, ownS.b);
    if (r != CSP_OK) return r;
    // The device computed S outside the state: the state still needs the
    // parameters, and the common R that the signature is made of.
    if (!pKeyShare && (!set(state.h, pParameters, DSTU4145_KIND_PARAMETERS) ||
                       !set(state.h, pRecord, DSTU4145_KIND_RECORD) || !set(state.h, pR, DSTU4145_KIND_COUPLE_R)))
      return CSP_PARAMETERS_REJECTED;
    uint32_t uValue = 0;
    // Each step builds on the state left by the one before: the two S values are joined, the
    // signature is completed with the own party value, and then it is read out. commonS and work
    // only receive intermediate output. pSignature may already be written when the last read
    // fails, so it counts only if the result is CSP_OK.
    bool bDone = opt.DSTU4145CoupleMakeCommonSignS(state.h, ownS.b, pPeerS, commonS.b) &&
                 opt.DSTU4145CoupleMakeCommonSign(state.h, pPartyValue, work.b) &&
                 get(state.h, pSignature, DSTU4145_KIND_SIGNATURE) && get(state.h, &uValue, DSTU4145_KIND_VALUE);
    if (!bDone) return CSP_PROVIDER_FAILED;
    // The caller's record is updated only on success, so after an error it still has its earlier
    // Value.
    pRecord->Value = uValue;
    return CSP_OK;
  });
}
