#ifndef OVSIGN_FORMATS_SPKIFORMATSPRIVATEKEYS_H
#define OVSIGN_FORMATS_SPKIFORMATSPRIVATEKEYS_H

// Helpers the key-object and key-container code share.

#include "formats/SPKIFormatsGuard.h"

namespace spkikeys {

// A key-identifier object of the library from 32 bytes, or from the first 20
// when `b20` (RSA and ECDSA keys).
BOOL MakeIdentifierObject(IPKIFormatsLibrary* pLibrary, const BYTE* pID, bool b20, IPKIKeyIdentifier** ppId);

}  // namespace spkikeys

#endif
