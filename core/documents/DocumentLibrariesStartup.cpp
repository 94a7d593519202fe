#include "documents/DocumentLibrariesStartup.h"

#include "frame/OutsideLibraries.h"
#include "frame/RuntimeHooks.h"

namespace {

void* s_pXML = nullptr;
DWORD s_dwXMLRefCount = 0;

// The run-time parameters sit below this folder: they reach the XML library
// through their hook, in place as soon as the library is loaded.
const bool s_bInstalled = [] {
  TheRuntimeHooks().SetXMLParameter = XMLSetParameter;
  return true;
}();

} // namespace

// TODO: create the crypto-provider factory and hand it to IXML.
DWORD XMLLibraryInitialize() {
  if (s_dwXMLRefCount != 0) {
    s_dwXMLRefCount++;
    return 0;
  }
  if (!LoadXMLLibrary())
    return 65534;
  void* pXML = nullptr;
  if (GetXMLInterface(&pXML) == 0 || pXML == nullptr) {
    UnloadXMLLibrary();
    return 65535;
  }
  s_pXML = pXML;
  s_dwXMLRefCount = 1;
  return 0;
}

// TODO: delete the factory and finalise IXML before unloading.
void XMLLibraryFinalize() {
  if (s_dwXMLRefCount == 0 || --s_dwXMLRefCount != 0)
    return;
  s_pXML = nullptr;
  UnloadXMLLibrary();
}

DWORD XMLLibraryForOperation(void** ppXML) {
  if (ppXML != nullptr)
    *ppXML = s_pXML;
  if (s_dwXMLRefCount != 0 && s_pXML != nullptr)
    return 0;
  ReportXMLLibraryUnavailable();
  return 1;
}

// TODO: pass the parameter through IXML.
DWORD XMLSetParameter(const char* pszName, const void* pValue, DWORD dwSize) {
  (void)pszName;
  (void)pValue;
  (void)dwSize;
  return s_dwXMLRefCount == 0 ? 1 : 0;
}
