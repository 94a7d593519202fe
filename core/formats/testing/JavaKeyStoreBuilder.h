#ifndef OVSIGN_FORMATS_KEYS_JAVAKEYSTOREBUILDER_H
#define OVSIGN_FORMATS_KEYS_JAVAKEYSTOREBUILDER_H

// Tests only: Java KeyStore files assembled byte by byte, for stores keytool
// does not make (own containers as keys, broken lengths).

#include <cstdint>
#include <string>
#include <vector>

namespace spkijks {

using Bytes = std::vector<uint8_t>;

inline void Put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back((uint8_t)(v >> s));
}
inline void Put16(Bytes& b, uint32_t v) {
  b.push_back((uint8_t)(v >> 8));
  b.push_back((uint8_t)v);
}
inline void PutBytes(Bytes& b, const Bytes& v) { b.insert(b.end(), v.begin(), v.end()); }

// One entry in the file's layout; version 1 leaves the certificate types out.
inline Bytes Entry(uint32_t version, uint32_t tag, const std::string& alias, const Bytes& key,
                   const std::vector<Bytes>& chain) {
  Bytes e;
  Put32(e, tag);
  Put16(e, (uint32_t)alias.size());
  PutBytes(e, Bytes(alias.begin(), alias.end()));
  PutBytes(e, Bytes(8, 0x01));
  if (tag == 1) {
    Put32(e, (uint32_t)key.size());
    PutBytes(e, key);
    Put32(e, (uint32_t)chain.size());
  }
  for (const auto& cert : chain) {
    if (version >= 2) {
      Put16(e, 5);
      PutBytes(e, Bytes{'X', '.', '5', '0', '9'});
    }
    Put32(e, (uint32_t)cert.size());
    PutBytes(e, cert);
  }
  return e;
}

inline Bytes Store(uint32_t version, uint32_t count, const std::vector<Bytes>& entries) {
  Bytes s;
  Put32(s, 0xFEEDFEED);
  Put32(s, version);
  Put32(s, count);
  for (const auto& e : entries) PutBytes(s, e);
  PutBytes(s, Bytes(20, 0xAB));  // the digest, never read
  return s;
}

}  // namespace spkijks

#endif
