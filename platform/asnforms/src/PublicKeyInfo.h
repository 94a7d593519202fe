#pragma once
// An encoded SubjectPublicKeyInfo on its own (IPKIPublicKeyInfo).

#include "Object.h"
#include "der/Der.h"

namespace asn {

class PublicKeyInfoObject : public RefCounted<IPKIPublicKeyInfo> {
 public:
  DWORD Encode(PKIBlob* out) override;
  DWORD Decode(const PKIBlob* in) override;
  DWORD LoadFrom(IPKIObject* owner) override;
  DWORD GetKeyIdentifier(DWORD form, BYTE id[32], DWORD* length) override;

 private:
  DWORD Take(const der::Bytes& encoded);

  der::Bytes m_encoded;
  der::Bytes m_key;  // the subjectPublicKey bits
};

}  // namespace asn
