#ifndef OVSIGN_CMS_SIGNERATTRIBUTES_H
#define OVSIGN_CMS_SIGNERATTRIBUTES_H

// The unsigned attributes of a signer that carry its time stamp and its
// validation data, and their removal: the formats library adds them but
// has no operation that takes one out, so the signer is encoded, the
// attributes are left out of its DER and the rest is read back into it.

#include <initializer_list>

#include "formats/ISPKIFormats.h"
#include "winport.h"

constexpr const char kSignatureTimeStampOid[] = "1.2.840.113549.1.9.16.2.14";
constexpr const char kCertificateRefsOid[] = "1.2.840.113549.1.9.16.2.21";
constexpr const char kRevocationRefsOid[] = "1.2.840.113549.1.9.16.2.22";
constexpr const char kCertificateValuesOid[] = "1.2.840.113549.1.9.16.2.23";
constexpr const char kRevocationValuesOid[] = "1.2.840.113549.1.9.16.2.24";

// RemoveSignerAttributes takes every unsigned attribute of the types named
// out of the signer (a lone signer, not one inside a SignedData). TRUE also
// when there was none; FALSE when the signer cannot be encoded or read back.
BOOL RemoveSignerAttributes(IPKISignerInfo* pSigner, std::initializer_list<const char*> oids);

#endif
