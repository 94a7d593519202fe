#include "keys/KeyMediaStartup.h"

#include "frame/LibraryState.h"

namespace {

typedef DWORD (*KMFinalizeProc)();

DWORD s_dwKeyMediaRefCount = 0;
KMFinalizeProc s_pfnKMFinalize = nullptr;

} // namespace

// TODO: the KM object over tokenio, the two password caches and the
// key-media extension object CAKMExtension.
DWORD KeyMediaInitialize(DWORD dwFlags) {
  if ((dwFlags & OV_INIT_KEY_MEDIA_SOFTWARE) != 0)
    return 0;
  if (s_dwKeyMediaRefCount != 0) {
    s_dwKeyMediaRefCount++;
    return 0;
  }
  HMODULE hModule = LoadLibrary(TheOutsideLibraries().KeyMediaLibrary.pszFileName);
  if (hModule == nullptr)
    return 3;
  if (GetProcAddress(hModule, "KMEnumDeviceTypes") == nullptr || GetProcAddress(hModule, "KMGetInterface") == nullptr) {
    FreeLibrary(hModule);
    return 3;
  }
  s_pfnKMFinalize = reinterpret_cast<KMFinalizeProc>(GetProcAddress(hModule, "KMFinalize"));
  TheOutsideLibraries().KeyMediaLibrary.hModule = hModule;
  TheOutsideLibraries().KeyMediaLibrary.dwLoadCount = 1;
  s_dwKeyMediaRefCount = 1;
  return 0;
}

void KeyMediaFinalize() {
  if (s_dwKeyMediaRefCount == 0 || --s_dwKeyMediaRefCount != 0)
    return;
  if (s_pfnKMFinalize != nullptr)
    s_pfnKMFinalize();
  s_pfnKMFinalize = nullptr;
  FreeLibrary(TheOutsideLibraries().KeyMediaLibrary.hModule);
  TheOutsideLibraries().KeyMediaLibrary.hModule = nullptr;
  TheOutsideLibraries().KeyMediaLibrary.dwLoadCount = 0;
}

// TODO: ReleasePrivateKey on s_pPrivateKey and the Tessgate key, release the
// own certificate objects and free the cached own-parameters blob.
void ReleaseCurrentPrivateKey() {}
