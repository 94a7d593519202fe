#ifndef OVSIGN_REMOTE_REMSIGOPERATIONS_H
#define OVSIGN_REMOTE_REMSIGOPERATIONS_H

// The protocol calls of the remote signing client, the waits for a result
// and the flows the exports string together. Every call takes the server's
// address and port after its scope and returns a result code: 0; 12 the
// server refused the operation; 33 a request that cannot be made or a
// reply that cannot be opened or read, or of a wrong status; 50 the server
// has no key-agreement certificate, or a reply was not signed by its
// signature certificate; the transport's codes.

#include "remote/RemsigMessages.h"
#include "remote/RemsigTransport.h"
#include "winport.h"

struct OrvelRemsigSignHashResult;

// RemsigCall: sends a body, opens the reply, checks its signer and, for a
// plain method, status 1 (release-operation-id also takes 2).
DWORD RemsigCall(const RemsigScope& scope, const char* pszAddress, const char* pszPort, const char* pszMethod,
                 IJSONMemoryBuffer* pBody, IPKICertificate* pServer, SessionState* pSession);
// RemsigCallStatus: one status request; no object while the operation is
// not finished (status 1), the inner reply when it is (status 2).
DWORD RemsigCallStatus(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                       const char* pszMethod, IPKICertificate* pServer, const char* pszClientId,
                       const char* pszOperationId, IJSONObject** ppResult);
DWORD RemsigAcquireOperationId(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                               IPKICertificate* pServer, const char* pszClientId, char* pszOperationId);
DWORD RemsigReleaseOperationId(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                               IPKICertificate* pServer, const char* pszClientId, const char* pszOperationId);

// What a request of an operation names beside its ids.
struct RemsigRequestHeader {
  const char* pszOriginator = nullptr;
  const char* pszOperation = nullptr;
  const SYSTEMTIME* pTime = nullptr;  // null: now
};

DWORD RemsigGeneratePK(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                       IPKICertificate* pServer, const char* pszClientId, const char* pszOperationId,
                       const RemsigRequestHeader& header, const RemsigKeyParameters& key);
// RemsigGeneratePKStatus and RemsigReadPKStatus: an empty list while the
// operation is not finished.
DWORD RemsigGeneratePKStatus(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                             IPKICertificate* pServer, const char* pszClientId, const char* pszOperationId,
                             RemsigBlobListHolder* pRequests);
DWORD RemsigReadPK(const RemsigScope& scope, const char* pszAddress, const char* pszPort, IPKICertificate* pServer,
                   const char* pszClientId, const char* pszOperationId, const RemsigRequestHeader& header);
DWORD RemsigReadPKStatus(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                         IPKICertificate* pServer, const char* pszClientId, const char* pszOperationId,
                         RemsigBlobListHolder* pCertificates);
// RemsigSign: "sign" of one hash or several, with the token held for the
// client id.
DWORD RemsigSign(const RemsigScope& scope, const char* pszAddress, const char* pszPort, IPKICertificate* pServer,
                 const char* pszClientId, const char* pszOperationId, const RemsigRequestHeader& header,
                 const RemsigSignRequest& sign);
// RemsigSignStatus: an empty signature while the operation is not
// finished; the token of a finished one stored for the client id (2 when
// the registry refuses the id, also before the end).
DWORD RemsigSignStatus(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                       IPKICertificate* pServer, const char* pszClientId, const char* pszOperationId,
                       RemsigBlobHolder* pSignature);
DWORD RemsigSignHashesStatus(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                             IPKICertificate* pServer, const char* pszClientId, const char* pszOperationId,
                             RemsigResultListHolder* pResults);

// The waits repeat their status call until it yields a result, a refusal
// or an error, at most for the scope's limit (then 5), and end at once
// when the scope says the library is stopping (5).
DWORD RemsigWaitGeneratePK(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                           IPKICertificate* pServer, const char* pszClientId, const char* pszOperationId,
                           RemsigBlobListHolder* pRequests);
DWORD RemsigWaitReadPK(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                       IPKICertificate* pServer, const char* pszClientId, const char* pszOperationId,
                       RemsigBlobListHolder* pCertificates);
DWORD RemsigWaitSign(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                     IPKICertificate* pServer, const char* pszClientId, const char* pszOperationId,
                     RemsigBlobHolder* pSignature);

// The flows: certificates, an operation id, the request and the wait; a
// failed request or wait releases the operation id on the server.
DWORD RemsigGeneratePKFlow(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                           const char* pszClientId, const RemsigRequestHeader& header,
                           const RemsigKeyParameters& key, RemsigBlobListHolder* pRequests);
DWORD RemsigReadPKFlow(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                       const char* pszClientId, const RemsigRequestHeader& header,
                       RemsigBlobListHolder* pCertificates);
DWORD RemsigSignHashFlow(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                         const char* pszClientId, const RemsigRequestHeader& header, const RemsigSignRequest& sign,
                         RemsigBlobHolder* pSignature);

// RemsigRegister: "register" signed with the own key; out the application
// server id (33 bytes).
DWORD RemsigRegister(const RemsigScope& scope, const char* pszAddress, const char* pszPort, IPKIPrivateKey* pKey,
                     IPKICertificate* pCertificate, IPKICertificate* pServer, char* pszApplicationServerId);
// RemsigGenerateRegistrationToken: "generate-client-registration-token",
// signed and enveloped to the server; out the exact text of the "token"
// object in a new blob.
DWORD RemsigGenerateRegistrationToken(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                                      IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKICertificate* pServer,
                                      const char* pszApplicationServerId, const char* pszClientName,
                                      ULONGLONG qwClientType, RemsigBlobHolder* pToken);

// The three requests of a key generation sorted out of the server's list.
struct RemsigRequestOutput {
  BYTE** ppRequest;
  DWORD* pdwRequestLength;
  char* pszFileName;  // OV_REQUEST_FILE_NAME_SIZE bytes, or null
};
// Which step of the sorting failed, for the export's message.
enum class RemsigSortStep { None, Request, SignName, KEPName, InternationalName, Copy };
// RemsigSortCertificateRequests: the first two national requests (the
// signature key's, then the key agreement's) and the first RSA or ECDSA
// one, copied into the formats object's memory with their file names. 0
// (empty outputs for an empty list); 33 a request that cannot be read or
// of another kind; 6; the file name's code.
DWORD RemsigSortCertificateRequests(SPKIFormats* pFormats, const RemsigBlobListHolder& requests,
                                    const RemsigRequestOutput outputs[3], RemsigSortStep* pStep);

#endif
