// ov: own unit (file-local names shared with other files)
// The exports of the clients context (OVClientsCtx*). A handle is used only
// after the clients-context registry has found it, and each call holds a
// reference of its own, so a close on another thread cannot free the
// context under it.

#include <new>

#include "contexts/ClientsContext.h"
#include "frame/CtxRegistriesStartup.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

// The end of an enumeration is no failure.
DWORD Reported(const char* pszMessage, DWORD dwCode) {
  if (dwCode != 0 && dwCode != OV_ERROR_END_OF_ENUM)
    ReportError(pszMessage, dwCode, FALSE);
  return dwCode;
}

template <class Body>
DWORD ClientsExport(Body&& body) noexcept {
  return OVGuard([&]() -> DWORD {
    if (!CtxRegistriesReady() || ClientsContextRegistry() == nullptr) {
      ReportError(OV_TEXT("Криптографічну бібліотеку не ініціалізовано"), 0, FALSE);
      return OV_ERROR_NOT_INITIALIZED;
    }
    return body();
  });
}

// The body runs on the registered context; a handle the registry does not
// know gives 2.
template <class Body>
DWORD WithContext(void* hContext, const char* pszMessage, Body&& body) {
  return ClientsExport([&]() -> DWORD {
    OVObject* pObject = ClientsContextRegistry()->AcquireItem(hContext);
    if (pObject == nullptr)
      return Reported(pszMessage, OV_ERROR_BAD_PARAMETER);
    // The registry holds nothing but clients contexts.
    const DWORD r = body(static_cast<OVClientsContext*>(pObject));
    HandleRegistry::Release(pObject);
    return Reported(pszMessage, r);
  });
}

}  // namespace

OVSIGN_API OVErrorCode OVClientsCtxOpen(const char* pszTypeName, const char* pszDeviceName, const char* pszPassword,
                                        void** ppContext) {
  return ClientsExport([&]() -> DWORD {
    const char* pszText = OV_TEXT("Виникла помилка при створенні контексту управління користувачами пристрою");
    if (ppContext == nullptr)
      return Reported(pszText, OV_ERROR_BAD_PARAMETER);
    *ppContext = nullptr;
    auto* pContext = new (std::nothrow) OVClientsContext();
    if (pContext == nullptr)
      return Reported(pszText, OV_ERROR_MEMORY);
    pContext->AddRef();
    DWORD r = pContext->Open(pszTypeName, pszDeviceName, pszPassword);
    if (r == 0 && !ClientsContextRegistry()->Add(pContext))
      r = OV_ERROR_MEMORY;
    if (r == 0)
      *ppContext = pContext;
    // The registry holds the context's reference from here.
    pContext->Release();
    return Reported(pszText, r);
  });
}

OVSIGN_API void OVClientsCtxClose(void* pContext) {
  OVGuardVoid([&] {
    if (CtxRegistriesReady() && ClientsContextRegistry() != nullptr)
      ClientsContextRegistry()->Remove(pContext);
  });
}

OVSIGN_API OVErrorCode OVClientsCtxEnumClients(void* pContext, DWORD dwIndex, char* pszFirst, char* pszSecond,
                                               DWORD* pdwKind, char* pszText, DWORD dwLast) {
  return WithContext(pContext, OV_TEXT("Виникла помилка при отриманні інформації о користувачах"),
                     [&](OVClientsContext* p) {
                       return p->EnumClients(dwIndex, pszFirst, pszSecond, pdwKind, pszText, dwLast);
                     });
}

OVSIGN_API OVErrorCode OVClientsCtxAddClient(void* pContext, const char* pszFirst, const char* pszSecond,
                                             DWORD dwKind, const char* pszThird, DWORD dwLast) {
  return WithContext(pContext, OV_TEXT("Виникла помилка при додаванні нового користувача"),
                     [&](OVClientsContext* p) { return p->AddClient(pszFirst, pszSecond, dwKind, pszThird, dwLast); });
}

OVSIGN_API OVErrorCode OVClientsCtxChangeClient(void* pContext, const char* pszName, const char* pszFirst,
                                                const char* pszSecond, DWORD dwKind, const char* pszThird,
                                                DWORD dwLast) {
  return WithContext(pContext, OV_TEXT("Виникла помилка при зміні інформації о користувачі"),
                     [&](OVClientsContext* p) {
                       return p->ChangeClient(pszName, pszFirst, pszSecond, dwKind, pszThird, dwLast);
                     });
}

OVSIGN_API OVErrorCode OVClientsCtxRemoveClient(void* pContext, const char* pszName) {
  return WithContext(pContext, OV_TEXT("Виникла помилка при видалені користувача"),
                     [&](OVClientsContext* p) { return p->RemoveClient(pszName); });
}

OVSIGN_API OVErrorCode OVClientsCtxGetLabeledData(void* pContext, const char* pszLabel, BYTE** ppbData,
                                                  DWORD* pdwDataLength) {
  return WithContext(pContext, OV_TEXT("Виникла помилка при отриманні данних з пристрою"),
                     [&](OVClientsContext* p) { return p->GetLabeledData(pszLabel, ppbData, pdwDataLength); });
}

OVSIGN_API OVErrorCode OVClientsCtxSetLabeledData(void* pContext, const char* pszLabel, const BYTE* pbData,
                                                  DWORD dwDataLength) {
  return WithContext(pContext, OV_TEXT("Виникла помилка при записі данних на пристрій"),
                     [&](OVClientsContext* p) { return p->SetLabeledData(pszLabel, pbData, dwDataLength); });
}

OVSIGN_API OVErrorCode OVClientsCtxRemoveLabeledData(void* pContext, const char* pszLabel) {
  return WithContext(pContext, OV_TEXT("Виникла помилка при видаленні данних з пристрою"),
                     [&](OVClientsContext* p) { return p->RemoveLabeledData(pszLabel); });
}
