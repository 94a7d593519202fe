// The C exports of password-protected data.

#include <string.h>

#include "cms/protection/DataProtection.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

// Frees a blob at scope end unless handed out.
struct ExportBlob {
  // Starting empty lets the destructor run on every return path, including those taken before
  // anything was allocated.
  Blob b = {0, nullptr};
  ~ExportBlob() { FreeDataBlob(&b); }
};

}  // namespace

OV_EXPORT OVErrorCode OVProtectDataByPassword(const BYTE* pData, DWORD dwDataSize, const char* pszPassword,
                                              char** ppszProtected, BYTE** ppProtected, DWORD* pdwProtectedSize) {
  return OVExport({{pData, dwDataSize}}, [&]() -> DWORD {
    const char* pszMessage = OV_TEXT("Виникла помилка при захисті даних");
    // One complete output shape is enough: the text pointer, or the byte pointer together with its
    // size pointer. The text shape wins when both are given, and the byte outputs are then left
    // unwritten.
    if (ppszProtected == nullptr && (ppProtected == nullptr || pdwProtectedSize == nullptr)) {
      ReportError(pszMessage, OV_ERROR_BAD_PARAMETER, FALSE);
      return OV_ERROR_BAD_PARAMETER;
    }
    Blob in = {dwDataSize, const_cast<BYTE*>(pData)};
    ExportBlob out;
    // Only a null password selects the data-protection key; an empty string still counts as a
    // password.
    DWORD r = pszPassword ? ProtectDataWithPassword(pszPassword, &in, &out.b)
                          : ProtectDataWithKey(nullptr, nullptr, &in, &out.b);
    if (r != 0) {
      ReportError(pszMessage, r, FALSE);
      return r;
    }
    if (ppszProtected != nullptr) {
      ExportBlob text;
      // For 19 data bytes the blob is 19 + 5 + 1 + 4 = 29 bytes, and its text takes 40 characters
      // and a NUL, 41 bytes.
      DWORD cbText = Base64TextSize(out.b.length);
      if (!AllocDataBlob(&text.b, cbText) ||
          !EncodeBase64(out.b.data, out.b.length, reinterpret_cast<char*>(text.b.data), cbText)) {
        ReportError(pszMessage, OV_ERROR_MEMORY, FALSE);
        return OV_ERROR_MEMORY;
      }
      *ppszProtected = reinterpret_cast<char*>(text.b.data);
      // The caller owns the text from here, so the guard is emptied; the binary blob stays with
      // its own guard and is wiped on return.
      text.b = {0, nullptr};
      return 0;
    }
    *ppProtected = out.b.data;
    *pdwProtectedSize = out.b.length;
    out.b = {0, nullptr};
    return 0;
  });
}

OV_EXPORT OVErrorCode OVUnprotectDataByPassword(const char* pszProtected, const BYTE* pProtected,
                                                DWORD dwProtectedSize, const char* pszPassword, BYTE** ppData,
                                                DWORD* pdwDataSize) {
  return OVExport({{pProtected, dwProtectedSize, pszProtected}}, [&]() -> DWORD {
    const char* pszMessage = OV_TEXT("Виникла помилка при знятті захисту з даних");
    if (ppData == nullptr || pdwDataSize == nullptr || (pszProtected == nullptr && pProtected == nullptr)) {
      ReportError(pszMessage, OV_ERROR_BAD_PARAMETER, FALSE);
      return OV_ERROR_BAD_PARAMETER;
    }
    // This guard stands outside the branch because the input blob borrows its bytes until the
    // unprotect call is over.
    ExportBlob decoded;
    Blob in = {dwProtectedSize, const_cast<BYTE*>(pProtected)};
    // The text form takes precedence over the bytes when both are passed.
    if (pszProtected != nullptr) {
      if (!DecodeBase64(pszProtected, &decoded.b)) {
        ReportError(pszMessage, OV_ERROR_DATA_FORMAT, FALSE);
        return OV_ERROR_DATA_FORMAT;
      }
      in = decoded.b;
    }
    ExportBlob out;
    DWORD r = pszPassword ? UnprotectDataWithPassword(pszPassword, &in, &out.b)
                          : UnprotectDataWithKey(nullptr, nullptr, &in, &out.b);
    if (r != 0) {
      ReportError(pszMessage, r, FALSE);
      return r;
    }
    *ppData = out.b.data;
    *pdwDataSize = out.b.length;
    // Without this reset the guard would wipe and free the memory just handed to the caller.
    out.b = {0, nullptr};
    return 0;
  });
}
