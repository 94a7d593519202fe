#ifndef OVSIGN_CERTIFICATES_CERTIFICATEQUALIFICATION_H
#define OVSIGN_CERTIFICATES_CERTIFICATEQUALIFICATION_H

// Whether a certificate is qualified and its key held on a qualified
// signature creation device: by the trusted list that names its issuer's
// service when trusted lists are in use, else by the certificate's own
// statements and policies.

#include "certificates/TrustedListChecks.h"

// GetCertificateQualification: 0 with both flags written (either output
// may be null). With bIgnoreTSL clear and bUseTSL set the issuer's listed
// service decides (the search's failure, or the service's evaluation
// failure, is returned); when no service is found and bAutoDownload is set
// the answer is 50. Otherwise the certificate's statements decide: 33 when
// it has none or they cannot be read. 1 without a formats object. The
// outputs are left alone on failure.
DWORD GetCertificateQualification(const TrustedListServices& services, BOOL bUseTSL, BOOL bAutoDownload,
                                  IPKICertificate* pCertificate, BOOL* pbQualified, BOOL* pbQSCD, BOOL bIgnoreTSL);

// GetCertificateQualification: the same over the process's stores and the
// "UseTSL" and "AutoDownloadTSL" settings.
DWORD GetCertificateQualification(IPKICertificate* pCertificate, BOOL* pbQualified, BOOL* pbQSCD, BOOL bIgnoreTSL);

#endif
