// ov: own unit (file-local names shared with other files)
// The C exports of NBU signatures: the 64-byte record made with the current
// key in the signing-export frame, and its check with the store's
// certificate of an NBU code, fetched from the authority's CMP server when
// the store lacks a usable one.

#include "RefHolder.h"
#include "cms/signing/NBUSignatures.h"
#include "cms/signing/SigningExportFrame.h"
#include "cms/verification/SignatureVerification.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/codecs/TextCodecs.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"
#include "settings/RuntimeParameters.h"

namespace {

// The text for the Record and Signature stages; the two below serve Download and Search.
// OVNBUVerifyData picks among them by the stage VerifyNBUSignature stopped at.
const char* VerifyMessage() { return OV_TEXT("Виникла помилка при перевірці підпису даних"); }
const char* DownloadMessage() {
  return OV_TEXT("Виникла помилка при перевірці підпису даних (отримання сертифіката підписувача з CMP-сервера ЦСК)");
}
const char* SearchMessage() {
  return OV_TEXT("Виникла помилка при перевірці підпису даних (пошуку та перевірці сертифіката підписувача)");
}

// Reports and hands the code back, so that a failing branch is a single return statement.
DWORD Fail(const char* pszMessage, DWORD dwCode) {
  ReportError(pszMessage, dwCode, FALSE);
  return dwCode;
}

}  // namespace

OV_EXPORT OVErrorCode OVNBUSignData(const BYTE* pData, DWORD dwDataLength, uint32_t bCheckSize, char** ppszSign,
                                    BYTE** ppSign, DWORD* pdwSignLength) {
  return OVGuard({{pData, dwDataLength}}, [&]() -> DWORD {
    const Blob data = {dwDataLength, const_cast<BYTE*>(pData)};
    // The frame passes its operation scope along with the key, and MakeNBUSignature allocates the
    // record with the formats object of that scope.
    return RunSigningExport(
        SigningOperation::Data, FALSE, TRUE,
        [&](const SigningKey& k, Blob* pOut) {
          return MakeNBUSignature(*k.pScope, k.pKey, &data, bCheckSize ? TRUE : FALSE, pOut);
        },
        ppszSign, ppSign, pdwSignLength);
  });
}

OV_EXPORT OVErrorCode OVNBUVerifyData(const char* pszNBUCode, uint32_t bCertificateList, const BYTE* pData,
                                      DWORD dwDataLength, const char* pszSign, const BYTE* pSign,
                                      DWORD dwSignLength, OrvelSignInfo* pInfo) {
  return OVExport({{pData, dwDataLength}, {pSign, dwSignLength, pszSign}}, [&]() -> DWORD {
    // Cleared before any check, so each failure return below leaves the caller's record marked as
    // not filled.
    if (pInfo != nullptr)
      pInfo->isFilled = 0;
    // The signature may come as text or as bytes, and one of them is enough. The NBU code is
    // required, because the signer is looked up by it.
    if ((pszSign == nullptr && (pSign == nullptr || dwSignLength == 0)) || pszNBUCode == nullptr)
      return Fail(VerifyMessage(), OV_ERROR_BAD_PARAMETER);
    Blob decoded = {0, nullptr};
    if (pszSign != nullptr && !Base64Decode(pszSign, &decoded))
      return Fail(VerifyMessage(), OV_ERROR_DATA_FORMAT);
    // The text form wins when both are given. With text the record points into `decoded`,
    // otherwise into the caller's bytes.
    const Blob record = pszSign != nullptr ? decoded : Blob{dwSignLength, const_cast<BYTE*>(pSign)};
    const Blob data = {dwDataLength, const_cast<BYTE*>(pData)};
    ov::RefHolder<IPKICertificate> signer;
    SYSTEMTIME time = {};
    BOOL bHasTime = FALSE;
    NBUStage stage = NBUStage::Record;
    // Packs what the check takes from the library's state: the lookup services and the setting
    // that allows a second try under the default S-box.
    const NBUCheckSources sources = {TheCertificateLookupServices(), TheRuntimeValues().bNBUDefaultSBoxFallback != 0};
    const DWORD r = VerifyNBUSignature(LibraryOperationScope(), sources, pszNBUCode, bCertificateList ? TRUE : FALSE,
                                       &data, &record, signer.out(), &time, &bHasTime, &stage);
    // Freed before the result is tested, so success and failure both release it. It can't move
    // above the check, because `record` may point into this memory.
    CodecFreeMemory(decoded.data);
    if (r != 0)
      return Fail(stage == NBUStage::Search     ? SearchMessage()
                  : stage == NBUStage::Download ? DownloadMessage()
                                                : VerifyMessage(),
                  r);
    // The signature has already been verified here, so a record that can't be filled doesn't turn
    // the result into an error: the call returns 0 with isFilled at 0. The time is passed as null
    // when the signature record carried none.
    if (pInfo != nullptr)
      pInfo->isFilled =
          FillSignInfoRecord(pInfo, signer.get(), bHasTime, FALSE, bHasTime ? &time : nullptr) ? 1 : 0;
    return 0;
  });
}
