// The key certificate search's readers of the settings, which sit below it.
// ov: own unit (file-local names shared with other files)
#include "certificates/KeyContainerCertificates.h"
#include "settings/RuntimeParameters.h"
#include "settings/SettingsStartup.h"

namespace {

BOOL DownloadCertificateCRLs() {
  return TheRuntimeValues().bDownloadCertCRLs != 0;
}

const bool s_bInstalled = [] {
  KeyCertificatesEnvironment& env = TheKeyCertificatesEnvironment();
  env.SaveLoadedCertificates = SaveLoadedCertificates;
  env.DownloadCertificateCRLs = DownloadCertificateCRLs;
  return true;
}();

}  // namespace
