#ifndef OVSIGN_CERTIFICATES_RECORDTEXTS_H
#define OVSIGN_CERTIFICATES_RECORDTEXTS_H

// What the fillers of the packed info records share: their text fields are
// listed by offset, read through memcpy (never through a misaligned
// pointer), checked all present and freed together.

#include <stdlib.h>
#include <string.h>

#include <cstddef>

#include "winport.h"

namespace recordtexts {

inline char* TextAt(const void* pRecord, size_t offset) {
  char* psz = nullptr;
  memcpy(&psz, static_cast<const BYTE*>(pRecord) + offset, sizeof(psz));
  return psz;
}

// Whether every text of the list is there.
template <size_t N>
bool AllTexts(const void* pRecord, const size_t (&offsets)[N]) {
  for (size_t offset : offsets)
    if (TextAt(pRecord, offset) == nullptr)
      return false;
  return true;
}

// Frees the texts of the list and zeroes the record.
template <size_t N>
void FreeTexts(void* pRecord, size_t cbRecord, const size_t (&offsets)[N]) {
  for (size_t offset : offsets)
    free(TextAt(pRecord, offset));
  memset(pRecord, 0, cbRecord);
}

// Frees the texts of a filled record and zeroes it; a null or unfilled
// record is left alone.
template <class Record, size_t N>
void ClearFilled(Record* pRecord, const size_t (&offsets)[N]) {
  if (pRecord != nullptr && pRecord->isFilled != 0)
    FreeTexts(pRecord, sizeof *pRecord, offsets);
}

// Hands a record filled aside over to *pOut when every text of the list is
// there; otherwise frees what it holds. True when handed over.
template <class Record, size_t N>
bool HandOverComplete(Record* pMade, const size_t (&offsets)[N], Record* pOut) {
  if (!AllTexts(pMade, offsets)) {
    FreeTexts(pMade, sizeof *pMade, offsets);
    return false;
  }
  *pOut = *pMade;
  return true;
}

// An RSAPublicKey encoding as two 600-byte right-aligned numbers and the
// modulus bits.
bool SplitRSAPublicKey(const BYTE* der, size_t length, BYTE modulus[600], BYTE exponent[600], DWORD* pdwBits);

}  // namespace recordtexts

#endif
