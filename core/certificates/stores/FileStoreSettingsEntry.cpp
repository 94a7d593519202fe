// The file store facade's settings reader, and its re-opening after a
// settings change: the settings sit below the facade, so the facade puts
// both in place when the library is loaded.
// ov: own unit (file-local names shared with other files)
#include <string.h>

#include "certificates/stores/FileStoreStartup.h"
#include "frame/RuntimeHooks.h"
#include "settings/SettingsStartup.h"

namespace {

DWORD LoadFileStoreSettings(FileStoreSettingsCopy* pSettings) {
  SettingsLock lock;
  const DWORD r = LoadSettings(FALSE);
  if (r != 0)
    return r;
  const FileStoreSettings& cache = TheSettingsCaches().FileStore;
  static_assert(sizeof(pSettings->szPath) == sizeof(cache.szPath), "path sizes");
  memcpy(pSettings->szPath, cache.szPath, sizeof(cache.szPath));
  pSettings->szPath[sizeof(pSettings->szPath) - 1] = '\0';
  pSettings->bAutoRefresh = cache.bAutoRefresh != 0;
  pSettings->dwExpireTime = cache.dwExpireTime;
  return 0;
}

void ReopenFileStore() {
  FileStoreStopWatchers();
  FileStoreRefresh(TRUE);
}

const bool s_bInstalled = [] {
  TheFileStoreEnvironment().LoadFileStoreSettings = LoadFileStoreSettings;
  TheRuntimeHooks().ReopenFileStore = ReopenFileStore;
  return true;
}();

} // namespace
