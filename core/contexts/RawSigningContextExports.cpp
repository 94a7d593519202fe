// The raw signatures and bare signature values of the context API: the
// global raw signature's core with a key context's key and scope, and the
// signature value of a hash under any of the four algorithm codes.

#include "cms/signing/RawSignatures.h"
#include "contexts/ContextKeyFrame.h"
#include "contexts/OVContext.h"
#include "frame/FrameText.h"

namespace {

// The raw form of data or of a 32-byte hash in the key frame, with the
// global form's core.
DWORD RawSign(void* hKeyContext, const char* pszMessage, bool bHash, const BYTE* pInput, ULONGLONG qwLength,
              BYTE** ppSign, ULONGLONG* pqwSignLength) {
  return WithSigningKey(hKeyContext, pszMessage, false, [&](const CtxSigningKey& k) -> DWORD {
    if (ppSign == nullptr || pqwSignLength == nullptr || (pInput == nullptr && (bHash || qwLength != 0)))
      return CtxFail(pszMessage, OV_ERROR_BAD_PARAMETER);
    if (bHash && qwLength != kGOST34311HashSize)
      return CtxFail(pszMessage, OV_ERROR_DATA_FORMAT);
    // The whole length reaches the core, which refuses what the provider
    // cannot hash at once (34): data is never signed in part.
    static_assert(sizeof(DWORD) >= sizeof(ULONGLONG), "a blob holds a 64-bit length");
    static const BYTE s_empty = 0;
    const Blob data = {DWORD(qwLength), const_cast<BYTE*>(pInput != nullptr ? pInput : &s_empty)};
    const ULONGLONG qwCode = kCtxAlgorithmDSTU4145;
    Blob out = {0, nullptr};
    if (DWORD r = MakeRawSignature(k.scope, k.KeyFor(qwCode), k.CertificateFor(qwCode), bHash ? nullptr : &data,
                                   bHash ? pInput : nullptr, &out))
      return CtxFail(pszMessage, r);
    *ppSign = out.data;
    *pqwSignLength = out.length;
    return 0;
  });
}

}  // namespace

OV_EXPORT OVErrorCode OVCtxRawSignData(void* hKeyContext, const BYTE* pData, ULONGLONG qwDataLength, BYTE** ppSign,
                                       ULONGLONG* pqwSignLength) {
  return RawSign(hKeyContext, OV_TEXT("Виникла помилка при підписі даних"), false, pData, qwDataLength, ppSign,
                 pqwSignLength);
}

OV_EXPORT OVErrorCode OVCtxRawSignHash(void* hKeyContext, const BYTE* pHash, ULONGLONG qwHashLength, BYTE** ppSign,
                                       ULONGLONG* pqwSignLength) {
  return RawSign(hKeyContext, OV_TEXT("Виникла помилка при підписі геша"), true, pHash, qwHashLength, ppSign,
                 pqwSignLength);
}

OV_EXPORT OVErrorCode OVCtxGetSignValue(void* hKeyContext, ULONGLONG qwAlgorithm, const BYTE* pHash,
                                        ULONGLONG qwHashLength, BYTE** ppValue, ULONGLONG* pqwLength) {
  return WithChildOwner(PrivateKeyContextRegistry, hKeyContext,
                        OV_TEXT("Виникла помилка при отриманні значення підпису геша"),
                        [&](OVContext& owner, void* hKey) -> DWORD {
                          return owner.GetSignValue(hKey, qwAlgorithm, pHash, qwHashLength, ppValue, pqwLength,
                                                    owner.GetEncodeECDSASignValue());
                        });
}
