#include "frame/EventsLogStartup.h"

BOOL RegisterEventsSource(const char* pszSource) {
  (void)pszSource;
  return TRUE;
}

// TODO: the system-log entry and the UDP event record under the Log settings.
BOOL WriteEventsLog(DWORD dwKind, DWORD dwCode, const char* pszOwner, const char* pszInformation, BOOL bDetails) {
  (void)dwKind;
  (void)dwCode;
  (void)pszOwner;
  (void)pszInformation;
  (void)bDetails;
  return TRUE;
}

void LogEvent(DWORD dwKind, DWORD dwCode) {
  WriteEventsLog(dwKind, dwCode, "", "", TRUE);
}
