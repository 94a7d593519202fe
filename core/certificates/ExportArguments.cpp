/*
 * Checks the issuer and serial texts a caller passes in, looks up the store certificate they name,
 * and turns a certificate back into texts, Base64 or DER. A lookup runs the issuer check, then the
 * serial check, and asks the store after both pass. The functions keep no state of their own and
 * fetch the shared formats object on each call that needs it, answering with the data format error
 * when it is absent.
 */
#include "certificates/ExportArguments.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "certificates/stores/FileStoreStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsText.h"
#include "formats/codecs/TextCodecs.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

DWORD ExportFailure(const char* pszMessage, DWORD dwCode, BOOL bSilent) {
  ReportError(pszMessage, dwCode, bSilent);
  return dwCode;
}

DWORD SerialFromText(LPCSTR pszSerial, BYTE* pSerial) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr || pszSerial == nullptr || pSerial == nullptr)
    return OV_ERROR_DATA_FORMAT;
  // The parser itself stops at 20 bytes and reads any character as a digit:
  // a longer or foreign text would name another certificate.
  size_t digits = 0;
  for (const char* p = pszSerial; *p != '\0'; ++p) {
    if (*p == ' ')
      continue;
    // The count includes the current digit, so the 41st is refused. "01 AB" counts as 4 digits; a
    // tab or a "0x" prefix fails.
    if (!IsHexDigit(*p) || ++digits > 40)
      return OV_ERROR_DATA_FORMAT;
  }
  if (digits == 0 || !pFormats->ParseSerialHex(pszSerial, pSerial))
    return OV_ERROR_DATA_FORMAT;
  return 0;
}

bool IssuerTextFits(LPCSTR pszIssuer) {
  // The bounded scan stops after kSPKITextBytes bytes even without a terminator. The longest text
  // accepted is one byte shorter, leaving room for the terminator.
  return pszIssuer != nullptr && strnlen(pszIssuer, kSPKITextBytes) < kSPKITextBytes;
}

DWORD FindStoreCertificateByText(LPCSTR pszIssuer, LPCSTR pszSerial, IPKICertificate** ppCertificate) {
  BYTE serial[20] = {};
  if (!IssuerTextFits(pszIssuer))
    return OV_ERROR_DATA_FORMAT;
  if (const DWORD r = SerialFromText(pszSerial, serial))
    return r;
  return GetCertificateByIssuerAndSerial(pszIssuer, serial, ppCertificate);
}

DWORD CopyIssuerAndSerial(IPKICertificate* pCertificate, LPSTR pszIssuer, LPSTR pszSerial) {
  SPKIFormats* pFormats = ThePKIFormats();
  std::string issuer(kSPKITextBytes, '\0');
  BYTE serial[20] = {};
  char szSerial[20 * 3 + 4] = {};
  if (pFormats == nullptr || pCertificate == nullptr ||
      !pFormats->GetCertificateIssuerAndSerial(pCertificate, &issuer[0], serial, nullptr) ||
      !pFormats->FormatSerialHex(serial, FALSE, szSerial))
    return OV_ERROR_DATA_FORMAT;
  // Neither output is touched until both the issuer and the serial have been read, so a failure
  // leaves the caller's buffers as they were.
  if (pszIssuer != nullptr)
    snprintf(pszIssuer, kSPKITextBytes, "%s", issuer.c_str());
  if (pszSerial != nullptr) {
    // 20 bytes give at most 40 digits.
    const size_t n = strnlen(szSerial, 40);
    memcpy(pszSerial, szSerial, n);
    pszSerial[n] = '\0';
  }
  return 0;
}

DWORD HandOutCertificate(IPKICertificate* pCertificate, char** ppszBase64, BYTE** ppData, DWORD* pdwLength) {
  SPKIFormats* pFormats = ThePKIFormats();
  Blob encoded = {0, nullptr};
  if (pFormats == nullptr || pCertificate == nullptr || !pFormats->EncodeObject(pCertificate, &encoded))
    return OV_ERROR_DATA_FORMAT;
  if (ppszBase64 != nullptr) {
    char* pszText = Base64Encode(&encoded, nullptr);
    // The DER bytes are released before the text is tested, so success and failure both free them.
    pFormats->FreeBlob(&encoded);
    if (pszText == nullptr)
      return OV_ERROR_DATA_FORMAT;
    *ppszBase64 = pszText;
    return 0;
  }
  // Without both data outputs the call still succeeds once encoding has worked, and drops the
  // bytes. Otherwise the buffer is handed over uncopied and the caller has to free it.
  if (ppData == nullptr || pdwLength == nullptr) {
    pFormats->FreeBlob(&encoded);
    return 0;
  }
  *ppData = encoded.data;
  *pdwLength = encoded.length;
  return 0;
}
