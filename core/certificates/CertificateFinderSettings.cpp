// The events-log entry of the subject-name certificate search, which reads
// the settings from below.
// ov: own unit (file-local names shared with other files)
#include "certificates/CertificateFinders.h"
#include "settings/CAEventsLog.h"

namespace {

// The events-log kind of certificate checks.
const DWORD kCertificateCheckEvent = 10;

void LogCheckEvent(DWORD dwCode, const char* pszOwner) { LogEventWithOwner(kCertificateCheckEvent, dwCode, pszOwner); }

const bool s_bInstalled = [] {
  TheCertificateFinderEnvironment().LogCheckEvent = LogCheckEvent;
  return true;
}();

}  // namespace
