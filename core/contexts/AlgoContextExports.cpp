// The C exports of the symmetric algorithm contexts (OVAlgoCtx*). A handle
// is used only after the context registry has found it; see AlgoContext.h
// for the IV rule.

#include <new>

#include "contexts/AlgoContext.h"
#include "contexts/ContextFrames.h"
#include "frame/FrameText.h"

namespace {

// Hands the handle to WithObject for the registry lookup; body gets the context that was found.
// The tests expect 2 for an unknown handle and 1 when the library is not ready.
template <class Body>
DWORD WithContext(void* hContext, const char* pszMessage, Body&& body) {
  return WithObject<OVAlgoContext>(AlgoContextRegistry, hContext, pszMessage, body);
}

// The object frame with the body's byte inputs named: one that is null
// with a nonzero length is 33 on a registered context.
template <class Body>
DWORD WithContext(void* hContext, const char* pszMessage, std::initializer_list<InputBytes> inputs, Body&& body) {
  // The input check sits inside the body, after the lookup, so a bad handle with a null buffer
  // reports the handle's 2 and not 33. The captures are references, so the body must run before
  // this call returns.
  return WithContext(hContext, pszMessage, [&](OVAlgoContext& ctx) -> DWORD {
    return HasMissingInput(inputs) ? CtxFail(pszMessage, OV_ERROR_DATA_FORMAT) : body(ctx);
  });
}

} // namespace

OV_EXPORT OVErrorCode OVAlgoCtxCreate(DWORD dwAlgorithm, void** phContext) {
  const char* pszMessage = OV_TEXT("Виникла помилка при створенні контексту криптографічного алготритма");
  // Checked here because the constructor takes any number. The refusal comes before CreateObject,
  // so *phContext is not written.
  if (dwAlgorithm != OVAlgoContext::kAlgorithmDSTU7624)
    return CtxExport([&] { return CtxFail(pszMessage, OV_ERROR_BAD_PARAMETER); });
  // The nothrow form gives null when memory runs out, so no bad_alloc crosses the C boundary. A
  // new context has no flags set, and a key must be set or generated before use.
  return CreateObject(
      AlgoContextRegistry, phContext, pszMessage,
      [&]() -> OVObject* { return new (std::nothrow) OVAlgoContext(dwAlgorithm); },
      [](OVObject&) -> DWORD { return 0; });
}

OV_EXPORT OVErrorCode OVAlgoCtxGenerateKey(void* hContext) {
  const char* pszMessage = OV_TEXT("Виникла помилка при генерації ключа криптографічного алготритма");
  return WithContext(hContext, pszMessage,
                     [&](OVAlgoContext& ctx) { return CtxReported(pszMessage, ctx.GenerateKey()); });
}

OV_EXPORT OVErrorCode OVAlgoCtxSetKey(void* hContext, const BYTE* pKey, DWORD dwKeyLength, const BYTE* pIV,
                                      DWORD dwIVLength) {
  const char* pszMessage = OV_TEXT("Виникла помилка при встановленні ключа криптографічного алготритма");
  // Both inputs are checked before either value changes: a null pIV with length 32 gives 33 and
  // the old key stays. A null key with length 0 passes this check, and SetKey then drops the old
  // key and returns 2.
  return WithContext(hContext, pszMessage, {{pKey, dwKeyLength}, {pIV, dwIVLength}},
                     [&](OVAlgoContext& ctx) -> DWORD {
                       DWORD r = CtxReported(pszMessage, ctx.SetKey(pKey, dwKeyLength));
                       // With no IV given, an IV set earlier stays in force with the new key. If
                       // the key is refused, the IV is not touched. If the IV is refused, say for
                       // a length of 16, the new key stays but the IV is gone: MACs work and
                       // encryption returns 2.
                       if (r != 0 || dwIVLength == 0)
                         return r;
                       return CtxReported(OV_TEXT("Виникла помилка при встановленні вектора ініціалізації "
                                              "криптографічного алготритма"),
                                      ctx.SetIV(pIV, dwIVLength));
                     });
}

OV_EXPORT OVErrorCode OVAlgoCtxGetKeySize(void* hContext, DWORD* pdwKeySize, DWORD* pdwIVSize) {
  const char* pszMessage = OV_TEXT("Виникла помилка при отриманні параметрів криптографічного алготритма");
  return WithContext(hContext, pszMessage, [&](OVAlgoContext& ctx) -> DWORD {
    // Either pointer may be null. The sizes are constants, so no key has to be set.
    if (pdwKeySize != nullptr)
      *pdwKeySize = ctx.GetKeySize();
    if (pdwIVSize != nullptr)
      *pdwIVSize = ctx.GetIVSize();
    return 0;
  });
}

OV_EXPORT OVErrorCode OVAlgoCtxGetKey(void* hContext, BYTE* pKey, DWORD dwKeyLength, BYTE* pIV, DWORD dwIVLength) {
  const char* pszMessage = OV_TEXT("Виникла помилка при отриманні ключа криптографічного алготритма");
  // These buffers are outputs and are not named as inputs, so a null pKey gives 2 from GetKey and
  // not 33.
  return WithContext(hContext, pszMessage, [&](OVAlgoContext& ctx) -> DWORD {
    DWORD r = CtxReported(pszMessage, ctx.GetKey(pKey, dwKeyLength));
    // An IV length of 0 asks for the key alone. The key is copied first, so when the IV is missing
    // the call returns 2 with pKey already filled.
    if (r != 0 || dwIVLength == 0)
      return r;
    return CtxReported(OV_TEXT("Виникла помилка при отриманні вектора ініціалізації криптографічного алготритма"),
                   ctx.GetIV(pIV, dwIVLength));
  });
}

OV_EXPORT OVErrorCode OVAlgoCtxEncrypt(void* hContext, BYTE* pData, DWORD dwLength) {
  const char* pszMessage = OV_TEXT("Виникла помилка при шифруванні даних");
  return WithContext(hContext, pszMessage, {{pData, dwLength}},
                     [&](OVAlgoContext& ctx) { return CtxReported(pszMessage, ctx.Encrypt(pData, dwLength)); });
}

OV_EXPORT OVErrorCode OVAlgoCtxDecrypt(void* hContext, BYTE* pData, DWORD dwLength) {
  const char* pszMessage = OV_TEXT("Виникла помилка при розшифруванні даних");
  // A message has to be decrypted in one call. With 64 bytes split into two calls of 32, the
  // second would start from the stored IV where CFB needs the first half's ciphertext.
  return WithContext(hContext, pszMessage, {{pData, dwLength}},
                     [&](OVAlgoContext& ctx) { return CtxReported(pszMessage, ctx.Decrypt(pData, dwLength)); });
}

OV_EXPORT OVErrorCode OVAlgoCtxGetDataMAC(void* hContext, const BYTE* pData, DWORD dwLength, BYTE* pMAC,
                                          DWORD dwMACLength) {
  const char* pszMessage = OV_TEXT("Виникла помилка при отриманні ККС");
  return WithContext(hContext, pszMessage, {{pData, dwLength}}, [&](OVAlgoContext& ctx) {
    return CtxReported(pszMessage, ctx.GetDataMAC(pData, dwLength, pMAC, dwMACLength));
  });
}

OV_EXPORT void OVAlgoCtxFree(void* hContext) {
  // Returns nothing, so a handle already freed or never created goes unreported.
  ReleaseObject(AlgoContextRegistry, hContext);
}
