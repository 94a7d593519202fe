#ifndef OVSIGN_FORMATS_KEYS_ECDSASIGNATURERECORDS_H
#define OVSIGN_FORMATS_KEYS_ECDSASIGNATURERECORDS_H

// ECDSA signatures of ready hashes with a key object, in the provider's
// record and as r followed by s: shared by the bare signature values of
// key contexts and the COSE messages.

#include <cstring>

#include "algointl/IntlRecords.h"
#include "formats/ISPKIFormats.h"
#include "winport.h"

class CSPI;
class SPKIFormats;

// The sizes of an ECDSA curve's numbers: the provider's records hold each
// number in dwWords words; r and s as bytes take cbOrder big-endian bytes
// each, the byte length of the curve's order (66 for P-521).
struct ECDSACurveSize {
  DWORD dwWords = 0;
  DWORD cbOrder = 0;
};

// ECDSACurveUsable: sizes a record and a byte form can hold.
inline bool ECDSACurveUsable(const ECDSACurveSize& curve) {
  return curve.dwWords != 0 && curve.dwWords * 4 <= INTL_EC_FIELD_SIZE && curve.cbOrder != 0 &&
         curve.cbOrder <= curve.dwWords * 4;
}

// ECDSACurveSizeOf: the sizes of the curve of an international ECDSA
// parameters record; false when the record names no usable curve.
inline bool ECDSACurveSizeOf(const BYTE* pParameters, ECDSACurveSize* pSize) {
  if (pParameters == nullptr || pSize == nullptr)
    return false;
  IntlECDSAParameters domain;
  memcpy(&domain, pParameters, sizeof domain);
  const uint32_t words = intl::WordCount(intl::ECFieldBits(domain));
  if (words == 0 || words * 4 > INTL_EC_FIELD_SIZE)
    return false;
  BYTE order[INTL_EC_FIELD_SIZE];
  intl::BigEndianFromWords(domain.bN, words, order);
  // The order's bit length.
  DWORD bits = 0;
  for (size_t i = 0; i < words * 4 && bits == 0; ++i)
    if (order[i] != 0) {
      bits = static_cast<DWORD>((words * 4 - i) * 8);
      for (BYTE b = order[i]; !(b & 0x80); b = static_cast<BYTE>(b << 1))
        --bits;
    }
  if (bits == 0)
    return false;
  *pSize = {words, (bits + 7) / 8};
  return true;
}

// ECDSARecordToRS writes the provider's signature record as r followed by
// s (2 * cbOrder bytes in all, leading zeros kept); false when the curve is
// unusable or a number does not fit the order's length.
inline bool ECDSARecordToRS(const ECDSACurveSize& curve, const BYTE* pRecord, BYTE* pRS) {
  if (pRecord == nullptr || pRS == nullptr || !ECDSACurveUsable(curve))
    return false;
  const size_t cbNumber = curve.dwWords * 4, cbTop = cbNumber - curve.cbOrder;
  for (size_t part = 0; part < 2; ++part) {
    BYTE number[INTL_EC_FIELD_SIZE];
    intl::BigEndianFromWords(pRecord + part * INTL_EC_FIELD_SIZE, curve.dwWords, number);
    for (size_t i = 0; i < cbTop; ++i)
      if (number[i] != 0)
        return false;
    memcpy(pRS + part * curve.cbOrder, number + cbTop, curve.cbOrder);
  }
  return true;
}

// ECDSASignHashRecord signs a hash of dwHashLength bytes (the buffer holds
// 64) with the ECDSA key of the key object through a binding of the key (a
// key without its value signs on its device): the provider's signature
// record (INTL_ECDSA_SIGNATURE_SIZE bytes) and the curve's sizes. 0; 33
// the key or its curve unreadable; 34 a provider failure. Nothing is
// reported; the key's value is wiped.
DWORD ECDSASignHashRecord(SPKIFormats* pFormats, CSPI* pCSPI, IPKIPrivateKey* pKey, DWORD dwHashLength,
                          const BYTE* pHash, BYTE* pRecord, ECDSACurveSize* pCurve);

#endif
