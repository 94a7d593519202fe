/*
 * Owns the certificate, CRL and trusted-list stores and controls their life through a reference
 * count. The first initialise creates them unopened, an open reads the settings and opens all
 * three, and the last finalise destroys them. Count, open flag, store pointers and cached options
 * sit behind one recursive lock, while settings are read before that lock is taken. Opening,
 * closing and refreshing need a prior initialise and otherwise return the not-initialised error.
 */
#include "certificates/FileStoreStartup.h"

#include <string.h>

#include <mutex>
#include <string>

#include "certificates/CertificateStatusCache.h"
#include "certificates/FSCRLs.h"
#include "certificates/FSCertificates.h"
#include "certificates/FSTSLs.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/LibraryState.h"
#include "frame/OutsideLibraries.h"
#include "frame/RuntimeHooks.h"
#include "ovsign.h"
#include "providers/ProviderStartup.h"

namespace {

// Stores opened in memory only, without a directory.
const DWORD kCertificatesWithoutDirectory = 0x1000;
// This flag also keeps the trusted-list store off the directory, since OpenLocked gives both
// stores the same path.
const DWORD kCRLsWithoutDirectory = 0x2000;
const DWORD kMaxOCSPResponseExpireTime = 2400;

// The count and the open flag are read through load(), which lets Initialized and Opened run as
// early checks without the lock.
FileStoreState s_FileStoreState;
FileStoreEnvironment s_Environment = {};

// Guards the count, the stores' pointers, the flags and the cached values.
// Recursive: a full refresh closes and opens under one hold.
std::recursive_mutex s_FacadeLock;
using FacadeHold = std::lock_guard<std::recursive_mutex>;

FSCertificates* s_pFSCertificates = nullptr;
FSCRLs* s_pFSCRLs = nullptr;
FSTSLs* s_pFSTSLs = nullptr;
// The formats object the stores were made over; without one (a start with a
// stand-in formats component) the stores cannot read files and never open.
SPKIFormats* s_pFormats = nullptr;
// Non-null exactly while the LDAP library is held loaded here; finalising uses it to decide
// whether to unload.
void* s_pDirectoryClient = nullptr;
BOOL s_bCertificateDialogs = FALSE;
BOOL s_bCertStoreNoDirectory = FALSE;
BOOL s_bCRLStoreNoDirectory = FALSE;
// Neither initialising nor finalising resets this value or the sign-time flag below, so both
// outlast a restart of the stores.
DWORD s_dwOCSPResponseExpireTime = 0;
BOOL s_bCheckCertChainOnSignTime = FALSE;

bool Initialized() {
  return s_FileStoreState.dwRefCount.load() != 0;
}

bool Opened() {
  return s_FileStoreState.bOpened.load() != 0;
}

// CreateFolderChain creates each missing level of the path (which ends in a
// separator); a failure other than "exists" stops it, and the stores then
// report their own failures.
void CreateFolderChain(const std::string& path) {
  // For "/data/certs/" the leading separator is skipped, then "/data" and "/data/certs" are tried
  // in turn. Text after the last separator would not be created, which is why OpenLocked appends
  // one first.
  for (size_t i = 0; i < path.size(); i++) {
    if (path[i] != '/' && path[i] != '\\')
      continue;
    if (i == 0)
      continue;
    const std::string level = path.substr(0, i);
    const DWORD attributes = GetFileAttributes(level.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      continue;
    // "Already exists" is accepted because the level may have appeared after the attribute test.
    if (!CreateDirectory(level.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return;
  }
}

// The hook reports success as 1, the reverse of the DWORD result it wraps, where 0 is success.
int SetCalculateFingerprintsHook(UINT bValue) {
  return FileStoreSetCalculateFingerprints(bValue) == 0;
}

// The caller must hold the lock and have checked that the stores exist, as the pointers are used
// untested.
void StopWatchersLocked() {
  s_pFSCertificates->StopWatcher();
  s_pFSCRLs->StopWatcher();
  s_pFSTSLs->StopWatcher();
}


} // namespace

FileStoreState& TheFileStoreState() {
  return s_FileStoreState;
}

FileStoreEnvironment& TheFileStoreEnvironment() {
  return s_Environment;
}

DWORD FileStoreInitialize(DWORD dwFlags) {
  FacadeHold hold(s_FacadeLock);
  // Later calls add to the count and ignore their flags; the first caller's choices stay in force.
  // Each successful call needs its own FileStoreFinalize.
  if (s_FileStoreState.dwRefCount.load() != 0) {
    s_FileStoreState.dwRefCount++;
    return 0;
  }
  SPKIFormats* pFormats = ThePKIFormats();
  s_pFormats = pFormats;
  s_pFSCertificates = new FSCertificates(pFormats);
  s_pFSCRLs = new FSCRLs(pFormats);
  s_pFSTSLs = new FSTSLs(pFormats, ProviderFacades::International());
  if ((dwFlags & OV_INIT_LDAP) != 0 && LoadLDAPLibrary()) {
    // A missing directory client does not fail the start. The library is unloaded at once so that
    // its load stays balanced.
    if (LDAPLibraryGetInterface(&s_pDirectoryClient) == 0 || s_pDirectoryClient == nullptr) {
      s_pDirectoryClient = nullptr;
      UnloadLDAPLibrary();
    }
  }
  s_bCertificateDialogs = (dwFlags & OV_INIT_CERTIFICATE_DIALOGS) != 0;
  s_bCertStoreNoDirectory = (dwFlags & kCertificatesWithoutDirectory) != 0;
  s_bCRLStoreNoDirectory = (dwFlags & kCRLsWithoutDirectory) != 0;
  TheRuntimeHooks().SetCalculateFingerprints = SetCalculateFingerprintsHook;
  // Set last, so an unlocked Initialized() turns true after the pointers and flags are in place.
  s_FileStoreState.dwRefCount = 1;
  return 0;
}

void FileStoreFinalize() {
  FacadeHold hold(s_FacadeLock);
  // A count of 0 returns before the decrement and so cannot wrap. From 2 it drops to 1 and the
  // stores stay; from 1 it reaches 0 and teardown follows.
  if (s_FileStoreState.dwRefCount.load() == 0 || --s_FileStoreState.dwRefCount != 0)
    return;
  if (s_pDirectoryClient != nullptr) {
    s_pDirectoryClient = nullptr;
    UnloadLDAPLibrary();
  }
  // The hook is cleared only if it is still this one, leaving a replacement set by other code
  // alone.
  if (TheRuntimeHooks().SetCalculateFingerprints == SetCalculateFingerprintsHook)
    TheRuntimeHooks().SetCalculateFingerprints = nullptr;
  s_FileStoreState.bOpened = 0;
  // Destruction closes each store and joins its watcher.
  delete s_pFSTSLs;
  delete s_pFSCRLs;
  delete s_pFSCertificates;
  s_pFSTSLs = nullptr;
  s_pFSCRLs = nullptr;
  s_pFSCertificates = nullptr;
  s_pFormats = nullptr;
  DestroyCertificateStatusCache();
}

namespace {

// ReadSettings runs before the facade's lock is taken: the settings exports
// call the facade under the settings lock, so the two are never nested the
// other way round.
DWORD ReadSettings(FileStoreSettingsCopy* pSettings) {
  if (s_Environment.LoadFileStoreSettings == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  const DWORD r = s_Environment.LoadFileStoreSettings(pSettings);
  // Termination is forced because OpenLocked builds a string from this array.
  pSettings->szPath[sizeof(pSettings->szPath) - 1] = '\0';
  return r;
}

// OpenLocked: the opening steps, with the facade's lock held.
DWORD OpenLocked(DWORD dwSettingsResult, const FileStoreSettingsCopy& settings) {
  // These tests repeat those of FileStoreOpen because another thread may have finalised or opened
  // the stores while the settings were being read. Stores already open count as success even when
  // that read failed.
  if (!Initialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (Opened())
    return 0;
  if (dwSettingsResult != 0)
    return dwSettingsResult;
  if (s_pFormats == nullptr)
    return OV_ERROR_FILE_STORE;
  std::string path = settings.szPath;
  // "C:\store" becomes "C:\store\", so its last level is created too. An empty path stays empty
  // and gives the stores a null directory.
  if (!path.empty()) {
    if (path.back() != '/' && path.back() != '\\')
      path += '\\';
    CreateFolderChain(path);
  }
  const char* pszDirectory = path.empty() ? nullptr : path.c_str();
  if (s_pFSCertificates->Open(s_bCertStoreNoDirectory ? nullptr : pszDirectory, settings.bAutoRefresh, TRUE) != 0)
    return OV_ERROR_FILE_STORE;
  const char* pszCRLDirectory = s_bCRLStoreNoDirectory ? nullptr : pszDirectory;
  if (s_pFSCRLs->Open(pszCRLDirectory, settings.bAutoRefresh, TRUE) != 0)
    return OV_ERROR_FILE_STORE;
  s_pFSTSLs->SetExpireInterval(settings.dwExpireTime);
  if (s_pFSTSLs->Open(pszCRLDirectory, settings.bAutoRefresh, TRUE) != 0)
    return OV_ERROR_FILE_STORE;
  s_pFSCertificates->SetStatusCheckInterval(settings.dwExpireTime);
  // Set after all three stores have opened; a failure on the way leaves the flag at 0.
  s_FileStoreState.bOpened = 1;
  return 0;
}

DWORD CloseLocked() {
  if (!Initialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (!Opened())
    return OV_ERROR_FILE_STORE;
  s_pFSCertificates->Close();
  s_pFSCRLs->Close();
  s_pFSTSLs->Close();
  s_FileStoreState.bOpened = 0;
  return 0;
}

} // namespace

DWORD FileStoreOpen() {
  if (!Initialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (Opened())
    return 0;
  // The settings are read with the lock free, and their result is passed on for OpenLocked to
  // judge under the lock.
  FileStoreSettingsCopy settings = {};
  const DWORD r = ReadSettings(&settings);
  FacadeHold hold(s_FacadeLock);
  return OpenLocked(r, settings);
}

DWORD FileStoreClose() {
  FacadeHold hold(s_FacadeLock);
  return CloseLocked();
}

DWORD FileStoreRefresh(BOOL bReopen) {
  if (!Initialized())
    return OV_ERROR_NOT_INITIALIZED;
  FileStoreSettingsCopy settings = {};
  const DWORD r = ReadSettings(&settings);
  FacadeHold hold(s_FacadeLock);
  if (!Initialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (bReopen) {
    // The result is ignored, so a full refresh also opens stores that were closed. If the opening
    // then fails, they are not marked open.
    CloseLocked();
    return OpenLocked(r, settings);
  }
  if (!Opened())
    return OV_ERROR_FILE_STORE;
  // A failed settings read does not stop a light refresh; it goes on with automatic refresh off.
  const BOOL bAutoRefresh = r == 0 && settings.bAutoRefresh;
  if (s_pFSCertificates->Open(nullptr, bAutoRefresh, FALSE) != 0 || s_pFSCRLs->Open(nullptr, bAutoRefresh, FALSE) != 0 ||
      s_pFSTSLs->Open(nullptr, bAutoRefresh, FALSE) != 0)
    return OV_ERROR_FILE_STORE;
  return 0;
}

void FileStoreStopWatchers() {
  FacadeHold hold(s_FacadeLock);
  if (!Initialized())
    return;
  // Works on initialised stores whether open or not, and leaves the open flag unchanged.
  StopWatchersLocked();
  s_pFSCertificates->ForgetDirectory();
  s_pFSCRLs->ForgetDirectory();
  s_pFSTSLs->ForgetDirectory();
}

void FileStoreDetach() {
  FacadeHold hold(s_FacadeLock);
  // Unlike FileStoreStopWatchers, this acts on open stores alone and lets them keep their
  // directories.
  if (Initialized() && Opened())
    StopWatchersLocked();
}

void SetCertificateDialogs(BOOL bAllowed) {
  FacadeHold hold(s_FacadeLock);
  s_bCertificateDialogs = bAllowed;
}

BOOL GetCertificateDialogs() {
  FacadeHold hold(s_FacadeLock);
  return s_bCertificateDialogs;
}

DWORD FileStoreSetCalculateFingerprints(BOOL bCalculate) {
  FacadeHold hold(s_FacadeLock);
  if (!Initialized())
    return OV_ERROR_NOT_INITIALIZED;
  // The open test comes first, so the store is not asked while closed.
  if (!Opened() || s_pFSCertificates->SetCalculateFingerprints(bCalculate) != 0)
    return OV_ERROR_FILE_STORE;
  return 0;
}

DWORD SetOCSPResponseExpireTime(DWORD dwSeconds) {
  // Accepts 0 to 2400 inclusive; a refused value leaves the former one in place.
  if (dwSeconds > kMaxOCSPResponseExpireTime)
    return OV_ERROR_BAD_PARAMETER;
  FacadeHold hold(s_FacadeLock);
  s_dwOCSPResponseExpireTime = dwSeconds;
  return 0;
}

DWORD GetOCSPResponseExpireTime() {
  FacadeHold hold(s_FacadeLock);
  return s_dwOCSPResponseExpireTime;
}

void SetCheckCertChainOnSignTime(BOOL bCheck) {
  FacadeHold hold(s_FacadeLock);
  s_bCheckCertChainOnSignTime = bCheck;
}

BOOL GetCheckCertChainOnSignTime() {
  FacadeHold hold(s_FacadeLock);
  return s_bCheckCertChainOnSignTime;
}

// This getter and the two below return null before the first initialise and after the last
// finalise. The lock covers reading the pointer, not its later use, so a caller must hold its own
// initialise count while working with the store, and must not delete it.
FSCertificates* TheStoreCertificates() {
  FacadeHold hold(s_FacadeLock);
  return s_pFSCertificates;
}

FSCRLs* TheStoreCRLs() {
  FacadeHold hold(s_FacadeLock);
  return s_pFSCRLs;
}

FSTSLs* TheStoreTSLs() {
  FacadeHold hold(s_FacadeLock);
  return s_pFSTSLs;
}
