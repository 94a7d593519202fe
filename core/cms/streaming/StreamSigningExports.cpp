// The C exports of streaming signing with the current key: the caller-held
// contexts (Ctx forms), the library's one implicit stream, the append
// begin, and the resets. They follow the signing-export frame: the key, its
// usability, its signing usage and hash; the texts are those of data.

// ov: own unit (file-local names shared with other files)
#include <mutex>

#include "cms/CryptoOperationsStartup.h"
#include "cms/CryptoServices.h"
#include "cms/protection/DataProtection.h"
#include "cms/signing/SignedDataBuilder.h"
#include "cms/signing/SigningExportFrame.h"
#include "cms/streaming/OperationContext.h"
#include "cms/streaming/StreamSigning.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

const int kSigningStream = 1;

DWORD Fail(const char* pszMessage, DWORD dwCode) {
  ReportError(pszMessage, dwCode, FALSE);
  return dwCode;
}

const char* DataFailure() {
  return SigningTextsOf(SigningOperation::Data).pszFailure;
}

// ContinueCtx: the first call starts a stream of the signer kind in a new
// context with the current key, which the context keeps to its end; every
// call feeds the data. A failed step marks the context failed; it stays the
// caller's until the end or a reset. Data that is null with a length is 33
// (no context is started for it).
DWORD ContinueCtx(const OperationScope& scope, DWORD dwSignerKind, OrvelOperationContext** phContext, const BYTE* pData,
                  DWORD dwDataLength) {
  if (phContext == nullptr)
    return Fail(DataFailure(), OV_ERROR_BAD_PARAMETER);
  SigningKey key = {nullptr, nullptr, 0, 0, &scope};
  if (DWORD r = HoldScopeKey(scope, key))
    return r;
  const Blob data = {dwDataLength, const_cast<BYTE*>(pData)};
  const bool bDataGiven = !HasMissingInput({{pData, dwDataLength}});
  OrvelOperationContext* pContext = *phContext;
  if (pContext != nullptr) {
    if (!IsOperationContext(pContext, OPERATION_SIGNING) || pContext->dwFailure != 0 ||
        pContext->dwSignerKind != dwSignerKind)
      return Fail(DataFailure(), OV_ERROR_BAD_PARAMETER);
  } else if (!bDataGiven) {
    return Fail(DataFailure(), OV_ERROR_DATA_FORMAT);
  } else {
    const bool bNational = dwSignerKind == PKI_KEY_NATIONAL;
    if (DWORD r = bNational ? TakeNationalKey(scope, SigningOperation::Data, FALSE, FALSE, key)
                            : TakeScopeKey(scope, SigningOperation::Data, false, FALSE, key))
      return r;
    pContext = NewOperationContext(OPERATION_SIGNING);
    DWORD r = bNational ? SignDataStreamBegin(key.pKey, key.pCertificate, &pContext->pStreamSigner, key.qwHashKind,
                                              key.dwHashSize)
                        : SignDataRSAStreamBegin(key.pKey, key.pCertificate, &pContext->pStreamSigner);
    if (r != 0) {
      FreeOperationContext(pContext);
      return Fail(DataFailure(), r);
    }
    RecordSigningStart(pContext, dwSignerKind, scope.key, key.qwHashKind, key.dwHashSize);
    *phContext = pContext;
  }
  const DWORD r = bDataGiven ? SignDataStreamContinue(pContext->pStreamSigner, &data) : OV_ERROR_DATA_FORMAT;
  if (r != 0) {
    pContext->dwFailure = r;
    return Fail(DataFailure(), r);
  }
  return 0;
}

// EndCtx finishes a stream of the signer kind with the key it began with
// and frees its context. A context of the other kind is refused with 2 and
// left to a reset; a failed one is freed with its failure.
DWORD EndCtx(const OperationScope& scope, DWORD dwSignerKind, OrvelOperationContext* pContext, BOOL bAddCertificate,
             char** ppszSign, BYTE** ppSign, DWORD* pdwSignLength) {
  if (!IsOperationContext(pContext, OPERATION_SIGNING))
    return Fail(DataFailure(), OV_ERROR_BAD_PARAMETER);
  SigningKey current = {nullptr, nullptr, 0, 0, &scope};
  if (DWORD r = HoldScopeKey(scope, current))
    return r;
  if (pContext->dwFailure != 0) {
    const DWORD r = pContext->dwFailure;
    FreeOperationContext(pContext);
    return Fail(DataFailure(), r);
  }
  if (pContext->dwSignerKind != dwSignerKind || !HasResultOutput(ppszSign, ppSign, pdwSignLength))
    return Fail(DataFailure(), OV_ERROR_BAD_PARAMETER);
  // The context's own hold: the key stays until the signature is made.
  const HeldKey began = pContext->began;
  IPKIPrivateKey* pKey = began.Key();
  IPKICertificate* pCertificate = began.Certificate();
  Blob out = {0, nullptr};
  DWORD r = dwSignerKind == PKI_KEY_NATIONAL
                ? SignDataStreamEnd(pContext->pStreamSigner, pKey, pCertificate, &out, bAddCertificate, 0, FALSE,
                                    FALSE, pContext->qwHashKind, pContext->dwHashSize)
                : SignDataRSAStreamEnd(pContext->pStreamSigner, pKey, pCertificate, &out, bAddCertificate, 0, FALSE,
                                       FALSE);
  FreeOperationContext(pContext);
  if (r == 0)
    r = HandOutResult(out.data, out.length, ppszSign, ppSign, pdwSignLength);
  scope.pFormats->FreeBlob(&out);
  return r == 0 ? 0 : Fail(DataFailure(), r);
}

// The implicit continue: refused while another kind of stream runs; a
// failure drops the implicit stream.
DWORD ImplicitContinue(DWORD dwSignerKind, const BYTE* pData, DWORD dwDataLength) {
  const OperationScope scope = DefaultOperationScope();
  SigningKey key = {nullptr, nullptr, 0, 0, &scope};
  if (DWORD r = HoldScopeKey(scope, key))
    return r;
  std::lock_guard<std::mutex> lock(ImplicitStreamLock());
  int& nOperation = ImplicitStreamOperation();
  if (nOperation >= 2)
    return Fail(DataFailure(), OV_ERROR_NOT_SUPPORTED);
  OrvelOperationContext*& pContext = ImplicitSignContext();
  const DWORD r = ContinueCtx(scope, dwSignerKind, &pContext, pData, dwDataLength);
  if (r != 0) {
    FreeOperationContext(pContext);
    pContext = nullptr;
    nOperation = 0;
    return r;
  }
  nOperation = kSigningStream;
  return 0;
}

DWORD ImplicitEnd(DWORD dwSignerKind, BOOL bAddCertificate, char** ppszSign, BYTE** ppSign, DWORD* pdwSignLength) {
  std::lock_guard<std::mutex> lock(ImplicitStreamLock());
  int& nOperation = ImplicitStreamOperation();
  if (nOperation != kSigningStream)
    return Fail(DataFailure(), OV_ERROR_NOT_SUPPORTED);
  OrvelOperationContext*& pContext = ImplicitSignContext();
  const DWORD r =
      EndCtx(DefaultOperationScope(), dwSignerKind, pContext, bAddCertificate, ppszSign, ppSign, pdwSignLength);
  // The implicit stream ends whatever the result; a context the end left
  // goes too.
  FreeOperationContext(pContext);
  pContext = nullptr;
  nOperation = 0;
  return r;
}

} // namespace

OV_EXPORT OVErrorCode OVSignDataContinueCtx(OrvelOperationContext** phContext, const BYTE* pData,
                                            DWORD dwDataLength) {
  return OVExport([&]() -> DWORD {
    return ContinueCtx(DefaultOperationScope(), PKI_KEY_NATIONAL, phContext, pData, dwDataLength);
  });
}

OV_EXPORT OVErrorCode OVSignDataEndCtx(OrvelOperationContext* hContext, BOOL bAddCertificate, char** ppszSign,
                                       BYTE** ppSign, DWORD* pdwSignLength) {
  return OVExport([&]() -> DWORD {
    return EndCtx(DefaultOperationScope(), PKI_KEY_NATIONAL, hContext, bAddCertificate, ppszSign, ppSign,
                  pdwSignLength);
  });
}

OV_EXPORT OVErrorCode OVSignDataRSAContinueCtx(OrvelOperationContext** phContext, const BYTE* pData,
                                               DWORD dwDataLength) {
  return OVExport(
      [&]() -> DWORD { return ContinueCtx(DefaultOperationScope(), PKI_KEY_RSA, phContext, pData, dwDataLength); });
}

OV_EXPORT OVErrorCode OVSignDataRSAEndCtx(OrvelOperationContext* hContext, BOOL bAddCertificate, char** ppszSign,
                                          BYTE** ppSign, DWORD* pdwSignLength) {
  return OVExport([&]() -> DWORD {
    return EndCtx(DefaultOperationScope(), PKI_KEY_RSA, hContext, bAddCertificate, ppszSign, ppSign, pdwSignLength);
  });
}

OV_EXPORT OVErrorCode OVSignDataContinue(const BYTE* pData, DWORD dwDataLength) {
  return OVExport([&]() -> DWORD { return ImplicitContinue(PKI_KEY_NATIONAL, pData, dwDataLength); });
}

OV_EXPORT OVErrorCode OVSignDataEnd(char** ppszSign, BYTE** ppSign, DWORD* pdwSignLength) {
  return OVExport([&]() -> DWORD { return ImplicitEnd(PKI_KEY_NATIONAL, FALSE, ppszSign, ppSign, pdwSignLength); });
}

OV_EXPORT OVErrorCode OVSignDataRSAContinue(const BYTE* pData, DWORD dwDataLength) {
  return OVExport([&]() -> DWORD { return ImplicitContinue(PKI_KEY_RSA, pData, dwDataLength); });
}

OV_EXPORT OVErrorCode OVSignDataRSAEnd(BOOL bAddCertificate, char** ppszSign, BYTE** ppSign, DWORD* pdwSignLength) {
  return OVExport(
      [&]() -> DWORD { return ImplicitEnd(PKI_KEY_RSA, bAddCertificate, ppszSign, ppSign, pdwSignLength); });
}

OV_EXPORT OVErrorCode OVAppendSignBegin(const char* pszPreviousSign, const BYTE* pPreviousSign,
                                        DWORD dwPreviousSignLength) {
  return OVExport({{pPreviousSign, dwPreviousSignLength, pszPreviousSign}}, [&]() -> DWORD {
    const OperationScope scope = DefaultOperationScope();
    SigningKey key = {nullptr, nullptr, 0, 0, &scope};
    if (DWORD r = HoldScopeKey(scope, key))
      return r;
    std::lock_guard<std::mutex> lock(ImplicitStreamLock());
    int& nOperation = ImplicitStreamOperation();
    if (nOperation != 0)
      return Fail(DataFailure(), OV_ERROR_NOT_SUPPORTED);
    if (DWORD r = TakeNationalKey(scope, SigningOperation::Data, FALSE, FALSE, key))
      return r;
    SigningInput previous;
    if (DWORD r = previous.Read(SigningOperation::Data, pszPreviousSign, pPreviousSign, dwPreviousSignLength))
      return r;
    OrvelOperationContext* pContext = NewOperationContext(OPERATION_SIGNING);
    const DWORD r = AppendSignStreamBegin(key.pKey, key.pCertificate, previous.Get(), &pContext->pStreamSigner,
                                          key.qwHashKind, key.dwHashSize);
    if (r != 0) {
      FreeOperationContext(pContext);
      return Fail(DataFailure(), r);
    }
    RecordSigningStart(pContext, PKI_KEY_NATIONAL, scope.key, key.qwHashKind, key.dwHashSize);
    ImplicitSignContext() = pContext;
    nOperation = kSigningStream;
    return 0;
  });
}

OV_EXPORT void OVResetOperation(void) {
  OVGuardVoid([] {
    std::lock_guard<std::mutex> lock(ImplicitStreamLock());
    ResetImplicitOperations();
  });
}

OV_EXPORT void OVResetOperationCtx(OrvelOperationContext* hContext) {
  OVGuardVoid([&] { FreeOperationContext(hContext); });
}
