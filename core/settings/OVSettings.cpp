// ov: own unit (file-local names shared with other files)
#include "settings/OVSettings.h"

#include <cstring>
#include <memory>
#include <new>

#include "RegTransaction.h"
#include "ScopedDirectory.h"

#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/LibraryState.h"
#include "frame/OperatorMessages.h"
#include "frame/RuntimeHooks.h"
#include "settings/RuntimeParameters.h"
#include "settings/SettingsMasks.h"
#include "settings/SettingsStartup.h"

namespace {

// In-memory copy of the key-medium record. bLoaded tells whether Record may be served without
// reading the registry again.
KeyMediaSettingsCache s_KeyMediaSettingsCache;

// Exists between the first OVSettingsInitialize and the last OVSettingsFinalize; the functions
// below treat null as not initialised and fail.
OVSettings* s_pOVSettings = nullptr;

DWORD s_dwOVSettingsRefCount = 0;
const char kKeyMedia[] = "KeyMedia";
const char kStorage[] = "Storage";

} // namespace

KeyMediaSettingsCache& TheKeyMediaSettingsCache() {
  return s_KeyMediaSettingsCache;
}

// As CASettings does: the registry is reached from the settings directory
// unless the working directory must not change.
class OVSettings::DirectorySwitch : public ov::ScopedDirectory {
 public:
  // Switches only when the object works through s_RegInterface and directory changes are allowed;
  // otherwise the object does nothing. Methods declare it first, so it outlives the registry work
  // that follows.
  explicit DirectorySwitch(const OVSettings& s) {
    if (!s.m_bForbidChdir && s.GetTable() == &s_RegInterface)
      Switch(s.GetRegFilePath());
  }
};

OVSettings::OVSettings(BOOL bUseSettingsPath, const char* pszSettingsPath, BOOL bForbidChdir)
    : BaseSettings(bUseSettingsPath, pszSettingsPath), m_bForbidChdir(bForbidChdir ? 1 : 0) {}

// A null root becomes the local-machine key of the table in use: the system one for
// s_RegInterface, the table's own hLocalMachine otherwise. A null or empty path becomes the
// default signing path.
int OVSettings::SetRoot(HKEY hRootKey, const char* pszPath) {
  if (hRootKey == nullptr)
    hRootKey = GetTable() == &s_RegInterface ? HKEY_LOCAL_MACHINE : GetTable()->hLocalMachine;
  SetBaseRegKey(hRootKey, pszPath != nullptr && *pszPath != '\0' ? pszPath : OV_DEFAULT_SIGN_SETTINGS_PATH);
  return 1;
}

int OVSettings::GetRoot(HKEY* phRootKey, char* pszPath) {
  GetBaseRegKey(phRootKey, pszPath);
  return 1;
}

// Writes the record as one transaction. The caller's record is changed on the way: the password is
// cut at 64 characters, and protection is switched off when the password is empty.
// SaveKeyMediaSettings passes the cache record itself, so these changes show up in the cache too.
int OVSettings::SetKeyMediaSettings(KeyMediaSettings* p) {
  DirectorySwitch directory(*this);
  RegTransaction transaction;
  p->szPassword[64] = '\0';
  p->bProtectPassword = p->bProtectPassword && p->szPassword[0] != '\0' ? 1 : 0;
  int ok = SetDWORD(kKeyMedia, "SourceType", p->dwSourceType);
  // The &= form still runs each later write after a failure, while a single zero result keeps ok
  // at zero for Commit.
  ok &= SetBOOL(kKeyMedia, "ShowErrors", p->bShowErrors);
  ok &= SetDWORD(kKeyMedia, "Type", p->dwType);
  ok &= SetDWORD(kKeyMedia, "Device", p->dwDevice);
  // Stored beside the password because GetKeyMediaSettings needs it to choose between the
  // protected and the plain reader.
  ok &= SetBOOL(kKeyMedia, "ProtectPassword", p->bProtectPassword);
  ok &= p->bProtectPassword ? SetProtectedString(kKeyMedia, "Password", p->szPassword)
                            : SetString(kKeyMedia, "Password", p->szPassword);
  return transaction.Commit(ok);
}

// Stops at the first value that can't be read and returns 0 with the record partly filled, so
// callers must not use it then. ReadKeyMediaSettings reads into a local record for this reason.
int OVSettings::GetKeyMediaSettings(KeyMediaSettings* p) {
  DirectorySwitch directory(*this);
  memset(p, 0, sizeof(*p));
  int b = 0;
  if (!GetDWORD(kKeyMedia, "SourceType", &p->dwSourceType) || !GetBOOL(kKeyMedia, "ShowErrors", &b))
    return 0;
  p->bShowErrors = b;
  if (!GetDWORD(kKeyMedia, "Type", &p->dwType) || !GetDWORD(kKeyMedia, "Device", &p->dwDevice) ||
      !GetBOOL(kKeyMedia, "ProtectPassword", &b))
    return 0;
  p->bProtectPassword = b;
  return p->bProtectPassword ? GetProtectedString(kKeyMedia, "Password", p->szPassword, 64)
                             : GetString(kKeyMedia, "Password", p->szPassword, 64);
}

int OVSettings::SetStorageParameter(const StorageParameter* p) {
  DirectorySwitch directory(*this);
  return p->bProtected ? SetProtectedString(kStorage, p->szName, p->szValue)
                       : SetString(kStorage, p->szName, p->szValue);
}

// The caller fills in szName and bProtected first; bProtected chooses the reader, and the value
// comes back in the same record.
int OVSettings::GetStorageParameter(StorageParameter* p) {
  DirectorySwitch directory(*this);
  return p->bProtected ? GetProtectedString(kStorage, p->szName, p->szValue, 32767)
                       : GetString(kStorage, p->szName, p->szValue, 32767);
}

// Counts its callers. The first call creates the object; later calls ignore their arguments and
// only retry the key-medium load if it has not succeeded yet. The result is TRUE even when that
// load fails, so bLoaded is what tells whether the cache holds stored settings.
BOOL OVSettingsInitialize(HKEY hRootKey, const char* pszPath, BOOL bUseSettingsPath, const char* pszSettingsPath,
                          BOOL bForbidChdir) {
  if (s_dwOVSettingsRefCount != 0) {
    s_dwOVSettingsRefCount++;
    if (!TheKeyMediaSettingsCache().bLoaded)
      ReloadKeyMediaSettings(TRUE);
    return TRUE;
  }
  auto* p = new OVSettings(bUseSettingsPath, pszSettingsPath, bForbidChdir);
  p->SetRegKeyEx(hRootKey, pszPath, bUseSettingsPath, pszSettingsPath);
  p->SetRoot(hRootKey, pszPath);
  // Must be set before the reload below, which gives up at once while the pointer is null.
  s_pOVSettings = p;
  s_dwOVSettingsRefCount = 1;
  ReloadKeyMediaSettings(TRUE);
  return TRUE;
}

// Copies a protected value into a buffer of cbValue bytes, cutting it if needed: with cbValue 16,
// a value of 40 characters yields its first 15 and a terminator. An empty value counts as failure,
// and on failure the output is left untouched.
BOOL ReadProtectedStorageParameter(const char* pszName, char* pszValue, size_t cbValue) {
  if (s_pOVSettings == nullptr || pszName == nullptr || pszValue == nullptr || cbValue == 0)
    return FALSE;
  // The record is kept on the heap because its value buffer is large: reads ask for up to 32767.
  std::unique_ptr<StorageParameter> p(new StorageParameter());
  p->bProtected = 1;
  if (!CopySettingsText(p->szName, sizeof(p->szName), pszName))
    return FALSE;
  const bool ok = s_pOVSettings->GetStorageParameter(p.get()) != 0 && p->szValue[0] != '\0';
  if (ok) {
    const size_t n = strnlen(p->szValue, cbValue - 1);
    memcpy(pszValue, p->szValue, n);
    pszValue[n] = '\0';
  }
  // Runs after success and failure alike, since the buffer may hold the secret in plain form.
  ov::SecureWipe(p->szValue, sizeof(p->szValue));
  return ok ? TRUE : FALSE;
}

// Undoes one OVSettingsInitialize. After two initialisations the first call only lowers the count
// from 2 to 1, and the second deletes the object. A call at count zero changes nothing.
BOOL OVSettingsFinalize() {
  if (s_dwOVSettingsRefCount != 0 && --s_dwOVSettingsRefCount == 0) {
    delete s_pOVSettings;
    s_pOVSettings = nullptr;
    // The cached record holds the password in plain form, so it is wiped along with the object's
    // end, and bLoaded is cleared because the record is now blank.
    ov::SecureWipe(&TheKeyMediaSettingsCache().Record, sizeof(TheKeyMediaSettingsCache().Record));
    TheKeyMediaSettingsCache().bLoaded = 0;
  }
  return TRUE;
}

BOOL ReadKeyMediaSettings(KeyMediaSettings* p) {
  if (s_pOVSettings == nullptr)
    return FALSE;
  KeyMediaSettings read;
  BOOL ok = s_pOVSettings->GetKeyMediaSettings(&read) ? TRUE : FALSE;
  // The caller's record is written only after a complete read. ReloadKeyMediaSettings passes the
  // cache record here, so a failed read leaves the earlier contents in place.
  if (ok)
    memcpy(p, &read, sizeof(read));
  ov::SecureWipe(&read, sizeof(read));
  return ok;
}

// Without bForce a loaded cache is kept as it is. A failed read sets bLoaded to 0 but does not
// clear the record.
BOOL ReloadKeyMediaSettings(BOOL bForce) {
  if (s_pOVSettings == nullptr)
    return FALSE;
  if (!bForce && TheKeyMediaSettingsCache().bLoaded)
    return TRUE;
  TheKeyMediaSettingsCache().bLoaded = ReadKeyMediaSettings(&TheKeyMediaSettingsCache().Record) ? 1 : 0;
  return TheKeyMediaSettingsCache().bLoaded;
}

BOOL SaveKeyMediaSettings() {
  if (s_pOVSettings == nullptr)
    return FALSE;
  if (!s_pOVSettings->SetKeyMediaSettings(&TheKeyMediaSettingsCache().Record))
    return FALSE;
  TheKeyMediaSettingsCache().bLoaded = 1;
  return TRUE;
}

// Defaults are source type 1, error display following the current UI mode, and zero or empty for
// the rest. They stay in the cache record even if the save fails.
void SaveDefaultKeyMediaSettings() {
  memset(&TheKeyMediaSettingsCache().Record, 0, sizeof(TheKeyMediaSettingsCache().Record));
  TheKeyMediaSettingsCache().Record.dwSourceType = 1;
  TheKeyMediaSettingsCache().Record.bShowErrors = TheLibraryState().UIMode();
  SaveKeyMediaSettings();
}

BOOL OVSettingsSetLocation(const char* pszSettingsPath, BOOL bKeepLocation, HKEY hRootKey, const char* pszPath) {
  if (s_pOVSettings == nullptr)
    return FALSE;
  char szPath[OV_SETTINGS_PATH_SIZE] = "";
  // The present root and path are fetched before SetRegKeyEx and then passed back in, replacing
  // the caller's hRootKey and pszPath. Only the settings file path changes in this case.
  if (bKeepLocation) {
    s_pOVSettings->GetRoot(&hRootKey, szPath);
    pszPath = szPath;
  }
  BOOL bUseSettingsPath = pszSettingsPath != nullptr && *pszSettingsPath != '\0';
  s_pOVSettings->SetRegKeyEx(hRootKey, pszPath, bUseSettingsPath, pszSettingsPath);
  s_pOVSettings->SetRoot(hRootKey, pszPath);
  return TRUE;
}

// ---- Exports ---------------------------------------------------------------

namespace {

// Without bWrite the change stays in the cache only.
DWORD StoreKeyMedia(BOOL bWrite, BOOL bReloadAfter) {
  SettingsMasks& masks = TheSettingsMasks();
  if (!bWrite) {
    // The unsaved mark makes OVGetPrivateKeyMediaSettings answer from the cache instead of the
    // registry, where the old values still stand.
    masks.MarkUnsaved(OV_SETTINGS_KEY_MEDIA);
    return 0;
  }
  bool bWritten = false;
  // Store decides whether the lambda runs; bWritten reports an actual write, and only then is
  // there something to read back.
  DWORD r = masks.Store(OV_SETTINGS_KEY_MEDIA, [] { return SaveKeyMediaSettings() != FALSE; }, &bWritten);
  if (bWritten && bReloadAfter)
    ReloadKeyMediaSettings(TRUE);
  return r;
}

DWORD SetKeyMedia(DWORD dwSourceType, BOOL bShowErrors, DWORD dwTypeIndex, DWORD dwDevIndex, const char* pszPassword,
                  BOOL bWrite, BOOL bReloadAfter) {
  KeyMediaSettings s = {};
  // A null password keeps the one in force (it is never handed out).
  const char* pszText = pszPassword != nullptr ? pszPassword : TheKeyMediaSettingsCache().Record.szPassword;
  // Copying into the local record comes before the cache is overwritten, because pszText may point
  // into that cache. A refused text returns here with the cache unchanged.
  if (!CopySettingsText(s.szPassword, sizeof(s.szPassword), pszText))
    return OV_ERROR_BAD_PARAMETER;
  s.dwSourceType = dwSourceType;
  s.bShowErrors = bShowErrors != 0;
  s.dwType = dwTypeIndex;
  s.dwDevice = dwDevIndex;
  // Protection follows from the password alone: a non-empty one is stored protected, an empty one
  // plain.
  s.bProtectPassword = s.szPassword[0] != '\0';
  memcpy(&TheKeyMediaSettingsCache().Record, &s, sizeof(s));
  ov::SecureWipe(&s, sizeof(s));
  // The record now counts as loaded, so an unforced reload will not replace it with the stored
  // values.
  TheKeyMediaSettingsCache().bLoaded = 1;
  return StoreKeyMedia(bWrite, bReloadAfter);
}

} // namespace

// The stored password is withheld: the password output is emptied.
OV_EXPORT OVErrorCode OVGetPrivateKeyMediaSettings(DWORD* pdwSourceType, BOOL* pbShowErrors, DWORD* pdwTypeIndex,
                                                   DWORD* pdwDevIndex, char* pszPassword) {
  return SettingsExport([&]() -> DWORD {
    KeyMediaSettings s = {};
    // Settings changed only in the cache are copied from there; otherwise the stored ones are read
    // afresh. The comma expression copies the record and then yields true.
    bool ok = TheSettingsMasks().IsUnsaved(OV_SETTINGS_KEY_MEDIA) ? (memcpy(&s, &TheKeyMediaSettingsCache().Record, sizeof(s)), true)
                                                            : ReadKeyMediaSettings(&s) != FALSE;
    // Wiped before the result is checked, so neither the error path nor the outputs below can
    // carry the password. Each output pointer may be null.
    ov::SecureWipe(s.szPassword, sizeof(s.szPassword));
    if (!ok) {
      ReportError(OV_TEXT("Виникла помилка при отриманні параметрів носія ключової інформації"),
                  OV_ERROR_READ_SETTINGS, FALSE);
      return OV_ERROR_READ_SETTINGS;
    }
    if (pdwSourceType != nullptr)
      *pdwSourceType = s.dwSourceType;
    if (pbShowErrors != nullptr)
      *pbShowErrors = s.bShowErrors;
    if (pdwTypeIndex != nullptr)
      *pdwTypeIndex = s.dwType;
    if (pdwDevIndex != nullptr)
      *pdwDevIndex = s.dwDevice;
    if (pszPassword != nullptr)
      pszPassword[0] = '\0';
    return 0;
  });
}

OV_EXPORT OVErrorCode OVSetPrivateKeyMediaSettings(DWORD dwSourceType, BOOL bShowErrors, DWORD dwTypeIndex,
                                                   DWORD dwDevIndex, const char* pszPassword) {
  return SettingsExport([&]() -> DWORD {
    // Writes through to the registry and does not read back afterwards.
    return SetKeyMedia(dwSourceType, bShowErrors, dwTypeIndex, dwDevIndex, pszPassword, TRUE, FALSE);
  });
}

OV_EXPORT OVErrorCode OVSetPrivateKeyMediaSettingsProtected(DWORD dwSourceType, BOOL bShowErrors, DWORD dwTypeIndex,
                                                            DWORD dwDevIndex, const char* pszPassword,
                                                            BOOL bCacheOnly) {
  return SettingsExport([&]() -> DWORD {
    // With bCacheOnly set, bWrite is 0: the record changes in memory, the group is marked unsaved
    // and nothing is written. With it clear, the settings are written and then reloaded.
    return SetKeyMedia(dwSourceType, bShowErrors, dwTypeIndex, dwDevIndex, pszPassword, !bCacheOnly, TRUE);
  });
}

OV_EXPORT OVErrorCode OVGetStorageParameter(BOOL bProtected, const char* pszName, char* pszValue) {
  return SettingsExport([&]() -> DWORD {
    const char* pszMessage = OV_TEXT("Виникла помилка при отриманні параметру з сховища");
    std::unique_ptr<StorageParameter> p(new StorageParameter());
    if (pszName == nullptr || !CopySettingsText(p->szName, sizeof(p->szName), pszName)) {
      ReportError(pszMessage, OV_ERROR_BAD_PARAMETER, FALSE);
      return OV_ERROR_BAD_PARAMETER;
    }
    p->bProtected = bProtected != 0;
    bool ok = s_pOVSettings != nullptr && s_pOVSettings->GetStorageParameter(p.get());
    // No buffer size is passed in, so pszValue must have room for the whole value and its
    // terminator: "abc" copies 4 bytes.
    if (ok && pszValue != nullptr)
      memcpy(pszValue, p->szValue, strnlen(p->szValue, sizeof(p->szValue) - 1) + 1);
    ov::SecureWipe(p->szValue, sizeof(p->szValue));
    if (!ok) {
      ReportError(pszMessage, OV_ERROR_READ_SETTINGS, FALSE);
      return OV_ERROR_READ_SETTINGS;
    }
    return 0;
  });
}

OV_EXPORT OVErrorCode OVSetStorageParameter(BOOL bProtected, const char* pszName, const char* pszValue) {
  return SettingsExport([&]() -> DWORD {
    const char* pszMessage = OV_TEXT("Виникла помилка при записі параметру до сховища");
    std::unique_ptr<StorageParameter> p(new StorageParameter());
    // Name and value are both checked before the settings object is touched, so a refused text
    // writes nothing.
    if (pszName == nullptr || !CopySettingsText(p->szName, sizeof(p->szName), pszName) ||
        !CopySettingsText(p->szValue, sizeof(p->szValue), pszValue)) {
      ReportError(pszMessage, OV_ERROR_BAD_PARAMETER, FALSE);
      return OV_ERROR_BAD_PARAMETER;
    }
    p->bProtected = bProtected != 0;
    bool ok = s_pOVSettings != nullptr && s_pOVSettings->SetStorageParameter(p.get());
    ov::SecureWipe(p->szValue, sizeof(p->szValue));
    if (!ok) {
      ReportError(pszMessage, OV_ERROR_READ_SETTINGS, FALSE);
      return OV_ERROR_READ_SETTINGS;
    }
    return 0;
  });
}

// Needs no initialisation: before OVInitialize it only chooses the location.
// A refused call (a path that does not fit, an unknown root kind) changes
// nothing.
OV_EXPORT OVErrorCode OVSetSettingsFilePathEx(const char* pszSettingsPath, DWORD dwRootKind, const char* pszRegPath) {
  return OVGuard([&]() -> DWORD {
    char szSettingsPath[OV_PATH_SIZE] = "";
    char szRegPath[OV_PATH_SIZE] = "";
    // Both texts are checked before any state changes, so a bad registry path is refused even with
    // kind 3, where it would not be applied.
    if (dwRootKind > 3 || !CopySettingsText(szSettingsPath, sizeof(szSettingsPath), pszSettingsPath) ||
        !CopySettingsText(szRegPath, sizeof(szRegPath), pszRegPath))
      return OV_ERROR_BAD_PARAMETER;
    SettingsLock lock;
    // A null path keeps the remembered one, while an empty string replaces it with an empty path.
    if (pszSettingsPath != nullptr)
      TheLibraryState().SetSettingsFilePath(szSettingsPath);
    // Kind 3 keeps the location remembered for OVInitialize as it is: taking
    // the library object's own path there would send the next start's group
    // settings below "Libraries\Sign".
    BOOL bKeep = dwRootKind == 3;
    if (!bKeep) {
      HKEY hRootKey = dwRootKind == 1 ? HKEY_LOCAL_MACHINE : dwRootKind == 2 ? HKEY_CURRENT_USER : nullptr;
      TheLibraryState().SetSettingsRegistry(hRootKey, szRegPath);
    }
    const LibraryState& library = TheLibraryState();
    if (!library.Initialized())
      return 0;
    DWORD r = CASettingsSetLocation(library.SettingsFilePath(), bKeep, library.SettingsRootKey(),
                                    library.SettingsRegPath());
    if (r != 0)
      return r;
    // If the move or the reload fails, defaults are saved, so the cache record is filled before
    // the next step reads bShowErrors from it.
    if (!OVSettingsSetLocation(library.SettingsFilePath(), bKeep, library.SettingsRootKey(),
                               library.SettingsRegPath()) ||
        !ReloadKeyMediaSettings(TRUE))
      SaveDefaultKeyMediaSettings();
    // The UI mode follows the record just loaded. After a fallback to defaults it keeps its value,
    // because those took bShowErrors from the UI mode.
    TheLibraryState().SetUIMode(TheKeyMediaSettingsCache().Record.bShowErrors);
    ApplyUIModeFlag(TheLibraryState().UIMode());
    SettingsMasks& masks = TheSettingsMasks();
    // Cache-only changes are dropped here; otherwise getters would go on answering from the cache
    // instead of the new location.
    masks.ForgetUnsaved();
    masks.SetLoaded(LoadSettingsGroups(OV_SETTINGS_ALL));
    masks.SetToSave(OV_SETTINGS_ALL);
    // Evaluated after the groups are loaded, so it describes the new location; the file store is
    // reopened only if the basic settings are complete and a hook is set.
    TheSettingsCaches().bBasicSettingsComplete = IsBasicSettingsComplete() ? 1 : 0;
    if (TheSettingsCaches().bBasicSettingsComplete && TheRuntimeHooks().ReopenFileStore != nullptr)
      TheRuntimeHooks().ReopenFileStore();
    return 0;
  });
}

OV_EXPORT OVErrorCode OVSetSettingsFilePath(const char* pszSettingsPath) {
  // Kind 3 leaves the registry root and path as they are.
  return OVSetSettingsFilePathEx(pszSettingsPath, 3, nullptr);
}

OV_EXPORT OVErrorCode OVSetSettingsRegPath(DWORD dwRootKind, const char* pszRegPath) {
  // The null path leaves the remembered settings file path as it is.
  return OVSetSettingsFilePathEx(nullptr, dwRootKind, pszRegPath);
}
