#ifndef OVSIGN_CERTIFICATES_CERTIFICATEFINDERS_H
#define OVSIGN_CERTIFICATES_CERTIFICATEFINDERS_H

// How the rest of the library obtains a certificate object from an
// identifier (issuer and serial, public-key identifier, or subject name with
// key kind and usage), checked when asked. The certificate goes to the
// caller, who releases it; a null out argument releases it here.

#include "certificates/IssuerSearch.h"
#include "certificates/TrustedListChecks.h"

// What lies above the certificate services: the full check (the same entry
// as the issuer search's), the dialog library's certificate selection and
// the events log. Null entries: 65534 for the check and the selection, no
// log entry.
struct CertificateFinderEnvironment {
  DWORD (*SelectCertificateByKeyID)(const BYTE* pKeyID, DWORD dwDialogParameter, IPKICertificate** ppCertificate);
  void (*LogCheckEvent)(DWORD dwCode, const char* pszOwner);
};
CertificateFinderEnvironment& TheCertificateFinderEnvironment();

// NormalizeNameText rewrites a distinguished-name text in the formats
// library's own form (pszOut holds kSPKITextBytes): 0; 1; 33 not a name.
DWORD NormalizeNameText(const TrustedListServices& services, LPCSTR pszName, LPSTR pszOut);

// FindCertificateByIssuerAndSerial: the store's (null: the global one)
// certificate, else the trusted lists' unless bNoTSL; checked when asked.
// 1; 49 store not opened or entry unreadable; 51 found nowhere; a trusted
// list's or the check's failure.
DWORD FindCertificateByIssuerAndSerial(const TrustedListServices& services, LPCSTR pszIssuer, const BYTE* pSerial,
                                       IPKICertificate** ppCertificate, BOOL bCheck, const SYSTEMTIME* pCheckTime,
                                       DWORD dwDialogOption, IFSCertificates* pStore, BOOL bNoTSL);

// FindCertificateByKeyID: by the 32-byte subject key identifier, valid now;
// the check is the in-store one. With the check and certificate dialogs on,
// the dialog library chooses instead. 1; 49; 51; the check's failure.
DWORD FindCertificateByKeyID(const TrustedListServices& services, const BYTE* pKeyID,
                             IPKICertificate** ppCertificate, BOOL bCheck, DWORD dwDialogParameter);

// FindCertificateBySubjectName: by normalised subject name, key kind and
// key-usage mask (0: any), valid at the check time, always checked; one
// events-log entry in every case. 1; 49; 33; 51; the check's failure.
DWORD FindCertificateBySubjectName(const TrustedListServices& services, LPCSTR pszName, DWORD dwKeyKind,
                                   ULONGLONG qwKeyUsage, IPKICertificate** ppCertificate,
                                   const SYSTEMTIME* pCheckTime, DWORD dwDialogOption);

#endif
