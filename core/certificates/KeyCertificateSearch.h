#ifndef OVSIGN_CERTIFICATES_KEYCERTIFICATESEARCH_H
#define OVSIGN_CERTIFICATES_KEYCERTIFICATESEARCH_H

// The certificate of one public-key identifier among the certificates kept
// with a key container, and a certificate the caller holds with its
// companions.

#include "formats/ISPKIFormats.h"

class SPKIFormats;

// FindKeyCertificateInList: 0 with the certificate (a new reference, or
// released without an out argument); 51 none of them has the identifier;
// 33 the list cannot be made; 2 no formats object or no identifier. The key
// and the certificate may be null.
DWORD FindKeyCertificateInList(SPKIFormats* pFormats, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                               const BYTE* pKeyID, IPKICertificate** ppCertificate);

#endif
