#ifndef OVSIGN_CERTIFICATES_RECEIVEDCERTIFICATECHECKS_H
#define OVSIGN_CERTIFICATES_RECEIVEDCERTIFICATECHECKS_H

// Certificates that arrive from outside the file store (the CMP server, a
// key container, an OCSP answer, a caller) wait in a temporary store until
// each is vouched for: its signature verifies with an issuer of a trusted
// store, or the trusted list confirms it. Only then are they copied into
// the file store.
//
// Result codes: 0; 1 not initialised; 49 a store failed; 50 a certificate
// cannot be read or its signature fails; 51 an issuer (or, when required,
// the certificate itself) is not in the issuer store; the trusted list
// check's own codes. Nothing is reported here: the callers report.

#include <stddef.h>

#include "certificates/stores/IFSCRLs.h"
#include "certificates/stores/IFSCertificates.h"
#include "winport.h"

// CheckStoreCertificates checks every certificate of the store against the
// issuer store (null: the file store). With a list text, a line per
// certificate (four blanks, its common name or else its subject, a line
// feed) is appended to the text already there while the room (bytes) lasts,
// and a cut list ends in "    ...\n"; the buffer must hold what it holds
// plus cbRoom. With bRequireKnown every certificate must also be in the
// issuer store already. bSkipTrustedList leaves the trusted lists out.
DWORD CheckStoreCertificates(IFSCertificates* pStore, IFSCertificates* pIssuerStore, char* pszList, size_t cbRoom,
                             BOOL bRequireKnown, BOOL bSkipTrustedList);

// SaveNewCertificatesToFileStore copies into the file store each certificate
// of the store that the file store lacks (by issuer and serial).
DWORD SaveNewCertificatesToFileStore(IFSCertificates* pStore);

// CheckStoreCertificatesSelf: the store's certificates vouch for each other
// (no list, no trusted list).
DWORD CheckStoreCertificatesSelf(IFSCertificates* pStore);
// CheckStoreCertificatesAgainst: against the issuer store, no list, no
// trusted list.
DWORD CheckStoreCertificatesAgainst(IFSCertificates* pStore, IFSCertificates* pIssuerStore, BOOL bRequireKnown);

// CheckStoreCRLs verifies every CRL of the store with its issuer (national,
// RSA or ECDSA) from the file store or found by name: 0; 49 a store
// failure; 51 an issuer missing; 54 a CRL that fails or is of another kind.
DWORD CheckStoreCRLs(IFSCRLs* pStore);

// ImportCertificatesFromDirectory checks the certificates the CMP server
// left in a folder against each other, lists them for the operator's
// confirmation (12 when refused) and adds those the file store lacks. A
// failure is reported into the error text (CMP_ERROR_TEXT_SIZE, may be
// null), shown unless silent. The folder's files are deleted afterwards in
// every case. 0; 1; 12; 49; the checks' codes.
DWORD ImportCertificatesFromDirectory(LPCSTR pszDirectory, BOOL bSilent, HWND hParent, char* pszErrorText);

#endif
