#include "SSL.h"

#include <mutex>

#include "OwnFolderLibrary.h"

namespace {

// Loads and unloads come from the manager's thread; the lock keeps a
// listener's SSLGetContext from seeing a half-made binding all the same.
std::mutex s_Lock;
const char* const kNames[] = {"SSLGetContext", "SSLGetKeyManager"};
FARPROC s_Procs[2] = {};
CountedLibrary s_Library = {"libtlsaux.dylib", kNames, s_Procs, 2, nullptr, 0};

}  // namespace

BOOL SSLLoad() {
  std::lock_guard<std::mutex> lock(s_Lock);
  return LoadCountedLibrary(&s_Library);
}

BOOL SSLGetContext(SSL_CONTEXT_TYPE dwType, ISSLContext** ppContext) {
  std::lock_guard<std::mutex> lock(s_Lock);
  auto pfn = reinterpret_cast<SSLGetContextProc>(s_Procs[0]);
  return pfn != nullptr ? pfn(dwType, ppContext) : FALSE;
}

BOOL SSLGetKeyManager(ISSLKeyManager** ppManager) {
  std::lock_guard<std::mutex> lock(s_Lock);
  auto pfn = reinterpret_cast<SSLGetKeyManagerProc>(s_Procs[1]);
  return pfn != nullptr ? pfn(ppManager) : FALSE;
}

void SSLUnload() {
  std::lock_guard<std::mutex> lock(s_Lock);
  UnloadCountedLibrary(&s_Library);
}
