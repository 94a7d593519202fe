#ifndef OVSIGN_CERTIFICATES_CERTIFICATECHECK_H
#define OVSIGN_CERTIFICATES_CERTIFICATECHECK_H

// The certificate check engine: whether a certificate may be used now (or at
// a given time). It finds a certificate known only by issuer and serial, and
// asks, in the order the settings choose, the status cache, the store's
// status-confirmed marks, the trusted lists, the OCSP server, the directory
// and the CRLs of the store. One events-log entry is written per check.
//
// Result codes: 0; 1 not initialised; 49 store; 50 certificate unusable;
// 51 not found; 53 revoked (CRL); 81/82 OCSP unreachable or unreadable; 83
// revoked (OCSP); and whatever a sub-check returns.

#include <stddef.h>

#include "certificates/stores/IFSCertificates.h"
#include "formats/ISPKIFormats.h"
#include "winport.h"

// The room of the additional-information text of one check.
#define CERTIFICATE_CHECK_TEXT_SIZE 1025

// The settings a check reads, copied once per check.
struct CertificateCheckSettings {
  BOOL bCheckCRLs;
  BOOL bUseOCSP;
  BOOL bOCSPBeforeStore;
  char szOCSPAddress[257];
  char szOCSPPort[6];
  BOOL bUseLDAP;
  BOOL bLDAPLookupCert;
  BOOL bOffline;
  BOOL bUseTSL;
  BOOL bAutoDownloadTSL;
};

// Everything the engine asks of the rest of the library. The certificate
// services fill their own entries; CertificateCheckSettings.cpp puts the
// settings reader and the events log in place when the library is loaded;
// tests put their own.
struct CertificateCheckEnvironment {
  BOOL (*IsServicesInitialized)();
  BOOL (*IsStoreOpened)();
  BOOL (*AreCertificateDialogsOn)();
  BOOL (*IsDirectoryClientLoaded)();
  // Null: every setting reads as off.
  void (*ReadSettings)(CertificateCheckSettings* pSettings);

  // The file store's entries of a certificate.
  DWORD (*FindStoreEntry)(LPCSTR pszIssuer, const BYTE* pSerial, FSCertificateEntry** ppEntry);
  BOOL (*IsEntryStatusChecked)(FSCertificateEntry* pEntry);
  void (*SetEntryStatusChecked)(FSCertificateEntry* pEntry);
  // Whether the entry holds the same encoding as the certificate.
  BOOL (*IsEntrySameCertificate)(FSCertificateEntry* pEntry, IPKICertificate* pCertificate);
  DWORD (*GetEntryCertificate)(FSCertificateEntry* pEntry, IPKICertificate** ppCertificate);

  // Issuer text and 20-byte serial of a certificate.
  BOOL (*GetIssuerAndSerial)(IPKICertificate* pCertificate, char* pszIssuer, size_t cchIssuer, BYTE* pSerial);
  // The companions in group order (key agreement, RSA, ECDSA), each null
  // when absent; released with ReleaseCertificate.
  void (*GetCompanions)(IPKICertificate* pCertificate, IPKICertificate* pCompanions[3]);
  void (*ReleaseCertificate)(IPKICertificate* pCertificate);

  // Trusted lists: the listed service certificate with the issuer and
  // serial (0 with a reference, 51 none); the service search for a
  // certificate (0 also when nothing is found).
  DWORD (*FindCertificateInTrustedList)(LPCSTR pszIssuer, const BYTE* pSerial, IPKICertificate** ppCertificate);
  DWORD (*FindTrustedListService)(IPKICertificate* pCertificate, BOOL bAnyServiceType, BOOL bAutoDownload,
                                  BOOL* pbOwnIdentity, char* pszText, size_t cbText);

  // The OCSP status check; *ppCertificate is the certificate in, or (when
  // null) the answered certificate out. The status obtained goes to
  // *pqwStatus when given.
  DWORD (*CheckOCSPStatus)(IPKICertificate* pIssuer, LPCSTR pszIssuer, const BYTE* pSerial, DWORD dwHashKind,
                           IPKICertificate** ppCertificate, const SYSTEMTIME* pCheckTime, IPKISignerInfo* pSigner,
                           BOOL bCheckServer, char* pszAddress, char* pszPort, ULONGLONG* pqwStatus, char* pszText,
                           size_t cbText, BOOL bNoCRLCheck);
  BOOL (*IsOCSPCheckAvailable)(IPKICertificate* pCertificate);
  // The chain check of an end certificate over the store's CRLs.
  DWORD (*CheckByStore)(IPKICertificate* pCertificate, const SYSTEMTIME* pCheckTime, char* pszText, size_t cbText,
                        BOOL bNoCRLCheck, IPKISignerInfo* pSigner);
  // The directory search; what it fetched is stored.
  DWORD (*FindInDirectory)(LPCSTR pszIssuer, const BYTE* pSerial, IPKICertificate** ppCertificate, char* pszText,
                           size_t cbText);
  // What revocation data a signer carries for the certificate: 1 an OCSP
  // response, 2 a CRL, 0 none. Null or a failure: 0.
  BOOL (*GetSignerRevocationKind)(IPKISignerInfo* pSigner, IPKICertificate* pCertificate, DWORD* pdwKind);
  // The dialog library's own certificate checker (dialog mode;
  // CertificateDialogCheck.h). Null: 65534.
  DWORD (*CheckByDialog)(IPKICertificate** ppCertificate, IPKISignerInfo* pSigner, IPKICertificate* pIssuer,
                         LPCSTR pszIssuer, const BYTE* pSerial, DWORD dwHashKind, const SYSTEMTIME* pCheckTime,
                         DWORD dwDialogOption, BOOL bNoNetwork, BOOL bNoCRLCheck);

  // The text of a failure of the engine itself: the message with the code's
  // text and the certificate's block (the object, else issuer and serial).
  void (*WriteFailureText)(DWORD dwCode, const char* pszMessage, IPKICertificate* pCertificate, LPCSTR pszIssuer,
                           const BYTE* pSerial, char* pszText, size_t cbText);
  // One events-log entry per check. Null: nothing is logged.
  void (*LogCheck)(DWORD dwCode, const char* pszText, IPKICertificate* pCertificate);
};

// TheCertificateCheckEnvironment: the process's entries.
CertificateCheckEnvironment& TheCertificateCheckEnvironment();
// DefaultCertificateCheckEnvironment: the certificate services' own entries
// (no settings reader, no log).
CertificateCheckEnvironment DefaultCertificateCheckEnvironment();

// CheckCertificate: the text zeroed, the check, one events-log entry. With
// *ppCertificate null the certificate is found by issuer and serial and
// handed out (a reference) on success; on a later failure it is released
// and the pointer is null again. A given certificate is never released.
DWORD CheckCertificate(LPCSTR pszIssuer, const BYTE* pSerial, DWORD dwOCSPHashKind, IPKICertificate** ppCertificate,
                       const SYSTEMTIME* pCheckTime, DWORD dwDialogOption, ULONGLONG* pqwOCSPStatus,
                       BOOL bNoNetwork, BOOL bNoCRLCheck, IPKICertificate* pIssuerCertificate,
                       IPKISignerInfo* pSigner);

// CheckCertificateCore: the check itself, into a caller's text.
DWORD CheckCertificateCore(IPKICertificate* pIssuerCertificate, LPCSTR pszIssuer, const BYTE* pSerial,
                           DWORD dwOCSPHashKind, IPKICertificate** ppCertificate, const SYSTEMTIME* pCheckTime,
                           IPKISignerInfo* pSigner, DWORD dwDialogOption, ULONGLONG* pqwOCSPStatus,
                           BOOL bNoNetwork, char* pszText, size_t cbText, BOOL bNoCRLCheck);

// CheckCertificateByOCSP: the OCSP status check with the settings' server
// preset; the server's own certificate is checked when bCheckServer is set.
DWORD CheckCertificateByOCSP(LPCSTR pszIssuer, const BYTE* pSerial, DWORD dwOCSPHashKind,
                             IPKICertificate** ppCertificate, const SYSTEMTIME* pCheckTime, BOOL bCheckServer,
                             ULONGLONG* pqwOCSPStatus, char* pszText, size_t cbText, BOOL bNoCRLCheck,
                             IPKICertificate* pIssuerCertificate, IPKISignerInfo* pSigner);

#endif
