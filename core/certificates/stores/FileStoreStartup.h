#ifndef OVSIGN_CERTIFICATES_FILESTORESTARTUP_H
#define OVSIGN_CERTIFICATES_FILESTORESTARTUP_H

// Start and stop of the certificate file stores, as the library frame, the
// settings exports and the run-time parameters call them.

#include "certificates/LDAPSearch.h"
#include "certificates/stores/IFSCertificates.h"
#include "frame/RuntimeHooks.h"
#include "winport.h"

class FSCertificates;
class FSCRLs;
class FSTSLs;

// The store's state (TheFileStoreState) is kept with the run-time hooks, where
// the run-time parameters below this folder read it.

// What the facade reads from the "FileStore" settings; its reader
// (FileStoreSettingsEntry.cpp) is put in place when the library is loaded.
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

// The XML library's trusted-list parser and list-signature check, as the
// list store and the trusted-list checks take them: 1 while the library is
// not loaded (RuntimeHooks' ParseTSL and VerifyTSL).
DWORD ParseTSLThroughXMLLibrary(const BYTE* pbList, ULONGLONG qwList, IXMLTSL** ppList);
DWORD VerifyTSLThroughXMLLibrary(const BYTE* pbList, ULONGLONG qwList, IXMLSignatureStore** ppStore);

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
// FileStoreRefreshState recomputes the opened flag from the three stores
// (open only while all three are), after a dialog that may have changed
// them.
void FileStoreRefreshState();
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

// The store exports' bodies. Each answers 1 when not initialised; those
// marked "open" answer 49 while the stores are closed. Certificates handed
// out carry a reference of the caller's.
// open: the number of certificates (kind filter as the store's); 49 on
// failure.
DWORD GetStoreCertificatesCount(BOOL bFilter, DWORD dwKind, DWORD dwSubKind, DWORD* pdwCount);
// open: 7 after the last certificate, 49 on other failures.
DWORD EnumStoreCertificatesFirst(BOOL bFilter, DWORD dwKind, DWORD dwSubKind, IPKICertificate** ppCertificate);
DWORD EnumStoreCertificatesNext(BOOL bFilter, DWORD dwKind, DWORD dwSubKind, IPKICertificate** ppCertificate);
// open: the number of CRLs; 49 on failure.
DWORD GetStoreCRLsCount(DWORD* pdwCount);
// The issuer text (the caller's buffer holds an issuer name), the last four
// bytes of the CRL number read big-endian, and the two times: 7 after the
// last CRL, 49 a store failure, 54 fields that cannot be read.
DWORD EnumStoreCRLsFirst(LPSTR pszIssuer, DWORD* pdwNumber, SYSTEMTIME* pThisUpdate, SYSTEMTIME* pNextUpdate);
DWORD EnumStoreCRLsNext(LPSTR pszIssuer, DWORD* pdwNumber, SYSTEMTIME* pThisUpdate, SYSTEMTIME* pNextUpdate);
// Saving: 49 on failure; deleting: 51 on failure.
DWORD StoreSaveCertificate(const Blob* pEncoded);
DWORD StoreSaveCertificates(const Blob* pBundle);
DWORD StoreDeleteCertificate(IPKICertificate* pCertificate);
DWORD StoreSaveCRL(const Blob* pEncoded, BOOL bFull);
DWORD StoreSaveTSL(const Blob* pList);
// Every certificate of the store, in store order, as a DER ContentInfo of a
// signedData without signers; the blob is freed with the formats object's
// FreeBlob. 33 when it cannot be built, 49 a store failure.
DWORD GetStoreCertificatesBundle(Blob* pEncoded);
// open: a 20-byte fingerprint; 51 when absent, 49 on other failures.
DWORD GetCertificateByFingerprint(const BYTE* pFingerprint, IPKICertificate** ppCertificate);
// open: the certificate of the issuer text and 20-byte serial number; 51
// when absent, 49 on other failures.
DWORD GetCertificateByIssuerAndSerial(LPCSTR pszIssuer, const BYTE* pSerial, IPKICertificate** ppCertificate);
// open: hash identifier 160 or 256; 51 when absent, 49 on other failures.
DWORD FindCertificateByHash(DWORD dwHashID, const Blob* pValue, IPKICertificate** ppCertificate);
// open: the same for a value that must name one certificate: 51 also when
// the hashes of more than one begin with it.
DWORD FindOnlyCertificateByHash(DWORD dwHashID, const Blob* pValue, IPKICertificate** ppCertificate);
// open: every certificate with the codes, in a malloc'd array (freed with
// free, each certificate released); 51 none found, 49 on other failures.
DWORD GetCertificatesByCodes(LPCSTR pszEDRPOU, LPCSTR pszDRFO, BOOL bEKU, DWORD dwKeyKind, ULONGLONG qwKeyUsage,
                             DWORD* pdwCount, IPKICertificate*** pppCertificates, const SYSTEMTIME* pTime);

// The process's stores while initialised, else null. Callers keep them only
// while they hold a reference (between their own initialise and finalise)
// or a FileStoreHold.
FSCertificates* TheStoreCertificates();
FSCRLs* TheStoreCRLs();
FSTSLs* TheStoreTSLs();

// FileStoreHold keeps the stores from being finalised, re-opened or closed
// by another thread while it lives: code that reaches a store through the
// pointers above and is not itself holding a reference takes one for the
// whole of its use. It takes the facade's lock, which is recursive, so the
// facade's operations still run under it; keep it short, never across a
// network transfer.
class FileStoreHold {
 public:
  FileStoreHold();
  ~FileStoreHold();
  FileStoreHold(const FileStoreHold&) = delete;
  FileStoreHold& operator=(const FileStoreHold&) = delete;
};

// What the LDAP search works with: the facade's directory client (null
// without one), formats object and certificate store, taken under the
// facade's lock; bInitialized is clear while not initialised. Valid, like
// the stores, while the caller holds a reference.
LDAPSearchServices TheLDAPSearchServices();

// CancelDirectorySearches with bCancel set ends the directory client's
// searches in flight at once (they fail) and refuses new ones until it is
// called with bCancel clear or the client is made again; nothing without a
// client of version 3 or later.
void CancelDirectorySearches(BOOL bCancel);

#endif
