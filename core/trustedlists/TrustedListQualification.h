#ifndef OVSIGN_TRUSTEDLISTS_TRUSTEDLISTQUALIFICATION_H
#define OVSIGN_TRUSTEDLISTS_TRUSTEDLISTQUALIFICATION_H

// What a trust service's Qualifications extension says of a certificate it
// issued: whether the certificate is qualified and whether its key is held
// on a qualified signature creation device.

#include "trustedlists/TrustedList.h"

struct IPKICertificate;
class ISPKIFormats;

// XMLTSPServiceGetQualifications: 0 with a new reference to the service's
// first Qualifications extension; 7 when it has none; 2 for a null
// argument.
DWORD XMLTSPServiceGetQualifications(IXMLTSPService* pService, IXMLQualifications** ppQualifications);

// XMLTSPServiceGetQualification starts from the certificate's own
// statements (qualified: the compliance statement; QSCD: the device
// statement or a QSCD policy), then applies, in order, the qualifiers of
// every element of the service's first Qualifications extension whose
// criteria (policy sets and key usages, under the element's assert) the
// certificate meets. 0 with both flags written (either output may be
// null); 2 for a null formats object, certificate or service; 50 when the
// certificate's key usage cannot be read; 33 for a qualifier we do not
// know, and then no flag is written.
DWORD XMLTSPServiceGetQualification(ISPKIFormats* pFormats, IPKICertificate* pCertificate, IXMLTSPService* pService,
                                    BOOL* pbQualified, BOOL* pbQSCD);

#endif
