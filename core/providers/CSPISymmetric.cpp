// CSPI: TDEA, AES and RC2 encryption, the TDEA and AES MACs, DES key parity
// and the PKCS#12 and PBKDF2 derivations.

#include "CSPIInternal.h"

namespace {

// The accepted bit counts also serve as the parameter kind when an AES key is set on a state, so a
// value let through here reaches the provider unchanged.
bool ValidAESBits(DWORD dwBits) { return dwBits == 128 || dwBits == 192 || dwBits == 256; }

// (length + block) rounded down to the block, for lengths off the block.
DWORD PaddedLength(DWORD dwLength, DWORD dwBlock) {
  // With a block of 8, a length of 13 gives 21 / 8 = 2 blocks, so 16. A length of 16 has no
  // remainder and stays 16, and 0 stays 0, so no extra block is added to data that already fits.
  return dwLength % dwBlock ? (dwLength + dwBlock) / dwBlock * dwBlock : dwLength;
}

// A cipher state of the provider with its key and IV set, handed to the
// caller.
template <class Acquire, class Release, class Set>
CSPResult BeginCipherState(Acquire acquire, Release release, Set set, const BYTE* pKey, UINT uKeyKind,
                           const BYTE* pIV, UINT uIVKind, HANDLE* phState) {
  // The wrapper holds the new state together with its release function, so the early returns below
  // need no release call of their own.
  CSPIState s(acquire(), release);
  if (!s) return CSP_NO_STATE;
  // The key goes in before the IV, and a failure of either leaves *phState unwritten. The caller
  // gets a handle only for a state that is ready to use.
  if (!set(s.h, pKey, uKeyKind) || !set(s.h, pIV, uIVKind)) return CSP_PROVIDER_FAILED;
  *phState = s.Detach();
  // After Detach the caller owns the handle and must end the stream through the matching release
  // method, unless a failing continue call has already released it.
  return CSP_OK;
}

// Releases the caller's cipher state when one is held.
template <class Release>
CSPResult ReleaseCipherState(Release release, HANDLE* phState) {
  // A null pointer or an already null handle is accepted. Since the handle is cleared after the
  // release, a second call finds null and does nothing.
  if (phState && *phState) release(*phState);
  if (phState) *phState = nullptr;
  return CSP_OK;
}

}  // namespace

// Gives each of the 8 key bytes odd parity, as DES keys expect. Bits 1 to 7 hold key material and
// stay as they are; only bit 0 changes. It handles one 8-byte DES key, so a TDEA key needs three
// calls.
void CSPI::SetDESKeyParity(BYTE* pKey) {
  if (!pKey) return;
  for (int i = 0; i < 8; ++i) {
    BYTE b = BYTE(pKey[i] | 1);
    // XOR over bits 1 to 7 leaves 1 when an odd number of them is set.
    BYTE ones = 0;
    for (int k = 1; k < 8; ++k) ones ^= BYTE((b >> k) & 1);
    // Bit 0 becomes the inverse of that XOR. For 0x06 two upper bits are set, ones is 0 and the
    // byte becomes 0x07 with three bits set; for 0x03 one upper bit is set, ones is 1 and the byte
    // becomes 0x02.
    pKey[i] = BYTE((b & 0xFE) | (ones ^ 1));
  }
}

// One-shot block encryption with the zero-padding tail (encryption) or
// data followed by the tail (decryption).
CSPResult CSPI::TDEACrypt(BYTE* pData, DWORD dwLength, const BYTE* pKey, const BYTE* pIV, BYTE* pTail,
                          DWORD* pdwTailLength, const BYTE* pInTail, DWORD dwInTailLength, bool bEncrypt) {
  // Initialization is not checked here, so the public methods do that before they call in.
  if (!pData || !pKey || !pIV || !FitsUINT(dwLength)) return CSP_BAD_ARGUMENT;
  // The ciphertext is as long as the padded data, but pData has room for dwLength bytes only. The
  // surplus travels in the tail: 13 bytes pad to 16, so 13 ciphertext bytes return in pData and 3
  // in pTail.
  DWORD dwPadded = PaddedLength(dwLength, 8);
  // Encryption needs somewhere to put the tail, even when it turns out empty. Decryption needs
  // exactly the tail that encryption produced: 3 bytes for a length of 13, and 0 for a length of
  // 16, where pInTail may be null.
  if (bEncrypt ? (!pTail || !pdwTailLength) : (dwInTailLength != dwPadded - dwLength || (dwInTailLength && !pInTail)))
    return CSP_BAD_ARGUMENT;
  CSPIState s(m_Functions.TDEAAcquireState(), m_Functions.TDEAReleaseState);
  if (!s) return CSP_NO_STATE;
  // Key and IV go into the same state through the same call, told apart by the kind argument.
  if (!m_Functions.TDEASetStateParameters(s.h, pKey, INTL_TDEA_KEY) ||
      !m_Functions.TDEASetStateParameters(s.h, pIV, INTL_TDEA_IV))
    return CSP_PROVIDER_FAILED;
  // The work is done on a copy of the padded size, since pData may be too short for the last
  // block. On encryption nothing here fills the bytes past dwLength, so the zero padding depends
  // on the buffer starting out zeroed.
  CSPISecretBuffer buffer(dwPadded);
  memcpy(buffer.p, pData, dwLength);
  // Data and tail are joined again, because CBC can decrypt the last block only when all of its
  // bytes are present.
  if (!bEncrypt && dwInTailLength) memcpy(buffer.p + dwLength, pInTail, dwInTailLength);
  // The mode functions count in 8-byte blocks, not bytes; dwPadded is a multiple of 8, so the
  // division loses nothing.
  BOOL ok = bEncrypt ? m_Functions.TDEAEncryptDataCBCMode(buffer.p, UINT(dwPadded / 8), s.h)
                     : m_Functions.TDEADecryptDataCBCMode(buffer.p, UINT(dwPadded / 8), s.h);
  // Leaving before the copy back means that pData still holds its input when the provider fails.
  if (!ok) return CSP_PROVIDER_FAILED;
  memcpy(pData, buffer.p, dwLength);
  if (bEncrypt) {
    // The whole 8-byte block is cleared first, so pTail must hold 8 bytes even when fewer are
    // used, and the bytes after the tail read as zero.
    memset(pTail, 0, 8);
    memcpy(pTail, buffer.p + dwLength, dwPadded - dwLength);
    *pdwTailLength = dwPadded - dwLength;
  }
  // On decryption the padding bytes stay behind in the buffer: only dwLength bytes were copied
  // back, so the caller gets the original length without stripping anything.
  return CSP_OK;
}

// Follows the same steps as TDEACrypt with 16-byte blocks. The tail can therefore be up to 15
// bytes long, and pTail must hold 16.
CSPResult CSPI::AESCrypt(BYTE* pData, DWORD dwLength, const BYTE* pKey, DWORD dwKeyBits, const BYTE* pIV, BYTE* pTail,
                         DWORD* pdwTailLength, const BYTE* pInTail, DWORD dwInTailLength, bool bEncrypt) {
  if (!ValidAESBits(dwKeyBits) || !pData || !pKey || !pIV || !FitsUINT(dwLength)) return CSP_BAD_ARGUMENT;
  // A length of 20 pads to 32, which leaves a tail of 12 bytes; a length of 32 leaves none.
  DWORD dwPadded = PaddedLength(dwLength, 16);
  if (bEncrypt ? (!pTail || !pdwTailLength) : (dwInTailLength != dwPadded - dwLength || (dwInTailLength && !pInTail)))
    return CSP_BAD_ARGUMENT;
  CSPIState s(m_Functions.AESAcquireState(), m_Functions.AESReleaseState);
  if (!s) return CSP_NO_STATE;
  // For AES the key's bit count is itself the kind argument, so the provider learns the key size
  // from it. TDEA passes a fixed kind instead.
  if (!m_Functions.AESSetStateParameters(s.h, pKey, UINT(dwKeyBits)) ||
      !m_Functions.AESSetStateParameters(s.h, pIV, INTL_AES_IV))
    return CSP_PROVIDER_FAILED;
  // As in TDEACrypt, the zero padding on encryption comes from the buffer's initial contents, not
  // from a write in this method.
  CSPISecretBuffer buffer(dwPadded);
  memcpy(buffer.p, pData, dwLength);
  if (!bEncrypt && dwInTailLength) memcpy(buffer.p + dwLength, pInTail, dwInTailLength);
  BOOL ok = bEncrypt ? m_Functions.AESEncryptDataCBCMode(buffer.p, UINT(dwPadded / 16), s.h)
                     : m_Functions.AESDecryptDataCBCMode(buffer.p, UINT(dwPadded / 16), s.h);
  // pData is overwritten only after the provider has succeeded.
  if (!ok) return CSP_PROVIDER_FAILED;
  memcpy(pData, buffer.p, dwLength);
  if (bEncrypt) {
    // Clears a full AES block so that the bytes beyond *pdwTailLength are zero, not left over from
    // the caller.
    memset(pTail, 0, 16);
    memcpy(pTail, buffer.p + dwLength, dwPadded - dwLength);
    *pdwTailLength = dwPadded - dwLength;
  }
  return CSP_OK;
}

// With bGenerate set, pKey and pIV are outputs that receive 24 and 8 random bytes, which the
// caller needs for decryption. Otherwise they are inputs and are only read.
CSPResult CSPI::TDEAEncryptDataCBCWithParams(AlgorithmParameterSet* pSet, BYTE* pData, DWORD dwLength, BYTE* pKey,
                                             BYTE* pIV, BOOL bGenerate, BYTE* pTail, DWORD* pdwTailLength) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet || !pKey || !pIV) return CSP_BAD_ARGUMENT;
    // The draws come before TDEACrypt checks the data and tail arguments, so a call refused there
    // has already replaced the caller's key and IV.
    if (bGenerate && (Draw(pSet, pKey, 24) != CSP_OK || Draw(pSet, pIV, 8) != CSP_OK)) return CSP_NO_RANDOM;
    return TDEACrypt(pData, dwLength, pKey, pIV, pTail, pdwTailLength, nullptr, 0, true);
  });
}

// Encrypts under a fresh two-key TDEA key. pKey must hold the full 24 bytes although only 16 of
// them are random.
CSPResult CSPI::TDEAEncryptDataCBCNewTwoKeyWithParams(AlgorithmParameterSet* pSet, BYTE* pData, DWORD dwLength,
                                                      BYTE* pKey, BYTE* pIV, BYTE* pTail, DWORD* pdwTailLength) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet || !pKey || !pIV) return CSP_BAD_ARGUMENT;
    if (Draw(pSet, pKey, 16) != CSP_OK || Draw(pSet, pIV, 8) != CSP_OK) return CSP_NO_RANDOM;
    // The third DES key repeats the first: bytes 0 to 7 are copied to 16 to 23. This gives the
    // 24-byte layout that the key setter takes.
    memcpy(pKey + 16, pKey, 8);
    // FALSE keeps the callee from drawing again, which would overwrite the two-key layout just
    // built with 24 independent bytes.
    return TDEAEncryptDataCBCWithParams(pSet, pData, dwLength, pKey, pIV, FALSE, pTail, pdwTailLength);
  });
}

// Reverses the one-shot encryption in place. dwLength is the original data length, and pTail with
// dwTailLength must be the values the encryption returned; any other tail length is refused by
// TDEACrypt.
CSPResult CSPI::TDEADecryptDataCBC(BYTE* pData, DWORD dwLength, const BYTE* pKey, const BYTE* pIV, const BYTE* pTail,
                                   DWORD dwTailLength) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    return TDEACrypt(pData, dwLength, pKey, pIV, nullptr, nullptr, pTail, dwTailLength, false);
  });
}

// Draws a two-key TDEA key and an IV into the caller's buffers and computes an 8-byte MAC with
// them. The caller must keep all three, as TDEACheckDataMAC needs them to repeat the computation.
CSPResult CSPI::TDEAGetDataMACNewKeyWithParams(AlgorithmParameterSet* pSet, const BYTE* pData, DWORD dwLength,
                                               BYTE* pKey, BYTE* pIV, BYTE* pMAC) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet || !pKey || !pIV) return CSP_BAD_ARGUMENT;
    if (Draw(pSet, pKey, 16) != CSP_OK || Draw(pSet, pIV, 8) != CSP_OK) return CSP_NO_RANDOM;
    // Same two-key layout as in the encryption with a new key: the first 8 bytes come again as the
    // last 8.
    memcpy(pKey + 16, pKey, 8);
    // Null data is allowed when the length is 0. This check follows the draws, so a refusal here
    // still leaves a new key and IV in the caller's buffers.
    if (!pMAC || (!pData && dwLength) || !FitsUINT(dwLength)) return CSP_BAD_ARGUMENT;
    CSPIState s(m_Functions.TDEAAcquireState(), m_Functions.TDEAReleaseState);
    if (!s) return CSP_NO_STATE;
    // Only the key is set on the state; the IV is handed straight to the MAC call, unlike in CBC
    // encryption.
    if (!m_Functions.TDEASetStateParameters(s.h, pKey, INTL_TDEA_KEY) ||
        !m_Functions.TDEAGetDataMAC(pData, pIV, UINT(dwLength), s.h, pMAC))
      return CSP_PROVIDER_FAILED;
    return CSP_OK;
  });
}

// Computes the MAC again from the given key and IV and compares it with the expected one.
// CSP_MAC_MISMATCH means that the computation worked but the values differ, while a provider fault
// gives CSP_PROVIDER_FAILED.
CSPResult CSPI::TDEACheckDataMAC(const BYTE* pData, DWORD dwLength, const BYTE* pKey, const BYTE* pIV,
                                 const BYTE* pMAC) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if ((!pData && dwLength) || !pKey || !pIV || !pMAC || !FitsUINT(dwLength)) return CSP_BAD_ARGUMENT;
    CSPIState s(m_Functions.TDEAAcquireState(), m_Functions.TDEAReleaseState);
    if (!s) return CSP_NO_STATE;
    BYTE mac[8];
    if (!m_Functions.TDEASetStateParameters(s.h, pKey, INTL_TDEA_KEY) ||
        !m_Functions.TDEAGetDataMAC(pData, pIV, UINT(dwLength), s.h, mac))
      return CSP_PROVIDER_FAILED;
    // All 8 bytes must agree; a shortened MAC cannot be checked with this method.
    return CSPIEqual(mac, pMAC, 8) ? CSP_OK : CSP_MAC_MISMATCH;
  });
}

// pKey receives dwKeyBits / 8 random bytes, for example 32 for a 256-bit key, and pIV receives 16.
// Both must be kept for AESDecryptDataCBC, together with the tail.
CSPResult CSPI::AESEncryptDataCBCNewKeyWithParams(AlgorithmParameterSet* pSet, BYTE* pData, DWORD dwLength, BYTE* pKey,
                                                  DWORD dwKeyBits, BYTE* pIV, BYTE* pTail, DWORD* pdwTailLength) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    // The key size is checked before the draw because it decides how many bytes are written into
    // pKey.
    if (!pSet || !pKey || !pIV || !ValidAESBits(dwKeyBits)) return CSP_BAD_ARGUMENT;
    if (Draw(pSet, pKey, dwKeyBits / 8) != CSP_OK || Draw(pSet, pIV, 16) != CSP_OK) return CSP_NO_RANDOM;
    return AESCrypt(pData, dwLength, pKey, dwKeyBits, pIV, pTail, pdwTailLength, nullptr, 0, true);
  });
}

// Takes the tail returned by the encryption as input. The two null arguments are the tail outputs,
// which AESCrypt demands only when it encrypts.
CSPResult CSPI::AESDecryptDataCBC(BYTE* pData, DWORD dwLength, const BYTE* pKey, DWORD dwKeyBits, const BYTE* pIV,
                                  const BYTE* pTail, DWORD dwTailLength) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    return AESCrypt(pData, dwLength, pKey, dwKeyBits, pIV, nullptr, nullptr, pTail, dwTailLength, false);
  });
}

CSPResult CSPI::AESMAC(const BYTE* pData, DWORD dwLength, const BYTE* pKey, DWORD dwKeyBits, const BYTE* pIV,
                       DWORD dwIVBits, BYTE* pMAC) {
  // The cap of 128 bits limits the IV copy below to 16 bytes. Initialization is left to the two
  // public callers.
  if (!ValidAESBits(dwKeyBits) || (!pData && dwLength) || !pKey || !pIV || !pMAC || !FitsUINT(dwLength) ||
      dwIVBits == 0 || dwIVBits > 128)
    return CSP_BAD_ARGUMENT;
  CSPIState s(m_Functions.AESAcquireState(), m_Functions.AESReleaseState);
  if (!s) return CSP_NO_STATE;
  // The structure starts zeroed, so a short IV is followed by zeros: with 96 bits, 12 bytes are
  // copied and the rest of bIV stays 0.
  IntlAESMACParameters mp = {};
  memcpy(mp.bIV, pIV, dwIVBits / 8);
  mp.dwIVBits = uint32_t(dwIVBits);
  mp.dwMode = INTL_AES_MAC_CBC;
  // The key is set first, then the MAC parameters with mode and IV, and only then is the data
  // processed. The output is requested at 128 bits, so pMAC must hold 16 bytes.
  if (!m_Functions.AESSetStateParameters(s.h, pKey, UINT(dwKeyBits)) ||
      !m_Functions.AESSetStateParameters(s.h, &mp, INTL_AES_MAC_PARAMETERS) ||
      !m_Functions.AESGetDataMAC(pData, UINT(dwLength), pMAC, 128, s.h))
    return CSP_PROVIDER_FAILED;
  return CSP_OK;
}

// Generates the key and IV into the caller's buffers and leaves the computation to AESMAC, the
// same routine the check uses, so both sides treat the IV length alike.
CSPResult CSPI::AESGetDataMACNewKeyWithParams(AlgorithmParameterSet* pSet, const BYTE* pData, DWORD dwLength,
                                              BYTE* pKey, DWORD dwKeyBits, BYTE* pIV, DWORD dwIVBits, BYTE* pMAC) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    // AESMAC repeats the size checks, but they are needed here too, since both sizes set how many
    // random bytes are written before it runs.
    if (!pSet || !pKey || !pIV || !ValidAESBits(dwKeyBits) || dwIVBits == 0 || dwIVBits > 128) return CSP_BAD_ARGUMENT;
    if (Draw(pSet, pKey, dwKeyBits / 8) != CSP_OK || Draw(pSet, pIV, dwIVBits / 8) != CSP_OK) return CSP_NO_RANDOM;
    return AESMAC(pData, dwLength, pKey, dwKeyBits, pIV, dwIVBits, pMAC);
  });
}

// Recomputes the MAC into a local buffer. Errors from AESMAC pass through unchanged, so a mismatch
// is reported only after a successful computation.
CSPResult CSPI::AESCheckDataMAC(const BYTE* pData, DWORD dwLength, const BYTE* pKey, DWORD dwKeyBits, const BYTE* pIV,
                                DWORD dwIVBits, const BYTE* pMAC) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pMAC) return CSP_BAD_ARGUMENT;
    BYTE mac[16];
    CSPResult r = AESMAC(pData, dwLength, pKey, dwKeyBits, pIV, dwIVBits, mac);
    if (r != CSP_OK) return r;
    // AESMAC produces the full 128 bits, so pMAC must supply 16 bytes.
    return CSPIEqual(mac, pMAC, 16) ? CSP_OK : CSP_MAC_MISMATCH;
  });
}

// ---- Streaming CBC ---------------------------------------------------------

CSPResult CSPI::CipherContinue(BYTE* pData, UINT uLength, HANDLE* phState, UINT uBlock,
                               BOOL (*pfnMode)(BYTE*, UINT, HANDLE), BOOL (*pfnRelease)(HANDLE)) {
  // These first two checks return without touching the state. The failures after them end the
  // stream.
  if (!IsInitialized()) return CSP_NOT_INITIALIZED;
  if (!phState || !*phState) return CSP_BAD_ARGUMENT;
  CSPResult r = CSP_OK;
  // There is no padding or tail in streaming: with a block of 8, a length of 24 is 3 blocks and 20
  // is refused. The caller has to collect whole blocks between calls.
  if (uLength % uBlock || (!pData && uLength)) {
    r = CSP_BAD_ARGUMENT;
  } else if (!pfnMode(pData, uLength / uBlock, *phState)) {
    r = CSP_PROVIDER_FAILED;
  }
  if (r != CSP_OK) {
    // After a failure the state is released and the handle cleared, so the stream cannot go on
    // from a doubtful position. A later continue call gets CSP_BAD_ARGUMENT, and a later release
    // call does nothing.
    pfnRelease(*phState);
    *phState = nullptr;
  }
  return r;
}

// Starts a TDEA stream, with a new key and IV if bGenerate is set. The caller then passes whole
// blocks to the continue method and ends with the release method.
CSPResult CSPI::TDEAEncryptDataBeginWithParams(AlgorithmParameterSet* pSet, BYTE* pKey, BYTE* pIV, BOOL bGenerate,
                                               HANDLE* phState) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet || !pKey || !pIV || !phState) return CSP_BAD_ARGUMENT;
    if (bGenerate) {
      if (Draw(pSet, pKey, 24) != CSP_OK || Draw(pSet, pIV, 8) != CSP_OK) return CSP_NO_RANDOM;
      // The parity is set in the caller's own buffer, one 8-byte DES key at a time, so the key
      // returned is exactly the key put into the state.
      for (int i = 0; i < 3; ++i) SetDESKeyParity(pKey + 8 * i);
    }
    // A state with key and IV set is the same for both directions; the continue method called
    // later decides whether it encrypts or decrypts.
    return TDEADecryptDataBegin(pKey, pIV, phState);
  });
}

// Also serves as the second half of the encryption start, so a change to the setup here affects
// both directions.
CSPResult CSPI::TDEADecryptDataBegin(const BYTE* pKey, const BYTE* pIV, HANDLE* phState) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pKey || !pIV || !phState) return CSP_BAD_ARGUMENT;
    return BeginCipherState(m_Functions.TDEAAcquireState, m_Functions.TDEAReleaseState,
                            m_Functions.TDEASetStateParameters, pKey, INTL_TDEA_KEY, pIV, INTL_TDEA_IV, phState);
  });
}

// Encrypts whole 8-byte blocks in place. On failure CipherContinue releases the state through the
// release function passed along with the mode.
CSPResult CSPI::TDEAEncryptDataContinue(BYTE* pData, UINT uLength, HANDLE* phState) {
  return CSPIGuarded([&] {
    return CipherContinue(pData, uLength, phState, 8, m_Functions.TDEAEncryptDataCBCMode, m_Functions.TDEAReleaseState);
  });
}
// Differs from the encrypting method only in the mode function, so the caller must stay with one
// of the two for the whole stream.
CSPResult CSPI::TDEADecryptDataContinue(BYTE* pData, UINT uLength, HANDLE* phState) {
  return CSPIGuarded([&] {
    return CipherContinue(pData, uLength, phState, 8, m_Functions.TDEADecryptDataCBCMode, m_Functions.TDEAReleaseState);
  });
}
// Ends a stream and clears the caller's handle. It succeeds as well when the handle is already
// null, for instance after a failed continue call.
CSPResult CSPI::TDEAReleaseEncryptState(HANDLE* phState) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    return ReleaseCipherState(m_Functions.TDEAReleaseState, phState);
  });
}
// Both directions use the same kind of state, so one release path is enough.
CSPResult CSPI::TDEAReleaseDecryptState(HANDLE* phState) { return TDEAReleaseEncryptState(phState); }

// AES counterpart of the TDEA stream start. A generated key takes dwKeyBits / 8 bytes and the IV
// 16, and the state setup is shared with decryption.
CSPResult CSPI::AESEncryptDataBeginWithParams(AlgorithmParameterSet* pSet, BYTE* pKey, DWORD dwKeyBits, BYTE* pIV,
                                              BOOL bGenerate, HANDLE* phState) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet || !pKey || !pIV || !phState || !ValidAESBits(dwKeyBits)) return CSP_BAD_ARGUMENT;
    if (bGenerate && (Draw(pSet, pKey, dwKeyBits / 8) != CSP_OK || Draw(pSet, pIV, 16) != CSP_OK)) return CSP_NO_RANDOM;
    return AESDecryptDataBegin(pKey, dwKeyBits, pIV, phState);
  });
}

// The key size is checked here as well, because this method is also called directly and passes the
// size on as the provider's key kind.
CSPResult CSPI::AESDecryptDataBegin(const BYTE* pKey, DWORD dwKeyBits, const BYTE* pIV, HANDLE* phState) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pKey || !pIV || !phState || !ValidAESBits(dwKeyBits)) return CSP_BAD_ARGUMENT;
    return BeginCipherState(m_Functions.AESAcquireState, m_Functions.AESReleaseState,
                            m_Functions.AESSetStateParameters, pKey, UINT(dwKeyBits), pIV, INTL_AES_IV, phState);
  });
}

// Works like the TDEA method with 16-byte blocks: 48 bytes are 3 blocks, while 40 bytes are
// refused and end the stream.
CSPResult CSPI::AESEncryptDataContinue(BYTE* pData, UINT uLength, HANDLE* phState) {
  return CSPIGuarded([&] {
    return CipherContinue(pData, uLength, phState, 16, m_Functions.AESEncryptDataCBCMode, m_Functions.AESReleaseState);
  });
}
CSPResult CSPI::AESDecryptDataContinue(BYTE* pData, UINT uLength, HANDLE* phState) {
  return CSPIGuarded([&] {
    return CipherContinue(pData, uLength, phState, 16, m_Functions.AESDecryptDataCBCMode, m_Functions.AESReleaseState);
  });
}
// Accepts any AES state made by this class, so it can also drop a GCM stream that is given up
// before its tag is read.
CSPResult CSPI::AESReleaseEncryptState(HANDLE* phState) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    return ReleaseCipherState(m_Functions.AESReleaseState, phState);
  });
}
CSPResult CSPI::AESReleaseDecryptState(HANDLE* phState) { return AESReleaseEncryptState(phState); }

// ---- GCM -------------------------------------------------------------------

CSPResult CSPI::GCMBegin(const BYTE* pKey, DWORD dwKeyBits, const BYTE* pIV, DWORD dwIVLength, const BYTE* pAAD,
                         DWORD dwAADLength, HANDLE* phState) {
  // An empty IV is refused, while empty additional data may come with a null pointer. The callers
  // have already checked initialization.
  if (!pKey || !pIV || !phState || !ValidAESBits(dwKeyBits) || dwIVLength == 0 || (!pAAD && dwAADLength))
    return CSP_BAD_ARGUMENT;
  CSPIState s(m_Functions.AESAcquireState(), m_Functions.AESReleaseState);
  if (!s) return CSP_NO_STATE;
  // The structure carries pointers to the caller's IV and additional data, not copies, along with
  // 64-bit lengths.
  IntlAESGCMParameters gp = {pIV, uint64_t(dwIVLength), pAAD, uint64_t(dwAADLength)};
  // The key comes before the GCM parameters. If either step fails, *phState is left as it was.
  if (!m_Functions.AESSetStateParameters(s.h, pKey, UINT(dwKeyBits)) ||
      !m_Functions.AESSetStateParameters(s.h, &gp, INTL_AES_GCM_PARAMETERS))
    return CSP_PROVIDER_FAILED;
  *phState = s.Detach();
  return CSP_OK;
}

// Key, IV and additional data can each be generated or supplied independently. Generated values
// are written to the caller's buffers, since the decrypting side needs the same ones.
CSPResult CSPI::AESEncryptDataGCMBeginWithParams(AlgorithmParameterSet* pSet, BYTE* pKey, DWORD dwKeyBits, BYTE* pIV,
                                                 DWORD dwIVLength, BYTE* pAAD, DWORD dwAADLength, BOOL bGenerateKey,
                                                 BOOL bGenerateIV, BOOL bGenerateAAD, HANDLE* phState) {
  return CSPIGuarded([&]() -> CSPResult {
    // GCM is optional in the provider, so its entry point is tested first. A provider without it
    // gives CSP_PROVIDER_FAILED before the other arguments are looked at or random data is drawn.
    if (!Optional().AESEncryptDataGCMMode) return CSP_PROVIDER_FAILED;
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet || !pKey || !pIV || !phState || !ValidAESBits(dwKeyBits) || (!pAAD && dwAADLength))
      return CSP_BAD_ARGUMENT;
    // A request to generate additional data with a null pAAD is ignored, not refused. A failed
    // draw can leave the earlier buffers already filled.
    if ((bGenerateKey && Draw(pSet, pKey, dwKeyBits / 8) != CSP_OK) ||
        (bGenerateIV && Draw(pSet, pIV, dwIVLength) != CSP_OK) ||
        (bGenerateAAD && pAAD && Draw(pSet, pAAD, dwAADLength) != CSP_OK))
      return CSP_NO_RANDOM;
    return GCMBegin(pKey, dwKeyBits, pIV, dwIVLength, pAAD, dwAADLength, phState);
  });
}

// Needs the same key, IV and additional data as the encryption; anything else leads to a different
// tag at the end.
CSPResult CSPI::AESDecryptDataGCMBegin(const BYTE* pKey, DWORD dwKeyBits, const BYTE* pIV, DWORD dwIVLength,
                                       const BYTE* pAAD, DWORD dwAADLength, HANDLE* phState) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!Optional().AESDecryptDataGCMMode) return CSP_PROVIDER_FAILED;
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    return GCMBegin(pKey, dwKeyBits, pIV, dwIVLength, pAAD, dwAADLength, phState);
  });
}

// One function type serves both directions, so the decrypting mode is passed as the encrypting
// type as well.
CSPResult CSPI::GCMContinue(BYTE* pData, UINT uLength, HANDLE* phState, PFN_AESEncryptDataGCMMode pfnMode) {
  if (!pfnMode) return CSP_PROVIDER_FAILED;
  if (!IsInitialized()) return CSP_NOT_INITIALIZED;
  if (!phState || !*phState) return CSP_BAD_ARGUMENT;
  // The length is passed in bytes and need not be a multiple of 16, unlike in CBC streaming. Null
  // data with a length and a provider failure are treated alike: the state is released and the
  // handle cleared.
  if ((!pData && uLength) || !pfnMode(pData, uLength, *phState)) {
    m_Functions.AESReleaseState(*phState);
    *phState = nullptr;
    return CSP_PROVIDER_FAILED;
  }
  return CSP_OK;
}

// Finishes a GCM stream in either direction by reading the tag from the state. No comparison
// happens here: CSP_OK says only that the tag was obtained, so a decrypting caller has to compare
// pTag with the tag it received.
CSPResult CSPI::GCMEnd(BYTE* pTag, HANDLE* phState) {
  auto pfnGet = Optional().AESGetStateParameters;
  if (!pfnGet) return CSP_PROVIDER_FAILED;
  if (!IsInitialized()) return CSP_NOT_INITIALIZED;
  if (!phState || !*phState) return CSP_BAD_ARGUMENT;
  bool ok = pTag && pfnGet(*phState, pTag, INTL_AES_GCM_TAG);
  CSPResult r = !pTag ? CSP_BAD_ARGUMENT : ok ? CSP_OK : CSP_PROVIDER_FAILED;
  // Once the earlier checks are passed the state is released in every case, even with a null pTag,
  // so a failed end call cannot be repeated.
  m_Functions.AESReleaseState(*phState);
  *phState = nullptr;
  return r;
}

CSPResult CSPI::AESEncryptDataGCMContinue(BYTE* pData, UINT uLength, HANDLE* phState) {
  return CSPIGuarded([&] { return GCMContinue(pData, uLength, phState, Optional().AESEncryptDataGCMMode); });
}
CSPResult CSPI::AESDecryptDataGCMContinue(BYTE* pData, UINT uLength, HANDLE* phState) {
  return CSPIGuarded([&] { return GCMContinue(pData, uLength, phState, Optional().AESDecryptDataGCMMode); });
}
CSPResult CSPI::AESEncryptDataGCMEnd(BYTE* pTag, HANDLE* phState) {
  return CSPIGuarded([&] { return GCMEnd(pTag, phState); });
}
CSPResult CSPI::AESDecryptDataGCMEnd(BYTE* pTag, HANDLE* phState) {
  return CSPIGuarded([&] { return GCMEnd(pTag, phState); });
}

// ---- Password-based --------------------------------------------------------

CSPResult CSPI::GenerateSalt(AlgorithmParameterSet* pSet, BYTE* pSalt, DWORD dwSaltLength, BOOL bGenerate) {
  // Does nothing and reports success unless generation is requested for a non-empty buffer. A
  // failure keeps the random source's own code, whereas Draw would turn it into CSP_NO_RANDOM.
  if (bGenerate && pSalt && dwSaltLength) return GenerateRandomWithParams(pSet, pSalt, dwSaltLength);
  return CSP_OK;
}

// PKCS#12 PBE with RC2 or TDEA in CBC and PKCS#5 padding; the buffer holds
// the padded length on encryption.
CSPResult CSPI::PKCS12Crypt(BYTE* pBuffer, DWORD* pdwLength, DWORD dwKeyLength, const BYTE* pPassword,
                            DWORD dwPasswordLength, const BYTE* pSalt, DWORD dwSaltLength, DWORD dwIterations,
                            bool bRC2, bool bEncrypt, DWORD dwPaddedLength) {
  // The optional functions are called below without a null test, so each caller must check the
  // ones its cipher and direction use.
  const CSPIOptionalFunctions& o = Optional();
  if (!FitsUINT(dwPasswordLength) || !FitsUINT(dwSaltLength) || !FitsUINT(dwIterations)) return CSP_BAD_ARGUMENT;
  // RC2 keys may take up to 128 bytes, the limit the RC2 callers enforce on dwKeyLength. TDEA uses
  // the first 24.
  CSPISecret<128> key;
  CSPISecret<8> iv;
  // Key and IV come from two separate derivations over the same password, salt and iteration
  // count. Only the RC2 key derivation takes a key length.
  BOOL derived = bRC2 ? o.PKCS12PBKDFRC2DeriveKey(pPassword, UINT(dwPasswordLength), pSalt, UINT(dwSaltLength),
                                                  UINT(dwIterations), UINT(dwKeyLength), key.b) &&
                            o.PKCS12PBKDFRC2DeriveIV(pPassword, UINT(dwPasswordLength), pSalt, UINT(dwSaltLength),
                                                     UINT(dwIterations), iv.b)
                      : o.PKCS12PBKDFTDESDeriveKey(pPassword, UINT(dwPasswordLength), pSalt, UINT(dwSaltLength),
                                                   UINT(dwIterations), key.b) &&
                            o.PKCS12PBKDFTDESDeriveIV(pPassword, UINT(dwPasswordLength), pSalt, UINT(dwSaltLength),
                                                      UINT(dwIterations), iv.b);
  if (!derived) return CSP_PROVIDER_FAILED;
  if (bEncrypt) {
    // The pad value equals the number of bytes added, from 1 to 8. For 13 bytes padded to 16,
    // three bytes of 3 are appended; for 16 bytes padded to 24, eight bytes of 8.
    BYTE pad = BYTE(dwPaddedLength - *pdwLength);
    memset(pBuffer + *pdwLength, pad, pad);
  }
  DWORD dwLength = bEncrypt ? dwPaddedLength : *pdwLength;
  if (bRC2) {
    CSPIState s(o.RC2AcquireState(), o.RC2ReleaseState);
    if (!s) return CSP_NO_STATE;
    // RC2 takes its effective strength and its key length as separate settings, both set here from
    // dwKeyLength ahead of the key: 5 bytes give 40 bits, 16 bytes give 128.
    uint32_t bits = uint32_t(dwKeyLength * 8), length = uint32_t(dwKeyLength);
    if (!o.RC2SetStateParameters(s.h, &bits, INTL_RC2_EFFECTIVE_BITS) ||
        !o.RC2SetStateParameters(s.h, &length, INTL_RC2_KEY_LENGTH) ||
        !o.RC2SetStateParameters(s.h, key.b, INTL_RC2_KEY) || !o.RC2SetStateParameters(s.h, iv.b, INTL_RC2_IV))
      return CSP_PROVIDER_FAILED;
    BOOL ok = bEncrypt ? o.RC2EncryptDataCBCMode(pBuffer, UINT(dwLength / 8), s.h)
                       : o.RC2DecryptDataCBCMode(pBuffer, UINT(dwLength / 8), s.h);
    if (!ok) return CSP_PROVIDER_FAILED;
  } else {
    DWORD dwTail = 0;
    BYTE tail[8];
    // The length is already a multiple of 8, so the tail stays empty. The two tail variables exist
    // because TDEACrypt insists on them when encrypting.
    CSPResult r = TDEACrypt(pBuffer, dwLength, key.b, iv.b, tail, &dwTail, nullptr, 0, bEncrypt);
    if (r != CSP_OK) return r;
  }
  // The length grows only after success. On decryption it still includes the padding, which the
  // public methods remove.
  if (bEncrypt) *pdwLength = dwPaddedLength;
  return CSP_OK;
}

CSPResult CSPI::PKCS12PBEEncryptRC2WithParams(AlgorithmParameterSet* pSet, BYTE* pBuffer, DWORD* pdwLength,
                                              DWORD dwCapacity, DWORD dwKeyLength, const BYTE* pPassword,
                                              DWORD dwPasswordLength, BYTE* pSalt, DWORD dwSaltLength,
                                              BOOL bGenerateSalt, DWORD dwIterations) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    const CSPIOptionalFunctions& o = Optional();
    // All the functions PKCS12Crypt will use are tested up front, so a missing one is reported
    // before the buffer or the salt changes.
    if (!o.PKCS12PBKDFRC2DeriveKey || !o.PKCS12PBKDFRC2DeriveIV || !o.RC2AcquireState || !o.RC2SetStateParameters ||
        !o.RC2EncryptDataCBCMode || !o.RC2ReleaseState)
      return CSP_PROVIDER_FAILED;
    if (!pSet || !pBuffer || !pdwLength) return CSP_BAD_ARGUMENT;
    // PKCS#5 padding adds at least one byte, so this rounds up past the length: 13 gives 21 / 8 *
    // 8 = 16, and 16 gives 24.
    DWORD dwPadded = (*pdwLength + 8) / 8 * 8;
    // When the buffer is too small, *pdwLength returns the size needed. This happens before the
    // salt is generated, so the caller can retry with a larger buffer and an unchanged salt.
    if (dwPadded > dwCapacity) {
      *pdwLength = dwPadded;
      return CSP_BAD_ARGUMENT;
    }
    if (dwKeyLength == 0 || dwKeyLength > 128) return CSP_BAD_ARGUMENT;
    CSPResult r = GenerateSalt(pSet, pSalt, dwSaltLength, bGenerateSalt);
    if (r != CSP_OK) return r;
    return PKCS12Crypt(pBuffer, pdwLength, dwKeyLength, pPassword, dwPasswordLength, pSalt, dwSaltLength, dwIterations,
                       true, true, dwPadded);
  });
}

CSPResult CSPI::PKCS12PBEDecryptRC2(BYTE* pBuffer, DWORD* pdwLength, DWORD dwKeyLength, const BYTE* pPassword,
                                    DWORD dwPasswordLength, const BYTE* pSalt, DWORD dwSaltLength,
                                    DWORD dwIterations) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    const CSPIOptionalFunctions& o = Optional();
    if (!o.PKCS12PBKDFRC2DeriveKey || !o.PKCS12PBKDFRC2DeriveIV || !o.RC2AcquireState || !o.RC2SetStateParameters ||
        !o.RC2DecryptDataCBCMode || !o.RC2ReleaseState)
      return CSP_PROVIDER_FAILED;
    if (!pBuffer || !pdwLength || dwKeyLength == 0 || dwKeyLength > 128) return CSP_BAD_ARGUMENT;
    if (*pdwLength < 16 || *pdwLength % 8) return CSP_BAD_ARGUMENT;
    // The padded length argument is 0 because it is read only when encrypting.
    CSPResult r = PKCS12Crypt(pBuffer, pdwLength, dwKeyLength, pPassword, dwPasswordLength, pSalt, dwSaltLength,
                              dwIterations, true, false, 0);
    if (r != CSP_OK) return r;
    BYTE pad = pBuffer[*pdwLength - 1];
    // A wrong password shows as a bad pad; the pad bytes must all agree.
    if (pad == 0 || pad > 8) return CSP_PROVIDER_FAILED;
    // The loop walks back from the last byte. A buffer ending in 3, 3, 3 loses 3 bytes of length.
    // On a bad pad the length stays as it was, but the buffer has already been decrypted in place.
    for (BYTE i = 1; i <= pad; ++i)
      if (pBuffer[*pdwLength - i] != pad) return CSP_PROVIDER_FAILED;
    *pdwLength -= pad;
    return CSP_OK;
  });
}

CSPResult CSPI::PKCS12PBEEncryptTDESWithParams(AlgorithmParameterSet* pSet, BYTE* pBuffer, DWORD* pdwLength,
                                               DWORD dwCapacity, const BYTE* pPassword, DWORD dwPasswordLength,
                                               BYTE* pSalt, DWORD dwSaltLength, BOOL bGenerateSalt,
                                               DWORD dwIterations) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    const CSPIOptionalFunctions& o = Optional();
    if (!o.PKCS12PBKDFTDESDeriveKey || !o.PKCS12PBKDFTDESDeriveIV) return CSP_PROVIDER_FAILED;
    if (!pSet || !pBuffer || !pdwLength) return CSP_BAD_ARGUMENT;
    // Same rounding as for RC2, so a full block of padding follows data that already ends on a
    // block boundary.
    DWORD dwPadded = (*pdwLength + 8) / 8 * 8;
    if (dwPadded > dwCapacity) {
      *pdwLength = dwPadded;
      return CSP_BAD_ARGUMENT;
    }
    // Drawn only after the capacity check, and written to the caller's buffer because decryption
    // needs the same salt.
    CSPResult r = GenerateSalt(pSet, pSalt, dwSaltLength, bGenerateSalt);
    if (r != CSP_OK) return r;
    // 24 is the TDEA key size in bytes; the TDEA branch of PKCS12Crypt does not read it.
    return PKCS12Crypt(pBuffer, pdwLength, 24, pPassword, dwPasswordLength, pSalt, dwSaltLength, dwIterations, false,
                       true, dwPadded);
  });
}

CSPResult CSPI::PKCS12PBEDecryptTDES(BYTE* pBuffer, DWORD* pdwLength, const BYTE* pPassword, DWORD dwPasswordLength,
                                     const BYTE* pSalt, DWORD dwSaltLength, DWORD dwIterations) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    const CSPIOptionalFunctions& o = Optional();
    if (!o.PKCS12PBKDFTDESDeriveKey || !o.PKCS12PBKDFTDESDeriveIV) return CSP_PROVIDER_FAILED;
    if (!pBuffer || !pdwLength || *pdwLength < 16 || *pdwLength % 8) return CSP_BAD_ARGUMENT;
    CSPResult r = PKCS12Crypt(pBuffer, pdwLength, 24, pPassword, dwPasswordLength, pSalt, dwSaltLength, dwIterations,
                              false, false, 0);
    if (r != CSP_OK) return r;
    BYTE pad = pBuffer[*pdwLength - 1];
    if (pad <= 8) *pdwLength -= pad;
    return CSP_OK;
  });
}

// Derives a 20-byte HMAC key from password and salt, then computes HMAC-SHA1 over the data. pMAC
// must hold 20 bytes, and a generated salt is returned in pSalt for the later check.
CSPResult CSPI::PKCS12GetDataMACWithParams(AlgorithmParameterSet* pSet, const BYTE* pData, DWORD dwLength,
                                           const BYTE* pPassword, DWORD dwPasswordLength, BYTE* pSalt,
                                           DWORD dwSaltLength, BOOL bGenerateSalt, DWORD dwIterations, BYTE* pMAC) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    auto pfn = Optional().PKCS12PBKDFSHA1DeriveHMACKey;
    // The HMAC support is tested along with the derivation, before a salt is drawn that could not
    // be used.
    if (!pfn || !Optional().SHA1HMACAcquireState) return CSP_PROVIDER_FAILED;
    if (!pSet || !pMAC || !FitsUINT(dwPasswordLength) || !FitsUINT(dwSaltLength)) return CSP_BAD_ARGUMENT;
    CSPResult r = GenerateSalt(pSet, pSalt, dwSaltLength, bGenerateSalt);
    if (r != CSP_OK) return r;
    CSPISecret<20> key;
    if (!pfn(pPassword, UINT(dwPasswordLength), pSalt, UINT(dwSaltLength), UINT(dwIterations), key.b))
      return CSP_PROVIDER_FAILED;
    return SHA1HMAC(pData, dwLength, key.b, pMAC);
  });
}

// Repeats the MAC computation with the stored salt and compares all 20 bytes. Errors from the
// computation, such as a missing initialization, come back unchanged.
CSPResult CSPI::PKCS12CheckDataMAC(const BYTE* pData, DWORD dwLength, const BYTE* pPassword, DWORD dwPasswordLength,
                                   const BYTE* pSalt, DWORD dwSaltLength, DWORD dwIterations, const BYTE* pMAC) {
  return CSPIGuarded([&]() -> CSPResult {
    // The computing method demands a parameter set, though no random data is drawn here, so the
    // default one fills the place.
    AlgorithmParameterSet set = DefaultSet();
    CSPISecret<20> mac;
    // The cast drops const only to fit the shared signature: with FALSE for generation,
    // GenerateSalt returns without writing to the salt.
    CSPResult r = PKCS12GetDataMACWithParams(&set, pData, dwLength, pPassword, dwPasswordLength,
                                             const_cast<BYTE*>(pSalt), dwSaltLength, FALSE, dwIterations, mac.b);
    if (r != CSP_OK) return r;
    if (!pMAC) return CSP_BAD_ARGUMENT;
    return CSPIEqual(mac.b, pMAC, 20) ? CSP_OK : CSP_MAC_MISMATCH;
  });
}

CSPResult CSPI::PKCS12GetDataMACSHAWithParams(AlgorithmParameterSet* pSet, const BYTE* pData, DWORD dwLength,
                                              DWORD dwHashBits, const BYTE* pPassword, DWORD dwPasswordLength,
                                              BYTE* pSalt, DWORD dwSaltLength, BOOL bGenerateSalt, DWORD dwIterations,
                                              BYTE* pMAC) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    auto pfn = Optional().PKCS12PBKDFSHADeriveHMACKey;
    if (!pfn) return CSP_PROVIDER_FAILED;
    // 64 bytes is the size of a SHA-512 digest and of the key buffer below, so this bound keeps
    // the derived key inside it: 512 / 8 = 64 just fits.
    if (!pSet || !pMAC || dwHashBits / 8 > 64 || !FitsUINT(dwPasswordLength) || !FitsUINT(dwSaltLength))
      return CSP_BAD_ARGUMENT;
    CSPResult r = GenerateSalt(pSet, pSalt, dwSaltLength, bGenerateSalt);
    if (r != CSP_OK) return r;
    CSPISecret<64> key;
    if (!pfn(UINT(dwHashBits), pPassword, UINT(dwPasswordLength), pSalt, UINT(dwSaltLength), UINT(dwIterations), key.b))
      return CSP_PROVIDER_FAILED;
    // The same dwHashBits selects both the key derivation and the HMAC, so the two cannot use
    // different hash sizes.
    return SHAGetDataHMAC(pData, dwLength, dwHashBits, key.b, pMAC);
  });
}

CSPResult CSPI::PKCS12CheckDataMACSHA(const BYTE* pData, DWORD dwLength, DWORD dwHashBits, const BYTE* pPassword,
                                      DWORD dwPasswordLength, const BYTE* pSalt, DWORD dwSaltLength,
                                      DWORD dwIterations, const BYTE* pMAC) {
  return CSPIGuarded([&]() -> CSPResult {
    AlgorithmParameterSet set = DefaultSet();
    // Sized for the largest accepted hash; shorter ones fill only the front part.
    CSPISecret<64> mac;
    CSPResult r = PKCS12GetDataMACSHAWithParams(&set, pData, dwLength, dwHashBits, pPassword, dwPasswordLength,
                                                const_cast<BYTE*>(pSalt), dwSaltLength, FALSE, dwIterations, mac.b);
    if (r != CSP_OK) return r;
    if (!pMAC) return CSP_BAD_ARGUMENT;
    // Compares only the bytes the chosen hash produces, for example 32 for 256 bits. The caller
    // must pass the same dwHashBits as when the MAC was made.
    return CSPIEqual(mac.b, pMAC, dwHashBits / 8) ? CSP_OK : CSP_MAC_MISMATCH;
  });
}

// Derives a key whose length is not a parameter, so pKey must be large enough for what the
// provider's function writes.
CSPResult CSPI::PBKDF2IDeriveKeyWithParams(AlgorithmParameterSet* pSet, const BYTE* pPassword, DWORD dwPasswordLength,
                                           BYTE* pSalt, DWORD dwSaltLength, BOOL bGenerateSalt, DWORD dwIterations,
                                           BYTE* pKey) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    auto pfn = Optional().PBKDF2IDeriveKey;
    if (!pfn) return CSP_PROVIDER_FAILED;
    if (!pSet || !pKey || !FitsUINT(dwPasswordLength) || !FitsUINT(dwSaltLength)) return CSP_BAD_ARGUMENT;
    // The salt must be in place before the derivation reads it. A generated one goes back to the
    // caller, who needs it to derive the same key again.
    CSPResult r = GenerateSalt(pSet, pSalt, dwSaltLength, bGenerateSalt);
    if (r != CSP_OK) return r;
    return pfn(pPassword, UINT(dwPasswordLength), pSalt, UINT(dwSaltLength), UINT(dwIterations), pKey)
               ? CSP_OK
               : CSP_PROVIDER_FAILED;
  });
}

// Lets the caller choose the hash size and the key length, which are passed on to the provider
// without further range checks beyond fitting a UINT for the key length.
CSPResult CSPI::PBKDF2SHADeriveKeyWithParams(AlgorithmParameterSet* pSet, const BYTE* pPassword,
                                             DWORD dwPasswordLength, DWORD dwHashBits, BYTE* pSalt, DWORD dwSaltLength,
                                             BOOL bGenerateSalt, DWORD dwIterations, DWORD dwKeyLength, BYTE* pKey) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    auto pfn = Optional().PBKDF2SHADeriveKey;
    if (!pfn) return CSP_PROVIDER_FAILED;
    if (!pSet || !pKey || !FitsUINT(dwPasswordLength) || !FitsUINT(dwSaltLength) || !FitsUINT(dwKeyLength))
      return CSP_BAD_ARGUMENT;
    CSPResult r = GenerateSalt(pSet, pSalt, dwSaltLength, bGenerateSalt);
    if (r != CSP_OK) return r;
    return pfn(pPassword, UINT(dwPasswordLength), UINT(dwHashBits), pSalt, UINT(dwSaltLength), UINT(dwIterations),
               UINT(dwKeyLength), pKey)
               ? CSP_OK
               : CSP_PROVIDER_FAILED;
  });
}
