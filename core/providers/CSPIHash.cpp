// CSPI: GOST 28147 data protection and GOST 34.311 hashing (for the
// parameter files), SHA hashing and the HMACs.

#include "CSPIInternal.h"
#include "CSPParametersData.h"

namespace {

// A null S-box from the caller means the first built-in one, so the hash and cipher calls below
// are handed a table in either case.
const BYTE* SBoxOr0(const BYTE* pSBox) { return pSBox ? pSBox : g_bStandardSBoxes[0]; }

}  // namespace

// The key of a protection: the GOST 34.311 hash of the password's
// characters, or the given key.
#define CSPI_PROTECTION_SETUP                                                                                 \
  CSPIState cipher(m_Functions.GOST28147AcquireState(), m_Functions.GOST28147ReleaseState);                  \
  CSPIState hash(m_Functions.GOST34311AcquireState(), m_Functions.GOST34311ReleaseState);                    \
  if (!cipher || !hash) return CSP_NO_STATE;                                                                  \
  if (!pszPassword && !pKey) return CSP_BAD_ARGUMENT;                                                         \
  CSPISecret<32> derived;                                                                                     \
  if (pszPassword) {                                                                                          \
    if (!m_Functions.GOST34311SetStateParameters(hash.h, SBoxOr0(pSBox), INTL_GOST34311_SBOX) ||              \
        !m_Functions.GOST34311SetStateParameters(hash.h, pStartVector, INTL_GOST34311_HASH) ||                \
        !m_Functions.GOST34311HashData(reinterpret_cast<const BYTE*>(pszPassword), strlen(pszPassword),       \
                                       hash.h) ||                                                             \
        !m_Functions.GOST34311FinalizeHash(nullptr, hash.h) ||                                                \
        !m_Functions.GOST34311GetStateParameters(hash.h, derived.b, INTL_GOST34311_HASH))                     \
      return CSP_PROVIDER_FAILED;                                                                             \
  }                                                                                                           \
  if (!m_Functions.GOST28147SetStateParameters(cipher.h, SBoxOr0(pSBox), INTL_GOST28147_SBOX) ||              \
      !m_Functions.GOST28147SetStateParameters(cipher.h, pszPassword ? derived.b : pKey, INTL_GOST28147_KEY)) \
    return CSP_PROVIDER_FAILED;

// Encrypts pData in place with a key taken from the password or from pKey, and gives back a 4-byte
// MAC of the plaintext. Ciphertext comes in whole 8-byte blocks, so what does not fit in pData
// goes to pTail. UnprotectData needs the data, MAC, tail and tail length together to reverse this.
CSPResult CSPI::ProtectData(BYTE* pData, DWORD dwLength, const BYTE* pSBox, const BYTE* pStartVector, BYTE* pMAC,
                            BYTE* pTail, DWORD* pdwTailLength, LPCSTR pszPassword, const BYTE* pKey) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    // FitsUINT comes first because the length is later cast to UINT for the library calls.
    if (!pData || !pStartVector || !pMAC || !pTail || !pdwTailLength || !FitsUINT(dwLength)) return CSP_BAD_ARGUMENT;
    // The macro leaves cipher loaded with S-box and key, and can itself return from this lambda. A
    // password wins over pKey when both are given. The start vector only seeds the password hash,
    // but it is required with a plain key too.
    CSPI_PROTECTION_SETUP
    DWORD dwPadded = (dwLength + 8) & ~DWORD(7);
    // Rounding up by the line above adds a whole block to a length that is already a multiple of
    // 8. For 13 it gives 21 & ~7 = 16, which is right, but for 16 it gives 24, so exact multiples
    // are put back to their own length here.
    if (dwLength % 8 == 0) dwPadded = dwLength;
    // The work is done in a padded copy, because pData has room for dwLength bytes only. It also
    // means that a failed library call leaves the caller's data as it was.
    CSPISecretBuffer buffer(dwPadded);
    memcpy(buffer.p, pData, dwLength);
    // The MAC must be taken before the encryption, which overwrites the same buffer. It covers the
    // dwLength real bytes and not the padding, while the encryption counts in 8-byte blocks: 13
    // bytes are two blocks.
    if (!m_Functions.GOST28147GetDataMAC(buffer.p, UINT(dwLength), cipher.h) ||
        !m_Functions.GOST28147GetStateParameters(cipher.h, pMAC, INTL_GOST28147_MAC) ||
        !m_Functions.GOST28147EncryptDataSSMode(buffer.p, UINT(dwPadded / 8), cipher.h))
      return CSP_PROVIDER_FAILED;
    memcpy(pData, buffer.p, dwLength);
    // All 8 bytes of pTail are written whatever the tail length, so the caller must provide that
    // much room. For 13 bytes of data the last 3 of the 16 ciphertext bytes land here and the
    // other 5 stay zero.
    memset(pTail, 0, 8);
    memcpy(pTail, buffer.p + dwLength, dwPadded - dwLength);
    *pdwTailLength = dwPadded - dwLength;
    return CSP_OK;
  });
}

// Reverses ProtectData: joins data and tail to whole blocks, decrypts them and checks the MAC of
// the result. S-box, start vector and password or key must be those used for protecting.
CSPResult CSPI::UnprotectData(BYTE* pData, DWORD dwLength, const BYTE* pSBox, const BYTE* pStartVector,
                              const BYTE* pMAC, const BYTE* pTail, DWORD dwTailLength, LPCSTR pszPassword,
                              const BYTE* pKey) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!pData || !pStartVector || !pMAC || !FitsUINT(dwLength)) return CSP_BAD_ARGUMENT;
    DWORD dwPadded = dwLength % 8 ? (dwLength + 8) & ~DWORD(7) : dwLength;
    // The tail length must be exactly what ProtectData reports for this data length: 3 for 13
    // bytes, 0 for 16. With no tail, pTail may be null.
    if (dwTailLength != dwPadded - dwLength || (dwTailLength && !pTail)) return CSP_BAD_ARGUMENT;
    CSPI_PROTECTION_SETUP
    CSPISecretBuffer buffer(dwPadded);
    memcpy(buffer.p, pData, dwLength);
    if (dwTailLength) memcpy(buffer.p + dwLength, pTail, dwTailLength);
    BYTE mac[4];
    // Here decryption comes first, since the MAC was computed over the plaintext.
    if (!m_Functions.GOST28147DecryptDataSSMode(buffer.p, UINT(dwPadded / 8), cipher.h) ||
        !m_Functions.GOST28147GetDataMAC(buffer.p, UINT(dwLength), cipher.h) ||
        !m_Functions.GOST28147GetStateParameters(cipher.h, mac, INTL_GOST28147_MAC))
      return CSP_PROVIDER_FAILED;
    // Nothing has been copied to pData yet, so after a mismatch, such as from a wrong password,
    // the caller still holds the protected bytes unchanged.
    if (!CSPIEqual(mac, pMAC, 4)) return CSP_MAC_MISMATCH;
    memcpy(pData, buffer.p, dwLength);
    return CSP_OK;
  });
}

// Hashes the data in one call and writes 32 bytes to pHash. The start vector is part of the input:
// the same data gives a matching hash only with the same vector and S-box.
CSPResult CSPI::GOST34311HashData(const BYTE* pData, DWORD dwLength, const BYTE* pSBox, const BYTE* pStartVector,
                                  BYTE* pHash) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if ((!pData && dwLength) || !pStartVector || !pHash) return CSP_BAD_ARGUMENT;
    CSPIState hash(m_Functions.GOST34311AcquireState(), m_Functions.GOST34311ReleaseState);
    if (!hash) return CSP_NO_STATE;
    // The order matters: S-box and start vector go in before the data, and the result can be read
    // only after finalizing. INTL_GOST34311_HASH serves both ways, first to set the starting value
    // and then to fetch the final hash.
    if (!m_Functions.GOST34311SetStateParameters(hash.h, SBoxOr0(pSBox), INTL_GOST34311_SBOX) ||
        !m_Functions.GOST34311SetStateParameters(hash.h, pStartVector, INTL_GOST34311_HASH) ||
        !m_Functions.GOST34311HashData(pData, dwLength, hash.h) || !m_Functions.GOST34311FinalizeHash(nullptr, hash.h) ||
        !m_Functions.GOST34311GetStateParameters(hash.h, pHash, INTL_GOST34311_HASH))
      return CSP_PROVIDER_FAILED;
    return CSP_OK;
  });
}

CSPResult CSPI::GOST34311CheckHash(const BYTE* pData, DWORD dwLength, const BYTE* pSBox, const BYTE* pStartVector,
                                   const BYTE* pHash) {
  return CSPIGuarded([&]() -> CSPResult {
    // A null pHash is reported only when initialized. Otherwise the call goes on, so that
    // GOST34311HashData returns CSP_NOT_INITIALIZED, the error that comes first in the other
    // methods too.
    if (!pHash && IsInitialized()) return CSP_BAD_ARGUMENT;
    CSPISecret<32> computed;
    CSPResult r = GOST34311HashData(pData, dwLength, pSBox, pStartVector, computed.b);
    if (r != CSP_OK) return r;
    return CSPIEqual(computed.b, pHash, 32) ? CSP_OK : CSP_MAC_MISMATCH;
  });
}

// ---- SHA -------------------------------------------------------------------

CSPResult CSPI::SHAHashData(const BYTE* pData, DWORD dwLength, DWORD dwVariant, BYTE* pHash) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    // Null data is accepted with a zero length, which gives the hash of an empty message.
    if ((!pData && dwLength) || !pHash || !FitsUINT(dwLength)) return CSP_BAD_ARGUMENT;
    CSPIState sha(m_Functions.SHAAcquireState(), m_Functions.SHAReleaseState);
    if (!sha) return CSP_NO_STATE;
    // The library gets the variant by address, so it is first put into a variable of exactly 32
    // bits.
    uint32_t variant = uint32_t(dwVariant);
    // pHash comes without a length; the caller must have room for the hash of the chosen variant.
    if (!m_Functions.SHASetStateParameters(sha.h, &variant, INTL_SHA_VARIANT) ||
        !m_Functions.SHAHashData(pData, UINT(dwLength), sha.h) || !m_Functions.SHAFinalizeHash(sha.h) ||
        !m_Functions.SHAGetStateParameters(sha.h, pHash, INTL_SHA_HASH))
      return CSP_PROVIDER_FAILED;
    return CSP_OK;
  });
}

// Starts a hash over data that arrives in pieces: one Begin, any number of SHAHashDataContinue
// calls, then SHAHashDataEnd. The caller keeps the state between calls and must finish with End,
// which releases it.
CSPResult CSPI::SHAHashDataBegin(DWORD dwVariant, HANDLE* phState) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!phState) return CSP_BAD_ARGUMENT;
    *phState = m_Functions.SHAAcquireState();
    if (!*phState) return CSP_NO_STATE;
    uint32_t variant = uint32_t(dwVariant);
    if (!m_Functions.SHASetStateParameters(*phState, &variant, INTL_SHA_VARIANT)) {
      // The caller gets no state to finish after an error, so it is released here and the handle
      // cleared.
      m_Functions.SHAReleaseState(*phState);
      *phState = nullptr;
      return CSP_PROVIDER_FAILED;
    }
    return CSP_OK;
  });
}

CSPResult CSPI::SHAHashDataContinue(const BYTE* pData, UINT uLength, HANDLE* phState) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!phState || !*phState) return CSP_BAD_ARGUMENT;
    if (!m_Functions.SHAHashData(pData, uLength, *phState)) {
      // A failed piece ends the whole sequence. The handle is cleared along with the release, so a
      // later Continue or End returns CSP_BAD_ARGUMENT instead of using or releasing the state
      // again.
      m_Functions.SHAReleaseState(*phState);
      *phState = nullptr;
      return CSP_PROVIDER_FAILED;
    }
    return CSP_OK;
  });
}

CSPResult CSPI::SHAHashDataEnd(BYTE* pHash, HANDLE* phState) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    if (!phState || !*phState) return CSP_BAD_ARGUMENT;
    // A null pHash does not return early: it skips the library calls and still reaches the release
    // below. It can therefore be used to drop a hash halfway, with CSP_PROVIDER_FAILED as the
    // result.
    bool ok = pHash && m_Functions.SHAFinalizeHash(*phState) &&
              m_Functions.SHAGetStateParameters(*phState, pHash, INTL_SHA_HASH);
    m_Functions.SHAReleaseState(*phState);
    *phState = nullptr;
    return ok ? CSP_OK : CSP_PROVIDER_FAILED;
  });
}

// ---- HMAC ------------------------------------------------------------------

CSPResult CSPI::SHA1HMAC(const BYTE* pData, DWORD dwLength, const BYTE* pKey, BYTE* pMAC) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    const CSPIOptionalFunctions& o = Optional();
    // These entries are optional, so each is tested before use, and ahead of the arguments.
    // PKCS12PBKDFSHA1DeriveHMACKey is not called here, but a library without it counts as having
    // no SHA-1 HMAC.
    if (!o.SHA1HMACAcquireState || !o.SHA1HMACSetStateParameters || !o.SHA1HMACGetStateParameters ||
        !o.SHA1HMACInitializeDataMac || !o.SHA1HMACUpdateData || !o.SHA1HMACFinalizeDataMac ||
        !o.SHA1HMACReleaseState || !o.PKCS12PBKDFSHA1DeriveHMACKey)
      return CSP_PROVIDER_FAILED;
    if ((!pData && dwLength) || !pKey || !pMAC || !FitsUINT(dwLength)) return CSP_BAD_ARGUMENT;
    CSPIState mac(o.SHA1HMACAcquireState(), o.SHA1HMACReleaseState);
    if (!mac) return CSP_NO_STATE;
    // The key must be set before the MAC is initialized, and the data follows. No key length is
    // passed, so pKey must hold as many bytes as the library reads for INTL_SHA1HMAC_KEY.
    if (!o.SHA1HMACSetStateParameters(mac.h, pKey, INTL_SHA1HMAC_KEY) || !o.SHA1HMACInitializeDataMac(mac.h) ||
        !o.SHA1HMACUpdateData(pData, UINT(dwLength), mac.h) || !o.SHA1HMACFinalizeDataMac(mac.h) ||
        !o.SHA1HMACGetStateParameters(mac.h, pMAC, INTL_SHA1HMAC_MAC))
      return CSP_PROVIDER_FAILED;
    return CSP_OK;
  });
}

CSPResult CSPI::SHA1CheckHMAC(const BYTE* pData, DWORD dwLength, const BYTE* pKey, const BYTE* pMAC) {
  return CSPIGuarded([&]() -> CSPResult {
    CSPISecret<20> computed;
    CSPResult r = SHA1HMAC(pData, dwLength, pKey, computed.b);
    if (r != CSP_OK) return r;
    // pMAC is tested after the computation, so errors from SHA1HMAC, such as CSP_NOT_INITIALIZED,
    // take precedence over a null pMAC.
    if (!pMAC) return CSP_BAD_ARGUMENT;
    return CSPIEqual(computed.b, pMAC, 20) ? CSP_OK : CSP_MAC_MISMATCH;
  });
}

// HMAC with a selectable hash size and an explicit key length. The result is fetched as a whole,
// so pMAC must have room for dwHashBits / 8 bytes, for example 32 for 256 bits.
CSPResult CSPI::SHAHMAC(const BYTE* pData, DWORD dwLength, DWORD dwHashBits, DWORD dwKeyLength, const BYTE* pKey,
                        BYTE* pMAC) {
  return CSPIGuarded([&]() -> CSPResult {
    if (!IsInitialized()) return CSP_NOT_INITIALIZED;
    const CSPIOptionalFunctions& o = Optional();
    if (!o.SHAHMACAcquireState || !o.SHAHMACSetStateParameters || !o.SHAHMACGetStateParameters ||
        !o.SHAHMACUpdateData || !o.SHAHMACFinalizeDataMac || !o.SHAHMACReleaseState)
      return CSP_PROVIDER_FAILED;
    if ((!pData && dwLength) || !pKey || !pMAC || !FitsUINT(dwLength) || !FitsUINT(dwKeyLength))
      return CSP_BAD_ARGUMENT;
    CSPIState mac(o.SHAHMACAcquireState(), o.SHAHMACReleaseState);
    if (!mac) return CSP_NO_STATE;
    uint32_t bits = uint32_t(dwHashBits), keyLength = uint32_t(dwKeyLength);
    // The key pointer carries no length of its own, so the key length is set before the key.
    if (!o.SHAHMACSetStateParameters(mac.h, &bits, INTL_SHAHMAC_HASH_BITS) ||
        !o.SHAHMACSetStateParameters(mac.h, &keyLength, INTL_SHAHMAC_KEY_LENGTH) ||
        !o.SHAHMACSetStateParameters(mac.h, pKey, INTL_SHAHMAC_KEY) ||
        !o.SHAHMACUpdateData(pData, UINT(dwLength), mac.h) || !o.SHAHMACFinalizeDataMac(mac.h) ||
        !o.SHAHMACGetStateParameters(mac.h, pMAC, INTL_SHAHMAC_MAC))
      return CSP_PROVIDER_FAILED;
    return CSP_OK;
  });
}

CSPResult CSPI::SHACheckHMAC(const BYTE* pData, DWORD dwLength, DWORD dwHashBits, DWORD dwKeyLength, const BYTE* pKey,
                             const BYTE* pMAC) {
  return CSPIGuarded([&]() -> CSPResult {
    CSPISecret<64> computed;
    CSPResult r = SHAHMAC(pData, dwLength, dwHashBits, dwKeyLength, pKey, computed.b);
    if (r != CSP_OK) return r;
    if (!pMAC || dwHashBits / 8 > 64) return CSP_BAD_ARGUMENT;
    // The compared length follows from the hash size: 256 bits compare 32 bytes, 512 bits all 64
    // of the buffer.
    return CSPIEqual(computed.b, pMAC, dwHashBits / 8) ? CSP_OK : CSP_MAC_MISMATCH;
  });
}

// Shorthand for a key as long as the hash: 256 bits mean a key length of 32. For other key lengths
// use SHAHMAC.
CSPResult CSPI::SHAGetDataHMAC(const BYTE* pData, DWORD dwLength, DWORD dwHashBits, const BYTE* pKey, BYTE* pMAC) {
  return SHAHMAC(pData, dwLength, dwHashBits, dwHashBits / 8, pKey, pMAC);
}

// The checking side of SHAGetDataHMAC; it must derive the key length in the same way, or the MACs
// would differ.
CSPResult CSPI::SHACheckDataHMAC(const BYTE* pData, DWORD dwLength, DWORD dwHashBits, const BYTE* pKey,
                                 const BYTE* pMAC) {
  return SHACheckHMAC(pData, dwLength, dwHashBits, dwHashBits / 8, pKey, pMAC);
}
