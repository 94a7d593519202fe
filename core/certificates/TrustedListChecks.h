#ifndef OVSIGN_CERTIFICATES_TRUSTEDLISTCHECKS_H
#define OVSIGN_CERTIFICATES_TRUSTEDLISTCHECKS_H

// Certificates vouched for by trusted lists: finding the listed service of a
// certificate (its own identity or its issuer), its status at a time, and
// the signatures of the lists themselves up to the European list of lists.
//
// Names are the formats library's 8-bit texts, as the list model compares
// them. Territories are two-letter wide texts; "GR" is looked up as "EL".

#include <stddef.h>

#include <functional>
#include <string>

#include "certificates/stores/FSTSLs.h"
#include "certificates/stores/IFSCertificates.h"
#include "formats/ISPKIFormats.h"
#include "formats/OperationScope.h"
#include "trustedlists/TrustedList.h"

class SPKIFormats;

// The scheme territory of the European list of trusted lists.
extern const wchar_t kListOfListsTerritory[];

// The settings readers (TrustedListSettings.cpp, TrustedListRefreshSettings.cpp)
// and the list download put their entries here; tests put their own.
struct TrustedListEnvironment {
  // The "TSL" group's "UseTSL" and "AutoDownloadTSL"; null reads as off.
  BOOL (*UseTSL)();
  BOOL (*AutoDownloadTSL)();
  // RefreshTSLs brings the stored lists of a territory up to date from the
  // network: 0, else the download's result. Null: nothing is refreshed.
  DWORD (*RefreshTSLs)(LPCWSTR pszTerritory);
};

// TheTrustedListEnvironment: the process's entries.
TrustedListEnvironment& TheTrustedListEnvironment();

// What the checks work with; the file store facade holds all of them.
struct TrustedListServices {
  BOOL bInitialized;
  SPKIFormats* pFormats;
  IFSTSLs* pLists;
  IFSCertificates* pCertificates;
  // The national scheme's base of the lists' identifier URIs (the
  // settings'); empty: ETSI's alone.
  std::wstring nationalBase;
  LPCWSTR NationalBase() const { return nationalBase.c_str(); }
  // The XML library's check of a list's signature
  // (VerifyTSLThroughXMLLibrary): it hands out the signature store with the signer and the
  // signing time; the signer is vetted here. Null: no list verifies (1).
  std::function<DWORD(const BYTE* pbList, ULONGLONG qwList, IXMLSignatureStore** ppStore)> VerifyList;
};

// TheTrustedListServices: the process's formats object and stores while the
// file store is initialised (bInitialized clear otherwise).
TrustedListServices TheTrustedListServices();
// TrustedListServicesOf: the scope's formats object and stores (bInitialized
// clear when the scope has none).
TrustedListServices TrustedListServicesOf(const OperationScope& scope);

// FindTSLService searches the stored lists of a territory for a service:
// with a certificate, the one whose identity it is or the one that issued
// it (in the order its subject type asks); without one, the service whose
// identity has the issuer and serial, or the name as subject (and the
// serial), or the key identifier as subject key identifier. Key kind and
// usage filter only without a certificate; the territory is used with a key
// identifier alone. With a time only services granted then are taken. 0
// also when nothing is found (every output null or 0); the item is the
// store's (no new reference), the list and service are new references; 1
// not initialised; 2 nothing to search by; 50 the certificate cannot be
// read; 49 the store failed; the download's or the model's failure. A
// failure explains itself in the text.
DWORD FindTSLService(const TrustedListServices& services, LPCSTR pszIssuer, const BYTE* pSerial, LPCSTR pszName,
                     const BYTE* pKeyID, DWORD dwKeyKind, ULONGLONG qwKeyUsage, DWORD dwType, DWORD dwSubtype,
                     LPCWSTR pszTerritory, const SYSTEMTIME* pTime, BOOL bAnyServiceType,
                     IPKICertificate* pCertificate, BOOL bAutoDownload, FSTSLItem** ppItem, IXMLTSL** ppList,
                     IXMLTSPService** ppService, BOOL* pbOwnIdentity, char* pszText, size_t cbText);

// FindCertificateInTSL: 0 with the listed service certificate whose
// identity has the issuer and serial (a new reference); 51 none; else the
// search's failure.
DWORD FindCertificateInTSL(const TrustedListServices& services, LPCSTR pszIssuer, const BYTE* pSerial,
                           IPKICertificate** ppCertificate);

// IsCertificateInTrustedList: whether a listed service is the certificate
// or its issuer (FALSE also on errors).
BOOL IsCertificateInTrustedList(const TrustedListServices& services, IPKICertificate* pCertificate);

// CheckCertificateByTrustedList vouches for a certificate through its listed
// service: the list's signature verified once, the service granted at the
// check time (and, for a national certificate that is not a service
// identity, at its issuance), the certificate verified against the service
// certificate, or equal to it when it is the service's identity. 0 with the
// own-identity flag and, for an issued certificate, the service certificate
// as its issuer (a new reference); 1, 49, 50, 52, 33 or the failures of the
// search and the list signature, each explained in the text.
DWORD CheckCertificateByTrustedList(const TrustedListServices& services, IPKICertificate* pCertificate,
                                    const SYSTEMTIME* pTime, BOOL bAnyServiceType, BOOL* pbOwnIdentity,
                                    IPKICertificate** ppIssuer, char* pszText, size_t cbText);

// GetTSLServiceCertificate: 0 with the certificate of the listed service of
// the type that matches the name (in the name's territory) or the key
// identifier (in "UA"), granted at the time when one is; when none is, the
// search is repeated without a time; still none → 51.
DWORD GetTSLServiceCertificate(const TrustedListServices& services, LPCSTR pszName, const BYTE* pKeyID,
                               DWORD dwKeyKind, ULONGLONG qwKeyUsage, DWORD dwType, DWORD dwSubtype,
                               const SYSTEMTIME* pTime, IPKICertificate** ppCertificate);

// VerifyTSLSignature verifies a list's signature and its signer: valid at
// the signing time with a signing key usage, of the list's country (not for
// the list of lists), and either the same certificate as the store's of its
// issuer and serial, or one of the identities that the list of lists gives
// for this list's territory (the list of lists verified first, once). 0, or
// the failure, explained in the text with the signer's information.
DWORD VerifyTSLSignature(const TrustedListServices& services, IXMLTSL* pList, char* pszText, size_t cbText);

#endif
