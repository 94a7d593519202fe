// The C exports of GOST 34.311 hashing: one-shot over data or a file, a
// stream on the library's implicit hash context, and a stream on a caller's
// hash context.

#include <string.h>

#include "SecureWipe.h"
#include "cms/CryptoOperationsStartup.h"
#include "cms/CryptoServices.h"
#include "contexts/HashStream.h"
#include "frame/ExportGuard.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

const int kHashStream = 3;

const char* HashMessage() {
  return OV_TEXT("Виникла помилка при гешуванні даних");
}

DWORD Fail(const char* pszMessage, DWORD dwCode) {
  ReportError(pszMessage, dwCode, FALSE);
  return dwCode;
}

// HashAndHandOut: the default-parameter hash of the data, handed out as the
// one-shot exports do; failures reported with the export's message.
DWORD HashAndHandOut(const BYTE* pData, DWORD dwLength, char** ppszHash, BYTE** ppHash, DWORD* pdwHashLength,
                     const char* pszMessage) {
  // Without an output the hash would be written through null pointers.
  if (!HasResultOutput(ppszHash, ppHash, pdwHashLength))
    return Fail(pszMessage, OV_ERROR_BAD_PARAMETER);
  BYTE bHash[kHashStreamSize] = {};
  DWORD r = HashDataGOST34311Default(pData, dwLength, bHash);
  if (r == 0)
    r = HandOutResult(bHash, kHashStreamSize, ppszHash, ppHash, pdwHashLength);
  ov::SecureWipe(bHash, sizeof(bHash));
  return r == 0 ? 0 : Fail(pszMessage, r);
}

DWORD ContinueCtx(void** phContext, const BYTE* pData, DWORD dwLength) {
  if (phContext == nullptr || (pData == nullptr && dwLength != 0))
    return Fail(HashMessage(), OV_ERROR_BAD_PARAMETER);
  if (*phContext == nullptr) {
    DWORD r = HashStreamBegin(phContext);
    if (r != 0)
      return Fail(HashMessage(), r);
  }
  DWORD r = HashStreamContinue(*phContext, pData, dwLength);
  if (r != 0) {
    HashStreamFree(*phContext);
    *phContext = nullptr;
    return Fail(HashMessage(), r);
  }
  return 0;
}

DWORD EndCtx(void* hContext, char** ppszHash, BYTE** ppHash, DWORD* pdwHashLength) {
  BYTE bHash[kHashStreamSize] = {};
  DWORD r = HashStreamEnd(hContext, bHash);
  if (r != 0)
    return Fail(HashMessage(), r);
  if (ppszHash != nullptr || ppHash != nullptr) {
    DWORD dwIgnored = 0;
    r = HandOutResult(bHash, kHashStreamSize, ppszHash, ppHash, pdwHashLength ? pdwHashLength : &dwIgnored);
  }
  if (r == 0 && pdwHashLength != nullptr)
    *pdwHashLength = kHashStreamSize;
  ov::SecureWipe(bHash, sizeof(bHash));
  return r == 0 ? 0 : Fail(HashMessage(), r);
}

} // namespace

OV_EXPORT OVErrorCode OVHashData(const BYTE* pData, DWORD dwLength, char** ppszHash, BYTE** ppHash,
                                 DWORD* pdwHashLength) {
  return OVExport([&]() -> DWORD {
    return HashAndHandOut(pData, dwLength, ppszHash, ppHash, pdwHashLength, HashMessage());
  });
}

OV_EXPORT OVErrorCode OVHashFile(const char* pszFileName, char** ppszHash, BYTE** ppHash, DWORD* pdwHashLength) {
  return OVExport([&]() -> DWORD {
    BYTE* pData = nullptr;
    DWORD dwSize = 0;
    if (pszFileName == nullptr || !ReadFileData(pszFileName, &pData, &dwSize, 1)) {
      ReportError(OV_TEXT("Виникла помилка при зчитуванні файла з даними"), 0, FALSE);
      return OV_ERROR_BAD_PARAMETER;
    }
    DWORD r = HashAndHandOut(pData, dwSize, ppszHash, ppHash, pdwHashLength,
                             OV_TEXT("Виникла помилка при гешуванні файла"));
    delete[] pData;
    return r;
  });
}

// Only the default parameters are taken for now: the certificate's hash
// parameters need the formats adapter's certificate hash-algorithm reading.
OV_EXPORT OVErrorCode OVHashDataBeginWithParamsCtx(const BYTE* pCertificate, DWORD dwCertificateLength,
                                                   void** phContext) {
  return OVExport([&]() -> DWORD {
    if (phContext == nullptr)
      return Fail(HashMessage(), OV_ERROR_BAD_PARAMETER);
    if (pCertificate != nullptr && dwCertificateLength != 0)
      return Fail(HashMessage(), OV_ERROR_NOT_SUPPORTED);
    DWORD r = HashStreamBegin(phContext);
    return r == 0 ? 0 : Fail(HashMessage(), r);
  });
}

// The implicit stream begun explicitly; refused while any implicit stream
// runs, a hash stream included.
OV_EXPORT OVErrorCode OVHashDataBeginWithParams(const BYTE* pCertificate, DWORD dwCertificateLength) {
  return OVExport([&]() -> DWORD {
    int& nOperation = ImplicitStreamOperation();
    if (nOperation != 0)
      return Fail(HashMessage(), OV_ERROR_NOT_SUPPORTED);
    void*& hContext = ImplicitHashContext();
    DWORD r = OVHashDataBeginWithParamsCtx(pCertificate, dwCertificateLength, &hContext);
    if (r != 0) {
      HashStreamFree(hContext);
      hContext = nullptr;
    }
    nOperation = r == 0 ? kHashStream : 0;
    return r;
  });
}

OV_EXPORT OVErrorCode OVHashDataContinueCtx(void** phContext, const BYTE* pData, DWORD dwLength) {
  return OVExport([&]() -> DWORD { return ContinueCtx(phContext, pData, dwLength); });
}

OV_EXPORT OVErrorCode OVHashDataEndCtx(void* hContext, char** ppszHash, BYTE** ppHash, DWORD* pdwHashLength) {
  return OVExport([&]() -> DWORD { return EndCtx(hContext, ppszHash, ppHash, pdwHashLength); });
}

OV_EXPORT OVErrorCode OVHashDataContinue(const BYTE* pData, DWORD dwLength) {
  return OVExport([&]() -> DWORD {
    int& nOperation = ImplicitStreamOperation();
    if (nOperation != 0 && nOperation != kHashStream)
      return Fail(HashMessage(), OV_ERROR_NOT_SUPPORTED);
    void*& hContext = ImplicitHashContext();
    DWORD r = ContinueCtx(&hContext, pData, dwLength);
    nOperation = r == 0 ? kHashStream : 0;
    return r;
  });
}

// This one needs the library initialised too: after OVFinalize the
// context it would end is gone.
OV_EXPORT OVErrorCode OVHashDataEnd(char** ppszHash, BYTE** ppHash, DWORD* pdwHashLength) {
  return OVExport([&]() -> DWORD {
    int& nOperation = ImplicitStreamOperation();
    if (nOperation != kHashStream)
      return Fail(HashMessage(), OV_ERROR_NOT_SUPPORTED);
    void* hContext = ImplicitHashContext();
    nOperation = 0;
    ImplicitHashContext() = nullptr;
    return EndCtx(hContext, ppszHash, ppHash, pdwHashLength);
  });
}
