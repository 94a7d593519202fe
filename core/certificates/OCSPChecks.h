#ifndef OVSIGN_CERTIFICATES_OCSPCHECKS_H
#define OVSIGN_CERTIFICATES_OCSPCHECKS_H

// Certificate status through the certification authority's OCSP server:
// the request, its answer and the judgement of an answer, fresh or held.
//
// A responder is believed only when it is the issuer of every certificate
// it answers for, or an OCSP server certificate (OCSP-signing usage) of
// that issuer. A fresh answer without our nonce must be recent (its
// this-update within the OCSP response expiry time) and not past its
// next-update. Certificates a response carries go into the store only after
// the response verified, and never self-signed ones.
//
// Result codes: 0; 1 not initialised; 8 proxy refused; 33 bad request or
// held response data; 49 store; 50 answered certificate wrong or missing;
// 81 no answer or an unsuccessful one; 82 a bad or outdated answer; 83 a
// certificate is not good; 84 no responder certificate; 85 the responder
// is not trusted. The info text, when given, is filled on failures.

#include <stddef.h>

#include "certificates/InStoreCheck.h"
#include "certificates/stores/IFSCertificates.h"
#include "formats/ISPKIFormats.h"
#include "winport.h"

class SPKIFormats;

// What the OCSP checks take from other parts of the library. The settings
// service puts its readers in place when loaded; the check engine, the
// trusted lists and the received-certificate import put theirs. Tests put
// their own.
struct OCSPCheckEnvironment {
  // The chain and status check of a certificate at a time (null: now) in
  // the store given (null: the file store): 0 when it passes, else a code
  // and in *pReason (when given) why, where the code alone does not say.
  // Without it no responder passes (65534).
  DWORD (*CheckCertificateByStore)(IPKICertificate* pCertificate, const SYSTEMTIME* pTime, BOOL bNoCRLCheck,
                                   IPKISignedData* pSignedData, IFSCertificates* pStore, ChainFailure* pReason);
  // The issuer of a certificate, from the signed data's certificates or the
  // store: 0 with a reference the caller releases.
  DWORD (*FindIssuerCertificate)(IPKICertificate* pCertificate, IPKISignedData* pSignedData,
                                 IPKICertificate** ppIssuer);
  // Whether the trusted lists are in use, and the service certificate of a
  // list with that subject or key identifier, key kind, key usage, subject
  // type and sub-type valid at the time: 0 with a reference, 51 none, else
  // the failure.
  BOOL (*IsTrustedListInUse)();
  DWORD (*GetTSLServiceCertificate)(LPCSTR pszSubject, const BYTE* pKeyID, DWORD dwKeyKind, ULONGLONG qwKeyUsage,
                                    DWORD dwType, DWORD dwSubType, const SYSTEMTIME* pTime,
                                    IPKICertificate** ppCertificate);
  // The silent import of a bundle of received certificates (a DER
  // ContentInfo), with an issuer store or none; null: nothing is imported.
  DWORD (*ImportReceivedCertificates)(const Blob* pBundle, IFSCertificates* pIssuerStore);
  // The "FileStore" group's "SaveLoadedCerts".
  BOOL (*SaveLoadedCertificates)();
  // The run-time parameter "NoCACertStatusCheck".
  BOOL (*NoCACertificateStatusCheck)();
};

// TheOCSPCheckEnvironment: the process's entries.
OCSPCheckEnvironment& TheOCSPCheckEnvironment();

// The room of the status arrays of ProcessOCSPCertificateStatus.
#define OCSP_MAX_ANSWERS 4

// GetOCSPResponse asks the OCSP server about a certificate (with its linked
// certificates) or, without one, about the issuer name and 20-byte serial
// number. The server is the one given (address and port both), else the
// one the address choice gives. The transport result is 1 when a response
// arrived and decoded, else 2. The response (when asked for) carries a
// reference.
DWORD GetOCSPResponse(IPKICertificate* pIssuer, LPCSTR pszIssuerName, const BYTE* pSerial, DWORD dwHashKind,
                      IPKICertificate* pCertificate, const SYSTEMTIME* pCheckTime, char* pszAddress, char* pszPort,
                      ULONGLONG* pqwTransport, char* pszInfo, size_t cbInfo, IPKIOCSPResponse** ppResponse,
                      DWORD* pdwCount, DWORD* pdwReserved, LPCSTR pszAddressIn, LPCSTR pszPortIn);

// VerifyOCSPResponse finds the responder certificate (store, response,
// trusted list), checks it at the time (null: now) and checks the
// response's signature with it.
DWORD VerifyOCSPResponse(IPKIOCSPResponse* pResponse, const SYSTEMTIME* pTime, char* pszInfo, size_t cbInfo,
                         BOOL bNoCRLCheck, IPKISignedData* pSignedData, IFSCertificates* pStore);

// ProcessOCSPCertificateStatus: the status of a certificate from the
// response given, the one the signed data carries, or a fresh one, into
// the four arrays (status 0 good, 1 unknown, 2 revoked; kind, reason and
// revocation time). With bCheck the response and the answered certificates
// are checked. *ppCertificate is the certificate in, or (when null) the
// answered certificate out.
DWORD ProcessOCSPCertificateStatus(IPKICertificate* pIssuer, LPCSTR pszIssuerName, const BYTE* pSerial,
                                   DWORD dwHashKind, IPKICertificate** ppCertificate, const SYSTEMTIME* pCheckTime,
                                   IPKISignedData* pSignedData, IPKIObject* pGivenResponse, IFSCertificates* pStore,
                                   ULONGLONG* pStatuses, ULONGLONG* pKinds, ULONGLONG* pReasons,
                                   SYSTEMTIME* pRevocationTimes, BOOL bCheck, char* pszAddress, char* pszPort,
                                   ULONGLONG* pqwTransport, char* pszInfo, size_t cbInfo, BOOL bNoCRLCheck);
// ProcessOCSPCertificateStatusOfSigner: the same, where the held response
// is the one the signer (when given) keeps for the certificate.
DWORD ProcessOCSPCertificateStatusOfSigner(IPKICertificate* pIssuer, LPCSTR pszIssuerName, const BYTE* pSerial,
                                           DWORD dwHashKind, IPKICertificate** ppCertificate,
                                           const SYSTEMTIME* pCheckTime, IPKISignedData* pSignedData,
                                           IPKISignerInfo* pSigner, IPKIObject* pGivenResponse,
                                           IFSCertificates* pStore, ULONGLONG* pStatuses, ULONGLONG* pKinds,
                                           ULONGLONG* pReasons, SYSTEMTIME* pRevocationTimes, BOOL bCheck,
                                           char* pszAddress, char* pszPort, ULONGLONG* pqwTransport, char* pszInfo,
                                           size_t cbInfo, BOOL bNoCRLCheck);

// GetOCSPServerCertificate: the responder certificate of a response,
// unchecked (response certificates, store, trusted list).
DWORD GetOCSPServerCertificate(IPKIOCSPResponse* pResponse, const SYSTEMTIME* pTime,
                               IPKICertificate** ppCertificate, IFSCertificates* pStore, char* pszInfo,
                               size_t cbInfo);

// AnswerSerial: the 20-byte serial number of a single answer's certificate
// identifier.
bool AnswerSerial(SPKIFormats* pFormats, IPKIOCSPResponse* pResponse, DWORD dwIndex, BYTE* pSerial);

// HeldResponseUsable: whether a held response still holds at the check time:
// up to its next-update, or without one up to its production time plus the
// OCSP response expiry time. 0; 33 its times unreadable; 82 outdated.
DWORD HeldResponseUsable(IPKIOCSPResponse* pResponse, const SYSTEMTIME& checkTime);

// IsOCSPCheckAvailable: whether a certificate can be checked through OCSP.
BOOL IsOCSPCheckAvailable(IPKICertificate* pCertificate);

// SaveOCSPResponseCertificates imports the authority and server
// certificates a response carries (not the answered ones, not self-signed
// ones). Only for a response that verified.
void SaveOCSPResponseCertificates(IPKIOCSPResponse* pResponse);

// AttachIssuerCertificates keeps with a certificate, and with its
// companions, the issuer each lacks (from the signed data's certificates or
// the store): 0; 65534 the certificate keeps no properties; 33 an issuer
// cannot be attached; the issuer search's failure.
DWORD AttachIssuerCertificates(IPKICertificate* pCertificate, IPKISignedData* pSignedData);

#endif
