#include "formats/OperationScope.h"

#include "formats/FormatsStartup.h"
#include "formats/keys/SigningKeyEnvironment.h"
#include "frame/OperatorMessages.h"
#include "providers/ProviderStartup.h"
#include "settings/SettingsStartup.h"

OperationScope LibraryOperationScope() {
  OperationScope scope;
  scope.settings.pCaches = &TheSettingsCaches();
  // Online-OCSP-first mode as the signing exports see it (the settings'
  // unless a test put its own).
  scope.settings.IsOnlineOCSPFirstMode = TheSigningKeyEnvironment().IsOnlineOCSPFirstMode;
  scope.pCSP = ProviderFacades::National();
  scope.pCSPI = ProviderFacades::International();
  scope.pFormats = ThePKIFormats();
  scope.reporter.Report = ReportError;
  return scope;
}
