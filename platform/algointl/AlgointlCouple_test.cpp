// Two-party ECDSA: the run signs under the common key on several curves,
// and every tampered message, wrong share or malformed record fails.

#include <gtest/gtest.h>
#include <openssl/obj_mac.h>

#include "CoupleTestFlow.h"

using namespace coupletest;

namespace {

// Runs both sides of the two-party signing through the helpers Sign, Verify, KeyPair and
// CommonKey, and through the exported ECDSA calls where one side must be fed by hand.
// CoupleSigning repeats honest runs on each curve with shares made anew in SetUp. CoupleFaults
// alters one message or share per case and compares the step at which the run stops. The later
// tests build their own ciphertexts and moduli to reach the checks on plaintext size and modulus
// form. Signing takes its key record from SharedRecord, which the tests only read.
struct CurveCase {
  int nid;
  size_t hashSize;
};

class CoupleSigning : public ::testing::TestWithParam<CurveCase> {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the bodies use the record,
    // shares and key without testing them again.
    ASSERT_FALSE(SharedRecord().empty());
    params = NamedCurve(GetParam().nid);
    ASSERT_TRUE(KeyPair(&params, d1, q1));
    ASSERT_TRUE(KeyPair(&params, d2, q2));
    common = CommonKey(&params, d1, q2);
    ASSERT_EQ(common, CommonKey(&params, d2, q1)) << "both parties reach the same key";
    hash.resize(GetParam().hashSize);
    // A fixed pattern modulo 256: 0x07, 0x38, 0x69 and so on, wrapping at index 6 to 0x2D.
    for (size_t i = 0; i < hash.size(); ++i) hash[i] = uint8_t(0x31 * i + 7);
  }
  IntlECDSAParameters params;
  Bytes d1, q1, d2, q2, common, hash;
};

TEST_P(CoupleSigning, SignatureVerifiesUnderTheCommonKey) {
  Exchange run;
  ASSERT_TRUE(Sign(&params, SharedRecord(), d1, d2, hash, run)) << "failed at step " << run.failedAt;
  EXPECT_TRUE(Verify(&params, common, hash, run.signature));
  Bytes other = hash;
  other[0] ^= 1;
  EXPECT_FALSE(Verify(&params, common, other, run.signature)) << "tampered message";
  // A second run uses fresh nonces.
  Exchange again;
  // The shares and the hash are unchanged, so an equal signature would mean that a nonce was
  // repeated.
  ASSERT_TRUE(Sign(&params, SharedRecord(), d1, d2, hash, again));
  EXPECT_NE(again.signature, run.signature);
  EXPECT_TRUE(Verify(&params, common, hash, again.signature));
}

TEST_P(CoupleSigning, CoupleParameterRecordWorksAsTheDomain) {
  IntlECDSACoupleParameters couple;
  intl::CoupleParametersFromECDSA(params, &couple);
  Exchange run;
  // Signing gets the converted record while Verify keeps the full one, so the signature passes
  // only if both forms describe the same curve.
  ASSERT_TRUE(Sign(&couple, SharedRecord(), d1, d2, hash, run));
  EXPECT_TRUE(Verify(&params, common, hash, run.signature));
}

// The last two cases have a hash shorter than the order: 512 bits against 521, and 160 against
// 256.
INSTANTIATE_TEST_SUITE_P(Curves, CoupleSigning,
                         ::testing::Values(CurveCase{NID_X9_62_prime256v1, 32}, CurveCase{NID_secp384r1, 48},
                                           CurveCase{NID_secp521r1, 64}, CurveCase{NID_brainpoolP256r1, 20}));

// Faults of one run on P-256: where it stops, or that the signature fails.
struct Fault {
  const char* name;
  int failsAtStep;  // 0: the steps pass and the signature does not verify
  // Each hook may edit the exchange before one side reads it; nullptr in the table gives an empty
  // hook.
  std::function<void(Exchange&)> beforeServer, beforeClient;
  bool wrongClientShare = false, wrongServerShare = false;
};

class CoupleFaults : public ::testing::TestWithParam<Fault> {};

TEST_P(CoupleFaults, NoValidSignature) {
  const Fault& f = GetParam();
  IntlECDSAParameters params = NamedCurve(NID_X9_62_prime256v1);
  // dx is a valid private number on the same curve but neither party's share, so a wrong-share run
  // has well-formed input and shows its fault only in the signature.
  Bytes d1, q1, d2, q2, dx, qx, hash(32, 0x5A);
  ASSERT_TRUE(KeyPair(&params, d1, q1) && KeyPair(&params, d2, q2) && KeyPair(&params, dx, qx));
  Bytes common = CommonKey(&params, d1, q2);
  Exchange run;
  run.beforeServer = f.beforeServer;
  run.beforeClient = f.beforeClient;
  bool ok = Sign(&params, SharedRecord(), f.wrongClientShare ? dx : d1, f.wrongServerShare ? dx : d2, hash, run);
  if (f.failsAtStep) {
    EXPECT_FALSE(ok);
    // The step number matters as much as the failure: stopping elsewhere would mean that a
    // different check caught the change.
    EXPECT_EQ(run.failedAt, f.failsAtStep);
  } else {
    // The steps must pass first, or a false from Verify would say nothing about the finished
    // signature.
    ASSERT_TRUE(ok) << "failed at step " << run.failedAt;
    EXPECT_FALSE(Verify(&params, common, hash, run.signature));
  }
}

// The index counts bytes: the lowest bit of byte i changes, so 511 is the last byte of a 512-byte
// value.
void FlipBit(Bytes& b, size_t i) { b[i] ^= 1; }

// An all-zero encrypted key is 0 modulo N squared and has no inverse, which makes it a simple
// non-unit. The last argument turns each Fault name into a test name, so names must be unique and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Tampering, CoupleFaults,
    ::testing::Values(Fault{"WrongClientShare", 0, nullptr, nullptr, true, false},
                      Fault{"WrongServerShare", 0, nullptr, nullptr, false, true},
                      Fault{"EncryptedKeyChanged", 3, [](Exchange& r) { FlipBit(r.encryptedKey, 300); }, nullptr},
                      Fault{"NoncePointOffTheCurve", 2, [](Exchange& r) { FlipBit(r.step1, 0); }, nullptr},
                      Fault{"EncryptedKeyNotAUnit", 2, [](Exchange& r) { r.encryptedKey.assign(512, 0); }, nullptr},
                      Fault{"PartialSignatureChanged", 3, nullptr, [](Exchange& r) { FlipBit(r.partial, 511); }},
                      Fault{"KeptNonceLost", 3, nullptr, [](Exchange& r) { r.kept.assign(r.kept.size(), 0); }},
                      Fault{"RChanged", 0, nullptr, [](Exchange& r) { FlipBit(r.r, 0); }}),
    [](const ::testing::TestParamInfo<Fault>& i) { return std::string(i.param.name); });

// A partial signature that decrypts above what an honest server can make is
// refused: it is how a server would probe the client's share.
TEST(CoupleFirstParty, RefusesAPlaintextAboveTheHonestBound) {
  const Bytes& record = SharedRecord();
  IntlECDSAParameters params = NamedCurve(NID_X9_62_prime256v1);
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* n = BN_bin2bn(record.data() + INTL_COUPLE_MODULUS_OFFSET, INTL_COUPLE_MODULUS_SIZE, nullptr);
  BIGNUM *n2 = BN_new(), *m = BN_new(), *c = BN_new();
  BN_sqr(n2, n, ctx);
  // By the binomial theorem (1 + N)^m is 1 + m N modulo N^2, since the higher terms contain N^2.
  // With N = 15 and m = 2, 16^2 = 256 leaves 31 modulo 225, and 1 + 2 * 15 is 31.
  auto encrypt = [&](const BIGNUM* plain, Bytes& out) {  // (1 + m N) mod N^2, randomness 1
    BN_mod_mul(c, plain, n, n2, ctx);
    BN_add_word(c, 1);
    out.assign(512, 0);
    BN_bn2binpad(c, out.data(), 512);
  };
  Bytes d1, q1;
  ASSERT_TRUE(KeyPair(&params, d1, q1));
  HANDLE gen = Generator();
  auto step2 = [&](const Bytes& partial) {
    HANDLE h = ECDSAAcquireState(0);
    Bytes kept(INTL_COUPLE_VALUE_SIZE), point(152), sig(152);
    // The chain stops at the first call that fails, so false may also come from the setup; the
    // accepted small plaintext below shows that the setup itself works.
    bool ok = ECDSASetStateParameters(h, &params, INTL_ECDSA_PARAMETERS) &&
              ECDSASetStateParameters(h, &gen, INTL_ECDSA_GENERATOR) && ECDSACouplePart1Step1(h, point.data()) &&
              ECDSAGetStateParameters(h, kept.data(), INTL_ECDSA_COUPLE_VALUE) &&
              ECDSASetStateParameters(h, record.data(), INTL_ECDSA_COUPLE_STEP_INPUT) &&
              ECDSACouplePart1Step2(h, nullptr, partial.data());
    ECDSAReleaseState(h);
    return ok;
  };
  Bytes partial;
  BN_set_word(m, 12345);
  encrypt(m, partial);
  EXPECT_TRUE(step2(partial)) << "a small plaintext is an honest one";
  // Half of N is still a valid plaintext, but one of about 2047 bits where the curve's numbers
  // have 256.
  BN_rshift1(m, n);
  encrypt(m, partial);
  EXPECT_FALSE(step2(partial));
  BN_free(n), BN_free(n2), BN_free(m), BN_free(c), BN_CTX_free(ctx);
}

// The server checks what it can of the client's modulus.
TEST(CoupleSecondParty, RefusesImplausibleModuli) {
  IntlECDSAParameters params = NamedCurve(NID_X9_62_prime256v1);
  Bytes d1, q1, d2, q2, hash(32, 1);
  ASSERT_TRUE(KeyPair(&params, d1, q1) && KeyPair(&params, d2, q2));
  Exchange honest;
  ASSERT_TRUE(Sign(&params, SharedRecord(), d1, d2, hash, honest));
  HANDLE gen = Generator();
  // Replays the honest client's first message against a given record. Nothing else changes between
  // calls, so a refusal is down to the record.
  auto serverStep = [&](const Bytes& serverRecord) {
    HANDLE s = ECDSAAcquireState(0);
    // Given in bits: the setter turns 256 into 32 bytes, and it must come before the hash, whose
    // copy uses that length.
    uint32_t bits = 256;
    Bytes r(76), partial(512);
    bool ok = ECDSASetStateParameters(s, &params, INTL_ECDSA_PARAMETERS) &&
              ECDSASetStateParameters(s, d2.data(), INTL_ECDSA_PRIVATE_KEY) &&
              ECDSASetStateParameters(s, &gen, INTL_ECDSA_GENERATOR) &&
              ECDSASetStateParameters(s, &bits, INTL_ECDSA_HASH_LENGTH) &&
              ECDSASetStateParameters(s, hash.data(), INTL_ECDSA_HASH) &&
              ECDSASetStateParameters(s, serverRecord.data(), INTL_ECDSA_COUPLE_INPUT) &&
              ECDSACouplePart2Step(s, honest.step1.data(), honest.encryptedKey.data(), r.data(), partial.data());
    ECDSAReleaseState(s);
    return ok;
  };
  // The modulus takes bytes 344 to 599 and the rest stays zero. This record must pass, as the bad
  // ones below are copies with one change.
  Bytes good(600, 0);
  memcpy(good.data() + INTL_COUPLE_MODULUS_OFFSET, SharedRecord().data() + INTL_COUPLE_MODULUS_OFFSET, 256);
  EXPECT_TRUE(serverStep(good));
  Bytes even = good;
  // The number is big-endian, so its lowest bit is in the last byte and its highest bits are in
  // byte 344.
  even[599] &= 0xFE;
  EXPECT_FALSE(serverStep(even));
  Bytes shortModulus = good;
  shortModulus[344] = 0;
  EXPECT_FALSE(serverStep(shortModulus));
  // 3 * (an odd number): a small factor.
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* x = BN_bin2bn(good.data() + 344, 256, nullptr);
  // Dividing by 4 makes room for the factor: a number below 2^2046 times 3 stays below 2^2048 and
  // fits 256 bytes.
  BN_rshift(x, x, 2);
  BN_mul_word(x, 3);
  // Setting the lowest and highest bits can spoil the multiple of 3. Adding 2 keeps the number odd
  // and restores the multiple after at most two additions, so parity and length are right and the
  // small factor remains.
  BN_set_bit(x, 0);
  BN_set_bit(x, 2047);
  while (BN_mod_word(x, 3) != 0) BN_add_word(x, 2);
  Bytes smallFactor = good;
  BN_bn2binpad(x, smallFactor.data() + 344, 256);
  EXPECT_FALSE(serverStep(smallFactor));
  BN_free(x), BN_CTX_free(ctx);
}

TEST(CoupleSelfTest, Passes) { EXPECT_TRUE(ECDSACoupleSelfTest()); }

TEST(CoupleRecord, HasItsLayout) {
  const Bytes& r = SharedRecord();
  ASSERT_EQ(r.size(), size_t(INTL_COUPLE_RECORD_SIZE));
  EXPECT_EQ(intl::ReadU32(r.data()), uint32_t(INTL_COUPLE_VERSION));
  EXPECT_EQ(intl::ReadU32(r.data() + 4), uint32_t(INTL_COUPLE_MODULUS_BITS));
  EXPECT_GE(r[INTL_COUPLE_MODULUS_OFFSET], 0x80) << "N has all its bits";
  // The bytes from the end of the Q field to the end of the record must be zero.
  for (size_t i = INTL_COUPLE_PRIME_Q_OFFSET + INTL_COUPLE_PRIME_SIZE; i < r.size(); ++i) ASSERT_EQ(r[i], 0);
  EXPECT_FALSE(ECDSACoupleGenerateKeyRecord(nullptr));
}

}  // namespace
