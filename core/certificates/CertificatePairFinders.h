#ifndef OVSIGN_CERTIFICATES_CERTIFICATEPAIRFINDERS_H
#define OVSIGN_CERTIFICATES_CERTIFICATEPAIRFINDERS_H

// Lookups of a national certificate together with the same owner's
// key-agreement certificate. The first certificate is looked up among the
// signing kinds (usage mask 97); when it does not carry both digital
// signature and key agreement while its subject type expects key agreement,
// the key-agreement certificate (mask 16) is looked up too and attached as
// its first companion. Both are checked by the engine on the way.
//
// 0 with the certificate (a reference the caller releases; released here
// when no output is given); 33 when the first certificate's type or usage
// cannot be read or the companion cannot be attached; else the single
// lookups' results (1, 49, 51, the check's failure), and then no
// certificate.

#include "certificates/CertificateLookups.h"

DWORD FindCertificatePairByEMail(const CertificateLookupServices& services, LPCSTR pszEMail,
                                 IPKICertificate** ppCertificate, const SYSTEMTIME* pTime);
DWORD FindCertificatePairByNBUCode(const CertificateLookupServices& services, LPCSTR pszCode,
                                   IPKICertificate** ppCertificate, const SYSTEMTIME* pTime);
DWORD FindCertificatePairBySPFMCode(const CertificateLookupServices& services, LPCSTR pszCode,
                                    IPKICertificate** ppCertificate, const SYSTEMTIME* pTime);
DWORD FindCertificatePairByEDRPOUCode(const CertificateLookupServices& services, LPCSTR pszCode, DWORD dwDeviceTest,
                                      IPKICertificate** ppCertificate, const SYSTEMTIME* pTime);
DWORD FindCertificatePairByDRFOCode(const CertificateLookupServices& services, LPCSTR pszCode, DWORD dwDeviceTest,
                                    IPKICertificate** ppCertificate, const SYSTEMTIME* pTime);

#endif
