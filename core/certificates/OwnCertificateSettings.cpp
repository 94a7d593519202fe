// The own-certificate acquisition's and the CMP downloads' readers of the
// settings, which sit below them.
// ov: own unit (file-local names shared with other files)
#include "certificates/OwnCertificateAcquisition.h"
#include "settings/CAEventsLog.h"
#include "settings/SettingsStartup.h"

namespace {

// Certificate retrieval in the events log.
const DWORD kCertificateRetrievalEvent = 12;

BOOL IsOCSPInUse() {
  SettingsLock lock;
  return TheSettingsCaches().OCSP.bUse != 0;
}

void LogRun(DWORD dwCode, const char* pszText, IPKICertificate* pCertificate) {
  LogCertificateEvent(kCertificateRetrievalEvent, dwCode, pszText, pCertificate);
}

const bool s_bInstalled = [] {
  OwnCertificateEnvironment& env = TheOwnCertificateEnvironment();
  env.IsOCSPInUse = IsOCSPInUse;
  env.LogRun = LogRun;
  return true;
}();

}  // namespace
