#ifndef OVSIGN_CONTEXTS_COUPLESIGNCONTEXT_H
#define OVSIGN_CONTEXTS_COUPLESIGNCONTEXT_H

// OVCoupleSignContext: one party of a two-party (couple) signature. A client
// and a server each hold a share of one private key in a private-key
// context; neither share signs alone. They exchange two pairs of messages:
//
//   client step 1 -> server step 1 (takes the hash) -> client step 2
//   -> server step 2 (gives the signature)
//
// DSTU 4145 (algorithm 1) runs on the national provider, ECDSA (3) on the
// international one. The object keeps this party's intermediate values
// between the messages; after its step 2 it is spent. A failing step
// resets it, and it may start again with step 1. One object serves one
// party on one thread.
//
// Every step returns a result code: 2 for missing, ill-sized or
// out-of-order arguments, 6 out of memory, 33 key data or a request that
// cannot be read, 34 a provider failure, 50 a key or certificate that is
// not usable, 65534 an algorithm or form not supported. Data handed out is
// library memory the caller frees with OVFreeMemory. Failures are reported.

#include <stddef.h>
#include <stdint.h>

#include "algobase/Dstu4145Records.h"
#include "frame/OVObject.h"
#include "winport.h"

class OVContext;
class OVPrivateKeyContext;

class OVCoupleSignContext final : public OVObject {
 public:
  enum : uint64_t { kAlgorithmNone = 0, kAlgorithmDSTU4145 = 1, kAlgorithmECDSA = 3 };
  static const size_t kStateSize = 840;

  // The object holds a reference on its owner for its whole life.
  explicit OVCoupleSignContext(OVContext* pOwner);
  ~OVCoupleSignContext() override;

  // ClientCreateStep1 takes the key context and makes the first message.
  DWORD ClientCreateStep1(OVPrivateKeyContext* pKeyContext, DWORD dwAlgorithm, BYTE** ppMessage, DWORD* pdwSize);
  // ServerCreateStep1 takes the key context, the hash to sign and the
  // client's first message, and makes the answer.
  DWORD ServerCreateStep1(OVPrivateKeyContext* pKeyContext, DWORD dwAlgorithm, const BYTE* pHash, DWORD dwHashSize,
                          const BYTE* pMessage, DWORD dwMessageSize, BYTE** ppAnswer, DWORD* pdwAnswerSize);
  // ClientCreateStep2 makes the client's last message from the answer.
  DWORD ClientCreateStep2(const BYTE* pAnswer, DWORD dwAnswerSize, BYTE** ppMessage, DWORD* pdwSize);
  // ServerCreateStep2 makes the signature from the client's last message.
  // DSTU 4145: the provider's r and s. ECDSA: r then s, each as many bytes
  // as the curve's field, or with dwEncode the DER ECDSA-Sig-Value.
  DWORD ServerCreateStep2(const BYTE* pMessage, DWORD dwMessageSize, DWORD dwEncode, BYTE** ppSignature,
                          DWORD* pdwSize);
  // ServerCreateCRBegin (ECDSA only) puts the joint public key of both
  // parties into the client's certificate request (its own signature
  // checked first) and gives the re-encoded request, still to be signed by
  // the two parties, and the hash of its part to be signed (hash kind 2 to 6:
  // SHA-1, SHA-224, SHA-256, SHA-384, SHA-512). The object keeps nothing.
  DWORD ServerCreateCRBegin(OVPrivateKeyContext* pKeyContext, DWORD dwAlgorithm, DWORD dwHashKind,
                            const BYTE* pRequest, DWORD dwRequestSize, BYTE** ppRequest, DWORD* pdwRequestSize,
                            BYTE** ppHash, DWORD* pdwHashSize);

  uint64_t GetAlgorithm() const { return m_qwAlgorithm; }

  // The key data of a share, read through the key context's key and
  // certificate for usage 0. A key kept on its device gives no private
  // value: *pdwLength is then 0 and the providers use the device.
  //
  // GetCoupleKeyPublicData: the national key's value (76 bytes, zero
  // padded) and length, and the provider's records of its curve. False on
  // any failure (the value buffer is wiped).
  static bool GetCoupleKeyPublicData(OVPrivateKeyContext* pKeyContext, BYTE* pKey, DWORD* pdwLength,
                                     DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord);
  // GetCoupleKeySecretData: the client's 4800-byte couple record, or its
  // first 600 bytes (the public part). Only for a key outside a device.
  static bool GetCoupleKeySecretData(OVPrivateKeyContext* pKeyContext, BYTE* pRecord, BYTE* pPublicPart);
  // GetCoupleKeyParameters: the ECDSA key's value in the provider's field
  // form (76 bytes) and its length, and the 536-byte couple parameters
  // record (its first u64 the field bits).
  static bool GetCoupleKeyParameters(OVPrivateKeyContext* pKeyContext, BYTE* pKey, DWORD* pdwLength,
                                     BYTE* pParameters);
  // CheckCoupleKey: whether the key context's key (and, when the owner asks
  // for the check, its certificate) may sign now; the operator is told when
  // no key is there.
  bool CheckCoupleKey(OVPrivateKeyContext* pKeyContext) const;

 private:
  void Reset();
  DWORD Fail(DWORD dwCode, const char* pszText);
  void Take(OVPrivateKeyContext* pKeyContext, uint64_t qwAlgorithm, bool bClient);

  // ReadNationalStep: the share's key data (its value with bWithKey) and the
  // peer's message, which must be the field's bytes, as a 76-byte value.
  struct NationalShare;
  DWORD ReadNationalStep(OVPrivateKeyContext* pKeyContext, bool bWithKey, const BYTE* pPeer, DWORD dwPeerSize,
                         NationalShare& share, BYTE* pPeerValue);
  DWORD ClientStep1DSTU(OVPrivateKeyContext* pKeyContext, BYTE** ppMessage, DWORD* pdwSize);
  DWORD ClientStep1ECDSA(OVPrivateKeyContext* pKeyContext, BYTE** ppMessage, DWORD* pdwSize);
  DWORD ServerStep1DSTU(OVPrivateKeyContext* pKeyContext, const BYTE* pHash, DWORD dwHashSize, const BYTE* pMessage,
                        DWORD dwMessageSize, BYTE** ppAnswer, DWORD* pdwAnswerSize);
  DWORD ServerStep1ECDSA(OVPrivateKeyContext* pKeyContext, const BYTE* pHash, DWORD dwHashSize,
                         const BYTE* pMessage, DWORD dwMessageSize, BYTE** ppAnswer, DWORD* pdwAnswerSize);
  DWORD ClientStep2DSTU(const BYTE* pAnswer, DWORD dwAnswerSize, BYTE** ppMessage, DWORD* pdwSize);
  DWORD ClientStep2ECDSA(const BYTE* pAnswer, DWORD dwAnswerSize, BYTE** ppMessage, DWORD* pdwSize);
  DWORD ServerStep2DSTU(const BYTE* pMessage, DWORD dwMessageSize, BYTE** ppSignature, DWORD* pdwSize);
  DWORD ServerStep2ECDSA(const BYTE* pMessage, DWORD dwMessageSize, DWORD dwEncode, BYTE** ppSignature,
                         DWORD* pdwSize);

  uint64_t m_qwAlgorithm = kAlgorithmNone;
  OVContext* m_pOwner;
  OVPrivateKeyContext* m_pKeyContext = nullptr;
  uint32_t m_dwIsClient = 0;
  BYTE m_bCoupleState[kStateSize] = {};
};

#endif
