// ov: own unit (file-local names shared with other files)
#include "cms/sessions/SessionResume.h"

#include <string.h>

#include <new>

#include "SecureWipe.h"
#include "cms/CryptoOperationsStartup.h"
#include "cms/CryptoServices.h"
#include "cms/envelopes/EnvelopedDataBuilder.h"
#include "cms/envelopes/EnvelopedDataDevelop.h"
#include "cms/protection/DataProtection.h"
#include "cms/sessions/SessionProtocol.h"
#include "cms/signing/SignedDataBuilder.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "ovsign.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSP.h"
#include "providers/ProviderStartup.h"

namespace {

// Fills session states by three routes: a one-step key message, the answer to a resume request,
// and a copy of a live state. In the one-step route StartOneStepContexts draws the client's keys
// or starts the server's from the received record. The two ends store the same keys in opposite
// directions, so the XOR made by ProtectionKey comes out equal on both; it names a cached session
// and opens the gate's answer. CreateClientSessionResumeStep1 must run before FinishClientSession,
// which fills the state it made. States under construction sit in a SessionStateHold and are
// detached to the caller once the last step has succeeded.
constexpr DWORD kSBoxSize = 64;
constexpr DWORD kContainerSBoxSize = 1024;
// Two directions of a 32-byte key and an 8-byte IV: 2 * (32 + 8) = 80.
constexpr DWORD kGOSTKeyRecordSize = 80;
// Two 4-byte fields, the record's length and the session kind, then 256 bytes of keys and IVs.
constexpr DWORD kDSTUKeyRecordSize = 264;

// An adapter blob wiped and freed at scope end.
struct SecretBlob {
  // Starts empty, so leaving the scope before a call has filled it wipes zero bytes.
  Blob b = {0, nullptr};
  SecretBlob() = default;
  SecretBlob(const SecretBlob&) = delete;
  SecretBlob& operator=(const SecretBlob&) = delete;
  ~SecretBlob() {
    // The wipe has to come before FreeBlob, after which the bytes no longer belong to this object.
    ov::SecureWipe(b.data, b.length);
    if (SPKIFormats* f = ThePKIFormats())
      f->FreeBlob(&b);
  }
};

// Reads the low byte first on any platform: 08 01 00 00 gives 264.
uint32_t GetU32(const BYTE* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The GOST 28147 S-box set of the own key as key agreement reads it; the
// key must agree keys with its certificate.
bool AgreementSBox(SPKIFormats* pFormats, IPKIPrivateKey* pKey, IPKICertificate* pCertificate, BYTE* pSBox) {
  // The S-box is the one output asked for. A FALSE result is how the callers learn that key and
  // certificate cannot agree keys, and they return it as a data format error.
  return pFormats->GetSenderKeyAgreementData(1, FALSE, pKey, pCertificate, nullptr, nullptr, nullptr, pSBox,
                                             nullptr) != FALSE;
}

// Both kind-0 contexts of a state, under the default parameters: with
// bGenerate the keys and IVs are drawn first.
DWORD StartOneStepContexts(SessionState* pState, const BYTE* pSBox, bool bGenerate) {
  // The client passes bGenerate true and finds the drawn keys and IVs in the state afterwards,
  // ready to be put in its record. The server passes false after it has copied them in from that
  // record.
  CSP* pCSP = ProviderFacades::National();
  if (pCSP == nullptr)
    return OV_ERROR_CRYPTO;
  AlgorithmParametersBinding binding;
  AlgorithmParametersBinding::BindCSP(&binding, pCSP, nullptr, 1, 1);
  auto** ppEncrypt = reinterpret_cast<GOST28147Context**>(&pState->pEncryptContext);
  auto** ppDecrypt = reinterpret_cast<GOST28147Context**>(&pState->pDecryptContext);
  // When drawing, the decrypt direction is begun through the encrypt call too, because that is the
  // call here that takes a draw flag.
  const BOOL bDraw = bGenerate ? TRUE : FALSE;
  // Gamma mode is one transformation both ways.
  if (binding.GOST28147EncryptDataBegin(pSBox, pState->EncryptKey, pState->EncryptIV, bDraw, ppEncrypt) != CSP_OK ||
      (bGenerate ? binding.GOST28147EncryptDataBegin(pSBox, pState->DecryptKey, pState->DecryptIV, TRUE, ppDecrypt)
                 : binding.GOST28147DecryptDataBegin(pSBox, pState->DecryptKey, pState->DecryptIV, ppDecrypt)) !=
          CSP_OK)
    return OV_ERROR_CRYPTO;
  // Both ends start the positioned form from zero, so their counters agree from the first message.
  pState->qwPositionCounter = 0;
  return 0;
}

// The key that protects a resume answer: the XOR of the cached keys.
void ProtectionKey(const SessionState* pCached, BYTE* pKey, DWORD dwSize) {
  // XOR does not depend on order: one end's encrypt key is the other's decrypt key, so both ends
  // get the same bytes. dwSize must not exceed the key arrays or the caller's buffer.
  for (DWORD i = 0; i < dwSize; ++i)
    pKey[i] = pCached->DecryptKey[i] ^ pCached->EncryptKey[i];
}

// Opens the answer with the XOR of the cached keys, but takes the S-box from the new state, which
// must already hold its private key.
DWORD FinishGOST(const SessionState* pCached, SessionState* pNew, const Blob* pAnswer) {
  SessionSecret<kSBoxSize> sbox;
  pNew->qwKind = kSessionKindGOST28147;
  if (DWORD r = GetSessionSBox(pNew, sbox.b))
    return r;
  SessionSecret<32> key;
  ProtectionKey(pCached, key.b, 32);
  Blob plain = {0, nullptr};
  const DWORD r = UnprotectDataWithKey(key.b, sbox.b, pAnswer, &plain);
  // A failed opening and a wrong record length give the same result code, and no key of the new
  // state has been written yet.
  if (r != 0 || plain.length != kGOSTKeyRecordSize) {
    FreeDataBlob(&plain);
    return OV_ERROR_AUTHENTICATION_DATA;
  }
  // The client's receiving key and IV come first here (bytes 0 to 39), then its sending pair (40
  // to 79). The one-step record has the client's sending pair first, so the two layouts are not
  // interchangeable.
  memcpy(pNew->DecryptKey, plain.data, 32);
  memcpy(pNew->DecryptIV, plain.data + 32, 8);
  memcpy(pNew->EncryptKey, plain.data + 40, 32);
  memcpy(pNew->EncryptIV, plain.data + 72, 8);
  // The keys are in the state by now, and the plain record has to be freed before the cipher
  // start, whose result is returned directly.
  FreeDataBlob(&plain);
  return StartSessionCiphersGOST(pNew, sbox.b);
}

// The protection key has the length of the cached session's kind, while the new session's kind is
// read from the record. The two may differ: a kind 1 session can be resumed as kind 3.
DWORD FinishDSTU(const SessionState* pCached, SessionState* pNew, const Blob* pAnswer) {
  SPKIFormats* pFormats = ThePKIFormats();
  const DWORD dwCachedKey = SessionKeySize(pCached->qwKind);
  // A zero key size means the cached kind gives no key to open the answer with.
  if (dwCachedKey == 0 || pFormats == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  SessionSecret<64> key;
  ProtectionKey(pCached, key.b, dwCachedKey);
  SessionSecret<kContainerSBoxSize> sbox;
  // The S-box set is optional: when the key container has none, a null pointer is passed on
  // instead of the unfilled buffer.
  const bool bSBox = pFormats->GetKeyContainerAttribute6(pNew->pPrivateKey, sbox.b) != FALSE;
  SecretBlob plain;
  if (UnprotectWithSessionKey(bSBox ? sbox.b : nullptr, key.b, dwCachedKey, pAnswer, &plain.b) != 0)
    return OV_ERROR_AUTHENTICATION_DATA;
  // The length checks come before the kind is read from p + 4. The record's own length field must
  // equal the opened length, so 264 bytes that claim 328 are refused.
  const BYTE* p = plain.b.data;
  // An 80-byte record is the GOST form's, never this one's.
  if (plain.b.length == kGOSTKeyRecordSize || plain.b.length < kDSTUKeyRecordSize || GetU32(p) != plain.b.length)
    return OV_ERROR_AUTHENTICATION_DATA;
  // The range check also keeps kind 0 out, as that kind arrives in the GOST form and is started by
  // FinishGOST.
  const uint32_t dwKind = GetU32(p + 4);
  if (dwKind < kSessionKindDSTU7624_256 || dwKind > kSessionKindDSTU8845_512)
    return OV_ERROR_AUTHENTICATION_DATA;
  pNew->qwKind = dwKind;
  // TakeSessionKeysDSTU is given a pointer without a length. The 264-byte minimum above is what
  // guarantees 256 bytes behind p + 8.
  return TakeSessionKeysDSTU(pNew, p + 8);
}

// A DSTU provider context of the copy, started from the direction's key and
// IV and moved on by the bytes the source has run.
DWORD PlaceDSTUContext(CSP* pCSP, ULONGLONG qwKind, const BYTE* pIV, ULONGLONG qwBytes, void** ppContext) {
  // No key is passed here, so the context must already have been started with the direction's key;
  // this call just moves it along the key stream.
  HANDLE* phState = reinterpret_cast<HANDLE*>(ppContext);
  // Zero bytes are processed in the positioning calls; the variable gives them a valid data
  // pointer.
  BYTE none = 0;
  if (qwKind >= kSessionKindDSTU8845_256)
    return pCSP->DSTU8845EncryptDataAtOffset(&none, 0, pIV, qwBytes, phState) == CSP_OK ? 0 : OV_ERROR_MEMORY;
  // The counter mode is placed at a block boundary and the rest is run off. With 32-byte blocks
  // and 70 bytes used, the offset is 64 and 6 more bytes go through scratch.
  const ULONGLONG qwBlock = SessionKeySize(qwKind);  // the block is as long as the key
  if (pCSP->DSTU7624EncryptDataCTRAtOffset(&none, 0, pIV, qwBytes - qwBytes % qwBlock, phState) != CSP_OK)
    return OV_ERROR_MEMORY;
  // The rest of a block: run through and dropped.
  SessionSecret<64> scratch;
  // The remainder is less than one block, at most 63 bytes, so it fits the 64-byte scratch buffer.
  const DWORD dwRest = (DWORD)(qwBytes % qwBlock);
  if (dwRest != 0 && pCSP->DSTU7624EncryptDataCTRContinue(scratch.b, dwRest, phState) != CSP_OK)
    return OV_ERROR_MEMORY;
  return 0;
}

}  // namespace

// The order matters: the random and the keys are drawn into the state, the record is built from
// the state, and the message is sealed last. A failure at any step drops the unfinished state and
// leaves *ppState null.
DWORD CreateClientSession(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKICertificate* pServerCertificate,
                          Blob* pMessage, SessionState** ppState) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = ThePKIFormats();
  CSP* pCSP = ProviderFacades::National();
  if (ppState != nullptr)
    *ppState = nullptr;
  if (pKey == nullptr || pCertificate == nullptr || pServerCertificate == nullptr || pMessage == nullptr ||
      ppState == nullptr || pFormats == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  if (pCSP == nullptr)
    return OV_ERROR_CRYPTO;
  SessionStateHold state;
  state.p = NewSessionState(pKey, pCertificate);
  if (state.p == nullptr)
    return OV_ERROR_MEMORY;
  {
    // The random is drawn under a binding to the client's own key, whereas StartOneStepContexts
    // makes its own binding without one.
    AlgorithmParametersBinding binding;
    AlgorithmParametersBinding::BindCSP(&binding, pCSP, reinterpret_cast<IPKIParameterObject*>(pKey), 1, 1);
    if (binding.GenerateRandom(state.p->OwnRandom, kSessionRandomSize) != CSP_OK)
      return OV_ERROR_CRYPTO;
  }
  SessionSecret<kSBoxSize> sbox;
  if (!AgreementSBox(pFormats, pKey, pCertificate, sbox.b))
    return OV_ERROR_DATA_FORMAT;
  if (DWORD r = StartOneStepContexts(state.p, sbox.b, true))
    return r;
  // The names of the certificate the server agrees keys with.
  IPKICertificate* pLinked = nullptr;
  // A server certificate without a linked one supplies its own names. The envelope below is still
  // addressed to the certificate the caller passed, not to the linked one.
  const bool bLinked = pServerCertificate->GetKeyAgreementCertificate(&pLinked) == 0 && pLinked != nullptr;
  SetSessionPeerFields(state.p, bLinked ? pLinked : pServerCertificate);
  // The lookup hands over a reference, which is given back once the names are in the state.
  if (pLinked != nullptr)
    pLinked->Release();

  // Layout: random 0 to 31, the client's sending key 32 to 63 and IV 64 to 71, its receiving key
  // 72 to 103 and IV 104 to 111. CreateServerSession reads the same offsets, so both must change
  // together.
  SessionSecret<kClientSessionKeyRecordSize> record;
  memcpy(record.b, state.p->OwnRandom, 32);
  memcpy(record.b + 32, state.p->EncryptKey, 32);
  memcpy(record.b + 64, state.p->EncryptIV, 8);
  memcpy(record.b + 72, state.p->DecryptKey, 32);
  memcpy(record.b + 104, state.p->DecryptIV, 8);
  const Blob content = {kClientSessionKeyRecordSize, record.b};
  if (DWORD r = SignAndSealSessionRecord(pKey, pCertificate, &content, pServerCertificate, pMessage))
    return r;
  *ppState = state.Detach();
  return 0;
}

// Develops the message, requires a signature over a record of the exact size, then loads the keys
// and starts the contexts. Both outputs are set to null before the arguments are checked, so an
// early return leaves no stale pointer.
DWORD CreateServerSession(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pMessage,
                          SessionState** ppState, IPKICertificate** ppClientCertificate) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = ThePKIFormats();
  if (ppState != nullptr)
    *ppState = nullptr;
  if (ppClientCertificate != nullptr)
    *ppClientCertificate = nullptr;
  if (pKey == nullptr || pCertificate == nullptr || pMessage == nullptr || pMessage->data == nullptr ||
      ppState == nullptr || pFormats == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  SessionStateHold state;
  state.p = NewSessionState(pKey, pCertificate);
  if (state.p == nullptr)
    return OV_ERROR_MEMORY;
  // Read before the message is opened, so a key that cannot agree keys is reported as such and not
  // as a fault of the message.
  SessionSecret<kSBoxSize> sbox;
  if (!AgreementSBox(pFormats, pKey, pCertificate, sbox.b))
    return OV_ERROR_DATA_FORMAT;
  SecretBlob content;
  BOOL bSigned = FALSE;
  IPKICertificate* pSender = nullptr;
  DevelopOutputs out = {};
  out.pContent = &content.b;
  out.pbSigned = &bSigned;
  out.ppSender = &pSender;
  // From here on errors are gathered in r instead of returned at once, because pSender may hold a
  // reference that has to be released below.
  DWORD r = DevelopDataWithKey(pMessage, pKey, pCertificate, out, nullptr, nullptr, 0);
  // The keys count only as the client's when its signature covers them.
  if (r == 0 && (!bSigned || pSender == nullptr || content.b.length != kClientSessionKeyRecordSize))
    r = OV_ERROR_AUTHENTICATION_DATA;
  if (r == 0) {
    const BYTE* p = content.b.data;
    // The client's sending pair becomes this side's receiving pair and the other way round; the
    // client's random is kept as the peer's.
    memcpy(state.p->PeerRandom, p, 32);
    memcpy(state.p->DecryptKey, p + 32, 32);
    memcpy(state.p->DecryptIV, p + 64, 8);
    memcpy(state.p->EncryptKey, p + 72, 32);
    memcpy(state.p->EncryptIV, p + 104, 8);
    r = StartOneStepContexts(state.p, sbox.b, false);
  }
  if (r == 0)
    SetSessionPeerFields(state.p, pSender);
  // The sender's certificate has one owner on every path: it is released on failure or when the
  // caller did not ask for it, and otherwise its reference passes to the caller.
  if (r != 0 || ppClientCertificate == nullptr) {
    if (pSender != nullptr)
      pSender->Release();
  } else {
    *ppClientCertificate = pSender;
  }
  if (r != 0)
    return r;
  *ppState = state.Detach();
  return 0;
}

// The identifier is built in a local blob and reaches *pID after the hash has succeeded; on
// failure the blob is freed and *pID stays as it was.
DWORD GetSessionResumeID(const SessionState* pState, Blob* pID) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = ThePKIFormats();
  CSP* pCSP = ProviderFacades::National();
  if (pState == nullptr || pState->pCertificate == nullptr || pID == nullptr || pFormats == nullptr ||
      pState->qwKind > kSessionKindDSTU8845_512)
    return OV_ERROR_BAD_PARAMETER;
  if (pCSP == nullptr)
    return OV_ERROR_CRYPTO;
  Blob id = {0, nullptr};
  if (!pFormats->AllocBlob(&id, kSessionResumeIDSize))
    return OV_ERROR_MEMORY;
  // The kind sets how many key bytes are mixed and hashed, so unused bytes at the end of the key
  // arrays do not affect the identifier.
  const DWORD dwKey = SessionKeySize(pState->qwKind);
  SessionSecret<64> mixed;
  ProtectionKey(pState, mixed.b, dwKey);
  DWORD r = pState->qwKind == kSessionKindGOST28147
                ? HashDataGOST34311(nullptr, mixed.b, dwKey, id.data)
                : (pCSP->DSTU7564HashData(mixed.b, dwKey, nullptr, kSessionResumeIDSize, id.data) == CSP_OK
                       ? 0
                       : OV_ERROR_CRYPTO);
  if (r != 0) {
    pFormats->FreeBlob(&id);
    return r;
  }
  *pID = id;
  return 0;
}

// The cached state is only read. The new state is made before the request, so a failed allocation
// leaves no request blob for the caller to free.
DWORD CreateClientSessionResumeStep1(IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                     const SessionState* pCached, Blob* pRequest, SessionState** ppNew) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (ppNew != nullptr)
    *ppNew = nullptr;
  if (pKey == nullptr || pCertificate == nullptr || pCached == nullptr || pRequest == nullptr || ppNew == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  SessionStateHold state;
  state.p = NewSessionState(pKey, pCertificate);
  if (state.p == nullptr)
    return OV_ERROR_MEMORY;
  if (DWORD r = GetSessionResumeID(pCached, pRequest))
    return r;
  *ppNew = state.Detach();
  return 0;
}

// Chooses the form by the answer's length alone, and the chosen helper opens the answer and starts
// the ciphers.
DWORD FinishClientSession(const SessionState* pCached, SessionState* pNew, const Blob* pAnswer) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (pCached == nullptr || pNew == nullptr || pAnswer == nullptr || pAnswer->data == nullptr ||
      pNew->pPrivateKey == nullptr || pNew->pCertificate == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  // The answer brings no certificate, so the peer's names come from the cached session. They are
  // copied before the answer is opened and stay in the new state even if it is refused.
  memcpy(pNew->szPeerIssuer, pCached->szPeerIssuer, sizeof pNew->szPeerIssuer);
  memcpy(pNew->PeerSerial, pCached->PeerSerial, sizeof pNew->PeerSerial);
  memcpy(pNew->szPeerSubject, pCached->szPeerSubject, sizeof pNew->szPeerSubject);
  const ULONGLONG L = pAnswer->length;
  // An 80-byte GOST record arrives as 85 bytes (85 mod 8 = 5), a 264-byte DSTU record as 353 (353
  // mod 32 = 1). The forms cannot overlap, since a length of 1 mod 32 is also 1 mod 8.
  if (L >= 13 && L % 8 == 5)
    return FinishGOST(pCached, pNew, pAnswer);
  if (L % 32 == 1)
    return FinishDSTU(pCached, pNew, pAnswer);
  return OV_ERROR_AUTHENTICATION_DATA;
}

// Copies the fields first and then the running ciphers, in one of two ways depending on the kind.
// An error on the way drops the partial copy and leaves *ppCopy null.
DWORD CloneSessionState(const SessionState* pState, SessionState** ppCopy) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (ppCopy != nullptr)
    *ppCopy = nullptr;
  CSP* pCSP = ProviderFacades::National();
  if (pState == nullptr || ppCopy == nullptr || pState->qwKind > kSessionKindDSTU8845_512)
    return OV_ERROR_BAD_PARAMETER;
  if (pCSP == nullptr)
    return OV_ERROR_MEMORY;
  SessionStateHold copy;
  copy.p = NewSessionState(pState->pPrivateKey, pState->pCertificate);
  if (copy.p == nullptr)
    return OV_ERROR_MEMORY;
  SessionState* c = copy.p;
  c->qwKind = pState->qwKind;
  memcpy(c->szPeerIssuer, pState->szPeerIssuer, sizeof c->szPeerIssuer);
  memcpy(c->PeerSerial, pState->PeerSerial, sizeof c->PeerSerial);
  memcpy(c->szPeerSubject, pState->szPeerSubject, sizeof c->szPeerSubject);
  memcpy(c->OwnRandom, pState->OwnRandom, sizeof c->OwnRandom);
  memcpy(c->PeerRandom, pState->PeerRandom, sizeof c->PeerRandom);
  memcpy(c->EncryptKey, pState->EncryptKey, sizeof c->EncryptKey);
  memcpy(c->EncryptIV, pState->EncryptIV, sizeof c->EncryptIV);
  memcpy(c->DecryptKey, pState->DecryptKey, sizeof c->DecryptKey);
  memcpy(c->DecryptIV, pState->DecryptIV, sizeof c->DecryptIV);
  c->encryptForm = pState->encryptForm;
  c->decryptForm = pState->decryptForm;
  // The copy listens at once but sends only once no older state runs its
  // key stream.
  c->bMayShareKeyStream = true;
  if (pState->qwKind == kSessionKindGOST28147) {
    // Our own live contexts (never outside bytes): copied whole.
    for (int i = 0; i < 2; ++i) {
      // A direction that has no context in the source is left without one in the copy.
      void* const pFrom = i == 0 ? pState->pEncryptContext : pState->pDecryptContext;
      if (pFrom == nullptr)
        continue;
      GOST28147Context* pTo = new (std::nothrow) GOST28147Context;
      if (pTo == nullptr)
        return OV_ERROR_MEMORY;
      // The whole state is copied because it includes how far the gamma has run; a context begun
      // anew from key and IV would start the stream over.
      memcpy(pTo->bState, static_cast<const GOST28147Context*>(pFrom)->bState, GOST28147_STATE_SIZE);
      (i == 0 ? c->pEncryptContext : c->pDecryptContext) = pTo;
    }
  } else {
    // DSTU contexts are not copied but started again from the copied keys, then moved to the
    // source's place. The start has to come first, as PlaceDSTUContext needs keyed contexts.
    if (StartSessionCiphersDSTUOfKind(c) != 0)
      return OV_ERROR_MEMORY;
    if (DWORD r = PlaceDSTUContext(pCSP, c->qwKind, c->EncryptIV, pState->qwEncryptStreamBytes, &c->pEncryptContext))
      return r;
    if (DWORD r = PlaceDSTUContext(pCSP, c->qwKind, c->DecryptIV, pState->qwDecryptStreamBytes, &c->pDecryptContext))
      return r;
    // The byte counts must match the placed contexts, because a later copy of this copy is
    // positioned from them.
    c->qwEncryptStreamBytes = pState->qwEncryptStreamBytes;
    c->qwDecryptStreamBytes = pState->qwDecryptStreamBytes;
  }
  // The positioned form goes on from this counter, so the copy's next message does not reuse an
  // earlier position.
  c->qwPositionCounter = pState->qwPositionCounter;
  *ppCopy = copy.Detach();
  return 0;
}
