#include "formats/OperationScope.h"

#include "formats/FormatsStartup.h"
#include "formats/keys/SigningKeyEnvironment.h"
#include "frame/OperatorMessages.h"
#include "providers/ProviderStartup.h"
#include "settings/SettingsStartup.h"

namespace {

ScopeStores (*s_pStoresSource)() = nullptr;

}  // namespace

void SetScopeStoresSource(ScopeStores (*source)()) { s_pStoresSource = source; }

OperationScope LibraryOperationScope() {
  OperationScope scope;
  scope.settings.pCaches = &TheSettingsCaches();
  // Online-OCSP-first mode as the signing exports see it (the settings'
  // unless a test put its own).
  scope.settings.IsOnlineOCSPFirstMode = TheSigningKeyEnvironment().IsOnlineOCSPFirstMode;
  scope.pCSP = ProviderFacades::National();
  scope.pCSPI = ProviderFacades::International();
  scope.pFormats = ThePKIFormats();
  if (s_pStoresSource != nullptr)
    scope.stores = s_pStoresSource();
  scope.reporter.Report = ReportError;
  return scope;
}
