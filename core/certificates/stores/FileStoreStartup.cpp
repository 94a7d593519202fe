// ov: own unit (file-local names shared with other files)
#include "certificates/stores/FileStoreStartup.h"

#include <string.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "certificates/CertificateStatusCache.h"
#include "certificates/stores/FSCRLs.h"
#include "certificates/stores/FSCertificates.h"
#include "certificates/stores/FSTSLs.h"
#include "dirclient/DirectoryClient.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/SPKIFormatsGuard.h"
#include "frame/LibraryState.h"
#include "frame/OutsideLibraries.h"
#include "frame/RuntimeHooks.h"
#include "ovsign.h"
#include "providers/ProviderStartup.h"
#include "settings/RuntimeParameters.h"

namespace {

// Stores opened in memory only, without a directory.
const DWORD kCertificatesWithoutDirectory = 0x1000;
// This bit also covers the trusted lists: OpenLocked passes one directory pointer to both the CRL
// store and the TSL store.
const DWORD kCRLsWithoutDirectory = 0x2000;
// The bound is inclusive: 2400 is stored and 2401 is refused.
const DWORD kMaxOCSPResponseExpireTime = 2400;

// Constant initialisation puts this in place before any constructor-time code runs, so the
// settings reader installed from another unit's static initialiser is not wiped afterwards.
FileStoreEnvironment s_Environment = {};

// Guards the count, the stores' pointers, the flags and the cached values.
// Recursive: a full refresh closes and opens under one hold.
std::recursive_mutex s_FacadeLock;
using FacadeHold = std::lock_guard<std::recursive_mutex>;

// The three stores are created together by the first start and deleted together by the last
// finalise, so code that holds the lock tests Initialized() and then uses them without null
// checks.
FSCertificates* s_pFSCertificates = nullptr;
FSCRLs* s_pFSCRLs = nullptr;
FSTSLs* s_pFSTSLs = nullptr;
// The formats object the stores were made over; without one (a start with a
// stand-in formats component) the stores cannot read files and never open.
SPKIFormats* s_pFormats = nullptr;
// Non-null only while the LDAP library is loaded through this facade; FileStoreFinalize uses it to
// decide whether there is a library to unload.
IDirectoryClient* s_pDirectoryClient = nullptr;
// Zero without a client. It gates CancelSearches, which clients below kDirectoryCancelVersion are
// not asked to run.
DWORD s_dwDirectoryClientVersion = 0;
// Overwritten from the flags by the first FileStoreInitialize, so a value set before that start is
// lost.
BOOL s_bCertificateDialogs = FALSE;
BOOL s_bCertStoreNoDirectory = FALSE;
BOOL s_bCRLStoreNoDirectory = FALSE;
// Finalising does not reset this value or the sign-time flag below; both carry over into a later
// start.
DWORD s_dwOCSPResponseExpireTime = 0;
BOOL s_bCheckCertChainOnSignTime = FALSE;

// Can be asked without the lock as a quick exit, but the answer holds only while the lock is held,
// because another thread may finalise in between.
bool Initialized() {
  return TheFileStoreState().dwRefCount.load() != 0;
}


// This is the facade's own flag, not a question to the stores. FileStoreRefreshState brings it
// back in line when they were changed from elsewhere.
bool Opened() {
  return TheFileStoreState().bOpened.load() != 0;
}

// CreateFolderChain creates each missing level of the path (which ends in a
// separator); a failure other than "exists" stops it, and the stores then
// report their own failures.
void CreateFolderChain(const std::string& path) {
  // Each separator ends one level: "C:\a\b\" yields "C:", "C:\a" and "C:\a\b". Without the closing
  // separator the last level would not be created.
  for (size_t i = 0; i < path.size(); i++) {
    if (path[i] != '/' && path[i] != '\\')
      continue;
    // A leading separator would give an empty level name.
    if (i == 0)
      continue;
    const std::string level = path.substr(0, i);
    // Existing directories, a drive such as "C:" among them, are passed over without trying to
    // create them.
    const DWORD attributes = GetFileAttributes(level.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      continue;
    // Another process may create the level between the attribute check and this call, so "already
    // exists" counts as success.
    if (!CreateDirectory(level.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return;
  }
}

// The hook's convention is the reverse of the facade's: success (0) becomes 1 and any error code
// becomes 0.
int SetCalculateFingerprintsHook(UINT bValue) {
  return FileStoreSetCalculateFingerprints(bValue) == 0;
}

// The caller holds the lock and has checked Initialized(), since the pointers are used without a
// test.
void StopWatchersLocked() {
  s_pFSCertificates->StopWatcher();
  s_pFSCRLs->StopWatcher();
  s_pFSTSLs->StopWatcher();
}


} // namespace

FileStoreEnvironment& TheFileStoreEnvironment() {
  return s_Environment;
}

// Only the call that raises the count from zero creates anything. Later calls add a reference, and
// their flags have no effect.
DWORD FileStoreInitialize(DWORD dwFlags) {
  FacadeHold hold(s_FacadeLock);
  if (TheFileStoreState().dwRefCount.load() != 0) {
    TheFileStoreState().dwRefCount++;
    return 0;
  }
  // May be null. The stores are still created then, and OpenLocked refuses to open them.
  SPKIFormats* pFormats = ThePKIFormats();
  s_pFormats = pFormats;
  s_pFSCertificates = new FSCertificates(pFormats);
  s_pFSCRLs = new FSCRLs(pFormats);
  s_pFSTSLs = new FSTSLs(pFormats, ProviderFacades::International(), ParseTSLThroughXMLLibrary);
  // The library is loaded only when the flag asks for it. A failed load skips the block, and the
  // start still succeeds.
  if ((dwFlags & OV_INIT_LDAP) != 0 && LoadLDAPLibrary()) {
    void* pClient = nullptr;
    // This call reports success as nonzero, unlike the store calls. The unload balances the load
    // above when no usable client came back.
    if (LDAPLibraryGetInterface(&pClient) == 0 || pClient == nullptr) {
      UnloadLDAPLibrary();
    } else {
      s_pDirectoryClient = static_cast<IDirectoryClient*>(pClient);
      s_dwDirectoryClientVersion = GetLDAPInterfaceVersion();
      // Its answer does not matter: a client that cannot start fails its
      // searches later.
      s_pDirectoryClient->Initialize(static_cast<ISPKIFormats*>(pFormats));
      // A library still loaded from an earlier start may have been cancelled.
      if (s_dwDirectoryClientVersion >= kDirectoryCancelVersion)
        s_pDirectoryClient->CancelSearches(FALSE);
    }
  }
  s_bCertificateDialogs = (dwFlags & OV_INIT_CERTIFICATE_DIALOGS) != 0;
  s_bCertStoreNoDirectory = (dwFlags & kCertificatesWithoutDirectory) != 0;
  s_bCRLStoreNoDirectory = (dwFlags & kCRLsWithoutDirectory) != 0;
  // The hook leads back into the certificate store, so it is installed after the stores exist and
  // taken out before they are deleted.
  TheRuntimeHooks().SetCalculateFingerprints = SetCalculateFingerprintsHook;
  // Set last, because Initialized() is also read without the lock: a thread that sees a nonzero
  // count must find the stores already made.
  TheFileStoreState().dwRefCount = 1;
  return 0;
}

void FileStoreFinalize() {
  FacadeHold hold(s_FacadeLock);
  // The zero test comes first so that a surplus call cannot wrap the unsigned count. With a count
  // of 2 this leaves 1 and returns; with 1 it reaches 0 and the teardown runs.
  if (TheFileStoreState().dwRefCount.load() == 0 || --TheFileStoreState().dwRefCount != 0)
    return;
  // The client's code lives in the LDAP library, so the client is finalised and forgotten before
  // the library is unloaded.
  if (s_pDirectoryClient != nullptr) {
    s_pDirectoryClient->Finalize();
    s_pDirectoryClient = nullptr;
    s_dwDirectoryClientVersion = 0;
    UnloadLDAPLibrary();
  }
  // Cleared only if the entry is still this facade's own, so a hook put there by someone else
  // stays.
  if (TheRuntimeHooks().SetCalculateFingerprints == SetCalculateFingerprintsHook)
    TheRuntimeHooks().SetCalculateFingerprints = nullptr;
  TheFileStoreState().bOpened = 0;
  // Destruction closes each store and joins its watcher.
  delete s_pFSTSLs;
  // The stores go in the reverse of their creation order, while the formats object they were made
  // over is still set.
  delete s_pFSCRLs;
  delete s_pFSCertificates;
  // Nulled so that TheStoreCertificates and its siblings answer null until the next start.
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
  // The code is only carried along here: OpenLocked returns it after its own checks, so a store
  // that is already open still answers 0.
  if (s_Environment.LoadFileStoreSettings == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  const DWORD r = s_Environment.LoadFileStoreSettings(pSettings);
  // The reader is replaceable, so the terminator is enforced here too, before OpenLocked turns the
  // array into a string. It is set even after a failed read.
  pSettings->szPath[sizeof(pSettings->szPath) - 1] = '\0';
  return r;
}

// OpenLocked: the opening steps, with the facade's lock held.
DWORD OpenLocked(DWORD dwSettingsResult, const FileStoreSettingsCopy& settings) {
  // FileStoreOpen checks this and the opened flag before reading the settings, but without the
  // lock. They are repeated here because another thread may have finalised or opened the stores
  // meanwhile.
  if (!Initialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (Opened())
    return 0;
  // Tested after Opened(), so a failed settings read does not matter when the stores are open
  // already.
  if (dwSettingsResult != 0)
    return dwSettingsResult;
  if (s_pFormats == nullptr)
    return OV_ERROR_FILE_STORE;
  std::string path = settings.szPath;
  if (!path.empty()) {
    // CreateFolderChain needs the closing separator: "D:\store" becomes "D:\store\", which makes
    // "D:\store" a level of its own.
    if (path.back() != '/' && path.back() != '\\')
      path += '\\';
    CreateFolderChain(path);
  }
  // Points into path, so path must not change from here until the last Open has returned. An empty
  // setting gives null, the same in-memory opening as the no-directory flags.
  const char* pszDirectory = path.empty() ? nullptr : path.c_str();
  if (s_pFSCertificates->Open(s_bCertStoreNoDirectory ? nullptr : pszDirectory, settings.bAutoRefresh, TRUE) != 0)
    return OV_ERROR_FILE_STORE;
  const char* pszCRLDirectory = s_bCRLStoreNoDirectory ? nullptr : pszDirectory;
  if (s_pFSCRLs->Open(pszCRLDirectory, settings.bAutoRefresh, TRUE) != 0)
    return OV_ERROR_FILE_STORE;
  // One setting serves two purposes: the expiry of the trusted lists and, below, the interval of
  // the certificate status check.
  s_pFSTSLs->SetExpireInterval(settings.dwExpireTime);
  if (s_pFSTSLs->Open(pszCRLDirectory, settings.bAutoRefresh, TRUE) != 0)
    return OV_ERROR_FILE_STORE;
  s_pFSCertificates->SetStatusCheckInterval(settings.dwExpireTime);
  // Set only after the third store has opened, so Opened() stands for all three and a partial
  // opening is not reported as open.
  TheFileStoreState().bOpened = 1;
  return 0;
}

// The caller holds the lock. The stores themselves stay allocated, so they can be opened again
// without a new start.
DWORD CloseLocked() {
  if (!Initialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (!Opened())
    return OV_ERROR_FILE_STORE;
  s_pFSCertificates->Close();
  s_pFSCRLs->Close();
  s_pFSTSLs->Close();
  TheFileStoreState().bOpened = 0;
  return 0;
}

} // namespace

DWORD FileStoreOpen() {
  if (!Initialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (Opened())
    return 0;
  // Zeroed so that a failed read leaves an empty path and no refresh instead of stray values.
  FileStoreSettingsCopy settings = {};
  const DWORD r = ReadSettings(&settings);
  // Taken only now, after the settings lock has been released inside the reader; taking it earlier
  // would invite a deadlock with the settings exports.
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
  // The first check ran without the lock, and a finalise during the settings read would have
  // deleted the stores that the re-scan below uses.
  if (!Initialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (bReopen) {
    // The result is dropped on purpose: stores that were not open are no obstacle, so a refresh
    // with bReopen also opens closed stores.
    CloseLocked();
    return OpenLocked(r, settings);
  }
  if (!Opened())
    return OV_ERROR_FILE_STORE;
  // A re-scan goes on without settings; a failed read merely turns automatic refresh off.
  const BOOL bAutoRefresh = r == 0 && settings.bAutoRefresh;
  // A null directory with FALSE last is the re-scan form, while OpenLocked passes TRUE. The chain
  // stops at the first failure, leaving the later stores without a re-scan.
  if (s_pFSCertificates->Open(nullptr, bAutoRefresh, FALSE) != 0 || s_pFSCRLs->Open(nullptr, bAutoRefresh, FALSE) != 0 ||
      s_pFSTSLs->Open(nullptr, bAutoRefresh, FALSE) != 0)
    return OV_ERROR_FILE_STORE;
  return 0;
}

void FileStoreStopWatchers() {
  FacadeHold hold(s_FacadeLock);
  if (!Initialized())
    return;
  // The watchers stop first, so none is still running when the directories are forgotten. The
  // opened flag is left alone; the settings hook follows up with FileStoreRefresh(TRUE), which
  // closes and opens again.
  StopWatchersLocked();
  s_pFSCertificates->ForgetDirectory();
  s_pFSCRLs->ForgetDirectory();
  s_pFSTSLs->ForgetDirectory();
}

void FileStoreDetach() {
  FacadeHold hold(s_FacadeLock);
  // Touches neither the count nor the opened flag and deletes nothing.
  if (Initialized() && Opened())
    StopWatchersLocked();
}

void FileStoreRefreshState() {
  FacadeHold hold(s_FacadeLock);
  if (!Initialized())
    return;
  // If only the list store is closed the flag becomes 0, and the lookups that need open stores
  // then answer 49.
  const bool bAll = s_pFSCertificates->IsOpened() != 0 && s_pFSCRLs->IsOpened() != 0 && s_pFSTSLs->IsOpened() != 0;
  TheFileStoreState().bOpened = bAll ? 1 : 0;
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
  // A closed facade answers without the store being asked. SetCalculateFingerprintsHook also ends
  // up here.
  if (!Opened() || s_pFSCertificates->SetCalculateFingerprints(bCalculate) != 0)
    return OV_ERROR_FILE_STORE;
  return 0;
}

DWORD SetOCSPResponseExpireTime(DWORD dwSeconds) {
  // Checked before the lock since no shared state is involved. The type is unsigned, so 0 is the
  // lowest value and is accepted.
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

// A recursive mutex must be released by the thread that locked it, so a hold has to end on the
// thread that created it.
FileStoreHold::FileStoreHold() {
  s_FacadeLock.lock();
}

FileStoreHold::~FileStoreHold() {
  s_FacadeLock.unlock();
}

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

LDAPSearchServices TheLDAPSearchServices() {
  FacadeHold hold(s_FacadeLock);
  // Filled under one hold, so the client, its version and the store belong to the same start.
  LDAPSearchServices services = {};
  // Stricter than Initialized(): without a formats object the search is told that nothing is
  // initialised.
  services.bInitialized = Initialized() && s_pFormats != nullptr;
  services.pClient = s_pDirectoryClient;
  services.pFormats = s_pFormats;
  services.pStore = s_pFSCertificates;
  services.dwClientVersion = s_dwDirectoryClientVersion;
  // Copied at this moment; a later change of the timeout does not reach a search already using
  // this snapshot.
  services.dwTimeoutSeconds = TheRuntimeValues().dwConnectionsTimeout;
  return services;
}

void CancelDirectorySearches(BOOL bCancel) {
  FacadeHold hold(s_FacadeLock);
  if (s_pDirectoryClient != nullptr && s_dwDirectoryClientVersion >= kDirectoryCancelVersion)
    s_pDirectoryClient->CancelSearches(bCancel);
}

namespace {

// The store body's common entry: 1 when not initialised, 49 when it needs
// the stores open and they are not.
DWORD CheckStores(bool bNeedsOpen) {
  // Tested first so that callers can tell "not started" from "closed". After a pass with
  // bNeedsOpen clear the stores exist but may be closed, and their own calls then decide the
  // outcome.
  if (!Initialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (bNeedsOpen && !Opened())
    return OV_ERROR_FILE_STORE;
  return 0;
}

// Called under the caller's lock, because the entry belongs to the store and could go away once
// the lock is released.
DWORD HandOut(FSCertificateEntry* pEntry, IPKICertificate** ppCertificate) {
  return s_pFSCertificates->GetCertificate(pEntry, ppCertificate) == 0 ? 0 : OV_ERROR_FILE_STORE;
}

// A lookup's store code: 5 is "no such certificate".
DWORD LookupResult(DWORD dwStoreCode) {
  return dwStoreCode == 5 ? OV_ERROR_CERTIFICATE_NOT_FOUND : OV_ERROR_FILE_STORE;
}

DWORD EnumCertificates(bool bFirst, BOOL bFilter, DWORD dwKind, DWORD dwSubKind, IPKICertificate** ppCertificate) {
  FacadeHold hold(s_FacadeLock);
  if (const DWORD r = CheckStores(true))
    return r;
  FSCertificateEntry* pEntry = nullptr;
  // The entry starts out null on each call, so the position lives in the store, not with the
  // caller, and EnumNext relies on an earlier EnumFirst.
  const DWORD r = bFirst ? s_pFSCertificates->EnumFirst(&pEntry, bFilter, dwKind, dwSubKind)
                         : s_pFSCertificates->EnumNext(&pEntry, bFilter, dwKind, dwSubKind);
  // The store's code 6 means no further entry and becomes the public end-of-enumeration code;
  // other codes are real failures.
  if (r != 0)
    return r == 6 ? OV_ERROR_END_OF_ENUM : OV_ERROR_FILE_STORE;
  return HandOut(pEntry, ppCertificate);
}

DWORD EnumCRLs(bool bFirst, LPSTR pszIssuer, DWORD* pdwNumber, SYSTEMTIME* pThisUpdate, SYSTEMTIME* pNextUpdate) {
  FacadeHold hold(s_FacadeLock);
  // Unlike the certificate enumeration, this does not insist on the opened flag.
  if (const DWORD r = CheckStores(false))
    return r;
  FSCRLEntry* pEntry = nullptr;
  const DWORD r = bFirst ? s_pFSCRLs->EnumFirst(&pEntry) : s_pFSCRLs->EnumNext(&pEntry);
  if (r != 0)
    return r == 6 ? OV_ERROR_END_OF_ENUM : OV_ERROR_FILE_STORE;
  PKIRef<IPKICRL> crl;
  if (s_pFSCRLs->GetCRL(pEntry, crl.out()) != 0)
    return OV_ERROR_FILE_STORE;
  BYTE number[20] = {};
  // The formats call reports success as nonzero, so the negation marks fields that cannot be read.
  if (s_pFormats == nullptr ||
      !s_pFormats->GetCRLInfo(crl.get(), pszIssuer, pThisUpdate, pNextUpdate, nullptr, number, nullptr))
    return OV_ERROR_BAD_CRL;
  // Only the low 32 bits fit: final bytes 00 00 01 2C give 300, and anything in the first 16 bytes
  // is dropped. Null means the caller does not want the number.
  if (pdwNumber != nullptr)
    *pdwNumber = (DWORD(number[16]) << 24) | (DWORD(number[17]) << 16) | (DWORD(number[18]) << 8) | number[19];
  return 0;
}

} // namespace

DWORD GetStoreCertificatesCount(BOOL bFilter, DWORD dwKind, DWORD dwSubKind, DWORD* pdwCount) {
  FacadeHold hold(s_FacadeLock);
  if (const DWORD r = CheckStores(true))
    return r;
  return s_pFSCertificates->GetCount(pdwCount, bFilter, dwKind, dwSubKind) == 0 ? 0 : OV_ERROR_FILE_STORE;
}

DWORD EnumStoreCertificatesFirst(BOOL bFilter, DWORD dwKind, DWORD dwSubKind, IPKICertificate** ppCertificate) {
  return EnumCertificates(true, bFilter, dwKind, dwSubKind, ppCertificate);
}

DWORD EnumStoreCertificatesNext(BOOL bFilter, DWORD dwKind, DWORD dwSubKind, IPKICertificate** ppCertificate) {
  return EnumCertificates(false, bFilter, dwKind, dwSubKind, ppCertificate);
}

DWORD GetStoreCRLsCount(DWORD* pdwCount) {
  FacadeHold hold(s_FacadeLock);
  if (const DWORD r = CheckStores(true))
    return r;
  return s_pFSCRLs->GetTotalCount(pdwCount) == 0 ? 0 : OV_ERROR_FILE_STORE;
}

DWORD EnumStoreCRLsFirst(LPSTR pszIssuer, DWORD* pdwNumber, SYSTEMTIME* pThisUpdate, SYSTEMTIME* pNextUpdate) {
  return EnumCRLs(true, pszIssuer, pdwNumber, pThisUpdate, pNextUpdate);
}

DWORD EnumStoreCRLsNext(LPSTR pszIssuer, DWORD* pdwNumber, SYSTEMTIME* pThisUpdate, SYSTEMTIME* pNextUpdate) {
  return EnumCRLs(false, pszIssuer, pdwNumber, pThisUpdate, pNextUpdate);
}

DWORD StoreSaveCertificate(const Blob* pEncoded) {
  FacadeHold hold(s_FacadeLock);
  if (const DWORD r = CheckStores(false))
    return r;
  return s_pFSCertificates->SaveCertificate(pEncoded, nullptr) == 0 ? 0 : OV_ERROR_FILE_STORE;
}

DWORD StoreSaveCertificates(const Blob* pBundle) {
  FacadeHold hold(s_FacadeLock);
  if (const DWORD r = CheckStores(false))
    return r;
  return s_pFSCertificates->SaveCertificates(pBundle) == 0 ? 0 : OV_ERROR_FILE_STORE;
}

DWORD StoreDeleteCertificate(IPKICertificate* pCertificate) {
  FacadeHold hold(s_FacadeLock);
  if (const DWORD r = CheckStores(false))
    return r;
  // Whatever made the store refuse, the caller sees "not found".
  return s_pFSCertificates->DeleteCertificateByData(pCertificate) == 0 ? 0 : OV_ERROR_CERTIFICATE_NOT_FOUND;
}

DWORD StoreSaveCRL(const Blob* pEncoded, BOOL bFull) {
  FacadeHold hold(s_FacadeLock);
  if (const DWORD r = CheckStores(false))
    return r;
  return s_pFSCRLs->SaveCRL(pEncoded, bFull) == 0 ? 0 : OV_ERROR_FILE_STORE;
}

DWORD StoreSaveTSL(const Blob* pList) {
  FacadeHold hold(s_FacadeLock);
  if (const DWORD r = CheckStores(false))
    return r;
  return s_pFSTSLs->SaveTSL(pList) == 0 ? 0 : OV_ERROR_FILE_STORE;
}

DWORD GetStoreCertificatesBundle(Blob* pEncoded) {
  FacadeHold hold(s_FacadeLock);
  if (const DWORD r = CheckStores(false))
    return r;
  if (s_pFormats == nullptr || pEncoded == nullptr)
    return OV_ERROR_DATA_FORMAT;
  PKIRef<IPKISignedData> bundle;
  if (!s_pFormats->CreateSignedData(spkicms::kDataOid, nullptr, nullptr, TRUE, nullptr, nullptr, bundle.out()))
    return OV_ERROR_DATA_FORMAT;
  FSCertificateEntry* pEntry = nullptr;
  // No filter and zero kinds, so the walk is not narrowed to a kind of certificate.
  DWORD r = s_pFSCertificates->EnumFirst(&pEntry, FALSE, 0, 0);
  // The loop ends on the first nonzero code, which is sorted out afterwards. The lock is held
  // throughout, so other facade calls cannot move the store's position midway.
  for (; r == 0; r = s_pFSCertificates->EnumNext(&pEntry, FALSE, 0, 0)) {
    PKIRef<IPKICertificate> certificate;
    if (s_pFSCertificates->GetCertificate(pEntry, certificate.out()) != 0)
      return OV_ERROR_FILE_STORE;
    if (bundle->AddCertificate(certificate.get()) != 0)
      return OV_ERROR_DATA_FORMAT;
  }
  // Code 6 is the normal end. If it comes from EnumFirst at once, the bundle is encoded without
  // certificates.
  if (r != 6)
    return OV_ERROR_FILE_STORE;
  return s_pFormats->EncodeSignedDataAsContentInfo(bundle.get(), pEncoded) ? 0 : OV_ERROR_DATA_FORMAT;
}

DWORD GetCertificateByFingerprint(const BYTE* pFingerprint, IPKICertificate** ppCertificate) {
  FacadeHold hold(s_FacadeLock);
  if (const DWORD r = CheckStores(true))
    return r;
  FSCertificateEntry* pEntry = nullptr;
  // This r exists only inside the if, so the store's private code cannot leak out and goes through
  // LookupResult.
  if (const DWORD r = s_pFSCertificates->FindByFingerprint(pFingerprint, &pEntry))
    return LookupResult(r);
  return HandOut(pEntry, ppCertificate);
}

DWORD GetCertificateByIssuerAndSerial(LPCSTR pszIssuer, const BYTE* pSerial, IPKICertificate** ppCertificate) {
  FacadeHold hold(s_FacadeLock);
  if (const DWORD r = CheckStores(true))
    return r;
  // A missing argument is answered as an absent certificate, not as a bad parameter.
  if (pszIssuer == nullptr || pSerial == nullptr)
    return OV_ERROR_CERTIFICATE_NOT_FOUND;
  FSCertificateEntry* pEntry = nullptr;
  if (const DWORD r = s_pFSCertificates->FindByIssuerAndSerial(pszIssuer, pSerial, &pEntry))
    return LookupResult(r);
  return HandOut(pEntry, ppCertificate);
}

namespace {

DWORD FindByHashIn(bool bOnly, DWORD dwHashID, const Blob* pValue, IPKICertificate** ppCertificate) {
  FacadeHold hold(s_FacadeLock);
  if (const DWORD r = CheckStores(true))
    return r;
  FSCertificateEntry* pEntry = nullptr;
  // The two searches differ only in how they treat several matches; the checks and the hand-out
  // are shared.
  if (const DWORD r = bOnly ? s_pFSCertificates->FindOnlyByHash(dwHashID, pValue, &pEntry)
                            : s_pFSCertificates->FindByHash(dwHashID, pValue, &pEntry))
    return LookupResult(r);
  return HandOut(pEntry, ppCertificate);
}

}  // namespace

// The XML library is reached through the hooks its binding puts in place;
// without them nothing parses and nothing verifies.
DWORD ParseTSLThroughXMLLibrary(const BYTE* pbList, ULONGLONG qwList, IXMLTSL** ppList) {
  // Copied into a local so that the test and the call use the same pointer even if the hook is
  // changed in between.
  const auto parse = TheRuntimeHooks().ParseTSL;
  return parse != nullptr ? parse(pbList, qwList, ppList) : 1;
}

DWORD VerifyTSLThroughXMLLibrary(const BYTE* pbList, ULONGLONG qwList, IXMLSignatureStore** ppStore) {
  const auto verify = TheRuntimeHooks().VerifyTSL;
  return verify != nullptr ? verify(pbList, qwList, ppStore) : 1;
}

DWORD FindCertificateByHash(DWORD dwHashID, const Blob* pValue, IPKICertificate** ppCertificate) {
  return FindByHashIn(false, dwHashID, pValue, ppCertificate);
}

DWORD FindOnlyCertificateByHash(DWORD dwHashID, const Blob* pValue, IPKICertificate** ppCertificate) {
  return FindByHashIn(true, dwHashID, pValue, ppCertificate);
}

DWORD GetCertificatesByCodes(LPCSTR pszEDRPOU, LPCSTR pszDRFO, BOOL bEKU, DWORD dwKeyKind, ULONGLONG qwKeyUsage,
                             DWORD* pdwCount, IPKICertificate*** pppCertificates, const SYSTEMTIME* pTime) {
  FacadeHold hold(s_FacadeLock);
  if (const DWORD r = CheckStores(true))
    return r;
  // Checked after the store state, so a caller with null outputs still learns first that the
  // stores are not ready. Past this point both outputs are cleared, and a failure leaves a count
  // of 0 and a null array.
  if (pdwCount == nullptr || pppCertificates == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  *pdwCount = 0;
  *pppCertificates = nullptr;
  DWORD dwFound = 0;
  FSCertificateEntry** ppEntries = nullptr;
  if (s_pFSCertificates->FindAllByCodes(pszEDRPOU, pszDRFO, bEKU, dwKeyKind, qwKeyUsage, &dwFound, &ppEntries, pTime) !=
      0) {
    // The array is the caller's to free, the entries in it remain the store's. It may still be
    // null here, which free accepts.
    free(ppEntries);
    return OV_ERROR_CERTIFICATE_NOT_FOUND;
  }
  // At least one slot is requested, so a null result means that memory ran out and not that the
  // count was zero.
  auto** ppCertificates = static_cast<IPKICertificate**>(calloc(dwFound ? dwFound : 1, sizeof(IPKICertificate*)));
  // Counts the references obtained so far. If 3 were found and the third cannot be handed out, it
  // stops at 2 and exactly those two are released below.
  DWORD dwTaken = 0;
  while (ppCertificates != nullptr && dwTaken < dwFound &&
         s_pFSCertificates->GetCertificate(ppEntries[dwTaken], &ppCertificates[dwTaken]) == 0)
    dwTaken++;
  // The entries are no longer needed on either route, so they are freed before the outcome is
  // judged.
  free(ppEntries);
  if (ppCertificates == nullptr || dwTaken != dwFound) {
    for (DWORD i = 0; ppCertificates != nullptr && i < dwTaken; i++)
      ppCertificates[i]->Release();
    free(ppCertificates);
    return OV_ERROR_FILE_STORE;
  }
  *pdwCount = dwFound;
  *pppCertificates = ppCertificates;
  // From here the array and one reference for each certificate in it belong to the caller.
  return 0;
}
