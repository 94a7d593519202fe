/*
 * Holds the process-wide settings caches and masks and moves setting groups between those caches
 * and the store behind CASettings. CASettingsInitialize creates the store object and the responder
 * list, then fills the caches through LoadSettings; CASettingsFinalize tears both down at the last
 * release. In between, groups can be reloaded selectively, reset to defaults, pointed at another
 * location or adopted from another root. The small query functions at the top take the settings
 * lock themselves, while the load, reset and adopt functions do not take it.
 */
#include "settings/SettingsStartup.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <string>
#include <vector>

#include "frame/LibraryState.h"
#include "settings/CASettings.h"
#include "frame/RuntimeHooks.h"

namespace {
SettingsMasks s_SettingsMasks;
SettingsCaches s_SettingsCaches;
} // namespace

SettingsMasks& TheSettingsMasks() {
  return s_SettingsMasks;
}

SettingsCaches& TheSettingsCaches() {
  return s_SettingsCaches;
}

BOOL IsOfflineMode() {
  SettingsLock lock;
  return TheSettingsCaches().Mode.bOffline != 0;
}

// The pointer test covers the time before initialization and after the last finalize, when the
// answer is FALSE.
BOOL IsOnlineOCSPFirstMode() {
  SettingsLock lock;
  CASettings* pSettings = TheSettingsCaches().pCASettings;
  return pSettings != nullptr && pSettings->IsOnlineOCSPFirstMode() != 0;
}

BOOL SaveLoadedCertificates() {
  SettingsLock lock;
  return TheSettingsCaches().FileStore.bSaveLoadedCerts != 0;
}

// Copies under the lock, so the caller gets a text of its own that a later reload cannot change. A
// long text is cut to fit: with cbBase 8, at most 7 characters and the terminator are written. A
// null buffer or zero size writes nothing, which also keeps cbBase - 1 from wrapping.
void CopyTSLNationalURIBase(char* pszBase, size_t cbBase) {
  if (pszBase == nullptr || cbBase == 0)
    return;
  SettingsLock lock;
  const char* p = TheSettingsCaches().szTSLNationalURIBase;
  const size_t n = strnlen(p, cbBase - 1);
  memcpy(pszBase, p, n);
  pszBase[n] = '\0';
}

namespace {

// Counts the initializations not yet finalized; the store object and the responder list exist
// exactly while it is above zero.
DWORD s_dwCASettingsRefCount = 0;

// Recursive, so a thread that already holds a SettingsLock can call a function that takes another.
// The function-local static is built on first use, so the lock works even during static
// initialization elsewhere.
std::recursive_mutex& TheSettingsLock() {
  static std::recursive_mutex s_Lock;
  return s_Lock;
}

std::string WideToCp1251(const WCHAR* pszWide) {
  // The length -1 makes the count include the terminator, so the second call yields a terminated
  // text. A failure of either call gives an empty string, which BuildSystemProxySettings treats as
  // no proxy.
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
    // The range is tested before each multiplication, so port never exceeds 655359 however many
    // digits follow. A single non-digit rejects the whole number: "80a" becomes 0 and then the
    // default.
    if (c < '0' || c > '9' || port > 65535) {
      port = 0;
      break;
    }
    port = port * 10 + (c - '0');
  }
  if (digits.empty() || port < 1 || port > 65535)
    return "80";
  // Printing the number again drops leading zeros ("0080" gives "80") and limits the result to
  // five digits.
  return std::to_string(port);
}

void LoadResponders() {
  TheSettingsCaches().pOCSPAccessInfoList->Clear();
  OCSPAccessInfo info;
  // Any nonzero result ends the loop, so the end of the list and a failed read look the same here;
  // LoadSettingsGroups tells them apart.
  for (DWORD i = 0; TheSettingsCaches().pCASettings->EnumOCSPAccessInfo(i, &info) == 0; i++)
    TheSettingsCaches().pOCSPAccessInfoList->Add(&info);
}

} // namespace

SettingsLock::SettingsLock() {
  TheSettingsLock().lock();
}

SettingsLock::~SettingsLock() {
  TheSettingsLock().unlock();
}

// Takes the directory of the settings file and appends the store's folder name, so
// "/data/app/file" gives "/data/app\CertificatesAndCRLs13". When the file path cannot be had, the
// bare folder name remains, a relative path. The result is cut to cbPath, which must be at least
// 1.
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
  // The record is cleared first, so each early or failed path leaves a valid "no proxy" record
  // with bUse 0.
  memset(p, 0, sizeof(*p));
  p->bAnonymous = 1;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config))
    return;
  // An automatic configuration URL wins over a fixed proxy when both are set.
  const WCHAR* pszText = config.lpszAutoConfigUrl != nullptr ? config.lpszAutoConfigUrl : config.lpszProxy;
  if (pszText != nullptr) {
    std::string text = WideToCp1251(pszText);
    // A text too long for the address field is dropped whole, because a shortened address would
    // name another host.
    if (!text.empty() && text.size() < sizeof(p->szAddress)) {
      p->bUse = 1;
      memcpy(p->szAddress, text.c_str(), text.size() + 1);
      std::string port = ProxyPort(text);
      memcpy(p->szPort, port.c_str(), port.size() + 1);
    }
  }
  // The call hands ownership of these strings to the caller, so all three are released, including
  // the bypass list that is not used here.
  for (LPWSTR psz : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass})
    if (psz != nullptr)
      GlobalFree(psz);
}

// Only the first call creates the objects and uses the location arguments. Later calls raise the
// count and load only if the basic groups are not already complete.
DWORD CASettingsInitialize(HKEY hRootKey, const char* pszPath, BOOL bUnused, const char* pszSettingsPath,
                           DWORD dwUnused, BOOL bSettingsFileMode) {
  (void)dwUnused;
  if (s_dwCASettingsRefCount != 0) {
    s_dwCASettingsRefCount++;
    return LoadSettings(FALSE);
  }
  TheSettingsCaches().pOCSPAccessInfoList = new OCSPAccessInfoList();
  TheSettingsCaches().pCASettings = new CASettings(hRootKey, pszPath, bUnused, pszSettingsPath, bSettingsFileMode);
  // The count must be set before the load, since LoadSettings refuses to run at zero. It stays at
  // 1 when that load fails, so the objects remain until CASettingsFinalize.
  s_dwCASettingsRefCount = 1;
  return LoadSettings(TRUE);
}

DWORD CASettingsFinalize() {
  // The zero test comes first, so a surplus call returns without wrapping the unsigned count.
  if (s_dwCASettingsRefCount == 0 || --s_dwCASettingsRefCount != 0)
    return 0;
  delete TheSettingsCaches().pCASettings;
  // The null pointer is what the other functions test to find that the library is not initialized.
  TheSettingsCaches().pCASettings = nullptr;
  delete TheSettingsCaches().pOCSPAccessInfoList;
  TheSettingsCaches().pOCSPAccessInfoList = nullptr;
  TheSettingsCaches().bBasicSettingsComplete = 0;
  // The caches are static and outlive the store object, so the passwords would otherwise stay in
  // memory after the last finalize.
  ov::SecureWipe(TheSettingsCaches().Proxy.szPassword, sizeof(TheSettingsCaches().Proxy.szPassword));
  ov::SecureWipe(TheSettingsCaches().LDAP.szPassword, sizeof(TheSettingsCaches().LDAP.szPassword));
  return 0;
}

// Returns 1 when not initialized, OV_ERROR_READ_SETTINGS when a basic group cannot be read, and
// otherwise 0. Failures of the other groups do not change the result; most of those groups fall
// back to defaults.
DWORD LoadSettings(BOOL bForce) {
  if (TheSettingsCaches().pCASettings == nullptr || s_dwCASettingsRefCount == 0)
    return 1;
  if (!bForce && TheSettingsCaches().bBasicSettingsComplete)
    return 0;
  CASettings& s = *TheSettingsCaches().pCASettings;
  // Cleared before reading, so a reload that fails cannot leave the flag of an earlier success
  // standing.
  TheSettingsCaches().bBasicSettingsComplete = 0;
  for (UINT& option : TheSettingsCaches().SignOptions)
    option = 1;
  TheSettingsCaches().bForceUseTSPFromSettings = 1;

  DWORD r = 0;
  // These are the five groups of OV_SETTINGS_BASIC. The chain stops at the first failure, so the
  // groups after it are not read and their caches are not refreshed.
  if (!s.GetFileStoreSettings(&TheSettingsCaches().FileStore) || !s.GetProxySettings(&TheSettingsCaches().Proxy) ||
      !s.GetTSPSettings(&TheSettingsCaches().TSP) || !s.GetOCSPSettings(&TheSettingsCaches().OCSP) ||
      !s.GetLDAPSettings(&TheSettingsCaches().LDAP)) {
    r = OV_ERROR_READ_SETTINGS;
    memset(&TheSettingsCaches().Mode, 0, sizeof(TheSettingsCaches().Mode));
  } else {
    TheSettingsCaches().bBasicSettingsComplete = 1;
    if (!s.GetModeSettings(&TheSettingsCaches().Mode))
      memset(&TheSettingsCaches().Mode, 0, sizeof(TheSettingsCaches().Mode));
  }

  if (!TheSettingsCaches().bBasicSettingsComplete || !s.GetCMPSettings(&TheSettingsCaches().CMP))
    memset(&TheSettingsCaches().CMP, 0, sizeof(TheSettingsCaches().CMP));
  // The flag is tested first, so without the basic groups the log group is not read at all. Its
  // fallback is not all zero: bSystem stays on.
  if (!TheSettingsCaches().bBasicSettingsComplete || !s.GetLogSettings(&TheSettingsCaches().Log)) {
    memset(&TheSettingsCaches().Log, 0, sizeof(TheSettingsCaches().Log));
    TheSettingsCaches().Log.bSystem = 1;
  }
  if (!TheSettingsCaches().bBasicSettingsComplete || !s.GetOCSPAccessInfoMode(&TheSettingsCaches().bOCSPAccessInfoMode))
    TheSettingsCaches().bOCSPAccessInfoMode = 0;

  TheSettingsCaches().pOCSPAccessInfoList->Clear();
  if (TheSettingsCaches().bOCSPAccessInfoMode)
    LoadResponders();

  s.GetMakePKeyPFXContainer(&TheSettingsCaches().MakePKeyPFXContainer);
  // The hook is called only for a stored nonzero value and only if one is installed; a stored zero
  // is not passed on.
  if (TheSettingsCaches().MakePKeyPFXContainer.bPresent && TheSettingsCaches().MakePKeyPFXContainer.bValue && TheRuntimeHooks().SetMakePFXContainer)
    TheRuntimeHooks().SetMakePFXContainer(TheSettingsCaches().MakePKeyPFXContainer.bValue);
  s.GetProxyType(&TheSettingsCaches().ProxyType);
  if (TheSettingsCaches().bBasicSettingsComplete)
    BuildSystemProxySettings(&TheSettingsCaches().SystemProxy);
  else
    TheSettingsCaches().SystemProxy.bUse = 0;
  if (!s.GetTSLSettings(&TheSettingsCaches().TSL))
    memset(&TheSettingsCaches().TSL, 0, sizeof(TheSettingsCaches().TSL));
  if (!s.GetTSLNationalURIBase(TheSettingsCaches().szTSLNationalURIBase,
                               sizeof(TheSettingsCaches().szTSLNationalURIBase)))
    TheSettingsCaches().szTSLNationalURIBase[0] = '\0';
  s.GetModeDT(&TheSettingsCaches().ModeDT);
  return r;
}

// Returns the mask of the groups actually read, a subset of dwMask: asking for 0x6 when only the
// proxy group can be read returns 0x2. It leaves bBasicSettingsComplete and the masks to the
// caller.
DWORD LoadSettingsGroups(DWORD dwMask) {
  if (TheSettingsCaches().pCASettings == nullptr)
    return 0;
  CASettings& s = *TheSettingsCaches().pCASettings;
  DWORD dwRead = 0;
  // Each group goes through a local record so that a failed read leaves the
  // cache as it was.
  auto load = [&](DWORD dwBit, auto& cache, auto read) {
    if ((dwMask & dwBit) == 0)
      return;
    // Starts from the cached value, so a field the reader does not touch keeps its present
    // content.
    auto local = cache;
    if (read(&local)) {
      cache = local;
      dwRead |= dwBit;
    }
    // The proxy and LDAP records carry passwords, so the stack copy is erased whether or not the
    // read succeeded.
    ov::SecureWipe(&local, sizeof(local));
  };
  load(OV_SETTINGS_FILE_STORE, TheSettingsCaches().FileStore, [&](FileStoreSettings* p) { return s.GetFileStoreSettings(p); });
  load(OV_SETTINGS_PROXY, TheSettingsCaches().Proxy, [&](ProxySettings* p) { return s.GetProxySettings(p); });
  load(OV_SETTINGS_TSP, TheSettingsCaches().TSP, [&](TSPSettings* p) { return s.GetTSPSettings(p); });
  load(OV_SETTINGS_OCSP, TheSettingsCaches().OCSP, [&](OCSPSettings* p) { return s.GetOCSPSettings(p); });
  load(OV_SETTINGS_LDAP, TheSettingsCaches().LDAP, [&](LDAPSettings* p) { return s.GetLDAPSettings(p); });
  load(OV_SETTINGS_MODE, TheSettingsCaches().Mode, [&](ModeSettings* p) { return s.GetModeSettings(p); });
  load(OV_SETTINGS_CMP, TheSettingsCaches().CMP, [&](CMPSettings* p) { return s.GetCMPSettings(p); });
  load(OV_SETTINGS_KEY_MEDIA, TheKeyMediaSettingsCache().Record, [&](KeyMediaSettings* p) { return ReadKeyMediaSettings(p); });
  load(OV_SETTINGS_OCSP_ACCESS_INFO_MODE, TheSettingsCaches().bOCSPAccessInfoMode,
       [&](UINT* p) { return s.GetOCSPAccessInfoMode(p); });
  if (dwMask & OV_SETTINGS_OCSP_ACCESS_INFO) {
    // Unlike the other groups, the list is cleared and filled in place, so a failure midway leaves
    // the responders read so far. Only reaching the end of the enumeration reports the group as
    // read.
    TheSettingsCaches().pOCSPAccessInfoList->Clear();
    OCSPAccessInfo info;
    DWORD r = 0;
    for (DWORD i = 0; (r = s.EnumOCSPAccessInfo(i, &info)) == 0; i++)
      TheSettingsCaches().pOCSPAccessInfoList->Add(&info);
    if (r == OV_ERROR_END_OF_ENUM)
      dwRead |= OV_SETTINGS_OCSP_ACCESS_INFO;
  }
  load(OV_SETTINGS_LOG, TheSettingsCaches().Log, [&](LogSettings* p) { return s.GetLogSettings(p); });
  load(OV_SETTINGS_TSL, TheSettingsCaches().TSL, [&](TSLSettings* p) { return s.GetTSLSettings(p); });
  if (dwRead & OV_SETTINGS_KEY_MEDIA)
    TheKeyMediaSettingsCache().bLoaded = 1;
  return dwRead;
}

BOOL IsBasicSettingsComplete() {
  const SettingsMasks& masks = TheSettingsMasks();
  // A group counts when its cache is filled, from the store or by an unsaved change: Loaded 0x1B
  // with Unsaved 0x04 gives 0x1F, which is complete.
  return ((masks.Loaded() | masks.Unsaved()) & OV_SETTINGS_BASIC) == OV_SETTINGS_BASIC;
}

// Returns TRUE only on the step from incomplete to complete, so a caller can act once on that
// change; a repeated call returns FALSE.
BOOL UpdateBasicSettingsComplete() {
  UINT bWas = TheSettingsCaches().bBasicSettingsComplete;
  TheSettingsCaches().bBasicSettingsComplete = IsBasicSettingsComplete() ? 1 : 0;
  return TheSettingsCaches().bBasicSettingsComplete && !bWas;
}

// Bit 0x2 of a present proxy type selects the system proxy: 3 does, 1 does not. The result points
// into the live cache, so a later load changes what it shows.
const ProxySettings* GetProxySettingsInUse() {
  if (TheSettingsCaches().ProxyType.bPresent && (TheSettingsCaches().ProxyType.dwValue & 0x2) != 0)
    return &TheSettingsCaches().SystemProxy;
  return &TheSettingsCaches().Proxy;
}

int CASettings::IsOnlineOCSPFirstMode() {
  // Works from the caches, not the store. The expiry time must be exactly 86400; 86399 or 86401
  // turns the mode off even with the other conditions met.
  return TheSettingsCaches().bBasicSettingsComplete && TheSettingsCaches().FileStore.dwExpireTime == 86400 && TheSettingsCaches().OCSP.bUse &&
         TheSettingsCaches().OCSP.bBeforeFStore && !TheSettingsCaches().Mode.bOffline;
}

DWORD ResetSettings() {
  if (TheSettingsCaches().pCASettings == nullptr)
    return 1;
  CASettings& s = *TheSettingsCaches().pCASettings;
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
  // The writes stop at the first failure, and those already made stay in the store.
  bool ok = s.SetFileStoreSettings(&fileStore) && s.SetProxySettings(&proxy) && s.SetTSPSettings(&tsp) &&
            s.SetOCSPSettings(&ocsp) && s.SetModeSettings(&mode) && s.SetCMPSettings(&cmp) &&
            s.SetLogSettings(&log) && s.SetOCSPAccessInfoMode(&bEnabled) && s.SetTSLSettings(&tsl) &&
            s.SetModeDT(&dt);
  for (UINT& option : TheSettingsCaches().SignOptions)
    option = 1;
  TheSettingsCaches().bForceUseTSPFromSettings = 1;
  if (!ok)
    return OV_ERROR_WRITE_SETTINGS;
  // Forced, because the caches still hold the old values and the complete flag would otherwise
  // skip the read.
  LoadSettings(TRUE);
  return 0;
}

DWORD CopySettingsTo(HKEY hTargetRoot, const char* pszTargetPrefix) {
  if (TheSettingsCaches().pCASettings == nullptr)
    return 1;
  return TheSettingsCaches().pCASettings->CopyTo(hTargetRoot, pszTargetPrefix) ? 0 : OV_ERROR_WRITE_SETTINGS;
}

// Only redirects the store object; the caches keep their values until the next load. A null or
// empty pszSettingsPath turns the separate settings path off.
DWORD CASettingsSetLocation(const char* pszSettingsPath, BOOL bKeepLocation, HKEY hRootKey, const char* pszPath) {
  if (TheSettingsCaches().pCASettings == nullptr)
    return 1;
  char szPath[OV_SETTINGS_PATH_SIZE] = "";
  if (bKeepLocation) {
    // Replaces the caller's root and path with the current ones, so only the settings path
    // changes.
    TheSettingsCaches().pCASettings->GetRoot(&hRootKey, szPath);
    pszPath = szPath;
  }
  BOOL bUseSettingsPath = pszSettingsPath != nullptr && *pszSettingsPath != '\0';
  TheSettingsCaches().pCASettings->SetLocation(hRootKey, pszPath, bUseSettingsPath, pszSettingsPath);
  return 0;
}

// Tries the roots in order under the unchanged path, takes the first whose basic groups load, and
// writes the resulting caches to the object's own root. With three roots, the first skipped and
// the second readable, the third is never tried.
DWORD AdoptSettings(const HKEY* phRoots, const BOOL* pbSkip, DWORD dwCount) {
  if (TheSettingsCaches().pCASettings == nullptr)
    return 1;
  CASettings& s = *TheSettingsCaches().pCASettings;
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
  // Must come before the writes, or they would go back to the root just read. It also runs when no
  // root could be loaded, so the object keeps its own root either way.
  s.SetRoot(hOwnRoot, szPath);
  if (!bAdopted)
    return OV_ERROR_READ_SETTINGS;
  bool ok = s.SetFileStoreSettings(&TheSettingsCaches().FileStore) && s.SetProxySettings(&TheSettingsCaches().Proxy) &&
            s.SetTSPSettings(&TheSettingsCaches().TSP) && s.SetOCSPSettings(&TheSettingsCaches().OCSP) &&
            s.SetLDAPSettings(&TheSettingsCaches().LDAP) && s.SetModeSettings(&TheSettingsCaches().Mode) &&
            s.SetCMPSettings(&TheSettingsCaches().CMP) && s.SetLogSettings(&TheSettingsCaches().Log) &&
            s.SetOCSPAccessInfoMode(&TheSettingsCaches().bOCSPAccessInfoMode) && s.SetMakePKeyPFXContainer(&TheSettingsCaches().MakePKeyPFXContainer) &&
            s.SetProxyType(&TheSettingsCaches().ProxyType) && s.SetTSLSettings(&TheSettingsCaches().TSL) && s.SetModeDT(&TheSettingsCaches().ModeDT);
  OCSPAccessInfo info;
  // Responders are stored one by one after the groups, and the first failed write ends the loop;
  // earlier writes are not undone.
  for (DWORD i = 0; ok && TheSettingsCaches().pOCSPAccessInfoList->Get(i, &info) == 0; i++)
    ok = s.SetOCSPAccessInfo(&info) != 0;
  return ok ? 0 : OV_ERROR_WRITE_SETTINGS;
}
