#ifndef OVSIGN_FORMATS_SPKIFORMATSDIGESTCODES_H
#define OVSIGN_FORMATS_SPKIFORMATSDIGESTCODES_H

// The digest code of the SHA family by hash length: 2 SHA-1, 3 SHA-224,
// 4 SHA-256, 5 SHA-384, 6 SHA-512, 0 for any other length (bytes).

#include "winport.h"

inline DWORD SHADigestCodeOfLength(DWORD dwLength) {
  switch (dwLength) {
    case 20: return 2;
    case 28: return 3;
    case 32: return 4;
    case 48: return 5;
    case 64: return 6;
    default: return 0;
  }
}

#endif
