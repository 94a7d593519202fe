#include "SSL.h"

#include <mutex>

#include "OwnFolderLibrary.h"

namespace {

std::mutex s_Lock;
HMODULE s_hLibrary = nullptr;
SSLGetContextProc s_pfnGetContext = nullptr;
SSLGetKeyManagerProc s_pfnGetKeyManager = nullptr;
DWORD s_nLoads = 0;

}  // namespace

BOOL SSLLoad() {
  // Loads and unloads come from the manager's thread; the lock keeps a
  // listener's SSLGetContext from seeing a half-made binding all the same.
  std::lock_guard<std::mutex> lock(s_Lock);
  if (s_hLibrary == nullptr) {
    HMODULE h = LoadOwnFolderLibrary("libtlsaux.dylib");
    if (h == nullptr)
      return FALSE;
    auto pfnContext = reinterpret_cast<SSLGetContextProc>(GetProcAddress(h, "SSLGetContext"));
    auto pfnManager = reinterpret_cast<SSLGetKeyManagerProc>(GetProcAddress(h, "SSLGetKeyManager"));
    if (pfnContext == nullptr || pfnManager == nullptr) {
      FreeLibrary(h);
      return FALSE;
    }
    s_hLibrary = h;
    s_pfnGetContext = pfnContext;
    s_pfnGetKeyManager = pfnManager;
  }
  ++s_nLoads;
  return TRUE;
}

BOOL SSLGetContext(SSL_CONTEXT_TYPE dwType, ISSLContext** ppContext) {
  std::lock_guard<std::mutex> lock(s_Lock);
  return s_pfnGetContext != nullptr ? s_pfnGetContext(dwType, ppContext) : FALSE;
}

BOOL SSLGetKeyManager(ISSLKeyManager** ppManager) {
  std::lock_guard<std::mutex> lock(s_Lock);
  return s_pfnGetKeyManager != nullptr ? s_pfnGetKeyManager(ppManager) : FALSE;
}

void SSLUnload() {
  std::lock_guard<std::mutex> lock(s_Lock);
  if (s_hLibrary == nullptr || s_nLoads == 0)
    return;
  if (--s_nLoads == 0) {
    FreeLibrary(s_hLibrary);
    s_hLibrary = nullptr;
    s_pfnGetContext = nullptr;
    s_pfnGetKeyManager = nullptr;
  }
}
