#include "formats/OperationScope.h"

#include "formats/FormatsStartup.h"
#include "frame/OperatorMessages.h"
#include "providers/ProviderStartup.h"
#include "settings/CASettings.h"
#include "settings/SettingsStartup.h"

OperationScope LibraryOperationScope() {
  OperationScope scope;
  scope.settings.pCaches = &TheSettingsCaches();
  scope.settings.IsOnlineOCSPFirstMode = IsOnlineOCSPFirstMode;
  scope.pCSP = ProviderFacades::National();
  scope.pCSPI = ProviderFacades::International();
  scope.pFormats = ThePKIFormats();
  scope.reporter.Report = ReportError;
  return scope;
}
