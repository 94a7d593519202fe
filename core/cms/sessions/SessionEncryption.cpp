// The traffic of a session: each message transformed in place with the
// direction's running context (the stream form), or, for GOST 28147
// sessions, encrypted from a key-stream position the message carries in
// front (the positioned form), so that messages decrypt independently.

#include <string.h>

#include "cms/CryptoOperationsStartup.h"
#include "cms/sessions/SessionState.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "ovsign.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSP.h"
#include "providers/ProviderStartup.h"

namespace {

constexpr DWORD kPositionSize = 8;

enum class Direction { Encrypt, Decrypt };

// A direction keeps the form it first ran in: the other form would start
// its key stream over from where the first one left it or from 0.
DWORD TakeForm(SessionState* pState, Direction direction, BOOL bPositioned) {
  SessionForm& form = direction == Direction::Encrypt ? pState->encryptForm : pState->decryptForm;
  const SessionForm wanted = bPositioned ? SessionForm::Positioned : SessionForm::Stream;
  if (form != SessionForm::None && form != wanted)
    return OV_ERROR_NOT_SUPPORTED;
  form = wanted;
  return 0;
}

bool IsDSTUKind(ULONGLONG qwKind) {
  return qwKind >= kSessionKindDSTU7624_256 && qwKind <= kSessionKindDSTU8845_512;
}

// Kinds 1 to 4: the stream form alone, in place.
DWORD TransformDSTU(SessionState* pState, Direction direction, Blob* pData, Blob* pOut, BOOL bPositioned) {
  if (bPositioned)
    return OV_ERROR_NOT_SUPPORTED;
  if (pOut != nullptr)
    return OV_ERROR_BAD_PARAMETER;
  CSP* pCSP = ProviderFacades::National();
  if (pCSP == nullptr)
    return OV_ERROR_CRYPTO;
  if (DWORD r = TakeForm(pState, direction, FALSE))
    return r;
  if (pData->length == 0)
    return 0;
  HANDLE* phContext = reinterpret_cast<HANDLE*>(direction == Direction::Encrypt ? &pState->pEncryptContext
                                                                                 : &pState->pDecryptContext);
  const DWORD dwSize = (DWORD)pData->length;
  CSPResult r;
  if (pState->qwKind <= kSessionKindDSTU7624_512)
    r = direction == Direction::Encrypt ? pCSP->DSTU7624EncryptDataCTRContinue(pData->data, dwSize, phContext)
                                        : pCSP->DSTU7624DecryptDataCTRContinue(pData->data, dwSize, phContext);
  else  // the stream cipher decrypts by the same operation
    r = pCSP->DSTU8845EncryptDataContinue(pData->data, dwSize, phContext);
  if (r != CSP_OK)
    return OV_ERROR_CRYPTO;
  (direction == Direction::Encrypt ? pState->qwEncryptStreamBytes : pState->qwDecryptStreamBytes) += dwSize;
  return 0;
}

DWORD TransformGOST(SessionState* pState, Direction direction, Blob* pData, Blob* pOut, BOOL bPositioned) {
  CSP* pCSP = ProviderFacades::National();
  SPKIFormats* pFormats = ThePKIFormats();
  if (pCSP == nullptr || pFormats == nullptr)
    return OV_ERROR_CRYPTO;
  if (!bPositioned && pOut != nullptr)
    return OV_ERROR_BAD_PARAMETER;
  if (bPositioned && (pOut == nullptr || (direction == Direction::Decrypt && pData->length < kPositionSize)))
    return OV_ERROR_BAD_PARAMETER;
  if (DWORD r = TakeForm(pState, direction, bPositioned))
    return r;
  AlgorithmParametersBinding binding;
  AlgorithmParametersBinding::BindCSP(&binding, pCSP, reinterpret_cast<IPKIParameterObject*>(pState->pParameters), 1,
                                      1);
  auto* pContext = static_cast<GOST28147Context*>(direction == Direction::Encrypt ? pState->pEncryptContext
                                                                                  : pState->pDecryptContext);
  if (!bPositioned) {
    if (pData->length == 0)
      return 0;
    const CSPResult r = direction == Direction::Encrypt
                            ? binding.GOST28147EncryptDataContinue(pData->data, (DWORD)pData->length, pContext)
                            : binding.GOST28147DecryptDataContinue(pData->data, (DWORD)pData->length, pContext);
    return r == CSP_OK ? 0 : OV_ERROR_CRYPTO;
  }

  Blob out = {0, nullptr};
  if (direction == Direction::Encrypt) {
    const ULONGLONG n = pData->length;
    // The next position must not wrap round to a used part of the stream.
    if (pState->qwPositionCounter > ~0ULL - n - 7)
      return OV_ERROR_NOT_SUPPORTED;
    if (!pFormats->AllocBlob(&out, n + kPositionSize))
      return OV_ERROR_MEMORY;
    const ULONGLONG qwPosition = pState->qwPositionCounter;
    for (DWORD i = 0; i < kPositionSize; ++i)
      out.data[i] = (BYTE)(qwPosition >> (8 * i));
    if (n != 0) {
      memcpy(out.data + kPositionSize, pData->data, n);
      if (binding.GOST28147EncryptDataEnd(out.data + kPositionSize, (DWORD)n, qwPosition, pContext) != CSP_OK) {
        pFormats->FreeBlob(&out);
        return OV_ERROR_CRYPTO;
      }
    }
    pState->qwPositionCounter = (qwPosition + n + 7) & ~7ULL;
  } else {
    ULONGLONG qwPosition = 0;
    for (DWORD i = 0; i < kPositionSize; ++i)
      qwPosition |= (ULONGLONG)pData->data[i] << (8 * i);
    const ULONGLONG n = pData->length - kPositionSize;
    if (!pFormats->AllocBlob(&out, n))
      return OV_ERROR_MEMORY;
    if (n != 0) {
      memcpy(out.data, pData->data + kPositionSize, n);
      if (binding.GOST28147DecryptDataEnd(out.data, (DWORD)n, qwPosition, pContext) != CSP_OK) {
        pFormats->FreeBlob(&out);
        return OV_ERROR_CRYPTO;
      }
    }
  }
  *pOut = out;
  return 0;
}

DWORD TransformSessionData(SessionState* pState, Direction direction, Blob* pData, Blob* pOut, BOOL bPositioned) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (pState == nullptr || pData == nullptr || (pData->data == nullptr && pData->length != 0) ||
      pData->length > 0xFFFFFFFFULL - kPositionSize)
    return OV_ERROR_BAD_PARAMETER;
  // A direction without its context (a kind outside 0 to 4, or the unused
  // direction of a raw multi-session) lets nothing through.
  if ((direction == Direction::Encrypt ? pState->pEncryptContext : pState->pDecryptContext) == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  // Two live states never send on one key stream.
  if (direction == Direction::Encrypt && KeyStreamHeldElsewhere(pState))
    return OV_ERROR_NOT_SUPPORTED;
  if (IsDSTUKind(pState->qwKind))
    return TransformDSTU(pState, direction, pData, pOut, bPositioned);
  if (pState->qwKind == kSessionKindGOST28147)
    return TransformGOST(pState, direction, pData, pOut, bPositioned);
  return OV_ERROR_BAD_PARAMETER;
}

}  // namespace

DWORD EncryptSessionData(SessionState* pState, Blob* pData, Blob* pOut, BOOL bPositioned) {
  return TransformSessionData(pState, Direction::Encrypt, pData, pOut, bPositioned);
}

DWORD DecryptSessionData(SessionState* pState, Blob* pData, Blob* pOut, BOOL bPositioned) {
  return TransformSessionData(pState, Direction::Decrypt, pData, pOut, bPositioned);
}
