// The C interface to the settings groups: every export works on the caches
// and writes to the store only the groups named in "SaveSettings".

#include <cstring>

#include "frame/ExportGuard.h"
#include "frame/GUIDialogs.h"
#include "frame/FrameText.h"
#include "frame/LibraryState.h"
#include "frame/OperatorMessages.h"
#include "frame/RuntimeHooks.h"
#include "settings/SettingsStartup.h"

namespace {

// A null output pointer means that the caller does not want that value. Callers name T, as in
// Put<BOOL>, so that a field of another integer type converts instead of making the deduction of T
// ambiguous.
template <class T>
void Put(T* pOut, T value) {
  if (pOut != nullptr)
    *pOut = value;
}

// Copies the text with its terminator. No buffer size is passed, so a buffer that is not null must
// have room for the longest text its field can hold.
void PutText(char* pszOut, const char* pszText) {
  if (pszOut != nullptr)
    memcpy(pszOut, pszText, strlen(pszText) + 1);
}

// A text argument into a record field: null is empty; FALSE when too long.
bool Take(char* pszField, size_t cbField, const char* pszText) {
  return CopySettingsText(pszField, cbField, pszText) != 0;
}

// TakeAccount fills the server and the account of a proxy or directory
// record; a null password keeps the one in force (pszKept). False when a text
// does not fit; the password copy is wiped either way.
template <class T>
bool TakeAccount(T* p, const char* pszKept, const char* pszAddress, const char* pszPort, const char* pszUser,
                 const char* pszPassword) {
  // The password is gathered in a local buffer, so the record receives it only when the other
  // texts fit as well.
  char szPassword[sizeof(p->szPassword)];
  // The chain stops at the first text that does not fit, and later fields are then left as they
  // were. An empty password is not null, so it replaces the one in force with an empty one.
  bool ok = Take(szPassword, sizeof(szPassword), pszPassword != nullptr ? pszPassword : pszKept) &&
            Take(p->szAddress, sizeof(p->szAddress), pszAddress) && Take(p->szPort, sizeof(p->szPort), pszPort) &&
            Take(p->szUser, sizeof(p->szUser), pszUser);
  if (ok)
    memcpy(p->szPassword, szPassword, sizeof(szPassword));
  // Runs after success and failure alike, which is why the result is kept in a variable and not
  // returned earlier.
  ov::SecureWipe(szPassword, sizeof(szPassword));
  return ok;
}

// A responder's name names its own key: it must be given and must not hold
// the registry's separator, which would reach other keys.
bool TakeResponderName(OCSPAccessInfo* pInfo, const char* pszName) {
  // The copy turns a null name into an empty one, so the second test refuses both. A name such as
  // "a\b" fails the last test.
  return Take(pInfo->szName, sizeof(pInfo->szName), pszName) && pInfo->szName[0] != '\0' &&
         strchr(pInfo->szName, '\\') == nullptr;
}

// Read step of a Get export: from the cache while the group is unsaved,
// else from the store into the local record.
template <class T, class Read>
bool ReadGroup(DWORD dwBit, const T& cache, T* pLocal, Read read) {
  // An unsaved group has its current values only in the cache; reading the store here would bring
  // back older ones.
  if (TheSettingsMasks().IsUnsaved(dwBit)) {
    *pLocal = cache;
    return true;
  }
  // Without the settings object the read fails. The test comes first, so the read functions may
  // use pCASettings without checking it.
  return TheSettingsCaches().pCASettings != nullptr && read(pLocal) != 0;
}

// Store step of a Set export: 0, or 11 when the write failed; the bit moves
// between the loaded and unsaved masks.
template <class Write>
DWORD StoreGroup(DWORD dwBit, Write write) {
  // A missing settings object counts as a failed write. The write functions passed in rely on this
  // test and use pCASettings directly.
  return TheSettingsMasks().Store(dwBit, [&] { return TheSettingsCaches().pCASettings != nullptr && write(); });
}

// With no hook set there is nothing to call, and the refresh is skipped silently.
void RefreshFileStore() {
  if (TheRuntimeHooks().ReopenFileStore != nullptr)
    TheRuntimeHooks().ReopenFileStore();
}

// Recomputes completeness after a basic group changed; the store re-opens
// when the settings have just become complete (or always, for the store).
void AfterBasicSet(bool bFileStore) {
  // This call must come first, because the next line reads the completeness flag. When the
  // settings were complete already, a proxy change does not reopen the store, but a file store
  // change does.
  BOOL bBecame = UpdateBasicSettingsComplete();
  if (TheSettingsCaches().bBasicSettingsComplete && (bFileStore || bBecame))
    RefreshFileStore();
}

// Reports the message and returns the code it reported, so an export can fail in one statement.
DWORD ReadFailure(const char* pszMessage) {
  ReportError(pszMessage, OV_ERROR_READ_SETTINGS, FALSE);
  return OV_ERROR_READ_SETTINGS;
}

} // namespace

// Reads the group into a local record and then hands out the fields the caller asked for. A failed
// read returns before the first output is written, so the caller's variables keep their contents.
OV_EXPORT OVErrorCode OVGetFileStoreSettings(char* pszPath, BOOL* pbCheckCRLs, BOOL* pbAutoRefresh,
                                             BOOL* pbOnlyOwnCRLs, BOOL* pbFullAndDeltaCRLs,
                                             BOOL* pbAutoDownloadCRLs, BOOL* pbSaveLoadedCerts,
                                             DWORD* pdwExpireTime) {
  return SettingsExport([&]() -> DWORD {
    FileStoreSettings s = {};
    if (!ReadGroup(OV_SETTINGS_FILE_STORE, TheSettingsCaches().FileStore, &s,
                   [](FileStoreSettings* p) { return TheSettingsCaches().pCASettings->GetFileStoreSettings(p); }))
      return ReadFailure(OV_TEXT("Виникла помилка при отриманні параметрів файлового сховища"));
    PutText(pszPath, s.szPath);
    Put<BOOL>(pbCheckCRLs, s.bCheckCRLs);
    Put<BOOL>(pbAutoRefresh, s.bAutoRefresh);
    Put<BOOL>(pbOnlyOwnCRLs, s.bOnlyOwnCRLs);
    Put<BOOL>(pbFullAndDeltaCRLs, s.bFullAndDeltaCRLs);
    Put<BOOL>(pbAutoDownloadCRLs, s.bAutoDownloadCRLs);
    Put<BOOL>(pbSaveLoadedCerts, s.bSaveLoadedCerts);
    Put<DWORD>(pdwExpireTime, s.dwExpireTime);
    return 0;
  });
}

// Replaces the whole group: there is no way to leave one field as it was, so a caller who changes
// one value must pass the others again.
OV_EXPORT OVErrorCode OVSetFileStoreSettings(const char* pszPath, BOOL bCheckCRLs, BOOL bAutoRefresh,
                                             BOOL bOnlyOwnCRLs, BOOL bFullAndDeltaCRLs, BOOL bAutoDownloadCRLs,
                                             BOOL bSaveLoadedCerts, DWORD dwExpireTime) {
  return SettingsExport([&]() -> DWORD {
    FileStoreSettings s = {};
    // The checks come before the cache is touched, so a refused call changes nothing. An expiry
    // time equal to OV_MAX_EXPIRE_TIME is still accepted.
    if (!Take(s.szPath, sizeof(s.szPath), pszPath) || dwExpireTime > OV_MAX_EXPIRE_TIME)
      return OV_ERROR_BAD_PARAMETER;
    // Flags are reduced to 0 or 1, so a caller's 5 is kept as 1.
    s.bCheckCRLs = bCheckCRLs != 0;
    s.bAutoRefresh = bAutoRefresh != 0;
    s.bOnlyOwnCRLs = bOnlyOwnCRLs != 0;
    s.bFullAndDeltaCRLs = bFullAndDeltaCRLs != 0;
    s.bAutoDownloadCRLs = bAutoDownloadCRLs != 0;
    s.bSaveLoadedCerts = bSaveLoadedCerts != 0;
    s.dwExpireTime = dwExpireTime;
    // The cache takes the new values before the store step, so they are in force in this process
    // even when the write fails.
    TheSettingsCaches().FileStore = s;
    DWORD r = StoreGroup(OV_SETTINGS_FILE_STORE, [&] { return TheSettingsCaches().pCASettings->SetFileStoreSettings(&s); });
    // Runs whatever the store step returned, since the cache has changed either way; the caller
    // still gets the store's result.
    AfterBasicSet(true);
    return r;
  });
}

// The stored password never leaves the library: the output is emptied.
OV_EXPORT OVErrorCode OVGetProxySettings(BOOL* pbUse, BOOL* pbAnonymous, char* pszAddress, char* pszPort,
                                         char* pszUser, char* pszPassword, BOOL* pbSavePassword) {
  return SettingsExport([&]() -> DWORD {
    ProxySettings s = {};
    // The result is kept so that the password can be wiped before either way out.
    bool ok = ReadGroup(OV_SETTINGS_PROXY, TheSettingsCaches().Proxy, &s,
                        [](ProxySettings* p) { return TheSettingsCaches().pCASettings->GetProxySettings(p); });
    ov::SecureWipe(s.szPassword, sizeof(s.szPassword));
    if (!ok)
      return ReadFailure(OV_TEXT("Виникла помилка при отриманні параметрів Proxy-сервера"));
    Put<BOOL>(pbUse, s.bUse);
    Put<BOOL>(pbAnonymous, s.bAnonymous);
    PutText(pszAddress, s.szAddress);
    PutText(pszPort, s.szPort);
    PutText(pszUser, s.szUser);
    PutText(pszPassword, "");
    Put<BOOL>(pbSavePassword, s.bSavePassword);
    return 0;
  });
}

// A null password keeps the one in force, so that settings read back (with
// their password withheld) can be written again.
OV_EXPORT OVErrorCode OVSetProxySettings(BOOL bUse, BOOL bAnonymous, const char* pszAddress, const char* pszPort,
                                         const char* pszUser, const char* pszPassword, BOOL bSavePassword) {
  return SettingsExport([&]() -> DWORD {
    ProxySettings s = {};
    // The kept password comes from the cache, so the cache must not be overwritten before this
    // call.
    if (!TakeAccount(&s, TheSettingsCaches().Proxy.szPassword, pszAddress, pszPort, pszUser, pszPassword))
      return OV_ERROR_BAD_PARAMETER;
    s.bUse = bUse != 0;
    s.bAnonymous = bAnonymous != 0;
    s.bSavePassword = bSavePassword != 0;
    TheSettingsCaches().Proxy = s;
    DWORD r = StoreGroup(OV_SETTINGS_PROXY, [&] { return TheSettingsCaches().pCASettings->SetProxySettings(&s); });
    // The wipe has to follow the store step, whose write function reads this same record. The
    // cache keeps its own copy of the password for later calls.
    ov::SecureWipe(&s, sizeof(s));
    // Passing false means that the file store is reopened only if this change has just made the
    // basic settings complete.
    AfterBasicSet(false);
    return r;
  });
}

// A failed read is reported and returned as an error; the address and port come from the nested
// Server record.
OV_EXPORT OVErrorCode OVGetTSPSettings(BOOL* pbGetStamps, char* pszAddress, char* pszPort) {
  return SettingsExport([&]() -> DWORD {
    TSPSettings s = {};
    if (!ReadGroup(OV_SETTINGS_TSP, TheSettingsCaches().TSP, &s, [](TSPSettings* p) { return TheSettingsCaches().pCASettings->GetTSPSettings(p); }))
      return ReadFailure(OV_TEXT("Виникла помилка при отриманні параметрів TSP-сервера"));
    Put<BOOL>(pbGetStamps, s.bGetStamps);
    PutText(pszAddress, s.Server.szAddress);
    PutText(pszPort, s.Server.szPort);
    return 0;
  });
}

// A null address or port is taken as empty. Both texts are checked before the cached group is
// replaced.
OV_EXPORT OVErrorCode OVSetTSPSettings(BOOL bGetStamps, const char* pszAddress, const char* pszPort) {
  return SettingsExport([&]() -> DWORD {
    TSPSettings s = {};
    if (!Take(s.Server.szAddress, sizeof(s.Server.szAddress), pszAddress) ||
        !Take(s.Server.szPort, sizeof(s.Server.szPort), pszPort))
      return OV_ERROR_BAD_PARAMETER;
    s.bGetStamps = bGetStamps != 0;
    TheSettingsCaches().TSP = s;
    DWORD r = StoreGroup(OV_SETTINGS_TSP, [&] { return TheSettingsCaches().pCASettings->SetTSPSettings(&s); });
    AfterBasicSet(false);
    return r;
  });
}

OV_EXPORT OVErrorCode OVGetOCSPSettings(BOOL* pbUse, BOOL* pbBeforeStore, char* pszAddress, char* pszPort) {
  return SettingsExport([&]() -> DWORD {
    OCSPSettings s = {};
    // While the OCSP group is unsaved the answer comes from the cache, so a caller sees its own
    // last change even if that was not written.
    if (!ReadGroup(OV_SETTINGS_OCSP, TheSettingsCaches().OCSP, &s,
                   [](OCSPSettings* p) { return TheSettingsCaches().pCASettings->GetOCSPSettings(p); }))
      return ReadFailure(OV_TEXT("Виникла помилка при отриманні параметрів OCSP-сервера"));
    Put<BOOL>(pbUse, s.bUse);
    Put<BOOL>(pbBeforeStore, s.bBeforeFStore);
    PutText(pszAddress, s.Server.szAddress);
    PutText(pszPort, s.Server.szPort);
    return 0;
  });
}

// Each call sets all four values, and bBeforeStore lands in the field bBeforeFStore.
OV_EXPORT OVErrorCode OVSetOCSPSettings(BOOL bUse, BOOL bBeforeStore, const char* pszAddress, const char* pszPort) {
  return SettingsExport([&]() -> DWORD {
    OCSPSettings s = {};
    if (!Take(s.Server.szAddress, sizeof(s.Server.szAddress), pszAddress) ||
        !Take(s.Server.szPort, sizeof(s.Server.szPort), pszPort))
      return OV_ERROR_BAD_PARAMETER;
    s.bUse = bUse != 0;
    s.bBeforeFStore = bBeforeStore != 0;
    // The cache comes first and the store second, and AfterBasicSet follows both because it judges
    // the changed settings.
    TheSettingsCaches().OCSP = s;
    DWORD r = StoreGroup(OV_SETTINGS_OCSP, [&] { return TheSettingsCaches().pCASettings->SetOCSPSettings(&s); });
    AfterBasicSet(false);
    return r;
  });
}

// As for the proxy: the stored password is withheld.
OV_EXPORT OVErrorCode OVGetLDAPSettings(BOOL* pbUse, char* pszAddress, char* pszPort, BOOL* pbAnonymous,
                                        char* pszUser, char* pszPassword) {
  return SettingsExport([&]() -> DWORD {
    LDAPSettings s = {};
    bool ok = ReadGroup(OV_SETTINGS_LDAP, TheSettingsCaches().LDAP, &s,
                        [](LDAPSettings* p) { return TheSettingsCaches().pCASettings->GetLDAPSettings(p); });
    // The password is cleared before the result is looked at, so a failed read leaves none in the
    // local record either.
    ov::SecureWipe(s.szPassword, sizeof(s.szPassword));
    if (!ok)
      return ReadFailure(OV_TEXT("Виникла помилка при отриманні параметрів LDAP-сервера"));
    Put<BOOL>(pbUse, s.bUse);
    PutText(pszAddress, s.szAddress);
    PutText(pszPort, s.szPort);
    Put<BOOL>(pbAnonymous, s.bAnonimous);
    PutText(pszUser, s.szUser);
    PutText(pszPassword, "");
    return 0;
  });
}

OV_EXPORT OVErrorCode OVSetLDAPSettings(BOOL bUse, const char* pszAddress, const char* pszPort, BOOL bAnonymous,
                                        const char* pszUser, const char* pszPassword) {
  return SettingsExport([&]() -> DWORD {
    LDAPSettings s = {};
    // A null password means the cached LDAP password, so a caller can change the address alone
    // without knowing it.
    if (!TakeAccount(&s, TheSettingsCaches().LDAP.szPassword, pszAddress, pszPort, pszUser, pszPassword))
      return OV_ERROR_BAD_PARAMETER;
    s.bUse = bUse != 0;
    s.bAnonimous = bAnonymous != 0;
    // The lookup flag has no argument of its own and follows the use flag.
    s.bLookupCert = s.bUse;
    TheSettingsCaches().LDAP = s;
    DWORD r = StoreGroup(OV_SETTINGS_LDAP, [&] { return TheSettingsCaches().pCASettings->SetLDAPSettings(&s); });
    // The record is wiped only after the store step has read it.
    ov::SecureWipe(&s, sizeof(s));
    AfterBasicSet(false);
    return r;
  });
}

OV_EXPORT OVErrorCode OVGetModeSettings(BOOL* pbOffline) {
  return SettingsExport([&]() -> DWORD {
    ModeSettings s = {};
    // A failed read is not an error here: the record is cleared and the caller is told that the
    // library is not offline, with a result of 0.
    if (!ReadGroup(OV_SETTINGS_MODE, TheSettingsCaches().Mode, &s,
                   [](ModeSettings* p) { return TheSettingsCaches().pCASettings->GetModeSettings(p); }))
      memset(&s, 0, sizeof(s));
    Put<BOOL>(pbOffline, s.bOffline);
    return 0;
  });
}

// The mode takes part in the completeness check like the server groups, so this change can also
// cause the file store to be reopened.
OV_EXPORT OVErrorCode OVSetModeSettings(BOOL bOffline) {
  return SettingsExport([&]() -> DWORD {
    ModeSettings s = {};
    s.bOffline = bOffline != 0;
    TheSettingsCaches().Mode = s;
    DWORD r = StoreGroup(OV_SETTINGS_MODE, [&] { return TheSettingsCaches().pCASettings->SetModeSettings(&s); });
    AfterBasicSet(false);
    return r;
  });
}

OV_EXPORT OVErrorCode OVGetCMPSettings(BOOL* pbUse, char* pszAddress, char* pszPort, char* pszCommonName) {
  return SettingsExport([&]() -> DWORD {
    CMPSettings s = {};
    // Clearing the record on failure drops whatever a partial read may have left, so the caller
    // gets zero flags and empty texts with a result of 0.
    if (!ReadGroup(OV_SETTINGS_CMP, TheSettingsCaches().CMP, &s, [](CMPSettings* p) { return TheSettingsCaches().pCASettings->GetCMPSettings(p); }))
      memset(&s, 0, sizeof(s));
    Put<BOOL>(pbUse, s.bUse);
    PutText(pszAddress, s.Server.szAddress);
    PutText(pszPort, s.Server.szPort);
    PutText(pszCommonName, s.szCommonName);
    return 0;
  });
}

OV_EXPORT OVErrorCode OVSetCMPSettings(BOOL bUse, const char* pszAddress, const char* pszPort,
                                       const char* pszCommonName) {
  return SettingsExport([&]() -> DWORD {
    CMPSettings s = {};
    // Any one text that is too long refuses the whole call before the cache changes; null texts
    // become empty.
    if (!Take(s.Server.szAddress, sizeof(s.Server.szAddress), pszAddress) ||
        !Take(s.Server.szPort, sizeof(s.Server.szPort), pszPort) ||
        !Take(s.szCommonName, sizeof(s.szCommonName), pszCommonName))
      return OV_ERROR_BAD_PARAMETER;
    s.bUse = bUse != 0;
    TheSettingsCaches().CMP = s;
    DWORD r = StoreGroup(OV_SETTINGS_CMP, [&] { return TheSettingsCaches().pCASettings->SetCMPSettings(&s); });
    AfterBasicSet(false);
    return r;
  });
}

OV_EXPORT OVErrorCode OVGetOCSPAccessInfoModeSettings(BOOL* pbEnabled) {
  return SettingsExport([&]() -> DWORD {
    UINT b = 0;
    // The group is a single number rather than a record, but it goes through the same choice
    // between cache and store. An unreadable value is given as off.
    if (!ReadGroup(OV_SETTINGS_OCSP_ACCESS_INFO_MODE, TheSettingsCaches().bOCSPAccessInfoMode, &b,
                   [](UINT* p) { return TheSettingsCaches().pCASettings->GetOCSPAccessInfoMode(p); }))
      b = 0;
    Put<BOOL>(pbEnabled, b);
    return 0;
  });
}

// Does not call AfterBasicSet, so it neither recomputes completeness nor reopens the file store.
OV_EXPORT OVErrorCode OVSetOCSPAccessInfoModeSettings(BOOL bEnabled) {
  return SettingsExport([&]() -> DWORD {
    UINT b = bEnabled != 0;
    TheSettingsCaches().bOCSPAccessInfoMode = b;
    return StoreGroup(OV_SETTINGS_OCSP_ACCESS_INFO_MODE, [&] { return TheSettingsCaches().pCASettings->SetOCSPAccessInfoMode(&b); });
  });
}

// Gives one responder per index. A caller raises dwIndex until the end code comes back.
OV_EXPORT OVErrorCode OVEnumOCSPAccessInfoSettings(DWORD dwIndex, char* pszName, char* pszAddress, char* pszPort) {
  return SettingsExport([&]() -> DWORD {
    OCSPAccessInfo info = {};
    DWORD r;
    // An unsaved list is read from memory and a saved one from the store. Without the source that
    // applies, the result is 1.
    if (TheSettingsMasks().IsUnsaved(OV_SETTINGS_OCSP_ACCESS_INFO))
      r = TheSettingsCaches().pOCSPAccessInfoList != nullptr ? TheSettingsCaches().pOCSPAccessInfoList->Get(dwIndex, &info) : 1;
    else
      r = TheSettingsCaches().pCASettings != nullptr ? TheSettingsCaches().pCASettings->EnumOCSPAccessInfo(dwIndex, &info) : 1;
    // The end of the list is the normal way to finish, so it is returned without an error message
    // and before any output is written.
    if (r == OV_ERROR_END_OF_ENUM)
      return r;
    if (r != 0) {
      ReportError(OV_TEXT("Виникла помилка при отриманні параметрів доступу до OCSP-сервера"), r, FALSE);
      return r;
    }
    PutText(pszName, info.szName);
    PutText(pszAddress, info.Server.szAddress);
    PutText(pszPort, info.Server.szPort);
    return 0;
  });
}

OV_EXPORT OVErrorCode OVGetOCSPAccessInfoSettings(const char* pszName, char* pszAddress, char* pszPort) {
  return SettingsExport([&]() -> DWORD {
    OCSPAccessInfo info = {};
    // The flags say which fields of the record are filled in; for a lookup that is the name alone.
    info.dwFlags = OV_OCSP_ACCESS_NAME;
    bool ok = TakeResponderName(&info, pszName);
    // A refused name skips the lookup and ends as a read error, whereas the Set and Delete exports
    // answer it with a bad parameter.
    if (ok) {
      // Both sources fill in the same record, which already holds the name to look for.
      if (TheSettingsMasks().IsUnsaved(OV_SETTINGS_OCSP_ACCESS_INFO))
        ok = TheSettingsCaches().pOCSPAccessInfoList != nullptr && TheSettingsCaches().pOCSPAccessInfoList->Find(&info);
      else
        ok = TheSettingsCaches().pCASettings != nullptr && TheSettingsCaches().pCASettings->GetOCSPAccessInfo(&info);
    }
    if (!ok)
      return ReadFailure(OV_TEXT("Виникла помилка при отриманні параметрів доступу до OCSP-сервера"));
    PutText(pszAddress, info.Server.szAddress);
    PutText(pszPort, info.Server.szPort);
    return 0;
  });
}

OV_EXPORT OVErrorCode OVSetOCSPAccessInfoSettings(const char* pszName, const char* pszAddress, const char* pszPort) {
  return SettingsExport([&]() -> DWORD {
    OCSPAccessInfo info = {};
    // All three fields are marked as filled, since the call gives the complete entry for that
    // responder.
    info.dwFlags = OV_OCSP_ACCESS_NAME | OV_OCSP_ACCESS_ADDRESS | OV_OCSP_ACCESS_PORT;
    if (!TakeResponderName(&info, pszName) || !Take(info.Server.szAddress, sizeof(info.Server.szAddress), pszAddress) ||
        !Take(info.Server.szPort, sizeof(info.Server.szPort), pszPort))
      return OV_ERROR_BAD_PARAMETER;
    // The list in memory is updated first. If that fails the store is not touched, and the result
    // is a memory error.
    if (TheSettingsCaches().pOCSPAccessInfoList == nullptr || !TheSettingsCaches().pOCSPAccessInfoList->SetByName(&info))
      return OV_ERROR_MEMORY;
    // Only the entry just given is written, not the whole list.
    return StoreGroup(OV_SETTINGS_OCSP_ACCESS_INFO, [&] { return TheSettingsCaches().pCASettings->SetOCSPAccessInfo(&info); });
  });
}

OV_EXPORT OVErrorCode OVDeleteOCSPAccessInfoSettings(const char* pszName) {
  return SettingsExport([&]() -> DWORD {
    OCSPAccessInfo info = {};
    info.dwFlags = OV_OCSP_ACCESS_NAME;
    if (!TakeResponderName(&info, pszName))
      return OV_ERROR_BAD_PARAMETER;
    // A missing list is not an error, and the outcome of this removal is not looked at; the
    // caller's result comes from the store step.
    if (TheSettingsCaches().pOCSPAccessInfoList != nullptr)
      TheSettingsCaches().pOCSPAccessInfoList->DeleteByName(info.szName);
    // The record carries the name and its flag, which tell the store which entry to delete.
    return StoreGroup(OV_SETTINGS_OCSP_ACCESS_INFO, [&] { return TheSettingsCaches().pCASettings->DeleteOCSPAccessInfo(&info); });
  });
}

OV_EXPORT OVErrorCode OVGetTSLSettings(BOOL* pbUseTSL, BOOL* pbAutoDownloadTSL, char* pszTSLAddress) {
  return SettingsExport([&]() -> DWORD {
    TSLSettings s = {};
    // As with the CMP settings, a failed read gives zero flags and an empty address without an
    // error.
    if (!ReadGroup(OV_SETTINGS_TSL, TheSettingsCaches().TSL, &s, [](TSLSettings* p) { return TheSettingsCaches().pCASettings->GetTSLSettings(p); }))
      memset(&s, 0, sizeof(s));
    Put<BOOL>(pbUseTSL, s.bUseTSL);
    Put<BOOL>(pbAutoDownloadTSL, s.bAutoDownloadTSL);
    PutText(pszTSLAddress, s.szTSLAddress);
    return 0;
  });
}

OV_EXPORT OVErrorCode OVSetTSLSettings(BOOL bUseTSL, BOOL bAutoDownloadTSL, const char* pszTSLAddress) {
  return SettingsExport([&]() -> DWORD {
    TSLSettings s = {};
    // Null is tested separately because Take would accept it as an empty text. An empty string
    // still passes, so the address can be cleared on purpose.
    if (pszTSLAddress == nullptr || !Take(s.szTSLAddress, sizeof(s.szTSLAddress), pszTSLAddress)) {
      ReportError(OV_TEXT("Виникла помилка при встановленні параметрів довірчого списку"), OV_ERROR_BAD_PARAMETER,
                  FALSE);
      return OV_ERROR_BAD_PARAMETER;
    }
    s.bUseTSL = bUseTSL != 0;
    s.bAutoDownloadTSL = bAutoDownloadTSL != 0;
    TheSettingsCaches().TSL = s;
    // The result of the store step is returned at once: this group does not take part in the
    // completeness of the basic settings.
    return StoreGroup(OV_SETTINGS_TSL, [&] { return TheSettingsCaches().pCASettings->SetTSLSettings(&s); });
  });
}

OV_EXPORT OVErrorCode OVGetLogSettings(BOOL* pbSystem, BOOL* pbReportAgent, char* pszAddress, char* pszPort,
                                       BOOL* pbOnlyErrors) {
  return SettingsExport([&]() -> DWORD {
    LogSettings s = {};
    // A failed read is not reported; the system log is then shown as off and the call returns 0.
    if (!ReadGroup(OV_SETTINGS_LOG, TheSettingsCaches().Log, &s, [](LogSettings* p) { return TheSettingsCaches().pCASettings->GetLogSettings(p); }))
      s.bSystem = 0;
    Put<BOOL>(pbSystem, s.bSystem);
    Put<BOOL>(pbReportAgent, s.bReportAgent);
    PutText(pszAddress, s.Server.szAddress);
    PutText(pszPort, s.Server.szPort);
    Put<BOOL>(pbOnlyErrors, s.bOnlyErrors);
    return 0;
  });
}

OV_EXPORT OVErrorCode OVSetLogSettings(BOOL bSystem, BOOL bReportAgent, const char* pszAddress, const char* pszPort,
                                       BOOL bOnlyErrors) {
  return SettingsExport([&]() -> DWORD {
    LogSettings s = {};
    // Both texts must be given, though either may be empty. The null tests come first because Take
    // alone would let a null through.
    if (pszAddress == nullptr || pszPort == nullptr ||
        !Take(s.Server.szAddress, sizeof(s.Server.szAddress), pszAddress) ||
        !Take(s.Server.szPort, sizeof(s.Server.szPort), pszPort)) {
      ReportError(OV_TEXT("Виникла помилка при встановленні параметрів логування"), OV_ERROR_BAD_PARAMETER, FALSE);
      return OV_ERROR_BAD_PARAMETER;
    }
    s.bSystem = bSystem != 0;
    s.bReportAgent = bReportAgent != 0;
    s.bOnlyErrors = bOnlyErrors != 0;
    // The cached group is replaced only after both texts have passed, so a refused call keeps the
    // earlier log settings.
    TheSettingsCaches().Log = s;
    return StoreGroup(OV_SETTINGS_LOG, [&] { return TheSettingsCaches().pCASettings->SetLogSettings(&s); });
  });
}

// Lets the user edit the settings in a dialog, then reloads the caches from the store and reopens
// the file store. It returns nothing, so a failure shows only as a reported error.
OV_EXPORT void OVSetSettings(void) {
  OVGuardVoid([] {
    if (!OVCheckInitialized())
      return;
    // A dialog supplied through the hook takes the place of the built-in one.
    DWORD r = TheRuntimeHooks().ShowSettingsDialog != nullptr ? TheRuntimeHooks().ShowSettingsDialog(0)
                                                           : ShowSettingsDialog(0, nullptr, nullptr);
    // Cancelling is not an error: the caches and the file store stay as they were, and nothing is
    // reported.
    if (r == OV_ERROR_CANCELED)
      return;
    if (r != 0) {
      ReportError(OV_TEXT("Виникла помилка при відображенні діалогу з параметрами роботи"), r, FALSE);
      return;
    }
    // Taken only after the dialog has closed, so the lock taken here is not held while the user is
    // editing.
    SettingsLock lock;
    // When LoadSettings succeeds, every group is loaded and the mask is what the group loader
    // returns. When it fails, the basic groups are left out of that load, but their bits are still
    // added to the loaded mask.
    TheSettingsMasks().SetLoaded(LoadSettings(TRUE) != 0
                                     ? LoadSettingsGroups(OV_SETTINGS_ALL)
                                     : (LoadSettingsGroups(OV_SETTINGS_ALL & ~OV_SETTINGS_BASIC) | OV_SETTINGS_BASIC));
    // Reopened without asking about completeness, unlike AfterBasicSet, because any of the
    // reloaded groups may have changed.
    RefreshFileStore();
  });
}

// Answers TRUE both when the library is not initialized and when the basic settings are
// incomplete, so a caller cannot tell the two apart from the result.
OV_EXPORT BOOL OVDoesNeedSetSettings(void) {
  return OVGuardValue<BOOL>(TRUE, []() -> BOOL {
    if (!OVCheckInitialized())
      return TRUE;
    // The flag is read under the settings lock, which is taken only once the library is known to
    // be initialized.
    SettingsLock lock;
    return TheSettingsCaches().bBasicSettingsComplete ? FALSE : TRUE;
  });
}
