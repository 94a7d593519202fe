// The C exports of the symmetric algorithm contexts (OVAlgoCtx*). A handle
// is used only after the context registry has found it; see AlgoContext.h
// for the IV rule.

#include <new>

#include "contexts/AlgoContext.h"
#include "frame/CtxRegistriesStartup.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

DWORD Fail(const char* pszMessage, DWORD dwCode) {
  ReportError(pszMessage, dwCode, FALSE);
  return dwCode;
}

// The frame of the context API's exports: the registries must be ready.
template <class Body>
DWORD AlgoExport(Body&& body) noexcept {
  return OVGuard([&]() -> DWORD {
    if (!CtxRegistriesReady() || AlgoContextRegistry() == nullptr) {
      ReportError(OV_TEXT("Криптографічну бібліотеку не ініціалізовано"), 0, FALSE);
      return OV_ERROR_NOT_INITIALIZED;
    }
    return body();
  });
}

// The object frame: the body runs on the registered context with a
// reference of its own; a handle the registry does not know gives 2.
template <class Body>
DWORD WithContext(void* hContext, const char* pszMessage, Body&& body) {
  return AlgoExport([&]() -> DWORD {
    HandleRegistry* pRegistry = AlgoContextRegistry();
    OVObject* pObject = pRegistry->AcquireItem(hContext);
    if (pObject == nullptr)
      return Fail(pszMessage, OV_ERROR_BAD_PARAMETER);
    struct Hold {
      OVObject* p;
      ~Hold() { HandleRegistry::Release(p); }
    } hold{pObject};
    return body(*static_cast<OVAlgoContext*>(pObject));
  });
}

DWORD Checked(const char* pszMessage, DWORD dwCode) {
  return dwCode == 0 ? 0 : Fail(pszMessage, dwCode);
}

} // namespace

OV_EXPORT OVErrorCode OVAlgoCtxCreate(DWORD dwAlgorithm, void** phContext) {
  return AlgoExport([&]() -> DWORD {
    const char* pszMessage = OV_TEXT("Виникла помилка при створенні контексту криптографічного алготритма");
    if (phContext == nullptr || dwAlgorithm != OVAlgoContext::kAlgorithmDSTU7624)
      return Fail(pszMessage, OV_ERROR_BAD_PARAMETER);
    OVAlgoContext* pContext = new (std::nothrow) OVAlgoContext(dwAlgorithm);
    if (pContext == nullptr || !AlgoContextRegistry()->Add(pContext)) {
      delete pContext;
      return Fail(pszMessage, OV_ERROR_MEMORY);
    }
    *phContext = pContext;
    return 0;
  });
}

OV_EXPORT OVErrorCode OVAlgoCtxGenerateKey(void* hContext) {
  const char* pszMessage = OV_TEXT("Виникла помилка при генерації ключа криптографічного алготритма");
  return WithContext(hContext, pszMessage,
                     [&](OVAlgoContext& ctx) { return Checked(pszMessage, ctx.GenerateKey()); });
}

OV_EXPORT OVErrorCode OVAlgoCtxSetKey(void* hContext, const BYTE* pKey, DWORD dwKeyLength, const BYTE* pIV,
                                      DWORD dwIVLength) {
  const char* pszMessage = OV_TEXT("Виникла помилка при встановленні ключа криптографічного алготритма");
  return WithContext(hContext, pszMessage, [&](OVAlgoContext& ctx) -> DWORD {
    DWORD r = Checked(pszMessage, ctx.SetKey(pKey, dwKeyLength));
    if (r != 0 || dwIVLength == 0)
      return r;
    return Checked(OV_TEXT("Виникла помилка при встановленні вектора ініціалізації криптографічного алготритма"),
                   ctx.SetIV(pIV, dwIVLength));
  });
}

OV_EXPORT OVErrorCode OVAlgoCtxGetKeySize(void* hContext, DWORD* pdwKeySize, DWORD* pdwIVSize) {
  const char* pszMessage = OV_TEXT("Виникла помилка при отриманні параметрів криптографічного алготритма");
  return WithContext(hContext, pszMessage, [&](OVAlgoContext& ctx) -> DWORD {
    if (pdwKeySize != nullptr)
      *pdwKeySize = ctx.GetKeySize();
    if (pdwIVSize != nullptr)
      *pdwIVSize = ctx.GetIVSize();
    return 0;
  });
}

OV_EXPORT OVErrorCode OVAlgoCtxGetKey(void* hContext, BYTE* pKey, DWORD dwKeyLength, BYTE* pIV, DWORD dwIVLength) {
  const char* pszMessage = OV_TEXT("Виникла помилка при отриманні ключа криптографічного алготритма");
  return WithContext(hContext, pszMessage, [&](OVAlgoContext& ctx) -> DWORD {
    DWORD r = Checked(pszMessage, ctx.GetKey(pKey, dwKeyLength));
    if (r != 0 || dwIVLength == 0)
      return r;
    return Checked(OV_TEXT("Виникла помилка при отриманні вектора ініціалізації криптографічного алготритма"),
                   ctx.GetIV(pIV, dwIVLength));
  });
}

OV_EXPORT OVErrorCode OVAlgoCtxEncrypt(void* hContext, BYTE* pData, DWORD dwLength) {
  const char* pszMessage = OV_TEXT("Виникла помилка при шифруванні даних");
  return WithContext(hContext, pszMessage,
                     [&](OVAlgoContext& ctx) { return Checked(pszMessage, ctx.Encrypt(pData, dwLength)); });
}

OV_EXPORT OVErrorCode OVAlgoCtxDecrypt(void* hContext, BYTE* pData, DWORD dwLength) {
  const char* pszMessage = OV_TEXT("Виникла помилка при розшифруванні даних");
  return WithContext(hContext, pszMessage,
                     [&](OVAlgoContext& ctx) { return Checked(pszMessage, ctx.Decrypt(pData, dwLength)); });
}

OV_EXPORT OVErrorCode OVAlgoCtxGetDataMAC(void* hContext, const BYTE* pData, DWORD dwLength, BYTE* pMAC,
                                          DWORD dwMACLength) {
  const char* pszMessage = OV_TEXT("Виникла помилка при отриманні ККС");
  return WithContext(hContext, pszMessage, [&](OVAlgoContext& ctx) {
    return Checked(pszMessage, ctx.GetDataMAC(pData, dwLength, pMAC, dwMACLength));
  });
}

OV_EXPORT void OVAlgoCtxFree(void* hContext) {
  OVGuardVoid([&] {
    HandleRegistry* pRegistry = AlgoContextRegistry();
    if (CtxRegistriesReady() && pRegistry != nullptr)
      pRegistry->Remove(hContext);
  });
}
