#ifndef OVSIGN_SETTINGS_CAEVENTSLOG_H
#define OVSIGN_SETTINGS_CAEVENTSLOG_H

// The event log: one-line events to the system log and fixed-size UDP
// records to a log server, as the "Log" settings say. It never reports
// errors and never changes the result of the operation that writes it.

#include "authui/EventsLogInterface.h"
#include "winport.h"

#define OV_EVENT_INITIALIZE 1
#define OV_EVENT_FINALIZE 2

#define OV_EVENTLOG_INFORMATION 0x40000301UL
#define OV_EVENTLOG_WARNING 0x80000303UL
#define OV_EVENTLOG_ERROR 0xC0000302UL

#define OV_EVENTS_LOG_RECORD_SIZE 1576
#define OV_EVENTS_LOG_TEXT_MAX 768

// Where system-log entries go: by default the log daemon's socket, in the
// form syslog(3) sends (facility daemon, the source and process id), over
// one socket kept for the process. Tests put their own writer in place
// (null puts the default back); the writer it replaces is returned.
typedef void (*SystemLogWriter)(const char* pszSource, int nPriority, const char* pszText);
SystemLogWriter SetSystemLogWriter(SystemLogWriter pfnWriter);

// RegisterEventsSource: nothing needs registering with syslog; it puts
// LogLibraryFailure in place for the loaders of the outside libraries. 1.
BOOL RegisterEventsSource(const char* pszSource);
// LogLibraryFailure: an initialisation event with code 3 naming the file
// that did not load and why.
void LogLibraryFailure(const char* pszFileName, const char* pszReason);
// WriteEventsLog writes one event to the sinks the settings name; 1 always.
BOOL WriteEventsLog(DWORD dwKind, DWORD dwCode, const char* pszOwner, const char* pszInformation, BOOL bDetails);
void LogEvent(DWORD dwKind, DWORD dwCode);
void LogEventKind(DWORD dwKind);
void LogEventWithOwner(DWORD dwKind, DWORD dwCode, const char* pszOwner);
void LogCertificateEvent(DWORD dwKind, DWORD dwCode, const char* pszInformation, void* pCertificate);
// GetCertificateOwner: the subject text of a certificate object (the data
// form is not supported); the owner is emptied and FALSE otherwise.
BOOL GetCertificateOwner(const void* pData, void** ppCertificate, char* pszOwner);
// The system-log text of an event, Windows-1251.
void BuildSystemLogText(DWORD dwKind, DWORD dwCode, const char* pszOwner, const char* pszInformation, BOOL bDetails,
                        char* pszText, size_t cbText);
BOOL WriteSystemLog(const char* pszSource, const char* pszText, DWORD dwEventType, DWORD dwCodePage);
// ConvertCodePage converts through wide characters; FALSE when a conversion
// fails or the result does not fit cbOut with its NUL. pszOut may be pszText.
BOOL ConvertCodePage(const char* pszText, UINT uSourceCodePage, char* pszOut, size_t cbOut, UINT uTargetCodePage);
BOOL BuildEventsLogRecord(DWORD dwLevel, DWORD dwFlag, DWORD dwKind, DWORD dwCode, DWORD dwValue,
                          const char* pszOwner, const char* pszInformation, BYTE* pRecord);
BOOL IsEventsLogRecordValid(const BYTE* pRecord);
BOOL SendLogRecord(const char* pszHost, const char* pszPort, DWORD dwLevel, DWORD dwFlag, DWORD dwKind, DWORD dwCode,
                   DWORD dwValue, const char* pszOwner, const char* pszInformation);

class CAEventsLog final : public ICAEventsLog {
 public:
  void Release() override { delete this; }
  DWORD GetVersion() override { return 5; }
  BOOL RegisterSource() override;
  BOOL GetCertificateOwner(const void* pData, void** ppCertificate, char* pszOwner) override;
  BOOL WriteEvent(DWORD dwKind, DWORD dwCode, const char* pszOwner, const char* pszInformation) override;

 private:
  ~CAEventsLog() = default;
};

#endif
