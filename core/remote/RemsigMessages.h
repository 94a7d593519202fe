#ifndef OVSIGN_REMOTE_REMSIGMESSAGES_H
#define OVSIGN_REMOTE_REMSIGMESSAGES_H

// The wire format of the remote signing server as the client writes and
// reads it: the inner objects of requests before they are enveloped, and
// of replies after their envelope is opened. Writers fail when a member
// cannot be set or a text cannot be converted; readers when a required
// member is missing or of another kind.

#include "JSON.h"
#include "remote/RemsigTransport.h"
#include "winport.h"

// The operation id (88 characters) and its buffer.
#define REMSIG_OPERATION_ID_CHARS 88
#define REMSIG_OPERATION_ID_SIZE 89
// The application server id's buffer (32 characters).
#define REMSIG_APPLICATION_SERVER_ID_SIZE 33
// The host name part of the default originator description.
#define REMSIG_HOST_NAME_CHARS 15

// Status values of the operation replies.
#define REMSIG_STATUS_ACCEPTED 1
#define REMSIG_STATUS_FINISHED 2
#define REMSIG_STATUS_REFUSED 3

// RemsigSetText sets a member to a Windows-1251 text converted to UTF-8.
bool RemsigSetText(SPKIFormats* pFormats, IJSONObject* pObject, const char* pszName, const char* pszText);

// RemsigDefaultOriginator: "Назва РС: <host>." with the computer's host
// name (cut to 15 characters), or an empty text when it cannot be read;
// Windows-1251 into a buffer of at least 64 bytes.
void RemsigDefaultOriginator(char* pszText, size_t cbText);

// RemsigFormatTime: the local time (null: now) as "YYYY-MM-DD hh:mm:ss".
void RemsigFormatTime(const SYSTEMTIME* pTime, char* pszText, size_t cbText);

// RemsigWriteIds: {"clientId"} and, when given, "operationId".
bool RemsigWriteIds(SPKIFormats* pFormats, IJSONObject* pObject, const char* pszClientId,
                    const char* pszOperationId);
// RemsigWriteHeader: the common header of "generate-pk", "read-pk" and
// "sign".
bool RemsigWriteHeader(SPKIFormats* pFormats, IJSONObject* pObject, const char* pszClientId,
                       const char* pszOperationId, const char* pszOriginator, const char* pszOperation,
                       const SYSTEMTIME* pTime);

// The key parameters of "generate-pk"; at least one name must be given.
struct RemsigKeyParameters {
  const char* pszNationalName = nullptr;
  DWORD dwSignKeyLength = 0;
  BOOL bSignKeyForKeyAgreement = FALSE;
  DWORD dwKeyAgreementKeyLength = 0;
  const char* pszInternationalName = nullptr;
  DWORD dwInternationalKeyLength = 0;
};
bool RemsigWriteKeyParameters(SPKIFormats* pFormats, IJSONObject* pObject, const RemsigKeyParameters& key);

// The hashes of a "sign": one hash, or a list with an optional list of
// descriptions (texts each ended by a zero byte, the list by an empty one).
struct RemsigSignRequest {
  const Blob* pHash = nullptr;
  const Blob* pHashes = nullptr;
  DWORD dwHashCount = 0;
  const char* pszDescriptions = nullptr;
  const char* pszAlgorithm = nullptr;
  const char* pszFormat = nullptr;
};
// RemsigWriteSign adds the hash members, the algorithm and format and,
// when one is held, the token (copied as it is).
bool RemsigWriteSign(SPKIFormats* pFormats, IJSONObject* pObject, const RemsigSignRequest& sign,
                     const char* pszToken);

// Readers.
bool RemsigReadStatus(IJSONObject* pInner, ULONGLONG* pqwStatus);
bool RemsigReadOperationId(IJSONObject* pInner, char* pszOperationId);
// RemsigReadToken: the "token" when it is a string of exactly 36
// characters, else an empty text (37 bytes).
void RemsigReadToken(IJSONObject* pInner, char* pszToken);
// RemsigReadBlobArray: a non-empty array of Base64 texts into the list.
bool RemsigReadBlobArray(IJSONObject* pInner, const char* pszName, RemsigBlobListHolder* pList);
// RemsigReadSignature: a non-empty "signature" decoded.
bool RemsigReadSignature(IJSONObject* pInner, RemsigBlobHolder* pSignature);
bool RemsigReadApplicationServerId(SPKIFormats* pFormats, IJSONObject* pInner, char* pszId);
// RemsigReadTokenObject: the exact text of the "token" object, in a new
// blob.
bool RemsigReadTokenObject(IJSONObject* pInner, RemsigBlobHolder* pToken);

#endif
