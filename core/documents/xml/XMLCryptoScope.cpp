// The started library's providers, formats object, default S-box and
// stores, as the XML library's crypto objects take them.

#include "cms/CryptoOperationsStartup.h"
#include "documents/xml/XMLCryptoObjects.h"
#include "formats/OperationScope.h"
#include "formats/SPKIFormats.h"

XMLCryptoServices LibraryXMLCryptoServices() {
  const OperationScope scope = LibraryOperationScope();
  XMLCryptoServices services;
  services.pFormats = scope.pFormats;
  services.pCSP = scope.pCSP;
  services.pCSPI = scope.pCSPI;
  services.pDefaultSBox = DefaultSBoxSet();
  services.trustedLists = TheTrustedListServices();
  services.Scope = LibraryOperationScope;
  return services;
}
