#ifndef OVSIGN_FORMATS_KEYS_ECDSASIGNATURERECORDS_H
#define OVSIGN_FORMATS_KEYS_ECDSASIGNATURERECORDS_H

// ECDSA signatures of ready hashes with a key object, in the provider's
// record and as r followed by s: shared by the bare signature values of
// key contexts and the COSE messages.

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

// ECDSACurveSizeOf: the sizes of the curve of an international ECDSA
// parameters record; false when the record names no usable curve.
bool ECDSACurveSizeOf(const BYTE* pParameters, ECDSACurveSize* pSize);
// ECDSACurveUsable: sizes a record and a byte form can hold.
bool ECDSACurveUsable(const ECDSACurveSize& curve);

// ECDSARecordToRS writes the provider's signature record as r followed by
// s (2 * cbOrder bytes in all, leading zeros kept); false when the curve is
// unusable or a number does not fit the order's length.
bool ECDSARecordToRS(const ECDSACurveSize& curve, const BYTE* pRecord, BYTE* pRS);

// ECDSASignHashRecord signs a hash of dwHashLength bytes (the buffer holds
// 64) with the ECDSA key of the key object through a binding of the key (a
// key without its value signs on its device): the provider's signature
// record (INTL_ECDSA_SIGNATURE_SIZE bytes) and the curve's sizes. 0; 33
// the key or its curve unreadable; 34 a provider failure. Nothing is
// reported; the key's value is wiped.
DWORD ECDSASignHashRecord(SPKIFormats* pFormats, CSPI* pCSPI, IPKIPrivateKey* pKey, DWORD dwHashLength,
                          const BYTE* pHash, BYTE* pRecord, ECDSACurveSize* pCurve);

#endif
