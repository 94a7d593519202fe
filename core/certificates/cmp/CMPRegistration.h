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
// not silent and dialogs are allowed (the certificate-dialog flag, or the
// caller's bContextDialogs, a context's own dialog wish).

#include "certificates/cmp/CMPClient.h"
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
                                      BOOL bContextDialogs);

// GetOwnOrvelParams reads the operator's registration record of a version
// (request type 6, signed) from the CMP server at the address and port, or
// from the server DetermineCMPServer finds for the own certificate when
// either is missing. The reply may be signed or enveloped for the key; the
// server's certificate of an enveloped reply goes to *ppServer (null
// otherwise; the caller releases it) when asked. 0 with the whole record in
// *pRecord (FreeBlob); 33 for a reply of another type, an unknown version or
// a record shorter than its version; or the exchange's or server's code.
DWORD GetOwnOrvelParams(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const char* pszAddress,
                        const char* pszPort, DWORD dwVersion, Blob* pRecord, IPKICertificate** ppServer,
                        BOOL bSilent, HWND hParent, char* pszErrorText);

// ModifyOwnOrvelParams sends a changed registration record (request type 4),
// signed and enveloped for the server's certificate (found for the own
// certificate when none is given). 0, 33 for a reply of another type or
// protection, or the code of the certificate search or the exchange.
DWORD ModifyOwnOrvelParams(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKICertificate* pServer,
                           const Blob* pRecord, BOOL bSilent, HWND hParent, char* pszErrorText);

// AddPayment sends payment information (request type 24, signed): a tagged
// record of the type, 16-byte identifier (or none), name (or none), value
// and data (or none), to the address and port given or, without an
// address, those GetCMPServerAddress gives. 0, 33, or the code of the
// address, the exchange or the reply.
DWORD AddPayment(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwType, const BYTE* pIdentifier,
                 const char* pszName, DWORD dwValue, const Blob* pData, const char* pszAddress, const char* pszPort,
                 HWND hParent, char* pszErrorText);

// GetRemsigRegistrationToken asks the CMP server for the token with which the
// remote signing server registers the operator (request type 32), signed and,
// when the server's certificate is known, enveloped for it. 0 with the token
// as a new zero-ended text (the caller frees it with the formats adapter's
// FreeMemory, and should wipe it first: it is a secret); 2 for a client
// identifier missing or longer than 64 characters (nothing is sent); 33 for
// a bad reply or a failure the server reports; 6 out of memory; or the
// server's or exchange's code. The token is never logged.
DWORD GetRemsigRegistrationToken(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKICertificate* pServer,
                                 const char* pszAddress, const char* pszPort, DWORD dwValue, const char* pszClientID,
                                 char** ppszToken, BOOL bSilent, HWND hParent, char* pszErrorText);

// ---- requests ----------------------------------------------------------------

// The request types of these operations, as the reply echoes them.
#define CMP_TYPE_CHANGE_REGISTRATION 4
#define CMP_TYPE_READ_REGISTRATION 6
#define CMP_TYPE_DATABASE_VERSION 22
#define CMP_TYPE_PAYMENT 24
#define CMP_TYPE_REGISTRATION_TOKEN 32
#define CMP_TYPE_ISSUE_PERMISSION 35
// The longest client identifier of a token request.
#define CMP_CLIENT_ID_CHARS 64

// One account request before it is protected: its type, data, protection
// and signer, as RunCMPOperation takes them. The data is wiped when the
// object goes (the registration record holds the operator's pass phrase).
class CMPAccountRequest {
 public:
  CMPAccountRequest() = default;
  ~CMPAccountRequest();
  CMPAccountRequest(const CMPAccountRequest&) = delete;
  CMPAccountRequest& operator=(const CMPAccountRequest&) = delete;

  // Sets the request; the data is copied.
  void Set(DWORD dwType, const BYTE* pData, size_t cbData, DWORD dwProtection, IPKIPrivateKey* pKey,
           IPKICertificate* pCertificate, IPKICertificate* pServer);
  // The request for RunCMPOperation, valid while this object lives.
  const CMPRequest& Request() const { return m_request; }
  // BuildMessage protects it into *pMessage (FreeBlob): 0, or 33.
  DWORD BuildMessage(Blob* pMessage) const;

 private:
  CMPRequest m_request;
  Blob m_blob = {0, nullptr};
  BYTE* m_pData = nullptr;
};

// What each request carries. 1 when the certificate services are not
// initialised; 33 when a record cannot be written or a needed argument is
// missing; the token request gives 2 for a missing or too long client
// identifier.
DWORD PrepareCADatabaseVersionRequest(DWORD dwKind, CMPAccountRequest* pRequest);
DWORD PrepareIssuePermissionRequest(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, CMPAccountRequest* pRequest);
DWORD PrepareGetOrvelParamsRequest(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwVersion,
                                   CMPAccountRequest* pRequest);
DWORD PrepareModifyOrvelParamsRequest(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKICertificate* pServer,
                                      const Blob* pRecord, CMPAccountRequest* pRequest);
DWORD PreparePaymentRequest(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwType,
                            const BYTE* pIdentifier, const char* pszName, DWORD dwValue, const Blob* pData,
                            CMPAccountRequest* pRequest);
DWORD PrepareRegistrationTokenRequest(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKICertificate* pServer,
                                      DWORD dwValue, const char* pszClientID, CMPAccountRequest* pRequest);

// The request builders: the prepared request protected into *pRequest
// (FreeBlob), with the results of the preparation, or 33 when it cannot be
// protected.
DWORD BuildCADatabaseVersionRequest(DWORD dwKind, Blob* pRequest);
DWORD BuildGetOrvelParamsRequest(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwVersion,
                                 Blob* pRequest);
DWORD BuildModifyOrvelParamsRequest(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKICertificate* pServer,
                                    const Blob* pRecord, Blob* pRequest);
DWORD BuildRegistrationTokenRequest(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKICertificate* pServer,
                                    DWORD dwValue, const char* pszClientID, Blob* pRequest);

#endif
