#ifndef OVSIGN_CERTIFICATES_CERTIFICATEVALIDITY_H
#define OVSIGN_CERTIFICATES_CERTIFICATEVALIDITY_H

// How long a certificate and its private key stay usable, over the
// certificate and its companions (the certificates of the same owner's other
// keys). Times are UTC; a certificate is valid through its notAfter second.

#include "formats/ISPKIFormats.h"
#include "winport.h"

// CheckExpiresWithinDays: whether the certificate (*pbCertificateEnds) or
// its private-key usage period (*pbKeyEnds) ends before now plus the days,
// OR-ed with the key-agreement companion's answer. 0; 1 not initialised;
// 50 validity unreadable; 65535 a time that cannot be converted.
DWORD CheckExpiresWithinDays(IPKICertificate* pCertificate, DWORD dwDays, UINT* pbCertificateEnds, UINT* pbKeyEnds);

// GetTimeUntilExpiry: the earliest end (the private-key usage period's end
// when there is one, else notAfter) of the certificate and its key-agreement
// companion, with the whole days and seconds left until it (0 and 0 once
// passed). 0, 1, 50 or 65535 as above.
DWORD GetTimeUntilExpiry(IPKICertificate* pCertificate, SYSTEMTIME* pEnd, DWORD* pdwDays, DWORD* pdwSeconds);

// CheckPrivateKeyUsagePeriod: 0 when now lies in the private-key usage
// period of the certificate and of each companion (one without the
// extension passes); 1 not initialised, 50 unreadable, 52 outside.
DWORD CheckPrivateKeyUsagePeriod(IPKICertificate* pCertificate);

// The same at a given UTC time instead of now.
DWORD CheckExpiresWithinDaysAt(IPKICertificate* pCertificate, DWORD dwDays, const SYSTEMTIME& now,
                               UINT* pbCertificateEnds, UINT* pbKeyEnds);
DWORD GetTimeUntilExpiryAt(IPKICertificate* pCertificate, const SYSTEMTIME& now, SYSTEMTIME* pEnd, DWORD* pdwDays,
                           DWORD* pdwSeconds);
DWORD CheckPrivateKeyUsagePeriodAt(IPKICertificate* pCertificate, const SYSTEMTIME& now);

#endif
