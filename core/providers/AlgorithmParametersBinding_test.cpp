/*
 * Checks how a binding picks between a key's own set, the facade's default set and refusal with 2,
 * first on the international facade, then on the national one. Fake keys hold a set and count
 * references, so a test sees both what the binding took from the key and when it let go of the
 * interface. The national tests add a recording device whose call counts show which set an
 * operation ran on. Signatures made through a binding are verified on the facade directly. The
 * last test carries a two-party ECDSA signature from key shares to verification.
 */
#include "AlgorithmParametersBinding.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "CSPI.h"
#include "providers/testing/CSPTestSupport.h"

namespace {

// A key object whose parameter interface holds a given set (or fails).
class FakeKey : public IPKIParameterSetI {
 public:
  DWORD AddRef() override { return ++refs; }
  // Only counts and never deletes, since the fakes live on the test's stack.
  DWORD Release() override { return --refs; }
  DWORD QueryInterface(DWORD id, void** pp) override {
    // Any other id, the national 4215 included, gets 1 with no reference added and the output left
    // alone.
    if (id != PKI_IID_PARAMETER_SET_I) return 1;
    // This reference belongs to the caller, so a binding that keeps the interface shows as refs 2
    // and one that dropped it as refs 1.
    ++refs;
    *pp = static_cast<IPKIParameterSetI*>(this);
    return 0;
  }
  // The five reserved methods hold positions 3 to 7, which keeps GetKind at 8 and GetSet at 9.
  DWORD Reserved3() override { return 0; }
  DWORD Reserved4() override { return 0; }
  DWORD Reserved5() override { return 0; }
  DWORD Reserved6() override { return 0; }
  DWORD Reserved7() override { return 0; }
  // The binding keeps the low three bits: 1101 becomes 101, the 5 expected below.
  DWORD GetKind() override { return 0x0D; }
  DWORD GetSet(DWORD, AlgorithmParameterSet* p) override {
    *p = held;
    // The set is copied out even on failure, so a binding has to go by the result and not by what
    // it finds in the set.
    return fail ? 1 : 0;
  }
  int refs = 1;
  bool fail = false;
  AlgorithmParameterSet held = {};
};

// Gives each test an initialised facade with a default generator and one key pair on a standard
// parameter set.
class Binding : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_cspi.Initialize(), 0u);
    // Comes before the key pair, which needs random numbers, and gives DefaultGenerator() a handle
    // to hand out.
    ASSERT_EQ(m_cspi.InitializePRNG(nullptr, nullptr, nullptr), 0u);
    ASSERT_TRUE(m_cspi.Parameters()->GetStandardECDSAParameters(4, m_params));
    ASSERT_EQ(m_cspi.ECDSAGenerateKeys(m_params, m_d, m_q), 0u);
  }
  CSPI m_cspi;
  BYTE m_params[INTL_ECDSA_PARAMETERS_SIZE], m_d[76], m_q[152];
};

TEST_F(Binding, EmptySetTakesTheDefaultGeneratorAndReleasesTheKey) {
  FakeKey key;
  {
    AlgorithmParametersBinding b;
    // The key's set is all zero and so counts as empty. With the last argument 1 the binding takes
    // the default generator instead, as kind 4.
    AlgorithmParametersBinding::BindCSPI(&b, &m_cspi, &key, 1, 1);
    EXPECT_EQ(b.initialised, 1u);
    EXPECT_EQ(b.kind, 4u);
    EXPECT_EQ(b.set.hGenerator, m_cspi.DefaultGenerator());
    // Checked while b is still alive: the reference went back during binding, not in the
    // destructor.
    EXPECT_EQ(key.refs, 1) << "the interface was dropped";
    EXPECT_EQ(b.ECDSACheckPrivateKey(m_params, m_d, m_q), 0u);
  }
  FakeKey own;
  // One filled member makes the set non-empty, so this binding works although no default is
  // allowed.
  own.held.hGenerator = m_cspi.DefaultGenerator();
  {
    AlgorithmParametersBinding b;
    AlgorithmParametersBinding::BindCSPI(&b, &m_cspi, &own, 0, 0);
    EXPECT_EQ(own.refs, 2);
    EXPECT_EQ(b.kind, 5u);
    EXPECT_EQ(b.ECDSAGetPublicKey(m_params, m_d, m_q), 0u);
  }
  // The inner braces have ended b's life, so its destructor has returned the second reference.
  EXPECT_EQ(own.refs, 1);
}

TEST_F(Binding, UnusableBindingsGive2) {
  FakeKey broken;
  broken.fail = true;
  AlgorithmParametersBinding b;
  // Both defaults are allowed, yet a key whose set can't be read doesn't fall back to them: the
  // binding stays uninitialised and the interface is released.
  AlgorithmParametersBinding::BindCSPI(&b, &m_cspi, &broken, 1, 1);
  EXPECT_EQ(b.initialised, 0u);
  EXPECT_EQ(broken.refs, 1);
  EXPECT_EQ(b.ECDSACheckPrivateKey(m_params, m_d, m_q), 2u);
  AlgorithmParametersBinding none;
  AlgorithmParametersBinding::BindCSPI(&none, &m_cspi, nullptr, 0, 0);
  // The buffers are sized for ECDSA and only fill the arguments, because the binding answers 2
  // before the facade gets them.
  EXPECT_EQ(none.RSAGetPublicKey(m_params, m_d, m_q), 2u) << "no set and no default allowed";
}

TEST_F(Binding, SignsAnECDSAHashThatVerifies) {
  BYTE hash[32] = {7, 6, 5}, signature[INTL_ECDSA_SIGNATURE_SIZE] = {};
  AlgorithmParametersBinding b;
  AlgorithmParametersBinding::BindCSPI(&b, &m_cspi, nullptr, 1, 1);
  ASSERT_EQ(b.ECDSASignHash(sizeof hash, hash, m_params, m_d, signature), 0u);
  EXPECT_EQ(m_cspi.ECDSAVerifySignature(sizeof hash, hash, m_params, m_q, signature), 0u);
  // One flipped bit must spoil the verification, which shows that the success above depended on
  // the hash.
  hash[0] ^= 1;
  EXPECT_NE(m_cspi.ECDSAVerifySignature(sizeof hash, hash, m_params, m_q, signature), 0u);
  AlgorithmParametersBinding none;
  AlgorithmParametersBinding::BindCSPI(&none, &m_cspi, nullptr, 0, 0);
  EXPECT_EQ(none.ECDSASignHash(sizeof hash, hash, m_params, m_d, signature), 2u) << "no set and no default allowed";
}

// RSA on the binding: the key's own set, else the default set when allowed,
// else 2, as is a binding without a provider; what it signs verifies.
TEST_F(Binding, SignsAnRSAHashOnTheSetItChooses) {
  BYTE params[INTL_RSA_PARAMETERS_SIZE];
  ASSERT_TRUE(m_cspi.Parameters()->GetStandardRSAParameters(0, params));
  std::vector<BYTE> d(INTL_RSA_PRIVATE_KEY_SIZE), e(INTL_RSA_PUBLIC_KEY_SIZE);
  ASSERT_EQ(m_cspi.RSAGenerateKeys(params, d.data(), e.data()), 0u);
  // RSASignHash takes no hash length, so the buffer itself must be long enough for what the
  // operation reads.
  std::vector<BYTE> hash(20, 0x5A);
  FakeKey own;
  own.held.hGenerator = m_cspi.DefaultGenerator();
  struct Row {
    const char* what;
    CSPI* pCSPI;
    FakeKey* pKey;
    DWORD dwAllowDefault;
    CSPResult result;
  } rows[] = {
      {"the default set", &m_cspi, nullptr, 1, CSP_OK},
      {"the key's own set, no default allowed", &m_cspi, &own, 0, CSP_OK},
      {"no set and no default allowed", &m_cspi, nullptr, 0, CSP_NO_PARAMETER},
      {"no provider", nullptr, nullptr, 1, CSP_NO_PARAMETER},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<BYTE> signature(INTL_RSA_SIGNATURE_SIZE);
    // Declared inside the loop so that each row's binding releases its key before the next row;
    // the count of 1 after the loop relies on it.
    AlgorithmParametersBinding b;
    AlgorithmParametersBinding::BindCSPI(&b, row.pCSPI, row.pKey, row.dwAllowDefault, 0);
    ASSERT_EQ(b.RSASignHash(hash.data(), params, d.data(), signature.data()), row.result);
    if (row.result == CSP_OK) {
      EXPECT_EQ(m_cspi.RSAVerifySignature(hash.data(), params, e.data(), signature.data()), 0u);
    }
  }
  EXPECT_EQ(own.refs, 1);
}

}  // namespace

// ---- The national facade --------------------------------------------------


namespace {

using namespace csptest;

// Inputs shared by the national tests. The device records calls by number: Count(n) tells how many
// came under that number, Last(n) gives the arguments of the latest.
class NationalBinding : public FakeCSPTest {
 protected:
  DSTU4145Parameters p = SomeParameters();
  DSTU4145ParametersRecord r = {};
  BYTE hash[32] = {1, 2, 3}, sig[152] = {};
  RecordingDevice device;
};

// The key's own set carries a key device: signing without a private key
// reaches that device, never the facade's default set.
TEST_F(NationalBinding, SignsThroughTheKeysOwnSet) {
  NationalKey key;
  // The device alone makes the set non-empty, so the binding keeps it and doesn't put the default
  // generator in its place.
  key.held.pKeyDevice = &device;
  {
    AlgorithmParametersBinding b;
    AlgorithmParametersBinding::BindCSP(&b, &csp, &key, 1, 1);
    ASSERT_EQ(b.initialised, 1u);
    EXPECT_EQ(b.kind, 3u) << "the key's kind, three bits";
    EXPECT_EQ(key.refs, 2);
    EXPECT_EQ(b.SignHash(hash, &p, &r, nullptr, sig), CSP_OK);
    ASSERT_EQ(device.Count(2), 1);
    // Compares addresses: the hash pointer reaches the device as the caller gave it.
    EXPECT_EQ(device.Last(2)->args[2], hash);
    // A device without the long-hash capability signs a 32-byte hash as
    // the short form.
    EXPECT_EQ(b.SignHashEx(32, hash, &p, &r, nullptr, sig), CSP_OK);
    EXPECT_EQ(device.Count(2), 2);
  }
  EXPECT_EQ(key.refs, 1) << "end of life releases the interface";
  // Without the key the plain operation runs on the default set, which has
  // no device.
  AlgorithmParametersBinding plain;
  AlgorithmParametersBinding::BindCSP(&plain, &csp, nullptr, 1, 0);
  EXPECT_EQ(plain.SignHash(hash, &p, &r, nullptr, sig), CSP_NO_PARAMETER);
  // Still 2 from the calls above, so the plain binding's attempt didn't reach the key's device.
  EXPECT_EQ(device.Count(2), 2);
}

// The S-boxes of key generation reach the device of the key's own set; a
// binding without a device passes nothing and succeeds.
TEST_F(NationalBinding, KeyGenerationValuesGoToTheKeysDevice) {
  NationalKey key;
  key.held.pKeyDevice = &device;
  BYTE sbox[64] = {7}, prng[64] = {9};
  AlgorithmParametersBinding b;
  AlgorithmParametersBinding::BindCSP(&b, &csp, &key, 1, 1);
  // The four values keep their positions, so sbox is looked for at args[1] and prng at args[3].
  ASSERT_EQ(b.PassToKeyDevice(nullptr, sbox, sbox, prng), CSP_OK);
  ASSERT_EQ(device.Count(7), 1);
  EXPECT_EQ(device.Last(7)->args[1], sbox);
  EXPECT_EQ(device.Last(7)->args[3], prng);
  AlgorithmParametersBinding plain;
  AlgorithmParametersBinding::BindCSP(&plain, &csp, nullptr, 1, 0);
  EXPECT_EQ(plain.PassToKeyDevice(nullptr, sbox, sbox, prng), CSP_OK);
  EXPECT_EQ(device.Count(7), 1);
  // Compact parameters too short for a curve are refused before any device.
  BYTE dense[16] = {}, d[64], q[64];
  EXPECT_NE(b.GenerateDenseKeys(dense, sizeof dense, d, sizeof d, q, sizeof q), CSP_OK);
}

TEST_F(NationalBinding, UnusableBindingsGive2AndReachNothing) {
  NationalKey broken;
  broken.failRead = true;
  // If the binding used the set despite the failed read, this device would record a call; the
  // empty list at the end shows that it didn't.
  broken.held.pKeyDevice = &device;
  AlgorithmParametersBinding b;
  AlgorithmParametersBinding::BindCSP(&b, &csp, &broken, 1, 1);
  EXPECT_EQ(b.initialised, 0u);
  EXPECT_EQ(broken.refs, 1);
  EXPECT_EQ(b.SignHash(hash, &p, &r, nullptr, sig), CSP_NO_PARAMETER);
  AlgorithmParametersBinding none;
  AlgorithmParametersBinding::BindCSP(&none, &csp, nullptr, 0, 0);
  EXPECT_EQ(none.SignHashEx(32, hash, &p, &r, nullptr, sig), CSP_NO_PARAMETER);
  EXPECT_EQ(none.InitializePRNG(nullptr, nullptr, nullptr), CSP_NO_PARAMETER);
  EXPECT_EQ(none.ECDSAGetPublicKey(nullptr, nullptr, nullptr), CSP_NO_PARAMETER) << "bound to the other facade";
  EXPECT_EQ(device.calls.size(), 0u);
}

TEST_F(NationalBinding, EmptySetTakesTheDefaultGenerator) {
  // Must precede BindCSP, which copies the default handle into the set. With no generator made,
  // comparing the handles would prove little.
  ASSERT_EQ(csp.InitializePRNGEx(0, nullptr, nullptr, nullptr), CSP_OK);
  NationalKey key;
  AlgorithmParametersBinding b;
  AlgorithmParametersBinding::BindCSP(&b, &csp, &key, 1, 1);
  EXPECT_EQ(b.kind, 4u);
  EXPECT_EQ(b.set.hGenerator, csp.DefaultGenerator());
  EXPECT_EQ(key.refs, 1);
  BYTE priv[32], pub[76];
  // Key pair and signature both go through the binding's set, while the facade verifies without
  // it.
  EXPECT_EQ(b.GenerateKeys(&p, &r, priv, pub), CSP_OK);
  EXPECT_EQ(b.SignHash(hash, &p, &r, priv, sig), CSP_OK);
  EXPECT_EQ(csp.DSTU4145VerifySignature(hash, &p, &r, pub, sig), CSP_OK);
}

TEST_F(NationalBinding, ApplyToObjectWritesKindAndSet) {
  NationalKey source;
  source.kind = 0x06;
  source.held.pKeyDevice = &device;
  AlgorithmParametersBinding b;
  AlgorithmParametersBinding::BindCSP(&b, &csp, &source, 0, 0);
  NationalKey target;
  // DeclareKind gets the target's kind whole, but StoreSet gets only the bits shared with the
  // binding: 1100 and 0110 leave 0100, so 4.
  target.kind = 0x0C;
  EXPECT_EQ(b.ApplyToObject(&target), 1u);
  EXPECT_EQ(target.declared, 0x0Cu);
  EXPECT_EQ(target.storedKind, 0x0Cu & 0x06u);
  EXPECT_EQ(target.stored.pKeyDevice, &device);
  // ApplyToObject has given back the interface it asked the target for.
  EXPECT_EQ(target.refs, 1);
  target.refuseStore = true;
  EXPECT_EQ(b.ApplyToObject(&target), 0u);
  NationalKey silent;
  // This key offers no parameter interface. An own set then has nowhere to go and the result is 0,
  // while the plain binding below has nothing to write and gets 1.
  silent.answers = false;
  EXPECT_EQ(b.ApplyToObject(&silent), 0u) << "own set, no default allowed";
  EXPECT_EQ(b.ApplyToObject(nullptr), 0u);
  AlgorithmParametersBinding plain;
  AlgorithmParametersBinding::BindCSP(&plain, &csp, nullptr, 1, 0);
  EXPECT_EQ(plain.ApplyToObject(&silent), 1u);
}

TEST_F(NationalBinding, InitializePRNGStoresTheNewGeneratorInTheKey) {
  NationalKey key;
  // Makes the set the key's own while its generator is still null, so InitializePRNG must create
  // one there and not in the facade.
  key.held.pKeyDevice = &device;
  AlgorithmParametersBinding b;
  AlgorithmParametersBinding::BindCSP(&b, &csp, &key, 1, 0);
  ASSERT_EQ(b.InitializePRNG(nullptr, nullptr, nullptr), CSP_OK);
  ASSERT_NE(b.set.hGenerator, nullptr);
  EXPECT_EQ(key.stored.hGenerator, b.set.hGenerator);
  EXPECT_EQ(key.storedKind, 4u);
  key.refuseStore = true;
  // Kept because the second call may put another handle in the set before the key refuses it.
  HANDLE first = b.set.hGenerator;
  EXPECT_EQ(b.InitializePRNG(nullptr, nullptr, nullptr), CSP_PROVIDER_FAILED);
  auto deinit = reinterpret_cast<BOOL (*)(HANDLE)>(GetProcAddress(base.Module(), "DSTU4145PseudoRNGDeinitialize"));
  ASSERT_NE(deinit, nullptr);
  deinit(first);
  // The handle is freed only if it differs from the first, so that no generator is released twice.
  if (b.set.hGenerator != first) deinit(b.set.hGenerator);
}

}  // namespace

// ---- Two-party ECDSA through the international binding ---------------------

namespace {

// Both parties bind the facade to keys whose own set holds the default
// generator; the signature made in four steps verifies as plain ECDSA.
TEST_F(Binding, TwoPartySignatureThroughKeysOwnSets) {
  // The key record is made by calling the library directly; the steps after it go through the
  // bindings or the facade.
  HMODULE hIntl = LoadLibrary("algointl.dylib");
  ASSERT_NE(hIntl, nullptr);
  auto generate = reinterpret_cast<PFN_ECDSACoupleGenerateKeyRecord>(GetProcAddress(hIntl, "ECDSACoupleGenerateKeyRecord"));
  ASSERT_NE(generate, nullptr);
  std::vector<BYTE> record(INTL_COUPLE_RECORD_SIZE);
  ASSERT_TRUE(generate(record.data()));
  IntlECDSAParameters ecdsa;
  memcpy(&ecdsa, m_params, sizeof(ecdsa));
  IntlECDSACoupleParameters couple;
  intl::CoupleParametersFromECDSA(ecdsa, &couple);
  const BYTE* params = reinterpret_cast<const BYTE*>(&couple);

  FakeKey clientKey, serverKey;
  // Filled sets put both parties on their own set, so their steps run with the key's set and not
  // as plain operations.
  clientKey.held.hGenerator = serverKey.held.hGenerator = m_cspi.DefaultGenerator();
  AlgorithmParametersBinding client, server;
  AlgorithmParametersBinding::BindCSPI(&client, &m_cspi, &clientKey, 1, 1);
  AlgorithmParametersBinding::BindCSPI(&server, &m_cspi, &serverKey, 1, 1);
  ASSERT_EQ(client.useOwnSet, 1u);

  BYTE d1[76], q1[152], d2[76], q2[152], common[152], other[152];
  ASSERT_EQ(m_cspi.ECDSAGenerateKeys(m_params, d1, q1), 0u);
  ASSERT_EQ(m_cspi.ECDSAGenerateKeys(m_params, d2, q2), 0u);
  // Each side joins its own private share with the other's public one. Both must reach the same
  // point, since it is the public key the final signature is verified with.
  ASSERT_EQ(server.ECDSACoupleMakeCommonKey(params, d2, q1, common), 0u);
  ASSERT_EQ(client.ECDSACoupleMakeCommonKey(params, d1, q2, other), 0u);
  ASSERT_EQ(memcmp(common, other, sizeof(common)), 0);

  // Client step 1, then the server with the modulus alone of the record.
  BYTE encrypted[512], kept[152], point[152], r[76], partial[512], sig[152], zero[76] = {};
  ASSERT_EQ(client.ECDSACouplePart1EncryptKey(record.data(), params, d1, encrypted), 0u);
  ASSERT_EQ(client.ECDSACouplePart1Step1(params, kept, point), 0u);
  // The server's record is zero but for the modulus, so its step has to work without the rest of
  // the client's record.
  std::vector<BYTE> serverRecord(INTL_COUPLE_PUBLIC_RECORD_SIZE, 0);
  memcpy(serverRecord.data() + INTL_COUPLE_MODULUS_OFFSET, record.data() + INTL_COUPLE_MODULUS_OFFSET,
         INTL_COUPLE_MODULUS_SIZE);
  BYTE hash[64] = {0x11, 0x22, 0x33};
  // The length here is in bits, 256 for 32 bytes, whereas ECDSAVerifySignature below takes the
  // same hash as 32 bytes.
  ASSERT_EQ(server.ECDSACouplePart2Step(256, hash, serverRecord.data(), params, d2, point, encrypted, r, partial), 0u);
  ASSERT_EQ(m_cspi.ECDSACouplePart1Step2(record.data(), params, kept, zero, partial, sig), 0u);
  // The signature is two halves of 76 bytes. The server's r goes into the first after step 2 has
  // run, so nothing overwrites it.
  memcpy(sig, r, 76);
  EXPECT_EQ(m_cspi.ECDSAVerifySignature(32, hash, m_params, common, sig), 0u);
  hash[1] ^= 1;
  // This 32 is the result code for a signature that doesn't match, not the hash length.
  EXPECT_EQ(m_cspi.ECDSAVerifySignature(32, hash, m_params, common, sig), 32u);
  // A changed bit in the server's partial signature makes step 2 itself fail with 15.
  partial[100] ^= 1;
  EXPECT_EQ(m_cspi.ECDSACouplePart1Step2(record.data(), params, kept, zero, partial, sig), 15u);
  // A facade step without a generator in the set.
  AlgorithmParameterSet none = {};
  // An empty set has no generator for the step to draw on, hence 2.
  EXPECT_EQ(m_cspi.ECDSACouplePart1Step1WithParams(&none, params, kept, point), 2u);
  memset(record.data(), 0, record.size());
  FreeLibrary(hIntl);
}

}  // namespace
