#pragma once
// Key data objects (class PKI_CLASS_KEY_DATA): the 32-byte identifier of a
// key, made empty and loaded from a key-data record or from 20 bytes, and
// the key-data records of library ops 18 and 37.

#include "Object.h"
#include "der/Der.h"

namespace asn {

DWORD CreateKeyData(DWORD iid, void** out);
// A key data object holding `id` (32 bytes).
IPKIKeyIdentifier* NewKeyData(const BYTE id[32]);

// The record of key bytes with their identifier hashed by a digest code (1
// GOST 34.311 under the S-box of `parameters`, 7-9 DSTU 7564).
DWORD MakeKeyDataRecord(const BYTE* key, DWORD length, IPKIKeyParameters* parameters, DWORD code,
                        PKIKeyDataRecord* record);

}  // namespace asn
