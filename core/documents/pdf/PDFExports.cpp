// The C exports of PDF signatures: the library's frame (initialised test,
// the current key, the failure report, the hand-out of results) around the
// bodies of PDFBodies.h, in the binding's scope.

#include <cstring>

#include "RefHolder.h"
#include "certificates/CertificateInfo.h"
#include "cms/signing/SigningExportFrame.h"
#include "cms/timestamps/ValidationSources.h"
#include "cms/verification/SignedDataInspection.h"
#include "documents/pdf/PDFBodies.h"
#include "documents/pdf/PDFLibraryStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

using ov::RefHolder;

const char* PDFSignsCountFailure() { return OV_TEXT("Виникла помилка при визначенні кількості підписувачів PDF-файла"); }
const char* PDFSignTypeFailure() { return OV_TEXT("Виникла помилка при отриманні інформації про тип підпису PDF-файла"); }
const char* PDFSignerInfoFailure() { return OV_TEXT("Виникла помилка при отриманні інформації про підписувача PDF-файла"); }
const char* PDFTimeInfoFailure() { return OV_TEXT("Виникла помилка при отриманні інформації про час підпису PDF-файла"); }
const char* PDFSignFailure() { return OV_TEXT("Виникла помилка при підписі PDF-файла"); }
const char* PDFVerifyFailure() { return OV_TEXT("Виникла помилка при перевірці PDF-файла"); }
const char* PDFCreateSignerFailure() {
  return OV_TEXT("Виникла помилка при створенні інформації про підписувача PDF-файла");
}

// Reports a failed body (also a binding that is not initialised, code 1)
// with the export's text and hands the code on.
DWORD Reported(const char* pszMessage, DWORD dwResult) {
  // A zero result passes through without a report, so an export can wrap its body's result
  // directly.
  if (dwResult != 0)
    ReportError(pszMessage, dwResult, FALSE);
  return dwResult;
}

// The blob is a view of the caller's memory: it owns nothing and must not be freed. The const is
// cast away because a Blob holds a plain pointer.
Blob InputBlob(const BYTE* pData, DWORD dwLength) { return {dwLength, const_cast<BYTE*>(pData)}; }

// Moves ownership without copying: the caller later frees the memory with OVFreeMemory. Both
// pointers are written untested, so the exports check them before they start the work.
void HandOutBlob(const Blob& blob, BYTE** ppData, DWORD* pdwLength) {
  *ppData = blob.data;
  *pdwLength = blob.length;
}

}  // namespace

OV_EXPORT OVErrorCode OVPDFGetSignsCount(const BYTE* pPDF, DWORD dwPDFLength, DWORD* pdwCount) {
  return OVExport({{pPDF, dwPDFLength}}, [&]() -> DWORD {
    const Blob pdf = InputBlob(pPDF, dwPDFLength);
    return Reported(PDFSignsCountFailure(), PDFGetSignsCount(PDFLibraryScope(), &pdf, pdwCount));
  });
}

// Signatures are numbered from 0, so a document with two of them answers for 0 and 1.
OV_EXPORT OVErrorCode OVPDFGetSignType(DWORD dwSignIndex, const BYTE* pPDF, DWORD dwPDFLength, DWORD* pdwSignType) {
  return OVExport({{pPDF, dwPDFLength}}, [&]() -> DWORD {
    const Blob pdf = InputBlob(pPDF, dwPDFLength);
    return Reported(PDFSignTypeFailure(), PDFGetSignType(PDFLibraryScope(), &pdf, dwSignIndex, pdwSignType));
  });
}

// Two steps can fail here, finding the signer and reading the certificate, and both are reported
// with the same text. The outputs may be null when the caller just wants to know that the
// certificate can be had.
OV_EXPORT OVErrorCode OVPDFGetSignerInfo(DWORD dwSignIndex, const BYTE* pPDF, DWORD dwPDFLength,
                                         OrvelCertificateInfoEx** ppInfo, BYTE** ppCertificate,
                                         DWORD* pdwCertificateLength) {
  return OVExport({{pPDF, dwPDFLength}}, [&]() -> DWORD {
    const Blob pdf = InputBlob(pPDF, dwPDFLength);
    IPKICertificate* pCertificate = nullptr;
    if (const DWORD r = PDFGetSignerInfo(PDFLibraryScope(), &pdf, dwSignIndex, &pCertificate))
      return Reported(PDFSignerInfoFailure(), r);
    // Takes over the reference the body handed out, so it is released after the certificate has
    // been read, on success and on failure.
    RefHolder<IPKICertificate> certificate(pCertificate);
    return Reported(PDFSignerInfoFailure(),
                    GetCertificateInfoExAndData(pCertificate, ppInfo, ppCertificate, pdwCertificateLength));
  });
}

OV_EXPORT OVErrorCode OVPDFGetSignTimeInfo(DWORD dwSignIndex, const BYTE* pPDF, DWORD dwPDFLength,
                                           OrvelTimeInfo** ppTimeInfo) {
  return OVExport({{pPDF, dwPDFLength}}, [&]() -> DWORD {
    // One scope serves both the query and the allocation of the result.
    const PDFScope scope = PDFLibraryScope();
    const Blob pdf = InputBlob(pPDF, dwPDFLength);
    uint32_t dwAvailable = 0, dwIsTimeStamp = 0, dwStampAvailable = 0;
    SYSTEMTIME time = {}, stamp = {};
    // Runs before the output pointer is looked at, so a bad index is reported even to a caller
    // that passes no output.
    if (const DWORD r = PDFGetSignTimeInfo(scope, &pdf, dwSignIndex, &dwAvailable, &dwIsTimeStamp, &time,
                                           &dwStampAvailable, &stamp))
      return Reported(PDFTimeInfoFailure(), r);
    // Without an output the call just answers whether the time information can be read.
    if (ppTimeInfo == nullptr)
      return 0;
    auto* pInfo = scope.pFormats != nullptr
                      ? static_cast<OrvelTimeInfo*>(scope.pFormats->AllocMemory(sizeof(OrvelTimeInfo)))
                      : nullptr;
    if (pInfo == nullptr)
      return Reported(PDFTimeInfoFailure(), OV_ERROR_MEMORY);
    // Zeroed first, so that a field FillTimeInfo might leave alone reads as 0 and not as stray
    // memory.
    memset(pInfo, 0, sizeof *pInfo);
    FillTimeInfo(dwAvailable, dwIsTimeStamp, &time, dwStampAvailable, &stamp, pInfo);
    *ppTimeInfo = pInfo;
    return 0;
  });
}

OV_EXPORT OVErrorCode OVPDFSignData(const BYTE* pPDF, DWORD dwPDFLength, DWORD dwSignType, BYTE** ppSignedPDF,
                                    DWORD* pdwSignedPDFLength) {
  return OVExport({{pPDF, dwPDFLength}}, [&]() -> DWORD {
    const OperationScope scope = DefaultOperationScope();
    SigningKey key = {};
    // The key is taken before the outputs are tested, so a call with neither a key nor outputs
    // gets the key's code. That code is returned without the PDF failure text.
    if (const DWORD r = TakeNationalKey(scope, SigningOperation::Data, FALSE, FALSE, key))
      return r;
    // Tested before signing, because HandOutBlob writes through both pointers.
    if (ppSignedPDF == nullptr || pdwSignedPDFLength == nullptr)
      return Reported(PDFSignFailure(), OV_ERROR_BAD_PARAMETER);
    const Blob pdf = InputBlob(pPDF, dwPDFLength);
    Blob out = {0, nullptr};
    // The hash kind and size come from the key that was just taken, so the caller has no say in
    // the hash.
    if (const DWORD r = PDFSignData(PDFLibraryScope(), 1, key.pKey, key.pCertificate, &pdf, &out, dwSignType, 0,
                                    key.qwHashKind, key.dwHashSize))
      return Reported(PDFSignFailure(), r);
    HandOutBlob(out, ppSignedPDF, pdwSignedPDFLength);
    return 0;
  });
}

OV_EXPORT OVErrorCode OVPDFVerifyData(DWORD dwSignIndex, const BYTE* pPDF, DWORD dwPDFLength,
                                      OrvelSignInfo* pSignInfo) {
  return OVExport({{pPDF, dwPDFLength}}, [&]() -> DWORD {
    const PDFScope scope = PDFLibraryScope();
    // Stands in when the caller passes no record, so the body has one to fill either way.
    OrvelSignInfo local = {};
    OrvelSignInfo* pInfo = pSignInfo != nullptr ? pSignInfo : &local;
    // Cleared here as well as in the body: without a binding the body returns 1 before it touches
    // the record, and the caller's memory may be uninitialised.
    pInfo->isFilled = 0;
    const Blob pdf = InputBlob(pPDF, dwPDFLength);
    IPKICertificate* pCertificate = nullptr;
    const DWORD r = PDFVerifyData(scope, &pdf, dwSignIndex, &pCertificate, pInfo);
    // This export does not hand the certificate out; the holder is there to release it. It is null
    // after a failure.
    RefHolder<IPKICertificate> certificate(pCertificate);
    if (pInfo == &local && local.isFilled != 0 && scope.pFormats != nullptr)
      scope.pFormats->FreeSignInfo(&local);
    // The report comes after the clean-up, so both outcomes go through the same release steps.
    return Reported(PDFVerifyFailure(), r);
  });
}

OV_EXPORT OVErrorCode OVPDFCreateSignerBegin(DWORD dwMode, const BYTE* pPDF, DWORD dwPDFLength, char** ppszText,
                                             BYTE** ppFirst, DWORD* pdwFirstLength, BYTE** ppSecond,
                                             DWORD* pdwSecondLength) {
  return OVExport({{pPDF, dwPDFLength}}, [&]() -> DWORD {
    // All five outputs are required here, although the body accepts a null text output. Modes 0
    // and 4 are refused with the same code, before docseal is asked and before an output is
    // written.
    if (ppszText == nullptr || ppFirst == nullptr || pdwFirstLength == nullptr || ppSecond == nullptr ||
        pdwSecondLength == nullptr || dwMode < 1 || dwMode > 3)
      return Reported(PDFCreateSignerFailure(), OV_ERROR_BAD_PARAMETER);
    const Blob pdf = InputBlob(pPDF, dwPDFLength);
    Blob first = {0, nullptr}, second = {0, nullptr};
    if (const DWORD r = PDFCreateSignerBegin(PDFLibraryScope(), dwMode, &pdf, ppszText, &first, &second))
      return Reported(PDFCreateSignerFailure(), r);
    // Reached when both copies exist, so the two results are handed out together or not at all.
    HandOutBlob(first, ppFirst, pdwFirstLength);
    HandOutBlob(second, ppSecond, pdwSecondLength);
    return 0;
  });
}

OV_EXPORT OVErrorCode OVPDFCreateSignerEnd(const BYTE* pPDF, DWORD dwPDFLength, DWORD dwSignType, DWORD dwMode,
                                           const BYTE* pSign, DWORD dwSignLength, BYTE** ppSignedPDF,
                                           DWORD* pdwSignedPDFLength) {
  return OVExport({{pPDF, dwPDFLength}, {pSign, dwSignLength}}, [&]() -> DWORD {
    // The signature bytes are tested along with the outputs, since the body decodes them at once.
    if (ppSignedPDF == nullptr || pdwSignedPDFLength == nullptr || pSign == nullptr)
      return Reported(PDFCreateSignerFailure(), OV_ERROR_BAD_PARAMETER);
    const Blob pdf = InputBlob(pPDF, dwPDFLength);
    const Blob sign = InputBlob(pSign, dwSignLength);
    Blob out = {0, nullptr};
    // The level of the signature is judged in the library's own validation sources, which are lent
    // to the body for the length of this call. The result travels out through the captured blob.
    const DWORD r = WithLibrarySources([&](const ValidationSources& src) {
      return PDFCreateSignerEnd(PDFLibraryScope(), src, dwMode, &sign, &pdf, &out, dwSignType);
    });
    if (r != 0)
      return Reported(PDFCreateSignerFailure(), r);
    // The signed document's blob becomes the caller's; on a failure above, the outputs were not
    // touched.
    HandOutBlob(out, ppSignedPDF, pdwSignedPDFLength);
    return 0;
  });
}
