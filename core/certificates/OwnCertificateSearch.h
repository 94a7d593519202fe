#ifndef OVSIGN_CERTIFICATES_OWNCERTIFICATESEARCH_H
#define OVSIGN_CERTIFICATES_OWNCERTIFICATESEARCH_H

// The own certificate of a private key: the first certificate, in the order
// of the key's keys, whose public-key identifier is one of the key's, valid
// now, from the file store or else from the certificates kept with the key.
// A national key's key-agreement certificate is linked to it as its
// companion when one is found the same way.

#include <vector>

#include "RefHolder.h"
#include "certificates/TrustedListChecks.h"

// FindOwnCertificate: 0 with the certificate (a new reference); 1 the store
// services are not started; 49 the store cannot be read; 51 no certificate
// of the key; 2 no key or no out argument.
DWORD FindOwnCertificate(const TrustedListServices& services, IPKIPrivateKey* pKey, IPKICertificate** ppCertificate);

// OwnCertificates: the own certificates of a key in their order, each with a
// reference: the own certificate (not null), its key-agreement, RSA and
// ECDSA companions, each when present; a key read with a second key from
// its device has that key's certificate in place of a missing RSA one.
std::vector<ov::RefHolder<IPKICertificate>> OwnCertificates(SPKIFormats* pFormats, IPKICertificate* pOwn,
                                                            IPKICertificate* pSecond = nullptr);

#endif
