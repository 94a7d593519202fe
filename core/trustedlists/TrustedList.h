#ifndef OVSIGN_TRUSTEDLISTS_TRUSTEDLIST_H
#define OVSIGN_TRUSTEDLISTS_TRUSTEDLIST_H

// What the library asks of a trust-service status list (ETSI TS 119 612)
// once ovdsig's list parser has read it into the reference-counted objects
// of ovdsig/XMLProviders.h (IXMLTSL and its parts), made through the
// library's XML provider factory. Texts are wide (32-bit characters); times
// are UTC SYSTEMTIME records. Objects handed out carry a new reference that
// the caller releases.

#include "ovdsig/XMLProviders.h"
#include "winport.h"

struct IPKICertificate;
class ISPKIFormats;

// XMLTSLGetService: 0 with a new reference to a provider's service (none
// for a null output), 32 when either index is past its count, 2 for a null
// list.
DWORD XMLTSLGetService(IXMLTSL* pList, DWORD dwProvider, DWORD dwService, IXMLTSPService** ppService);

// XMLTSLFindOtherTSLPointer: 0 when the list points to another list of the
// territory (the found pointer handed out with a new reference, or released
// at once for a null output), 7 when none, 2 for a null list or territory.
DWORD XMLTSLFindOtherTSLPointer(IXMLTSL* pList, LPCWSTR pszTerritory, IXMLOtherTSLPointer** ppPointer);

// XMLTSLIsExpired: 0 with the flag 1 when the list has a next update and
// the current UTC time is later than it, else 0; 2 for a null argument.
DWORD XMLTSLIsExpired(IXMLTSL* pList, BOOL* pbExpired);

// XMLTSPServiceIsGrantedAt: 0 with the flag 1 when the status in force at
// the time (the current one when the time is not before its start, else
// the first history instance that started not after the time) is a granted
// one under either base of the identifiers (a null national base: the
// default); 2 for a null argument.
DWORD XMLTSPServiceIsGrantedAt(IXMLTSPService* pService, const SYSTEMTIME* pTime, BOOL* pbGranted,
                               LPCWSTR pszNationalBase);

// XMLTSPServiceGetCertificate: 0 with a new reference to the formats
// library's object of the service's certificate (released at once for a
// null output); 2 for a null service or formats object; 33 when the service
// has no certificate.
DWORD XMLTSPServiceGetCertificate(ISPKIFormats* pFormats, IXMLTSPService* pService, IPKICertificate** ppCertificate);

// XMLOtherTSLPointerHasIdentity: 0 with the flag 1 when one of the
// pointer's identities encodes exactly as the certificate; 2 for a null
// argument; 33 when a comparison fails.
DWORD XMLOtherTSLPointerHasIdentity(ISPKIFormats* pFormats, IXMLOtherTSLPointer* pPointer,
                                    IPKICertificate* pCertificate, BOOL* pbHas);

// XMLTSLFindIssuerService walks the providers and their services in list
// order and hands out (new reference) the first service whose certificate
// passes every given filter: issuer and subject texts, 20-byte
// serial, 32-byte subject key identifier, key kind (0 any), key usage
// sharing a bit with the mask (0 any). Type 1 takes only certification
// authorities, type 2 with subtype 2 only time stamping, with subtype 3 only
// OCSP, anything else any type; unspecified services are skipped; with a
// time the service must be granted then. Types and statuses are read under
// ETSI's base and the national one (null: the default). 0 also when none is
// found (null out); 2 for a null formats object, list or output.
DWORD XMLTSLFindIssuerService(ISPKIFormats* pFormats, LPCSTR pszIssuer, const BYTE* pSerial, LPCSTR pszSubject,
                              const BYTE* pKeyID, DWORD dwKeyKind, ULONGLONG qwUsageMask, DWORD dwType,
                              DWORD dwSubtype, const SYSTEMTIME* pTime, IXMLTSL* pList, IXMLTSPService** ppService,
                              LPCWSTR pszNationalBase);

// XMLCertificateGetObject: 0 with a new reference to the formats library's
// object of the signer a verified signature's store holds; 2 for a null
// argument; 33 when the store holds none.
DWORD XMLCertificateGetObject(IXMLSignatureStore* pStore, IPKICertificate** ppCertificate);

// XMLSignatureStoreGetSigningTime: 0 with the present flag 1 and the
// store's signing time when the signature signed one, else the flag 0 and
// a zero time (each output may be null); 2 for a null store.
DWORD XMLSignatureStoreGetSigningTime(IXMLSignatureStore* pStore, BOOL* pbPresent, SYSTEMTIME* pTime);

#endif
