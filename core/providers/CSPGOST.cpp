// GOST 28147 encryption and data protection, GOST 34.311 hashing and HMAC.

#include <stdlib.h>

#include <new>

#include "CSPInternal.h"

namespace {

// Lengths of the gamming modes go to the provider as 32 bits.
bool Fits32(DWORD dwSize) { return dwSize <= 0xFFFFFFFFUL; }

}  // namespace

// Sets the S-box and the key of a protection into the cipher state: the
// given key, or the GOST 34.311 hash of the password; without either the
// arguments are wrong.
CSPResult CSP::GOST28147ProtectionKey(HANDLE hCipher, HANDLE hHash, const BYTE* pSBox, const BYTE* pStartVector,
                                      LPCSTR pszPassword, const BYTE* pKey) {
  // Holds a key made from the password; pUseKey may point into it, so it has to outlive the call
  // that sets the key.
  CSPSecret<32> derived;
  const BYTE* pUseKey = pKey;
  // A password takes precedence, and pKey is then not looked at. The hash state must get its S-box
  // and start vector before any data, and the hash can be read only after it is finalized.
  if (pszPassword) {
    if (!m_Functions.GOST34311SetStateParameters(hHash, pSBox, GOST34311_KIND_SBOX) ||
        !m_Functions.GOST34311SetStateParameters(hHash, pStartVector ? pStartVector : kZeroStartVector,
                                                 GOST34311_KIND_START_VECTOR) ||
        !m_Functions.GOST34311HashData(reinterpret_cast<const BYTE*>(pszPassword), strlen(pszPassword), hHash) ||
        !m_Functions.GOST34311FinalizeHash(nullptr, hHash) ||
        !m_Functions.GOST34311GetStateParameters(hHash, derived.b, GOST34311_KIND_HASH))
      return CSP_PROVIDER_FAILED;
    pUseKey = derived.b;
  }
  // Both the hash and the cipher use the same S-box argument.
  if (!m_Functions.GOST28147SetStateParameters(hCipher, pSBox, GOST28147_KIND_SBOX)) return CSP_PROVIDER_FAILED;
  if (pUseKey && !m_Functions.GOST28147SetStateParameters(hCipher, pUseKey, GOST28147_KIND_KEY))
    return CSP_PROVIDER_FAILED;
  // The cipher state has the key by now, so the local copy is no longer needed.
  CSPWipe(derived.b, 32);
  return pUseKey ? CSP_OK : CSP_BAD_ARGUMENT;
}

// Encrypts the data in place and returns a 4 byte MAC of the plaintext. The cipher works on whole
// 8 byte blocks, so when the size is not a multiple of 8 the end of the last encrypted block does
// not fit into pData and goes to pPaddingTail. UnprotectData needs that tail, its length and the
// MAC to reverse this.
CSPResult CSP::ProtectData(BYTE* pData, DWORD dwSize, const BYTE* pSBox, const BYTE* pStartVector, BYTE* pMAC,
                           BYTE* pPaddingTail, DWORD* pdwPaddingLength, LPCSTR pszPassword, const BYTE* pKey) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    CSPState cipher(m_Functions.GOST28147AcquireState(), m_Functions.GOST28147ReleaseState);
    CSPState hash(m_Functions.GOST34311AcquireState(), m_Functions.GOST34311ReleaseState);
    if (!cipher || !hash) return CSP_NO_STATE;
    CSPResult rKey = GOST28147ProtectionKey(cipher.h, hash.h, pSBox, pStartVector, pszPassword, pKey);
    if (rKey != CSP_OK) return rKey;
    // Checked after the key, so a call with neither password nor key fails for that reason first.
    if (!pMAC || !pdwPaddingLength || (!pData && dwSize) || !Fits32(dwSize)) return CSP_BAD_ARGUMENT;
    // Rounds up to a multiple of 8: 13 gives 21 & ~7 = 16, and 16 stays 16.
    DWORD dwPadded = (dwSize % 8) ? (dwSize + 8) & ~static_cast<DWORD>(7) : dwSize;
    if (dwPadded != dwSize && !pPaddingTail) return CSP_BAD_ARGUMENT;
    BYTE* pBuffer = pData;
    // Padding needs more room than pData has, so the work moves to a larger buffer. calloc fills
    // the padding with zeros.
    if (dwPadded != dwSize) {
      pBuffer = static_cast<BYTE*>(calloc(dwPadded, 1));
      if (!pBuffer) return CSP_NO_STATE;
      memcpy(pBuffer, pData, dwSize);
    }
    // The order matters: the MAC is taken over the plaintext, so it has to be read out before
    // encryption overwrites the buffer. It covers dwSize bytes, without the padding, while the
    // cipher is told the number of blocks, 16 / 8 = 2 for 13 bytes.
    bool bDone = m_Functions.GOST28147GetDataMAC(pBuffer, static_cast<UINT>(dwSize), cipher.h) &&
                 m_Functions.GOST28147GetStateParameters(cipher.h, pMAC, GOST28147_KIND_MAC) &&
                 m_Functions.GOST28147EncryptDataSSMode(pBuffer, static_cast<UINT>(dwPadded / 8), cipher.h);
    if (pBuffer != pData) {
      if (bDone) {
        memcpy(pData, pBuffer, dwSize);
        // The caller's tail buffer must have room for 8 bytes, though fewer are used. For 13
        // bytes, 3 bytes of ciphertext are copied, 5 zeros follow and the length reported is 3.
        memset(pPaddingTail, 0, 8);
        memcpy(pPaddingTail, pBuffer + dwSize, dwPadded - dwSize);
      }
      // On failure the buffer may still hold plaintext, so it is wiped on both paths before it is
      // freed.
      CSPWipe(pBuffer, dwPadded);
      free(pBuffer);
    }
    if (!bDone) return CSP_PROVIDER_FAILED;
    *pdwPaddingLength = dwPadded - dwSize;
    return CSP_OK;
  });
}

// Reverses ProtectData: joins the data and tail into whole blocks, decrypts them, and computes the
// MAC over the result for comparison. The data, S-box, start vector and password or key must be
// those used for protection.
CSPResult CSP::UnprotectData(BYTE* pData, DWORD dwSize, const BYTE* pSBox, const BYTE* pStartVector, const BYTE* pMAC,
                             const BYTE* pPaddingTail, DWORD dwPaddingLength, LPCSTR pszPassword, const BYTE* pKey) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    CSPState cipher(m_Functions.GOST28147AcquireState(), m_Functions.GOST28147ReleaseState);
    CSPState hash(m_Functions.GOST34311AcquireState(), m_Functions.GOST34311ReleaseState);
    if (!cipher || !hash) return CSP_NO_STATE;
    CSPResult rKey = GOST28147ProtectionKey(cipher.h, hash.h, pSBox, pStartVector, pszPassword, pKey);
    if (rKey != CSP_OK) return rKey;
    if (!pMAC || (!pData && dwSize) || !Fits32(dwSize)) return CSP_BAD_ARGUMENT;
    DWORD dwPadded = (dwSize % 8) ? (dwSize + 8) & ~static_cast<DWORD>(7) : dwSize;
    // The tail must be the one ProtectData made for this size.
    if (dwPadded != dwSize && (!pPaddingTail || dwPaddingLength != dwPadded - dwSize)) return CSP_BAD_ARGUMENT;
    // Decrypted into a copy, so that a wrong MAC leaves the data as given.
    BYTE* pBuffer = static_cast<BYTE*>(calloc(dwPadded ? dwPadded : 1, 1));
    // calloc may return null for zero bytes, so empty input asks for one byte and null here can
    // only mean that memory ran out.
    if (!pBuffer) return CSP_NO_STATE;
    memcpy(pBuffer, pData, dwSize);
    // Puts the last block together again: for 13 bytes, the 3 tail bytes go to offsets 13 to 15.
    // Without them the final block would not decrypt to the original bytes.
    if (dwPadded != dwSize) memcpy(pBuffer + dwSize, pPaddingTail, dwPaddingLength);
    BYTE bMAC[4] = {};
    // Decryption comes first here, because the MAC belongs to the plaintext. Its length is again
    // dwSize and not the padded size, as in ProtectData.
    bool bDone = m_Functions.GOST28147DecryptDataSSMode(pBuffer, static_cast<UINT>(dwPadded / 8), cipher.h) &&
                 m_Functions.GOST28147GetDataMAC(pBuffer, static_cast<UINT>(dwSize), cipher.h) &&
                 m_Functions.GOST28147GetStateParameters(cipher.h, bMAC, GOST28147_KIND_MAC);
    CSPResult r = CSP_PROVIDER_FAILED;
    if (bDone) {
      // A mismatch gets its own code, so a caller can tell wrong data or a wrong key from a
      // provider that failed to do the work.
      if (!CSPEqual(bMAC, pMAC, 4)) {
        r = CSP_MAC_MISMATCH;
      } else {
        // Only now is the caller's buffer touched, and only the first dwSize bytes go back; the
        // padding is dropped.
        memcpy(pData, pBuffer, dwSize);
        r = CSP_OK;
      }
    }
    CSPWipe(pBuffer, dwPadded);
    free(pBuffer);
    return r;
  });
}

// Hashes one whole buffer with a state that lives for this call only. The result is 32 bytes, and
// empty data is allowed, with or without a pointer.
CSPResult CSP::GOST34311HashData(const BYTE* pData, DWORD dwSize, const BYTE* pSBox, const BYTE* pStartVector,
                                 BYTE* pHash) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pHash || (!pData && dwSize)) return CSP_BAD_ARGUMENT;
    CSPState hash(m_Functions.GOST34311AcquireState(), m_Functions.GOST34311ReleaseState);
    if (!hash) return CSP_NO_STATE;
    // Each step relies on the ones before it, and && stops at the first failure. A null start
    // vector is replaced by the zero one. FinalizeHash gets no output buffer; the hash is read
    // from the state afterwards.
    bool bDone = m_Functions.GOST34311SetStateParameters(hash.h, pSBox, GOST34311_KIND_SBOX) &&
                 m_Functions.GOST34311SetStateParameters(hash.h, pStartVector ? pStartVector : kZeroStartVector,
                                                         GOST34311_KIND_START_VECTOR) &&
                 m_Functions.GOST34311HashData(pData, dwSize, hash.h) &&
                 m_Functions.GOST34311FinalizeHash(nullptr, hash.h) &&
                 m_Functions.GOST34311GetStateParameters(hash.h, pHash, GOST34311_KIND_HASH);
    return bDone ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

// Starts a hash over data that comes in pieces: Begin once, Continue for each piece, then End. The
// caller holds the state between the calls, and End has to be called to free it unless a step
// fails.
CSPResult CSP::GOST34311HashDataBegin(const BYTE* pSBox, const BYTE* pStartVector, HANDLE* phState) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!phState) return CSP_BAD_ARGUMENT;
    HANDLE h = m_Functions.GOST34311AcquireState();
    if (!h) return CSP_NO_STATE;
    *phState = h;
    if (!m_Functions.GOST34311SetStateParameters(h, pSBox, GOST34311_KIND_SBOX) ||
        !m_Functions.GOST34311SetStateParameters(h, pStartVector ? pStartVector : kZeroStartVector,
                                                 GOST34311_KIND_START_VECTOR)) {
      // The caller gets no handle for a state that could not be set up, so it has nothing to
      // release after an error.
      m_Functions.GOST34311ReleaseState(h);
      *phState = nullptr;
      return CSP_PROVIDER_FAILED;
    }
    return CSP_OK;
  });
}

CSPResult CSP::GOST34311HashDataContinue(const BYTE* pData, DWORD dwSize, HANDLE* phState) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!phState || !*phState || (!pData && dwSize)) return CSP_BAD_ARGUMENT;
    // A state whose update failed cannot give a valid hash, so it is freed and the handle cleared.
    // A later Continue or End with that handle then returns CSP_BAD_ARGUMENT. Bad arguments, by
    // contrast, leave the state in place.
    if (!m_Functions.GOST34311HashData(pData, dwSize, *phState)) {
      m_Functions.GOST34311ReleaseState(*phState);
      *phState = nullptr;
      return CSP_PROVIDER_FAILED;
    }
    return CSP_OK;
  });
}

// Writes the 32 byte hash and gives the state back. Once a valid handle is passed, the state is
// freed on every path below, so a failed End can't be repeated.
CSPResult CSP::GOST34311HashDataEnd(BYTE* pHash, HANDLE* phState) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!phState || !*phState) return CSP_BAD_ARGUMENT;
    // A null pHash skips the hashing but not the release under it, and is reported only after
    // that.
    bool bDone = pHash && m_Functions.GOST34311FinalizeHash(nullptr, *phState) &&
                 m_Functions.GOST34311GetStateParameters(*phState, pHash, GOST34311_KIND_HASH);
    m_Functions.GOST34311ReleaseState(*phState);
    *phState = nullptr;
    if (!pHash) return CSP_BAD_ARGUMENT;
    return bDone ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

// Computes the hash again and compares all 32 bytes. Initialization and data arguments are checked
// by GOST34311HashData, so its errors come back unchanged and before the check of pHash.
CSPResult CSP::GOST34311CheckHash(const BYTE* pData, DWORD dwSize, const BYTE* pSBox, const BYTE* pStartVector,
                                  const BYTE* pHash) {
  return CSPGuarded([&]() -> CSPResult {
    CSPSecret<32> computed;
    CSPResult r = GOST34311HashData(pData, dwSize, pSBox, pStartVector, computed.b);
    if (r != CSP_OK) return r;
    if (!pHash) return CSP_BAD_ARGUMENT;
    return CSPEqual(computed.b, pHash, 32) ? CSP_OK : CSP_MAC_MISMATCH;
  });
}

// Follows the same steps as GOST34311HashData, with a key set into the state before the data. The
// key has no length argument.
CSPResult CSP::GOST34311HMAC(const BYTE* pData, DWORD dwSize, const BYTE* pSBox, const BYTE* pStartVector,
                             const BYTE* pKey, BYTE* pMAC) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    const CSPOptionalFunctions& opt = Optional();
    // These functions are optional in the provider library, so each pointer has to be tested
    // before use. One missing is enough to refuse, because a partial set could create a state and
    // then not finish or free it.
    if (!opt.GOST34311HMACAcquireState || !opt.GOST34311HMACReleaseState || !opt.GOST34311HMACSetStateParameters ||
        !opt.GOST34311HMACGetStateParameters || !opt.GOST34311HMACUpdateData || !opt.GOST34311HMACFinalizeDataMac)
      return CSP_PROVIDER_FAILED;
    if (!pKey || !pMAC || (!pData && dwSize)) return CSP_BAD_ARGUMENT;
    CSPState mac(opt.GOST34311HMACAcquireState(), opt.GOST34311HMACReleaseState);
    if (!mac) return CSP_NO_STATE;
    bool bDone = opt.GOST34311HMACSetStateParameters(mac.h, pSBox, GOST34311HMAC_KIND_SBOX) &&
                 opt.GOST34311HMACSetStateParameters(mac.h, pStartVector ? pStartVector : kZeroStartVector,
                                                     GOST34311HMAC_KIND_START_VECTOR) &&
                 opt.GOST34311HMACSetStateParameters(mac.h, pKey, GOST34311HMAC_KIND_KEY) &&
                 opt.GOST34311HMACUpdateData(pData, dwSize, mac.h) && opt.GOST34311HMACFinalizeDataMac(mac.h) &&
                 opt.GOST34311HMACGetStateParameters(mac.h, pMAC, GOST34311HMAC_KIND_MAC);
    return bDone ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

// Recomputes the 32 byte MAC and compares it, the same way GOST34311CheckHash does for a plain
// hash.
CSPResult CSP::GOST34311CheckHMAC(const BYTE* pData, DWORD dwSize, const BYTE* pSBox, const BYTE* pStartVector,
                                  const BYTE* pKey, const BYTE* pMAC) {
  return CSPGuarded([&]() -> CSPResult {
    CSPSecret<32> computed;
    CSPResult r = GOST34311HMAC(pData, dwSize, pSBox, pStartVector, pKey, computed.b);
    if (r != CSP_OK) return r;
    if (!pMAC) return CSP_BAD_ARGUMENT;
    return CSPEqual(computed.b, pMAC, 32) ? CSP_OK : CSP_MAC_MISMATCH;
  });
}

// Takes the hash from one of two sources: computed from pData when there is any, otherwise from
// the key device in the set. The S-box and start vector play no part in the device case.
CSPResult CSP::GOST34311HashKeyDataWithParams(AlgorithmParameterSet* pSet, const BYTE* pData, DWORD dwBits,
                                              const BYTE* pSBox, const BYTE* pStartVector, BYTE* pHash) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet) return CSP_BAD_ARGUMENT;
    // The length arrives in bits and the hash function takes bytes: 512 becomes 64.
    if (pData) return GOST34311HashData(pData, dwBits / 8, pSBox, pStartVector, pHash);
    // No data and no device is a missing parameter, which has a different code from a device that
    // is there but fails.
    if (!pSet->pKeyDevice) return CSP_NO_PARAMETER;
    return pSet->pKeyDevice->GetKeyDataValue(pHash) ? CSP_OK : CSP_KEY_DEVICE_FAILED;
  });
}

// The common part of the one-shot calls: a fresh state, then S-box, key and IV, then pfnMode over
// pData in place. The mode function is the only difference between them. It does not check
// initialization, so callers must do that first.
CSPResult CSP::GOST28147Crypt(BYTE* pData, DWORD dwSize, const BYTE* pSBox, const BYTE* pKey, const BYTE* pIV,
                              decltype(&::GOST28147EncryptDataGMode) pfnMode) {
  if (!pKey || !pIV || (!pData && dwSize) || !Fits32(dwSize)) return CSP_BAD_ARGUMENT;
  CSPState cipher(m_Functions.GOST28147AcquireState(), m_Functions.GOST28147ReleaseState);
  if (!cipher) return CSP_NO_STATE;
  // The parameters must all be in the state before the mode runs, as it takes nothing but the
  // data, its length and the state.
  bool bDone = m_Functions.GOST28147SetStateParameters(cipher.h, pSBox, GOST28147_KIND_SBOX) &&
               m_Functions.GOST28147SetStateParameters(cipher.h, pKey, GOST28147_KIND_KEY) &&
               m_Functions.GOST28147SetStateParameters(cipher.h, pIV, GOST28147_KIND_IV) &&
               pfnMode(pData, static_cast<UINT>(dwSize), cipher.h);
  return bDone ? CSP_OK : CSP_PROVIDER_FAILED;
}

// Serves for decryption as well: this mode adds a key stream that depends only on the key and IV,
// so a second run with the same values restores the data.
CSPResult CSP::GOST28147EncryptDataGMode(BYTE* pData, DWORD dwSize, const BYTE* pSBox, const BYTE* pKey,
                                         const BYTE* pIV) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    return GOST28147Crypt(pData, dwSize, pSBox, pKey, pIV, m_Functions.GOST28147EncryptDataGMode);
  });
}

// With feedback the two directions differ, because the key stream depends on the ciphertext, so
// decryption has a mode function of its own.
CSPResult CSP::GOST28147DecryptDataGOFB(BYTE* pData, DWORD dwSize, const BYTE* pSBox, const BYTE* pKey,
                                        const BYTE* pIV) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    return GOST28147Crypt(pData, dwSize, pSBox, pKey, pIV, m_Functions.GOST28147DecryptDataGOFBMode);
  });
}

// Encryption in a gamming mode with a key and IV drawn first where asked.
CSPResult CSP::GOST28147CryptNew(AlgorithmParameterSet* pSet, BYTE* pData, DWORD dwSize, const BYTE* pSBox,
                                 BYTE* pKey, BYTE* pIV, BOOL bGenerateKey, BOOL bGenerateIV,
                                 decltype(&::GOST28147EncryptDataGMode) pfnMode) {
  if (!IsInitialized()) return CSP_NOT_INITIALIZED;
  if (!pSet || !pKey || !pIV) return CSP_BAD_ARGUMENT;
  CSPResult r = CSP_OK;
  // Drawn straight into the caller's buffers, 32 bytes of key and 8 of IV, because the caller
  // needs both to decrypt later. A buffer whose flag is off is used as given.
  if (bGenerateKey) r = GenerateRandomWithParams(pSet, pKey, 32);
  if (r == CSP_OK && bGenerateIV) r = GenerateRandomWithParams(pSet, pIV, 8);
  // Without this return, a failed draw would let data be encrypted under whatever the buffers
  // held.
  if (r != CSP_OK) return r;
  // The data pointer and size are checked only in here, so a call refused for them has already
  // replaced the key and IV it was asked to draw.
  return GOST28147Crypt(pData, dwSize, pSBox, pKey, pIV, pfnMode);
}

CSPResult CSP::GOST28147EncryptDataGModeNewKeyWithParams(AlgorithmParameterSet* pSet, BYTE* pData, DWORD dwSize,
                                                         const BYTE* pSBox, BYTE* pKey, BYTE* pIV) {
  return CSPGuarded([&]() -> CSPResult {
    return GOST28147CryptNew(pSet, pData, dwSize, pSBox, pKey, pIV, TRUE, TRUE, m_Functions.GOST28147EncryptDataGMode);
  });
}

CSPResult CSP::GOST28147EncryptDataGOFBNewKeyWithParams(AlgorithmParameterSet* pSet, BYTE* pData, DWORD dwSize,
                                                        const BYTE* pSBox, BYTE* pKey, BYTE* pIV) {
  return CSPGuarded([&]() -> CSPResult {
    return GOST28147CryptNew(pSet, pData, dwSize, pSBox, pKey, pIV, TRUE, TRUE,
                             m_Functions.GOST28147EncryptDataGOFBMode);
  });
}

// Lets the caller choose which of the two is drawn, for example to keep one key over several
// messages while each gets a new IV.
CSPResult CSP::GOST28147EncryptDataGOFBExWithParams(AlgorithmParameterSet* pSet, BYTE* pData, DWORD dwSize,
                                                    const BYTE* pSBox, BYTE* pKey, BYTE* pIV, BOOL bGenerateKey,
                                                    BOOL bGenerateIV) {
  return CSPGuarded([&]() -> CSPResult {
    return GOST28147CryptNew(pSet, pData, dwSize, pSBox, pKey, pIV, bGenerateKey, bGenerateIV,
                             m_Functions.GOST28147EncryptDataGOFBMode);
  });
}

// Prepares a context that holds a copy of the cipher state, so that data can then be processed in
// pieces. On success the caller owns the context and hands it to one of the release calls; on
// failure *ppContext is not written.
CSPResult CSP::GOST28147Begin(const BYTE* pSBox, const BYTE* pKey, const BYTE* pIV, GOST28147Context** ppContext) {
  if (!ppContext) return CSP_BAD_ARGUMENT;
  CSPState cipher(m_Functions.GOST28147AcquireState(), m_Functions.GOST28147ReleaseState);
  if (!cipher) return CSP_NO_STATE;
  bool bDone = m_Functions.GOST28147SetStateParameters(cipher.h, pSBox, GOST28147_KIND_SBOX);
  // Key and IV are set as a pair.
  if (bDone && pKey && pIV)
    bDone = m_Functions.GOST28147SetStateParameters(cipher.h, pKey, GOST28147_KIND_KEY) &&
            m_Functions.GOST28147SetStateParameters(cipher.h, pIV, GOST28147_KIND_IV);
  if (!bDone) return CSP_PROVIDER_FAILED;
  GOST28147Context* pContext = new (std::nothrow) GOST28147Context;
  if (!pContext) return CSP_NO_STATE;
  // The provider's own state is released when cipher goes out of scope, so the bytes are copied
  // out first. From here on the calls pass bState to the provider in its place, and bState must be
  // able to hold GOST28147_STATE_SIZE bytes.
  memcpy(pContext->bState, cipher.h, GOST28147_STATE_SIZE);
  *ppContext = pContext;
  return CSP_OK;
}

CSPResult CSP::GOST28147EncryptDataBeginWithParams(AlgorithmParameterSet* pSet, const BYTE* pSBox, BYTE* pKey,
                                                   BYTE* pIV, BOOL bGenerate, GOST28147Context** ppContext) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet) return CSP_BAD_ARGUMENT;
    // Drawing needs both buffers, since the new values are returned in them. With one flag for
    // both, either the two are drawn or neither is.
    if (pKey && pIV && bGenerate) {
      CSPResult r = GenerateRandomWithParams(pSet, pKey, 32);
      if (r == CSP_OK) r = GenerateRandomWithParams(pSet, pIV, 8);
      if (r != CSP_OK) return r;
    }
    return GOST28147Begin(pSBox, pKey, pIV, ppContext);
  });
}

// The context holds only S-box, key and IV, not a mode, so both modes begin alike. The mode is
// chosen by the continue function called later.
CSPResult CSP::GOST28147EncryptDataGOFBBeginWithParams(AlgorithmParameterSet* pSet, const BYTE* pSBox, BYTE* pKey,
                                                       BYTE* pIV, BOOL bGenerate, GOST28147Context** ppContext) {
  return GOST28147EncryptDataBeginWithParams(pSet, pSBox, pKey, pIV, bGenerate, ppContext);
}

CSPResult CSP::GOST28147EncryptDataBeginExWithParams(AlgorithmParameterSet* pSet, const BYTE* pSBox, BYTE* pKey,
                                                     BYTE* pIV, BOOL bGenerateKey, BOOL bGenerateIV,
                                                     GOST28147Context** ppContext) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet) return CSP_BAD_ARGUMENT;
    // Exactly one of the two is to be drawn; comparing with 0 first makes TRUE and any other
    // nonzero value count the same. The one asked for must have a buffer, and the begin call then
    // gets FALSE so that it doesn't replace the value supplied by the caller.
    if ((bGenerateKey != 0) != (bGenerateIV != 0)) {
      CSPResult r = bGenerateKey ? (pKey ? GenerateRandomWithParams(pSet, pKey, 32) : CSP_BAD_ARGUMENT)
                                 : (pIV ? GenerateRandomWithParams(pSet, pIV, 8) : CSP_BAD_ARGUMENT);
      if (r != CSP_OK) return r;
      return GOST28147EncryptDataBeginWithParams(pSet, pSBox, pKey, pIV, FALSE, ppContext);
    }
    // Both flags agree here, so either can stand for the two.
    return GOST28147EncryptDataBeginWithParams(pSet, pSBox, pKey, pIV, bGenerateKey, ppContext);
  });
}

// Never draws anything, as decryption needs the key and IV of the encryption; that is why both are
// const here.
CSPResult CSP::GOST28147DecryptDataBeginWithParams(AlgorithmParameterSet* pSet, const BYTE* pSBox, const BYTE* pKey,
                                                   const BYTE* pIV, GOST28147Context** ppContext) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet) return CSP_BAD_ARGUMENT;
    return GOST28147Begin(pSBox, pKey, pIV, ppContext);
  });
}

// Runs the gamming mode over one piece with the context's state, which carries the position from
// piece to piece. Given a value, it sets the position first, so that this piece uses the key
// stream from there. The caller must have checked initialization.
CSPResult CSP::GOST28147SetGamma(BYTE* pData, DWORD dwSize, ULONGLONG* pqwValue, GOST28147Context* pContext) {
  if (!pContext || (!pData && dwSize) || !Fits32(dwSize)) return CSP_BAD_ARGUMENT;
  if (pqwValue) {
    DWORD dwValue = *pqwValue;
    if (!m_Functions.GOST28147SetStateParameters(pContext->bState, &dwValue, GOST28147_KIND_POSITION))
      return CSP_PROVIDER_FAILED;
  }
  return m_Functions.GOST28147EncryptDataGMode(pData, static_cast<UINT>(dwSize), pContext->bState)
             ? CSP_OK
             : CSP_PROVIDER_FAILED;
}

CSPResult CSP::GOST28147EncryptDataContinueWithParams(AlgorithmParameterSet* pSet, BYTE* pData, DWORD dwSize,
                                                      GOST28147Context* pContext) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet) return CSP_BAD_ARGUMENT;
    // No position is passed, so the piece goes on where the last one stopped. Pieces have to come
    // in the same order on both sides.
    return GOST28147SetGamma(pData, dwSize, nullptr, pContext);
  });
}

// The key stream is added the same way in both directions, so this forwards to encryption.
CSPResult CSP::GOST28147DecryptDataContinueWithParams(AlgorithmParameterSet* pSet, BYTE* pData, DWORD dwSize,
                                                      GOST28147Context* pContext) {
  return GOST28147EncryptDataContinueWithParams(pSet, pData, dwSize, pContext);
}

// Unlike the continue call, this one places its piece at qwValue. Despite the ending in its name
// it does not free the context, which still has to go to a release call.
CSPResult CSP::GOST28147EncryptDataEndWithParams(AlgorithmParameterSet* pSet, BYTE* pData, DWORD dwSize,
                                                 ULONGLONG qwValue, GOST28147Context* pContext) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet) return CSP_BAD_ARGUMENT;
    return GOST28147SetGamma(pData, dwSize, &qwValue, pContext);
  });
}

CSPResult CSP::GOST28147DecryptDataEndWithParams(AlgorithmParameterSet* pSet, BYTE* pData, DWORD dwSize,
                                                 ULONGLONG qwValue, GOST28147Context* pContext) {
  return GOST28147EncryptDataEndWithParams(pSet, pData, dwSize, qwValue, pContext);
}

CSPResult CSP::GOST28147Release(GOST28147Context** ppContext) {
  // No context means nothing to do, and that counts as success.
  if (!ppContext || !*ppContext) return CSP_OK;
  // The state contains the key, so it is overwritten while the memory still belongs to the
  // context.
  CSPWipe((*ppContext)->bState, GOST28147_STATE_SIZE);
  delete *ppContext;
  return CSP_OK;
}

// The parameter set is not used, so null is accepted here, while the begin and continue calls
// refuse it.
CSPResult CSP::GOST28147ReleaseEncryptStateWithParams(AlgorithmParameterSet*, GOST28147Context** ppContext) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    return GOST28147Release(ppContext);
  });
}

// Encryption and decryption contexts have the same contents, so one release serves both.
CSPResult CSP::GOST28147ReleaseDecryptStateWithParams(AlgorithmParameterSet* pSet, GOST28147Context** ppContext) {
  return GOST28147ReleaseEncryptStateWithParams(pSet, ppContext);
}

// Continues in the feedback mode on a context from one of the begin calls. The feedback is kept in
// bState between pieces, so one context must stay with one message and one direction.
CSPResult CSP::GOST28147EncryptDataGOFBContinue(BYTE* pData, DWORD dwSize, GOST28147Context* pContext) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pContext || (!pData && dwSize) || !Fits32(dwSize)) return CSP_BAD_ARGUMENT;
    return m_Functions.GOST28147EncryptDataGOFBMode(pData, static_cast<UINT>(dwSize), pContext->bState)
               ? CSP_OK
               : CSP_PROVIDER_FAILED;
  });
}

// Must be used for data encrypted with feedback; running the encrypting function again would feed
// back the wrong bytes and would not restore the text.
CSPResult CSP::GOST28147DecryptDataGOFBContinue(BYTE* pData, DWORD dwSize, GOST28147Context* pContext) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pContext || (!pData && dwSize) || !Fits32(dwSize)) return CSP_BAD_ARGUMENT;
    return m_Functions.GOST28147DecryptDataGOFBMode(pData, static_cast<UINT>(dwSize), pContext->bState)
               ? CSP_OK
               : CSP_PROVIDER_FAILED;
  });
}
