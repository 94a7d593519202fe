// The CMP client's readers of the settings, which sit below it and know
// nothing of it: the "CMP" group's cache, read and (for a server the
// operator chose) changed in memory only. Put in place when the library is
// loaded.
// ov: own unit (file-local names shared with other files)
#include <string.h>

#include "certificates/cmp/CMPClient.h"
#include "settings/SettingsStartup.h"

namespace {

BOOL ReadCMP(UINT* pbUse, char* pszAddress, char* pszPort) {
  SettingsLock lock;
  const CMPSettings& cmp = TheSettingsCaches().CMP;
  *pbUse = cmp.bUse;
  CopyCMPText(pszAddress, CMP_ADDRESS_SIZE, cmp.Server.szAddress);
  CopyCMPText(pszPort, CMP_PORT_SIZE, cmp.Server.szPort);
  return TRUE;
}

void SetCMPCache(const char* pszAddress, const char* pszPort) {
  SettingsLock lock;
  CMPSettings& cmp = TheSettingsCaches().CMP;
  CopyCMPText(cmp.Server.szAddress, sizeof cmp.Server.szAddress, pszAddress);
  CopyCMPText(cmp.Server.szPort, sizeof cmp.Server.szPort, pszPort);
  cmp.bUse = 1;
}

const bool s_bInstalled = [] {
  CMPEnvironment& env = TheCMPEnvironment();
  env.ReadCMPSettings = ReadCMP;
  env.SetCMPSettingsCache = SetCMPCache;
  return true;
}();

}  // namespace
