#pragma once
// The values that seed a key's random generator (IPKIGeneratorSeed).

#include "PrivateKey.h"

namespace asn {

class GeneratorSeed : public RefCounted<IPKIGeneratorSeed> {
 public:
  DWORD GetValues(BYTE sbox[64], ULONGLONG* seed, BYTE material[32]) override;
  DWORD SetValues(const BYTE sbox[64], ULONGLONG seed, const BYTE material[32]) override;

 private:
  // S-box, seed (little-endian) and key material, in that order.
  SecretBytes m_values;
};

}  // namespace asn
