// The C exports that download a file over HTTP through the network facade,
// with the library's proxy settings and cached proxy credentials.

#include <string.h>

#include "certificates/NetFacade.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/ExportGuard.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

DWORD Fail(const char* pszMessage, DWORD dwCode) {
  ReportError(pszMessage, dwCode, FALSE);
  return dwCode;
}

// The downloaded bytes, handed back to the connectors on every path.
class Downloaded {
 public:
  Downloaded() = default;
  ~Downloaded() {
    if (m_answer.pbData != nullptr)
      NetFreeMemory(&m_answer);
  }
  Downloaded(const Downloaded&) = delete;
  Downloaded& operator=(const Downloaded&) = delete;
  NetBlob* get() { return &m_answer; }

 private:
  NetBlob m_answer = {};
};

DWORD DownloadFile(const char* pszURL, DWORD dwParameter, const char* pszFileName, BYTE** ppData,
                   DWORD* pdwLength) {
  const char* pszMessage = OV_TEXT("Виникла помилка при завантаженні файлу за протоколом HTTP");
  if (pszURL == nullptr)
    return Fail(pszMessage, OV_ERROR_BAD_PARAMETER);
  if (pszFileName == nullptr && (ppData == nullptr || pdwLength == nullptr))
    return Fail(pszMessage, OV_ERROR_BAD_PARAMETER);
  Downloaded downloaded;
  const DWORD r = NetHTTPGet(pszURL, downloaded.get(), dwParameter);
  if (r != 0)
    return Fail(pszMessage, r);
  const NetBlob& answer = *downloaded.get();
  // Answers are bounded far below 4 GiB by the connectors; a larger one
  // could not be handed out through a DWORD length.
  if (answer.cbData > 0xFFFFFFFFull)
    return Fail(pszMessage, OV_ERROR_MEMORY);
  if (pszFileName != nullptr) {
    if (!WriteFileData(pszFileName, answer.pbData, DWORD(answer.cbData)))
      return Fail(OV_TEXT("Виникла помилка при записі отриманого файлу"), OV_ERROR_BAD_PARAMETER);
    return 0;
  }
  SPKIFormats* pFormats = ThePKIFormats();
  Blob out = {0, nullptr};
  if (pFormats == nullptr || !pFormats->AllocBlob(&out, answer.cbData != 0 ? answer.cbData : 1))
    return Fail(pszMessage, OV_ERROR_MEMORY);
  if (answer.cbData != 0)
    memcpy(out.data, answer.pbData, answer.cbData);
  *ppData = out.data;
  *pdwLength = DWORD(answer.cbData);
  return 0;
}

} // namespace

OV_EXPORT OVErrorCode OVDownloadFileViaHTTP(const char* pszURL, const char* pszFileName, BYTE** ppData,
                                            DWORD* pdwLength) {
  return OVExport([&]() -> DWORD { return DownloadFile(pszURL, 0, pszFileName, ppData, pdwLength); });
}

OV_EXPORT OVErrorCode OVDownloadFileViaHTTPEx(const char* pszURL, DWORD dwParameter, const char* pszFileName,
                                              BYTE** ppData, DWORD* pdwLength) {
  return OVExport([&]() -> DWORD { return DownloadFile(pszURL, dwParameter, pszFileName, ppData, pdwLength); });
}
