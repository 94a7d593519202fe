// The exports that make, set up and free library contexts, and those that
// free what any context export returned.

#include <new>

#include "contexts/ContextFrames.h"
#include "formats/FormatsStartup.h"
#include "frame/FrameText.h"

namespace {

// The free exports find the library context that frees through the handle
// (a library context or any of its children); a null handle frees as the
// library-wide export does, an unknown one frees nothing.
template <class Global, class Owned>
void FreeThrough(void* hHandle, Global&& global, Owned&& owned) noexcept {
  OVGuardVoid([&] {
    if (!CtxRegistriesReady())
      return;
    if (hHandle == nullptr) {
      global();
      return;
    }
    OVContext* pOwner = CtxOwnerOf(hHandle);
    if (pOwner == nullptr)
      return;
    CtxHold hold{pOwner};
    owned(*pOwner);
  });
}

} // namespace

OV_EXPORT OVErrorCode OVCtxCreate(void** phContext) {
  return CreateObject(
      ContextRegistry, phContext, OV_TEXT("Виникла помилка при створенні контексту бібліотеки"),
      []() -> OVObject* { return new (std::nothrow) OVContext(); }, [](OVObject&) -> DWORD { return 0; });
}

OV_EXPORT void OVCtxFree(void* hContext) {
  ReleaseObject(ContextRegistry, hContext);
}

OV_EXPORT OVErrorCode OVCtxSetParameter(void* hContext, const char* pszName, const void* pValue, DWORD dwSize) {
  const char* pszMessage = OV_TEXT("Виникла помилка при встановленні параметрів контексту бібліотеки");
  return WithLibraryContext(hContext, pszMessage, [&](OVContext& context) -> DWORD {
    return context.SetParameter(pszName, pValue, dwSize) ? 0 : CtxFail(pszMessage, OV_ERROR_BAD_PARAMETER);
  });
}

OV_EXPORT void OVCtxFreeMemory(void* hContext, void* pMemory) {
  FreeThrough(
      hContext, [&] { FormatsFreeMemory(pMemory); }, [&](OVContext& owner) { owner.FreeMemory(pMemory); });
}

OV_EXPORT void OVCtxFreeCertOwnerInfo(void* hContext, OrvelOwnerInfo* pInfo) {
  FreeThrough(
      hContext, [&] { OVFreeCertOwnerInfo(pInfo); }, [&](OVContext& owner) { owner.FreeCertOwnerInfo(pInfo); });
}

OV_EXPORT void OVCtxFreeCertificateInfoEx(void* hContext, OrvelCertificateInfoEx* pInfo) {
  FreeThrough(
      hContext, [&] { OVFreeCertificateInfoEx(pInfo); },
      [&](OVContext& owner) { owner.FreeCertificateInfoEx(pInfo); });
}

OV_EXPORT void OVCtxFreeSignInfo(void* hContext, OrvelSignInfo* pInfo) {
  FreeThrough(
      hContext, [&] { OVFreeSignInfo(pInfo); }, [&](OVContext& owner) { owner.FreeSignInfo(pInfo); });
}

// The sender record shares the sign-info layout.
OV_EXPORT void OVCtxFreeSenderInfo(void* hContext, OrvelSenderInfo* pInfo) {
  OVCtxFreeSignInfo(hContext, pInfo);
}
