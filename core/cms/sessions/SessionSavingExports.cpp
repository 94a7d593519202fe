// ov: own unit (file-local names shared with other files)
// Saving a GOST 28147 session into a blob the caller keeps, and loading it
// again as a working session.

#include "cms/sessions/SessionBlob.h"
#include "cms/sessions/SessionCreation.h"
#include "cms/sessions/SessionHandles.h"
#include "frame/ExportGuard.h"

namespace {

const char* SaveText() {
  return OV_TEXT("Виникла помилка при збереженні сесії");
}
const char* LoadText() {
  return OV_TEXT("Виникла помилка при відновленні сесії");
}

DWORD LoadSession(const BYTE* pData, DWORD dwDataSize, OrvelSession** ppSession, bool bDynamic) {
  if (pData == nullptr || ppSession == nullptr)
    return SessionFail(LoadText(), OV_ERROR_BAD_PARAMETER);
  HeldKey held;
  IPKIPrivateKey* pKey = nullptr;
  IPKICertificate* pCertificate = nullptr;
  if (!bDynamic && TheSigningKeyEnvironment().HoldCurrentKey().Key() != nullptr) {
    if (DWORD r = CurrentSessionKey(
            held, &pKey, &pCertificate,
            OV_TEXT("Без діючого особистого ключа та чинного сертифіката відновлення сесії не можливе")))
      return r;
  }
  const Blob blob = {dwDataSize, const_cast<BYTE*>(pData)};
  return OpenSavedSession(pKey, pCertificate, &blob, ppSession);
}

}  // namespace

OV_EXPORT OVErrorCode OVSessionSave(OrvelSession* hSession, BYTE** ppData, DWORD* pdwDataSize) {
  return OVExport([&]() -> DWORD {
    if (hSession == nullptr || ppData == nullptr || pdwDataSize == nullptr)
      return SessionFail(SaveText(), OV_ERROR_BAD_PARAMETER);
    SessionCall session(hSession);
    // A server whose client has not confirmed yet is not ready to be kept
    // as a working session.
    if (!session || session->pState == nullptr || !session->HasPeer() ||
        (session->role == SessionRole::Server && !session->bConfirmed))
      return SessionFail(SaveText(), OV_ERROR_BAD_PARAMETER);
    Blob out = {0, nullptr};
    if (DWORD r = SaveSessionToBlob(session->pState, session->pPeerCertificate, session->qwMultiSessionMode, &out))
      return SessionFail(SaveText(), r);
    HandOut(&out, ppData, pdwDataSize);
    return 0;
  });
}

OV_EXPORT OVErrorCode OVSessionLoad(const BYTE* pData, DWORD dwDataSize, OrvelSession** ppSession) {
  return OVExport({{pData, dwDataSize}}, [&]() -> DWORD { return LoadSession(pData, dwDataSize, ppSession, false); });
}

OV_EXPORT OVErrorCode OVClientDynamicKeySessionLoad(const BYTE* pData, DWORD dwDataSize, OrvelSession** ppSession) {
  return OVExport({{pData, dwDataSize}}, [&]() -> DWORD { return LoadSession(pData, dwDataSize, ppSession, true); });
}
