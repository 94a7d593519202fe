#ifndef OVSIGN_FORMATS_ENVELOPES_ENVELOPEALGORITHMS_H
#define OVSIGN_FORMATS_ENVELOPES_ENVELOPEALGORITHMS_H

// What an envelope asks for that this library cannot do, named for the
// report of a develop that failed: an authenticated envelope (AES-GCM and
// the like), a content cipher the formats library does not know, a key
// transport other than RSA PKCS #1 v1.5 (RSA-OAEP), a key agreement other
// than the national ones.

#include <string>

#include "formats/SPKIFormats.h"

// UntakenEnvelopeAlgorithm: the first such algorithm of the encoded
// ContentInfo, as "name (OID)" or the OID alone; the content cipher is
// asked of the decoded envelope when one is given. Empty when the encoding
// names none (or is not read far enough to tell: BER's indefinite lengths).
std::string UntakenEnvelopeAlgorithm(const Blob* pEncoded, IPKIEnvelopedData* pDecoded);

#endif
