// ov: own unit (file-local names shared with other files)
#include "cms/sessions/SessionBlob.h"

#include <string.h>

#include "SecureWipe.h"
#include "cms/CryptoOperationsStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "ovsign.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSP.h"
#include "providers/ProviderStartup.h"

namespace {

constexpr DWORD kLengthField = 4;
constexpr DWORD kSBoxSize = 64;
constexpr DWORD kIssuerField = 2052;
constexpr DWORD kSerialField = 20;
constexpr DWORD kShortSubjectField = 2056;
constexpr DWORD kLongSubjectField = 2052;

// The short record.
constexpr DWORD kShortEncryptKey = 0, kShortEncryptIV = 32, kShortDecryptKey = 40, kShortDecryptIV = 72;
constexpr DWORD kShortPosition = 80, kShortIssuer = 88, kShortSerial = 2140, kShortSubject = 2160;
// The long record.
constexpr DWORD kLongEncryptBlock = 0, kLongDecryptBlock = GOST28147_STATE_SIZE;
constexpr DWORD kLongIssuer = 8328, kLongSerial = 10380, kLongSubject = 10400;

// Where the provider keeps, in a context block, the key, the IV and the
// gamma stream: the blocks of gamma made since the IV (u64), the gamma block
// being used up, the MAC of the last MAC call, the bytes of that gamma block
// used and which stream runs (1 gamma).
constexpr DWORD kBlockKey = 0, kBlockIV = 4128, kBlockCount = 4136, kBlockRegister = 4144;
[[maybe_unused]] constexpr DWORD kBlockMAC = 4152, kBlockUsed = 4156, kBlockStream = 4157;
constexpr BYTE kStreamNone = 0, kStreamGamma = 1;

static_assert(kShortSubject + kShortSubjectField == kSessionRecordShortSize, "short record layout");
static_assert(kLongSubject + kLongSubjectField == kSessionRecordLongSize, "long record layout");

void PutU32(BYTE* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = (BYTE)(v >> (8 * i));
}
uint32_t GetU32(const BYTE* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
void PutU64(BYTE* p, ULONGLONG v) {
  for (int i = 0; i < 8; ++i)
    p[i] = (BYTE)(v >> (8 * i));
}
ULONGLONG GetU64(const BYTE* p) {
  ULONGLONG v = 0;
  for (int i = 0; i < 8; ++i)
    v |= (ULONGLONG)p[i] << (8 * i);
  return v;
}

// A text into a field of the record: as much as fits before its NUL, cut
// at a character boundary, the rest of the field zero.
void PutText(BYTE* pField, DWORD dwField, const char* pszText) {
  size_t n = strnlen(pszText, dwField - 1);
  while (n > 0 && n < strlen(pszText) && ((BYTE)pszText[n] & 0xC0) == 0x80)
    --n;
  memset(pField, 0, dwField);
  memcpy(pField, pszText, n);
}

// A text of the record into the state: it must end inside its field; what
// stands behind its NUL is not taken.
bool TakeText(char* pszOut, DWORD dwOut, const BYTE* pField, DWORD dwField) {
  const void* pEnd = memchr(pField, 0, dwField);
  if (pEnd == nullptr)
    return false;
  const size_t n = static_cast<const BYTE*>(pEnd) - pField;
  if (n >= dwOut)
    return false;
  memset(pszOut, 0, dwOut);
  memcpy(pszOut, pField, n);
  return true;
}

bool TakePeerFields(SessionState* pState, const BYTE* pRecord, DWORD dwIssuer, DWORD dwSerial, DWORD dwSubject,
                    DWORD dwSubjectField) {
  if (!TakeText(pState->szPeerIssuer, sizeof pState->szPeerIssuer, pRecord + dwIssuer, kIssuerField) ||
      !TakeText(pState->szPeerSubject, sizeof pState->szPeerSubject, pRecord + dwSubject, dwSubjectField))
    return false;
  memcpy(pState->PeerSerial, pRecord + dwSerial, kSerialField);
  return true;
}

using SBox = SessionSecret<kSBoxSize>;

// The key-stream position a saved context block stands at, from the
// provider's stream fields; false for fields no context of it holds.
bool SavedPosition(const BYTE* pBlock, ULONGLONG* pqwPosition) {
  const BYTE used = pBlock[kBlockUsed], stream = pBlock[kBlockStream];
  const ULONGLONG qwBlocks = GetU64(pBlock + kBlockCount);
  if (used > 8)
    return false;
  if (stream == kStreamNone) {
    *pqwPosition = 0;
    return true;
  }
  if (stream != kStreamGamma || qwBlocks > (~0ULL >> 4) || qwBlocks * 8 < 8ULL - used)
    return false;
  *pqwPosition = qwBlocks * 8 - (8ULL - used);
  return true;
}

// Whether a context made anew matches the saved block in all but the gamma
// block held and the MAC, which the provider makes again as it runs.
bool SameContext(const BYTE* pMade, const BYTE* pSaved) {
  BYTE d = 0;
  for (DWORD i = 0; i < GOST28147_STATE_SIZE; ++i) {
    if (i >= kBlockRegister && i < kBlockUsed)
      continue;
    d |= pMade[i] ^ pSaved[i];
  }
  return d == 0;
}

enum class Rebuilt { Done, Differs, Failed };

// Makes the context of one saved block with the S-box: its key and IV
// into the state's fields, a new provider context set to its position.
Rebuilt RebuildContext(AlgorithmParametersBinding* pBinding, const BYTE* pSaved, const BYTE* pSBox, BYTE* pKey,
                       BYTE* pIV, bool bEncrypt, void** ppContext, ULONGLONG* pqwPosition) {
  ULONGLONG qwPosition = 0;
  if (!SavedPosition(pSaved, &qwPosition))
    return Rebuilt::Differs;
  memcpy(pKey, pSaved + kBlockKey, GOST28147_KEY_SIZE);
  memcpy(pIV, pSaved + kBlockIV, GOST28147_IV_SIZE);
  auto** ppGOST = reinterpret_cast<GOST28147Context**>(ppContext);
  const CSPResult r = bEncrypt ? pBinding->GOST28147EncryptDataBegin(pSBox, pKey, pIV, FALSE, ppGOST)
                               : pBinding->GOST28147DecryptDataBegin(pSBox, pKey, pIV, ppGOST);
  if (r != CSP_OK)
    return Rebuilt::Failed;
  BYTE none = 0;
  if (pSaved[kBlockStream] == kStreamGamma &&
      (bEncrypt ? pBinding->GOST28147EncryptDataEnd(&none, 0, qwPosition, *ppGOST)
                : pBinding->GOST28147DecryptDataEnd(&none, 0, qwPosition, *ppGOST)) != CSP_OK)
    return Rebuilt::Failed;
  *pqwPosition = qwPosition;
  return SameContext((*ppGOST)->bState, pSaved) ? Rebuilt::Done : Rebuilt::Differs;
}

void ReleaseContext(AlgorithmParametersBinding* pBinding, void** ppContext, bool bEncrypt) {
  auto** ppGOST = reinterpret_cast<GOST28147Context**>(ppContext);
  if (*ppGOST != nullptr)
    bEncrypt ? pBinding->GOST28147ReleaseEncryptState(ppGOST) : pBinding->GOST28147ReleaseDecryptState(ppGOST);
  *ppGOST = nullptr;
}

// The S-box sets a saved context may have run with: the key's own, and the
// built-in set 0 that the dynamic-key sessions agree on (that one alone for
// a dynamic-key server).
DWORD CandidateSBoxes(SessionState* pState, CSP* pCSP, SBox* pOwn, SBox* pBuiltIn, bool* pbOwn, bool bBuiltInOnly) {
  *pbOwn = false;
  if (pState->pPrivateKey != nullptr && !bBuiltInOnly) {
    if (GetSessionSBox(pState, pOwn->b) != 0)
      return OV_ERROR_DATA_FORMAT;
    *pbOwn = true;
  }
  if (!pCSP->Parameters()->GetStandardSBox(0, pBuiltIn->b))
    return *pbOwn ? 0 : OV_ERROR_CRYPTO;
  return 0;
}

bool BuiltInAvailable(CSP* pCSP, SBox* pBuiltIn) {
  return pCSP->Parameters()->GetStandardSBox(0, pBuiltIn->b) != FALSE;
}

// A new state of a record: the key and certificate (when a key is given)
// and the peer's names of the record's layout.
DWORD BeginLoadedState(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const BYTE* pRecord,
                       SessionState** ppState, bool bLong, SessionStateHold* pState) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (ppState != nullptr)
    *ppState = nullptr;
  if (pRecord == nullptr || ppState == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  if (ProviderFacades::National() == nullptr)
    return OV_ERROR_CRYPTO;
  pState->p = NewSessionState(pKey, pKey != nullptr ? pCertificate : nullptr);
  if (pState->p == nullptr)
    return OV_ERROR_MEMORY;
  pState->p->bMayShareKeyStream = true;
  const bool bTaken = bLong ? TakePeerFields(pState->p, pRecord, kLongIssuer, kLongSerial, kLongSubject,
                                             kLongSubjectField)
                            : TakePeerFields(pState->p, pRecord, kShortIssuer, kShortSerial, kShortSubject,
                                             kShortSubjectField);
  return bTaken ? 0 : OV_ERROR_BAD_PARAMETER;
}

}  // namespace

DWORD SessionStateToBlobShort(const SessionState* pState, BYTE* pRecord) {
  if (pState == nullptr || pRecord == nullptr || pState->qwKind != kSessionKindGOST28147 ||
      pState->pEncryptContext == nullptr || pState->pDecryptContext == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  memset(pRecord, 0, kSessionRecordShortSize);
  memcpy(pRecord + kShortEncryptKey, pState->EncryptKey, GOST28147_KEY_SIZE);
  memcpy(pRecord + kShortEncryptIV, pState->EncryptIV, GOST28147_IV_SIZE);
  memcpy(pRecord + kShortDecryptKey, pState->DecryptKey, GOST28147_KEY_SIZE);
  memcpy(pRecord + kShortDecryptIV, pState->DecryptIV, GOST28147_IV_SIZE);
  PutU64(pRecord + kShortPosition, pState->qwPositionCounter);
  PutText(pRecord + kShortIssuer, kIssuerField, pState->szPeerIssuer);
  memcpy(pRecord + kShortSerial, pState->PeerSerial, kSerialField);
  PutText(pRecord + kShortSubject, kShortSubjectField, pState->szPeerSubject);
  return 0;
}

DWORD SessionStateToBlobLong(const SessionState* pState, BYTE* pRecord) {
  if (pState == nullptr || pRecord == nullptr || pState->qwKind != kSessionKindGOST28147 ||
      pState->pEncryptContext == nullptr || pState->pDecryptContext == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  memset(pRecord, 0, kSessionRecordLongSize);
  memcpy(pRecord + kLongEncryptBlock, static_cast<const GOST28147Context*>(pState->pEncryptContext)->bState,
         GOST28147_STATE_SIZE);
  memcpy(pRecord + kLongDecryptBlock, static_cast<const GOST28147Context*>(pState->pDecryptContext)->bState,
         GOST28147_STATE_SIZE);
  PutText(pRecord + kLongIssuer, kIssuerField, pState->szPeerIssuer);
  memcpy(pRecord + kLongSerial, pState->PeerSerial, kSerialField);
  PutText(pRecord + kLongSubject, kLongSubjectField, pState->szPeerSubject);
  return 0;
}

DWORD SessionStateFromBlobShort(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const BYTE* pRecord,
                                SessionState** ppState, bool bBuiltInSBox) {
  CSP* pCSP = ProviderFacades::National();
  SessionStateHold state;
  if (DWORD r = BeginLoadedState(pKey, pCertificate, pRecord, ppState, false, &state))
    return r;
  // The positioned form moves its counter by whole gamma blocks.
  const ULONGLONG qwPosition = GetU64(pRecord + kShortPosition);
  if (qwPosition % 8 != 0)
    return OV_ERROR_BAD_PARAMETER;
  memcpy(state.p->EncryptKey, pRecord + kShortEncryptKey, GOST28147_KEY_SIZE);
  memcpy(state.p->EncryptIV, pRecord + kShortEncryptIV, GOST28147_IV_SIZE);
  memcpy(state.p->DecryptKey, pRecord + kShortDecryptKey, GOST28147_KEY_SIZE);
  memcpy(state.p->DecryptIV, pRecord + kShortDecryptIV, GOST28147_IV_SIZE);
  SBox sbox;
  if (pKey != nullptr && !bBuiltInSBox) {
    if (DWORD r = GetSessionSBox(state.p, sbox.b))
      return r;
  } else if (!BuiltInAvailable(pCSP, &sbox)) {
    return OV_ERROR_CRYPTO;
  }
  if (DWORD r = StartSessionCiphersGOST(state.p, sbox.b))
    return r;
  state.p->qwPositionCounter = qwPosition;
  // The stream form would start its key stream over where positioned
  // messages have already been sent.
  if (qwPosition != 0)
    state.p->encryptForm = SessionForm::Positioned;
  *ppState = state.Detach();
  return 0;
}

DWORD SessionStateFromBlobLong(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const BYTE* pRecord,
                               SessionState** ppState, bool bBuiltInSBox) {
  CSP* pCSP = ProviderFacades::National();
  SessionStateHold state;
  if (DWORD r = BeginLoadedState(pKey, pCertificate, pRecord, ppState, true, &state))
    return r;
  SBox own, builtIn;
  bool bOwn = false;
  if (DWORD r = CandidateSBoxes(state.p, pCSP, &own, &builtIn, &bOwn, bBuiltInSBox))
    return r;

  AlgorithmParametersBinding binding;
  AlgorithmParametersBinding::BindCSP(&binding, pCSP, reinterpret_cast<IPKIParameterObject*>(state.p->pParameters),
                                      1, 1);
  ULONGLONG qwEncryptPosition = 0, qwDecryptPosition = 0;
  bool bRebuilt = false;
  for (const BYTE* pSBox : {bOwn ? own.b : nullptr, builtIn.b}) {
    if (pSBox == nullptr)
      continue;
    const Rebuilt e = RebuildContext(&binding, pRecord + kLongEncryptBlock, pSBox, state.p->EncryptKey,
                                     state.p->EncryptIV, true, &state.p->pEncryptContext, &qwEncryptPosition);
    const Rebuilt d = e != Rebuilt::Done ? e
                                         : RebuildContext(&binding, pRecord + kLongDecryptBlock, pSBox,
                                                          state.p->DecryptKey, state.p->DecryptIV, false,
                                                          &state.p->pDecryptContext, &qwDecryptPosition);
    if (d == Rebuilt::Failed)
      return OV_ERROR_CRYPTO;
    if (d == Rebuilt::Done) {
      bRebuilt = true;
      break;
    }
    ReleaseContext(&binding, &state.p->pEncryptContext, true);
    ReleaseContext(&binding, &state.p->pDecryptContext, false);
  }
  if (!bRebuilt)
    return OV_ERROR_DATA_FORMAT;
  state.p->qwPositionCounter = 0;
  // A stream that has run goes on only in the stream form: the positioned
  // form would begin at the stream's start again.
  if (qwEncryptPosition != 0)
    state.p->encryptForm = SessionForm::Stream;
  (void)qwDecryptPosition;
  *ppState = state.Detach();
  return 0;
}

DWORD SaveSessionToBlob(const SessionState* pState, IPKICertificate* pPeerCertificate, ULONGLONG qwMultiSessionMode,
                        Blob* pOut) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = ThePKIFormats();
  if (qwMultiSessionMode != 0)
    return OV_ERROR_NOT_SUPPORTED;
  if (pState == nullptr || pOut == nullptr || pFormats == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  const bool bShort = pState->qwPositionCounter != 0;
  const DWORD dwRecord = bShort ? kSessionRecordShortSize : kSessionRecordLongSize;
  Blob record = {0, nullptr};
  if (!pFormats->AllocBlob(&record, dwRecord))
    return OV_ERROR_MEMORY;
  DWORD r = bShort ? SessionStateToBlobShort(pState, record.data) : SessionStateToBlobLong(pState, record.data);
  Blob certificate = {0, nullptr};
  if (r == 0 && pPeerCertificate != nullptr && pPeerCertificate->Encode(&certificate) != 0)
    r = OV_ERROR_DATA_FORMAT;
  Blob out = {0, nullptr};
  if (r == 0 && !pFormats->AllocBlob(&out, kLengthField + dwRecord + certificate.length))
    r = OV_ERROR_MEMORY;
  if (r == 0) {
    PutU32(out.data, dwRecord);
    memcpy(out.data + kLengthField, record.data, dwRecord);
    if (certificate.length != 0)
      memcpy(out.data + kLengthField + dwRecord, certificate.data, certificate.length);
    *pOut = out;
  }
  ov::SecureWipe(record.data, record.length);
  pFormats->FreeBlob(&record);
  pFormats->FreeBlob(&certificate);
  return r;
}

DWORD LoadSessionFromBlob(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pBlob,
                          SessionState** ppState, IPKICertificate** ppPeerCertificate) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = ThePKIFormats();
  if (ppState != nullptr)
    *ppState = nullptr;
  if (ppPeerCertificate != nullptr)
    *ppPeerCertificate = nullptr;
  if (pBlob == nullptr || pBlob->data == nullptr || ppState == nullptr || ppPeerCertificate == nullptr ||
      pFormats == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  if (pBlob->length < kLengthField)
    return OV_ERROR_BAD_PARAMETER;
  const ULONGLONG qwRecord = GetU32(pBlob->data);
  if ((qwRecord != kSessionRecordShortSize && qwRecord != kSessionRecordLongSize) ||
      qwRecord + kLengthField > pBlob->length)
    return OV_ERROR_BAD_PARAMETER;
  const BYTE* pRecord = pBlob->data + kLengthField;
  const ULONGLONG qwRest = pBlob->length - kLengthField - qwRecord;
  // A session with a key whose peer has no certificate is a dynamic-key
  // server: its client's one-time key chose the built-in S-box.
  const bool bDynamicServer = pKey != nullptr && qwRest == 0;
  SessionStateHold state;
  if (DWORD r = qwRecord == kSessionRecordShortSize
                    ? SessionStateFromBlobShort(pKey, pCertificate, pRecord, &state.p, bDynamicServer)
                    : SessionStateFromBlobLong(pKey, pCertificate, pRecord, &state.p, bDynamicServer))
    return r;
  if (qwRest == 0) {
    *ppState = state.Detach();
    return 0;
  }
  // The certificate must be the whole rest, and the peer the record names.
  const Blob der = {qwRest, const_cast<BYTE*>(pRecord + qwRecord)};
  IPKICertificate* pPeer = nullptr;
  if (!pFormats->DecodeCertificate(&der, &pPeer) || pPeer == nullptr)
    return OV_ERROR_DATA_FORMAT;
  Blob again = {0, nullptr};
  char szIssuer[kIssuerField] = {};
  BYTE serial[kSerialField] = {};
  const bool bSame = pPeer->Encode(&again) == 0 && again.length == der.length &&
                     memcmp(again.data, der.data, der.length) == 0 &&
                     pFormats->GetCertificateIssuerAndSerial(pPeer, szIssuer, serial, nullptr) &&
                     strcmp(szIssuer, state.p->szPeerIssuer) == 0 &&
                     memcmp(serial, state.p->PeerSerial, sizeof serial) == 0;
  pFormats->FreeBlob(&again);
  if (!bSame) {
    pPeer->Release();
    return OV_ERROR_DATA_FORMAT;
  }
  *ppPeerCertificate = pPeer;
  *ppState = state.Detach();
  return 0;
}
