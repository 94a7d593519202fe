#ifndef OVSIGN_CERTIFICATES_FILESTORESTARTUP_H
#define OVSIGN_CERTIFICATES_FILESTORESTARTUP_H

// Start and stop of the certificate file stores, as the library frame, the
// settings exports and the run-time parameters call them.

#include <atomic>

#include "winport.h"

class FSCertificates;
class FSCRLs;
class FSTSLs;

// The store's state as the run-time parameters see it; written under the
// facade's lock, read without it.
struct FileStoreState {
  // 0 while the store is not initialised.
  std::atomic<DWORD> dwRefCount{0};
  // 1 while the three stores are open.
  std::atomic<UINT> bOpened{0};
};

// TheFileStoreState: the process's one.
FileStoreState& TheFileStoreState();

// What the facade reads from the "FileStore" settings; the settings service
// sits above this folder and puts its reader in place when loaded.
struct FileStoreSettingsCopy {
  char szPath[1041];
  BOOL bAutoRefresh;
  DWORD dwExpireTime;
};

struct FileStoreEnvironment {
  // Loads the settings groups and copies the "FileStore" values: 0, or the
  // loader's failure code. Null: the stores open without settings (1).
  DWORD (*LoadFileStoreSettings)(FileStoreSettingsCopy* pSettings);
};

// TheFileStoreEnvironment: the process's entries.
FileStoreEnvironment& TheFileStoreEnvironment();

// FileStoreInitialize creates the three stores on the first call (with
// OV_INIT_LDAP also the LDAP client; a failure there only leaves it absent)
// and keeps the dialog and no-directory flags; reference counted; always 0.
DWORD FileStoreInitialize(DWORD dwFlags);
// FileStoreFinalize drops one reference; the last destroys the stores and
// the status cache. Harmless when not initialised.
void FileStoreFinalize();
// FileStoreOpen opens the three stores on the settings' path, creating its
// missing folders: 0 (also when already open), 1 not initialised, the
// settings' failure, 49 a store failed.
DWORD FileStoreOpen();
// FileStoreClose closes the three stores: 1 not initialised, 49 not open.
DWORD FileStoreClose();
// FileStoreRefresh re-opens (bReopen) or re-scans the stores; 1 when not
// initialised, 49 when a re-scan finds them not open or a store fails.
DWORD FileStoreRefresh(BOOL bReopen);
// FileStoreStopWatchers stops the stores' watcher threads and makes them
// forget their directories, before a settings change.
void FileStoreStopWatchers();
// FileStoreDetach: the process-detach action, stopping the watcher threads.
void FileStoreDetach();
// Whether certificate selection may show dialogs.
void SetCertificateDialogs(BOOL bAllowed);
BOOL GetCertificateDialogs();
// FileStoreSetCalculateFingerprints: 1 not initialised, 49 not open or the
// store refused.
DWORD FileStoreSetCalculateFingerprints(BOOL bCalculate);
// SetOCSPResponseExpireTime: 2 above 2400 seconds (the old value stays).
DWORD SetOCSPResponseExpireTime(DWORD dwSeconds);
DWORD GetOCSPResponseExpireTime();
void SetCheckCertChainOnSignTime(BOOL bCheck);
BOOL GetCheckCertChainOnSignTime();

// The process's stores while initialised, else null. Callers keep them only
// while they hold a reference (between their own initialise and finalise).
FSCertificates* TheStoreCertificates();
FSCRLs* TheStoreCRLs();
FSTSLs* TheStoreTSLs();

#endif
