// The secure channel client's exports over the library's manager.

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "formats/keys/SigningKeyEnvironment.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/LibraryState.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"
#include "remote/RemoteStartup.h"
#include "remote/SCCManager.h"

namespace {

const char* NotRunningText() {
  return OV_TEXT("Менеджер захищених з'єднань не запущено");
}

// Codes of the library's own range go out as they are; the manager's own
// as 65535.
DWORD Outgoing(DWORD dwCode) {
  return dwCode < 256 ? dwCode : OV_ERROR_UNKNOWN;
}

// Reports "<message>. Опис помилки: <the code's text>" as the manager words it.
DWORD FailWithText(ISCCManager* pManager, const char* pszFormat, DWORD dwCode) {
  char szMessage[2048] = {};
  snprintf(szMessage, sizeof szMessage, pszFormat, pManager->GetErrorText(dwCode));
  ReportError(szMessage, 0, FALSE);
  return Outgoing(dwCode);
}

// The running manager, or null with "not running" reported.
ISCCManager* Running() {
  ISCCManager* pManager = TheSCCManager();
  if (pManager == nullptr || !pManager->IsRunning()) {
    ReportError(NotRunningText(), 0, FALSE);
    return nullptr;
  }
  return pManager;
}

bool CopyBounded(char* pszTo, size_t cbTo, const char* pszFrom) {
  if (pszFrom == nullptr)
    return false;
  const size_t n = strlen(pszFrom);
  if (n >= cbTo)
    return false;
  memcpy(pszTo, pszFrom, n + 1);
  return true;
}

// A gateway text: 7 to 15 characters, a dotted IPv4 address or exactly
// "255.255.255.255".
bool ParseGateway(const char* pszText, uint32_t* pdwAddress) {
  if (pszText == nullptr)
    return false;
  const size_t n = strlen(pszText);
  if (n < 7 || n > 15)
    return false;
  if (strcmp(pszText, "255.255.255.255") == 0) {
    *pdwAddress = 0xFFFFFFFFu;
    return true;
  }
  in_addr a = {};
  if (inet_pton(AF_INET, pszText, &a) != 1)
    return false;
  *pdwAddress = a.s_addr;
  return true;
}

}  // namespace

OV_EXPORT OVErrorCode OVSCClientIsRunning(int* pbRunning) {
  return OVGuard([&]() -> DWORD {
    if (!TheLibraryState().Initialized())
      return OV_ERROR_NOT_INITIALIZED;
    ISCCManager* pManager = TheSCCManager();
    if (pbRunning != nullptr)
      *pbRunning = pManager != nullptr && pManager->IsRunning() ? 1 : 0;
    return 0;
  });
}

OV_EXPORT OVErrorCode OVSCClientStart(void) {
  return OVExport([&]() -> DWORD {
    HeldKey held = TheSigningKeyEnvironment().HoldCurrentKey();
    if (!held.Complete()) {
      ReportError(OV_TEXT("Особистий ключ не зчитано"), 0, FALSE);
      return OV_ERROR_BAD_CERTIFICATE;
    }
    ISCCManager* pManager = TheSCCManager();
    if (pManager == nullptr)
      return OV_ERROR_UNKNOWN;
    if (pManager->IsRunning())
      return 0;
    const DWORD r = pManager->Start(held.Key(), held.Certificate());
    if (r == 0)
      return 0;
    return FailWithText(pManager,
                        OV_TEXT("Виникла помилка при ініціалізації менеджера захищених з'єднань. Опис помилки: %s"), r);
  });
}

OV_EXPORT void OVSCClientStop(void) {
  OVGuardVoid([&] {
    if (!TheLibraryState().Initialized())
      return;
    ISCCManager* pManager = TheSCCManager();
    if (pManager != nullptr && pManager->IsRunning())
      pManager->Stop();
  });
}

OV_EXPORT OVErrorCode OVSCClientAddGate(const char* pszName, WORD wLocalPort, const char* pszHost, WORD wPort,
                                        const char* pszInterfaceName, const char* pszGatewayAddress) {
  return OVExport([&]() -> DWORD {
    ISCCManager* pManager = Running();
    if (pManager == nullptr)
      return OV_ERROR_BAD_PARAMETER;
    const char* pszFormat = OV_TEXT("Виникла помилка при відкритті захищеного напрямку. Опис помилки: %s");
    SCCGate gate = {};
    gate.localPort = wLocalPort;
    gate.port = wPort;
    gate.bOwnUserOnly = TRUE;
    // Texts longer than the record's fields are refused, not cut.
    if (!CopyBounded(gate.name, sizeof gate.name, pszName) || !CopyBounded(gate.host, sizeof gate.host, pszHost) ||
        gate.host[0] == '\0' || wLocalPort == 0 || wPort == 0)
      return FailWithText(pManager, pszFormat, OV_ERROR_BAD_PARAMETER);
    if (pszInterfaceName != nullptr && pszInterfaceName[0] != '\0') {
      if (!CopyBounded(gate.interfaceName, sizeof gate.interfaceName, pszInterfaceName) ||
          !ParseGateway(pszGatewayAddress, &gate.gatewayAddress))
        return FailWithText(pManager, pszFormat, OV_ERROR_BAD_PARAMETER);
    }
    const DWORD r = pManager->AddGate(&gate);
    return r == 0 ? 0 : FailWithText(pManager, pszFormat, r);
  });
}

OV_EXPORT OVErrorCode OVSCClientRemoveGate(WORD wLocalPort) {
  return OVExport([&]() -> DWORD {
    ISCCManager* pManager = Running();
    if (pManager == nullptr)
      return OV_ERROR_BAD_PARAMETER;
    const DWORD r = pManager->RemoveGate(wLocalPort);
    return r == 0 ? 0
                  : FailWithText(pManager, OV_TEXT("Виникла помилка при закритті захищеного напрямку. Опис помилки: %s"),
                                 r);
  });
}

OV_EXPORT OVErrorCode OVSCClientGetStatistic(OrvelSCClientStatistic** ppStatistic) {
  return OVExport([&]() -> DWORD {
    ISCCManager* pManager = Running();
    if (pManager == nullptr)
      return OV_ERROR_BAD_PARAMETER;
    const char* pszMessage = OV_TEXT("Виникла помилка при отриманні статистики менеджера захищених з'єднань");
    if (ppStatistic == nullptr) {
      ReportError(pszMessage, OV_ERROR_BAD_PARAMETER, FALSE);
      return OV_ERROR_BAD_PARAMETER;
    }
    ULONGLONG counters[4] = {};
    if (DWORD r = pManager->GetStatistic(counters))
      return FailWithText(
          pManager, OV_TEXT("Виникла помилка при отриманні статистики менеджера захищених з'єднаньОпис помилки: %s"), r);
    OrvelSCClientStatistic* p = (OrvelSCClientStatistic*)malloc(sizeof *p);
    if (p == nullptr) {
      ReportError(pszMessage, OV_ERROR_MEMORY, FALSE);
      return OV_ERROR_MEMORY;
    }
    p->version = 1;
    p->activeSessions = counters[0];
    p->gatedSessions = counters[1];
    p->unprotectedData = counters[2];
    p->protectedData = counters[3];
    *ppStatistic = p;
    return 0;
  });
}

OV_EXPORT void OVSCClientFreeStatistic(OrvelSCClientStatistic* pStatistic) {
  OVGuardVoid([&] {
    if (TheLibraryState().Initialized())
      free(pStatistic);
  });
}
