// The C exports of COSE_Sign1 messages: the library's frame (initialised
// test, the current key, files, the hand-out of results) around the cores
// of COSECores.h.

#include <cstring>
#include <memory>

#include "RefHolder.h"
#include "documents/COSECores.h"
#include "documents/COSEEnvironment.h"
#include "documents/COSESign.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/keys/SigningKeyEnvironment.h"
#include "frame/ExportGuard.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"
#include "providers/ProviderStartup.h"

// A function-local static exists from its first use, whichever code asks first. Its entries start
// null, and the verifying core refuses a step whose entry is still null.
COSEEnvironment& TheCOSEEnvironment() {
  static COSEEnvironment s_environment = {};
  return s_environment;
}

namespace {

using ov::RefHolder;

// dwCode goes into the report and dwResult to the caller. They differ for file failures, which
// report 0 but return OV_ERROR_BAD_PARAMETER.
DWORD Fail(const char* pszMessage, DWORD dwCode, DWORD dwResult) {
  ReportError(pszMessage, dwCode, FALSE);
  return dwResult;
}

const char* SignFileReadFailure() { return OV_TEXT("Виникла помилка при зчитуванні файла з підписом"); }

// Built anew for each call, so entries put into the environment later are seen by the next
// operation. Null entries are passed on as they are; the core tests them.
COSEServices Services() {
  const COSEEnvironment& env = TheCOSEEnvironment();
  return {ThePKIFormats(), ProviderFacades::International(), env.FindCertificateByKeyID, env.CheckCertificate};
}

// SignWithCurrentKey: the key steps of every signing export, then the core.
DWORD SignWithCurrentKey(DWORD dwAlgorithm, const char* pszPayload, size_t cchPayload,
                         IJSONMemoryBuffer** ppMessage) {
  const SigningKeyEnvironment& env = TheSigningKeyEnvironment();
  // held stays in scope until the core has returned, because the core works with the key and
  // certificate obtained from it. A missing entry yields a default HeldKey, which goes through the
  // same completeness test.
  const HeldKey held = env.HoldCurrentKey != nullptr ? env.HoldCurrentKey() : HeldKey();
  if (!held.Complete())
    return Fail(OV_TEXT("Особистий ключ не зчитано"), OV_ERROR_BAD_CERTIFICATE, OV_ERROR_BAD_CERTIFICATE);
  // A missing check refuses to sign. This failure returns the same code as an unread key, so only
  // the reported text tells them apart.
  if (env.CheckPrivateKeyUsable == nullptr || env.CheckPrivateKeyUsable(held) != 0)
    return Fail(OV_TEXT("Без діючого особистого ключа та чинного сертифіката підпис файла не можливий"),
                OV_ERROR_BAD_CERTIFICATE, OV_ERROR_BAD_CERTIFICATE);
  return COSESignCore(Services(), held.Key(), held.Certificate(), dwAlgorithm, pszPayload, cchPayload, ppMessage);
}

// A record filled for a call that then failed.
void DropSignInfo(OrvelSignInfo* pInfo) {
  if (SPKIFormats* pFormats = ThePKIFormats(); pFormats != nullptr && pInfo != nullptr)
    pFormats->FreeSignInfo(pInfo);
}

// The key identifier as upper-case hexadecimal text.
DWORD KeyIDText(const BYTE* pSign, size_t cbSign, char** ppszKeyID) {
  COSESign* pParsed = nullptr;
  if (!COSESign::Parse(pSign, cbSign, &pParsed))
    return Fail(COSESignatureParseFailure(), OV_ERROR_DATA_FORMAT, OV_ERROR_DATA_FORMAT);
  std::unique_ptr<COSESign> sign(pParsed);
  // The first call asks for the length alone, so an identifier that is empty or longer than 64
  // bytes is refused before its bytes are fetched.
  size_t cbKeyID = 0;
  if (!sign->GetKeyID(nullptr, &cbKeyID) || cbKeyID == 0 || cbKeyID > kCOSEMaxKeyIDLength)
    return Fail(COSESignatureParseFailure(), OV_ERROR_DATA_FORMAT, OV_ERROR_DATA_FORMAT);
  BYTE* pKeyID = nullptr;
  if (!sign->GetKeyID(&pKeyID, &cbKeyID))
    return Fail(OV_TEXT("Виникла помилка при розборі сертифіката"), OV_ERROR_DATA_FORMAT, OV_ERROR_DATA_FORMAT);
  std::unique_ptr<BYTE, void (*)(void*)> keyID(pKeyID, JSONFreeMemory);
  // Without an output the call is a plain test: 0 means that the message parses and carries an
  // identifier of 1 to 64 bytes.
  if (ppszKeyID == nullptr)
    return 0;
  SPKIFormats* pFormats = ThePKIFormats();
  // Two digits a byte and the closing zero: an 8-byte identifier needs 17 bytes. The text comes
  // from the formats object's memory, unlike the identifier, which JSONFreeMemory releases.
  auto* psz = pFormats != nullptr ? static_cast<char*>(pFormats->AllocMemory(2 * cbKeyID + 1)) : nullptr;
  if (psz == nullptr)
    return OV_ERROR_MEMORY;
  memset(psz, 0, 2 * cbKeyID + 1);
  // The caller's pointer is set only after the formatting succeeds, so on failure the text is
  // freed here and nothing is left to the caller.
  if (!pFormats->FormatBytesHex(pKeyID, static_cast<DWORD>(cbKeyID), 0, FALSE, psz)) {
    pFormats->FreeMemory(psz);
    return OV_ERROR_DATA_FORMAT;
  }
  *ppszKeyID = psz;
  return 0;
}

}  // namespace

OV_EXPORT OVErrorCode OVCOSESignData(DWORD dwAlgorithm, const char* pszPayload, DWORD dwPayloadLength,
                                     BYTE** ppSign, DWORD* pdwSignLength) {
  return OVExport([&]() -> DWORD {
    RefHolder<IJSONMemoryBuffer> message;
    // Signing runs even when both outputs are null; COSEHandOut then has nothing to store and
    // answers 0.
    if (DWORD r = SignWithCurrentKey(dwAlgorithm, pszPayload, dwPayloadLength, message.out()))
      return r;
    return COSEHandOut(ThePKIFormats(), message.get(), ppSign, pdwSignLength);
  });
}

OV_EXPORT OVErrorCode OVCOSESignFile(DWORD dwAlgorithm, const char* pszPayloadFile, const char* pszSignFile) {
  return OVExport([&]() -> DWORD {
    WholeFile payload;
    if (!payload.Read(pszPayloadFile, 1))
      return Fail(OV_TEXT("Виникла помилка при зчитуванні файла з даними"), 0, OV_ERROR_BAD_PARAMETER);
    RefHolder<IJSONMemoryBuffer> message;
    // The payload is passed with the file's size, so its end does not depend on a terminating
    // zero.
    if (DWORD r = SignWithCurrentKey(dwAlgorithm, reinterpret_cast<const char*>(payload.pData), payload.dwSize,
                                     message.out()))
      return r;
    // Written only once the message is complete, so a failed signing leaves an existing signature
    // file as it was.
    if (!COSEWriteBuffer(pszSignFile, message.get()))
      return Fail(OV_TEXT("Виникла помилка при записі файла з підписом"), 0, OV_ERROR_BAD_PARAMETER);
    return 0;
  });
}

OV_EXPORT OVErrorCode OVCOSEVerifyData(const BYTE* pSign, DWORD dwSignLength, const BYTE* pCertificate,
                                       DWORD dwCertificateLength, BYTE** ppPayload, DWORD* pdwPayloadLength,
                                       OrvelSignInfo* pInfo) {
  return OVExport([&]() -> DWORD {
    // Either output is reason enough to fetch the payload, so a caller may ask for the length
    // alone. With neither, the core gets null and produces no payload text.
    const bool bPayload = ppPayload != nullptr || pdwPayloadLength != nullptr;
    RefHolder<IJSONMemoryBuffer> payload;
    if (DWORD r = COSEVerifyCore(Services(), pSign, dwSignLength, pCertificate, dwCertificateLength,
                                 bPayload ? payload.out() : nullptr, pInfo))
      return r;
    if (!bPayload)
      return 0;
    const DWORD r = COSEHandOut(ThePKIFormats(), payload.get(), ppPayload, pdwPayloadLength);
    // The core may already have filled the signer's record. It is released here because the
    // caller, told of a failure, would not expect to free anything.
    if (r != 0)
      DropSignInfo(pInfo);
    return r;
  });
}

OV_EXPORT OVErrorCode OVCOSEVerifyFile(const char* pszSignFile, const BYTE* pCertificate, DWORD dwCertificateLength,
                                       const char* pszPayloadFile, OrvelSignInfo* pInfo) {
  return OVExport([&]() -> DWORD {
    WholeFile sign;
    if (!sign.Read(pszSignFile, 1))
      return Fail(SignFileReadFailure(), 0, OV_ERROR_BAD_PARAMETER);
    RefHolder<IJSONMemoryBuffer> payload;
    // A null payload path means verification only.
    if (DWORD r = COSEVerifyCore(Services(), sign.pData, sign.dwSize, pCertificate, dwCertificateLength,
                                 pszPayloadFile != nullptr ? payload.out() : nullptr, pInfo))
      return r;
    // The file is written after the signature has been accepted, so a message that fails
    // verification never replaces its contents.
    if (pszPayloadFile != nullptr && !COSEWriteBuffer(pszPayloadFile, payload.get())) {
      DropSignInfo(pInfo);
      return Fail(COSEDataFileWriteFailure(), 0, OV_ERROR_BAD_PARAMETER);
    }
    return 0;
  });
}

// The message is parsed but its signature is not checked: the text says which certificate the
// message names, not that this certificate signed it.
OV_EXPORT OVErrorCode OVCOSEGetKeyIDFromSignedData(const BYTE* pSign, DWORD dwSignLength, char** ppszKeyID) {
  return OVExport([&]() -> DWORD { return KeyIDText(pSign, dwSignLength, ppszKeyID); });
}

OV_EXPORT OVErrorCode OVCOSEGetKeyIDFromSignedFile(const char* pszSignFile, char** ppszKeyID) {
  return OVExport([&]() -> DWORD {
    WholeFile sign;
    if (!sign.Read(pszSignFile, 1))
      return Fail(SignFileReadFailure(), 0, OV_ERROR_BAD_PARAMETER);
    return KeyIDText(sign.pData, sign.dwSize, ppszKeyID);
  });
}
