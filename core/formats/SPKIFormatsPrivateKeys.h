#ifndef OVSIGN_FORMATS_SPKIFORMATSPRIVATEKEYS_H
#define OVSIGN_FORMATS_SPKIFORMATSPRIVATEKEYS_H

// Helpers the key-object and key-container code share.

#include <cstddef>

#include "formats/SPKIFormatsGuard.h"

namespace spkikeys {

// The length of the DER SEQUENCE at `p` (header included); 0 when its header
// does not parse.
inline size_t SequenceLength(const BYTE* p) {
  if (!p || p[0] != 0x30) return 0;
  if (p[1] < 0x80) return 2 + (size_t)p[1];
  size_t n = p[1] & 0x7F;
  if (n == 0 || n > 3) return 0;
  size_t length = 0;
  for (size_t i = 0; i < n; ++i) length = (length << 8) | p[2 + i];
  return 2 + n + length;
}

// A key-identifier object of the library from 32 bytes, or from the first 20
// when `b20` (RSA and ECDSA keys).
BOOL MakeIdentifierObject(IPKIFormatsLibrary* pLibrary, const BYTE* pID, bool b20, IPKIKeyIdentifier** ppId);

}  // namespace spkikeys

#endif
