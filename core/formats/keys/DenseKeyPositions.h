#ifndef OVSIGN_FORMATS_KEYS_DENSEKEYPOSITIONS_H
#define OVSIGN_FORMATS_KEYS_DENSEKEYPOSITIONS_H

// The key-position operations for a national key the library holds in the
// dense form (its plain reads answer PKI_E_LONG_FORM): sizes, taking one key
// out into an object of its own and putting one into another object.

#include "formats/SPKIFormats.h"

class CSP;

namespace spkidense {

// The bit length of the dense value of a position; false when the position
// holds no dense key.
bool DenseValueBits(SPKIFormats& formats, IPKIPrivateKey* pKey, bool bAgreement, ULONGLONG* pBits);

// A new single-key object holding the dense key of a position at its first
// place, with the standard S-box and the position's identifier.
BOOL ExtractDenseKey(SPKIFormats& formats, IPKIFormatsLibrary* pLibrary, IPKIPrivateKey* pKey, bool bAgreement, IPKIPrivateKey** ppOut);

// The dense key of a single-key source set up at a position of the target,
// with the given identifier or one derived from the dense public key (else
// the source's stored one). False when the provider does not take dense keys.
BOOL SetDenseKey(SPKIFormats& formats, CSP* pCSP, IPKIFormatsLibrary* pLibrary, IPKIPrivateKey* pTarget,
                 IPKIPrivateKey* pSource, const BYTE* pID, bool bAgreement);

}  // namespace spkidense

#endif
