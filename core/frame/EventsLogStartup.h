#ifndef OVSIGN_FRAME_EVENTSLOGSTARTUP_H
#define OVSIGN_FRAME_EVENTSLOGSTARTUP_H

// The events-log entry points that initialisation and finalisation use.

#include "winport.h"

#define OV_EVENT_INITIALIZE 1
#define OV_EVENT_FINALIZE 2

// RegisterEventsSource: nothing needs registering with the system log; 1.
BOOL RegisterEventsSource(const char* pszSource);
// WriteEventsLog writes one event; 1 always.
BOOL WriteEventsLog(DWORD dwKind, DWORD dwCode, const char* pszOwner, const char* pszInformation, BOOL bDetails);
// LogEvent: WriteEventsLog with empty texts and details.
void LogEvent(DWORD dwKind, DWORD dwCode);

#endif
