#ifndef OVSIGN_CONTEXTS_HASHCONTEXT_H
#define OVSIGN_CONTEXTS_HASHCONTEXT_H

// OVHashContext: one hash of a library context, in one call or streamed.
// Kinds: 1 GOST 34.311 (32 bytes), 2 to 6 SHA-1, -224, -256, -384, -512,
// 7 to 9 DSTU 7564 of 32, 48 and 64 bytes. A context is started once,
// fed, finished once and then only hands out its value; it cannot be
// restarted. It has no lock: one stream is driven by one thread at a time.
// Methods return result codes: 2 for a wrong kind or state, 34 when the
// provider fails, 6 out of memory.

#include "contexts/OVContext.h"
#include "winport.h"

class OVHashContext final : public OVObject {
 public:
  // dwParameter: bits for the SHA kinds, bytes for DSTU 7564; pSBox (kind
  // 1) the 64-byte packed S-box. Any other kind is kept as 0, on which
  // every operation gives 2. The context holds its owner.
  OVHashContext(OVContext* pOwner, DWORD dwKind, DWORD dwParameter, const BYTE* pSBox);
  ~OVHashContext() override;

  // Create: the parameters of the kind, or of a certificate when its data
  // and length are both given (its S-box for kind 1, the SHA size its RSA
  // or ECDSA key calls for, the DSTU 7564 size of its hash algorithm). 2 for
  // a kind outside 1 to 9; 33 for a certificate that cannot be decoded or
  // whose key length cannot be read, 50 for one whose key or parameters do
  // not serve. The new context has no reference and is in no table.
  static DWORD Create(OVContext* pOwner, DWORD dwKind, const BYTE* pCertificate, DWORD dwCertificateLength,
                      OVHashContext** ppContext);

  bool IsStarted() const { return m_hState != nullptr; }
  DWORD Start();
  // Null data ends the stream without a value (2).
  DWORD Update(const BYTE* pData, DWORD dwLength);
  DWORD Finish();
  DWORD HashData(const BYTE* pData, DWORD dwLength);
  // GetHash hands the finished value out, freed with OVCtxFreeMemory.
  DWORD GetHash(BYTE** ppHash, DWORD* pdwLength) const;

 private:
  enum Family { kNone, kGOST, kSHA, kDSTU };
  Family GetFamily() const;
  DWORD HashLength() const;
  // Drop ends a running provider state without keeping its value.
  void Drop();

  OVContext* m_pOwner;
  DWORD m_dwKind;
  bool m_bFinished = false;
  DWORD m_dwParameter = 0;
  BYTE m_bSBox[64] = {};
  BYTE m_bHash[64] = {};
  HANDLE m_hState = nullptr;
};

#endif
