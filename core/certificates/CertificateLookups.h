#ifndef OVSIGN_CERTIFICATES_CERTIFICATELOOKUPS_H
#define OVSIGN_CERTIFICATES_CERTIFICATELOOKUPS_H

// Store lookups by a subject attribute that hand a certificate out only
// after the check engine passed it, and the trust-anchor and device tests
// of the signature layers.
//
// Single lookups: 0 with the certificate (a reference the caller releases;
// released here when no output is given); 1 not initialised; 49 store
// closed or its entry unreadable; 51 no entry; else the check's result, and
// then no certificate.

#include <functional>

#include "certificates/stores/IFSCertificates.h"
#include "formats/ISPKIFormats.h"
#include "winport.h"

class SPKIFormats;

// The extended key usage of a device's certificate.
extern const char kDeviceExtKeyUsage[];

struct CertificateLookupServices {
  BOOL bInitialized;
  BOOL bOpened;
  SPKIFormats* pFormats;
  IFSCertificates* pStore;
};

// TheCertificateLookupServices: the process's formats object and store.
CertificateLookupServices TheCertificateLookupServices();

DWORD FindCertificateByEMail(const CertificateLookupServices& services, LPCSTR pszEMail, DWORD dwKeyKind,
                             ULONGLONG qwKeyUsage, IPKICertificate** ppCertificate, const SYSTEMTIME* pTime);
DWORD FindCertificateByNBUCode(const CertificateLookupServices& services, LPCSTR pszCode, DWORD dwKeyKind,
                               ULONGLONG qwKeyUsage, IPKICertificate** ppCertificate, const SYSTEMTIME* pTime);
DWORD FindCertificateBySPFMCode(const CertificateLookupServices& services, LPCSTR pszCode, DWORD dwKeyKind,
                                ULONGLONG qwKeyUsage, IPKICertificate** ppCertificate, const SYSTEMTIME* pTime);
DWORD FindCertificateByEDRPOUCode(const CertificateLookupServices& services, LPCSTR pszCode, DWORD dwDeviceTest,
                                  DWORD dwKeyKind, ULONGLONG qwKeyUsage, IPKICertificate** ppCertificate,
                                  const SYSTEMTIME* pTime);
DWORD FindCertificateByDRFOCode(const CertificateLookupServices& services, LPCSTR pszCode, DWORD dwDeviceTest,
                                DWORD dwKeyKind, ULONGLONG qwKeyUsage, IPKICertificate** ppCertificate,
                                const SYSTEMTIME* pTime);
// FindCertificateByID32: the identifier is the serial number's tail as the
// store indexes it; the check runs only when asked, with the dialog option.
DWORD FindCertificateByID32(const CertificateLookupServices& services, DWORD dwID, IPKICertificate** ppCertificate,
                            DWORD dwCheck, const SYSTEMTIME* pTime, DWORD dwDialogOption);

// FindStoredRawSignerCertificate: the store's certificate whose serial
// number ends in the identifier and that `confirm` accepts (answers 0), then
// checked at the time (null: now). Four bytes of a serial number do not name
// one certificate, so every stored one that ends in them is tried. 0 with
// the certificate (a reference the caller releases); 1; 49; 51 none ends in
// the identifier; the last answer of `confirm` when it accepts none; else
// the check's result. The form that falls back to the CMP server is
// FindRawSignerCertificate (certificates/CMPCertificateDownload.h).
DWORD FindStoredRawSignerCertificate(const CertificateLookupServices& services, DWORD dwID,
                                     const std::function<DWORD(IPKICertificate*)>& confirm,
                                     IPKICertificate** ppCertificate, const SYSTEMTIME* pTime);

// The enumerations over the store for the certificates of one subject code
// (organisation, SPFM or EDRPOU code) of the key kind and key usage (0: any)
// valid at the time (null: now), strictly inside their validity. With
// restart set they begin at the first entry, else they go on after the one
// returned last. 0 with a certificate (a reference), 7 no more, 49 store,
// 1 not initialised, 2 missing arguments. The EDRPOU form takes a null code
// as any non-empty one, and with the device test and usage bit 1 it also
// wants the device extended key usage.
DWORD FindNextCertificateByOCode(const CertificateLookupServices& services, LPCSTR pszCode, DWORD dwKeyKind,
                                 ULONGLONG qwKeyUsage, IPKICertificate** ppCertificate, const SYSTEMTIME* pTime,
                                 DWORD dwRestart);
DWORD FindNextCertificateBySPFMCode(const CertificateLookupServices& services, LPCSTR pszCode, DWORD dwKeyKind,
                                    ULONGLONG qwKeyUsage, IPKICertificate** ppCertificate, const SYSTEMTIME* pTime,
                                    DWORD dwRestart);
DWORD FindNextCertificateByEDRPOUCode(const CertificateLookupServices& services, LPCSTR pszCode, DWORD dwDeviceTest,
                                      DWORD dwKeyKind, ULONGLONG qwKeyUsage, IPKICertificate** ppCertificate,
                                      const SYSTEMTIME* pTime, DWORD dwRestart);

// IsDeviceCertificate: *pbDevice is 1 when the certificate carries the
// device extended key usage. 0, or 1 not initialised, 2 missing arguments.
DWORD IsDeviceCertificate(const CertificateLookupServices& services, IPKICertificate* pCertificate, BOOL* pbDevice);

// IsTrustAnchorCertificate: with trusted lists in use, the certificate is
// an anchor when a list names it as a service identity and vouches for it
// (the list's signature and the service's grant checked); otherwise when
// the store holds the same encoding and its self-signature verifies. A
// certificate that merely looks self-signed is none. 0, or the list's
// failure; 1 not initialised, 2 missing arguments.
DWORD IsTrustAnchorCertificate(const CertificateLookupServices& services, IPKICertificate* pCertificate,
                               BOOL* pbAnchor);

#endif
