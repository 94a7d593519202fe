// DSTU 7564 hashing and HMAC, and the password-based key derivations.

#include "CSPInternal.h"

namespace {

// Computes DSTU 7564 hashes and HMACs and derives keys from passwords by calling optional
// functions of the provider library, after checking that they are present. Hashing and HMAC share
// one pattern: Begin acquires a state and stores its handle with the caller, Continue feeds data
// and End reads the result and releases the state. The one-shot calls chain these three, and the
// check calls compare the one-shot result with an expected value. Sizes arrive in bytes and are
// mostly turned into bits for the provider. A handle set to null means the state is gone and the
// caller must begin again.
bool HasHash(const CSPOptionalFunctions& o) {
  return o.DSTU7564AcquireState && o.DSTU7564ReleaseState && o.DSTU7564SetStateParameters &&
         o.DSTU7564GetStateParameters && o.DSTU7564HashData && o.DSTU7564FinalizeHash;
}

// Tested apart from the hash group, so a library that has only one of the two can still serve that
// one.
bool HasHMAC(const CSPOptionalFunctions& o) {
  return o.DSTU7564HMACAcquireState && o.DSTU7564HMACReleaseState && o.DSTU7564HMACSetStateParameters &&
         o.DSTU7564HMACGetStateParameters && o.DSTU7564HMACUpdateData && o.DSTU7564HMACFinalizeDataMac;
}

}  // namespace

// Hands a state to the caller only once it is fully set up; on failure *phState is left as it was.
CSPResult CSP::DSTU7564HashDataBegin(const BYTE* pSBox, DWORD dwHashSize, HANDLE* phState) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    const CSPOptionalFunctions& o = Optional();
    if (!HasHash(o)) return CSP_PROVIDER_FAILED;
    if (!phState) return CSP_BAD_ARGUMENT;
    HANDLE h = o.DSTU7564AcquireState();
    if (!h) return CSP_NO_STATE;
    // The provider takes the size in bits: 32 bytes become 256.
    DWORD dwBits = dwHashSize * 8;
    // A null pSBox skips the first setting, leaving the provider's own choice in place; the hash
    // size is set in either case.
    if ((pSBox && !o.DSTU7564SetStateParameters(h, pSBox, DSTU7564_KIND_SBOX)) ||
        !o.DSTU7564SetStateParameters(h, &dwBits, DSTU7564_KIND_HASH_BITS)) {
      // The caller has not received h yet, so it has to be released here or it would leak.
      o.DSTU7564ReleaseState(h);
      return CSP_PROVIDER_FAILED;
    }
    *phState = h;
    return CSP_OK;
  });
}

CSPResult CSP::DSTU7564HashDataContinue(const BYTE* pData, DWORD dwSize, HANDLE* phState) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    const CSPOptionalFunctions& o = Optional();
    if (!HasHash(o)) return CSP_PROVIDER_FAILED;
    // Null data is accepted only with size zero. This refusal leaves the state alive, so the
    // caller still has to end it.
    if (!phState || !*phState || (!pData && dwSize)) return CSP_BAD_ARGUMENT;
    if (!o.DSTU7564HashData(pData, dwSize * 8, *phState)) {
      // After a provider failure the state is released and the handle cleared, so a later Continue
      // or End gets CSP_BAD_ARGUMENT and does not touch a freed state.
      o.DSTU7564ReleaseState(*phState);
      *phState = nullptr;
      return CSP_PROVIDER_FAILED;
    }
    return CSP_OK;
  });
}

// Releases the state whether or not the hash could be read. A null pHash abandons the computation:
// nothing is finalized and the result is CSP_OK.
CSPResult CSP::DSTU7564HashDataEnd(BYTE* pHash, HANDLE* phState) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    const CSPOptionalFunctions& o = Optional();
    if (!HasHash(o)) return CSP_PROVIDER_FAILED;
    if (!phState || !*phState) return CSP_BAD_ARGUMENT;
    // Finalizing must come before the value is read, and && skips the reading if it fails.
    bool bDone = !pHash || (o.DSTU7564FinalizeHash(*phState) &&
                            o.DSTU7564GetStateParameters(*phState, pHash, DSTU7564_KIND_HASH));
    o.DSTU7564ReleaseState(*phState);
    *phState = nullptr;
    return bDone ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

CSPResult CSP::DSTU7564HashData(const BYTE* pData, DWORD dwSize, const BYTE* pSBox, DWORD dwHashSize, BYTE* pHash) {
  return CSPGuarded([&]() -> CSPResult {
    HANDLE h = nullptr;
    CSPResult r = DSTU7564HashDataBegin(pSBox, dwHashSize, &h);
    if (r == CSP_OK) r = DSTU7564HashDataContinue(pData, dwSize, &h);
    if (r == CSP_OK) return DSTU7564HashDataEnd(pHash, &h);
    // Reached with a live handle when Continue refused its arguments, such as null data with size
    // 5. The null output only frees the state, and r keeps the first error.
    if (h) DSTU7564HashDataEnd(nullptr, &h);
    return r;
  });
}

CSPResult CSP::DSTU7564CheckHash(const BYTE* pData, DWORD dwSize, const BYTE* pSBox, DWORD dwHashSize,
                                 const BYTE* pHash) {
  return CSPGuarded([&]() -> CSPResult {
    // The buffer below holds 64 bytes, so a larger size must be stopped before hashing. An
    // uninitialized provider is still reported first, as in the other calls.
    if (dwHashSize > 64) return IsInitialized() ? CSP_BAD_ARGUMENT : CSP_NOT_INITIALIZED;
    CSPSecret<64> computed;
    CSPResult r = DSTU7564HashData(pData, dwSize, pSBox, dwHashSize, computed.b);
    if (r != CSP_OK) return r;
    // Tested after hashing, so an error from the computation takes precedence over a missing
    // expected value.
    if (!pHash) return CSP_BAD_ARGUMENT;
    return CSPEqual(computed.b, pHash, dwHashSize) ? CSP_OK : CSP_MAC_MISMATCH;
  });
}

// Like DSTU7564HashDataBegin, but a key is required. It comes without a length, so the caller must
// supply as many bytes as the provider reads for this setup.
CSPResult CSP::DSTU7564HMACBegin(const BYTE* pSBox, const BYTE* pKey, DWORD dwMACSize, HANDLE* phState) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    const CSPOptionalFunctions& o = Optional();
    if (!HasHMAC(o)) return CSP_PROVIDER_FAILED;
    if (!phState || !pKey) return CSP_BAD_ARGUMENT;
    HANDLE h = o.DSTU7564HMACAcquireState();
    if (!h) return CSP_NO_STATE;
    DWORD dwBits = dwMACSize * 8;
    // The settings are made in the order S-box, MAC size, key, and the first failure stops the
    // rest.
    if ((pSBox && !o.DSTU7564HMACSetStateParameters(h, pSBox, DSTU7564HMAC_KIND_SBOX)) ||
        !o.DSTU7564HMACSetStateParameters(h, &dwBits, DSTU7564HMAC_KIND_MAC_BITS) ||
        !o.DSTU7564HMACSetStateParameters(h, pKey, DSTU7564HMAC_KIND_KEY)) {
      o.DSTU7564HMACReleaseState(h);
      return CSP_PROVIDER_FAILED;
    }
    *phState = h;
    return CSP_OK;
  });
}

// Can be called repeatedly to feed a message in pieces. A provider failure ends the computation
// and clears the handle, while refused arguments leave it usable.
CSPResult CSP::DSTU7564HMACContinue(const BYTE* pData, DWORD dwSize, HANDLE* phState) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    const CSPOptionalFunctions& o = Optional();
    if (!HasHMAC(o)) return CSP_PROVIDER_FAILED;
    if (!phState || !*phState || (!pData && dwSize)) return CSP_BAD_ARGUMENT;
    // The length is passed in bits, so 16 bytes are announced as 128.
    if (!o.DSTU7564HMACUpdateData(pData, dwSize * 8, *phState)) {
      o.DSTU7564HMACReleaseState(*phState);
      *phState = nullptr;
      return CSP_PROVIDER_FAILED;
    }
    return CSP_OK;
  });
}

CSPResult CSP::DSTU7564HMACEnd(BYTE* pMAC, HANDLE* phState) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    const CSPOptionalFunctions& o = Optional();
    if (!HasHMAC(o)) return CSP_PROVIDER_FAILED;
    if (!phState || !*phState) return CSP_BAD_ARGUMENT;
    // A null pMAC counts as success without finalizing, which is how DSTU7564HMAC drops a state it
    // no longer needs.
    bool bDone = !pMAC || (o.DSTU7564HMACFinalizeDataMac(*phState) &&
                           o.DSTU7564HMACGetStateParameters(*phState, pMAC, DSTU7564HMAC_KIND_MAC));
    o.DSTU7564HMACReleaseState(*phState);
    *phState = nullptr;
    return bDone ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

CSPResult CSP::DSTU7564HMAC(const BYTE* pData, DWORD dwSize, const BYTE* pSBox, const BYTE* pKey, DWORD dwMACSize,
                            BYTE* pMAC) {
  return CSPGuarded([&]() -> CSPResult {
    HANDLE h = nullptr;
    CSPResult r = DSTU7564HMACBegin(pSBox, pKey, dwMACSize, &h);
    if (r == CSP_OK) r = DSTU7564HMACContinue(pData, dwSize, &h);
    if (r == CSP_OK) return DSTU7564HMACEnd(pMAC, &h);
    // h is already null if Begin failed or the provider rejected the data; only refused arguments
    // leave a state to free here.
    if (h) DSTU7564HMACEnd(nullptr, &h);
    return r;
  });
}

CSPResult CSP::DSTU7564CheckHMAC(const BYTE* pData, DWORD dwSize, const BYTE* pSBox, const BYTE* pKey,
                                 DWORD dwMACSize, const BYTE* pMAC) {
  return CSPGuarded([&]() -> CSPResult {
    // Keeps the MAC within the 64-byte buffer, since the size decides how much is written there.
    if (dwMACSize > 64) return IsInitialized() ? CSP_BAD_ARGUMENT : CSP_NOT_INITIALIZED;
    CSPSecret<64> computed;
    CSPResult r = DSTU7564HMAC(pData, dwSize, pSBox, pKey, dwMACSize, computed.b);
    if (r != CSP_OK) return r;
    if (!pMAC) return CSP_BAD_ARGUMENT;
    return CSPEqual(computed.b, pMAC, dwMACSize) ? CSP_OK : CSP_MAC_MISMATCH;
  });
}

// Hashes the caller's data if there is any; with null pData it takes a ready 32-byte value from
// the key device, and then dwBits and pSBox play no part.
CSPResult CSP::DSTU7564HashKeyDataWithParams(AlgorithmParameterSet* pSet, const BYTE* pData, DWORD dwBits,
                                             const BYTE* pSBox, DWORD dwHashSize, BYTE* pHash) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet) return CSP_BAD_ARGUMENT;
    // The length comes in bits here and goes on in bytes: 256 becomes 32.
    if (pData) return DSTU7564HashData(pData, dwBits / 8, pSBox, dwHashSize, pHash);
    if (!pSet->pKeyDevice) return CSP_NO_PARAMETER;
    // The device value is always 32 bytes, so no other hash size can be served.
    if (dwHashSize != 32 || !pHash) return CSP_BAD_ARGUMENT;
    CSPSecret<32> value;
    if (!pSet->pKeyDevice->GetKeyDataValue(value.b)) return CSP_KEY_DEVICE_FAILED;
    // Copied only after the device succeeded, so a failed call leaves pHash unchanged.
    memcpy(pHash, value.b, 32);
    return CSP_OK;
  });
}

// Derives a key after filling the salt with random bytes on request. pSet serves only that random
// step but must be given in any case; v1 to v4 pass through unchanged.
CSPResult CSP::PBKDF2DeriveKeyWithParams(AlgorithmParameterSet* pSet, const BYTE* pPassword, DWORD dwPasswordLength,
                                         BYTE* pSalt, DWORD dwSaltLength, BOOL bGenerateSalt, DWORD v1, BYTE* v2,
                                         DWORD v3, const BYTE* v4) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet) return CSP_BAD_ARGUMENT;
    auto pfn = Optional().PBKDF2DeriveKey;
    if (!pfn) return CSP_PROVIDER_FAILED;
    // The new salt overwrites the caller's buffer, and the caller must keep it to derive the same
    // key again. With a null or empty salt the request is skipped and derivation goes ahead.
    if (pSalt && dwSaltLength && bGenerateSalt) {
      CSPResult r = GenerateRandomWithParams(pSet, pSalt, dwSaltLength);
      if (r != CSP_OK) return r;
    }
    return pfn(pPassword, dwPasswordLength, pSalt, dwSaltLength, v1, v2, v3, v4) ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

// Same steps as PBKDF2DeriveKeyWithParams with a different library function, so a change to the
// salt handling belongs in both.
CSPResult CSP::PBKDFMACDeriveKeyWithParams(AlgorithmParameterSet* pSet, const BYTE* pPassword,
                                           DWORD dwPasswordLength, BYTE* pSalt, DWORD dwSaltLength,
                                           BOOL bGenerateSalt, DWORD v1, BYTE* v2, DWORD v3, const BYTE* v4) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pSet) return CSP_BAD_ARGUMENT;
    auto pfn = Optional().PBKDFMACDeriveKey;
    if (!pfn) return CSP_PROVIDER_FAILED;
    if (pSalt && dwSaltLength && bGenerateSalt) {
      CSPResult r = GenerateRandomWithParams(pSet, pSalt, dwSaltLength);
      // Stops before deriving, so no key is made from a salt that was not filled.
      if (r != CSP_OK) return r;
    }
    return pfn(pPassword, dwPasswordLength, pSalt, dwSaltLength, v1, v2, v3, v4) ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

CSPResult CSP::PKCS12PBKDFDSTU7564DeriveKey(const BYTE* a1, DWORD a2, const BYTE* a3, DWORD a4, DWORD a5, DWORD a6,
                                            BYTE* a7, DWORD a8) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    auto pfn = Optional().PKCS12PBKDFDSTU7564DeriveKey;
    if (!pfn) return CSP_PROVIDER_FAILED;
    // The provider gets a8 twice, first in bits and then unchanged after a7: a8 = 32 gives 256,
    // a7, 32. The order differs from this method's own parameters.
    return pfn(a1, a2, a3, a4, a5, a6, a8 * 8, a7, a8) ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

CSPResult CSP::PKCS5PBKDF2DSTU7564DeriveKey(const BYTE* a1, DWORD a2, const BYTE* a3, DWORD a4, DWORD a5,
                                            const BYTE* a6, DWORD a7, BYTE* a8, DWORD a9) {
  return CSPGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    auto pfn = Optional().PKCS5PBKDF2DSTU7564DeriveKey;
    if (!pfn) return CSP_PROVIDER_FAILED;
    // Only a7 is converted to bits, 40 becoming 320; a9 goes through as given.
    return pfn(a1, a2, a3, a4, a5, a6, a7 * 8, a8, a9) ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}
