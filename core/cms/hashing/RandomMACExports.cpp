// The C exports of random bytes, the password MAC and HMAC-SHA-1, and the two
// host exports this platform does not support.

// ov: own unit (file-local names shared with other files)
#include <string.h>

#include "SecureWipe.h"
#include "cms/CryptoServices.h"
#include "cms/protection/DataProtection.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"
#include "providers/CSPI.h"
#include "providers/ProviderStartup.h"

namespace {

// The length of an SHA-1 HMAC, and also the only key length the two HMAC exports accept.
const DWORD kHMACSize = 20;

// Reports the failure and hands the code back, so that an export can report and return in one
// statement.
DWORD Fail(const char* pszMessage, DWORD dwCode) {
  ReportError(pszMessage, dwCode, FALSE);
  return dwCode;
}

} // namespace

OV_EXPORT OVErrorCode OVGeneratePRNGSequence(BYTE* pBuffer, DWORD dwLength) {
  return OVExport([&]() -> DWORD {
    const char* pszMessage = OV_TEXT("Виникла помилка при генерації псевдовипадкової послідовності");
    // Only the pointer is checked here; a length of 0 is passed on to GenerateRandomBytes.
    if (pBuffer == nullptr)
      return Fail(pszMessage, OV_ERROR_BAD_PARAMETER);
    DWORD r = GenerateRandomBytes(pBuffer, dwLength);
    return r == 0 ? 0 : Fail(pszMessage, r);
  });
}

OV_EXPORT OVErrorCode OVGetMACData(const BYTE* pData, DWORD dwLength, const char* pszPassword, char** ppszMAC,
                                   BYTE** ppMAC, DWORD* pdwMACLength) {
  return OVExport({{pData, dwLength}}, [&]() -> DWORD {
    const char* pszMessage = OV_TEXT("Виникла помилка при формуванні коду автентифікації повідомлень");
    // Null data is allowed when the length is 0, meaning the MAC of an empty message.
    if (!HasResultOutput(ppszMAC, ppMAC, pdwMACLength) || (pData == nullptr && dwLength != 0))
      return Fail(pszMessage, OV_ERROR_BAD_PARAMETER);
    // Gives empty input a non-null address, so the blob never carries a null pointer; with length
    // 0 the byte is not part of the message.
    static const BYTE kNothing = 0;
    Blob in = {dwLength, const_cast<BYTE*>(pData ? pData : &kNothing)};
    Blob mac = {0, nullptr};
    // The password is passed on unchecked, so the answer to a null one is up to ComputeDataMAC.
    DWORD r = ComputeDataMAC(pszPassword, &in, &mac);
    if (r != 0)
      return Fail(pszMessage, r);
    // The result is kept in r so that the blob is freed whether or not the handing out worked.
    r = HandOutResult(mac.data, mac.length, ppszMAC, ppMAC, pdwMACLength);
    FreeDataBlob(&mac);
    return r == 0 ? 0 : Fail(pszMessage, r);
  });
}

OV_EXPORT OVErrorCode OVGetHMACDataSHA(const BYTE* pData, DWORD dwLength, const BYTE* pKey, DWORD dwKeyLength,
                                       char** ppszHMAC, BYTE** ppHMAC, DWORD* pdwHMACLength) {
  return OVExport({{pData, dwLength}, {pKey, dwKeyLength}}, [&]() -> DWORD {
    const char* pszMessage = OV_TEXT("Виникла помилка при формуванні геш-коду автентифікації повідомлень");
    if (pKey == nullptr)
      return Fail(pszMessage, OV_ERROR_BAD_PARAMETER);
    // SHA1HMAC takes no key length, so the length has to be settled here: 20 bytes pass, while 16
    // or 64 give OV_ERROR_DATA_FORMAT.
    if (dwKeyLength != kHMACSize)
      return Fail(pszMessage, OV_ERROR_DATA_FORMAT);
    // Without an output there is nowhere to put the HMAC: refused rather
    // than written through a null pointer.
    if (!HasResultOutput(ppszHMAC, ppHMAC, pdwHMACLength))
      return Fail(pszMessage, OV_ERROR_BAD_PARAMETER);
    CSPI* pCSPI = ProviderFacades::International();
    BYTE bHMAC[kHMACSize] = {};
    if (pCSPI == nullptr || pCSPI->SHA1HMAC(pData, dwLength, pKey, bHMAC) != CSP_OK)
      return Fail(pszMessage, OV_ERROR_CRYPTO);
    DWORD r = HandOutResult(bHMAC, kHMACSize, ppszHMAC, ppHMAC, pdwHMACLength);
    // Wiped before r is examined, so the stack copy is cleared on success and on failure alike.
    ov::SecureWipe(bHMAC, sizeof(bHMAC));
    return r == 0 ? 0 : Fail(pszMessage, r);
  });
}

OV_EXPORT OVErrorCode OVCheckHMACDataSHA(const BYTE* pData, DWORD dwLength, const BYTE* pKey, DWORD dwKeyLength,
                                         const char* pszHMAC, const BYTE* pHMAC, DWORD dwHMACLength) {
  return OVExport({{pData, dwLength}, {pKey, dwKeyLength}, {pHMAC, dwHMACLength, pszHMAC}}, [&]() -> DWORD {
    const char* pszMessage = OV_TEXT("Виникла помилка при перевірці геш-коду автентифікації повідомлень");
    if (pKey == nullptr)
      return Fail(pszMessage, OV_ERROR_BAD_PARAMETER);
    if (dwKeyLength != kHMACSize)
      return Fail(pszMessage, OV_ERROR_DATA_FORMAT);
    // Lives outside the if below because pExpected points into it until the comparison is done.
    OwnedDataBlob decoded;
    const BYTE* pExpected = pHMAC;
    DWORD cbExpected = dwHMACLength;
    // When both forms are given the text wins and pHMAC is ignored. A 20-byte HMAC is 28 Base64
    // characters.
    if (pszHMAC != nullptr) {
      if (!DecodeBase64(pszHMAC, &decoded.b))
        return Fail(pszMessage, OV_ERROR_DATA_FORMAT);
      pExpected = decoded.b.data;
      cbExpected = decoded.b.length;
    }
    // Covers both forms at once: SHA1CheckHMAC gets no length for the expected value, so text that
    // decodes to 18 bytes, say, must stop here.
    if (pExpected == nullptr || cbExpected != kHMACSize)
      return Fail(pszMessage, OV_ERROR_DATA_FORMAT);
    CSPI* pCSPI = ProviderFacades::International();
    // A mismatch and a missing provider give the same code here, whereas OVGetHMACDataSHA answers
    // OV_ERROR_CRYPTO when its provider is missing or fails.
    if (pCSPI == nullptr || pCSPI->SHA1CheckHMAC(pData, dwLength, pKey, pExpected) != CSP_OK)
      return Fail(pszMessage, OV_ERROR_DATA_FORMAT);
    return 0;
  });
}

// The argument is never touched, so the caller's pointer keeps its value. No message is reported
// through Fail either.
OV_EXPORT OVErrorCode OVGetHostInfo(char** /*ppszInfo*/) {
  return OVExport([]() -> DWORD { return OV_ERROR_NOT_SUPPORTED; });
}

// As with OVGetHostInfo, the output is not written: callers must test the result code before
// reading their flag.
OV_EXPORT OVErrorCode OVIsRemotelyControlled(BOOL* /*pbRemote*/) {
  return OVExport([]() -> DWORD { return OV_ERROR_NOT_SUPPORTED; });
}
