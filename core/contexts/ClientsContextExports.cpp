// ov: own unit (file-local names shared with other files)
// The exports of the clients context (OVClientsCtx*). A handle is used only
// after the clients-context registry has found it, and each call holds a
// reference of its own, so a close on another thread cannot free the
// context under it.

#include <new>

#include "contexts/ClientsContext.h"
#include "contexts/ContextFrames.h"
#include "frame/FrameText.h"

namespace {

// The end of an enumeration is no failure.
DWORD Reported(const char* pszMessage, DWORD dwCode) {
  // A caller can count an index up until 7 (OV_ERROR_END_OF_ENUM) comes back without an error
  // being reported for a loop that ended normally. A refusal such as 17 is reported, and either
  // code is returned unchanged.
  if (dwCode != 0 && dwCode != OV_ERROR_END_OF_ENUM)
    ReportError(pszMessage, dwCode, FALSE);
  return dwCode;
}

// The body runs on the registered context; its failure is reported with
// the operation's text.
template <class Body>
DWORD WithContext(void* hContext, const char* pszMessage, Body&& body) {
  // The lookup comes first, so the body runs only on a context that was found. The operations of
  // OVClientsContext report nothing themselves, which is why their code goes through Reported
  // here; an operation added below gets this by using WithContext.
  return WithObject<OVClientsContext>(ClientsContextRegistry, hContext, pszMessage,
                                      [&](OVClientsContext& context) { return Reported(pszMessage, body(&context)); });
}

}  // namespace

OVSIGN_API OVErrorCode OVClientsCtxOpen(const char* pszTypeName, const char* pszDeviceName, const char* pszPassword,
                                        void** ppContext) {
  const char* pszText = OV_TEXT("Виникла помилка при створенні контексту управління користувачами пристрою");
  // The output is cleared before anything can fail, so a refused open leaves null and not an old
  // handle. Before the library is ready the output is left untouched.
  if (ppContext != nullptr && CtxRegistriesReady())
    *ppContext = nullptr;
  // The nothrow new turns a lack of memory into a null pointer, not an exception. The second
  // callback opens the device on the new object, and its code decides whether the caller gets a
  // handle.
  return CreateObject(
      ClientsContextRegistry, ppContext, pszText, []() -> OVObject* { return new (std::nothrow) OVClientsContext(); },
      [&](OVObject& context) {
        // The cast holds because the factory above makes an OVClientsContext and nothing else.
        return Reported(pszText, static_cast<OVClientsContext&>(context).Open(pszTypeName, pszDeviceName, pszPassword));
      });
}

OVSIGN_API void OVClientsCtxClose(void* pContext) {
  ReleaseObject(ClientsContextRegistry, pContext);
}

OVSIGN_API OVErrorCode OVClientsCtxEnumClients(void* pContext, DWORD dwIndex, char* pszFirst, char* pszSecond,
                                               DWORD* pdwKind, char* pszText, DWORD dwLast) {
  // Indexes start at 0. With two clients, 0 and 1 answer 0, and index 2 answers 7.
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
  // pszName picks the client to change, and the fields after it are the new values, so pszFirst
  // can rename the client.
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
  // On success the caller owns the bytes and frees them with OVFreeMemory.
  return WithContext(pContext, OV_TEXT("Виникла помилка при отриманні данних з пристрою"),
                     [&](OVClientsContext* p) { return p->GetLabeledData(pszLabel, ppbData, pdwDataLength); });
}

OVSIGN_API OVErrorCode OVClientsCtxSetLabeledData(void* pContext, const char* pszLabel, const BYTE* pbData,
                                                  DWORD dwDataLength) {
  // The input check sits inside the body, so an unknown handle is answered before missing data,
  // and missing data is reported with this operation's text.
  return WithContext(pContext, OV_TEXT("Виникла помилка при записі данних на пристрій"), [&](OVClientsContext* p) {
    // A null pointer with a length of 3 gives 33 here and never reaches the context. A valid
    // pointer with length 0 passes this check and gets 2 from the context's own limits. The DWORD
    // cast gives both branches one type.
    return HasMissingInput({{pbData, dwDataLength}}) ? DWORD(OV_ERROR_DATA_FORMAT)
                                                     : p->SetLabeledData(pszLabel, pbData, dwDataLength);
  });
}

OVSIGN_API OVErrorCode OVClientsCtxRemoveLabeledData(void* pContext, const char* pszLabel) {
  return WithContext(pContext, OV_TEXT("Виникла помилка при видаленні данних з пристрою"),
                     [&](OVClientsContext* p) { return p->RemoveLabeledData(pszLabel); });
}
