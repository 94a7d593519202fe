// The C exports of streaming verification: caller-held contexts and the
// library's implicit stream.

// ov: own unit (file-local names shared with other files)
#include <mutex>

#include "cms/CryptoOperationsStartup.h"
#include "cms/ExportInput.h"
#include "cms/streaming/OperationContext.h"
#include "cms/streaming/StreamVerification.h"
#include "cms/verification/SignatureVerification.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"
#include "settings/CAEventsLog.h"

namespace {

// Value of the shared implicit operation slot while a verification runs; 0 there means the slot is
// free.
const int kVerifyingStream = 2;
const DWORD kVerificationEvent = 5;

// Reports the code and hands it back unchanged. A caller that receives a code from BeginCtx,
// ContinueCtx or EndCtx returns it as it is, because it has been reported already.
DWORD Fail(DWORD dwCode) {
  ReportError(OV_TEXT("Виникла помилка при перевірці підпису даних"), dwCode, FALSE);
  return dwCode;
}

// BeginCtx: a new context with the stream begun on the signer, into
// *phContext.
DWORD BeginCtx(DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign, DWORD dwSignLength,
               const SYSTEMTIME* pLocalTime, BOOL bOffline, BOOL bSecondOption, OrvelOperationContext** phContext) {
  if (phContext == nullptr)
    return Fail(OV_ERROR_BAD_PARAMETER);
  ExportInput sign;
  if (!sign.Read(pszSign, pSign, dwSignLength))
    return Fail(OV_ERROR_DATA_FORMAT);
  SYSTEMTIME utc = {};
  const SYSTEMTIME* pGiven = nullptr;
  if (!CallersTimeToUTC(pLocalTime, &utc, &pGiven))
    return Fail(OV_ERROR_DATA_FORMAT);
  // Created only once the signature and the time have been read, so the returns above have nothing
  // to free.
  OrvelOperationContext* pContext = NewOperationContext(OPERATION_VERIFICATION);
  // Begin writes straight into the context's fields, which is how the certificate, the time and
  // the verifier reach EndCtx.
  const DWORD r = VerifyDataStreamBegin(sign.Get(), &pContext->pCertificate, &pContext->dwIsTimeStamp,
                                        &pContext->time, &pContext->pVerifier, dwSignerIndex, pGiven,
                                        bOffline ? 1 : 0, bSecondOption ? 1 : 0);
  if (r != 0) {
    FreeOperationContext(pContext);
    return Fail(r);
  }
  *phContext = pContext;
  return 0;
}

DWORD ContinueCtx(OrvelOperationContext* pContext, const BYTE* pData, DWORD dwDataLength) {
  // A context that failed once takes no more data. If a piece fails with 33, the next call here
  // gives OV_ERROR_BAD_PARAMETER, while dwFailure keeps the 33 for EndCtx to return.
  if (!IsOperationContext(pContext, OPERATION_VERIFICATION) || pContext->dwFailure != 0)
    return Fail(OV_ERROR_BAD_PARAMETER);
  const Blob data = {dwDataLength, const_cast<BYTE*>(pData)};
  // Data that is null with a length fails the context with 33.
  const DWORD r = HasMissingInput({{pData, dwDataLength}}) ? DWORD(OV_ERROR_DATA_FORMAT)
                                                           : VerifyDataStreamContinue(pContext->pVerifier, &data);
  if (r != 0) {
    // Marked, not freed: the caller's handle stays valid until the end.
    pContext->dwFailure = r;
    return Fail(r);
  }
  return 0;
}

// Consumes the context: once the handle is accepted it is freed whatever the result, so the caller
// must not use it again even after an error.
DWORD EndCtx(OrvelOperationContext* pContext, OrvelSignInfo* pInfo) {
  // Cleared before any check, so a failure below leaves the record marked as not filled.
  if (pInfo != nullptr)
    pInfo->isFilled = 0;
  if (!IsOperationContext(pContext, OPERATION_VERIFICATION))
    return Fail(OV_ERROR_BAD_PARAMETER);
  // A failure recorded while feeding stands in for the final check, and the digest is then not
  // finished.
  DWORD r = pContext->dwFailure != 0 ? pContext->dwFailure : VerifyDataStreamEnd(pContext->pVerifier);
  // Logged for success and failure alike, and before the context is freed because the certificate
  // is read from it.
  LogCertificateEvent(kVerificationEvent, r, nullptr, pContext->pCertificate);
  // Failing to fill the record does not change the result: the call still returns 0, with isFilled
  // 0.
  if (r == 0 && pInfo != nullptr)
    pInfo->isFilled = FillSignInfoRecord(pInfo, pContext->pCertificate, TRUE, pContext->dwIsTimeStamp,
                                         &pContext->time)
                          ? 1
                          : 0;
  FreeOperationContext(pContext);
  return r == 0 ? 0 : Fail(r);
}

DWORD ImplicitBegin(DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign, DWORD dwSignLength,
                    const SYSTEMTIME* pLocalTime, BOOL bOffline, BOOL bSecondOption) {
  // Held from the test of the slot to its setting, so two threads cannot both find it free and
  // begin.
  std::lock_guard<std::mutex> lock(ImplicitStreamLock());
  int& nOperation = ImplicitStreamOperation();
  // Any running implicit operation blocks a new one, including an earlier verification that has
  // not been ended.
  if (nOperation != 0)
    return Fail(OV_ERROR_NOT_SUPPORTED);
  OrvelOperationContext* pContext = nullptr;
  const DWORD r =
      BeginCtx(dwSignerIndex, pszSign, pSign, dwSignLength, pLocalTime, bOffline, bSecondOption, &pContext);
  if (r != 0)
    return r;
  // Context and operation are set together and only after success, so kVerifyingStream in the slot
  // means a begun context is stored. A failed begin leaves the slot at 0 and can be retried.
  ImplicitVerifyContext() = pContext;
  nOperation = kVerifyingStream;
  return 0;
}

} // namespace

// Takes the first signer, index 0, with no given time and both options off.
OV_EXPORT OVErrorCode OVVerifyDataBeginCtx(const char* pszSign, const BYTE* pSign, DWORD dwSignLength,
                                           OrvelOperationContext** phContext) {
  return OVExport({{pSign, dwSignLength, pszSign}}, [&]() -> DWORD {
    return BeginCtx(0, pszSign, pSign, dwSignLength, nullptr, FALSE, FALSE, phContext);
  });
}

OV_EXPORT OVErrorCode OVVerifyDataContinueCtx(OrvelOperationContext* hContext, const BYTE* pData,
                                              DWORD dwDataLength) {
  return OVExport([&]() -> DWORD { return ContinueCtx(hContext, pData, dwDataLength); });
}

OV_EXPORT OVErrorCode OVVerifyDataEndCtx(OrvelOperationContext* hContext, OrvelSignInfo* pInfo) {
  return OVExport([&]() -> DWORD { return EndCtx(hContext, pInfo); });
}

OV_EXPORT OVErrorCode OVVerifyDataBegin(const char* pszSign, const BYTE* pSign, DWORD dwSignLength) {
  return OVExport({{pSign, dwSignLength, pszSign}},
                  [&]() -> DWORD { return ImplicitBegin(0, pszSign, pSign, dwSignLength, nullptr, FALSE, FALSE); });
}

OV_EXPORT OVErrorCode OVVerifyDataSpecificBegin(DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign,
                                                DWORD dwSignLength) {
  return OVExport({{pSign, dwSignLength, pszSign}}, [&]() -> DWORD {
    return ImplicitBegin(dwSignerIndex, pszSign, pSign, dwSignLength, nullptr, FALSE, FALSE);
  });
}

OV_EXPORT OVErrorCode OVVerifyDataOnTimeBeginEx(DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign,
                                                DWORD dwSignLength, const SYSTEMTIME* pTime, BOOL bOffline,
                                                BOOL bSecondOption) {
  return OVExport({{pSign, dwSignLength, pszSign}}, [&]() -> DWORD {
    return ImplicitBegin(dwSignerIndex, pszSign, pSign, dwSignLength, pTime, bOffline, bSecondOption);
  });
}

OV_EXPORT OVErrorCode OVVerifyDataOnTimeBegin(DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign,
                                              DWORD dwSignLength, const SYSTEMTIME* pTime) {
  return OVExport({{pSign, dwSignLength, pszSign}}, [&]() -> DWORD {
    // Giving a time also turns the offline option on. With a null pTime the arguments equal those
    // of OVVerifyDataSpecificBegin; with a time they equal OVVerifyDataOnTimeBeginEx called with
    // bOffline TRUE and bSecondOption FALSE.
    return ImplicitBegin(dwSignerIndex, pszSign, pSign, dwSignLength, pTime, pTime != nullptr, FALSE);
  });
}

OV_EXPORT OVErrorCode OVVerifyDataContinue(const BYTE* pData, DWORD dwDataLength) {
  return OVExport([&]() -> DWORD {
    std::lock_guard<std::mutex> lock(ImplicitStreamLock());
    int& nOperation = ImplicitStreamOperation();
    if (nOperation != kVerifyingStream)
      return Fail(OV_ERROR_NOT_SUPPORTED);
    // A reference to the stored pointer, so setting it to null below clears the shared one.
    OrvelOperationContext*& pContext = ImplicitVerifyContext();
    const DWORD r = ContinueCtx(pContext, pData, dwDataLength);
    // Unlike the context variant, a failed piece ends the implicit stream at once: there is no
    // handle for the caller to close. A following OVVerifyDataEnd then gets OV_ERROR_NOT_SUPPORTED
    // rather than the code of the failed piece.
    if (r != 0) {
      FreeOperationContext(pContext);
      pContext = nullptr;
      nOperation = 0;
    }
    return r;
  });
}

OV_EXPORT OVErrorCode OVVerifyDataEnd(OrvelSignInfo* pInfo) {
  return OVExport([&]() -> DWORD {
    std::lock_guard<std::mutex> lock(ImplicitStreamLock());
    int& nOperation = ImplicitStreamOperation();
    // This refusal comes before EndCtx runs, so pInfo is left as it was.
    if (nOperation != kVerifyingStream)
      return Fail(OV_ERROR_NOT_SUPPORTED);
    OrvelOperationContext*& pContext = ImplicitVerifyContext();
    const DWORD r = EndCtx(pContext, pInfo);
    // EndCtx has freed the context, so pointer and slot are reset whether or not the signature
    // held, and a new implicit operation can begin.
    pContext = nullptr;
    nOperation = 0;
    return r;
  });
}
