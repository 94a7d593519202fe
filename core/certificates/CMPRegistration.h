#ifndef OVSIGN_CERTIFICATES_CMPREGISTRATION_H
#define OVSIGN_CERTIFICATES_CMPREGISTRATION_H

// The operator's account at the certification authority, through its CMP
// server: the version of the authority's database (which decides request
// forms elsewhere), the permission to issue a certificate for the current
// key, the operator's registration data (OrvelParams), payment information
// and the registration token of the remote signing server.
//
// Every operation follows the frame of the CMP client: 1 when the
// certificate services are not initialised, 13 offline, then build, send
// and check the reply. Failures are reported through ReportErrorEx into the
// error text (1,025 bytes, or null); a box is shown only when the call is
// not silent and dialogs are allowed (the certificate-dialog flag or a
// dialog context). A dialog context is the caller's opaque handle: non-null
// allows dialogs.

#include "formats/ISPKIFormats.h"
#include "winport.h"

// The kinds of the database-version question the library asks: before the
// registration data is read, and before certificate-forming and
// status-change requests.
#define CA_DATABASE_KIND_REGISTRATION 1
#define CA_DATABASE_KIND_REQUESTS 3

// GetCADatabaseVersion asks the CMP server at the address and port for the
// version of the authority's database of a kind (request type 22, not
// protected). 0 with the version in *pdwVersion; a server too old to parse
// the question (status 2) counts as version 1 for kind 10, 0 for kind 3 and
// 3 for kind 1, and any other kind gives 65534. Else 2 for a missing
// argument, 33 for a reply of another type, size or status, or the
// exchange's code.
DWORD GetCADatabaseVersion(const char* pszAddress, const char* pszPort, DWORD dwKind, DWORD* pdwVersion,
                           BOOL bSilent, HWND hParent, char* pszErrorText);

// CheckCertificateIssuePermission asks the CMP server whether the operator of
// the key and own certificate may have a certificate issued (request type
// 35, signed; keys whose certificate hashes with DSTU 7564 sign on the
// RSA/ECDSA path). 0 when permitted; 65534 for the statuses 2, 8 and 11, 33
// for the others and for a reply of another type; or the exchange's code.
DWORD CheckCertificateIssuePermission(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const char* pszAddress,
                                      const char* pszPort, BOOL bSilent, HWND hParent, char* pszErrorText,
                                      const void* pDialogContext);

#endif
