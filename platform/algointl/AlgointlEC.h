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

// A curve read from a 540-byte parameter record. Curves are public values:
// the numbers and the group of a record are built once per process and
// shared (read only) by every curve read from the same bytes.
class Curve {
 public:
  // Read returns false for a record that is not a valid prime-field curve
  // of cofactor 1 (with `check`, also the full group check).
  bool Read(const uint8_t* record, bool check);

  uint32_t FieldBits() const { return m_d->fieldBits; }
  uint32_t Words() const { return intl::WordCount(m_d->fieldBits); }
  uint32_t OrderBits() const { return uint32_t(BN_num_bits(m_d->n.get())); }
  size_t FieldBytes() const { return (m_d->fieldBits + 7) / 8; }
  uint32_t HashBits() const { return m_d->hashBits; }
  const EC_GROUP* Group() const { return m_d->group.get(); }
  const BIGNUM* Order() const { return m_d->n.get(); }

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

  struct Data {
    BN p, a, b, gx, gy, n;
    std::unique_ptr<EC_GROUP, GroupFree> group;
    uint32_t fieldBits = 0;
    uint32_t hashBits = 0;
  };

 private:
  std::shared_ptr<const Data> m_d;
};

}  // namespace algointl
