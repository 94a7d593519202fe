// The verification exports of the context API: counting and describing the
// signers of signed data, verifying it over data, a file or a ready hash,
// and taking its content out. They run the library-wide exports' bodies
// (VerificationBodies.h); the context gives the certificate records, by its
// own "ResolveOIDs", and frees what they hand out.

#include "cms/verification/VerificationBodies.h"
#include "contexts/ContextFrames.h"
#include "contexts/HashContext.h"
#include "frame/FrameText.h"

namespace {

// Each data form and its file form share a text: CountText serves both signer-count exports, for
// example. The error code, not the message, tells the causes apart.
const char* CountText() { return OV_TEXT("Виникла помилка при визначенні кількості підписів"); }
const char* SignerInfoText() { return OV_TEXT("Виникла помилка при отриманні інформації про підписувача"); }
const char* VerifyHashText() { return OV_TEXT("Виникла помилка при перевірці підпису геша"); }
const char* VerifyDataText() { return OV_TEXT("Виникла помилка при перевірці підпису даних"); }
const char* VerifyFileText() { return OV_TEXT("Виникла помилка при перевірці підпису файла"); }
const char* ContentText() { return OV_TEXT("Виникла помилка при отриманні даних з підписаних даних"); }
const char* FileContentText() { return OV_TEXT("Виникла помилка при отриманні даних з підписаного файла"); }
const char* AvailableText() {
  return OV_TEXT("Виникла помилка при отриманні інформації про наявність даних в підписаних даних");
}

// The 64-bit lengths of the C interface over the 32-bit blobs of the core:
// bytes beyond those are refused, never cut short.
bool FitsBlob(ULONGLONG qwLength) { return qwLength <= 0xFFFFFFFFULL; }

// The signed data of a data form; a length the core cannot hold is 2.
template <class Body>
DWORD WithSignedData(const char* pszMessage, const BYTE* pSign, ULONGLONG qwSignLength, Body&& body) {
  // This test must come before the cast below: a length of 2^32 + 5 would otherwise become 5, and
  // only the first five bytes would be parsed.
  if (!FitsBlob(qwSignLength))
    return CtxFail(pszMessage, OV_ERROR_BAD_PARAMETER);
  // The blob borrows the caller's bytes without a copy, so a body must not keep it after it
  // returns. The const_cast only fits the blob's non-const field.
  const Blob sign = {DWORD(qwSignLength), const_cast<BYTE*>(pSign)};
  // Null or empty input is reported as bad data, not as a bad parameter. An oversized length has
  // already returned above, even when the pointer is null.
  if (pSign == nullptr || qwSignLength == 0)
    return CtxFail(pszMessage, OV_ERROR_DATA_FORMAT);
  return body(&sign);
}

// Shared by the data and the file form. The core counts in 32 bits and the interface in 64, hence
// the local.
DWORD Count(const Blob* pSign, ULONGLONG* pqwCount) {
  DWORD dwCount = 0;
  // A null output is passed on as null, so that CountSigners can refuse it. The write below has no
  // null test of its own and relies on that refusal. On failure the caller's count is left
  // untouched.
  const DWORD r = CountSigners(pSign, pqwCount != nullptr ? &dwCount : nullptr);
  if (r == 0)
    *pqwCount = dwCount;
  return r;
}

DWORD SignerInfo(const OVContext& context, DWORD dwSignerIndex, const Blob* pSign, OrvelCertificateInfoEx** ppInfo,
                 BYTE** ppCertificate, DWORD* pdwCertificateLength) {
  // DescribeSigner picks the signer and calls back for the record. The lambda routes that call to
  // this context, so the results are released through the same context, with
  // OVCtxFreeCertificateInfoEx and OVCtxFreeMemory.
  return DescribeSigner(dwSignerIndex, pSign, ppInfo, ppCertificate, pdwCertificateLength,
                        [&](IPKICertificate* pCertificate, OrvelCertificateInfoEx** ppRecord, BYTE** ppData,
                            DWORD* pdwLength) {
                          return context.GetCertificateInfoExAndData(pCertificate, ppRecord, ppData, pdwLength);
                        });
}

// Common end of both hash exports, whether the value comes from a hash context or straight from
// the caller. It opens no library context, so it has to be called inside one.
DWORD VerifyHashValue(const BYTE* pHash, ULONGLONG qwHashLength, DWORD dwSignerIndex, const BYTE* pSign,
                      ULONGLONG qwSignLength, OrvelSignInfo* pInfo) {
  // Cleared ahead of the length tests, so a refusal here cannot leave the 1 of an earlier call in
  // a reused record.
  if (pInfo != nullptr)
    pInfo->isFilled = 0;
  // Only the range is judged here, before both casts. Null pointers and zero lengths go on to
  // VerifyHashBody.
  if (!FitsBlob(qwHashLength) || !FitsBlob(qwSignLength))
    return CtxFail(VerifyHashText(), OV_ERROR_BAD_PARAMETER);
  return VerifyHashBody(nullptr, pHash, DWORD(qwHashLength), dwSignerIndex, nullptr, pSign, DWORD(qwSignLength),
                        nullptr, FALSE, FALSE, pInfo);
}

// The presence flag of the C interface, a 32-bit word, from the bodies' BOOL.
template <class Ask>
DWORD FlagOut(uint32_t* pdwFlag, Ask&& ask) {
  BOOL bFlag = FALSE;
  // Same pattern as in Count: a null flag pointer travels on as null, and the write below relies
  // on the question failing in that case.
  const DWORD r = ask(pdwFlag != nullptr ? &bFlag : nullptr);
  // A nonzero BOOL becomes exactly 1, so callers may compare with 1. After a failure the caller's
  // word keeps its old value.
  if (r == 0)
    *pdwFlag = bFlag ? 1 : 0;
  return r;
}

}  // namespace

OV_EXPORT OVErrorCode OVCtxGetSignsCount(void* hContext, const BYTE* pSign, ULONGLONG qwSignLength,
                                         ULONGLONG* pqwCount) {
  // Counting needs nothing from the context, so the parameter is unnamed, but the handle is still
  // checked: null, a foreign pointer or a hash context's handle gives 2.
  return WithLibraryContext(hContext, CountText(), [&](OVContext&) -> DWORD {
    return WithSignedData(CountText(), pSign, qwSignLength, [&](const Blob* p) { return Count(p, pqwCount); });
  });
}

OV_EXPORT OVErrorCode OVCtxGetFileSignsCount(void* hContext, const char* pszFileName, ULONGLONG* pqwCount) {
  return WithLibraryContext(hContext, CountText(), [&](OVContext&) -> DWORD {
    // The file form differs only in where the blob comes from; after that it runs the same Count
    // as the data form.
    return InspectSignedFile(pszFileName, [&](const Blob* p) { return Count(p, pqwCount); });
  });
}

OV_EXPORT OVErrorCode OVCtxGetSignerInfo(void* hContext, DWORD dwSignerIndex, const BYTE* pSign,
                                         ULONGLONG qwSignLength, OrvelCertificateInfoEx** ppInfo,
                                         BYTE** ppCertificate, DWORD* pdwCertificateLength) {
  // Here the context is used, not just checked: it travels through both lambdas to SignerInfo,
  // which asks it for the certificate record.
  return WithLibraryContext(hContext, SignerInfoText(), [&](OVContext& context) -> DWORD {
    return WithSignedData(SignerInfoText(), pSign, qwSignLength, [&](const Blob* p) {
      return SignerInfo(context, dwSignerIndex, p, ppInfo, ppCertificate, pdwCertificateLength);
    });
  });
}

OV_EXPORT OVErrorCode OVCtxGetFileSignerInfo(void* hContext, DWORD dwSignerIndex, const char* pszFileName,
                                             OrvelCertificateInfoEx** ppInfo, BYTE** ppCertificate,
                                             DWORD* pdwCertificateLength) {
  return WithLibraryContext(hContext, SignerInfoText(), [&](OVContext& context) -> DWORD {
    return InspectSignedFile(pszFileName, [&](const Blob* p) {
      return SignerInfo(context, dwSignerIndex, p, ppInfo, ppCertificate, pdwCertificateLength);
    });
  });
}

// The hash context is finished here and its value freed on every road; the
// context itself stays the caller's until OVCtxFreeHash.
OV_EXPORT OVErrorCode OVCtxVerifyHash(void* hHash, DWORD dwSignerIndex, const BYTE* pSign, ULONGLONG qwSignLength,
                                      OrvelSignInfo* pInfo) {
  // Done before the handle is looked up, so that an unknown or already freed hash handle also
  // leaves the record marked empty.
  if (pInfo != nullptr)
    pInfo->isFilled = 0;
  // The caller gives only the hash handle; the library context that owns it is found through the
  // registry and is needed below to free the value. A library context passed as hHash is refused
  // with 2.
  return WithChildOwner(HashContextRegistry, hHash, VerifyHashText(), [&](OVContext& owner, void*) -> DWORD {
    BYTE* pHash = nullptr;
    DWORD dwHash = 0;
    // Nothing is freed on this return, as a failed end is taken to hand out no value. Ending again
    // is allowed: a second verification on the same finished context gets its value anew.
    if (DWORD r = OVCtxHashDataEnd(hHash, &pHash, &dwHash))
      return r;
    // The result is held in a variable, not returned at once, so that the value is freed after a
    // refusal as well as after a success.
    const DWORD r = VerifyHashValue(pHash, dwHash, dwSignerIndex, pSign, qwSignLength, pInfo);
    owner.FreeMemory(pHash);
    return r;
  });
}

OV_EXPORT OVErrorCode OVCtxVerifyHashValue(void* hContext, const BYTE* pHash, ULONGLONG qwHashLength,
                                           DWORD dwSignerIndex, const BYTE* pSign, ULONGLONG qwSignLength,
                                           OrvelSignInfo* pInfo) {
  return WithLibraryContext(hContext, VerifyHashText(), [&](OVContext&) -> DWORD {
    return VerifyHashValue(pHash, qwHashLength, dwSignerIndex, pSign, qwSignLength, pInfo);
  });
}

// Data counts as given only with both its pointer and its length; without
// it the content inside is verified and dropped.
OV_EXPORT OVErrorCode OVCtxVerifyData(void* hContext, const BYTE* pData, ULONGLONG qwDataLength,
                                      DWORD dwSignerIndex, const BYTE* pSign, ULONGLONG qwSignLength,
                                      OrvelSignInfo* pInfo) {
  return WithLibraryContext(hContext, VerifyDataText(), [&](OVContext&) -> DWORD {
    if (pInfo != nullptr)
      pInfo->isFilled = 0;
    if (!FitsBlob(qwDataLength) || !FitsBlob(qwSignLength))
      return CtxFail(VerifyDataText(), OV_ERROR_BAD_PARAMETER);
    // If either half is missing, both are passed as empty. A non-null pointer with length 0 thus
    // becomes {nullptr, 0}, the same as no data at all.
    const bool bGiven = pData != nullptr && qwDataLength != 0;
    const DataCall call = {bGiven ? pData : nullptr, bGiven ? DWORD(qwDataLength) : 0, false, nullptr, nullptr};
    return VerifyDataBody(call, dwSignerIndex, nullptr, pSign, DWORD(qwSignLength), nullptr, FALSE, FALSE, nullptr,
                          0, FALSE, pInfo);
  });
}

OV_EXPORT OVErrorCode OVCtxVerifyDataInternal(void* hContext, DWORD dwSignerIndex, const BYTE* pSign,
                                              ULONGLONG qwSignLength, BYTE** ppData, ULONGLONG* pqwDataLength,
                                              OrvelSignInfo* pInfo) {
  // Both outputs are emptied before the handle check, so after any failure the caller holds null
  // and 0, not old values.
  if (ppData != nullptr)
    *ppData = nullptr;
  if (pqwDataLength != nullptr)
    *pqwDataLength = 0;
  return WithLibraryContext(hContext, VerifyDataText(), [&](OVContext&) -> DWORD {
    if (pInfo != nullptr)
      pInfo->isFilled = 0;
    if (!FitsBlob(qwSignLength))
      return CtxFail(VerifyDataText(), OV_ERROR_BAD_PARAMETER);
    // Content is handed out only when there is room for both pointer and length. With one of them
    // missing the signature is still verified, and the one given stays empty.
    const bool bOut = ppData != nullptr && pqwDataLength != nullptr;
    BYTE* pContent = nullptr;
    DWORD dwContent = 0;
    const DataCall call = {nullptr, 0, true, bOut ? &pContent : nullptr, bOut ? &dwContent : nullptr};
    const DWORD r = VerifyDataBody(call, dwSignerIndex, nullptr, pSign, DWORD(qwSignLength), nullptr, FALSE, FALSE,
                                   nullptr, 0, FALSE, pInfo);
    // Content reaches the caller only after successful verification: one changed byte gives 35 and
    // no content. The caller then owns the buffer and frees it with OVCtxFreeMemory.
    if (r == 0 && bOut) {
      *ppData = pContent;
      *pqwDataLength = dwContent;
    }
    return r;
  });
}

OV_EXPORT OVErrorCode OVCtxVerifyFile(void* hContext, DWORD dwSignerIndex, const char* pszSignFile,
                                      const char* pszDataFile, OrvelSignInfo* pInfo) {
  return WithLibraryContext(hContext, VerifyFileText(), [&](OVContext&) -> DWORD {
    // pszDataFile has two roles: for a detached signature it is the data to read, for an attached
    // one the path the content is written to.
    return VerifyFileBody(dwSignerIndex, pszSignFile, pszDataFile, nullptr, FALSE, FALSE, pInfo);
  });
}

OV_EXPORT OVErrorCode OVCtxGetDataFromSignedData(void* hContext, const BYTE* pSign, ULONGLONG qwSignLength,
                                                 BYTE** ppData, ULONGLONG* pqwDataLength) {
  if (ppData != nullptr)
    *ppData = nullptr;
  if (pqwDataLength != nullptr)
    *pqwDataLength = 0;
  return WithLibraryContext(hContext, ContentText(), [&](OVContext&) -> DWORD {
    return WithSignedData(ContentText(), pSign, qwSignLength, [&](const Blob* p) -> DWORD {
      Blob content = {0, nullptr};
      // TakeContent learns whether both outputs exist and must fail if they do not, since the two
      // writes below are unguarded. A detached signature ends here with 33.
      if (DWORD r = TakeContent(p, ppData != nullptr && pqwDataLength != nullptr, &content))
        return r;
      *ppData = content.data;
      *pqwDataLength = content.length;
      return 0;
    });
  });
}

OV_EXPORT OVErrorCode OVCtxGetDataFromSignedFile(void* hContext, const char* pszSignFile, const char* pszDataFile) {
  return WithLibraryContext(hContext, FileContentText(), [&](OVContext&) -> DWORD {
    // The message is passed along because the callee reports its own failures. A detached
    // signature has no content to write and gives an error.
    return WriteSignedFileContent(pszSignFile, pszDataFile, FileContentText());
  });
}

OV_EXPORT OVErrorCode OVCtxIsDataInSignedDataAvailable(void* hContext, const BYTE* pSign, ULONGLONG qwSignLength,
                                                       uint32_t* pdwAvailable) {
  return WithLibraryContext(hContext, AvailableText(), [&](OVContext&) -> DWORD {
    return WithSignedData(AvailableText(), pSign, qwSignLength, [&](const Blob* p) {
      // Absent content is an answer, not an error: a detached signature returns 0 with the flag at
      // 0, while bytes that are no signed data return 33.
      return FlagOut(pdwAvailable, [&](BOOL* pbAvailable) { return ContentAvailable(p, pbAvailable); });
    });
  });
}

OV_EXPORT OVErrorCode OVCtxIsDataInSignedFileAvailable(void* hContext, const char* pszFileName,
                                                       uint32_t* pdwAvailable) {
  return WithLibraryContext(hContext, AvailableText(), [&](OVContext&) -> DWORD {
    return FlagOut(pdwAvailable,
                   [&](BOOL* pbAvailable) { return SignedFileContentAvailable(pszFileName, pbAvailable); });
  });
}
