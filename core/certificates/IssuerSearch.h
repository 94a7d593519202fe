#ifndef OVSIGN_CERTIFICATES_ISSUERSEARCH_H
#define OVSIGN_CERTIFICATES_ISSUERSEARCH_H

// Between the certificate store and the rest of the library: the issuer of
// a certificate (in a list, a trusted list or a store), temporary stores,
// importing only those certificates of a bundle that chain to a held
// issuer, CA certificates from a certificate's access point, and a store
// search with the full check.

#include "certificates/TrustedListChecks.h"
#include "formats/ISPKIFormats.h"

// The full certificate check sits above this file; it is reached through
// this entry, which the check's own part (or a test) fills. Null: 65534.
struct IssuerSearchEnvironment {
  DWORD (*CheckCertificate)(IPKICertificate* pCertificate, const SYSTEMTIME* pTime, DWORD dwOption);
};
IssuerSearchEnvironment& TheIssuerSearchEnvironment();

// HandOutChecked takes over the certificate's reference, checks it when
// asked and hands it out (or releases it without an out argument): 0, or
// the check's failure with the certificate released.
DWORD HandOutChecked(IPKICertificate* pCertificate, IPKICertificate** ppCertificate, BOOL bCheck,
                     const SYSTEMTIME* pTime, DWORD dwOption);

// FindIssuerCertificate: 0 with the issuer (a new reference, or released
// without an out argument); 1; 7 self-issued; 50 unreadable; 51 not found;
// 49 store entry unreadable. The list is searched first, then the trusted
// lists when in use, then the store (null: the process-wide one).
DWORD FindIssuerCertificate(const TrustedListServices& services, IPKICertificate* pCertificate,
                            IPKISignedData* pList, IPKICertificate** ppIssuer, IFSCertificates* pStore);
// FindIssuerInList: the issuer among the list's certificates only, with
// the codes above (0, 7, 50, 51).
DWORD FindIssuerInList(SPKIFormats* pFormats, IPKICertificate* pCertificate, IPKISignedData* pList,
                       IPKICertificate** ppIssuer);

// CreateTemporaryStore: an opened store without a folder, holding the
// bundle's certificates when one is given; destroyed with DeleteNew. 49 on
// any failure.
DWORD CreateTemporaryStore(const TrustedListServices& services, const Blob* pBundle, IFSCertificates** ppStore);

// SaveCertificatesChecked saves those certificates of the bundle that chain,
// through others of the bundle, to an issuer held by the target store (a
// temporary store of the second bundle, else the process-wide store) and
// whose signatures verify. 0; 1; 49; 50; 33; the copy's failure.
DWORD SaveCertificatesChecked(const TrustedListServices& services, const Blob* pBundle, const Blob* pSecond);

// DownloadCACertificates fetches the certificate's CA-issuers access point:
// 0 with the answer in a new blob (FreeBlob), or dropped without one; 33
// unreadable or an empty answer; 50 no such access point; 6 no memory; the
// download's code.
DWORD DownloadCACertificates(const TrustedListServices& services, IPKICertificate* pCertificate, Blob* pEncoded);

// FindAndCheckCertificate: the store's certificate of the issuer text and
// authority key identifier with the filters, checked when asked: 0; 1; 49;
// 51; the check's failure.
DWORD FindAndCheckCertificate(const TrustedListServices& services, IFSCertificates* pStore, LPCSTR pszIssuer,
                              const BYTE* pAuthorityKeyID, DWORD dwKind, DWORD dwSubKind, DWORD dwKeyKind,
                              ULONGLONG qwKeyUsage, IPKICertificate** ppCertificate, BOOL bCheck,
                              const SYSTEMTIME* pTime, DWORD dwOption);

#endif
