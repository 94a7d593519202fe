#include "certificates/FileStoreStartup.h"

#include "certificates/CertificateStatusCache.h"
#include "frame/LibraryState.h"
#include "frame/OutsideLibraries.h"

namespace {

FileStoreState s_FileStoreState;

void* s_pDirectoryClient = nullptr;
DWORD s_dwFileStoreFlags = 0;
BOOL s_bCertificateDialogs = FALSE;

} // namespace

FileStoreState& TheFileStoreState() {
  return s_FileStoreState;
}

// TODO: create the three stores FSCertificates, FSCRLs and FSTSLs over
// SPKIFormats, hand the LDAP client the formats interface, keep the flags
// 0x1000 and 0x2000.
DWORD FileStoreInitialize(DWORD dwFlags) {
  if (TheFileStoreState().dwRefCount++ != 0)
    return 0;
  s_dwFileStoreFlags = dwFlags;
  s_bCertificateDialogs = (dwFlags & OV_INIT_CERTIFICATE_DIALOGS) != 0;
  if ((dwFlags & OV_INIT_LDAP) != 0 && LoadLDAPLibrary()) {
    if (LDAPLibraryGetInterface(&s_pDirectoryClient) == 0 || s_pDirectoryClient == nullptr) {
      s_pDirectoryClient = nullptr;
      UnloadLDAPLibrary();
    }
  }
  return 0;
}

// TODO: release the LDAP client object and delete the three stores.
void FileStoreFinalize() {
  if (TheFileStoreState().dwRefCount == 0 || --TheFileStoreState().dwRefCount != 0)
    return;
  DestroyCertificateStatusCache();
  if (s_pDirectoryClient != nullptr) {
    s_pDirectoryClient = nullptr;
    UnloadLDAPLibrary();
  }
  TheFileStoreState().bOpened = 0;
}

// TODO: open the store directory from the FileStore settings (reopen) or
// re-scan the three stores.
DWORD FileStoreRefresh(BOOL bReopen) {
  if (TheFileStoreState().dwRefCount == 0)
    return 1;
  if (!bReopen && !TheFileStoreState().bOpened)
    return 49;
  return 0;
}

// TODO: stop the watcher threads of the three stores and drop their paths.
void FileStoreStopWatchers() {}

// TODO: stop the three stores' watcher threads when the store is open.
void FileStoreDetach() {}

void SetCertificateDialogs(BOOL bAllowed) {
  s_bCertificateDialogs = bAllowed;
}
