#include "DeviceTypeBase.h"

#include <cstring>

namespace tokenio {

DWORD DeviceTypeBase::GetInfo(const char* pszExtension, KMDeviceInfo* pInfo, void** ppExtension) {
  return Run([&]() -> DWORD {
    if (pszExtension == nullptr) {
      if (pInfo == nullptr) return KM_E_BAD_PARAMETER;
      memset(pInfo, 0, sizeof(*pInfo));
      pInfo->dwFlags = Flags();
      pInfo->dwVersion = KM_INFO_VERSION;
      pInfo->pKeyDevice = KeyDevice();
      pInfo->pRandomSource = RandomSource();
      return KM_OK;
    }
    if (ppExtension == nullptr) return KM_E_BAD_PARAMETER;
    *ppExtension = (Flags() & KM_INFO_EXTENSIONS) ? FindExtension(pszExtension) : nullptr;
    return *ppExtension != nullptr ? KM_OK : KM_E_NOT_SUPPORTED;
  });
}

}  // namespace tokenio
