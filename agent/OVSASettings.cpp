/*
 * Reads and writes the signing agent's settings record as single values in the group "Common",
 * through the registry access of BaseSettings. The initializer makes a store bound to one root and
 * path, and the later calls work on that key. Reading and writing use the same ten value names, so
 * a name changed on one side must change on the other. The request size is read on its own and has
 * a default, and a whole key tree can be copied elsewhere.
 */
#include "OVSASettings.h"

#include <cstring>
#include <new>

namespace {

const char kCommon[] = "Common";
// The limit holds for the source path and the target path alike.
constexpr size_t kMaxCopyPath = 271;

}  // namespace

OVSASettings::OVSASettings(HKEY hRoot, const char* pszPath) : BaseSettings(0, nullptr) {
  SetBaseRegKey(hRoot, pszPath);
}

BOOL OVSASettings::GetCommon(OVSA_SETTINGS_COMMON* pCommon) {
  OVSA_SETTINGS_COMMON scratch;
  // A null record is read into a scratch one, so the same checks run and only the result is
  // reported.
  OVSA_SETTINGS_COMMON& c = pCommon != nullptr ? *pCommon : scratch;
  memset(&c, 0, sizeof(c));
  // Every value is read even after a failure, as the manager expects. The
  // record is packed: its flags are read through aligned copies.
  int bAutoRun = 0, bRunAsProcess = 0, bMozilla = 0, bSystem = 0;
  int ok = GetBOOL(kCommon, "AutoRun", &bAutoRun);
  // The operator &= does not short-circuit as && would, so one missing value does not keep the
  // later ones from being read.
  ok &= GetBOOL(kCommon, "RunAsProcess", &bRunAsProcess);
  ok &= GetString(kCommon, "HTTPPort", c.szHTTPPort, OVSA_MAX_PORT);
  ok &= GetString(kCommon, "HTTPSPort", c.szHTTPSPort, OVSA_MAX_PORT);
  ok &= GetString(kCommon, "PrivKeyPath", c.szPrivKeyPath, OVSA_MAX_PATH);
  ok &= GetString(kCommon, "CertPath", c.szCertPath, OVSA_MAX_PATH);
  ok &= GetBOOL(kCommon, "CertImportedMozillaFF", &bMozilla);
  ok &= GetBOOL(kCommon, "CertImportedSystem", &bSystem);
  ok &= GetString(kCommon, "RootDirectory", c.szRootDirectory, OVSA_MAX_PATH);
  ok &= GetString(kCommon, "CACertPath", c.szCACertPath, OVSA_MAX_PATH);
  c.bAutoRun = bAutoRun;
  c.bRunAsProcess = bRunAsProcess;
  c.bCertImportedMozillaFF = bMozilla;
  c.bCertImportedSystem = bSystem;
  return ok ? TRUE : FALSE;
}

BOOL OVSASettings::SetCommon(const OVSA_SETTINGS_COMMON* pCommon) {
  if (pCommon == nullptr)
    return FALSE;
  const OVSA_SETTINGS_COMMON& c = *pCommon;
  // Flags are stored as 1 or 0, whatever nonzero value the record holds.
  int ok = SetBOOL(kCommon, "AutoRun", c.bAutoRun ? 1 : 0);
  ok &= SetBOOL(kCommon, "RunAsProcess", c.bRunAsProcess ? 1 : 0);
  ok &= SetString(kCommon, "HTTPPort", c.szHTTPPort);
  ok &= SetString(kCommon, "HTTPSPort", c.szHTTPSPort);
  ok &= SetString(kCommon, "PrivKeyPath", c.szPrivKeyPath);
  ok &= SetString(kCommon, "CertPath", c.szCertPath);
  ok &= SetBOOL(kCommon, "CertImportedMozillaFF", c.bCertImportedMozillaFF ? 1 : 0);
  ok &= SetBOOL(kCommon, "CertImportedSystem", c.bCertImportedSystem ? 1 : 0);
  ok &= SetString(kCommon, "RootDirectory", c.szRootDirectory);
  ok &= SetString(kCommon, "CACertPath", c.szCACertPath);
  return ok ? TRUE : FALSE;
}

ULONGLONG OVSASettings::GetMaxRequestSize() {
  DWORD dwSize = 0;
  // A stored 0 counts as not set, so it cannot bring the limit down to nothing.
  if (GetDWORD(kCommon, "MaxRequestSize", &dwSize) && dwSize != 0)
    return dwSize;
  return OVSA_DEFAULT_MAX_REQUEST_SIZE;
}

BOOL OVSASettings::Copy(HKEY hRoot, const char* pszPath) { return OVSACopyKeyTree(this, hRoot, pszPath); }

BOOL OVSACopyKeyTree(BaseSettings* pSettings, HKEY hRoot, const char* pszPath) {
  if (pSettings == nullptr || pszPath == nullptr || strlen(pszPath) > kMaxCopyPath)
    return FALSE;
  HKEY hOwnRoot = nullptr;
  char szOwnPath[OV_SETTINGS_PATH_SIZE] = "";
  // The source is the key the store is bound to at this moment, so a SetRegKey before the copy
  // changes what is copied.
  pSettings->GetBaseRegKey(&hOwnRoot, szOwnPath);
  if (strlen(szOwnPath) > kMaxCopyPath)
    return FALSE;
  return pSettings->CopyRegistryKey(hOwnRoot, szOwnPath, hRoot, pszPath) ? TRUE : FALSE;
}

BOOL OVSASettingsInitialize(HKEY hRoot, const char* pszPath, OVSASettings** ppSettings) {
  if (ppSettings == nullptr)
    return FALSE;
  *ppSettings = nullptr;
  if (pszPath != nullptr && strlen(pszPath) > OVSA_MAX_PATH)
    return FALSE;
  OVSASettings* p = new (std::nothrow) OVSASettings(hRoot != nullptr ? hRoot : HKEY_LOCAL_MACHINE,
                                                    pszPath != nullptr && *pszPath != '\0' ? pszPath : OVSA_REG_PATH);
  if (p == nullptr)
    return FALSE;
  // The result is ignored: a store is handed out even when values are missing, and the caller
  // learns of that from its own GetCommon.
  p->GetCommon(nullptr);
  *ppSettings = p;
  return TRUE;
}
