#ifndef OVSIGN_CERTIFICATES_REQUESTINFORECORDS_H
#define OVSIGN_CERTIFICATES_REQUESTINFORECORDS_H

// The info record of a certificate request, as the library-wide and the
// context exports hand it out.

#include "ovsign.h"

// GetCertificateRequestInfo decodes a DER request and hands out a new record
// of the formats adapter's memory (ppInfo null: the record is made and
// dropped). 33 when it does not decode, 6 when it cannot be described; both
// reported.
DWORD GetCertificateRequestInfo(const BYTE* pbRequest, DWORD dwRequestLength, OrvelRequestInfo** ppInfo);
// FreeCertificateRequestInfo frees the texts of a filled record and the
// record itself; nothing for null or while the library is not initialised.
void FreeCertificateRequestInfo(OrvelRequestInfo* pInfo);

#endif
