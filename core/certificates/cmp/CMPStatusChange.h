#ifndef OVSIGN_CERTIFICATES_CMPSTATUSCHANGE_H
#define OVSIGN_CERTIFICATES_CMPSTATUSCHANGE_H

// Revocation and hold of the certificates of the operator's own key through
// the authority's CMP server (request type 2): signed with the key and, when
// the CMP server's certificate is known, enveloped for it. Failures are
// reported through ReportErrorEx into the error text (1,025 bytes, or null)
// as the other CMP operations do.

#include "formats/ISPKIFormats.h"
#include "winport.h"

// The operations of a status change, and the one reason a hold takes.
#define CMP_STATUS_REVOKE 2
#define CMP_STATUS_HOLD 3
#define CMP_HOLD_REASON 1
#define CMP_TYPE_STATUS_CHANGE 2

// ChangeOwnCertificatesStatus revokes (2) or holds (3) the certificates of
// the key and own certificate for a reason: 0; 1 not initialised; 13
// offline; 2 for another operation, or a hold with a reason other than 1
// (nothing is sent); 33 or 65534 for a reply refused; 51 when the server
// does not find the certificate; or the code of the server search or the
// exchange.
DWORD ChangeOwnCertificatesStatus(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwOperation,
                                  DWORD dwReason, HWND hParent, char* pszErrorText);

// ChangeOwnCertificatesStatusByRequest: the status change the exports ask
// for: request 1 (revoke) with reason index 0, 1 or 2 (CRL reasons 1, 3, 6),
// request 2 (hold) with reason index 0; anything else is 2, reported,
// without a word to the server. Then ChangeOwnCertificatesStatus.
DWORD ChangeOwnCertificatesStatusByRequest(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwRequestKind,
                                           DWORD dwReasonIndex);

// BuildStatusChangeRequest makes the request of ChangeOwnCertificatesStatus
// into *pRequest (FreeBlob) and gives the server's address (257 bytes), port
// (6) and e-mail address (at least 257 bytes) when asked, and the name of the
// request file ("<store path>\OV.csr.cmp", at least 1,041 + 12 bytes) when
// asked; no file is written. With bWithoutServer a server that cannot be
// determined leaves them empty instead of failing. 0, 2 for a refused
// operation or reason, 33 when it cannot be built, or the code of the server
// certificate's check or the server search.
DWORD BuildStatusChangeRequest(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwOperation,
                               DWORD dwReason, char* pszAddress, char* pszPort, char* pszEMail,
                               BOOL bWithoutServer, Blob* pRequest, char* pszFileName, HWND hParent,
                               char* pszErrorText);
// BuildStatusChangeRequestChecked: the outputs zeroed, then 1 when the
// certificate services are not initialised, else BuildStatusChangeRequest.
DWORD BuildStatusChangeRequestChecked(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwOperation,
                                      DWORD dwReason, char* pszAddress, char* pszPort, char* pszEMail,
                                      BOOL bWithoutServer, Blob* pRequest, char* pszFileName, HWND hParent,
                                      char* pszErrorText);

// ProcessStatusChangeReply checks the server's reply to a status change: it
// must be signed (or enveloped for the key) by a server certificate that
// passes its check, echo type 2 and carry status 1. 0, 33, 65534 or 51.
DWORD ProcessStatusChangeReply(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwOperation,
                               const Blob* pReply, HWND hParent, char* pszErrorText);
// ProcessStatusChangeReplyChecked: 1 when the certificate services are not
// initialised, else ProcessStatusChangeReply.
DWORD ProcessStatusChangeReplyChecked(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwOperation,
                                      const Blob* pReply, HWND hParent, char* pszErrorText);

// GetStoredCertificateFileName gives the file of the file store that holds
// the certificate (at least 1,041 + 260 bytes): 0; 1 not initialised; 50
// when the certificate cannot be read; 51 when the store does not hold it.
DWORD GetStoredCertificateFileName(IPKICertificate* pCertificate, char* pszFileName);

#endif
