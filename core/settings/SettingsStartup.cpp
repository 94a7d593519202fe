#include "settings/SettingsStartup.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <string>
#include <vector>

#include "frame/LibraryState.h"
#include "frame/RuntimeHooks.h"

CASettings* s_pCASettings = nullptr;

namespace {
SettingsMasks s_SettingsMasks;
} // namespace

SettingsMasks& TheSettingsMasks() {
  return s_SettingsMasks;
}
OCSPAccessInfoList* s_pOCSPAccessInfoList = nullptr;

FileStoreSettings s_FileStoreSettings = {};
ProxySettings s_ProxySettings = {};
TSPSettings s_TSPSettings = {};
OCSPSettings s_OCSPSettings = {};
LDAPSettings s_LDAPSettings = {};
ModeSettings s_ModeSettings = {};
CMPSettings s_CMPSettings = {};
UINT s_bOCSPAccessInfoMode = 0;
TSLSettings s_TSLSettings = {};
LogSettings s_LogSettings = {1, 0, {"", ""}, 0};
MakePKeyPFXContainerSetting s_MakePKeyPFXContainer = {};
ProxyTypeSetting s_ProxyType = {};
ProxySettings s_SystemProxySettings = {};
ModeDTSettings s_ModeDT = {};
UINT s_SignOptions[4] = {1, 1, 1, 1};
UINT s_bForceUseTSPFromSettings = 0;
UINT s_bBasicSettingsComplete = 0;

namespace {

DWORD s_dwCASettingsRefCount = 0;

std::recursive_mutex& TheSettingsLock() {
  static std::recursive_mutex s_Lock;
  return s_Lock;
}

std::string WideToCp1251(const WCHAR* pszWide) {
  int cb = WideCharToMultiByte(1251, 0, pszWide, -1, nullptr, 0, nullptr, nullptr);
  if (cb <= 0)
    return std::string();
  std::vector<char> text(static_cast<size_t>(cb));
  if (WideCharToMultiByte(1251, 0, pszWide, -1, text.data(), cb, nullptr, nullptr) <= 0)
    return std::string();
  return std::string(text.data());
}

// The port of a proxy text: the number after the first ':' of the text
// without its scheme, up to the next '/'; "80" when there is none usable.
std::string ProxyPort(const std::string& text) {
  std::string rest = text;
  for (const char* pszScheme : {"http://", "https://"}) {
    size_t n = strlen(pszScheme);
    if (rest.size() >= n && strncasecmp(rest.c_str(), pszScheme, n) == 0) {
      rest = rest.substr(n);
      break;
    }
  }
  size_t colon = rest.find(':');
  if (colon == std::string::npos)
    return "80";
  std::string digits = rest.substr(colon + 1, rest.find('/', colon + 1) - colon - 1);
  long port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9' || port > 65535) {
      port = 0;
      break;
    }
    port = port * 10 + (c - '0');
  }
  if (digits.empty() || port < 1 || port > 65535)
    return "80";
  return std::to_string(port);
}

void LoadResponders() {
  s_pOCSPAccessInfoList->Clear();
  OCSPAccessInfo info;
  for (DWORD i = 0; s_pCASettings->EnumOCSPAccessInfo(i, &info) == 0; i++)
    s_pOCSPAccessInfoList->Add(&info);
}

} // namespace

SettingsLock::SettingsLock() {
  TheSettingsLock().lock();
}

SettingsLock::~SettingsLock() {
  TheSettingsLock().unlock();
}

void GetDefaultFileStorePath(char* pszPath, size_t cbPath) {
  // Beside winport's settings store.
  char szFile[OV_SETTINGS_PATH_SIZE] = "";
  DWORD cch = sizeof(szFile);
  std::string dir;
  if (RegGetRegFilePath(szFile, &cch) == ERROR_SUCCESS) {
    dir = szFile;
    size_t slash = dir.find_last_of("/\\");
    dir = slash == std::string::npos ? std::string() : dir.substr(0, slash);
  }
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/')
    dir += '\\';
  dir += "CertificatesAndCRLs13";
  pszPath[0] = '\0';
  strncat(pszPath, dir.c_str(), cbPath - 1);
}

void BuildSystemProxySettings(ProxySettings* p) {
  memset(p, 0, sizeof(*p));
  p->bAnonymous = 1;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config))
    return;
  const WCHAR* pszText = config.lpszAutoConfigUrl != nullptr ? config.lpszAutoConfigUrl : config.lpszProxy;
  if (pszText != nullptr) {
    std::string text = WideToCp1251(pszText);
    if (!text.empty() && text.size() < sizeof(p->szAddress)) {
      p->bUse = 1;
      memcpy(p->szAddress, text.c_str(), text.size() + 1);
      std::string port = ProxyPort(text);
      memcpy(p->szPort, port.c_str(), port.size() + 1);
    }
  }
  for (LPWSTR psz : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass})
    if (psz != nullptr)
      GlobalFree(psz);
}

DWORD CASettingsInitialize(HKEY hRootKey, const char* pszPath, BOOL bUnused, const char* pszSettingsPath,
                           DWORD dwUnused, BOOL bSettingsFileMode) {
  (void)dwUnused;
  if (s_dwCASettingsRefCount != 0) {
    s_dwCASettingsRefCount++;
    return LoadSettings(FALSE);
  }
  s_pOCSPAccessInfoList = new OCSPAccessInfoList();
  s_pCASettings = new CASettings(hRootKey, pszPath, bUnused, pszSettingsPath, bSettingsFileMode);
  s_dwCASettingsRefCount = 1;
  return LoadSettings(TRUE);
}

DWORD CASettingsFinalize() {
  if (s_dwCASettingsRefCount == 0 || --s_dwCASettingsRefCount != 0)
    return 0;
  delete s_pCASettings;
  s_pCASettings = nullptr;
  delete s_pOCSPAccessInfoList;
  s_pOCSPAccessInfoList = nullptr;
  s_bBasicSettingsComplete = 0;
  ov::SecureWipe(s_ProxySettings.szPassword, sizeof(s_ProxySettings.szPassword));
  ov::SecureWipe(s_LDAPSettings.szPassword, sizeof(s_LDAPSettings.szPassword));
  return 0;
}

DWORD LoadSettings(BOOL bForce) {
  if (s_pCASettings == nullptr || s_dwCASettingsRefCount == 0)
    return 1;
  if (!bForce && s_bBasicSettingsComplete)
    return 0;
  CASettings& s = *s_pCASettings;
  s_bBasicSettingsComplete = 0;
  for (UINT& option : s_SignOptions)
    option = 1;
  s_bForceUseTSPFromSettings = 0;

  DWORD r = 0;
  if (!s.GetFileStoreSettings(&s_FileStoreSettings) || !s.GetProxySettings(&s_ProxySettings) ||
      !s.GetTSPSettings(&s_TSPSettings) || !s.GetOCSPSettings(&s_OCSPSettings) ||
      !s.GetLDAPSettings(&s_LDAPSettings)) {
    r = OV_ERROR_READ_SETTINGS;
    memset(&s_ModeSettings, 0, sizeof(s_ModeSettings));
  } else {
    s_bBasicSettingsComplete = 1;
    if (!s.GetModeSettings(&s_ModeSettings))
      memset(&s_ModeSettings, 0, sizeof(s_ModeSettings));
  }

  if (!s_bBasicSettingsComplete || !s.GetCMPSettings(&s_CMPSettings))
    memset(&s_CMPSettings, 0, sizeof(s_CMPSettings));
  if (!s_bBasicSettingsComplete || !s.GetLogSettings(&s_LogSettings)) {
    memset(&s_LogSettings, 0, sizeof(s_LogSettings));
    s_LogSettings.bSystem = 1;
  }
  if (!s_bBasicSettingsComplete || !s.GetOCSPAccessInfoMode(&s_bOCSPAccessInfoMode))
    s_bOCSPAccessInfoMode = 0;

  s_pOCSPAccessInfoList->Clear();
  if (s_bOCSPAccessInfoMode)
    LoadResponders();

  s.GetMakePKeyPFXContainer(&s_MakePKeyPFXContainer);
  if (s_MakePKeyPFXContainer.bPresent && s_MakePKeyPFXContainer.bValue && TheRuntimeHooks().SetMakePFXContainer)
    TheRuntimeHooks().SetMakePFXContainer(s_MakePKeyPFXContainer.bValue);
  s.GetProxyType(&s_ProxyType);
  if (s_bBasicSettingsComplete)
    BuildSystemProxySettings(&s_SystemProxySettings);
  else
    s_SystemProxySettings.bUse = 0;
  if (!s.GetTSLSettings(&s_TSLSettings))
    memset(&s_TSLSettings, 0, sizeof(s_TSLSettings));
  s.GetModeDT(&s_ModeDT);
  return r;
}

DWORD LoadSettingsGroups(DWORD dwMask) {
  if (s_pCASettings == nullptr)
    return 0;
  CASettings& s = *s_pCASettings;
  DWORD dwRead = 0;
  // Each group goes through a local record so that a failed read leaves the
  // cache as it was.
  auto load = [&](DWORD dwBit, auto& cache, auto read) {
    if ((dwMask & dwBit) == 0)
      return;
    auto local = cache;
    if (read(&local)) {
      cache = local;
      dwRead |= dwBit;
    }
    ov::SecureWipe(&local, sizeof(local));
  };
  load(OV_SETTINGS_FILE_STORE, s_FileStoreSettings, [&](FileStoreSettings* p) { return s.GetFileStoreSettings(p); });
  load(OV_SETTINGS_PROXY, s_ProxySettings, [&](ProxySettings* p) { return s.GetProxySettings(p); });
  load(OV_SETTINGS_TSP, s_TSPSettings, [&](TSPSettings* p) { return s.GetTSPSettings(p); });
  load(OV_SETTINGS_OCSP, s_OCSPSettings, [&](OCSPSettings* p) { return s.GetOCSPSettings(p); });
  load(OV_SETTINGS_LDAP, s_LDAPSettings, [&](LDAPSettings* p) { return s.GetLDAPSettings(p); });
  load(OV_SETTINGS_MODE, s_ModeSettings, [&](ModeSettings* p) { return s.GetModeSettings(p); });
  load(OV_SETTINGS_CMP, s_CMPSettings, [&](CMPSettings* p) { return s.GetCMPSettings(p); });
  load(OV_SETTINGS_KEY_MEDIA, TheKeyMediaSettingsCache().Record, [&](KeyMediaSettings* p) { return ReadKeyMediaSettings(p); });
  load(OV_SETTINGS_OCSP_ACCESS_INFO_MODE, s_bOCSPAccessInfoMode,
       [&](UINT* p) { return s.GetOCSPAccessInfoMode(p); });
  if (dwMask & OV_SETTINGS_OCSP_ACCESS_INFO) {
    s_pOCSPAccessInfoList->Clear();
    OCSPAccessInfo info;
    DWORD r = 0;
    for (DWORD i = 0; (r = s.EnumOCSPAccessInfo(i, &info)) == 0; i++)
      s_pOCSPAccessInfoList->Add(&info);
    if (r == OV_ERROR_END_OF_ENUM)
      dwRead |= OV_SETTINGS_OCSP_ACCESS_INFO;
  }
  load(OV_SETTINGS_LOG, s_LogSettings, [&](LogSettings* p) { return s.GetLogSettings(p); });
  load(OV_SETTINGS_TSL, s_TSLSettings, [&](TSLSettings* p) { return s.GetTSLSettings(p); });
  if (dwRead & OV_SETTINGS_KEY_MEDIA)
    TheKeyMediaSettingsCache().bLoaded = 1;
  return dwRead;
}

BOOL IsBasicSettingsComplete() {
  const SettingsMasks& masks = TheSettingsMasks();
  return ((masks.Loaded() | masks.Unsaved()) & OV_SETTINGS_BASIC) == OV_SETTINGS_BASIC;
}

BOOL UpdateBasicSettingsComplete() {
  UINT bWas = s_bBasicSettingsComplete;
  s_bBasicSettingsComplete = IsBasicSettingsComplete() ? 1 : 0;
  return s_bBasicSettingsComplete && !bWas;
}

const ProxySettings* GetProxySettingsInUse() {
  if (s_ProxyType.bPresent && (s_ProxyType.dwValue & 0x2) != 0)
    return &s_SystemProxySettings;
  return &s_ProxySettings;
}

int CASettings::IsOnlineOCSPFirstMode() {
  return s_bBasicSettingsComplete && s_FileStoreSettings.dwExpireTime == 86400 && s_OCSPSettings.bUse &&
         s_OCSPSettings.bBeforeFStore && !s_ModeSettings.bOffline;
}

DWORD ResetSettings() {
  if (s_pCASettings == nullptr)
    return 1;
  CASettings& s = *s_pCASettings;
  FileStoreSettings fileStore = {};
  GetDefaultFileStorePath(fileStore.szPath, sizeof(fileStore.szPath));
  fileStore.bAutoRefresh = 1;
  fileStore.bOnlyOwnCRLs = 1;
  fileStore.bSaveLoadedCerts = 1;
  fileStore.dwExpireTime = 3600;
  ProxySettings proxy = {};
  proxy.bAnonymous = 1;
  proxy.bSavePassword = 1;
  TSPSettings tsp = {};
  OCSPSettings ocsp = {};
  ocsp.bBeforeFStore = 1;
  ModeSettings mode = {};
  CMPSettings cmp = {};
  LogSettings log = {};
  log.bSystem = 1;
  TSLSettings tsl = {};
  UINT bEnabled = 0;
  ModeDTSettings dt = {};
  bool ok = s.SetFileStoreSettings(&fileStore) && s.SetProxySettings(&proxy) && s.SetTSPSettings(&tsp) &&
            s.SetOCSPSettings(&ocsp) && s.SetModeSettings(&mode) && s.SetCMPSettings(&cmp) &&
            s.SetLogSettings(&log) && s.SetOCSPAccessInfoMode(&bEnabled) && s.SetTSLSettings(&tsl) &&
            s.SetModeDT(&dt);
  for (UINT& option : s_SignOptions)
    option = 1;
  s_bForceUseTSPFromSettings = 0;
  if (!ok)
    return OV_ERROR_WRITE_SETTINGS;
  LoadSettings(TRUE);
  return 0;
}

DWORD CopySettingsTo(HKEY hTargetRoot, const char* pszTargetPrefix) {
  if (s_pCASettings == nullptr)
    return 1;
  return s_pCASettings->CopyTo(hTargetRoot, pszTargetPrefix) ? 0 : OV_ERROR_WRITE_SETTINGS;
}

DWORD CASettingsSetLocation(const char* pszSettingsPath, BOOL bKeepLocation, HKEY hRootKey, const char* pszPath) {
  if (s_pCASettings == nullptr)
    return 1;
  char szPath[OV_SETTINGS_PATH_SIZE] = "";
  if (bKeepLocation) {
    s_pCASettings->GetRoot(&hRootKey, szPath);
    pszPath = szPath;
  }
  BOOL bUseSettingsPath = pszSettingsPath != nullptr && *pszSettingsPath != '\0';
  s_pCASettings->SetLocation(hRootKey, pszPath, bUseSettingsPath, pszSettingsPath);
  return 0;
}

DWORD AdoptSettings(const HKEY* phRoots, const BOOL* pbSkip, DWORD dwCount) {
  if (s_pCASettings == nullptr)
    return 1;
  CASettings& s = *s_pCASettings;
  HKEY hOwnRoot = nullptr;
  char szPath[OV_SETTINGS_PATH_SIZE];
  s.GetRoot(&hOwnRoot, szPath);
  bool bAdopted = false;
  for (DWORD i = 0; i < dwCount && !bAdopted; i++) {
    if (pbSkip != nullptr && pbSkip[i])
      continue;
    s.SetRoot(phRoots[i], szPath);
    bAdopted = LoadSettings(TRUE) == 0;
  }
  s.SetRoot(hOwnRoot, szPath);
  if (!bAdopted)
    return OV_ERROR_READ_SETTINGS;
  bool ok = s.SetFileStoreSettings(&s_FileStoreSettings) && s.SetProxySettings(&s_ProxySettings) &&
            s.SetTSPSettings(&s_TSPSettings) && s.SetOCSPSettings(&s_OCSPSettings) &&
            s.SetLDAPSettings(&s_LDAPSettings) && s.SetModeSettings(&s_ModeSettings) &&
            s.SetCMPSettings(&s_CMPSettings) && s.SetLogSettings(&s_LogSettings) &&
            s.SetOCSPAccessInfoMode(&s_bOCSPAccessInfoMode) && s.SetMakePKeyPFXContainer(&s_MakePKeyPFXContainer) &&
            s.SetProxyType(&s_ProxyType) && s.SetTSLSettings(&s_TSLSettings) && s.SetModeDT(&s_ModeDT);
  OCSPAccessInfo info;
  for (DWORD i = 0; ok && s_pOCSPAccessInfoList->Get(i, &info) == 0; i++)
    ok = s.SetOCSPAccessInfo(&info) != 0;
  return ok ? 0 : OV_ERROR_WRITE_SETTINGS;
}
