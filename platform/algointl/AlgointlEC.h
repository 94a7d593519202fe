#pragma once
// Curves of the ECDSA parameter record as OpenSSL groups and keys, shared by
// ECDSA, ECDH and the two-party signing.

#include <openssl/ec.h>

#include "AlgointlCommon.h"

namespace algointl {

struct GroupFree {
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
using Point = std::unique_ptr<EC_POINT, PointFree>;

// A curve read from a 540-byte parameter record.
class Curve {
 public:
  // Read returns false for a record that is not a valid prime-field curve
  // of cofactor 1 (with `check`, also the full group check).
  bool Read(const uint8_t* record, bool check);

  uint32_t FieldBits() const { return m_fieldBits; }
  uint32_t Words() const { return intl::WordCount(m_fieldBits); }
  uint32_t OrderBits() const { return uint32_t(BN_num_bits(m_n.get())); }
  size_t FieldBytes() const { return (m_fieldBits + 7) / 8; }
  uint32_t HashBits() const { return m_hashBits; }
  const EC_GROUP* Group() const { return m_group.get(); }
  const BIGNUM* Order() const { return m_n.get(); }

  // Number fields of keys and signatures.
  BN Scalar(const uint8_t* field) const { return BNFromWords(field, Words()); }
  bool PutScalar(const BIGNUM* b, uint8_t* field) const { return BNToWords(b, Words(), field, INTL_EC_FIELD_SIZE); }
  // A public key (x, y fields) as a point on the curve, or null.
  Point ReadPoint(const uint8_t* key) const;
  bool PutPoint(const EC_POINT* p, uint8_t* key) const;
  // d in [1, n-1]
  bool ValidScalar(const BIGNUM* d) const;
  // d * G, computed without branching on d.
  Point Multiply(const BIGNUM* d) const;
  Point Multiply(const EC_POINT* p, const BIGNUM* d) const;
  // An EVP key of this curve holding the private key, the public key or both.
  PKey Key(const BIGNUM* d, const EC_POINT* q) const;

 private:
  BN m_p, m_a, m_b, m_gx, m_gy, m_n;
  std::unique_ptr<EC_GROUP, GroupFree> m_group;
  uint32_t m_fieldBits = 0;
  uint32_t m_hashBits = 0;
};

}  // namespace algointl
