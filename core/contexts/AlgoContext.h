#ifndef OVSIGN_CONTEXTS_ALGOCONTEXT_H
#define OVSIGN_CONTEXTS_ALGOCONTEXT_H

// OVAlgoContext: a symmetric cipher context of the OVAlgoCtx* exports, a key
// and an initialisation vector held by the library. Algorithm 1 is the only
// one: DSTU 7624 with a 256-bit key, block and IV, CFB (256-bit feedback) for
// encryption and CMAC for the MAC, computed by the national facade.
//
// The IV rule: Encrypt and Decrypt start every call from the stored IV and
// never advance it, so two messages encrypted under one key and IV share
// their key stream. The caller sets a fresh IV (OVAlgoCtxSetKey with an IV,
// or OVAlgoCtxGenerateKey) before each message it encrypts.
//
// Methods return result codes: 0, 2 for a wrong argument or state, 34 when
// the provider fails.

#include <stdint.h>

#include "frame/OVObject.h"
#include "winport.h"

class OVAlgoContext : public OVObject {
 public:
  static const DWORD kAlgorithmDSTU7624 = 1;
  static const DWORD kValueSize = 32;
  enum : uint32_t { kKeySet = 1, kIVSet = 2 };

  explicit OVAlgoContext(DWORD dwAlgorithm);
  ~OVAlgoContext() override;

  void Reset();
  DWORD GenerateKey();
  DWORD SetKey(const BYTE* pKey, DWORD dwLength);
  DWORD SetIV(const BYTE* pIV, DWORD dwLength);
  DWORD GetKey(BYTE* pKey, DWORD dwLength) const;
  DWORD GetIV(BYTE* pIV, DWORD dwLength) const;
  DWORD GetKeySize() const { return kValueSize; }
  DWORD GetIVSize() const { return kValueSize; }
  DWORD Encrypt(BYTE* pData, DWORD dwLength) const;
  DWORD Decrypt(BYTE* pData, DWORD dwLength) const;
  DWORD GetDataMAC(const BYTE* pData, DWORD dwLength, BYTE* pMAC, DWORD dwMACLength) const;

 private:
  DWORD Crypt(BYTE* pData, DWORD dwLength, bool bEncrypt) const;

  uint64_t m_qwAlgorithm;
  uint32_t m_dwFlags = 0;
  BYTE m_bKey[kValueSize] = {};
  BYTE m_bIV[kValueSize] = {};
};

#endif
