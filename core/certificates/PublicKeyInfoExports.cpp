// The C exports that give the subject public-key information of a
// certificate or a request, and the key identifier of such information.

#include <string.h>

#include "certificates/ExportArguments.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

const char* KeyInfoMessage() {
  return OV_TEXT("Виникла помилка при отриманні інформації про відкритий ключ");
}

// Decodes the caller's data with one of the formats object's decoders.
template <class T, class Decode>
bool DecodeWith(const BYTE* pbData, DWORD dwLength, Decode decode, PKIRef<T>* pObject) {
  // The decoders passed in call through the formats object without a test of their own, so it is
  // tested here first. Null or empty input fails before any decoding.
  if (ThePKIFormats() == nullptr || pbData == nullptr || dwLength == 0)
    return false;
  Blob encoded = {dwLength, const_cast<BYTE*>(pbData)};
  return decode(&encoded, pObject->out()) && pObject->get() != nullptr;
}

// Passes the blob's memory to the caller, who then owns it. If either out argument is null,
// neither is written, the memory is freed and the call still counts as a success, so an export can
// be used just to test its input.
DWORD HandOut(Blob* pInfo, BYTE** ppData, DWORD* pdwLength) {
  if (ppData == nullptr || pdwLength == nullptr) {
    ThePKIFormats()->FreeBlob(pInfo);
    return 0;
  }
  *ppData = pInfo->data;
  *pdwLength = pInfo->length;
  return 0;
}

}  // namespace

// Decodes the certificate, extracts the key information into a blob and gives that blob away
// through HandOut. Bad input and failed extraction share one error code and differ only in the
// message. The decoded certificate is released on return, while the extracted data lives on with
// the caller.
OV_EXPORT OVErrorCode OVGetCertSubjectPublicKeyInfo(const BYTE* pbCertificate, DWORD dwLength, BYTE** ppData,
                                                    DWORD* pdwLength) {
  return OVExport({{pbCertificate, dwLength}}, [&]() -> DWORD {
    PKIRef<IPKICertificate> certificate;
    if (!DecodeWith(
            pbCertificate, dwLength,
            [](const Blob* b, IPKICertificate** pp) { return ThePKIFormats()->DecodeCertificate(b, pp); },
            &certificate))
      return ExportFailure(OV_TEXT("Виникла помилка при розборі сертифіката"), OV_ERROR_DATA_FORMAT);
    Blob info = {0, nullptr};
    if (!ThePKIFormats()->GetCertSubjectPublicKeyInfo(certificate.get(), &info))
      return ExportFailure(KeyInfoMessage(), OV_ERROR_DATA_FORMAT);
    return HandOut(&info, ppData, pdwLength);
  });
}

// Takes the same path as the certificate export, with the request decoder and its own parsing
// message.
OV_EXPORT OVErrorCode OVGetCertRequestSubjectPublicKeyInfo(const BYTE* pbRequest, DWORD dwLength, BYTE** ppData,
                                                           DWORD* pdwLength) {
  return OVExport({{pbRequest, dwLength}}, [&]() -> DWORD {
    PKIRef<IPKICertificateRequest> request;
    if (!DecodeWith(
            pbRequest, dwLength,
            [](const Blob* b, IPKICertificateRequest** pp) { return ThePKIFormats()->DecodeCertificateRequest(b, pp); },
            &request))
      return ExportFailure(OV_TEXT("Виникла помилка при розборі запиту на формування сертифіката"),
                           OV_ERROR_DATA_FORMAT);
    Blob info = {0, nullptr};
    if (!ThePKIFormats()->GetCertRequestSubjectPublicKeyInfo(request.get(), &info))
      return ExportFailure(KeyInfoMessage(), OV_ERROR_DATA_FORMAT);
    return HandOut(&info, ppData, pdwLength);
  });
}

// Computes the 32-byte identifier of encoded key information and returns it as hex text, two
// digits a byte: 64 characters and a terminator, hence the 65 bytes allocated below.
OV_EXPORT OVErrorCode OVGetSubjectPublicKeyInfoID(const BYTE* pbInfo, DWORD dwLength, DWORD dwForm, char** ppszID) {
  return OVExport({{pbInfo, dwLength}}, [&]() -> DWORD {
    SPKIFormats* pFormats = ThePKIFormats();
    BYTE keyID[32] = {};
    char szID[32 * 3 + 4] = {};
    Blob encoded = {dwLength, const_cast<BYTE*>(pbInfo)};
    // The null and length tests must stay ahead of the two calls, which need the formats object
    // and a filled keyID.
    if (pFormats == nullptr || pbInfo == nullptr || dwLength == 0 ||
        !pFormats->GetSubjectPublicKeyInfoID(&encoded, static_cast<DWORD>(dwForm & 0xFFFFFFFFu), keyID) ||
        !pFormats->FormatKeyIDHex(keyID, FALSE, szID))
      return ExportFailure(OV_TEXT("Виникла помилка при розборі інформації про відкритий ключ"), OV_ERROR_DATA_FORMAT);
    // The text is allocated by the formats object, so it has to be freed through the same object,
    // as the branch without an out argument does.
    char* pszID = static_cast<char*>(pFormats->AllocMemory(65));
    if (pszID == nullptr)
      return ExportFailure(OV_TEXT("Виникла помилка при отриманні ідентифікатора відкритого ключа"), OV_ERROR_MEMORY);
    memcpy(pszID, szID, 64);
    pszID[64] = '\0';
    if (ppszID != nullptr)
      *ppszID = pszID;
    else
      pFormats->FreeMemory(pszID);
    return 0;
  });
}
