/*
 * Creates, keys, starts and destroys the state of one cipher session: the keys and IVs of both
 * directions and a provider context for each. NewSessionState leaves the kind unset, and it must
 * be set before keys are drawn by a GenerateSessionKeys call or copied in by TakeSessionKeysDSTU;
 * both ways end by starting the two contexts. Live states also stand in one locked, process-wide
 * list with birth numbers, by which KeyStreamHeldElsewhere finds an older state on the same key
 * stream. DestroySessionState takes a state apart in a fixed order and wipes its keys.
 */
#include "cms/sessions/SessionState.h"

#include <string.h>

#include <mutex>
#include <new>
#include <vector>

#include "SecureWipe.h"
#include "cms/CryptoOperationsStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "ovsign.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSP.h"
#include "providers/ProviderStartup.h"

namespace {

constexpr DWORD kSBoxSize = 64;
// DSTU 7624 and DSTU 8845 S-box sets a key container may carry.
constexpr DWORD kContainerSBoxSize = 1024;

// A local S-box copy, wiped at scope end.
struct SBoxCopy {
  BYTE b[kContainerSBoxSize] = {};
  SBoxCopy() = default;
  SBoxCopy(const SBoxCopy&) = delete;
  SBoxCopy& operator=(const SBoxCopy&) = delete;
  ~SBoxCopy() { ov::SecureWipe(b, sizeof b); }
};

IPKIParameterObject* AsParameterObject(void* p) {
  return reinterpret_cast<IPKIParameterObject*>(p);
}

// The national provider bound to the state's key (its generator), or to the
// state's parameters for the kind-0 contexts.
void BindToKey(AlgorithmParametersBinding* pBinding, CSP* pCSP, SessionState* pState) {
  AlgorithmParametersBinding::BindCSP(pBinding, pCSP, AsParameterObject(pState->pPrivateKey), 1, 1);
}
void BindToParameters(AlgorithmParametersBinding* pBinding, CSP* pCSP, SessionState* pState) {
  AlgorithmParametersBinding::BindCSP(pBinding, pCSP, AsParameterObject(pState->pParameters), 1, 1);
}

bool IsDSTU7624(ULONGLONG qwKind) {
  return qwKind == kSessionKindDSTU7624_256 || qwKind == kSessionKindDSTU7624_512;
}
bool IsDSTU8845(ULONGLONG qwKind) {
  return qwKind == kSessionKindDSTU8845_256 || qwKind == kSessionKindDSTU8845_512;
}

DWORD Draw(AlgorithmParametersBinding* pBinding, BYTE* pBuffer, DWORD dwLength) {
  return pBinding->GenerateRandom(pBuffer, dwLength) == CSP_OK ? 0 : OV_ERROR_CRYPTO;
}

// Draws OwnRandom (when asked) and both directions' keys and IVs.
DWORD DrawSessionKeys(SessionState* pState, BOOL bOwnRandom, DWORD dwKeySize, DWORD dwIVSize) {
  CSP* pCSP = ProviderFacades::National();
  if (pCSP == nullptr)
    return OV_ERROR_CRYPTO;
  AlgorithmParametersBinding binding;
  BindToKey(&binding, pCSP, pState);
  DWORD r = 0;
  if (bOwnRandom)
    r = Draw(&binding, pState->OwnRandom, kSessionRandomSize);
  // The address tells keys from IVs: for DSTU8845_512 the keys get 64 bytes and the IVs 32. The
  // first failure skips the rest and its code is returned, with the arrays perhaps partly drawn.
  for (BYTE* p : {pState->EncryptKey, pState->EncryptIV, pState->DecryptKey, pState->DecryptIV}) {
    if (r != 0)
      break;
    r = Draw(&binding, p, (p == pState->EncryptKey || p == pState->DecryptKey) ? dwKeySize : dwIVSize);
  }
  return r;
}

// The DSTU 7624 (attribute 6) or DSTU 8845 (attribute 7) S-box set of the
// state's key container, when it carries one; null otherwise.
const BYTE* ContainerSBox(SessionState* pState, bool bDSTU8845, SBoxCopy* pCopy) {
  // The result points into the caller's pCopy and is good only while that lives. Null, for no key
  // or no such attribute, is passed on to the provider as the S-box argument.
  SPKIFormats* pFormats = ThePKIFormats();
  if (pState->pPrivateKey == nullptr || pFormats == nullptr)
    return nullptr;
  const BOOL bRead = bDSTU8845 ? pFormats->GetKeyContainerAttribute7(pState->pPrivateKey, pCopy->b)
                               : pFormats->GetKeyContainerAttribute6(pState->pPrivateKey, pCopy->b);
  return bRead ? pCopy->b : nullptr;
}

void ReleaseContexts(SessionState* pState) {
  CSP* pCSP = ProviderFacades::National();
  if (pCSP == nullptr)
    return;
  HANDLE* phEncrypt = reinterpret_cast<HANDLE*>(&pState->pEncryptContext);
  HANDLE* phDecrypt = reinterpret_cast<HANDLE*>(&pState->pDecryptContext);
  // Contexts are released by the calls of the family that made them, so qwKind must not change
  // while any are held.
  if (IsDSTU7624(pState->qwKind)) {
    pCSP->DSTU7624ReleaseState(phEncrypt);
    pCSP->DSTU7624ReleaseState(phDecrypt);
  } else if (IsDSTU8845(pState->qwKind)) {
    pCSP->DSTU8845ReleaseState(phEncrypt);
    pCSP->DSTU8845ReleaseState(phDecrypt);
  } else if (pState->qwKind == kSessionKindGOST28147) {
    AlgorithmParametersBinding binding;
    // This binding uses pParameters, so DestroySessionState has to come here before it releases
    // them.
    BindToParameters(&binding, pCSP, pState);
    auto** ppEncrypt = reinterpret_cast<GOST28147Context**>(&pState->pEncryptContext);
    auto** ppDecrypt = reinterpret_cast<GOST28147Context**>(&pState->pDecryptContext);
    // After a start that failed half-way only the encrypt context may exist, so each is checked by
    // itself.
    if (*ppEncrypt != nullptr)
      binding.GOST28147ReleaseEncryptState(ppEncrypt);
    if (*ppDecrypt != nullptr)
      binding.GOST28147ReleaseDecryptState(ppDecrypt);
  }
  pState->pEncryptContext = nullptr;
  pState->pDecryptContext = nullptr;
}

void PutU32(BYTE* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = (BYTE)(v >> (8 * i));
}

void ReleaseKeyObject(IPKIPrivateKey* pKey) {
  if (pKey != nullptr)
    pKey->Release();
}

// Every live state, so that a copy or a loaded state can tell whether its
// encrypt key stream is still run by an older one.
struct LiveStates {
  // Held through the whole search in KeyStreamHeldElsewhere and not only for changes to the list:
  // Leave has to wait for it, so no state is wiped or deleted while its keys are compared.
  std::mutex lock;
  // Not owned: a state must be taken out by Leave before it is deleted.
  std::vector<SessionState*> states;
  ULONGLONG qwNextBirth = 1;
};
LiveStates& TheLiveStates() {
  static LiveStates* s_pLive = new LiveStates();  // outlives every state
  return *s_pLive;
}

void Enter(SessionState* pState) {
  LiveStates& live = TheLiveStates();
  std::lock_guard<std::mutex> hold(live.lock);
  pState->qwBirth = live.qwNextBirth++;
  live.states.push_back(pState);
}

void Leave(SessionState* pState) {
  LiveStates& live = TheLiveStates();
  std::lock_guard<std::mutex> hold(live.lock);
  for (auto it = live.states.begin(); it != live.states.end(); ++it) {
    if (*it == pState) {
      live.states.erase(it);
      break;
    }
  }
}

// Goes through all n bytes and gathers the differences instead of stopping at the first, so the
// loop does not run shorter for keys that differ early. For n = 0 it is true.
bool SameBytes(const BYTE* a, const BYTE* b, DWORD n) {
  BYTE d = 0;
  for (DWORD i = 0; i < n; ++i)
    d |= a[i] ^ b[i];
  return d == 0;
}

}  // namespace

// True when an older live state runs the same encrypt key stream. With a source born 1 and copies
// born 2 and 3, both copies get true; once the source is destroyed, 2 gets false and 3 still gets
// true because of 2. A state without bMayShareKeyStream is answered without a search.
bool KeyStreamHeldElsewhere(const SessionState* pState) {
  if (!pState->bMayShareKeyStream)
    return false;
  const DWORD dwKey = SessionKeySize(pState->qwKind), dwIV = SessionIVSize(pState->qwKind);
  LiveStates& live = TheLiveStates();
  std::lock_guard<std::mutex> hold(live.lock);
  for (const SessionState* p : live.states) {
    // Asking for a strictly older state keeps two copies from blocking each other. The IV counts
    // as well as the key, since another IV gives another stream, and a state without an encrypt
    // context is passed over.
    if (p != pState && p->qwBirth < pState->qwBirth && p->pEncryptContext != nullptr && p->qwKind == pState->qwKind &&
        SameBytes(p->EncryptKey, pState->EncryptKey, dwKey) && SameBytes(p->EncryptIV, pState->EncryptIV, dwIV))
      return true;
  }
  return false;
}

SessionKeyEnvironment& TheSessionKeyEnvironment() {
  static SessionKeyEnvironment s_environment = {ReleaseKeyObject};
  return s_environment;
}

// Takes its own references to the key and the certificate, either of which may be null; the caller
// keeps the ones it had. A null result means there was no memory.
SessionState* NewSessionState(IPKIPrivateKey* pKey, IPKICertificate* pCertificate) {
  SessionState* pState = new (std::nothrow) SessionState();
  if (pState == nullptr)
    return nullptr;
  if (pKey != nullptr)
    pKey->AddRef();
  if (pCertificate != nullptr)
    pCertificate->AddRef();
  pState->pPrivateKey = pKey;
  pState->pCertificate = pCertificate;
  Enter(pState);
  return pState;
}

DWORD DestroySessionState(SessionState* pState) {
  // When the library is not initialised the state is still torn down; only the returned code tells
  // of it.
  const DWORD r = IsCryptoOperationsInitialized() ? 0 : OV_ERROR_NOT_INITIALIZED;
  if (pState == nullptr)
    return r;
  // Out of the list first, so that no other thread compares keys that are being wiped.
  Leave(pState);
  ReleaseContexts(pState);
  if (pState->pPrivateKey != nullptr)
    TheSessionKeyEnvironment().ReleasePrivateKey(pState->pPrivateKey);
  if (pState->pCertificate != nullptr)
    pState->pCertificate->Release();
  if (pState->pParameters != nullptr)
    pState->pParameters->Release();
  // Comes after the releases, which still need the pointers. The wipe covers the whole object
  // before its destructor runs, so SessionState must not gain members whose destructors need their
  // contents.
  ov::SecureWipe(pState, sizeof *pState);
  delete pState;
  return r;
}

SessionStateHold::~SessionStateHold() {
  DestroySessionState(p);
}

// An unknown kind gives 0, so copies and comparisons of that length touch no bytes.
DWORD SessionKeySize(ULONGLONG qwKind) {
  switch (qwKind) {
    case kSessionKindGOST28147:
    case kSessionKindDSTU7624_256:
    case kSessionKindDSTU8845_256:
      return 32;
    case kSessionKindDSTU7624_512:
    case kSessionKindDSTU8845_512:
      return 64;
    default:
      return 0;
  }
}

// Not the same as the key size for each kind: DSTU8845_512 has a 64-byte key and a 32-byte IV, and
// GOST 28147 takes 8 bytes, its block size.
DWORD SessionIVSize(ULONGLONG qwKind) {
  switch (qwKind) {
    case kSessionKindGOST28147:
      return 8;
    case kSessionKindDSTU7624_256:
    case kSessionKindDSTU8845_256:
    case kSessionKindDSTU8845_512:
      return 32;
    case kSessionKindDSTU7624_512:
      return 64;
    default:
      return 0;
  }
}

DWORD GetSessionSBox(SessionState* pState, BYTE* pSBox) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (pState == nullptr || pState->pPrivateKey == nullptr || pState->qwKind != kSessionKindGOST28147)
    return OV_ERROR_BAD_PARAMETER;
  IPKIKeyParameters* pParameters = nullptr;
  SBoxCopy sbox;
  const bool bRead = pState->pPrivateKey->GetParameters(&pParameters) == 0 && pParameters != nullptr &&
                     pParameters->GetParameters(nullptr, nullptr, sbox.b) == 0;
  if (pParameters != nullptr)
    pParameters->Release();
  if (!bRead)
    return OV_ERROR_DATA_FORMAT;
  if (pSBox != nullptr)
    memcpy(pSBox, sbox.b, kSBoxSize);
  return 0;
}

DWORD StartSessionCiphersGOST(SessionState* pState, const BYTE* pSBox) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  CSP* pCSP = ProviderFacades::National();
  if (pState == nullptr || pSBox == nullptr || pState->qwKind != kSessionKindGOST28147)
    return OV_ERROR_BAD_PARAMETER;
  if (pCSP == nullptr)
    return OV_ERROR_CRYPTO;
  ReleaseContexts(pState);
  AlgorithmParametersBinding binding;
  BindToParameters(&binding, pCSP, pState);
  auto** ppEncrypt = reinterpret_cast<GOST28147Context**>(&pState->pEncryptContext);
  auto** ppDecrypt = reinterpret_cast<GOST28147Context**>(&pState->pDecryptContext);
  // The decrypt context is begun only after the encrypt one; if it fails, the first is released
  // again, so the state is not left with one direction only.
  if (binding.GOST28147EncryptDataBegin(pSBox, pState->EncryptKey, pState->EncryptIV, FALSE, ppEncrypt) != CSP_OK ||
      binding.GOST28147DecryptDataBegin(pSBox, pState->DecryptKey, pState->DecryptIV, ppDecrypt) != CSP_OK) {
    ReleaseContexts(pState);
    return OV_ERROR_CRYPTO;
  }
  // New contexts stand at the start of their key streams, and the position must say the same.
  pState->qwPositionCounter = 0;
  return 0;
}

namespace {

// Both DSTU 7624 (counter mode) or both DSTU 8845 contexts of the state.
DWORD StartSessionCiphersDSTU(SessionState* pState, bool bDSTU8845) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  CSP* pCSP = ProviderFacades::National();
  if (pState == nullptr || !(bDSTU8845 ? IsDSTU8845(pState->qwKind) : IsDSTU7624(pState->qwKind)))
    return OV_ERROR_BAD_PARAMETER;
  if (pCSP == nullptr)
    return OV_ERROR_CRYPTO;
  ReleaseContexts(pState);
  const DWORD n = SessionKeySize(pState->qwKind);
  // Must outlive both acquire calls below, as pSBox may point into it.
  SBoxCopy copy;
  const BYTE* pSBox = ContainerSBox(pState, bDSTU8845, &copy);
  auto acquire = [&](const BYTE* pKey, const BYTE* pIV, void** ppContext) {
    HANDLE* phState = reinterpret_cast<HANDLE*>(ppContext);
    // For DSTU 7624 n goes in twice, as key and as IV length, which agrees with SessionIVSize: 32
    // and 32, or 64 and 64.
    return bDSTU8845 ? pCSP->DSTU8845AcquireState(pSBox, pKey, n, pIV, phState)
                     : pCSP->DSTU7624AcquireState(pSBox, pKey, n, pIV, n, phState);
  };
  if (acquire(pState->EncryptKey, pState->EncryptIV, &pState->pEncryptContext) != CSP_OK ||
      acquire(pState->DecryptKey, pState->DecryptIV, &pState->pDecryptContext) != CSP_OK) {
    ReleaseContexts(pState);
    return OV_ERROR_CRYPTO;
  }
  pState->qwPositionCounter = 0;
  pState->qwEncryptStreamBytes = 0;
  pState->qwDecryptStreamBytes = 0;
  return 0;
}

}  // namespace

DWORD StartSessionCiphersDSTU7624(SessionState* pState) {
  return StartSessionCiphersDSTU(pState, false);
}

DWORD StartSessionCiphersDSTU8845(SessionState* pState) {
  return StartSessionCiphersDSTU(pState, true);
}

DWORD StartSessionCiphersDSTUOfKind(SessionState* pState) {
  // The kind is read below, before StartSessionCiphersDSTU could check for null. A kind of neither
  // family goes on as DSTU 7624 and is refused there.
  if (pState == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  return StartSessionCiphersDSTU(pState, IsDSTU8845(pState->qwKind));
}

DWORD TakeSessionKeysDSTU(SessionState* pState, const BYTE* pKeys) {
  if (pState == nullptr || pKeys == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  const DWORD dwKey = SessionKeySize(pState->qwKind), dwIV = SessionIVSize(pState->qwKind);
  // The directions are swapped: the offsets are those of BuildSessionKeyRecord counted from its
  // byte 72, where its maker's encrypt key stands, and that is the decrypt key here. The encrypt
  // IV is thus at 264 - 72 = 192, and with a 64-byte IV pKeys must have 256 bytes.
  memcpy(pState->DecryptKey, pKeys, dwKey);
  memcpy(pState->DecryptIV, pKeys + 64, dwIV);
  memcpy(pState->EncryptKey, pKeys + 128, dwKey);
  memcpy(pState->EncryptIV, pKeys + 192, dwIV);
  return StartSessionCiphersDSTUOfKind(pState);
}

DWORD GenerateSessionKeysGOST(SessionState* pState, BOOL bOwnRandom, BYTE* pSBox) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (pState == nullptr || pState->pPrivateKey == nullptr || pState->qwKind != kSessionKindGOST28147)
    return OV_ERROR_BAD_PARAMETER;
  if (DWORD r = DrawSessionKeys(pState, bOwnRandom, 32, 8))
    return r;
  BYTE sbox[kSBoxSize];
  DWORD r = GetSessionSBox(pState, sbox);
  if (r == 0)
    r = StartSessionCiphersGOST(pState, sbox);
  if (r == 0 && pSBox != nullptr)
    memcpy(pSBox, sbox, kSBoxSize);
  ov::SecureWipe(sbox, sizeof sbox);
  return r;
}

DWORD GenerateSessionKeysDSTU7624(SessionState* pState, BOOL bOwnRandom) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (pState == nullptr || !IsDSTU7624(pState->qwKind))
    return OV_ERROR_BAD_PARAMETER;
  const DWORD n = SessionKeySize(pState->qwKind);
  if (DWORD r = DrawSessionKeys(pState, bOwnRandom, n, n))
    return r;
  return StartSessionCiphersDSTU7624(pState);
}

DWORD GenerateSessionKeysDSTU8845(SessionState* pState, BOOL bOwnRandom) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (pState == nullptr || pState->pPrivateKey == nullptr || !IsDSTU8845(pState->qwKind))
    return OV_ERROR_BAD_PARAMETER;
  if (DWORD r = DrawSessionKeys(pState, bOwnRandom, SessionKeySize(pState->qwKind), 32))
    return r;
  return StartSessionCiphersDSTU8845(pState);
}

void BuildSessionKeyRecord(const SessionState* pState, BYTE* pRecord) {
  // The buffer must hold kSessionKeyRecordExSize bytes. Each key and IV has a 64-byte slot, so a
  // 32-byte encrypt key fills bytes 72 to 103, and the zeroing keeps old memory out of 104 to 135.
  memset(pRecord, 0, kSessionKeyRecordExSize);
  PutU32(pRecord, kSessionKeyRecordExSize);
  PutU32(pRecord + 4, (uint32_t)pState->qwKind);
  memcpy(pRecord + 8, pState->OwnRandom, kSessionRandomSize);
  memcpy(pRecord + 40, pState->PeerRandom, kSessionRandomSize);
  const DWORD dwKey = SessionKeySize(pState->qwKind), dwIV = SessionIVSize(pState->qwKind);
  memcpy(pRecord + 72, pState->EncryptKey, dwKey);
  memcpy(pRecord + 136, pState->EncryptIV, dwIV);
  memcpy(pRecord + 200, pState->DecryptKey, dwKey);
  memcpy(pRecord + 264, pState->DecryptIV, dwIV);
}

// The same order without size, kind or gaps: 32 + 32 + 32 + 8 + 32 + 8 is 144 bytes, which the
// caller must provide.
void BuildSessionKeyRecordGOST(const SessionState* pState, BYTE* pRecord) {
  memcpy(pRecord, pState->OwnRandom, 32);
  memcpy(pRecord + 32, pState->PeerRandom, 32);
  memcpy(pRecord + 64, pState->EncryptKey, 32);
  memcpy(pRecord + 96, pState->EncryptIV, 8);
  memcpy(pRecord + 104, pState->DecryptKey, 32);
  memcpy(pRecord + 136, pState->DecryptIV, 8);
}

DWORD GetSignedDataSignerHashKind(const Blob* pSignedData, DWORD dwIndex, IPKICertificate* pCertificate,
                                  BOOL bFallBack, ULONGLONG* pqwHashKind, DWORD* pdwHashSize) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr || pSignedData == nullptr || pqwHashKind == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  IPKISignedData* pDecoded = nullptr;
  if (!pFormats->DecodeSignedDataAny(0, pSignedData, &pDecoded, nullptr, nullptr) || pDecoded == nullptr)
    return OV_ERROR_DATA_FORMAT;
  DWORD dwKind = 0, dwSize = 0;
  const BOOL bRead = pFormats->GetSignerDigestInfoByIndex(pDecoded, dwIndex, pCertificate, bFallBack, &dwKind, &dwSize);
  // Released before the result is looked at, so both outcomes pass it; kind and size are plain
  // numbers by now.
  pDecoded->Release();
  if (!bRead)
    return OV_ERROR_DATA_FORMAT;
  *pqwHashKind = dwKind;
  if (pdwHashSize != nullptr)
    *pdwHashSize = dwSize;
  return 0;
}

DWORD UnprotectWithSessionKey(const BYTE* pSBox, const BYTE* pKey, DWORD dwKeyLength, const Blob* pProtected,
                              Blob* pOut) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = ThePKIFormats();
  CSP* pCSP = ProviderFacades::National();
  if (pProtected == nullptr || pProtected->data == nullptr || pProtected->length == 0 || pOut == nullptr ||
      pKey == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  if (pFormats == nullptr || pCSP == nullptr)
    return OV_ERROR_CRYPTO;
  // The provider call takes a buffer it may write to, so it gets a copy and the caller's input
  // stays as it is.
  Blob work = {0, nullptr};
  if (!pFormats->AllocBlob(&work, pProtected->length))
    return OV_ERROR_MEMORY;
  memcpy(work.data, pProtected->data, pProtected->length);
  BYTE* pData = nullptr;
  DWORD dwData = 0;
  DWORD r = pCSP->DSTU7624UnprotectDataEx(work.data, (DWORD)work.length, &pData, &dwData, pSBox, nullptr, pKey,
                                          dwKeyLength) == CSP_OK
                ? 0
                : OV_ERROR_CRYPTO;
  Blob out = {0, nullptr};
  if (r == 0 && !pFormats->AllocBlob(&out, dwData))
    r = OV_ERROR_MEMORY;
  if (r == 0) {
    if (dwData)
      memcpy(out.data, pData, dwData);
    *pOut = out;
  }
  // The result has been copied out by now, so the caller's blob does not depend on this buffer.
  // The wipe also runs after a failure, since plain text may already stand in it.
  ov::SecureWipe(work.data, work.length);
  pFormats->FreeBlob(&work);
  return r;
}
