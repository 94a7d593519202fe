// DSA signatures (FIPS 186-4) and DH key agreement over OpenSSL, on the
// 1208-byte domain record.

#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/param_build.h>

#include "AlgointlCommon.h"

using namespace algointl;

namespace {

// Keeps DSA values in a state between calls and signs, verifies or makes keys from them with
// OpenSSL. The domain must be set before the keys, and the hash length before the hash. Domain
// checks the numbers, does the powers and builds OpenSSL keys, while DSAState holds what the
// setters accepted. A new domain drops both keys, so a stored key belongs to the domain in use.
// DHCalculateSharedSecret needs no state and reads a Domain of its own on each call.
struct Domain {
  uint32_t pBits = 0, qBits = 0;
  BN p, q, g;
  uint32_t PWords() const { return intl::WordCount(pBits); }
  uint32_t QWords() const { return intl::WordCount(qBits); }

  // Without check only sizes and ranges are tested; with it the group structure is proved too, at
  // the cost of two prime tests. The members are filled before the last checks, so after false the
  // object is partly written. Callers therefore read into a local Domain and keep it only on
  // success.
  bool Read(const uint8_t* record, bool check) {
    IntlDSAParameters r;
    memcpy(&r, record, sizeof(r));
    // The bit counts decide how many words are read from the fixed fields, so they are bounded
    // before use.
    if (r.dwPBits < 1024 || r.dwPBits > 3072 || r.dwQBits < 160 || r.dwQBits > 256) return false;
    if (intl::WordCount(r.dwPBits) * 4 > INTL_DSA_FIELD_SIZE) return false;
    pBits = r.dwPBits;
    qBits = r.dwQBits;
    p = BNFromWords(r.bP, PWords());
    q = BNFromWords(r.bQ, QWords());
    g = BNFromWords(r.bG, PWords());
    // The declared lengths must be exact: a p of 2047 bits declared as 2048 is refused.
    if (uint32_t(BN_num_bits(p.get())) != pBits || uint32_t(BN_num_bits(q.get())) != qBits) return false;
    if (BN_is_one(g.get()) || BN_is_zero(g.get()) || BN_cmp(g.get(), p.get()) >= 0) return false;
    if (!check) return true;
    BNCtx ctx(BN_CTX_new());
    BN t = NewBN(), rem = NewBN();
    // q | p - 1, g of order q, p and q prime.
    if (!BN_sub(t.get(), p.get(), BN_value_one()) || !BN_mod(rem.get(), t.get(), q.get(), ctx.get()) ||
        !BN_is_zero(rem.get()))
      return false;
    // As g is not 1 and q is tested as prime below, g^q = 1 gives order q exactly. With p = 23, q
    // = 11 and g = 2, 2^11 = 2048 = 89 * 23 + 1.
    if (!BN_mod_exp(t.get(), g.get(), q.get(), p.get(), ctx.get()) || !BN_is_one(t.get())) return false;
    // The prime tests cost the most, so they run only when the cheaper conditions hold.
    return BN_check_prime(p.get(), ctx.get(), nullptr) == 1 && BN_check_prime(q.get(), ctx.get(), nullptr) == 1;
  }

  // y in [2, p-2] with y^q = 1: a member of the order-q subgroup.
  bool ValidPublic(const BIGNUM* y) const {
    BNCtx ctx(BN_CTX_new());
    BN t = NewBN();
    if (!BN_sub(t.get(), p.get(), BN_value_one())) return false;
    if (BN_cmp(y, BN_value_one()) <= 0 || BN_cmp(y, t.get()) >= 0) return false;
    // The range alone does not prove membership: with p = 23 and q = 11, y = 5 is in range but
    // 5^11 is 22 modulo 23, so it is refused. A member of a smaller subgroup would make a DH
    // result depend on the private number only modulo that subgroup's order.
    return BN_mod_exp(t.get(), y, q.get(), p.get(), ctx.get()) && BN_is_one(t.get());
  }
  // The range is [1, q-1]. Verify applies the same test to both halves of a signature.
  bool ValidPrivate(const BIGNUM* x) const { return !BN_is_zero(x) && !BN_is_negative(x) && BN_cmp(x, q.get()) < 0; }

  // The exponent is secret, hence the constant-time routine and the secure context. The Montgomery
  // form needs an odd modulus; an even p makes OpenSSL fail and gives null, which callers must
  // test.
  BN Power(const BIGNUM* base, const BIGNUM* secret) const {
    BNCtx ctx(BN_CTX_secure_new());
    BN r = NewBN();
    if (!ctx || !BN_mod_exp_mont_consttime(r.get(), base, secret, p.get(), ctx.get(), nullptr)) return nullptr;
    return r;
  }

  // With x null the key is public only; y is needed in both cases. The builder refers to the
  // numbers until OSSL_PARAM_BLD_to_param copies them, so they must live that long.
  PKey Key(const BIGNUM* x, const BIGNUM* y) const {
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    if (!bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_P, p.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_Q, q.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_G, g.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, y) ||
        (x && !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, x)))
      return nullptr;
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()), OSSL_PARAM_free);
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &key, x ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
      return nullptr;
    return PKey(key);
  }
};

struct DSAState : StateBase {
  static constexpr StateTag kTag = StateTag::DSA;
  explicit DSAState(UINT m) : StateBase(kTag), mode(m) {}
  UINT mode;
  bool hasDomain = false;
  Domain domain;
  BN x, y;
  // Only tested for presence, as a condition for making keys and signing; random numbers come from
  // OpenSSL.
  HANDLE generator = nullptr;
  std::vector<uint8_t> signature;
  std::vector<uint8_t> hash;
  uint32_t hashLength = 0;
};

bool SetValue(DSAState& s, const void* value, UINT kind) {
  if (value == nullptr) return false;
  const auto* bytes = static_cast<const uint8_t*>(value);
  switch (kind) {
    case INTL_DSA_PARAMETERS: {
      // Reading into a local leaves the earlier domain and keys in place when the record is
      // refused.
      Domain d;
      if (!d.Read(bytes, s.mode == INTL_STATE_CHECK)) return false;
      s.domain = std::move(d);
      s.hasDomain = true;
      // The old keys were checked against the old p and q and mean nothing under the new ones.
      s.x.reset();
      s.y.reset();
      return true;
    }
    case INTL_DSA_PRIVATE_KEY: {
      if (!s.hasDomain) return false;
      BN x = BNFromWords(bytes, s.domain.QWords());
      if (!s.domain.ValidPrivate(x.get())) return false;
      BN_set_flags(x.get(), BN_FLG_CONSTTIME);
      s.x = std::move(x);
      return true;
    }
    case INTL_DSA_PUBLIC_KEY: {
      if (!s.hasDomain) return false;
      BN y = BNFromWords(bytes, s.domain.PWords());
      if (!s.domain.ValidPublic(y.get())) return false;
      // The pair is compared only in check mode and only if the private key is already set, so the
      // private key has to come first for this test to run.
      if (s.mode == INTL_STATE_CHECK && s.x) {
        BN own = s.domain.Power(s.domain.g.get(), s.x.get());
        if (!own || BN_cmp(own.get(), y.get()) != 0) return false;
      }
      s.y = std::move(y);
      return true;
    }
    case INTL_DSA_GENERATOR:
      // Stored before it is tested, so a refused handle also clears a generator set earlier.
      s.generator = GeneratorFrom(value);
      return s.generator != nullptr;
    case INTL_DSA_SIGNATURE:
      // Copied as it is: the ranges of r and s depend on q and are tested in Verify.
      s.signature.assign(bytes, bytes + INTL_DSA_SIGNATURE_SIZE);
      return true;
    case INTL_DSA_HASH:
      if (s.hashLength == 0) return false;
      s.hash.assign(bytes, bytes + s.hashLength);
      return true;
    case INTL_DSA_HASH_LENGTH: {
      uint32_t n;
      memcpy(&n, value, 4);
      if (n == 0 || n > INTL_DSA_MAX_HASH_SIZE) return false;
      s.hashLength = n;
      // Signing reads hashLength bytes from the stored hash, so a hash of the old length must not
      // survive a change to a longer one.
      s.hash.clear();
      return true;
    }
    default:
      return false;
  }
}

bool GetValue(const DSAState& s, void* buffer, UINT kind) {
  if (!buffer || !s.hasDomain) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  switch (kind) {
    case INTL_DSA_PRIVATE_KEY:
      return s.x && BNToWords(s.x.get(), s.domain.QWords(), out, INTL_DSA_FIELD_SIZE);
    case INTL_DSA_PUBLIC_KEY:
      return s.y && BNToWords(s.y.get(), s.domain.PWords(), out, INTL_DSA_FIELD_SIZE);
    case INTL_DSA_SIGNATURE:
      if (s.signature.empty()) return false;
      memcpy(out, s.signature.data(), INTL_DSA_SIGNATURE_SIZE);
      return true;
    default:
      return false;
  }
}

bool Generate(DSAState& s, UINT mode) {
  if (!s.hasDomain) return false;
  switch (mode) {
    case INTL_DSA_GENERATE_KEY_PAIR: {
      if (!s.generator) return false;
      BN x = NewBN();
      // The draw covers 0 to q-1; zero is drawn again, which leaves [1, q-1].
      do {
        if (!BN_priv_rand_range(x.get(), s.domain.q.get())) return false;
      } while (BN_is_zero(x.get()));
      BN_set_flags(x.get(), BN_FLG_CONSTTIME);
      s.y = s.domain.Power(s.domain.g.get(), x.get());
      s.x = std::move(x);
      return s.y != nullptr;
    }
    case INTL_DSA_PREPARE_SIGNATURE:
      // The per-signature secret is drawn inside the signing itself.
      return s.x != nullptr && s.generator != nullptr;
    case INTL_DSA_DERIVE_PUBLIC_KEY:
      if (!s.x) return false;
      s.y = s.domain.Power(s.domain.g.get(), s.x.get());
      return s.y != nullptr;
    default:
      return false;
  }
}

const SigCodec<DSA_SIG> kDSASig{DSA_SIG_new, DSA_SIG_free, d2i_DSA_SIG, i2d_DSA_SIG, DSA_SIG_get0, DSA_SIG_set0};

bool Sign(DSAState& s) {
  if (!s.hasDomain || !s.x || !s.generator || s.hashLength == 0 || s.hash.empty()) return false;
  // Key needs a public number even for signing. A missing one is worked out for this call and not
  // stored, so the state still has no public key afterwards.
  BN y = s.y ? BN(BN_dup(s.y.get())) : s.domain.Power(s.domain.g.get(), s.x.get());
  PKey key = y ? s.domain.Key(s.x.get(), y.get()) : nullptr;
  if (!key) return false;
  return SignDigest(kDSASig, key.get(), s.hash.data(), s.hashLength, [&](const BIGNUM* r, const BIGNUM* sv) {
    // Cleared first, then r goes to the start and s to the second field, each as little as q's
    // word count within its full field.
    s.signature.assign(INTL_DSA_SIGNATURE_SIZE, 0);
    return BNToWords(r, s.domain.QWords(), s.signature.data(), INTL_DSA_FIELD_SIZE) &&
           BNToWords(sv, s.domain.QWords(), s.signature.data() + INTL_DSA_FIELD_SIZE, INTL_DSA_FIELD_SIZE);
  });
}

bool Verify(DSAState& s) {
  if (!s.hasDomain || !s.y || s.signature.empty() || s.hashLength == 0 || s.hash.empty()) return false;
  BN r = BNFromWords(s.signature.data(), s.domain.QWords());
  BN sv = BNFromWords(s.signature.data() + INTL_DSA_FIELD_SIZE, s.domain.QWords());
  if (!s.domain.ValidPrivate(r.get()) || !s.domain.ValidPrivate(sv.get())) return false;
  return VerifyDigest(
      kDSASig, std::move(r), std::move(sv), [&] { return s.domain.Key(nullptr, s.y.get()); }, s.hash.data(),
      s.hashLength);
}

}  // namespace

OV_EXPORT HANDLE DSAAcquireState(UINT uMode) { return AcquireStateOf<DSAState>(uMode); }
OV_EXPORT BOOL DSAReleaseState(HANDLE hState) { return ReleaseStateOf<DSAState>(hState); }
OV_EXPORT BOOL DSASetStateParameters(HANDLE hState, const void* pValue, UINT uKind) {
  return WithState<DSAState>(hState, [&](DSAState& s) { return SetValue(s, pValue, uKind); });
}
OV_EXPORT BOOL DSAGetStateParameters(HANDLE hState, void* pBuffer, UINT uKind) {
  return WithState<DSAState>(hState, [&](DSAState& s) { return GetValue(s, pBuffer, uKind); });
}
OV_EXPORT BOOL DSAGenerateParameters(HANDLE hState, UINT uMode) {
  return WithState<DSAState>(hState, [&](DSAState& s) { return Generate(s, uMode); });
}
OV_EXPORT BOOL DSASignHash(HANDLE hState) { return WithState<DSAState>(hState, Sign); }
OV_EXPORT BOOL DSAVerifySignature(HANDLE hState) { return WithState<DSAState>(hState, Verify); }

OV_EXPORT BOOL DHCalculateSharedSecret(const BYTE* pParameters, const BYTE* pPrivateKey, const BYTE* pPublicKey,
                                       BYTE* pSecret) {
  return GuardBool([&] {
    if (!pParameters || !pPrivateKey || !pPublicKey || !pSecret) return false;
    Domain d;
    // The prime and order tests are left out here; the peer's key is still tested against q below.
    if (!d.Read(pParameters, false)) return false;
    BN x = BNFromWords(pPrivateKey, d.QWords());
    BN y = BNFromWords(pPublicKey, d.PWords());
    if (!d.ValidPrivate(x.get()) || !d.ValidPublic(y.get())) return false;
    BN_set_flags(x.get(), BN_FLG_CONSTTIME);
    BN z = d.Power(y.get(), x.get());
    // Padded to the full length of p, so leading zeros stay and both sides get equal bytes. For a
    // 2048-bit p the buffer must hold 256 bytes.
    return z && BNToPaddedBE(z.get(), pSecret, (d.pBits + 7) / 8);
  });
}
