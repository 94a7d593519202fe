#include "documents/DocumentLibrariesStartup.h"

#include <mutex>
#include <new>
#include <shared_mutex>

#include "documents/xml/XMLCryptoObjects.h"
#include "documents/xml/XMLLibraryBinding.h"
#include "documents/xml/XMLResultMaps.h"
#include "formats/FormatsStartup.h"
#include "frame/OutsideLibraries.h"
#include "frame/RuntimeHooks.h"

namespace {

// Changed only by the library's start and stop, under its lock.
ULONGLONG s_dwXMLUseCount = 0;
IXML* s_pXMLInterface = nullptr;
CAXMLCryptoProviderFactory* s_pXMLFactory = nullptr;
// The list store's watcher calls the hooks below on its own thread, outside
// the library's lock: the last stop waits for such a call to end.
std::shared_mutex s_XMLInUse;

DWORD ParseTSLThroughBinding(const BYTE* pbList, ULONGLONG qwList, IXMLTSL** ppList) {
  std::shared_lock<std::shared_mutex> inUse(s_XMLInUse);
  const Blob list = {qwList, const_cast<BYTE*>(pbList)};
  return XMLParseTSL(XMLLibraryScope(), &list, ppList);
}

// No trusted certificates and the skip flag: the certificate services vet
// the signer themselves, against their store and the list of lists.
DWORD VerifyTSLThroughBinding(const BYTE* pbList, ULONGLONG qwList, IXMLSignatureStore** ppStore) {
  std::shared_lock<std::shared_mutex> inUse(s_XMLInUse);
  const Blob list = {qwList, const_cast<BYTE*>(pbList)};
  return XMLVerifyTSL(XMLLibraryScope(), nullptr, &list, 0, 1, ppStore);
}

// The run-time parameters and the certificate services sit below this
// folder: they reach the XML library through their hooks, in place as soon
// as the library is loaded.
const bool s_bInstalled = [] {
  TheRuntimeHooks().SetXMLParameter = XMLSetParameter;
  TheRuntimeHooks().ParseTSL = ParseTSLThroughBinding;
  TheRuntimeHooks().VerifyTSL = VerifyTSLThroughBinding;
  return true;
}();

} // namespace

DWORD XMLLibraryInitialize() {
  std::unique_lock<std::shared_mutex> inUse(s_XMLInUse);
  if (s_dwXMLUseCount != 0) {
    s_dwXMLUseCount++;
    return 0;
  }
  if (!LoadXMLLibrary())
    return 65534;
  void* pXML = nullptr;
  if (GetXMLInterface(&pXML) == 0 || pXML == nullptr) {
    UnloadXMLLibrary();
    return 65535;
  }
  auto* pInterface = static_cast<IXML*>(pXML);
  auto* pFactory = new (std::nothrow) CAXMLCryptoProviderFactory(LibraryXMLCryptoServices());
  const DWORD r = pFactory != nullptr ? pInterface->Initialize(pFactory) : (DWORD)XML_NO_MEMORY;
  if (r != XML_OK) {
    delete pFactory;
    pInterface->Finalize();
    UnloadXMLLibrary();
    return XMLErrorToOV(r);
  }
  s_pXMLInterface = pInterface;
  s_pXMLFactory = pFactory;
  s_dwXMLUseCount = 1;
  return 0;
}

void XMLLibraryFinalize() {
  std::unique_lock<std::shared_mutex> inUse(s_XMLInUse);
  if (s_dwXMLUseCount == 0 || --s_dwXMLUseCount != 0)
    return;
  delete s_pXMLFactory;
  s_pXMLFactory = nullptr;
  s_pXMLInterface->Finalize();
  s_pXMLInterface = nullptr;
  UnloadXMLLibrary();
}

DWORD XMLLibraryForOperation(void** ppXML) {
  if (ppXML != nullptr)
    *ppXML = s_pXMLInterface;
  if (s_dwXMLUseCount != 0 && s_pXMLInterface != nullptr)
    return 0;
  ReportXMLLibraryUnavailable();
  return 1;
}

XMLScope XMLLibraryScope() {
  XMLScope scope;
  void* pXML = nullptr;
  if (XMLLibraryForOperation(&pXML) == 0) {
    scope.pXML = static_cast<IXML*>(pXML);
    scope.pFactory = s_pXMLFactory;
  }
  scope.pFormats = ThePKIFormats();
  return scope;
}

DWORD XMLSetParameter(const char* pszName, const void* pValue, DWORD dwSize) {
  if (s_dwXMLUseCount == 0 || s_pXMLInterface == nullptr)
    return 1;
  return XMLErrorToOV(s_pXMLInterface->SetParameter(pszName, pValue, dwSize));
}
