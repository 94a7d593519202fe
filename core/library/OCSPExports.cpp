// The C exports that ask the OCSP server about a certificate and check an
// OCSP response the caller holds (certificates/OCSPChecks.h).

// ov: own unit (file-local names shared with other files)
#include <string.h>

#include "certificates/OCSPChecks.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"
#include "settings/SettingsStartup.h"

namespace {

// Returns the code it was given, so a failing path can report and leave in one statement.
DWORD Fail(const char* pszMessage, DWORD dwCode) {
  ReportError(pszMessage, dwCode, FALSE);
  return dwCode;
}

// The lock is held until both flags are read, so the answer never mixes the mode from before a
// settings change with the OCSP switch from after it.
bool OnlineWithOCSP() {
  SettingsLock lock;
  const SettingsCaches& caches = TheSettingsCaches();
  return caches.Mode.bOffline == 0 && caches.OCSP.bUse != 0;
}

// Null stands for every failure: no data, zero length, a length over 32 bits or a refused
// decoding. The upper bound must come before the cast to DWORD, which would turn 0x100000001 into
// 1. The caller releases the certificate it gets.
IPKICertificate* DecodeCertificate(SPKIFormats* pFormats, const BYTE* pbData, ULONGLONG qwLength) {
  if (pbData == nullptr || qwLength == 0 || qwLength > 0xFFFFFFFFull)
    return nullptr;
  Blob blob = {DWORD(qwLength), const_cast<BYTE*>(pbData)};
  IPKICertificate* p = nullptr;
  return pFormats->DecodeCertificate(&blob, &p) ? p : nullptr;
}

// Common body of both fetching exports. A null address means the server comes from the settings,
// and only then must the library be online with OCSP switched on; a given address skips that test.
DWORD GetResponse(const BYTE* pbCertificate, ULONGLONG qwCertificateLength, LPCSTR pszAddress, LPCSTR pszPort,
                  BYTE** ppbResponse, ULONGLONG* pqwResponseLength) {
  const char* pszMessage = OV_TEXT("Виникла помилка при отриманні відповіді від OCSP-сервера");
  const char* pszParse = OV_TEXT("Виникла помилка при розборі відповіді від OCSP-сервера");
  const bool bGivenServer = pszAddress != nullptr;
  if (!bGivenServer && !OnlineWithOCSP())
    return Fail(pszMessage, OV_ERROR_OFFLINE_MODE);
  SPKIFormats* pFormats = ThePKIFormats();
  IPKICertificate* pCertificate = pFormats ? DecodeCertificate(pFormats, pbCertificate, qwCertificateLength) : nullptr;
  if (pCertificate == nullptr)
    return Fail(OV_TEXT("Виникла помилка при розборі сертифіката"), OV_ERROR_DATA_FORMAT);
  char szAddress[257] = "", szPort[6] = "";
  ULONGLONG qwTransport = 2;
  IPKIOCSPResponse* pResponse = nullptr;
  DWORD dwCount = 0, dwReserved = 0;
  // A given server with a null port passes an empty string, so a null port reaches the call only
  // together with a null address.
  const DWORD r = GetOCSPResponse(nullptr, nullptr, nullptr, 0, pCertificate, nullptr, szAddress, szPort,
                                  &qwTransport, nullptr, 0, &pResponse, &dwCount, &dwReserved, pszAddress,
                                  bGivenServer ? (pszPort ? pszPort : "") : nullptr);
  // Released before the result is looked at, so none of the returns below has to do it.
  pCertificate->Release();
  if (r != 0)
    return Fail(pszMessage, r);
  // Any value but 1 ends the call, including the initial 2 if it was left unchanged. The code
  // reported here differs from the one returned, so the result of Fail is dropped.
  if (qwTransport != 1) {
    pResponse->Release();
    Fail(pszParse, OV_ERROR_DATA_FORMAT);
    return OV_ERROR_OCSP_RESPONSE;
  }
  Blob encoded = {0, nullptr};
  const bool bEncoded = pResponse->Encode(&encoded) == 0;
  pResponse->Release();
  if (!bEncoded)
    return Fail(pszParse, OV_ERROR_DATA_FORMAT);
  // The encoded buffer passes to the caller only when both outputs are given. With either one null
  // it is freed here, and the call still succeeds.
  if (ppbResponse != nullptr && pqwResponseLength != nullptr) {
    *ppbResponse = encoded.data;
    *pqwResponseLength = encoded.length;
  } else {
    pFormats->FreeBlob(&encoded);
  }
  return 0;
}

}  // namespace

OV_EXPORT OVErrorCode OVGetOCSPResponse(const BYTE* pbCertificate, ULONGLONG qwCertificateLength, BYTE** ppbResponse,
                                        ULONGLONG* pqwResponseLength) {
  return OVExport([&]() -> DWORD {
    return GetResponse(pbCertificate, qwCertificateLength, nullptr, nullptr, ppbResponse, pqwResponseLength);
  });
}

OV_EXPORT OVErrorCode OVGetOCSPResponseByAccessInfo(const BYTE* pbCertificate, ULONGLONG qwCertificateLength,
                                                    const char* pszAddress, const char* pszPort,
                                                    BYTE** ppbResponse, ULONGLONG* pqwResponseLength) {
  return OVExport([&]() -> DWORD {
    // Refused here because GetResponse would take a null address as a request for the server from
    // the settings.
    if (pszAddress == nullptr)
      return Fail(OV_TEXT("Виникла помилка при отриманні відповіді від OCSP-сервера"), OV_ERROR_BAD_PARAMETER);
    return GetResponse(pbCertificate, qwCertificateLength, pszAddress, pszPort, ppbResponse, pqwResponseLength);
  });
}

OV_EXPORT OVErrorCode OVCheckOCSPResponse(const BYTE* pbResponse, ULONGLONG qwResponseLength,
                                          const SYSTEMTIME* pLocalTime) {
  return OVExport([&]() -> DWORD {
    const char* pszMessage = OV_TEXT("Виникла помилка при перевірці відповіді від OCSP-сервера");
    SPKIFormats* pFormats = ThePKIFormats();
    if (pFormats == nullptr || pbResponse == nullptr || qwResponseLength == 0 || qwResponseLength > 0xFFFFFFFFull)
      return Fail(pszMessage, OV_ERROR_DATA_FORMAT);
    Blob blob = {DWORD(qwResponseLength), const_cast<BYTE*>(pbResponse)};
    IPKIOCSPResponse* pResponse = nullptr;
    if (!pFormats->DecodeOCSPResponse(&blob, &pResponse) || pResponse == nullptr)
      return Fail(pszMessage, OV_ERROR_DATA_FORMAT);
    SYSTEMTIME utc = {};
    // The check takes UTC, so a given local time is converted first. Without one, null is passed
    // on instead of the zeroed structure.
    if (pLocalTime != nullptr && !pFormats->LocalTimeToUTC(pLocalTime, &utc)) {
      pResponse->Release();
      return Fail(pszMessage, OV_ERROR_DATA_FORMAT);
    }
    const DWORD r = VerifyOCSPResponse(pResponse, pLocalTime ? &utc : nullptr, nullptr, 0, FALSE, nullptr, nullptr);
    pResponse->Release();
    return r != 0 ? Fail(pszMessage, r) : 0;
  });
}
