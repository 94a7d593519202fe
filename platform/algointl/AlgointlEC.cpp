#include "AlgointlEC.h"

#include <openssl/obj_mac.h>

#include <mutex>

namespace algointl {

namespace {

// The numbers that make a prime curve the same curve.
struct CurveNumbers {
  BN p = NewBN(), a = NewBN(), b = NewBN(), gx = NewBN(), gy = NewBN(), n = NewBN(), h = NewBN();
  bool Read(const EC_GROUP* g, BN_CTX* ctx) {
    return EC_GROUP_get_curve(g, p.get(), a.get(), b.get(), ctx) &&
           EC_POINT_get_affine_coordinates(g, EC_GROUP_get0_generator(g), gx.get(), gy.get(), ctx) &&
           EC_GROUP_get_order(g, n.get(), ctx) && EC_GROUP_get_cofactor(g, h.get(), ctx);
  }
  bool operator==(const CurveNumbers& o) const {
    return BN_cmp(p.get(), o.p.get()) == 0 && BN_cmp(a.get(), o.a.get()) == 0 && BN_cmp(b.get(), o.b.get()) == 0 &&
           BN_cmp(gx.get(), o.gx.get()) == 0 && BN_cmp(gy.get(), o.gy.get()) == 0 &&
           BN_cmp(n.get(), o.n.get()) == 0 && BN_cmp(h.get(), o.h.get()) == 0;
  }
};

struct NamedGroup {
  std::unique_ptr<EC_GROUP, GroupFree> group;
  CurveNumbers numbers;
};

// OpenSSL's own forms of the NIST prime curves (a dedicated field arithmetic
// and, for P-256, a built-in table of generator multiples) multiply several
// times faster than a group made from the numbers; EC_GROUP_cmp cannot tell
// them equal (their points are of another kind), so the numbers are
// compared. Each form is built once.
const EC_GROUP* NamedGroupLike(const EC_GROUP* group, BN_CTX* ctx) {
  static const std::vector<NamedGroup> s_named = [] {
    std::vector<NamedGroup> v;
    for (int nid : {NID_X9_62_prime256v1, NID_secp384r1, NID_secp521r1, NID_secp224r1, NID_X9_62_prime192v1}) {
      NamedGroup named;
      named.group.reset(EC_GROUP_new_by_curve_name(nid));
      if (named.group && named.numbers.Read(named.group.get(), nullptr)) v.push_back(std::move(named));
    }
    return v;
  }();
  CurveNumbers mine;
  if (!mine.Read(group, ctx)) return nullptr;
  for (const NamedGroup& named : s_named)
    if (named.numbers == mine) return named.group.get();
  return nullptr;
}

}  // namespace

namespace {

// Builds the numbers and the group of a record's curve, or null.
std::shared_ptr<const Curve::Data> BuildCurve(const IntlECDSAParameters& r, uint32_t fieldBits, uint32_t hashBits,
                                              bool check) {
  auto d = std::make_shared<Curve::Data>();
  d->fieldBits = fieldBits;
  d->hashBits = hashBits;
  uint32_t w = intl::WordCount(fieldBits);
  d->p = BNFromWords(r.bP, w);
  d->a = BNFromWords(r.bA, w);
  d->b = BNFromWords(r.bB, w);
  d->gx = BNFromWords(r.bGx, w);
  d->gy = BNFromWords(r.bGy, w);
  d->n = BNFromWords(r.bN, w);
  if (uint32_t(BN_num_bits(d->p.get())) != fieldBits || BN_is_zero(d->n.get())) return nullptr;
  BNCtx ctx(BN_CTX_new());
  d->group.reset(EC_GROUP_new_curve_GFp(d->p.get(), d->a.get(), d->b.get(), ctx.get()));
  if (!d->group) return nullptr;
  Point g(EC_POINT_new(d->group.get()));
  BN one(BN_new());
  if (!g || !one || !BN_one(one.get()) ||
      !EC_POINT_set_affine_coordinates(d->group.get(), g.get(), d->gx.get(), d->gy.get(), ctx.get()) ||
      !EC_GROUP_set_generator(d->group.get(), g.get(), d->n.get(), one.get()))
    return nullptr;
  if (check && EC_GROUP_check(d->group.get(), ctx.get()) != 1) return nullptr;
  if (const EC_GROUP* named = NamedGroupLike(d->group.get(), ctx.get())) {
    std::unique_ptr<EC_GROUP, GroupFree> copy(EC_GROUP_dup(named));
    if (!copy) return nullptr;
    d->group = std::move(copy);
  }
  return d;
}

// Curves built before, by the record bytes they were read from (and whether
// the group check ran): a signature or a check with a known curve skips
// building the group and matching it against the named curves. The records
// are public parameters; the oldest entry makes room.
class CurveCache {
 public:
  std::shared_ptr<const Curve::Data> Find(const uint8_t* record, size_t n, bool check) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const Entry& e : m_entries)
      if (e.check == check && e.record.size() == n && memcmp(e.record.data(), record, n) == 0) return e.data;
    return nullptr;
  }
  void Add(const uint8_t* record, size_t n, bool check, std::shared_ptr<const Curve::Data> data) {
    std::lock_guard<std::mutex> lock(m_lock);
    Entry e{std::vector<uint8_t>(record, record + n), check, std::move(data)};
    if (m_entries.size() < kEntries) {
      m_entries.push_back(std::move(e));
    } else {
      m_entries[m_next] = std::move(e);
      m_next = (m_next + 1) % kEntries;
    }
  }

 private:
  static constexpr size_t kEntries = 16;
  struct Entry {
    std::vector<uint8_t> record;
    bool check;
    std::shared_ptr<const Curve::Data> data;
  };
  std::mutex m_lock;
  std::vector<Entry> m_entries;
  size_t m_next = 0;
};

CurveCache& Curves() {
  static CurveCache s_curves;
  return s_curves;
}

}  // namespace

bool Curve::Read(const uint8_t* record, bool check) {
  // The couple form is four bytes shorter: read the head before the rest.
  IntlECDSAParameters r = {};
  memcpy(&r, record, 8);
  uint32_t fieldBits, hashBits;
  size_t size;
  if ((r.dwFieldTag & 0xFFFF0000u) == INTL_ECDSA_PRIME_FIELD_TAG && r.dwReserved == 0) {
    size = sizeof(r);
    memcpy(&r, record, size);
    fieldBits = intl::ECFieldBits(r);
    hashBits = r.dwHashBits;
  } else if (r.dwReserved == 0 && r.dwFieldTag <= INTL_EC_MAX_FIELD_BITS) {
    size = INTL_ECDSA_COUPLE_PARAMETERS_SIZE;
    memcpy(&r, record, size);
    fieldBits = r.dwFieldTag;
    hashBits = 0;
  } else {
    return false;
  }
  if (fieldBits < 160 || fieldBits > INTL_EC_MAX_FIELD_BITS) return false;
  std::shared_ptr<const Data> d = Curves().Find(record, size, check);
  if (!d) {
    d = BuildCurve(r, fieldBits, hashBits, check);
    if (!d) return false;
    Curves().Add(record, size, check, d);
  }
  m_d = std::move(d);
  return true;
}

Point Curve::ReadPoint(const uint8_t* key) const {
  BN x = BNFromWords(key, Words());
  BN y = BNFromWords(key + INTL_EC_FIELD_SIZE, Words());
  Point p(EC_POINT_new(m_d->group.get()));
  if (!p || !EC_POINT_set_affine_coordinates(m_d->group.get(), p.get(), x.get(), y.get(), nullptr) ||
      EC_POINT_is_on_curve(m_d->group.get(), p.get(), nullptr) != 1 || EC_POINT_is_at_infinity(m_d->group.get(), p.get()))
    return nullptr;
  return p;
}

bool Curve::PutPoint(const EC_POINT* p, uint8_t* key) const {
  BN x = NewBN(), y = NewBN();
  if (!EC_POINT_get_affine_coordinates(m_d->group.get(), p, x.get(), y.get(), nullptr)) return false;
  memset(key, 0, INTL_ECDSA_PUBLIC_KEY_SIZE);
  return BNToWords(x.get(), Words(), key, INTL_EC_FIELD_SIZE) &&
         BNToWords(y.get(), Words(), key + INTL_EC_FIELD_SIZE, INTL_EC_FIELD_SIZE);
}

bool Curve::ValidScalar(const BIGNUM* d) const {
  return !BN_is_zero(d) && !BN_is_negative(d) && BN_cmp(d, m_d->n.get()) < 0;
}

Point Curve::Multiply(const BIGNUM* d) const {
  Point q(EC_POINT_new(m_d->group.get()));
  BNCtx ctx(BN_CTX_secure_new());
  if (!q || !ctx || !EC_POINT_mul(m_d->group.get(), q.get(), d, nullptr, nullptr, ctx.get())) return nullptr;
  return q;
}

Point Curve::Multiply(const EC_POINT* p, const BIGNUM* d) const {
  Point q(EC_POINT_new(m_d->group.get()));
  BNCtx ctx(BN_CTX_secure_new());
  if (!q || !ctx || !EC_POINT_mul(m_d->group.get(), q.get(), nullptr, p, d, ctx.get()) ||
      EC_POINT_is_at_infinity(m_d->group.get(), q.get()))
    return nullptr;
  return q;
}

}  // namespace algointl
