#ifndef OVSIGN_CERTIFICATES_CERTIFICATEDIALOGCHECK_H
#define OVSIGN_CERTIFICATES_CERTIFICATEDIALOGCHECK_H

// The check engine's dialog mode: with the library's dialogs on, the
// dialog library's own certificate checker decides.

#include "formats/ISPKIFormats.h"
#include "winport.h"

// CheckCertificateByDialog hands the check to the dialog library's
// certificate checker (the newest generation it has) and gives its result
// code: 0 the certificate may be used; 9 without the dialog library. With
// *ppCertificate null the checker finds the certificate by issuer and
// serial and hands it out; an acceptance that hands out nothing is 51, and
// what a refusing checker handed out is released.
DWORD CheckCertificateByDialog(IPKICertificate** ppCertificate, IPKISignerInfo* pSigner,
                               IPKICertificate* pIssuerCertificate, LPCSTR pszIssuer, const BYTE* pSerial,
                               DWORD dwHashKind, const SYSTEMTIME* pCheckTime, DWORD dwDialogOption, BOOL bNoNetwork,
                               BOOL bNoCRLCheck);

// SelectCertificateByKeyIDByDialog: the dialog library lets the operator
// choose (or fetch) the certificate of a 32-byte public-key identifier, the
// finders' entry with certificate dialogs on. 0 with the certificate handed
// out; 51 when it accepts without one; its other codes as they are.
DWORD SelectCertificateByKeyIDByDialog(const BYTE* pKeyID, DWORD dwDialogParameter, IPKICertificate** ppCertificate);

#endif
