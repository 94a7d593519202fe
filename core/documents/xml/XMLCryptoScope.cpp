// The started library's providers, formats object, default S-box and
// stores, as the XML library's crypto objects take them.

#include "cms/CryptoOperationsStartup.h"
#include "documents/xml/XMLCryptoObjects.h"
#include "formats/OperationScope.h"
#include "formats/SPKIFormats.h"
#include "trustedlists/TrustedList.h"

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

DWORD XMLParseTSL(const BYTE* pData, DWORD dwLength, IXMLTSL** ppList, ISPKIFormats* pFormats) {
  XMLCryptoServices services = LibraryXMLCryptoServices();
  // The formats adapter has the one implementation.
  if (pFormats != nullptr)
    services.pFormats = static_cast<SPKIFormats*>(pFormats);
  CAXMLCryptoProviderFactory factory(services);
  return XMLParseTSL(&factory, pData, dwLength, ppList, services.pFormats != nullptr);
}
