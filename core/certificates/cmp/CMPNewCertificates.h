#ifndef OVSIGN_CERTIFICATES_CMPNEWCERTIFICATES_H
#define OVSIGN_CERTIFICATES_CMPNEWCERTIFICATES_H

// New certificates through the CA's CMP server, the part that needs no key
// generation: the server for a request, the registration data that carries
// the certificate requests, the device-certificate request (type 27) and the
// processing of the issued certificates. Key generation and the request of
// the operator's renewal sit above, with the private keys.
//
// The server's certificates are never taken on its word: each issued
// certificate must be signed by an authority the file store (or a trusted
// list) already holds, be valid now and carry the key of one of the requests
// that were sent, before it is handed out or imported.
//
// Failures are reported through ReportErrorEx into the error text (1,025
// bytes, or null); a box is shown only when dialogs are allowed (the
// certificate-dialog flag or a dialog context, the caller's opaque handle).

#include "formats/ISPKIFormats.h"
#include "winport.h"

// The request types of new certificates.
#define CMP_REQUEST_NEW_CERTIFICATE 1
#define CMP_REQUEST_DEVICE_CERTIFICATE 27

// The issued certificates by kind: national signature, national key
// agreement, RSA, ECDSA. The same order serves the requests.
enum NewCertificateSlot { kNewSignCertificate, kNewKEPCertificate, kNewRSACertificate, kNewECDSACertificate };
const DWORD kNewCertificateSlots = 4;

// The requests a reply must answer: an issued certificate is accepted only
// when it carries the key of one of them (null entries are absent).
struct SentCertificateRequests {
  const Blob* pRequests[kNewCertificateSlots] = {nullptr, nullptr, nullptr, nullptr};
};

// CollectSentRequests takes the requests given (null or empty entries are
// absent); false when there is none.
bool CollectSentRequests(const Blob* const* ppRequests, SentCertificateRequests* pSent);

// CheckIssuedCertificate: 0 when the certificate is signed by its issuer in
// the file store (or a trusted list) whose chain the store holds, is valid
// now and matches one of the requests; 50 unreadable, badly signed or
// matching no request; 51 no held issuer or chain; 52 not valid now; 1 the
// certificate services are not initialised.
DWORD CheckIssuedCertificate(IPKICertificate* pCertificate, const SentCertificateRequests& sent);

// BuildNewCertificateRecord: the registration data of a new-certificate
// request carrying the requests given (the signature key also agrees keys
// when it goes without a key-agreement request). A new formats blob; 33.
DWORD BuildNewCertificateRecord(const SentCertificateRequests& sent, Blob* pRecord);

// ProtectionForNewCertificate: the protection level of a new-certificate
// request, with the RSA/ECDSA signing flag when the new key or the signing
// certificate is international and the CA database is of version 6 or
// later (dwDatabaseVersion 0: not asked).
DWORD ProtectionForNewCertificate(BOOL bInternationalKey, IPKICertificate* pSigningCertificate,
                                  DWORD dwDatabaseVersion);

// PrepareCMPServerForRequest: the given address (char[257]) and port
// (char[6]), or, when either is empty or an e-mail address (char[129]) is
// wanted, those of DetermineCMPServer for the own certificate. With a key
// given, the certificates of that key are fetched from the server too (not
// saved) and dropped. 0 or the code, already reported.
DWORD PrepareCMPServerForRequest(IPKIPrivateKey* pKey, IPKICertificate* pOwnCertificate, char* pszAddress,
                                 char* pszPort, char* pszEMail, HWND hParent, char* pszErrorText,
                                 const void* pDialogContext);

// ExchangeNewCertificateRequest sends a built request (progress "Формування
// нового сертифіката" when dialogs are allowed) and processes the reply with
// ProcessNewCertificateReply. 0 or the code, reported.
DWORD ExchangeNewCertificateRequest(const char* pszAddress, const char* pszPort, const Blob* pRequest,
                                    const SentCertificateRequests& sent, Blob* pCertificates[kNewCertificateSlots],
                                    HWND hParent, char* pszErrorText, const void* pDialogContext);

// ProcessNewCertificateReply takes the server's reply to a new-certificate
// request (signed only; type 1 or 27, status 1): every certificate of the
// reply is checked (CheckIssuedCertificate), shown when dialogs are allowed,
// copied into the output of its kind when one is given (a new formats blob)
// and added to the file store. Nothing is handed out or stored unless every
// certificate passes. 0 or the code, reported.
DWORD ProcessNewCertificateReply(const Blob* pReply, HWND hParent, char* pszErrorText,
                                 const SentCertificateRequests& sent, Blob* pCertificates[kNewCertificateSlots],
                                 const void* pDialogContext);
// ProcessNewCertificateReplyChecked: 1 when the certificate services are not
// initialised, else ProcessNewCertificateReply without outputs.
DWORD ProcessNewCertificateReplyChecked(const Blob* pReply, HWND hParent, char* pszErrorText,
                                        const SentCertificateRequests& sent, const void* pDialogContext);

// MakeDeviceCertificate has the CA issue certificates for a device named by
// its common name (at most 64 characters) from the caller's requests
// (national signature, national key agreement, RSA, ECDSA; null absent),
// with a type-27 request signed by the key and certificate: 1, 13, 2 for a
// missing name or no request, then as ExchangeNewCertificateRequest.
DWORD MakeDeviceCertificate(const char* pszCommonName, const Blob* pRequests[kNewCertificateSlots],
                            const char* pszAddress, const char* pszPort, IPKIPrivateKey* pKey,
                            IPKICertificate* pCertificate, Blob* pCertificates[kNewCertificateSlots], HWND hParent,
                            char* pszErrorText, const void* pDialogContext);

// The texts the new-certificate operations share.
const char* NewCertificateRequestFailedText();
const char* CertificatesRequestFailedText();

#endif
