#include "AlgointlEC.h"

#include <openssl/core_names.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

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

bool Curve::Read(const uint8_t* record, bool check) {
  // The couple form is four bytes shorter: read the head before the rest.
  IntlECDSAParameters r = {};
  memcpy(&r, record, 8);
  if ((r.dwFieldTag & 0xFFFF0000u) == INTL_ECDSA_PRIME_FIELD_TAG && r.dwReserved == 0) {
    memcpy(&r, record, sizeof(r));
    m_fieldBits = intl::ECFieldBits(r);
    m_hashBits = r.dwHashBits;
  } else if (r.dwReserved == 0 && r.dwFieldTag <= INTL_EC_MAX_FIELD_BITS) {
    memcpy(&r, record, INTL_ECDSA_COUPLE_PARAMETERS_SIZE);
    m_fieldBits = r.dwFieldTag;
    m_hashBits = 0;
  } else {
    return false;
  }
  if (m_fieldBits < 160 || m_fieldBits > INTL_EC_MAX_FIELD_BITS) return false;
  uint32_t w = Words();
  m_p = BNFromWords(r.bP, w);
  m_a = BNFromWords(r.bA, w);
  m_b = BNFromWords(r.bB, w);
  m_gx = BNFromWords(r.bGx, w);
  m_gy = BNFromWords(r.bGy, w);
  m_n = BNFromWords(r.bN, w);
  if (uint32_t(BN_num_bits(m_p.get())) != m_fieldBits || BN_is_zero(m_n.get())) return false;
  BNCtx ctx(BN_CTX_new());
  m_group.reset(EC_GROUP_new_curve_GFp(m_p.get(), m_a.get(), m_b.get(), ctx.get()));
  if (!m_group) return false;
  Point g(EC_POINT_new(m_group.get()));
  BN one(BN_new());
  if (!g || !one || !BN_one(one.get()) ||
      !EC_POINT_set_affine_coordinates(m_group.get(), g.get(), m_gx.get(), m_gy.get(), ctx.get()) ||
      !EC_GROUP_set_generator(m_group.get(), g.get(), m_n.get(), one.get()))
    return false;
  if (check && EC_GROUP_check(m_group.get(), ctx.get()) != 1) return false;
  if (const EC_GROUP* named = NamedGroupLike(m_group.get(), ctx.get())) {
    std::unique_ptr<EC_GROUP, GroupFree> copy(EC_GROUP_dup(named));
    if (!copy) return false;
    m_group = std::move(copy);
  }
  return true;
}

Point Curve::ReadPoint(const uint8_t* key) const {
  BN x = BNFromWords(key, Words());
  BN y = BNFromWords(key + INTL_EC_FIELD_SIZE, Words());
  Point p(EC_POINT_new(m_group.get()));
  if (!p || !EC_POINT_set_affine_coordinates(m_group.get(), p.get(), x.get(), y.get(), nullptr) ||
      EC_POINT_is_on_curve(m_group.get(), p.get(), nullptr) != 1 || EC_POINT_is_at_infinity(m_group.get(), p.get()))
    return nullptr;
  return p;
}

bool Curve::PutPoint(const EC_POINT* p, uint8_t* key) const {
  BN x = NewBN(), y = NewBN();
  if (!EC_POINT_get_affine_coordinates(m_group.get(), p, x.get(), y.get(), nullptr)) return false;
  memset(key, 0, INTL_ECDSA_PUBLIC_KEY_SIZE);
  return BNToWords(x.get(), Words(), key, INTL_EC_FIELD_SIZE) &&
         BNToWords(y.get(), Words(), key + INTL_EC_FIELD_SIZE, INTL_EC_FIELD_SIZE);
}

bool Curve::ValidScalar(const BIGNUM* d) const {
  return !BN_is_zero(d) && !BN_is_negative(d) && BN_cmp(d, m_n.get()) < 0;
}

Point Curve::Multiply(const BIGNUM* d) const {
  Point q(EC_POINT_new(m_group.get()));
  BNCtx ctx(BN_CTX_secure_new());
  if (!q || !ctx || !EC_POINT_mul(m_group.get(), q.get(), d, nullptr, nullptr, ctx.get())) return nullptr;
  return q;
}

Point Curve::Multiply(const EC_POINT* p, const BIGNUM* d) const {
  Point q(EC_POINT_new(m_group.get()));
  BNCtx ctx(BN_CTX_secure_new());
  if (!q || !ctx || !EC_POINT_mul(m_group.get(), q.get(), nullptr, p, d, ctx.get()) ||
      EC_POINT_is_at_infinity(m_group.get(), q.get()))
    return nullptr;
  return q;
}

PKey Curve::Key(const BIGNUM* d, const EC_POINT* q) const {
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
  if (!bld) return nullptr;
  Point g(EC_POINT_dup(EC_GROUP_get0_generator(m_group.get()), m_group.get()));
  unsigned char gen[1 + 2 * 66], pub[1 + 2 * 66];
  size_t genLen = EC_POINT_point2oct(m_group.get(), g.get(), POINT_CONVERSION_UNCOMPRESSED, gen, sizeof(gen), nullptr);
  size_t pubLen = q ? EC_POINT_point2oct(m_group.get(), q, POINT_CONVERSION_UNCOMPRESSED, pub, sizeof(pub), nullptr) : 0;
  BN one(BN_new());
  BN_one(one.get());
  if (genLen == 0 || (q && pubLen == 0)) return nullptr;
  // A named curve goes by its name: OpenSSL then skips building and checking
  // a group from the numbers for every key.
  const int nid = EC_GROUP_get_curve_name(m_group.get());
  if (nid != NID_undef) {
    if (!OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, OBJ_nid2sn(nid), 0)) return nullptr;
  } else if (!OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_EC_FIELD_TYPE, SN_X9_62_prime_field, 0) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_EC_P, m_p.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_EC_A, m_a.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_EC_B, m_b.get()) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_EC_GENERATOR, gen, genLen) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_EC_ORDER, m_n.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_EC_COFACTOR, one.get()))
    return nullptr;
  if (q && !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub, pubLen)) return nullptr;
  if (d && !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d)) return nullptr;
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()), OSSL_PARAM_free);
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  int selection = d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) <= 0)
    return nullptr;
  return PKey(key);
}

}  // namespace algointl
