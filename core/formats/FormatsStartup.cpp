#include "formats/FormatsStartup.h"

#include "frame/OutsideLibraries.h"
#include "frame/ErrorCodes.h"

SPKIFormats* s_pPKIFormats = nullptr;
SPKIFormats* s_pSettingsPKIFormats = nullptr;
IPKIFormatsLibrary* s_pPKIFormatsLibrary = nullptr;

DWORD FormatsCreate() {
  s_pPKIFormats = s_pSettingsPKIFormats = nullptr;
  s_pPKIFormatsLibrary = nullptr;
  if (LoadPKILibrary() != 0)
    return OV_ERROR_LOAD_LIBRARIES;
  void* pInterface = nullptr;
  if (PKILibraryGetInterface(&pInterface) != 0 || pInterface == nullptr) {
    UnloadPKILibrary();
    return OV_ERROR_DATA_FORMAT;
  }
  s_pPKIFormatsLibrary = static_cast<IPKIFormatsLibrary*>(pInterface);
  // TODO: hand s_pCSP and s_pCSPI to the formats library (operations 4 and 5)
  // and create SPKIFormats over the three.
  return 0;
}

void FormatsDestroy() {
  s_pPKIFormats = s_pSettingsPKIFormats = nullptr;
  if (s_pPKIFormatsLibrary != nullptr) {
    // TODO: hand the formats library null providers (operations 4 and 5) and
    // release its interface (operation 1).
    s_pPKIFormatsLibrary = nullptr;
    UnloadPKILibrary();
  }
}

// TODO: SPKIFormats::FreeBlob on {0, pData}; nothing allocates yet.
void FormatsFreeMemory(void* pData) {
  (void)pData;
}
