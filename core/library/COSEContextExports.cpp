// COSE_Sign1 messages on contexts: the library-wide exports' core with a key
// context's key and its owner's providers and formats object.

#include "RefHolder.h"
#include "contexts/ContextKeyFrame.h"
#include "contexts/OVContext.h"
#include "documents/COSECores.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"

namespace {

// Used when the key context handle cannot be resolved to its owner; failures after that point have
// their own texts.
const char* COSEHandleText() { return OV_TEXT("Виникла помилка при отриманні значення підпису геша"); }
const char* COSESignText() { return OV_TEXT("Виникла помилка при підписі даних"); }

// The algorithm is looked at before the key; then the key frame's check and
// the core with the key context's ECDSA key and certificate.
DWORD SignOnKeyContext(OVContext& owner, void* hKeyContext, DWORD dwAlgorithm, const char* pszPayload,
                       size_t cchPayload, IJSONMemoryBuffer** ppMessage) {
  // Only 4, 5 and 6 pass. A 3 or a 7 ends here with a bad parameter, before the key context is
  // touched.
  if (dwAlgorithm < 4 || dwAlgorithm > 6)
    return CtxFail(COSESignText(), OV_ERROR_BAD_PARAMETER);
  // The key and the services are used only inside the callback, while WithOwnedSigningKey holds
  // them. The key and the certificate are asked for with the same algorithm constant, so that they
  // belong together.
  return WithOwnedSigningKey(owner, hKeyContext, COSESignText(), false, [&](const CtxSigningKey& k) -> DWORD {
    const COSEServices services = {k.scope.pFormats, k.scope.pCSPI, nullptr, nullptr};
    return COSESignCore(services, k.KeyFor(kCtxAlgorithmECDSA), k.CertificateFor(kCtxAlgorithmECDSA), dwAlgorithm,
                        pszPayload, cchPayload, ppMessage);
  });
}

}  // namespace

OV_EXPORT OVErrorCode OVCtxCOSESignData(void* hKeyContext, DWORD dwAlgorithm, const char* pszPayload,
                                        DWORD dwPayloadLength, BYTE** ppSign, DWORD* pdwSignLength) {
  // WithChildOwner finds the context that owns the key handle and runs the callback with both. The
  // callback's result becomes the export's result.
  return WithChildOwner(PrivateKeyContextRegistry, hKeyContext, COSEHandleText(),
                        [&](OVContext& owner, void* hKey) -> DWORD {
                          ov::RefHolder<IJSONMemoryBuffer> message;
                          if (DWORD r = SignOnKeyContext(owner, hKey, dwAlgorithm, pszPayload, dwPayloadLength,
                                                         message.out()))
                            return r;
                          // The caller's output is made with the owner's formats object, not the
                          // library-wide one. The message buffer itself is released when the
                          // callback ends, on the failing paths too.
                          return COSEHandOut(owner.GetPKIFormats(), message.get(), ppSign, pdwSignLength);
                        });
}

OV_EXPORT OVErrorCode OVCtxCOSESignFile(void* hKeyContext, DWORD dwAlgorithm, const char* pszPayloadFile,
                                        const char* pszSignFile) {
  return WithChildOwner(PrivateKeyContextRegistry, hKeyContext, COSEHandleText(),
                        [&](OVContext& owner, void* hKey) -> DWORD {
                          WholeFile payload;
                          // The whole file is held in memory, and payload must live until signing
                          // returns, since the signer is given a pointer into it.
                          if (!payload.Read(pszPayloadFile, 1))
                            return CtxFileFault(OV_TEXT("Виникла помилка при зчитуванні файла з даними"));
                          ov::RefHolder<IJSONMemoryBuffer> message;
                          if (DWORD r = SignOnKeyContext(owner, hKey, dwAlgorithm,
                                                         reinterpret_cast<const char*>(payload.pData),
                                                         payload.dwSize, message.out()))
                            return r;
                          // The signature file is written only after signing has succeeded, so a
                          // failed signing leaves an existing file of that name untouched.
                          if (!COSEWriteBuffer(pszSignFile, message.get()))
                            return CtxFileFault(OV_TEXT("Виникла помилка при записі файла з підписом"));
                          return 0;
                        });
}
