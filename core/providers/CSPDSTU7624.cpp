// DSTU 7624 block cipher and its modes, DSTU 7624 data protection, and the
// DSTU 8845 stream cipher.

#include "CSPInternal.h"

namespace {

// The entries in CSPOptionalFunctions can be null, so the four state functions are tested together
// before a state is made or changed. The mode functions are not covered here, and each caller
// tests the one it needs on its own.
bool HasState7624(const CSPOptionalFunctions& o) {
  return o.DSTU7624AcquireState && o.DSTU7624ReleaseState && o.DSTU7624SetStateParameters &&
         o.DSTU7624GetStateParameters;
}

// Same test for the stream cipher's four state functions; DSTU8845EncryptData is tested separately
// where it is called.
bool HasState8845(const CSPOptionalFunctions& o) {
  return o.DSTU8845AcquireState && o.DSTU8845ReleaseState && o.DSTU8845SetStateParameters &&
         o.DSTU8845GetStateParameters;
}

// Smallest multiple of dwBlock that holds dwSize bytes. With a block of 16, 20 gives 35 / 16 * 16
// = 32, 32 stays 32 and 0 stays 0. dwBlock must not be zero, which is why the callers check the
// block size first.
DWORD RoundUp(DWORD dwSize, DWORD dwBlock) { return (dwSize + dwBlock - 1) / dwBlock * dwBlock; }

// Releases the caller's state, when one is held, through the provider's
// release entry.
template <class Release>
CSPResult ReleaseHeldState(Release pfnRelease, HANDLE* phState) {
  // A missing release entry is reported as a failure even when the caller holds no state.
  if (!pfnRelease) return CSP_PROVIDER_FAILED;
  // A null phState or an empty handle counts as success. As the handle is cleared after the
  // release, a second call on the same variable does nothing.
  if (phState && *phState) {
    pfnRelease(*phState);
    *phState = nullptr;
  }
  return CSP_OK;
}

// The outcome of a step on the caller's state: a failed step releases it.
template <class Release>
CSPResult KeptIfDone(bool bDone, Release pfnRelease, HANDLE* phState) {
  // The step has already run by the time this function is entered, because its result is the
  // argument. On success the handle stays with the caller for the next chunk.
  if (bDone) return CSP_OK;
  // Neither the release pointer nor the handle is checked here, so callers must have tested both.
  // Clearing the handle tells the caller that the state is gone and that a new one has to be
  // acquired.
  pfnRelease(*phState);
  *phState = nullptr;
  return CSP_PROVIDER_FAILED;
}

}  // namespace

// Key and IV are both drawn through GenerateRandomWithParams from the same pSet, key first. A null
// pKey or pIV means that part is not wanted, and with both null the call succeeds without
// generating anything.
CSPResult CSP::DSTU7624GenerateKeyWithParams(AlgorithmParameterSet* pSet, BYTE* pKey, DWORD dwKeySize, BYTE* pIV,
                                             DWORD dwIVSize) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet) return CSP_BAD_ARGUMENT;
    CSPResult r = CSP_OK;
    if (pKey) r = GenerateRandomWithParams(pSet, pKey, dwKeySize);
    // The IV is drawn only if the key step succeeded or was skipped, so the first error is the one
    // returned.
    if (r == CSP_OK && pIV) r = GenerateRandomWithParams(pSet, pIV, dwIVSize);
    return r;
  });
}

// Builds a state by acquiring a bare handle and then setting its parameters one at a time. On
// success the caller owns the handle and passes it to DSTU7624ReleaseState. *phState is written
// only on success and its earlier value is not looked at, so a state already held there should be
// released first.
CSPResult CSP::DSTU7624AcquireState(const BYTE* pSBox, const BYTE* pKey, DWORD dwKeySize, const BYTE* pIV,
                                    DWORD dwBlockSize, HANDLE* phState) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    const CSPOptionalFunctions& o = Optional();
    if (!HasState7624(o)) return CSP_PROVIDER_FAILED;
    if (!phState || !pKey) return CSP_BAD_ARGUMENT;
    HANDLE h = o.DSTU7624AcquireState();
    if (!h) return CSP_NO_STATE;
    // Callers give sizes in bytes while the state takes bits: a 16-byte block becomes 128 and a
    // 32-byte key becomes 256.
    DWORD dwBlockBits = dwBlockSize * 8, dwKeyBits = dwKeySize * 8;
    auto set = o.DSTU7624SetStateParameters;
    // The && chain fixes the order and stops at the first failure. The key and IV are passed as
    // bare pointers with no length, so the block and key sizes are set before them. A null pSBox
    // or pIV skips its step and still counts as done.
    bool bDone = (!pSBox || set(h, pSBox, DSTU7624_KIND_SBOX)) && set(h, &dwBlockBits, DSTU7624_KIND_BLOCK_BITS) &&
                 set(h, &dwKeyBits, DSTU7624_KIND_KEY_BITS) && set(h, pKey, DSTU7624_KIND_KEY) &&
                 (!pIV || set(h, pIV, DSTU7624_KIND_IV));
    if (!bDone) {
      // The handle has not reached the caller yet, so a half-configured state has to be released
      // here or it would leak.
      o.DSTU7624ReleaseState(h);
      return CSP_PROVIDER_FAILED;
    }
    *phState = h;
    return CSP_OK;
  });
}

// Safe to call with an empty handle: ReleaseHeldState then reports success and releases nothing.
CSPResult CSP::DSTU7624ReleaseState(HANDLE* phState) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    return ReleaseHeldState(Optional().DSTU7624ReleaseState, phState);
  });
}

// One-shot mode: a state from the arguments, the mode function over the
// data (length in bytes or bits as `dwUnit` says), the state released.
CSPResult CSP::DSTU7624Mode(BYTE* pData, DWORD dwSize, const BYTE* pSBox, const BYTE* pKey, DWORD dwKeySize,
                            const BYTE* pIV, DWORD dwBlockSize, decltype(&::DSTU7624EncryptDataCTRMode) pfnMode,
                            DWORD dwUnit) {
  if (!IsInitialized()) return CSP_NOT_INITIALIZED;
  // The mode function is tested before a state is acquired, so an unsupported mode fails without
  // any setup work.
  if (!pfnMode || !HasState7624(Optional())) return CSP_PROVIDER_FAILED;
  // A null pData is accepted when dwSize is zero; the mode function is then still called with a
  // zero length.
  if (!pData && dwSize) return CSP_BAD_ARGUMENT;
  HANDLE h = nullptr;
  // The public entries call this from inside CSPGuarded, and DSTU7624AcquireState enters
  // CSPGuarded again, so the guard has to allow nesting.
  CSPResult r = DSTU7624AcquireState(pSBox, pKey, dwKeySize, pIV, dwBlockSize, &h);
  if (r != CSP_OK) return r;
  CSPState state(h, Optional().DSTU7624ReleaseState);
  // dwUnit scales the byte count to what the mode function expects. For 20 bytes, the ECB callers
  // pass 1 and the function gets 20, while the CTR, OFB and XTS callers pass 8 and it gets 160.
  return pfnMode(pData, dwSize * dwUnit, h) ? CSP_OK : CSP_PROVIDER_FAILED;
}

// Runs a mode over one more chunk with a state the caller keeps between calls. The key and IV are
// not set again, so the chunk is processed with the state as the previous call left it.
CSPResult CSP::DSTU7624StateMode(BYTE* pData, DWORD dwSize, HANDLE* phState,
                                 decltype(&::DSTU7624EncryptDataCTRMode) pfnMode) {
  if (!IsInitialized()) return CSP_NOT_INITIALIZED;
  if (!pfnMode || !Optional().DSTU7624ReleaseState) return CSP_PROVIDER_FAILED;
  // Argument errors return before the state is touched and leave it with the caller. This differs
  // from a failed mode call below, which releases the state and clears the handle.
  if (!phState || !*phState || (!pData && dwSize)) return CSP_BAD_ARGUMENT;
  return KeptIfDone(pfnMode(pData, dwSize * 8, *phState), Optional().DSTU7624ReleaseState, phState);
}

// Repositions a held CTR state by setting the IV again and then a block index, and hands the data
// to DSTU7624StateMode. The check of pData against dwSize is left to that method.
CSPResult CSP::DSTU7624CTRAtOffset(BYTE* pData, DWORD dwSize, const BYTE* pIV, ULONGLONG qwOffset, HANDLE* phState,
                                   decltype(&::DSTU7624EncryptDataCTRMode) pfnMode) {
  if (!IsInitialized()) return CSP_NOT_INITIALIZED;
  const CSPOptionalFunctions& o = Optional();
  if (!pfnMode || !HasState7624(o)) return CSP_PROVIDER_FAILED;
  if (!phState || !*phState || !pIV) return CSP_BAD_ARGUMENT;
  // The block size is read back from the state, since the caller does not pass it. The test for
  // fewer than 8 bits protects the division below, where dwBlockBits / 8 would otherwise be zero.
  DWORD dwBlockBits = 0;
  if (!o.DSTU7624GetStateParameters(*phState, &dwBlockBits, DSTU7624_KIND_BLOCK_BITS) || dwBlockBits < 8)
    return CSP_PROVIDER_FAILED;
  // Turns a byte offset into a block index. With 128-bit blocks, offset 64 gives 64 / 16 = 4.
  DWORD dwIndex = qwOffset / (dwBlockBits / 8);
  if (!o.DSTU7624SetStateParameters(*phState, pIV, DSTU7624_KIND_IV) ||
      !o.DSTU7624SetStateParameters(*phState, &dwIndex, DSTU7624_KIND_CTR_BLOCK))
    return CSP_PROVIDER_FAILED;
  return DSTU7624StateMode(pData, dwSize, phState, pfnMode);
}

// ECB uses no IV, so nullptr is passed and the IV step is skipped when the state is built. The ECB
// functions take their length in bytes, hence the unit of 1.
CSPResult CSP::DSTU7624EncryptDataECB(BYTE* pData, DWORD dwSize, const BYTE* pSBox, const BYTE* pKey,
                                      DWORD dwKeySize, DWORD dwBlockSize) {
  return CSPGuarded([&]() -> CSPResult {
    return DSTU7624Mode(pData, dwSize, pSBox, pKey, dwKeySize, nullptr, dwBlockSize,
                        Optional().DSTU7624EncryptDataECBMode, 1);
  });
}

CSPResult CSP::DSTU7624DecryptDataECB(BYTE* pData, DWORD dwSize, const BYTE* pSBox, const BYTE* pKey,
                                      DWORD dwKeySize, DWORD dwBlockSize) {
  return CSPGuarded([&]() -> CSPResult {
    return DSTU7624Mode(pData, dwSize, pSBox, pKey, dwKeySize, nullptr, dwBlockSize,
                        Optional().DSTU7624DecryptDataECBMode, 1);
  });
}

// Needs a state from an earlier DSTU7624AcquireState. If the provider call fails, the state is
// released and *phState becomes null, so the caller must check the result before sending the next
// chunk.
CSPResult CSP::DSTU7624EncryptDataCTRContinue(BYTE* pData, DWORD dwSize, HANDLE* phState) {
  return CSPGuarded(
      [&]() -> CSPResult { return DSTU7624StateMode(pData, dwSize, phState, Optional().DSTU7624EncryptDataCTRMode); });
}

CSPResult CSP::DSTU7624DecryptDataCTRContinue(BYTE* pData, DWORD dwSize, HANDLE* phState) {
  return CSPGuarded(
      [&]() -> CSPResult { return DSTU7624StateMode(pData, dwSize, phState, Optional().DSTU7624DecryptDataCTRMode); });
}

// The IV is passed again on each call because the counter position is set relative to it, so the
// chunks of a stream can be processed in any order.
CSPResult CSP::DSTU7624EncryptDataCTRAtOffset(BYTE* pData, DWORD dwSize, const BYTE* pIV, ULONGLONG qwOffset,
                                              HANDLE* phState) {
  return CSPGuarded([&]() -> CSPResult {
    return DSTU7624CTRAtOffset(pData, dwSize, pIV, qwOffset, phState, Optional().DSTU7624EncryptDataCTRMode);
  });
}

CSPResult CSP::DSTU7624DecryptDataCTRAtOffset(BYTE* pData, DWORD dwSize, const BYTE* pIV, ULONGLONG qwOffset,
                                              HANDLE* phState) {
  return CSPGuarded([&]() -> CSPResult {
    return DSTU7624CTRAtOffset(pData, dwSize, pIV, qwOffset, phState, Optional().DSTU7624DecryptDataCTRMode);
  });
}

// One-shot form: the state is built, used once and released within the call. For data that arrives
// in pieces, use the Continue form with a held state. The unit of 8 turns the byte count into
// bits.
CSPResult CSP::DSTU7624EncryptDataCTR(BYTE* pData, DWORD dwSize, const BYTE* pSBox, const BYTE* pKey,
                                      DWORD dwKeySize, const BYTE* pIV, DWORD dwBlockSize) {
  return CSPGuarded([&]() -> CSPResult {
    return DSTU7624Mode(pData, dwSize, pSBox, pKey, dwKeySize, pIV, dwBlockSize,
                        Optional().DSTU7624EncryptDataCTRMode, 8);
  });
}

CSPResult CSP::DSTU7624DecryptDataCTR(BYTE* pData, DWORD dwSize, const BYTE* pSBox, const BYTE* pKey,
                                      DWORD dwKeySize, const BYTE* pIV, DWORD dwBlockSize) {
  return CSPGuarded([&]() -> CSPResult {
    return DSTU7624Mode(pData, dwSize, pSBox, pKey, dwKeySize, pIV, dwBlockSize,
                        Optional().DSTU7624DecryptDataCTRMode, 8);
  });
}

// Shares DSTU7624StateMode with the CTR calls, since both provider functions have the same
// signature; the same rule about losing the state on failure applies.
CSPResult CSP::DSTU7624EncryptDataOFBContinue(BYTE* pData, DWORD dwSize, HANDLE* phState) {
  return CSPGuarded(
      [&]() -> CSPResult { return DSTU7624StateMode(pData, dwSize, phState, Optional().DSTU7624EncryptDataOFBMode); });
}

CSPResult CSP::DSTU7624DecryptDataOFBContinue(BYTE* pData, DWORD dwSize, HANDLE* phState) {
  return CSPGuarded(
      [&]() -> CSPResult { return DSTU7624StateMode(pData, dwSize, phState, Optional().DSTU7624DecryptDataOFBMode); });
}

CSPResult CSP::DSTU7624EncryptDataOFB(BYTE* pData, DWORD dwSize, const BYTE* pSBox, const BYTE* pKey,
                                      DWORD dwKeySize, const BYTE* pIV, DWORD dwBlockSize) {
  return CSPGuarded([&]() -> CSPResult {
    return DSTU7624Mode(pData, dwSize, pSBox, pKey, dwKeySize, pIV, dwBlockSize,
                        Optional().DSTU7624EncryptDataOFBMode, 8);
  });
}

CSPResult CSP::DSTU7624DecryptDataOFB(BYTE* pData, DWORD dwSize, const BYTE* pSBox, const BYTE* pKey,
                                      DWORD dwKeySize, const BYTE* pIV, DWORD dwBlockSize) {
  return CSPGuarded([&]() -> CSPResult {
    return DSTU7624Mode(pData, dwSize, pSBox, pKey, dwKeySize, pIV, dwBlockSize,
                        Optional().DSTU7624DecryptDataOFBMode, 8);
  });
}

// XTS has only the one-shot form here. The data length goes to the provider in bits.
CSPResult CSP::DSTU7624EncryptDataXTS(BYTE* pData, DWORD dwSize, const BYTE* pSBox, const BYTE* pKey,
                                      DWORD dwKeySize, const BYTE* pIV, DWORD dwBlockSize) {
  return CSPGuarded([&]() -> CSPResult {
    return DSTU7624Mode(pData, dwSize, pSBox, pKey, dwKeySize, pIV, dwBlockSize,
                        Optional().DSTU7624EncryptDataXTSMode, 8);
  });
}

CSPResult CSP::DSTU7624DecryptDataXTS(BYTE* pData, DWORD dwSize, const BYTE* pSBox, const BYTE* pKey,
                                      DWORD dwKeySize, const BYTE* pIV, DWORD dwBlockSize) {
  return CSPGuarded([&]() -> CSPResult {
    return DSTU7624Mode(pData, dwSize, pSBox, pKey, dwKeySize, pIV, dwBlockSize,
                        Optional().DSTU7624DecryptDataXTSMode, 8);
  });
}

namespace {

// The state of a one-shot operation, released on every path.
struct OneShot {
  CSP* pOwner;
  // Stays null until DSTU7624AcquireState succeeds, because that method writes the handle only on
  // success.
  HANDLE h = nullptr;
  BOOL (*pfnRelease)(HANDLE);
  // Also runs when acquiring failed. The handle is still null then, so a state that was already
  // released inside DSTU7624AcquireState is not released twice.
  ~OneShot() {
    if (h) pfnRelease(h);
  }
};

}  // namespace

// Common start of the one-shot methods whose provider call does not fit DSTU7624Mode. It contains
// return statements, so it must stand directly in a body returning CSPResult, with pSBox, pKey,
// dwKeySize and dwBlockSize in scope. It leaves o, one and h declared for the code after it.
// pfnNeeded is pasted in after o is declared, so it may refer to o. Checks placed after the macro
// can simply return, as the destructor of one releases the state.
#define CSP_7624_ONE_SHOT(pfnNeeded, pIV)                                                           \
  if (!IsInitialized()) return CSP_NOT_INITIALIZED;                                                 \
  const CSPOptionalFunctions& o = Optional();                                                       \
  if (!HasState7624(o) || !(pfnNeeded)) return CSP_PROVIDER_FAILED;                                 \
  OneShot one{this, nullptr, o.DSTU7624ReleaseState};                                               \
  {                                                                                                 \
    CSPResult rAcquire = DSTU7624AcquireState(pSBox, pKey, dwKeySize, pIV, dwBlockSize, &one.h);    \
    if (rAcquire != CSP_OK) return rAcquire;                                                        \
  }                                                                                                 \
  HANDLE h = one.h;

// CFB cannot go through DSTU7624Mode because its provider function takes the extra dwShift
// argument. The shift is passed on unchanged, while the data length is turned into bits.
CSPResult CSP::DSTU7624EncryptDataCFB(BYTE* pData, DWORD dwSize, const BYTE* pSBox, const BYTE* pKey,
                                      DWORD dwKeySize, const BYTE* pIV, DWORD dwBlockSize, DWORD dwShift) {
  return CSPGuarded([&]() -> CSPResult {
    CSP_7624_ONE_SHOT(o.DSTU7624EncryptDataCFBMode, pIV)
    return o.DSTU7624EncryptDataCFBMode(pData, dwSize * 8, dwShift, h) ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

CSPResult CSP::DSTU7624DecryptDataCFB(BYTE* pData, DWORD dwSize, const BYTE* pSBox, const BYTE* pKey,
                                      DWORD dwKeySize, const BYTE* pIV, DWORD dwBlockSize, DWORD dwShift) {
  return CSPGuarded([&]() -> CSPResult {
    CSP_7624_ONE_SHOT(o.DSTU7624DecryptDataCFBMode, pIV)
    return o.DSTU7624DecryptDataCFBMode(pData, dwSize * 8, dwShift, h) ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

// The CFB counterpart of DSTU7624StateMode, with the same ownership rule: argument errors leave
// the state with the caller, and a failed provider call releases it and clears the handle.
CSPResult CSP::DSTU7624CFBContinue(BYTE* pData, DWORD dwSize, DWORD dwShift, HANDLE* phState,
                                   decltype(&::DSTU7624EncryptDataCFBMode) pfnMode) {
  if (!IsInitialized()) return CSP_NOT_INITIALIZED;
  const CSPOptionalFunctions& o = Optional();
  if (!pfnMode || !o.DSTU7624ReleaseState) return CSP_PROVIDER_FAILED;
  if (!phState || !*phState || (!pData && dwSize)) return CSP_BAD_ARGUMENT;
  return KeptIfDone(pfnMode(pData, dwSize * 8, dwShift, *phState), o.DSTU7624ReleaseState, phState);
}

CSPResult CSP::DSTU7624EncryptDataCFBContinue(BYTE* pData, DWORD dwSize, DWORD dwShift, HANDLE* phState) {
  return CSPGuarded([&]() -> CSPResult {
    return DSTU7624CFBContinue(pData, dwSize, dwShift, phState, Optional().DSTU7624EncryptDataCFBMode);
  });
}

CSPResult CSP::DSTU7624DecryptDataCFBContinue(BYTE* pData, DWORD dwSize, DWORD dwShift, HANDLE* phState) {
  return CSPGuarded([&]() -> CSPResult {
    return DSTU7624CFBContinue(pData, dwSize, dwShift, phState, Optional().DSTU7624DecryptDataCFBMode);
  });
}

// Common body for computing and checking a CMAC or GMAC; pfnMAC selects the algorithm and bCheck
// the direction. No IV is set for either. pMAC is written when computing and only read when
// checking, which is what makes the const_cast in the two check methods acceptable.
CSPResult CSP::DSTU7624MAC(const BYTE* pData, DWORD dwSize, const BYTE* pSBox, const BYTE* pKey, DWORD dwKeySize,
                           DWORD dwBlockSize, BYTE* pMAC, DWORD dwMACSize, decltype(&::DSTU7624GetDataCMAC) pfnMAC,
                           bool bCheck) {
  CSP_7624_ONE_SHOT(pfnMAC, nullptr)
  if (!pMAC || (!pData && dwSize)) return CSP_BAD_ARGUMENT;
  // The MAC length is set in the state before pfnMAC runs, since pfnMAC has no argument for it. A
  // 16-byte MAC is set as 128 bits.
  DWORD dwMACBits = dwMACSize * 8;
  if (!o.DSTU7624SetStateParameters(h, &dwMACBits, DSTU7624_KIND_MAC_BITS)) return CSP_PROVIDER_FAILED;
  // When checking, the expected MAC goes into the state first and the result of pfnMAC is the
  // verdict. Whatever makes it return false comes back as CSP_PROVIDER_FAILED, so callers cannot
  // tell a mismatch from another provider error.
  if (bCheck) {
    bool bDone = o.DSTU7624SetStateParameters(h, pMAC, DSTU7624_KIND_MAC) && pfnMAC(pData, dwSize * 8, h);
    return bDone ? CSP_OK : CSP_PROVIDER_FAILED;
  }
  // When computing, the MAC is read out of the state after pfnMAC has succeeded; if pfnMAC fails,
  // pMAC is not written.
  bool bDone = pfnMAC(pData, dwSize * 8, h) && o.DSTU7624GetStateParameters(h, pMAC, DSTU7624_KIND_MAC);
  return bDone ? CSP_OK : CSP_PROVIDER_FAILED;
}

CSPResult CSP::DSTU7624GetDataCMAC(const BYTE* pData, DWORD dwSize, const BYTE* pSBox, const BYTE* pKey,
                                   DWORD dwKeySize, DWORD dwBlockSize, BYTE* pMAC, DWORD dwMACSize) {
  return CSPGuarded([&]() -> CSPResult {
    return DSTU7624MAC(pData, dwSize, pSBox, pKey, dwKeySize, dwBlockSize, pMAC, dwMACSize,
                       Optional().DSTU7624GetDataCMAC, false);
  });
}

CSPResult CSP::DSTU7624CheckDataCMAC(const BYTE* pData, DWORD dwSize, const BYTE* pMAC, DWORD dwMACSize,
                                     const BYTE* pSBox, const BYTE* pKey, DWORD dwKeySize, DWORD dwBlockSize) {
  return CSPGuarded([&]() -> CSPResult {
    return DSTU7624MAC(pData, dwSize, pSBox, pKey, dwKeySize, dwBlockSize, const_cast<BYTE*>(pMAC), dwMACSize,
                       Optional().DSTU7624CheckDataCMAC, true);
  });
}

CSPResult CSP::DSTU7624GetDataGMAC(const BYTE* pData, DWORD dwSize, const BYTE* pSBox, const BYTE* pKey,
                                   DWORD dwKeySize, DWORD dwBlockSize, BYTE* pMAC, DWORD dwMACSize) {
  return CSPGuarded([&]() -> CSPResult {
    return DSTU7624MAC(pData, dwSize, pSBox, pKey, dwKeySize, dwBlockSize, pMAC, dwMACSize,
                       Optional().DSTU7624GetDataGMAC, false);
  });
}

CSPResult CSP::DSTU7624CheckDataGMAC(const BYTE* pData, DWORD dwSize, const BYTE* pMAC, DWORD dwMACSize,
                                     const BYTE* pSBox, const BYTE* pKey, DWORD dwKeySize, DWORD dwBlockSize) {
  return CSPGuarded([&]() -> CSPResult {
    return DSTU7624MAC(pData, dwSize, pSBox, pKey, dwKeySize, dwBlockSize, const_cast<BYTE*>(pMAC), dwMACSize,
                       Optional().DSTU7624CheckDataGMAC, true);
  });
}

// Encrypts in place. dwSize is the length of the data and dwBufferSize the room at pData, and the
// provider gets both in bits. For 20 bytes in a 32-byte buffer these are 160 and 256. A buffer
// smaller than the data is refused.
CSPResult CSP::DSTU7624EncryptDataCBC(BYTE* pData, DWORD dwSize, DWORD dwBufferSize, const BYTE* pSBox,
                                      const BYTE* pKey, DWORD dwKeySize, const BYTE* pIV, DWORD dwBlockSize) {
  return CSPGuarded([&]() -> CSPResult {
    CSP_7624_ONE_SHOT(o.DSTU7624EncryptDataCBCMode, pIV)
    if (!pData || dwBufferSize < dwSize) return CSP_BAD_ARGUMENT;
    return o.DSTU7624EncryptDataCBCMode(pData, dwSize * 8, dwBufferSize * 8, h) ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

// *pdwSize is the ciphertext length on entry and the plaintext length on success. On failure it
// keeps its old value.
CSPResult CSP::DSTU7624DecryptDataCBC(BYTE* pData, DWORD* pdwSize, DWORD dwPadding, const BYTE* pSBox,
                                      const BYTE* pKey, DWORD dwKeySize, const BYTE* pIV, DWORD dwBlockSize) {
  return CSPGuarded([&]() -> CSPResult {
    CSP_7624_ONE_SHOT(o.DSTU7624DecryptDataCBCMode, pIV)
    if (!pData || !pdwSize) return CSP_BAD_ARGUMENT;
    // The provider reports the result length in bits, and it is rounded up to whole bytes: 160
    // bits give 167 / 8 = 20, and 161 bits give 21.
    DWORD dwResultBits = 0;
    if (!o.DSTU7624DecryptDataCBCMode(pData, *pdwSize * 8, static_cast<UINT>(dwPadding), &dwResultBits, h))
      return CSP_PROVIDER_FAILED;
    *pdwSize = (dwResultBits + 7) / 8;
    return CSP_OK;
  });
}

CSPResult CSP::DSTU7624EncryptDataGCM(BYTE* pData, DWORD dwSize, const BYTE* pAuthData, DWORD dwAuthSize,
                                      const BYTE* pSBox, const BYTE* pKey, DWORD dwKeySize, const BYTE* pIV,
                                      DWORD dwBlockSize, BYTE* pTag, DWORD dwTagSize) {
  return CSPGuarded([&]() -> CSPResult {
    CSP_7624_ONE_SHOT(o.DSTU7624EncryptDataGCMMode, pIV)
    if (!pTag) return CSP_BAD_ARGUMENT;
    DWORD dwTagBits = dwTagSize * 8;
    // The order matters: the tag length is set before encryption and the tag is read from the
    // state afterwards. The && chain means pTag is not filled unless encryption succeeded. Both
    // the data and the additional data lengths are passed in bits.
    bool bDone = o.DSTU7624SetStateParameters(h, &dwTagBits, DSTU7624_KIND_MAC_BITS) &&
                 o.DSTU7624EncryptDataGCMMode(pData, dwSize * 8, pAuthData, dwAuthSize * 8, h) &&
                 o.DSTU7624GetStateParameters(h, pTag, DSTU7624_KIND_MAC);
    return bDone ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

CSPResult CSP::DSTU7624DecryptDataGCM(BYTE* pData, DWORD dwSize, const BYTE* pAuthData, DWORD dwAuthSize,
                                      const BYTE* pTag, DWORD dwTagSize, const BYTE* pSBox, const BYTE* pKey,
                                      DWORD dwKeySize, const BYTE* pIV, DWORD dwBlockSize) {
  return CSPGuarded([&]() -> CSPResult {
    CSP_7624_ONE_SHOT(o.DSTU7624DecryptDataGCMMode, pIV)
    if (!pTag) return CSP_BAD_ARGUMENT;
    DWORD dwTagBits = static_cast<uint32_t>(dwTagSize) * 8;
    // The expected tag must be in the state before the decrypt call, as that call has no argument
    // for it. A false result from any step is reported as CSP_PROVIDER_FAILED.
    bool bDone = o.DSTU7624SetStateParameters(h, &dwTagBits, DSTU7624_KIND_MAC_BITS) &&
                 o.DSTU7624SetStateParameters(h, pTag, DSTU7624_KIND_MAC) &&
                 o.DSTU7624DecryptDataGCMMode(pData, dwSize * 8, pAuthData, dwAuthSize * 8, h);
    return bDone ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

CSPResult CSP::DSTU7624EncryptDataCCM(BYTE* pData, DWORD dwSize, UINT c1, const BYTE* c2, DWORD c3,
                                      const BYTE* pSBox, const BYTE* pKey, DWORD dwKeySize, const BYTE* pIV,
                                      DWORD dwBlockSize, DWORD c4, DWORD dwTagSize) {
  return CSPGuarded([&]() -> CSPResult {
    CSP_7624_ONE_SHOT(o.DSTU7624EncryptDataCCMMode, pIV)
    DWORD dwTagBits = static_cast<uint32_t>(dwTagSize) * 8;
    // Unlike the GCM and CBC calls, dwSize is passed on without scaling to bits. The tag length is
    // the one value multiplied by 8, because it goes through the state parameters.
    bool bDone = o.DSTU7624SetStateParameters(h, &dwTagBits, DSTU7624_KIND_MAC_BITS) &&
                 o.DSTU7624EncryptDataCCMMode(pData, dwSize, c1, c2, c3, c4, h);
    return bDone ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

CSPResult CSP::DSTU7624DecryptDataCCM(BYTE* pData, DWORD dwSize, const BYTE* c1, UINT c2, const BYTE* pSBox,
                                      const BYTE* pKey, DWORD dwKeySize, const BYTE* pIV, DWORD dwBlockSize, DWORD c3,
                                      DWORD dwTagSize) {
  return CSPGuarded([&]() -> CSPResult {
    CSP_7624_ONE_SHOT(o.DSTU7624DecryptDataCCMMode, pIV)
    DWORD dwTagBits = dwTagSize * 8;
    // As in the encrypting call, the tag length is set first and dwSize is passed on unscaled.
    bool bDone = o.DSTU7624SetStateParameters(h, &dwTagBits, DSTU7624_KIND_MAC_BITS) &&
                 o.DSTU7624DecryptDataCCMMode(pData, dwSize, c1, c2, c3, h);
    return bDone ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

// The state is built without an IV. As with CBC, the data length and the room at pData are passed
// separately, both in bits, and a buffer smaller than the data is refused.
CSPResult CSP::DSTU7624EncryptDataKW(BYTE* pData, DWORD dwSize, DWORD dwBufferSize, const BYTE* pSBox,
                                     const BYTE* pKey, DWORD dwKeySize, DWORD dwBlockSize) {
  return CSPGuarded([&]() -> CSPResult {
    CSP_7624_ONE_SHOT(o.DSTU7624EncryptDataKWMode, nullptr)
    if (!pData || dwBufferSize < dwSize) return CSP_BAD_ARGUMENT;
    return o.DSTU7624EncryptDataKWMode(pData, dwSize * 8, dwBufferSize * 8, h) ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

CSPResult CSP::DSTU7624DecryptDataKW(BYTE* pData, DWORD* pdwSize, DWORD dwFlag, const BYTE* pSBox, const BYTE* pKey,
                                     DWORD dwKeySize, const void*, DWORD dwBlockSize) {
  return CSPGuarded([&]() -> CSPResult {
    CSP_7624_ONE_SHOT(o.DSTU7624DecryptDataKWMode, nullptr)
    if (!pData || !pdwSize) return CSP_BAD_ARGUMENT;
    // Same length handling as CBC decryption: the provider returns bits, the caller gets whole
    // bytes rounded up, and *pdwSize changes only on success.
    DWORD dwResultBits = 0;
    if (!o.DSTU7624DecryptDataKWMode(pData, *pdwSize * 8, static_cast<UINT>(dwFlag), &dwResultBits, h))
      return CSP_PROVIDER_FAILED;
    *pdwSize = (dwResultBits + 7) / 8;
    return CSP_OK;
  });
}

// Serves both ciphers; b8845 selects the provider function and the parameter kinds. Passing a null
// pSBox fetches the size alone, which lets a caller learn it before asking for the data.
CSPResult CSP::CipherGetSBox(HANDLE* phState, BYTE* pSBox, DWORD* pdwSize, bool b8845) {
  if (!IsInitialized()) return CSP_NOT_INITIALIZED;
  const CSPOptionalFunctions& o = Optional();
  auto get = b8845 ? o.DSTU8845GetStateParameters : o.DSTU7624GetStateParameters;
  if (!get) return CSP_PROVIDER_FAILED;
  if (!phState || !*phState) return CSP_BAD_ARGUMENT;
  // The casts give both branches of the conditional the same type, UINT, whichever cipher is
  // selected.
  const UINT uSizeKind = b8845 ? UINT(DSTU8845_KIND_SBOX_SIZE) : UINT(DSTU7624_KIND_SBOX_SIZE);
  const UINT uDataKind = b8845 ? UINT(DSTU8845_KIND_SBOX_DATA) : UINT(DSTU7624_KIND_SBOX_DATA);
  DWORD dwSize = 0;
  if (!get(*phState, &dwSize, uSizeKind)) return CSP_PROVIDER_FAILED;
  if (pSBox && !get(*phState, pSBox, uDataKind))
    return CSP_PROVIDER_FAILED;
  // Written last, so *pdwSize is left alone when either provider call fails.
  if (pdwSize) *pdwSize = dwSize;
  return CSP_OK;
}

// Replaces the S-box of a state for either cipher. If *phState is empty, a new state is acquired
// and, on success, left with the caller, who must then release it. Such a state has no key yet.
CSPResult CSP::CipherSetSBox(HANDLE* phState, const BYTE* pSBox, DWORD dwSize, bool b8845) {
  if (!IsInitialized()) return CSP_NOT_INITIALIZED;
  const CSPOptionalFunctions& o = Optional();
  if (b8845 ? !HasState8845(o) : !HasState7624(o)) return CSP_PROVIDER_FAILED;
  if (!phState || !pSBox) return CSP_BAD_ARGUMENT;
  // The pairs can be mixed in one conditional because both ciphers' state functions share the same
  // signatures, so the rest of the method does not depend on the cipher.
  auto acquire = b8845 ? o.DSTU8845AcquireState : o.DSTU7624AcquireState;
  auto release = b8845 ? o.DSTU8845ReleaseState : o.DSTU7624ReleaseState;
  auto get = b8845 ? o.DSTU8845GetStateParameters : o.DSTU7624GetStateParameters;
  auto set = b8845 ? o.DSTU8845SetStateParameters : o.DSTU7624SetStateParameters;
  // Remembers whether the state was created here, which decides who has to clean it up on failure.
  bool bAcquired = false;
  if (!*phState) {
    *phState = acquire();
    if (!*phState) return CSP_NO_STATE;
    bAcquired = true;
  }
  const UINT uSizeKind = b8845 ? UINT(DSTU8845_KIND_SBOX_SIZE) : UINT(DSTU7624_KIND_SBOX_SIZE);
  const UINT uDataKind = b8845 ? UINT(DSTU8845_KIND_SBOX_DATA) : UINT(DSTU7624_KIND_SBOX_DATA);
  DWORD dwCurrent = 0;
  // set takes no length, so dwSize is compared with the S-box size the state itself reports. A
  // table of another size is refused before any of it is handed over.
  if (get(*phState, &dwCurrent, uSizeKind) && dwCurrent == dwSize && set(*phState, pSBox, uDataKind))
    return CSP_OK;
  // Undoes only what this call did. A state the caller brought along stays held after a failure,
  // unlike in the data calls that use KeptIfDone.
  if (bAcquired) {
    release(*phState);
    *phState = nullptr;
  }
  return CSP_PROVIDER_FAILED;
}

CSPResult CSP::DSTU7624GetSBox(HANDLE* phState, BYTE* pSBox, DWORD* pdwSize) {
  return CSPGuarded([&]() -> CSPResult { return CipherGetSBox(phState, pSBox, pdwSize, false); });
}

CSPResult CSP::DSTU7624SetSBox(HANDLE* phState, const BYTE* pSBox, DWORD dwSize) {
  return CSPGuarded([&]() -> CSPResult { return CipherSetSBox(phState, pSBox, dwSize, false); });
}

CSPResult CSP::DSTU8845GetSBox(HANDLE* phState, BYTE* pSBox, DWORD* pdwSize) {
  return CSPGuarded([&]() -> CSPResult { return CipherGetSBox(phState, pSBox, pdwSize, true); });
}

CSPResult CSP::DSTU8845SetSBox(HANDLE* phState, const BYTE* pSBox, DWORD dwSize) {
  return CSPGuarded([&]() -> CSPResult { return CipherSetSBox(phState, pSBox, dwSize, true); });
}

// DSTU 8845.

CSPResult CSP::DSTU8845GenerateKeyWithParams(AlgorithmParameterSet* pSet, BYTE* pIV, DWORD dwIVSize, BYTE* pKey) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet) return CSP_BAD_ARGUMENT;
    CSPResult r = CSP_OK;
    if (pIV) r = GenerateRandomWithParams(pSet, pIV, dwIVSize);
    if (r == CSP_OK && pKey) r = GenerateRandomWithParams(pSet, pKey, 32);
    return r;
  });
}

// Follows the same steps as DSTU7624AcquireState, without a block size. The key length is set
// before the key, and the S-box and IV are optional. *phState is written only on success, and then
// the caller owns the state.
CSPResult CSP::DSTU8845AcquireState(const BYTE* pSBox, const BYTE* pKey, DWORD dwKeySize, const BYTE* pIV,
                                    HANDLE* phState) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    const CSPOptionalFunctions& o = Optional();
    if (!HasState8845(o)) return CSP_PROVIDER_FAILED;
    if (!phState || !pKey) return CSP_BAD_ARGUMENT;
    HANDLE h = o.DSTU8845AcquireState();
    if (!h) return CSP_NO_STATE;
    DWORD dwKeyBits = dwKeySize * 8;
    auto set = o.DSTU8845SetStateParameters;
    bool bDone = (!pSBox || set(h, pSBox, DSTU8845_KIND_SBOX)) && set(h, &dwKeyBits, DSTU8845_KIND_KEY_BITS) &&
                 set(h, pKey, DSTU8845_KIND_KEY) && (!pIV || set(h, pIV, DSTU8845_KIND_IV));
    // The caller has not seen the handle yet, so it is released here.
    if (!bDone) {
      o.DSTU8845ReleaseState(h);
      return CSP_PROVIDER_FAILED;
    }
    *phState = h;
    return CSP_OK;
  });
}

CSPResult CSP::DSTU8845ReleaseState(HANDLE* phState) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    return ReleaseHeldState(Optional().DSTU8845ReleaseState, phState);
  });
}

// Encrypts the next chunk with a held state. The length is passed in bytes, unlike most of the
// DSTU 7624 modes. A provider failure releases the state and clears the handle; an argument error
// leaves it held.
CSPResult CSP::DSTU8845EncryptDataContinue(BYTE* pData, DWORD dwSize, HANDLE* phState) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    const CSPOptionalFunctions& o = Optional();
    if (!o.DSTU8845EncryptData || !o.DSTU8845ReleaseState) return CSP_PROVIDER_FAILED;
    if (!phState || !*phState || (!pData && dwSize)) return CSP_BAD_ARGUMENT;
    return KeptIfDone(o.DSTU8845EncryptData(pData, dwSize, *phState), o.DSTU8845ReleaseState, phState);
  });
}

// Common body of the two offset calls. uKind decides which state parameter receives the offset,
// and the value is passed without conversion, so its meaning depends on the kind the caller chose.
CSPResult CSP::DSTU8845AtOffset(BYTE* pData, DWORD dwSize, const BYTE* pIV, ULONGLONG qwOffset, HANDLE* phState,
                                UINT uKind) {
  if (!IsInitialized()) return CSP_NOT_INITIALIZED;
  const CSPOptionalFunctions& o = Optional();
  if (!HasState8845(o) || !o.DSTU8845EncryptData) return CSP_PROVIDER_FAILED;
  if (!phState || !*phState || !pIV || (!pData && dwSize)) return CSP_BAD_ARGUMENT;
  DWORD dwOffset = qwOffset;
  // The IV is set first, then the position, then the data is processed. If any of the three fails,
  // the state is released, since it may be left between two positions.
  return KeptIfDone(o.DSTU8845SetStateParameters(*phState, pIV, DSTU8845_KIND_IV) &&
                        o.DSTU8845SetStateParameters(*phState, &dwOffset, uKind) &&
                        o.DSTU8845EncryptData(pData, dwSize, *phState),
                    o.DSTU8845ReleaseState, phState);
}

CSPResult CSP::DSTU8845EncryptDataAtOffset(BYTE* pData, DWORD dwSize, const BYTE* pIV, ULONGLONG qwOffset,
                                           HANDLE* phState) {
  return CSPGuarded(
      [&]() -> CSPResult { return DSTU8845AtOffset(pData, dwSize, pIV, qwOffset, phState, DSTU8845_KIND_OFFSET); });
}

CSPResult CSP::DSTU8845EncryptDataAtOffsetEx(BYTE* pData, DWORD dwSize, const BYTE* pIV, ULONGLONG qwOffset,
                                             HANDLE* phState) {
  return CSPGuarded([&]() -> CSPResult {
    return DSTU8845AtOffset(pData, dwSize, pIV, qwOffset, phState, DSTU8845_KIND_OFFSET_WORDS);
  });
}

CSPResult CSP::DSTU8845EncryptData(BYTE* pData, DWORD dwSize, const BYTE* pSBox, const BYTE* pKey, DWORD dwKeySize,
                                   const BYTE* pIV) {
  return CSPGuarded([&]() -> CSPResult {
    HANDLE h = nullptr;
    CSPResult r = DSTU8845AcquireState(pSBox, pKey, dwKeySize, pIV, &h);
    if (r != CSP_OK) return r;
    r = DSTU8845EncryptDataContinue(pData, dwSize, &h);
    // A failed provider call has already released the state and cleared h. An argument error, such
    // as null data with a nonzero size, returns with h still held, so the release here covers that
    // case as well as success.
    if (h) DSTU8845ReleaseState(&h);
    return r;
  });
}

// DSTU 7624 data protection: IV || CBC ciphertext || CMAC || flag byte.

// The key data is protected with: the given key, or the DSTU 7564 hash of
// the password (into `pDerived`, 64 bytes).
CSPResult CSP::DSTU7624ProtectionKey(LPCSTR pszPassword, const BYTE* pSBox, const BYTE* pKey, DWORD dwKeySize,
                                     BYTE* pDerived, const BYTE** ppUseKey) {
  *ppUseKey = pKey;
  // Without a password the given key is used as it is. When both are supplied, the password wins
  // and pKey is ignored.
  if (!pszPassword) return CSP_OK;
  // The hash length is the key length, so dwKeySize must not exceed the 64 bytes of pDerived. The
  // cipher's S-box pointer is also handed to the hash, so unprotecting needs the same pSBox as
  // well as the same password.
  CSPResult r =
      DSTU7564HashData(reinterpret_cast<const BYTE*>(pszPassword), strlen(pszPassword), pSBox, dwKeySize, pDerived);
  if (r == CSP_OK) *ppUseKey = pDerived;
  return r;
}

// Writes the whole protected block into pOutput, whose size the callers have checked. With a block
// and MAC of 16 and 20 bytes of data, the IV takes bytes 0 to 15, the ciphertext 16 to 47, the MAC
// 48 to 63 and the flag byte is at 64, 65 bytes in all.
CSPResult CSP::DSTU7624Protect(const BYTE* pData, DWORD dwSize, BYTE* pOutput, const BYTE* pSBox,
                               LPCSTR pszPassword, const BYTE* pKey, DWORD dwKeySize, const BYTE* pIV,
                               DWORD dwBlockSize, DWORD dwMACSize, BYTE bFlags) {
  // pUseKey may point into this buffer, so it has to live until the last cipher call.
  CSPSecret<64> derived;
  const BYTE* pUseKey = nullptr;
  CSPResult r = DSTU7624ProtectionKey(pszPassword, pSBox, pKey, dwKeySize, derived.b, &pUseKey);
  if (r != CSP_OK) return r;
  // A given IV must supply dwBlockSize bytes; otherwise one block is generated. Either way it ends
  // up at the start of the output, where DSTU7624Unprotect reads it back.
  if (pIV) {
    memcpy(pOutput, pIV, dwBlockSize);
  } else {
    r = GeneratePRNGSequence(pOutput, dwBlockSize);
    if (r != CSP_OK) return r;
  }
  DWORD dwPadded = RoundUp(dwSize, dwBlockSize);
  BYTE* pBody = pOutput + dwBlockSize;
  // Copied with memcpy, so pData must not overlap this part of the output. The size test allows a
  // null pData for empty data.
  if (dwSize) memcpy(pBody, pData, dwSize);
  // The MAC covers the dwSize plaintext bytes without padding. It must be computed before
  // encryption, which overwrites pBody in place. It is stored after the padded body, outside the
  // encrypted range, so it stays in the clear.
  r = DSTU7624GetDataCMAC(pBody, dwSize, pSBox, pUseKey, dwKeySize, dwBlockSize, pBody + dwPadded, dwMACSize);
  if (r == CSP_OK)
    r = DSTU7624EncryptDataCBC(pBody, dwSize, dwPadded, pSBox, pUseKey, dwKeySize, pOutput, dwBlockSize);
  if (r != CSP_OK) return r;
  pOutput[dwBlockSize + dwPadded + dwMACSize] = bFlags;
  return CSP_OK;
}

// Works in place on pProtected and reverses DSTU7624Protect. On success *ppData points into the
// caller's buffer, so it must not be freed separately and is valid only as long as that buffer.
CSPResult CSP::DSTU7624Unprotect(BYTE* pProtected, DWORD dwSize, BYTE** ppData, DWORD* pdwDataSize,
                                 const BYTE* pSBox, LPCSTR pszPassword, const BYTE* pKey, DWORD dwKeySize,
                                 DWORD dwBlockSize, DWORD dwMACSize, bool bPadded) {
  CSPSecret<64> derived;
  const BYTE* pUseKey = nullptr;
  CSPResult r = DSTU7624ProtectionKey(pszPassword, pSBox, pKey, dwKeySize, derived.b, &pUseKey);
  if (r != CSP_OK) return r;
  // What remains after the IV, the MAC and the flag byte: 65 - 16 - 16 - 1 = 32 in the example for
  // DSTU7624Protect. The arithmetic is unsigned, so callers must have checked the minimum size or
  // this would wrap to a huge length.
  DWORD dwCipher = dwSize - dwBlockSize - dwMACSize - 1;
  DWORD dwLength = dwCipher;
  BYTE* pBody = pProtected + dwBlockSize;
  r = DSTU7624DecryptDataCBC(pBody, &dwLength, bPadded ? 1 : 0, pSBox, pUseKey, dwKeySize, pProtected, dwBlockSize);
  // The reported plaintext cannot be longer than the ciphertext. Without this test the MAC check
  // below would read beyond the decrypted body.
  if (r == CSP_OK && dwLength > dwCipher) r = CSP_PROVIDER_FAILED;
  // The MAC was taken over the unpadded plaintext, so it can be checked only after decryption has
  // supplied the real length. The results are handed out after this check has passed.
  if (r == CSP_OK)
    r = DSTU7624CheckDataCMAC(pBody, dwLength, pBody + dwCipher, dwMACSize, pSBox, pUseKey, dwKeySize, dwBlockSize);
  if (r != CSP_OK) return r;
  if (ppData) *ppData = pBody;
  if (pdwDataSize) *pdwDataSize = dwLength;
  return CSP_OK;
}

// The simple form: dwBlockSize serves as the key, block and MAC size at once, so pKey must hold
// that many bytes.
CSPResult CSP::DSTU7624ProtectData(const BYTE* pData, DWORD dwSize, BYTE* pOutput, DWORD dwOutputSize,
                                   const BYTE* pSBox, LPCSTR pszPassword, const BYTE* pKey, DWORD dwBlockSize,
                                   const BYTE* pIV) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (dwBlockSize != 16 && dwBlockSize != 32 && dwBlockSize != 64) return CSP_BAD_ARGUMENT;
    DWORD dwPadded = RoundUp(dwSize, dwBlockSize);
    // The output size must match exactly, not just suffice, because the reader locates the MAC and
    // flag byte from the end. For 20 bytes and a block of 16 it is 32 + 2 * 16 + 1 = 65.
    if (dwOutputSize != dwPadded + 2 * dwBlockSize + 1 || !pOutput || (!pData && dwSize)) return CSP_BAD_ARGUMENT;
    if (!pszPassword && !pKey) return CSP_BAD_ARGUMENT;
    // The flag byte records only whether the data was padded. The block size is not stored, so the
    // reader has to pass the same value.
    return DSTU7624Protect(pData, dwSize, pOutput, pSBox, pszPassword, pKey, dwBlockSize, pIV, dwBlockSize,
                           dwBlockSize, dwPadded != dwSize ? 1 : 0);
  });
}

CSPResult CSP::DSTU7624UnprotectData(BYTE* pProtected, DWORD dwSize, BYTE** ppData, DWORD* pdwDataSize,
                                     const BYTE* pSBox, LPCSTR pszPassword, const BYTE* pKey, DWORD dwBlockSize) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (dwBlockSize != 16 && dwBlockSize != 32 && dwBlockSize != 64) return CSP_BAD_ARGUMENT;
    // The smallest accepted input is an IV, one ciphertext block, the MAC and the flag byte, 49
    // bytes for a block of 16. This also keeps the subtraction in DSTU7624Unprotect from wrapping.
    if (!pProtected || dwSize < 3 * dwBlockSize + 1) return CSP_BAD_ARGUMENT;
    if (!pszPassword && !pKey) return CSP_BAD_ARGUMENT;
    return DSTU7624Unprotect(pProtected, dwSize, ppData, pdwDataSize, pSBox, pszPassword, pKey, dwBlockSize,
                             dwBlockSize, dwBlockSize, (pProtected[dwSize - 1] & 1) != 0);
  });
}

// Lets key, block and MAC sizes differ and records them in the flag byte, so
// DSTU7624UnprotectDataEx can recover the layout without being told.
CSPResult CSP::DSTU7624ProtectDataEx(const BYTE* pData, DWORD dwSize, BYTE* pOutput, DWORD dwOutputSize,
                                     const BYTE* pSBox, LPCSTR pszPassword, const BYTE* pKey, DWORD dwKeySize,
                                     const BYTE* pIV, DWORD dwBlockSize, DWORD dwMACSize) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (dwKeySize != 32 && dwKeySize != 64) return CSP_BAD_ARGUMENT;
    // The block is as large as the key or half of it: 64 or 32 for a 64-byte key, 32 or 16 for a
    // 32-byte key. A single flag bit is therefore enough to store the choice.
    if (dwBlockSize != dwKeySize && dwBlockSize != dwKeySize / 2) return CSP_BAD_ARGUMENT;
    // Counts how often the MAC size must be doubled to reach the key size, at most four times. A
    // 16-byte MAC with a 64-byte key goes 16, 32, 64 and gives 2.
    DWORD dwShift = 0;
    while (dwShift < 4 && (dwMACSize << dwShift) < dwKeySize) ++dwShift;
    // Refuses MAC sizes that are not the key size divided by 1, 2, 4, 8 or 16. For example, 12
    // with a 32-byte key goes 12, 24, 48 and misses 32.
    if (dwMACSize == 0 || (dwMACSize << dwShift) != dwKeySize) return CSP_BAD_ARGUMENT;
    DWORD dwPadded = RoundUp(dwSize, dwBlockSize);
    if (dwOutputSize != dwBlockSize + dwMACSize + dwPadded + 1 || !pOutput || (!pData && dwSize))
      return CSP_BAD_ARGUMENT;
    if (!pszPassword && !pKey) return CSP_BAD_ARGUMENT;
    // Bit 0 marks padding, bit 1 a 64-byte key, bit 2 a block of half the key, and the bits from 3
    // up hold the MAC shift. Key 64, block 32, MAC 16 and 20 bytes of data give 1 + 2 + 4 + 16 =
    // 23. DSTU7624UnprotectDataEx decodes the same bits, so both must change together.
    BYTE bFlags = static_cast<BYTE>((dwPadded != dwSize ? 1 : 0) | (dwKeySize == 64 ? 2 : 0) |
                                    (dwBlockSize < dwKeySize ? 4 : 0) | (dwShift << 3));
    return DSTU7624Protect(pData, dwSize, pOutput, pSBox, pszPassword, pKey, dwKeySize, pIV, dwBlockSize, dwMACSize,
                           bFlags);
  });
}

CSPResult CSP::DSTU7624UnprotectDataEx(BYTE* pProtected, DWORD dwSize, BYTE** ppData, DWORD* pdwDataSize,
                                       const BYTE* pSBox, LPCSTR pszPassword, const BYTE* pKey, DWORD dwKeySize) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pProtected || dwSize == 0) return CSP_BAD_ARGUMENT;
    // The layout is read from the last byte. A value of 23 gives a 64-byte key, a 32-byte block,
    // and a shift of 2, so the MAC is 64 >> 2 = 16 bytes.
    BYTE bFlags = pProtected[dwSize - 1];
    DWORD dwK = (bFlags & 2) ? 64 : 32;
    DWORD dwB = (bFlags & 4) ? dwK / 2 : dwK;
    DWORD dwShift = bFlags >> 3;
    // The shift field could hold up to 31, but the writer goes no higher than 4, so larger values
    // are refused.
    if (dwShift > 4) return CSP_BAD_ARGUMENT;
    DWORD dwM = dwK >> dwShift;
    // Requires room for the IV, one ciphertext block, the MAC and the flag byte: 16 + 2 * 32 + 1 =
    // 81 for the example above. DSTU7624Unprotect relies on this for its subtraction.
    if (dwSize < (dwM + 2 * dwB) + 1) return CSP_BAD_ARGUMENT;
    if (!pszPassword && !pKey) return CSP_BAD_ARGUMENT;
    // A given key must have the length the flag byte calls for, otherwise the cipher would be told
    // a wrong key size. With a password, dwKeySize is not consulted, because the hash is made to
    // the length from the flag byte.
    if (!pszPassword && dwKeySize != dwK) return CSP_BAD_ARGUMENT;
    return DSTU7624Unprotect(pProtected, dwSize, ppData, pdwDataSize, pSBox, pszPassword, pKey, dwK, dwB, dwM,
                             (bFlags & 1) != 0);
  });
}
