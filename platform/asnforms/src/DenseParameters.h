#pragma once
// The provider's dense parameter record of a DSTU 4145 curve and the
// algorithm parameters a key info carries for it (explicit polynomial-basis
// parameters with little-endian octet strings), both ways.

#include "Object.h"
#include "der/Der.h"

namespace asn {

// The algorithm parameters (SEQUENCE { ECBinary }) of a dense record; false
// when the record is short, inconsistent or in a normal basis.
bool EncodeDenseParameters(const der::Bytes& record, der::Bytes& out);
// The dense record of such parameters; false for any other form.
bool DenseRecordOfParameters(const der::Bytes& parameters, der::Bytes& record);
// The bytes of a private key and of a signature half: 2 ceil(bits(N) / 16).
DWORD DenseScalarBytes(const der::Bytes& record);
// A new public-value object holding `record`.
DWORD NewPublicValue(const der::Bytes& record, IPKIPublicValue** out);
// The record a public-value object holds.
DWORD RecordOfPublicValue(IPKIPublicValue* object, der::Bytes& record);

}  // namespace asn
