#ifndef OVSIGN_CMS_VALIDATIONDATASTEPS_H
#define OVSIGN_CMS_VALIDATIONDATASTEPS_H

// The CAdES validation-data steps that follow a signature by signing level:
// complete certificate references from level 8, certificate values and
// revocation data from level 16. Below their levels they add nothing.

#include "formats/ISPKIFormats.h"
#include "winport.h"

// AddSignedDataRevocationData: revocation references and values of the
// certificate's signer. 0 below level 16.
DWORD AddSignedDataRevocationData(IPKISignedData* pSignedData, IPKICertificate* pCertificate, ULONGLONG qwSignLevel,
                                  ULONGLONG qwHashKind, DWORD dwHashSize);
// AddSignedDataCertificateData: certificate references (level 8) and values
// (level 16) of the certificate's signer. 0 below level 8.
DWORD AddSignedDataCertificateData(IPKISignedData* pSignedData, IPKICertificate* pCertificate, ULONGLONG qwSignLevel,
                                   ULONGLONG qwHashKind, DWORD dwHashSize);

#endif
