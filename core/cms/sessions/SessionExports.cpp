// ov: own unit (file-local names shared with other files)
// The session exports: the two-step client/server set-up, the dynamic-key
// sessions, the certificate re-check, the traffic in both forms and the
// peer's certificate info.

#include <string.h>

#include <mutex>
#include <new>

#include "certificates/CertificateCheck.h"
#include "certificates/CertificateFinders.h"
#include "certificates/CertificateInfo.h"
#include "certificates/TrustedListChecks.h"
#include "cms/sessions/SessionCreation.h"
#include "cms/sessions/SessionHandles.h"
#include "cms/sessions/SessionProtocol.h"
#include "cms/sessions/SessionState.h"
#include "cms/signing/SigningExportFrame.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/CtxRegistriesStartup.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/OVObject.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

// Turns the exported C calls into operations on registered session objects. A two-step set-up runs
// client step 1, server step 1, client step 2, server step 2, each passing its message to the
// next; a dynamic-key set-up needs one client message. Traffic then goes through RunTraffic, which
// finds and locks the session, tests its mode and readiness, re-checks its certificates when due
// and only then encrypts or decrypts. Lock, cipher state, peer certificate and next check time
// live in the session object, so a handle is resolved through SessionCall before any of them is
// touched.
const char* CreateText() {
  return SessionCreateText();
}
const char* EncryptText() {
  return SessionEncryptText();
}
const char* DecryptText() {
  return SessionDecryptText();
}
const char* CheckText() {
  return OV_TEXT("Виникла помилка при перевірці сертифікатів сесії");
}

DWORD Fail(const char* pszMessage, DWORD dwCode) {
  return SessionFail(pszMessage, dwCode);
}
// The code is returned to the caller but not reported with the message, for texts that already
// name the cause, such as a missing server certificate.
DWORD FailAlone(const char* pszMessage, DWORD dwCode) {
  return SessionFailAlone(pszMessage, dwCode);
}

// Gives the time as one 64-bit count of 100-nanosecond units, so that an interval can be added by
// plain arithmetic; SYSTEMTIME's separate fields would need carries across minutes, days and
// months.
ULONGLONG FileTimeValue(const SYSTEMTIME& t) {
  FILETIME ft = {};
  SystemTimeToFileTime(&t, &ft);
  return ((ULONGLONG)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
}

// An all-zero time marks a session that has not passed a check yet: nextCheckTime starts that way,
// which makes the first check run at once.
bool IsZeroTime(const SYSTEMTIME& t) {
  static const SYSTEMTIME kZero = {};
  return memcmp(&t, &kZero, sizeof t) == 0;
}

// The re-check of the session's certificates, at most once per interval.
DWORD CheckSessionCertificates(SessionObject* pSession) {
  // Callers must hold the session's lock, since nextCheckTime is read and written here, and must
  // have made sure that pState is set, since the loop reads the own certificate through it.
  SYSTEMTIME now = {};
  GetSystemTime(&now);
  SPKIFormats* pFormats = ThePKIFormats();
  // The check is skipped up to and including the due time. With an interval of 3600 and a check at
  // 10:00:00, a call at 11:00:00.000 still returns 0 and one a millisecond later checks again.
  // Without the formats adapter the times cannot be compared, so the check runs on every call.
  if (!IsZeroTime(pSession->nextCheckTime) && pFormats != nullptr &&
      pFormats->CompareSystemTimes(&now, &pSession->nextCheckTime) <= 0)
    return 0;
  // The peer's certificate comes first, then this side's own. The first refusal returns before
  // nextCheckTime is moved, so the session stays due and the next call checks again instead of
  // passing for an interval.
  for (IPKICertificate* pCertificate : {pSession->pPeerCertificate, pSession->pState->pCertificate}) {
    // A null entry is normal: the server of a dynamic-key session has no peer certificate, and its
    // own one is still checked.
    if (pCertificate == nullptr)
      continue;
    // The call takes the address of a certificate pointer; a local copy keeps the session's own
    // field out of its reach.
    IPKICertificate* pSlot = pCertificate;
    if (DWORD r = CheckCertificate(nullptr, nullptr, 0, &pSlot, nullptr, 0, nullptr, FALSE, FALSE, nullptr, nullptr))
      return r;
  }
  // One second is 10,000,000 units, so 3600 seconds add 36,000,000,000, more than 32 bits hold;
  // the cast must come before the multiplication. The interval counts from the time taken before
  // the checks, not from their end.
  const ULONGLONG qwNext = FileTimeValue(now) + (ULONGLONG)pSession->dwCheckInterval * 10000000ULL;
  FILETIME ft = {(DWORD)(qwNext & 0xFFFFFFFFULL), (DWORD)(qwNext >> 32)};
  FileTimeToSystemTime(&ft, &pSession->nextCheckTime);
  return 0;
}

// The traffic exports' shared steps: the session's form and readiness, the
// certificate re-check, the operation.
enum class Traffic { EncryptPositioned, EncryptStream, DecryptPositioned, DecryptStream };

// Both directions and both forms share this path so that none of them can skip the mode, readiness
// or certificate tests. The positioned form returns a new buffer; the stream form has no output
// and hands the operation the caller's buffer alone.
DWORD RunTraffic(Traffic traffic, OrvelSession* hSession, BYTE* pData, DWORD dwSize, BYTE** ppOut,
                 DWORD* pdwOutSize) {
  const bool bEncrypt = traffic == Traffic::EncryptPositioned || traffic == Traffic::EncryptStream;
  const bool bPositioned = traffic == Traffic::EncryptPositioned || traffic == Traffic::DecryptPositioned;
  const char* pszText = bEncrypt ? EncryptText() : DecryptText();
  // Output pointers are required for the positioned form only; the stream exports pass null for
  // both.
  if (hSession == nullptr || pData == nullptr || (bPositioned && (ppOut == nullptr || pdwOutSize == nullptr)))
    return Fail(pszText, OV_ERROR_BAD_PARAMETER);
  // Holds the session's lock and a reference until the function returns, so the re-check and the
  // operation on the state cannot interleave with another call, and a destroy from another thread
  // does not free the state in between.
  SessionCall session(hSession);
  if (!session)
    return Fail(pszText, OV_ERROR_BAD_PARAMETER);
  // Raw multi-session servers only encrypt, their clients only decrypt
  // (positioned); the stream form is for ordinary sessions alone.
  const ULONGLONG qwMode = session->qwMultiSessionMode;
  // Mode 0 allows all four operations. Mode 1 fails the positioned encrypt test (1 != 1) but
  // passes decrypt (1 < 2); mode 2 passes encrypt (2 != 1) and fails decrypt (2 < 2). Either raw
  // mode fails the stream test.
  const bool bModeAllowed = bPositioned ? (bEncrypt ? qwMode != 1 : qwMode < 2) : qwMode == 0;
  if (!bModeAllowed)
    return Fail(EncryptText(), OV_ERROR_BAD_PARAMETER);
  // Refuses a session without state or peer, and also the server of a two-step set-up whose step 2
  // has not yet accepted the client's confirmation.
  if (!session->Ready())
    return Fail(pszText, OV_ERROR_BAD_PARAMETER);
  // Runs before the data is touched, so a refused certificate leaves the cipher state as it was.
  // The session is not ended: later calls meet the same check again.
  if (DWORD r = CheckSessionCertificates(session.get()))
    return Fail(pszText, r);
  Blob data = {dwSize, pData};
  Blob out = {0, nullptr};
  const DWORD r = bEncrypt ? EncryptSessionData(session->pState, &data, bPositioned ? &out : nullptr, bPositioned)
                           : DecryptSessionData(session->pState, &data, bPositioned ? &out : nullptr, bPositioned);
  if (r != 0)
    return Fail(pszText, r);
  // The caller's pointers are written on success alone; the buffer then belongs to the caller, who
  // frees it with OVFreeMemory.
  if (bPositioned)
    HandOut(&out, ppOut, pdwOutSize);
  return 0;
}

}  // namespace

// Starts a two-step session from the current private key. The handle it gives cannot carry traffic
// until step 2 has stored the server's certificate.
OV_EXPORT OVErrorCode OVClientSessionCreateStep1(DWORD dwCheckInterval, OrvelSession** ppSession,
                                                 BYTE** ppClientData, DWORD* pdwClientDataSize) {
  return OVExport([&]() -> DWORD {
    if (ppSession == nullptr || ppClientData == nullptr || pdwClientDataSize == nullptr)
      return Fail(CreateText(), OV_ERROR_BAD_PARAMETER);
    // Must outlive pKey and pCertificate, which are its objects and not references of their own.
    HeldKey held;
    IPKIPrivateKey* pKey = nullptr;
    IPKICertificate* pCertificate = nullptr;
    // CurrentSessionKey has already reported its failure, so the code goes back without a second
    // report.
    if (DWORD r = CurrentSessionKey(held, &pKey, &pCertificate))
      return r;
    Blob message = {0, nullptr};
    if (DWORD r = OpenClientSessionStep1(pKey, pCertificate, dwCheckInterval, ppSession, &message))
      return r;
    HandOut(&message, ppClientData, pdwClientDataSize);
    return 0;
  });
}

// Answers the client's first message with the server's own and opens the server's session. That
// session stays closed to traffic until OVServerSessionCreateStep2 has run.
OV_EXPORT OVErrorCode OVServerSessionCreateStep1Ex(DWORD dwCheckInterval, DWORD dwSessionKind,
                                                   const BYTE* pClientData, DWORD dwClientDataSize,
                                                   OrvelSession** ppSession, BYTE** ppServerData,
                                                   DWORD* pdwServerDataSize) {
  return OVExport({{pClientData, dwClientDataSize}}, [&]() -> DWORD {
    if (pClientData == nullptr || ppSession == nullptr || ppServerData == nullptr || pdwServerDataSize == nullptr)
      return Fail(CreateText(), OV_ERROR_BAD_PARAMETER);
    HeldKey held;
    IPKIPrivateKey* pKey = nullptr;
    IPKICertificate* pCertificate = nullptr;
    if (DWORD r = CurrentSessionKey(held, &pKey, &pCertificate))
      return r;
    const Blob client = {dwClientDataSize, const_cast<BYTE*>(pClientData)};
    Blob answer = {0, nullptr};
    if (DWORD r = OpenServerSessionStep1(pKey, pCertificate, dwCheckInterval, dwSessionKind, &client, ppSession,
                                         &answer))
      return r;
    HandOut(&answer, ppServerData, pdwServerDataSize);
    return 0;
  });
}

OV_EXPORT OVErrorCode OVServerSessionCreateStep1(DWORD dwCheckInterval, const BYTE* pClientData,
                                                 DWORD dwClientDataSize, OrvelSession** ppSession,
                                                 BYTE** ppServerData, DWORD* pdwServerDataSize) {
  // Session kind 0 is what callers of the shorter form get.
  return OVServerSessionCreateStep1Ex(dwCheckInterval, 0, pClientData, dwClientDataSize, ppSession, ppServerData,
                                      pdwServerDataSize);
}

// Takes the server's answer, stores the server's certificate in the session and, if asked,
// produces the confirmation that the server's step 2 needs.
OV_EXPORT OVErrorCode OVClientSessionCreateStep2(OrvelSession* hSession, const BYTE* pServerData,
                                                 DWORD dwServerDataSize, BYTE** ppClientData,
                                                 DWORD* pdwClientDataSize) {
  return OVExport({{pServerData, dwServerDataSize}}, [&]() -> DWORD {
    if (hSession == nullptr || pServerData == nullptr)
      return Fail(CreateText(), OV_ERROR_BAD_PARAMETER);
    DWORD r;
    Blob confirmation = {0, nullptr};
    // The confirmation is made only when both output pointers are given; with either one null the
    // step still completes but returns no message.
    const bool bConfirm = ppClientData != nullptr && pdwClientDataSize != nullptr;
    {
      // The inner block drops the lock and the reference before EndSession is called below; r is
      // declared outside it to carry the result out.
      SessionCall session(hSession);
      // A peer certificate already present means step 2 has succeeded before; repeating it would
      // overwrite that pointer. A call refused here leaves the session alive, unlike a step that
      // fails.
      if (!session || session->pState == nullptr || session->role != SessionRole::Client ||
          session->pPeerCertificate != nullptr || session->qwMultiSessionMode != 0)
        return Fail(CreateText(), OV_ERROR_BAD_PARAMETER);
      const Blob answer = {dwServerDataSize, const_cast<BYTE*>(pServerData)};
      r = CreateClientSessionStep2(session->pState, &answer, bConfirm ? &confirmation : nullptr,
                                   &session->pPeerCertificate);
    }
    if (r != 0) {
      // A failed step ends the session: its handle is no longer valid.
      EndSession(hSession);
      return Fail(CreateText(), r);
    }
    if (bConfirm)
      HandOut(&confirmation, ppClientData, pdwClientDataSize);
    return 0;
  });
}

OV_EXPORT OVErrorCode OVServerSessionCreateStep2(OrvelSession* hSession, const BYTE* pClientData,
                                                 DWORD dwClientDataSize) {
  return OVExport({{pClientData, dwClientDataSize}}, [&]() -> DWORD {
    if (hSession == nullptr || pClientData == nullptr)
      return Fail(CreateText(), OV_ERROR_BAD_PARAMETER);
    DWORD r;
    {
      SessionCall session(hSession);
      // bConfirmed admits one successful confirmation per session; a repeat is refused without
      // harming the running session.
      if (!session || session->pState == nullptr || session->role != SessionRole::Server || session->bConfirmed ||
          session->qwMultiSessionMode != 0)
        return Fail(CreateText(), OV_ERROR_BAD_PARAMETER);
      const Blob confirmation = {dwClientDataSize, const_cast<BYTE*>(pClientData)};
      r = CreateServerSessionStep2(session->pState, &confirmation);
      // This flag is what Ready() waits for in the Server role, so traffic opens here. It is set
      // under the lock, so a concurrent traffic call sees it either before or after the whole
      // step.
      if (r == 0)
        session->bConfirmed = true;
    }
    if (r != 0) {
      // A rejected confirmation ends the session, so the client cannot try another one on the same
      // handle; the set-up starts again from step 1.
      EndSession(hSession);
      return Fail(CreateText(), r);
    }
    return 0;
  });
}

// Asks for state and a peer, not for Ready(): a two-step server that has its peer but still awaits
// confirmation answers TRUE here while its traffic is refused.
OV_EXPORT BOOL OVSessionIsInitialized(OrvelSession* hSession) {
  return OVGuardValue<BOOL>(FALSE, [&]() -> BOOL {
    if (hSession == nullptr || !CtxRegistriesReady())
      return FALSE;
    SessionCall session(hSession);
    return session && session->pState != nullptr && session->HasPeer() ? TRUE : FALSE;
  });
}

// Returns 0 without checking anything while the interval still runs, so 0 can reflect an earlier
// check. A null handle needs no test of its own, because SessionCall comes out empty for it.
OV_EXPORT OVErrorCode OVSessionCheckCertificates(OrvelSession* hSession) {
  return OVExport([&]() -> DWORD {
    SessionCall session(hSession);
    if (!session || session->pState == nullptr || !session->HasPeer())
      return Fail(CheckText(), OV_ERROR_BAD_PARAMETER);
    return CheckSessionCertificates(session.get());
  });
}

OV_EXPORT void OVSessionDestroy(OrvelSession* hSession) {
  OVGuardVoid([&] {
    if (hSession != nullptr)
      EndSession(hSession);
  });
}

// Opens a session to a server known by its certificate alone, given either as encoded bytes or by
// issuer and serial number. The returned client message is all that the server needs to open its
// end.
OV_EXPORT OVErrorCode OVClientDynamicKeySessionCreate(DWORD dwCheckInterval, const char* pszServerCertIssuer,
                                                      const char* pszServerCertSerial, const BYTE* pServerCert,
                                                      DWORD dwServerCertLength, OrvelSession** ppSession,
                                                      BYTE** ppClientData, DWORD* pdwClientDataSize) {
  return OVExport({{pServerCert, dwServerCertLength}}, [&]() -> DWORD {
    if (ppSession == nullptr || ppClientData == nullptr || pdwClientDataSize == nullptr)
      return Fail(CreateText(), OV_ERROR_BAD_PARAMETER);
    // The bytes win when both forms are given. A pointer with length 0 counts as no certificate
    // and falls back to issuer and serial.
    const bool bData = pServerCert != nullptr && dwServerCertLength != 0;
    if (!bData && (pszServerCertIssuer == nullptr || pszServerCertSerial == nullptr))
      return FailAlone(OV_TEXT("Сертифікат сервера не вказаний"), OV_ERROR_BAD_PARAMETER);
    SPKIFormats* pFormats = ThePKIFormats();
    if (pFormats == nullptr)
      return Fail(CreateText(), OV_ERROR_NOT_INITIALIZED);
    IPKICertificate* pServer = nullptr;
    if (bData) {
      const Blob der = {dwServerCertLength, const_cast<BYTE*>(pServerCert)};
      if (!pFormats->DecodeCertificate(&der, &pServer) || pServer == nullptr) {
        // Reported directly because the two codes differ: the operator sees a data format error,
        // while the caller gets a bad parameter. Fail would return the code it reports.
        ReportError(OV_TEXT("Виникла помилка при розборі сертифіката сервера"), OV_ERROR_DATA_FORMAT, FALSE);
        return OV_ERROR_BAD_PARAMETER;
      }
      IPKICertificate* pSlot = pServer;
      if (DWORD r = CheckCertificate(nullptr, nullptr, 0, &pSlot, nullptr, 0, nullptr, FALSE, FALSE, nullptr, nullptr)) {
        // Until the session takes the certificate over, this function owns the reference, so each
        // failure after decoding has to release it.
        pServer->Release();
        return Fail(OV_TEXT("Виникла помилка при перевірці сертифіката сервера"), r);
      }
    } else {
      BYTE serial[20] = {};
      if (!pFormats->ParseSerialHex(pszServerCertSerial, serial))
        return FailAlone(OV_TEXT("Серійний номер сертифіката сервера має невірний формат"), OV_ERROR_BAD_PARAMETER);
      if (DWORD r = FindCertificateByIssuerAndSerial(TheTrustedListServices(), pszServerCertIssuer, serial, &pServer,
                                                     TRUE, nullptr, 0, nullptr, TRUE))
        return Fail(OV_TEXT("Виникла помилка при отриманні сертифіката сервера"), r);
    }
    // The session is registered before it has state or peer, so a call that reached it this early
    // would be refused as not ready.
    SessionObject* pSession = NewSession(dwCheckInterval, SessionRole::DynamicClient);
    if (pSession == nullptr) {
      pServer->Release();
      return Fail(CreateText(), OV_ERROR_MEMORY);
    }
    Blob message = {0, nullptr};
    DWORD r;
    {
      SessionCall call(HandleOf(pSession));
      // The state is written straight into the session, so whatever is there goes with the
      // session's destructor when the failure path ends it.
      r = CreateClientDynamicKeySession(pServer, &message, &call->pState);
      // Ownership passes to the session on success only. On failure the field stays null, so the
      // release below is the only one and the destructor does not repeat it.
      if (r == 0)
        call->pPeerCertificate = pServer;
    }
    if (r != 0) {
      pServer->Release();
      EndSession(HandleOf(pSession));
      return Fail(CreateText(), r);
    }
    *ppSession = HandleOf(pSession);
    HandOut(&message, ppClientData, pdwClientDataSize);
    return 0;
  });
}

// Opens the server's end from the client's single message; there is no answer to send back and no
// second step.
OV_EXPORT OVErrorCode OVServerDynamicKeySessionCreate(DWORD dwCheckInterval, const BYTE* pClientData,
                                                      DWORD dwClientDataSize, OrvelSession** ppSession) {
  return OVExport({{pClientData, dwClientDataSize}}, [&]() -> DWORD {
    if (pClientData == nullptr || ppSession == nullptr)
      return Fail(CreateText(), OV_ERROR_BAD_PARAMETER);
    HeldKey held;
    IPKIPrivateKey* pKey = nullptr;
    IPKICertificate* pCertificate = nullptr;
    if (DWORD r = CurrentSessionKey(held, &pKey, &pCertificate))
      return r;
    const Blob message = {dwClientDataSize, const_cast<BYTE*>(pClientData)};
    return OpenServerDynamicKeySession(pKey, pCertificate, dwCheckInterval, &message, ppSession);
  });
}

OV_EXPORT OVErrorCode OVSessionEncrypt(OrvelSession* hSession, const BYTE* pData, DWORD dwDataSize,
                                       BYTE** ppEncryptedData, DWORD* pdwEncryptedDataSize) {
  return OVExport({{pData, dwDataSize}}, [&]() -> DWORD {
    // The cast only fits the shared signature; this form gives the operation a separate output
    // blob.
    return RunTraffic(Traffic::EncryptPositioned, hSession, const_cast<BYTE*>(pData), dwDataSize, ppEncryptedData,
                      pdwEncryptedDataSize);
  });
}

OV_EXPORT OVErrorCode OVSessionEncryptContinue(OrvelSession* hSession, BYTE* pData, DWORD dwDataSize) {
  return OVExport({{pData, dwDataSize}}, [&]() -> DWORD {
    return RunTraffic(Traffic::EncryptStream, hSession, pData, dwDataSize, nullptr, nullptr);
  });
}

OV_EXPORT OVErrorCode OVSessionDecrypt(OrvelSession* hSession, const BYTE* pEncryptedData, DWORD dwEncryptedDataSize,
                                       BYTE** ppData, DWORD* pdwDataSize) {
  return OVExport({{pEncryptedData, dwEncryptedDataSize}}, [&]() -> DWORD {
    return RunTraffic(Traffic::DecryptPositioned, hSession, const_cast<BYTE*>(pEncryptedData), dwEncryptedDataSize,
                      ppData, pdwDataSize);
  });
}

OV_EXPORT OVErrorCode OVSessionDecryptContinue(OrvelSession* hSession, BYTE* pData, DWORD dwDataSize) {
  return OVExport({{pData, dwDataSize}}, [&]() -> DWORD {
    return RunTraffic(Traffic::DecryptStream, hSession, pData, dwDataSize, nullptr, nullptr);
  });
}

// A null pInfo still gets the handle tested, so 0 then means that the session exists and its peer
// is settled.
OV_EXPORT OVErrorCode OVSessionGetPeerCertificateInfo(OrvelSession* hSession, OrvelCertificateInfo* pInfo) {
  return OVExport([&]() -> DWORD {
    SessionCall session(hSession);
    if (!session || session->pState == nullptr || !session->HasPeer())
      return Fail(OV_TEXT("Виникла помилка при отриманні інформації про один з сертифікатів сесії"),
                  OV_ERROR_BAD_PARAMETER);
    if (pInfo == nullptr)
      return 0;
    memset(pInfo, 0, sizeof *pInfo);
    // A session that has no peer certificate by design succeeds with a zeroed structure. A failed
    // fill also returns 0, so callers must look at isFilled before using the fields.
    if (session->pPeerCertificate != nullptr)
      pInfo->isFilled = FillCertificateInfo(session->pPeerCertificate, pInfo) ? 1 : 0;
    return 0;
  });
}
