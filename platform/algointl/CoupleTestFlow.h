#pragma once
// Test support: curve records, a one-party ECDSA signature and one two-party
// run through algointl's entry points, with hooks to tamper with each
// message. Shared by the unit and interop tests.

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>

#include <cstring>
#include <functional>
#include <vector>

#include "algointl/AlgointlApi.h"

namespace coupletest {

using Bytes = std::vector<uint8_t>;

// The 540-byte record of a prime curve group of OpenSSL.
inline IntlECDSAParameters CurveRecord(const EC_GROUP* g, uint32_t hashBits) {
  BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *x = BN_new(), *y = BN_new();
  EC_GROUP_get_curve(g, p, a, b, nullptr);
  EC_POINT_get_affine_coordinates(g, EC_GROUP_get0_generator(g), x, y, nullptr);
  IntlECDSAParameters r{};
  uint32_t bits = uint32_t(BN_num_bits(p)), w = intl::WordCount(bits);
  r.dwFieldTag = INTL_ECDSA_PRIME_FIELD_TAG + bits;
  r.dwHashBits = hashBits;
  auto put = [&](const BIGNUM* n, uint8_t* f) {
    Bytes be(size_t(BN_num_bytes(n)));
    BN_bn2bin(n, be.data());
    EXPECT_TRUE(intl::WordsFromBigEndian(be.data(), be.size(), w, f));
  };
  put(p, r.bP), put(a, r.bA), put(b, r.bB), put(x, r.bGx), put(y, r.bGy), put(EC_GROUP_get0_order(g), r.bN);
  BN_free(p), BN_free(a), BN_free(b), BN_free(x), BN_free(y);
  return r;
}

// The record of one of OpenSSL's named prime curves.
inline IntlECDSAParameters NamedCurve(int nid, uint32_t hashBits = 256) {
  EC_GROUP* g = EC_GROUP_new_by_curve_name(nid);
  IntlECDSAParameters r = CurveRecord(g, hashBits);
  EC_GROUP_free(g);
  return r;
}

inline HANDLE Generator() { return reinterpret_cast<HANDLE>(0x1); }

// An ECDSA key pair (76-byte d, 152-byte public key) made by the provider.
inline bool KeyPair(const void* params, Bytes& d, Bytes& q) {
  d.assign(76, 0), q.assign(152, 0);
  HANDLE h = ECDSAAcquireState(0), gen = Generator();
  bool ok = h && ECDSASetStateParameters(h, params, INTL_ECDSA_PARAMETERS) &&
            ECDSASetStateParameters(h, &gen, INTL_ECDSA_GENERATOR) &&
            ECDSAGenerateParameters(h, INTL_ECDSA_GENERATE_PRIVATE_KEY) &&
            ECDSAGenerateParameters(h, INTL_ECDSA_DERIVE_PUBLIC_KEY) &&
            ECDSAGetStateParameters(h, d.data(), INTL_ECDSA_PRIVATE_KEY) &&
            ECDSAGetStateParameters(h, q.data(), INTL_ECDSA_PUBLIC_KEY);
  ECDSAReleaseState(h);
  return ok;
}

// SignWithNewKey makes a key pair (d, q) under `params` and signs the first
// `hashLength` bytes' worth of `hash` by its left-most bits into `sig`; on
// failure it names the step that failed.
inline ::testing::AssertionResult SignWithNewKey(const IntlECDSAParameters& params, const Bytes& hash,
                                                 uint32_t hashLength, Bytes& d, Bytes& q, Bytes& sig) {
  d.assign(INTL_ECDSA_PRIVATE_KEY_SIZE, 0), q.assign(INTL_ECDSA_PUBLIC_KEY_SIZE, 0);
  sig.assign(INTL_ECDSA_SIGNATURE_SIZE, 0);
  uint32_t rule = INTL_ECDSA_HASH_LEFTMOST_BITS;
  HANDLE h = ECDSAAcquireState(0), gen = Generator();
  const char* failed = nullptr;
  auto step = [&](const char* name, BOOL ok) {
    if (!ok) failed = name;
    return ok != FALSE;
  };
  step("the state", h != nullptr) &&
      step("the parameters", ECDSASetStateParameters(h, &params, INTL_ECDSA_PARAMETERS)) &&
      step("the generator", ECDSASetStateParameters(h, &gen, INTL_ECDSA_GENERATOR)) &&
      step("the private key", ECDSAGenerateParameters(h, INTL_ECDSA_GENERATE_PRIVATE_KEY)) &&
      step("the public key", ECDSAGenerateParameters(h, INTL_ECDSA_DERIVE_PUBLIC_KEY)) &&
      step("reading d", ECDSAGetStateParameters(h, d.data(), INTL_ECDSA_PRIVATE_KEY)) &&
      step("reading q", ECDSAGetStateParameters(h, q.data(), INTL_ECDSA_PUBLIC_KEY)) &&
      step("the hash rule", ECDSASetStateParameters(h, &rule, INTL_ECDSA_HASH_RULE)) &&
      step("the hash length", ECDSASetStateParameters(h, &hashLength, INTL_ECDSA_HASH_LENGTH)) &&
      step("the hash", ECDSASetStateParameters(h, hash.data(), INTL_ECDSA_HASH)) &&
      step("signing", ECDSASignHash(h)) &&
      step("reading the signature", ECDSAGetStateParameters(h, sig.data(), INTL_ECDSA_SIGNATURE));
  ECDSAReleaseState(h);
  if (failed) return ::testing::AssertionFailure() << "failed at " << failed;
  return ::testing::AssertionSuccess();
}

// The messages of one run; a hook may change any of them in flight.
struct Exchange {
  Bytes encryptedKey = Bytes(INTL_COUPLE_CIPHERTEXT_SIZE), step1 = Bytes(INTL_COUPLE_STEP_SIZE),
        kept = Bytes(INTL_COUPLE_VALUE_SIZE), r = Bytes(76), partial = Bytes(INTL_COUPLE_CIPHERTEXT_SIZE),
        signature = Bytes(INTL_ECDSA_SIGNATURE_SIZE);
  std::function<void(Exchange&)> beforeServer, beforeClient;
  int failedAt = 0;  // 0: all steps passed; 1 to 4: the step that failed
};

// Sign runs the four steps: the client holds d1 and `record`, the server d2
// and the hash (`hashSize` bytes, passed to the server as bits).
inline bool Sign(const void* params, const Bytes& record, const Bytes& d1, const Bytes& d2, const Bytes& hash,
                 Exchange& run) {
  HANDLE gen = Generator();
  Bytes serverRecord(INTL_COUPLE_PUBLIC_RECORD_SIZE, 0);
  memcpy(serverRecord.data() + INTL_COUPLE_MODULUS_OFFSET, record.data() + INTL_COUPLE_MODULUS_OFFSET,
         INTL_COUPLE_MODULUS_SIZE);
  auto state = [&](const Bytes* d) {
    HANDLE h = ECDSAAcquireState(0);
    if (h && !(ECDSASetStateParameters(h, params, INTL_ECDSA_PARAMETERS) &&
               (!d || ECDSASetStateParameters(h, d->data(), INTL_ECDSA_PRIVATE_KEY)) &&
               ECDSASetStateParameters(h, &gen, INTL_ECDSA_GENERATOR))) {
      ECDSAReleaseState(h);
      return HANDLE(nullptr);
    }
    return h;
  };
  HANDLE c1 = state(&d1);
  bool ok = c1 && ECDSASetStateParameters(c1, record.data(), INTL_ECDSA_COUPLE_INPUT) &&
            ECDSACouplePart1EncryptKey(c1, run.encryptedKey.data()) && ECDSACouplePart1Step1(c1, run.step1.data()) &&
            ECDSAGetStateParameters(c1, run.kept.data(), INTL_ECDSA_COUPLE_VALUE);
  ECDSAReleaseState(c1);
  if (!ok) return run.failedAt = 1, false;
  if (run.beforeServer) run.beforeServer(run);
  HANDLE s = state(&d2);
  uint32_t bits = uint32_t(hash.size() * 8);
  ok = s && ECDSASetStateParameters(s, &bits, INTL_ECDSA_HASH_LENGTH) &&
       ECDSASetStateParameters(s, hash.data(), INTL_ECDSA_HASH) &&
       ECDSASetStateParameters(s, serverRecord.data(), INTL_ECDSA_COUPLE_INPUT) &&
       ECDSACouplePart2Step(s, run.step1.data(), run.encryptedKey.data(), run.r.data(), run.partial.data());
  ECDSAReleaseState(s);
  if (!ok) return run.failedAt = 2, false;
  if (run.beforeClient) run.beforeClient(run);
  HANDLE c2 = ECDSAAcquireState(0);
  Bytes zero(76, 0);
  ok = c2 && ECDSASetStateParameters(c2, params, INTL_ECDSA_PARAMETERS) &&
       ECDSASetStateParameters(c2, run.kept.data(), INTL_ECDSA_COUPLE_VALUE) &&
       ECDSASetStateParameters(c2, record.data(), INTL_ECDSA_COUPLE_STEP_INPUT) &&
       ECDSACouplePart1Step2(c2, zero.data(), run.partial.data()) &&
       ECDSAGetStateParameters(c2, run.signature.data(), INTL_ECDSA_SIGNATURE);
  ECDSAReleaseState(c2);
  if (!ok) return run.failedAt = 3, false;
  // The server joins its r with the client's s.
  memcpy(run.signature.data(), run.r.data(), 76);
  return true;
}

// The provider's own verification of a signature under a public key.
inline bool Verify(const void* params, const Bytes& q, const Bytes& hash, const Bytes& signature) {
  HANDLE v = ECDSAAcquireState(0);
  uint32_t n = uint32_t(hash.size());
  bool ok = v && ECDSASetStateParameters(v, params, INTL_ECDSA_PARAMETERS) &&
            ECDSASetStateParameters(v, q.data(), INTL_ECDSA_PUBLIC_KEY) &&
            ECDSASetStateParameters(v, signature.data(), INTL_ECDSA_SIGNATURE) &&
            ECDSASetStateParameters(v, &n, INTL_ECDSA_HASH_LENGTH) &&
            ECDSASetStateParameters(v, hash.data(), INTL_ECDSA_HASH) && ECDSAVerifySignature(v);
  ECDSAReleaseState(v);
  return ok;
}

// The common public key as one party computes it.
inline Bytes CommonKey(const void* params, const Bytes& d, const Bytes& peerQ) {
  Bytes out(152, 0);
  HANDLE h = ECDSAAcquireState(0);
  bool ok = h && ECDSASetStateParameters(h, params, INTL_ECDSA_PARAMETERS) &&
            ECDSASetStateParameters(h, d.data(), INTL_ECDSA_PRIVATE_KEY) &&
            ECDSACoupleMakeCommonKey(h, peerQ.data(), out.data());
  ECDSAReleaseState(h);
  return ok ? out : Bytes();
}

// One couple record per process: a 2048-bit Paillier key takes a while.
inline const Bytes& SharedRecord() {
  static const Bytes s_record = [] {
    Bytes r(INTL_COUPLE_RECORD_SIZE);
    if (!ECDSACoupleGenerateKeyRecord(r.data())) r.clear();
    return r;
  }();
  return s_record;
}

}  // namespace coupletest
