#ifndef OVSIGN_CERTIFICATES_CRLCHECKS_H
#define OVSIGN_CERTIFICATES_CRLCHECKS_H

// CRLs brought from their distribution points into the CRL store, and the
// judgement of a certificate against one CRL. Result codes are the
// library's; the texts are the additional-information buffer of the check
// engine, overwritten on a failure.

#include <stddef.h>

#include "certificates/NetFacade.h"
#include "certificates/stores/IFSCRLs.h"
#include "formats/ISPKIFormats.h"

class SPKIFormats;

// The "FileStore" values the CRL operations read.
struct CRLStoreSettings {
  char szPath[1041];
  UINT bCheckCRLs;
  UINT bOnlyOwnCRLs;
  UINT bFullAndDeltaCRLs;
  UINT bAutoDownloadCRLs;
};

// The readers of the settings and the run-time parameters
// (CRLChecksSettings.cpp) are put here when the library is loaded; tests put
// their own. The transfer entries default to the network facade.
struct CRLEnvironment {
  // LoadSettings without force: 0, else the settings result.
  DWORD (*LoadSettings)(BOOL bForce);
  // Copies the "FileStore" values; FALSE when there are none.
  BOOL (*GetStoreSettings)(CRLStoreSettings* pSettings);
  // The "Mode" group's offline flag.
  BOOL (*IsOffline)();
  // The run-time parameters "AllowInvalidCRLs" and "NoCACertStatusCheck".
  BOOL (*AllowInvalidCRLs)();
  BOOL (*NoCACertStatusCheck)();
  // One events-log entry for a CRL failure let pass by "AllowInvalidCRLs".
  void (*LogWaivedFailure)(DWORD dwCode, const char* pszText);
  DWORD (*HTTPGet)(const char* pszURL, NetBlob* pAnswer, DWORD dwExtra);
  DWORD (*FreeAnswer)(NetBlob* pAnswer);
};

// TheCRLEnvironment: the process's entries.
CRLEnvironment& TheCRLEnvironment();

// What the CRL operations work with; the file store facade holds them.
struct CRLServices {
  BOOL bInitialized;
  SPKIFormats* pFormats;
  IFSCRLs* pStore;
};

// TheCRLServices: the file store facade's formats object and CRL store.
CRLServices TheCRLServices();

// The longest CRL file name and store path.
#define CRL_FILE_NAME_MAX 259

// CRLFileNameForAddress derives the store file name of a download address:
// the text after the last '/' when the address contains ".crl", else the
// first label of the host followed by ".crl". FALSE when the result is not
// one segment of [A-Za-z0-9._-] that does not start with '.', or is longer
// than CRL_FILE_NAME_MAX.
BOOL CRLFileNameForAddress(const char* pszAddress, char* pszName, size_t cbName);

// IsSameCRLFileName: 1 when both addresses contain a '/' and their texts
// from the last '/' on are equal (mirrors of one CRL), else 0.
BOOL IsSameCRLFileName(const char* pszAddress1, const char* pszAddress2);

// DownloadCRLs fetches the CRLs of the full and the delta address (only
// "http://" addresses qualify) into the store folder and the CRL store.
// Without bForce and with current CRLs of the issuer in the store nothing is
// fetched. Two addresses ending in the same file name are mirrors: the
// first that answers is enough. 0; 1 not initialised; the settings result;
// 2 no address, or none qualifies; the download's code; 65535 the CRL
// cannot be stored under its name.
DWORD DownloadCRLs(const CRLServices& services, const char* pszFullAddress, const char* pszDeltaAddress,
                   BOOL bForce, const char* pszIssuer, const BYTE* pIssuerKeyID, DWORD dwKeyKind);

// DownloadCertificateCRLs: DownloadCRLs with the certificate's distribution
// points, issuer, key identifier and key kind; 33 when those cannot be read.
DWORD DownloadCertificateCRLs(const CRLServices& services, IPKICertificate* pCertificate, BOOL bForce);

// VerifyCRLForCertificate: 0 when the CRL is of the certificate's issuer
// and key, current at the check time (when given) and signed by the issuer;
// 7 when it does not apply; 50 the certificate or 54 the CRL cannot be read
// or the signature is wrong.
DWORD VerifyCRLForCertificate(const CRLServices& services, IPKICertificate* pCertificate,
                              IPKICertificate* pIssuer, const SYSTEMTIME* pCheckTime, IPKICRL* pCRL,
                              char* pszText, size_t cbText);

// FindCertificateInCRL: 0 when the CRL lists no revocation of the
// certificate at or before the check time; 53 revoked (the latest such
// entry gives the reason); 50 or 54 unreadable.
DWORD FindCertificateInCRL(const CRLServices& services, IPKICertificate* pCertificate,
                           const SYSTEMTIME* pCheckTime, IPKICRL* pCRL, char* pszText, size_t cbText);

// CheckIssuerCRLsPresent: with "CheckCRLs" on, 55 unless the store holds
// CRLs of the issuer, key kind and series current at the check time (one
// with bAny, else two of different numbers); otherwise 0. 1 not
// initialised, 49 the store is not open.
DWORD CheckIssuerCRLsPresent(const CRLServices& services, const char* pszIssuer, const BYTE* pIssuerKeyID,
                             DWORD dwKeyKind, DWORD dwSeries, const SYSTEMTIME* pCheckTime, BOOL bAny);

// GetCRLByIssuerAndNumber: the stored CRL of the issuer with the 32-bit CRL
// number, as a reference the caller releases: 0; 55 none; 49 the store is
// not open or cannot return it; 1 not initialised.
DWORD GetCRLByIssuerAndNumber(const CRLServices& services, const char* pszIssuer, DWORD dwNumber,
                              IPKICRL** ppCRL);

// The texts of a CRL failure: the message with the code's text, the
// certificate's information block and, with a CRL, the CRL's.
void WriteCRLFailureText(SPKIFormats* pFormats, DWORD dwCode, const char* pszMessage, IPKICertificate* pCertificate,
                         IPKICRL* pCRL, char* pszText, size_t cbText);
// A revocation at the check time: the status text with the reason, the
// certificate's block and the CRL's (from the CRL, else from the issuer and
// key identifier given).
void WriteCRLRevokedText(SPKIFormats* pFormats, const SYSTEMTIME* pCheckTime, DWORD dwReason,
                         IPKICertificate* pCertificate, IPKICRL* pCRL, const char* pszIssuer, const BYTE* pKeyID,
                         char* pszText, size_t cbText);

#endif
