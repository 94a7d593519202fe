// Two-party ECDSA: a signing key d = d1 * d2 split between a first party
// (the client, holding d1 and a Paillier key pair) and a second party (the
// server, holding d2 and the hash). The output is an ordinary ECDSA
// signature under Q = d1 * d2 * G. It follows Lindell's two-party ECDSA
// (CRYPTO 2017) in the shape the entry points fix.
//
// Message flow (G base point, q group order, Enc/Dec Paillier with the
// first party's modulus N, 2048 bits):
//
//   common key   each party: ECDSACoupleMakeCommonKey(own d_i, peer's d_j*G)
//                gives Q = d_i * (d_j * G).
//   first party  ECDSACouplePart1EncryptKey: ckey = Enc(d1), fresh
//                randomness every run.
//                ECDSACouplePart1Step1: k1 random, R1 = k1 * G; k1 is kept
//                (the 152-byte value), R1 is sent.
//   -> second    N, ckey, R1.
//   second party ECDSACouplePart2Step: k2 random, R = k2 * R1, r = R.x mod q,
//                a = k2^-1 * r * d2, b = k2^-1 * H(m) (mod q), rho random in
//                [0, q * 2^128), c3 = Enc(rho * q + b) * ckey^a mod N^2.
//                r is kept, c3 is sent.
//   -> first     c3.
//   first party  ECDSACouplePart1Step2: P = Dec(c3), refused unless
//                P < q^2 * (2^128 + 1) (the largest honest value);
//                s = k1^-1 * P mod q = (k1 k2)^-1 (H(m) + r d) mod q.
//   -> second    s; the signature is (r, s).
//
// What each party learns. The first party sees P, which is
// k2^-1 (H(m) + r d) mod q plus rho * q: rho hides the integer carry of the
// mod-q value (statistical distance 2^-128), so it learns only what s
// tells, which is the signature itself; it never sees the hash, R or k2.
// The second party sees N, ckey (semantically secure under the decisional
// composite residuosity assumption), R1 and s; with k2 and r it gets an
// ordinary signature and nothing of d1 or k1.
//
// Trust the entry points force. The messages have fixed sizes with no room
// for zero-knowledge proofs, and the first party never sees the hash, so
// neither party can check the other in full:
// - The second party relies on N and ckey being well formed: N a product
//   of two large primes and ckey an encryption of a value below q. Both
//   come from the first party's couple record, made at enrolment. The
//   second party refuses a modulus of the wrong size, an even one, one
//   with a small factor and ciphertexts outside the units of Z/N^2, but a
//   first party that encrypts a chosen large value instead of d1 can learn
//   the second party's share. The record must come from a trusted source.
// - The first party cannot verify the signature. The range check bounds
//   what a dishonest second party learns from a crafted c3 to whether the
//   step failed; a first party whose step 2 fails for a well-formed record
//   must treat the second party as faulty and stop signing with the share.

#include <openssl/obj_mac.h>

#include "AlgointlECDSA.h"

using namespace algointl;

namespace {

constexpr int kMaskBits = 128;
constexpr uint32_t kSmallPrimeBound = 20000;

BN BNFromBE(const uint8_t* p, size_t n) {
  BN b(BN_bin2bn(p, int(n), BN_secure_new()));
  if (!b) throw std::bad_alloc();
  return b;
}

BN RandomBelow(const BIGNUM* range) {
  BN r = NewBN();
  if (!BN_priv_rand_range(r.get(), range)) return nullptr;
  return r;
}

BN RandomScalar(const Curve& c) {
  for (;;) {
    BN k = RandomBelow(c.Order());
    if (!k) return nullptr;
    if (!BN_is_zero(k.get())) {
      BN_set_flags(k.get(), BN_FLG_CONSTTIME);
      return k;
    }
  }
}

// x^-1 mod the (prime) group order, by Fermat so that it runs in constant time.
BN InverseModOrder(const Curve& c, const BIGNUM* x, BN_CTX* ctx) {
  BN e = NewBN(), r = NewBN();
  if (!BN_copy(e.get(), c.Order()) || !BN_sub_word(e.get(), 2) ||
      !BN_mod_exp_mont_consttime(r.get(), x, e.get(), c.Order(), ctx, nullptr))
    return nullptr;
  return r;
}

bool SieveSmallFactors(const BIGNUM* n) {
  static const std::vector<uint32_t> s_primes = [] {
    std::vector<bool> composite(kSmallPrimeBound, false);
    std::vector<uint32_t> primes;
    for (uint32_t i = 3; i < kSmallPrimeBound; i += 2) {
      if (composite[i]) continue;
      primes.push_back(i);
      for (uint32_t j = i * 3; j < kSmallPrimeBound; j += 2 * i) composite[j] = true;
    }
    return primes;
  }();
  for (uint32_t p : s_primes)
    if (BN_mod_word(n, p) == 0) return false;
  return true;
}

// The modulus of a couple record as the second party can check it.
BN PlausibleModulus(const uint8_t* record) {
  BN n = BNFromBE(record + INTL_COUPLE_MODULUS_OFFSET, INTL_COUPLE_MODULUS_SIZE);
  if (BN_num_bits(n.get()) != INTL_COUPLE_MODULUS_BITS || !BN_is_odd(n.get()) || !SieveSmallFactors(n.get()))
    return nullptr;
  return n;
}

// A unit of Z/N^2 read from a 512-byte ciphertext, or null.
BN Ciphertext(const uint8_t* p, const BIGNUM* n, const BIGNUM* n2, BN_CTX* ctx) {
  BN c = BNFromBE(p, INTL_COUPLE_CIPHERTEXT_SIZE);
  BN g = NewBN();
  if (BN_is_zero(c.get()) || BN_cmp(c.get(), n2) >= 0 || !BN_gcd(g.get(), c.get(), n, ctx) || !BN_is_one(g.get()))
    return nullptr;
  return c;
}

BN RandomUnit(const BIGNUM* n, BN_CTX* ctx) {
  BN g = NewBN();
  for (;;) {
    BN r = RandomBelow(n);
    if (!r) return nullptr;
    if (!BN_is_zero(r.get()) && BN_gcd(g.get(), r.get(), n, ctx) && BN_is_one(g.get())) {
      BN_set_flags(r.get(), BN_FLG_CONSTTIME);
      return r;
    }
  }
}

// Enc(m; u) = (1 + m N) u^N mod N^2, with m below N.
BN Encrypt(const BIGNUM* m, const BIGNUM* n, const BIGNUM* n2, BN_CTX* ctx) {
  BN u = RandomUnit(n, ctx);
  BN c = NewBN(), t = NewBN();
  if (!u || !BN_mod_mul(c.get(), m, n, n2, ctx) || !BN_add_word(c.get(), 1) ||
      !BN_mod_exp_mont_consttime(t.get(), u.get(), n, n2, ctx, nullptr) || !BN_mod_mul(c.get(), c.get(), t.get(), n2, ctx))
    return nullptr;
  return c;
}

// The leftmost order-bits of the hash, reduced mod q.
BN HashScalar(const ECDSAState& s, BN_CTX* ctx) {
  BN e = BNFromBE(s.hash.data(), s.hashLength);
  int excess = int(s.hashLength) * 8 - int(s.curve.OrderBits());
  if (excess > 0 && !BN_rshift(e.get(), e.get(), excess)) return nullptr;
  if (!BN_nnmod(e.get(), e.get(), s.curve.Order(), ctx)) return nullptr;
  return e;
}

// The largest plaintext an honest second party makes, plus one:
// q * 2^128 * q + q^2.
BN HonestBound(const Curve& c, BN_CTX* ctx) {
  BN b = NewBN();
  if (!BN_sqr(b.get(), c.Order(), ctx)) return nullptr;
  BN t = NewBN();
  if (!BN_lshift(t.get(), b.get(), kMaskBits) || !BN_add(b.get(), b.get(), t.get())) return nullptr;
  return b;
}

bool EncryptKey(ECDSAState& s, uint8_t* out) {
  if (!out || !s.hasCurve || !s.privateKey || !s.generator || s.coupleInput.empty()) return false;
  const uint8_t* record = s.coupleInput.data();
  if (intl::ReadU32(record) != INTL_COUPLE_VERSION || intl::ReadU32(record + 4) != INTL_COUPLE_MODULUS_BITS) return false;
  BN n = PlausibleModulus(record);
  if (!n) return false;
  BNCtx ctx(BN_CTX_secure_new());
  BN n2 = NewBN();
  if (!ctx || !BN_sqr(n2.get(), n.get(), ctx.get())) return false;
  BN c = Encrypt(s.privateKey.get(), n.get(), n2.get(), ctx.get());
  return c && BNToPaddedBE(c.get(), out, INTL_COUPLE_CIPHERTEXT_SIZE);
}

bool Part1Step1(ECDSAState& s, uint8_t* stepOut) {
  if (!stepOut || !s.hasCurve || !s.generator) return false;
  BN k1 = RandomScalar(s.curve);
  if (!k1) return false;
  Point r1 = s.curve.Multiply(k1.get());
  if (!r1 || !s.curve.PutPoint(r1.get(), stepOut)) return false;
  s.coupleValue.Reset(kCoupleValueSize);
  return s.curve.PutScalar(k1.get(), s.coupleValue.data());
}

bool Part2Step(ECDSAState& s, const uint8_t* peerStep, const uint8_t* encryptedKey, uint8_t* rOut, uint8_t* partial) {
  if (!peerStep || !encryptedKey || !rOut || !partial) return false;
  if (!s.hasCurve || !s.privateKey || !s.generator || s.hash.empty() || s.coupleInput.empty()) return false;
  const Curve& c = s.curve;
  Point r1 = c.ReadPoint(peerStep);
  BN n = PlausibleModulus(s.coupleInput.data());
  if (!r1 || !n) return false;
  BNCtx ctx(BN_CTX_secure_new());
  BN n2 = NewBN();
  if (!ctx || !BN_sqr(n2.get(), n.get(), ctx.get())) return false;
  BN ckey = Ciphertext(encryptedKey, n.get(), n2.get(), ctx.get());
  BN e = HashScalar(s, ctx.get());
  if (!ckey || !e) return false;

  BN k2, r = NewBN();
  for (;;) {
    k2 = RandomScalar(c);
    if (!k2) return false;
    Point big = c.Multiply(r1.get(), k2.get());
    BN x = NewBN();
    if (!big || !EC_POINT_get_affine_coordinates(c.Group(), big.get(), x.get(), nullptr, ctx.get()) ||
        !BN_nnmod(r.get(), x.get(), c.Order(), ctx.get()))
      return false;
    if (!BN_is_zero(r.get())) break;
  }
  BN kInv = InverseModOrder(c, k2.get(), ctx.get());
  BN a = NewBN(), b = NewBN();
  if (!kInv || !BN_mod_mul(a.get(), kInv.get(), r.get(), c.Order(), ctx.get()) ||
      !BN_mod_mul(a.get(), a.get(), s.privateKey.get(), c.Order(), ctx.get()) ||
      !BN_mod_mul(b.get(), kInv.get(), e.get(), c.Order(), ctx.get()))
    return false;
  BN_set_flags(a.get(), BN_FLG_CONSTTIME);

  // u = rho * q + b; c3 = Enc(u) * ckey^a.
  BN range = NewBN();
  if (!BN_lshift(range.get(), c.Order(), kMaskBits)) return false;
  BN rho = RandomBelow(range.get());
  BN u = NewBN();
  if (!rho || !BN_mul(u.get(), rho.get(), c.Order(), ctx.get()) || !BN_add(u.get(), u.get(), b.get())) return false;
  BN c3 = Encrypt(u.get(), n.get(), n2.get(), ctx.get());
  BN t = NewBN();
  if (!c3 || !BN_mod_exp_mont_consttime(t.get(), ckey.get(), a.get(), n2.get(), ctx.get(), nullptr) ||
      !BN_mod_mul(c3.get(), c3.get(), t.get(), n2.get(), ctx.get()))
    return false;
  return c.PutScalar(r.get(), rOut) && BNToPaddedBE(c3.get(), partial, INTL_COUPLE_CIPHERTEXT_SIZE);
}

bool Part1Step2(ECDSAState& s, const uint8_t* rIn, const uint8_t* partial) {
  if (!partial || !s.hasCurve || s.coupleValue.empty() || s.coupleStepInput.empty()) return false;
  const Curve& c = s.curve;
  const uint8_t* record = s.coupleStepInput.data();
  if (intl::ReadU32(record) != INTL_COUPLE_VERSION || intl::ReadU32(record + 4) != INTL_COUPLE_MODULUS_BITS) return false;
  BNCtx ctx(BN_CTX_secure_new());
  BN n = BNFromBE(record + INTL_COUPLE_MODULUS_OFFSET, INTL_COUPLE_MODULUS_SIZE);
  BN p = BNFromBE(record + INTL_COUPLE_PRIME_P_OFFSET, INTL_COUPLE_PRIME_SIZE);
  BN q = BNFromBE(record + INTL_COUPLE_PRIME_Q_OFFSET, INTL_COUPLE_PRIME_SIZE);
  BN check = NewBN(), n2 = NewBN();
  if (!ctx || !BN_mul(check.get(), p.get(), q.get(), ctx.get()) || BN_cmp(check.get(), n.get()) != 0 ||
      BN_num_bits(n.get()) != INTL_COUPLE_MODULUS_BITS || !BN_sqr(n2.get(), n.get(), ctx.get()))
    return false;
  BN k1 = c.Scalar(s.coupleValue.data());
  if (!c.ValidScalar(k1.get())) return false;
  BN_set_flags(k1.get(), BN_FLG_CONSTTIME);
  BN c3 = Ciphertext(partial, n.get(), n2.get(), ctx.get());
  if (!c3) return false;

  // P = L(c3^phi mod N^2) * phi^-1 mod N, L(x) = (x - 1) / N.
  BN phi = NewBN(), pm1 = NewBN(), qm1 = NewBN();
  if (!BN_sub(pm1.get(), p.get(), BN_value_one()) || !BN_sub(qm1.get(), q.get(), BN_value_one()) ||
      !BN_mul(phi.get(), pm1.get(), qm1.get(), ctx.get()))
    return false;
  BN_set_flags(phi.get(), BN_FLG_CONSTTIME);
  BN x = NewBN(), rem = NewBN(), plain = NewBN();
  if (!BN_mod_exp_mont_consttime(x.get(), c3.get(), phi.get(), n2.get(), ctx.get(), nullptr) ||
      !BN_sub_word(x.get(), 1) || !BN_div(x.get(), rem.get(), x.get(), n.get(), ctx.get()) || !BN_is_zero(rem.get()))
    return false;
  BN phiInv(BN_mod_inverse(BN_secure_new(), phi.get(), n.get(), ctx.get()));
  if (!phiInv || !BN_mod_mul(plain.get(), x.get(), phiInv.get(), n.get(), ctx.get())) return false;

  BN bound = HonestBound(c, ctx.get());
  if (!bound || BN_cmp(plain.get(), bound.get()) >= 0) return false;
  BN kInv = InverseModOrder(c, k1.get(), ctx.get());
  BN sv = NewBN();
  if (!kInv || !BN_nnmod(plain.get(), plain.get(), c.Order(), ctx.get()) ||
      !BN_mod_mul(sv.get(), kInv.get(), plain.get(), c.Order(), ctx.get()) || BN_is_zero(sv.get()))
    return false;
  s.signature.assign(INTL_ECDSA_SIGNATURE_SIZE, 0);
  // The first party does not learn r; a caller that has it may pass it through.
  if (rIn) memcpy(s.signature.data(), rIn, INTL_EC_FIELD_SIZE);
  return c.PutScalar(sv.get(), s.signature.data() + INTL_EC_FIELD_SIZE);
}

bool MakeCommonKey(ECDSAState& s, const uint8_t* peerShare, uint8_t* common) {
  if (!peerShare || !common || !s.hasCurve || !s.privateKey) return false;
  Point peer = s.curve.ReadPoint(peerShare);
  if (!peer) return false;
  Point q = s.curve.Multiply(peer.get(), s.privateKey.get());
  return q && s.curve.PutPoint(q.get(), common);
}

bool GenerateRecord(uint8_t* record) {
  BNCtx ctx(BN_CTX_secure_new());
  BN p = NewBN(), q = NewBN(), n = NewBN();
  if (!ctx) return false;
  do {
    // OpenSSL sets the top two bits of each prime, so N has all 2048 bits.
    if (!BN_generate_prime_ex2(p.get(), INTL_COUPLE_MODULUS_BITS / 2, 0, nullptr, nullptr, nullptr, ctx.get()) ||
        !BN_generate_prime_ex2(q.get(), INTL_COUPLE_MODULUS_BITS / 2, 0, nullptr, nullptr, nullptr, ctx.get()) ||
        !BN_mul(n.get(), p.get(), q.get(), ctx.get()))
      return false;
  } while (BN_cmp(p.get(), q.get()) == 0 || BN_num_bits(n.get()) != INTL_COUPLE_MODULUS_BITS);
  memset(record, 0, INTL_COUPLE_RECORD_SIZE);
  intl::WriteU32(record, INTL_COUPLE_VERSION);
  intl::WriteU32(record + 4, INTL_COUPLE_MODULUS_BITS);
  return BNToPaddedBE(n.get(), record + INTL_COUPLE_MODULUS_OFFSET, INTL_COUPLE_MODULUS_SIZE) &&
         BNToPaddedBE(p.get(), record + INTL_COUPLE_PRIME_P_OFFSET, INTL_COUPLE_PRIME_SIZE) &&
         BNToPaddedBE(q.get(), record + INTL_COUPLE_PRIME_Q_OFFSET, INTL_COUPLE_PRIME_SIZE);
}

}  // namespace

OV_EXPORT BOOL ECDSACouplePart1EncryptKey(HANDLE hState, BYTE* pOutput) {
  return WithState<ECDSAState>(hState, [&](ECDSAState& s) { return EncryptKey(s, pOutput); });
}

OV_EXPORT BOOL ECDSACouplePart1Step1(HANDLE hState, BYTE* pStepOutput) {
  return WithState<ECDSAState>(hState, [&](ECDSAState& s) { return Part1Step1(s, pStepOutput); });
}

OV_EXPORT BOOL ECDSACouplePart2Step(HANDLE hState, const BYTE* pPeerStep, const BYTE* pEncryptedKey, BYTE* pR,
                                    BYTE* pPartialSignature) {
  return WithState<ECDSAState>(
      hState, [&](ECDSAState& s) { return Part2Step(s, pPeerStep, pEncryptedKey, pR, pPartialSignature); });
}

OV_EXPORT BOOL ECDSACouplePart1Step2(HANDLE hState, const BYTE* pR, const BYTE* pPartialSignature) {
  return WithState<ECDSAState>(hState, [&](ECDSAState& s) { return Part1Step2(s, pR, pPartialSignature); });
}

OV_EXPORT BOOL ECDSACoupleMakeCommonKey(HANDLE hState, const BYTE* pPeerShare, BYTE* pCommonPublicKey) {
  return WithState<ECDSAState>(hState, [&](ECDSAState& s) { return MakeCommonKey(s, pPeerShare, pCommonPublicKey); });
}

OV_EXPORT BOOL ECDSACoupleGenerateKeyRecord(BYTE* pRecord) {
  return GuardBool([&] { return pRecord && GenerateRecord(pRecord); });
}
