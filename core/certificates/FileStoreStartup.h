#ifndef OVSIGN_CERTIFICATES_FILESTORESTARTUP_H
#define OVSIGN_CERTIFICATES_FILESTORESTARTUP_H

// Start and stop of the certificate file store, as the library frame and the
// run-time parameters call them.

#include "winport.h"

// The store's state as the run-time parameters see it.
struct FileStoreState {
  // 0 while the store is not initialised.
  DWORD dwRefCount = 0;
  // 1 while the three stores are open.
  UINT bOpened = 0;
};

// TheFileStoreState: the process's one.
FileStoreState& TheFileStoreState();

// FileStoreInitialize creates the stores on the first call (with OV_INIT_LDAP
// also the LDAP client; a failure there only leaves it absent); reference
// counted; always 0.
DWORD FileStoreInitialize(DWORD dwFlags);
// FileStoreFinalize drops one reference; harmless when not initialised.
void FileStoreFinalize();
// FileStoreRefresh re-opens (bReopen) or re-scans the stores; 1 when not
// initialised, 49 when a re-scan finds them not open.
DWORD FileStoreRefresh(BOOL bReopen);
// FileStoreStopWatchers stops the stores' watcher threads before a settings
// change.
void FileStoreStopWatchers();
// FileStoreDetach: the process-detach action, stopping the watcher threads.
void FileStoreDetach();
// SetCertificateDialogs: whether certificate selection may show dialogs.
void SetCertificateDialogs(BOOL bAllowed);

#endif
