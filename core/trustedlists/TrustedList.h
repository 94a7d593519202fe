#ifndef OVSIGN_TRUSTEDLISTS_TRUSTEDLIST_H
#define OVSIGN_TRUSTEDLISTS_TRUSTEDLIST_H

// The trusted-list model: a trust-service status list (ETSI TS 119 612) read
// into reference-counted objects. The list keeps its raw bytes for the
// signature check; texts are wide (32-bit characters); times are UTC
// SYSTEMTIME records. Objects handed out carry a new reference that the
// caller releases.

#include <string>
#include <vector>

#include "winport.h"

struct IPKICertificate;
class ISPKIFormats;

// One pointer of a list to another list.
class IXMLOtherTSLPointer {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // GetTSLLocation: the pointed list's address, or null.
  virtual LPCWSTR GetTSLLocation() = 0;
  // GetSchemeTerritory: the territory the pointer names in its additional
  // information, or null.
  virtual LPCWSTR GetSchemeTerritory() = 0;
  // The certificates of the pointer's service digital identities (DER).
  virtual DWORD GetIdentitiesCount() = 0;
  // GetIdentity: the encoding of one, FALSE past the end; the bytes stay the
  // pointer's.
  virtual BOOL GetIdentity(DWORD dwIndex, const BYTE** ppData, DWORD* pdwLength) = 0;

 protected:
  virtual ~IXMLOtherTSLPointer() = default;
};

// One QualificationElement of a service's Qualifications extension: its
// qualifier URIs, the CriteriaList assert (empty when it has none), the
// policy sets (each a list of dotted identifiers) and the key-usage masks
// (library key-usage bits, one per KeyUsage element).
struct XMLQualificationElement {
  std::vector<std::wstring> qualifiers;
  std::wstring criteriaAssert;
  bool hasAssert = false;
  std::vector<std::vector<std::wstring>> policySets;
  std::vector<ULONGLONG> keyUsages;
};

// One trust service of a list, or one history instance of it.
class IXMLTSPService {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // GetServiceType: the service type identifier URI (never null).
  virtual LPCWSTR GetServiceType() = 0;
  virtual LPCWSTR GetServiceName() = 0;
  // GetStatus: the service status URI (never null).
  virtual LPCWSTR GetStatus() = 0;
  // GetStatusStartingTime: 0 with the time, 2 for a null output.
  virtual DWORD GetStatusStartingTime(SYSTEMTIME* pTime) = 0;
  // The certificates of its service digital identity (DER).
  virtual DWORD GetCertificatesCount() = 0;
  virtual BOOL GetCertificateData(DWORD dwIndex, const BYTE** ppData, DWORD* pdwLength) = 0;
  // The X509SKI values of its digital identity, as given (not padded).
  virtual DWORD GetKeyIdentifiersCount() = 0;
  virtual BOOL GetKeyIdentifier(DWORD dwIndex, const BYTE** ppData, DWORD* pdwLength) = 0;
  // The history instances, newest first as the list gives them; none for
  // an instance itself.
  virtual DWORD GetHistoryCount() = 0;
  // GetHistoryInstance: 0 with a new reference, 2 for a null output, 7
  // past the end.
  virtual DWORD GetHistoryInstance(DWORD dwIndex, IXMLTSPService** ppInstance) = 0;
  // GetQualifications: the elements of the service's first Qualifications
  // extension, or null when it has none; the elements stay the service's.
  virtual const std::vector<XMLQualificationElement>* GetQualifications() { return nullptr; }

 protected:
  virtual ~IXMLTSPService() = default;
};

// A parsed trusted list (TrustServiceStatusList).
class IXMLTSL {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // The list's bytes exactly as they were parsed.
  virtual const BYTE* GetData() = 0;
  virtual DWORD GetDataLength() = 0;
  virtual ULONGLONG GetSequenceNumber() = 0;
  // GetSchemeTerritory: the scheme territory, or null when the list has none.
  virtual LPCWSTR GetSchemeTerritory() = 0;
  // GetListIssueDateTime: 0 with the time; 2 for a null output.
  virtual DWORD GetListIssueDateTime(SYSTEMTIME* pTime) = 0;
  // GetNextUpdate: 0 with the present flag, and the time when there is
  // one (else zeros); 2 for a null output.
  virtual DWORD GetNextUpdate(BOOL* pbPresent, SYSTEMTIME* pTime) = 0;
  virtual DWORD GetDistributionPointsCount() = 0;
  // GetDistributionPoint: the address at an index, null past the end.
  virtual LPCWSTR GetDistributionPoint(DWORD dwIndex) = 0;
  virtual DWORD GetOtherTSLPointersCount() = 0;
  // GetOtherTSLPointer: 0 with a new reference, 2 for a null output, 7 past
  // the end.
  virtual DWORD GetOtherTSLPointer(DWORD dwIndex, IXMLOtherTSLPointer** ppPointer) = 0;
  virtual DWORD GetProvidersCount() = 0;
  // GetProviderName: the provider's first name, null past the end.
  virtual LPCWSTR GetProviderName(DWORD dwProvider) = 0;
  virtual DWORD GetServicesCount(DWORD dwProvider) = 0;
  // GetService: 0 with a new reference, 2 for a null output, 7 past the end.
  virtual DWORD GetService(DWORD dwProvider, DWORD dwService, IXMLTSPService** ppService) = 0;

 protected:
  virtual ~IXMLTSL() = default;
};

// XMLParseTSL reads a trusted list from {length, data}; 0 with a new list
// object that the caller releases; 2 for a null argument; 33 when the bytes
// are not a well-formed trusted list (no document type definitions, no
// external entities); 6 when memory runs out. Nothing is handed out on
// failure.
DWORD XMLParseTSL(const BYTE* pData, DWORD dwLength, IXMLTSL** ppList);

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
// one; 2 for a null argument.
DWORD XMLTSPServiceIsGrantedAt(IXMLTSPService* pService, const SYSTEMTIME* pTime, BOOL* pbGranted);

// XMLIsGrantedStatus: whether a status URI is one of the statuses under
// which a service counts as granted.
BOOL XMLIsGrantedStatus(LPCWSTR pszStatus);

// XMLTSPServiceGetCertificate: 0 with a new reference to the certificate of
// the service's first digital identity (released at once for a null
// output); 2 for a null service or formats object; 33 when the service has
// no certificate or it does not decode.
DWORD XMLTSPServiceGetCertificate(ISPKIFormats* pFormats, IXMLTSPService* pService, IPKICertificate** ppCertificate);

// XMLOtherTSLPointerHasIdentity: 0 with the flag 1 when one of the
// pointer's identities encodes exactly as the certificate; 2 for a null
// argument; 33 when a comparison fails.
DWORD XMLOtherTSLPointerHasIdentity(ISPKIFormats* pFormats, IXMLOtherTSLPointer* pPointer,
                                    IPKICertificate* pCertificate, BOOL* pbHas);

// XMLTSLFindIssuerService walks the providers and their services in list
// order and hands out (new reference) the first service one of whose
// certificates passes every given filter: issuer and subject texts, 20-byte
// serial, 32-byte subject key identifier, key kind (0 any), key usage
// sharing a bit with the mask (0 any). Type 1 takes only certification
// authorities, type 2 with subtype 2 only time stamping, with subtype 3 only
// OCSP, anything else any type; unspecified services are skipped; with a
// time the service must be granted then. 0 also when none is found (null
// out); 2 for a null formats object, list or output.
DWORD XMLTSLFindIssuerService(ISPKIFormats* pFormats, LPCSTR pszIssuer, const BYTE* pSerial, LPCSTR pszSubject,
                              const BYTE* pKeyID, DWORD dwKeyKind, ULONGLONG qwUsageMask, DWORD dwType,
                              DWORD dwSubtype, const SYSTEMTIME* pTime, IXMLTSL* pList, IXMLTSPService** ppService);

#endif
