#pragma once
// One BER element and its DER re-encoding (IPKICanonicalObject).

#include "Object.h"
#include "der/Der.h"

namespace asn {

// The DER form of one BER element; false when it is not one, or when a
// value breaks a rule of every encoding (a non-minimal INTEGER, say).
bool CanonicalEncoding(const uint8_t* p, size_t n, der::Bytes& out);

class CanonicalObject : public RefCounted<IPKICanonicalObject> {
 public:
  DWORD Encode(PKIBlob* out) override;
  DWORD Decode(const PKIBlob* in) override;

 private:
  der::Bytes m_encoding;
  bool m_set = false;
};

}  // namespace asn
