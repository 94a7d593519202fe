// DSTU 4145 keys, signatures, key-device routes, key agreement and
// two-party signing.

#include <gtest/gtest.h>

#include <vector>

#include "providers/testing/CSPTestSupport.h"

using namespace csptest;

namespace {

// Checks the DSTU 4145 calls of the CSP facade against a fake provider library and a recording key
// device, so each test controls which side is able to answer. The fixture makes one key pair from
// the sample parameters, and the tests then sign, verify, agree on keys or run two-party steps
// with it. Calls without a private key go through an AlgorithmParameterSet whose second member is
// the device. Its answeredCodes list switches abilities on, and its Count values show which device
// operation was reached. The last test builds its own CSP to cover a library lacking the two-party
// functions.
class DSTU4145Test : public FakeCSPTest {
 protected:
  void SetUp() override {
    // The base setup has to come first, since the calls below already use csp. A failed ASSERT in
    // SetUp makes GoogleTest skip the test body, so no test runs with empty keys.
    FakeCSPTest::SetUp();
    ASSERT_EQ(csp.InitializePRNGEx(0, nullptr, nullptr, nullptr), CSP_OK);
    ASSERT_EQ(csp.DSTU4145GenerateKeys(&p, &r, priv, pub), CSP_OK);
  }
  DSTU4145Parameters p = SomeParameters();
  DSTU4145ParametersRecord r = {};
  BYTE priv[32] = {}, pub[76] = {};
};

CSPResult Query(CSP& csp, AlgorithmParameterSet* pSet, DWORD dwCode) {
  DSTU4145Parameters empty = {};
  DSTU4145ParametersRecord record = {};
  record.Value = static_cast<uint32_t>(dwCode);
  return csp.DSTU4145GenerateKeysWithParams(pSet, &empty, &record, nullptr, nullptr);
}

}  // namespace

TEST_F(DSTU4145Test, CapabilityQueriesTheFacadeAnswers) {
  AlgorithmParameterSet none = {nullptr, nullptr, nullptr};
  for (DWORD code : {8u, 10u, 12u, 13u, 15u, 16u, 18u, 19u, 20u, 22u, 23u}) EXPECT_EQ(Query(csp, &none, code), CSP_OK);
  EXPECT_EQ(Query(csp, &none, 24), CSP_OK);
  // Code 24 is the one here that depends on a library function. Making that function fail turns
  // the CSP_OK just seen into CSP_PROVIDER_FAILED.
  base.SetFail("DSTU4145IsDenseNumbersSupported", 1);
  EXPECT_EQ(Query(csp, &none, 24), CSP_PROVIDER_FAILED);
  // Code 11 is a question for the device: with none in the set the result is CSP_NO_PARAMETER,
  // with a device that does not list 11 it is CSP_KEY_DEVICE_FAILED, and once 11 is listed it is
  // CSP_OK.
  EXPECT_EQ(Query(csp, &none, 11), CSP_NO_PARAMETER);
  RecordingDevice device;
  AlgorithmParameterSet set = {nullptr, &device, nullptr};
  EXPECT_EQ(Query(csp, &set, 11), CSP_KEY_DEVICE_FAILED);
  device.answeredCodes = {11};
  EXPECT_EQ(Query(csp, &set, 11), CSP_OK);
  // Both queries made with this device reached it, the refused one included.
  EXPECT_EQ(device.Count(0), 2);
  // A null set is an argument error, even for code 13, which succeeds above with a set whose
  // members are all null.
  EXPECT_EQ(Query(csp, nullptr, 13), CSP_BAD_ARGUMENT);
}

TEST_F(DSTU4145Test, SignAndVerifyWithTheKeyGiven) {
  BYTE hash[32] = {5, 6, 7}, sig[64];
  ASSERT_EQ(csp.DSTU4145SignHash(hash, &p, &r, priv, sig), CSP_OK);
  EXPECT_EQ(csp.DSTU4145VerifySignature(hash, &p, &r, pub, sig), CSP_OK);
  // One flipped bit is enough to make the signature, still that of the old hash, fail.
  hash[0] ^= 1;
  EXPECT_EQ(csp.DSTU4145VerifySignature(hash, &p, &r, pub, sig), CSP_BAD_SIGNATURE);
  // Works on a copy so that p stays valid for the last call, whose failure must come from the
  // empty set and not from the parameters.
  DSTU4145Parameters bad = p;
  bad.M = 0xDEAD;
  EXPECT_EQ(csp.DSTU4145SignHash(hash, &bad, &r, priv, sig), CSP_PARAMETERS_REJECTED);
  AlgorithmParameterSet noGenerator = {nullptr, nullptr, nullptr};
  EXPECT_EQ(csp.DSTU4145SignHashWithParams(&noGenerator, hash, &p, &r, priv, sig), CSP_NO_PARAMETER);
}

TEST_F(DSTU4145Test, PrivateKeyCheckComparesThePublicKey) {
  EXPECT_EQ(csp.DSTU4145CheckPrivateKey(&p, &r, priv, pub), CSP_OK);
  // A null public key skips the comparison, so only the private key and the parameters are
  // checked.
  EXPECT_EQ(csp.DSTU4145CheckPrivateKey(&p, &r, priv, nullptr), CSP_OK);
  pub[40] ^= 0x80;
  EXPECT_EQ(csp.DSTU4145CheckPrivateKey(&p, &r, priv, pub), CSP_PARAMETERS_REJECTED);
  BYTE derived[76];
  ASSERT_EQ(csp.DSTU4145GetPublicKey(&p, &r, priv, derived), CSP_OK);
  // The second XOR with 0x80 undoes the first, so the derived key is compared with the pair's
  // original public key.
  pub[40] ^= 0x80;
  EXPECT_EQ(memcmp(derived, pub, 76), 0);
  EXPECT_EQ(base.Arg("DSTU4145AcquireState", 0), 1u);
}

TEST_F(DSTU4145Test, VerificationGoesToADeviceThatCanVerify) {
  RecordingDevice device;
  AlgorithmParameterSet set = {nullptr, &device, nullptr};
  // The all-zero signature is wrong for the provider. When the same bytes are accepted further
  // down, the answer can only have come from the device.
  BYTE hash[32] = {1}, sig[64] = {};
  // A device that cannot verify leaves it to the provider.
  EXPECT_EQ(csp.DSTU4145VerifySignatureWithParams(&set, hash, &p, &r, pub, sig), CSP_BAD_SIGNATURE);
  EXPECT_EQ(device.Count(2), 0);
  device.answeredCodes = {2};
  EXPECT_EQ(csp.DSTU4145VerifySignatureWithParams(&set, hash, &p, &r, pub, sig), CSP_OK);
  const RecordingDevice::Call* c = device.Last(2);
  // Last can return null, so the test stops here before c is dereferenced.
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c->args[0], static_cast<const void*>(&p)) << "the device gets the verification block";
  EXPECT_EQ(c->args[3], static_cast<const void*>(sig));
}

TEST_F(DSTU4145Test, LongHashesOnADevice) {
  RecordingDevice device;
  AlgorithmParameterSet set = {nullptr, &device, nullptr};
  BYTE hash[64] = {1}, sig[64];
  // The null private key sends signing to the device. Without code 17 it takes a 32-byte hash
  // through operation 2 but not a 48-byte one, which is why Count(2) is 1 after two attempts.
  EXPECT_EQ(csp.DSTU4145SignHashExWithParams(&set, 48, hash, &p, &r, nullptr, sig), CSP_PROVIDER_FAILED);
  EXPECT_EQ(csp.DSTU4145SignHashExWithParams(&set, 32, hash, &p, &r, nullptr, sig), CSP_OK);
  EXPECT_EQ(device.Count(2), 1);
  // With 17 listed, the 48-byte hash is signed through device operation 23.
  device.answeredCodes = {17};
  EXPECT_EQ(csp.DSTU4145SignHashExWithParams(&set, 48, hash, &p, &r, nullptr, sig), CSP_OK);
  EXPECT_EQ(device.Count(23), 1);
  // 64 bytes is the longest hash accepted, so 65 is refused on signing with a device and on
  // verifying without one.
  EXPECT_EQ(csp.DSTU4145SignHashExWithParams(&set, 65, hash, &p, &r, nullptr, sig), CSP_BAD_ARGUMENT);
  EXPECT_EQ(csp.DSTU4145VerifySignatureEx(65, hash, &p, &r, pub, sig), CSP_BAD_ARGUMENT);
  // With the key given: the padded hash and its word count.
  ASSERT_EQ(csp.DSTU4145SignHashEx(48, hash, &p, &r, priv, sig), CSP_OK);
  EXPECT_EQ(csp.DSTU4145VerifySignatureEx(48, hash, &p, &r, pub, sig), CSP_OK);
  // Byte 47 is the last of the 48, so this shows that the whole long hash is covered and not just
  // its first 32 bytes.
  hash[47] ^= 1;
  EXPECT_EQ(csp.DSTU4145VerifySignatureEx(48, hash, &p, &r, pub, sig), CSP_BAD_SIGNATURE);
}

TEST_F(DSTU4145Test, DenseKeyCheckAcceptsOnlyZeroBeyondAShortPublicKey) {
  // The block is 32 bytes followed by three 21-byte fields, 95 in all, with the bit count in its
  // first four bytes.
  std::vector<BYTE> params(32 + 3 * 21, 0);
  uint32_t bits = 163;
  memcpy(params.data(), &bits, 4);
  // Rounds bits up to whole bytes: (163 + 7) / 8 = 21.
  const DWORD dwPub = (163 + 7) / 8;
  BYTE densePriv[32], densePub[dwPub];
  ASSERT_EQ(csp.DSTU4145GenerateDenseKeys(params.data(), params.size(), densePriv, 32, densePub, dwPub), CSP_OK);
  // The block was zero at offset 24, so the value found there was written by key generation:
  // params is an output as well as an input.
  uint32_t word24;
  memcpy(&word24, params.data() + 24, 4);
  EXPECT_EQ(word24, 0x1234u);
  EXPECT_EQ(csp.DSTU4145CheckDensePrivateKey(params.data(), params.size(), densePriv, 32, densePub, dwPub), CSP_OK);
  // The fake's computed key ends in the private key's last byte.
  densePriv[31] = 0;
  BYTE shortPub[dwPub];
  ASSERT_EQ(csp.DSTU4145GetDensePublicKey(params.data(), params.size(), densePriv, 32, shortPub, dwPub), CSP_OK);
  // The key is passed one byte short, 20 of 21. The check passes because the missing byte of the
  // computed key is zero; with 7 in that place, as set next, it is rejected.
  EXPECT_EQ(csp.DSTU4145CheckDensePrivateKey(params.data(), params.size(), densePriv, 32, shortPub, dwPub - 1), CSP_OK);
  densePriv[31] = 7;
  ASSERT_EQ(csp.DSTU4145GetDensePublicKey(params.data(), params.size(), densePriv, 32, shortPub, dwPub), CSP_OK);
  EXPECT_EQ(csp.DSTU4145CheckDensePrivateKey(params.data(), params.size(), densePriv, 32, shortPub, dwPub - 1),
            CSP_PARAMETERS_REJECTED);
  // shortPub now matches the private key ending in 7, so the 40-byte hash verifies against its
  // full 21 bytes.
  BYTE hash[40] = {9}, sig[64];
  ASSERT_EQ(csp.DSTU4145SignHashDense(40, hash, params.data(), params.size(), densePriv, 32, sig, 64), CSP_OK);
  EXPECT_EQ(csp.DSTU4145VerifySignatureDense(40, hash, params.data(), params.size(), shortPub, dwPub, sig, 64), CSP_OK);
  EXPECT_EQ(csp.DSTU4145VerifySignatureDense(65, hash, params.data(), params.size(), shortPub, dwPub, sig, 64),
            CSP_BAD_ARGUMENT);
}

TEST_F(DSTU4145Test, EcdhWrapReplacesTheUkmAndUnwrapRestoresTheKey) {
  BYTE ukm[8] = {1, 1, 1, 1, 1, 1, 1, 1}, ukmGiven[8];
  memcpy(ukmGiven, ukm, 8);
  BYTE cek[32], wrapped[32], mac[4];
  for (int i = 0; i < 32; ++i) cek[i] = static_cast<BYTE>(i);
  // Wrapping works in place, so the plain key is copied in and cek is kept for comparison.
  memcpy(wrapped, cek, 32);
  ASSERT_EQ(csp.ECDHWrapSharedKey(&p, &r, priv, pub, ukm, nullptr, nullptr, wrapped, 32, mac), CSP_OK);
  EXPECT_NE(memcmp(ukm, ukmGiven, 8), 0);
  EXPECT_NE(memcmp(wrapped, cek, 32), 0);
  // Unwrap must cope with the top bit of A being set and clears it in the caller's own p, as the
  // check after it shows.
  p.A |= 0x80000000u;
  ASSERT_EQ(csp.ECDHUnwrapSharedKey(&p, &r, priv, pub, ukm, nullptr, nullptr, wrapped, 32, mac), CSP_OK);
  EXPECT_EQ(memcmp(wrapped, cek, 32), 0);
  EXPECT_EQ(p.A & 0x80000000u, 0u);
  mac[0] ^= 1;
  EXPECT_EQ(csp.ECDHUnwrapSharedKey(&p, &r, priv, pub, ukm, nullptr, nullptr, wrapped, 32, mac), CSP_MAC_MISMATCH);

  BYTE raw[32];
  // Puts the first ukm back, so the comparison can show that a call with a null mac leaves it
  // unchanged and only returns the raw shared key.
  memcpy(ukm, ukmGiven, 8);
  ASSERT_EQ(csp.ECDHWrapSharedKey(&p, &r, priv, pub, ukm, nullptr, nullptr, raw, 32, nullptr), CSP_OK);
  EXPECT_EQ(memcmp(ukm, ukmGiven, 8), 0);
  // Sizes other than 32 are tried in both modes: 20 with a mac and 24 without one are argument
  // errors.
  EXPECT_EQ(csp.ECDHWrapSharedKey(&p, &r, priv, pub, ukm, nullptr, nullptr, raw, 20, mac), CSP_BAD_ARGUMENT);
  EXPECT_EQ(csp.ECDHWrapSharedKey(&p, &r, priv, pub, ukm, nullptr, nullptr, raw, 24, nullptr), CSP_BAD_ARGUMENT);
}

TEST_F(DSTU4145Test, UnwrapOnADeviceSeesTheFlagWordAsGiven) {
  RecordingDevice device;
  AlgorithmParameterSet set = {nullptr, &device, nullptr};
  BYTE ukm[8] = {}, key[32] = {}, mac[4] = {};
  // Where the provider route clears the top bit, the device must receive the word untouched, here
  // 0x80000001.
  p.A = 1 | 0x80000000u;
  ASSERT_EQ(csp.ECDHUnwrapSharedKeyWithParams(&set, &p, &r, nullptr, pub, ukm, nullptr, nullptr, key, 32, mac), CSP_OK);
  EXPECT_EQ(device.lastUnwrapWord, 1 | 0x80000000u);
  // A raw shared key needs a device that can give one.
  EXPECT_EQ(csp.ECDHWrapSharedKeyWithParams(&set, &p, &r, nullptr, pub, ukm, nullptr, nullptr, key, 32, nullptr),
            CSP_BAD_ARGUMENT);
  device.answeredCodes = {3};
  EXPECT_EQ(csp.ECDHWrapSharedKeyWithParams(&set, &p, &r, nullptr, pub, ukm, nullptr, nullptr, key, 32, nullptr),
            CSP_OK);
}

TEST_F(DSTU4145Test, EcdhUaAndKdfRoundTrips) {
  BYTE ukm[8] = {3}, sbox[64] = {}, sv[32] = {}, cek[32], wrapped[44], back[32];
  for (int i = 0; i < 32; ++i) cek[i] = static_cast<BYTE>(0x40 + i);
  ASSERT_EQ(csp.ECDHUAWrapSharedKey(&p, &r, priv, pub, 1, ukm, 8, sbox, sv, sbox, cek, wrapped), CSP_OK);
  ASSERT_EQ(csp.ECDHUAUnwrapSharedKey(&p, &r, priv, pub, 1, ukm, 8, sbox, sv, sbox, wrapped, back), CSP_OK);
  EXPECT_EQ(memcmp(back, cek, 32), 0);
  BYTE kw[48];
  // dwWrapped goes in as the room in kw and comes out as the wrapped length, which the unwrap call
  // needs.
  DWORD dwWrapped = sizeof(kw), dwBack = sizeof(back);
  ASSERT_EQ(csp.ECDHKDFWrapSharedKey(&p, &r, priv, pub, 1, ukm, 8, cek, 32, kw, 0, &dwWrapped), CSP_OK);
  ASSERT_EQ(csp.ECDHKDFUnwrapSharedKey(&p, &r, priv, pub, 1, ukm, 8, kw, dwWrapped, nullptr, back, &dwBack), CSP_OK);
  EXPECT_EQ(dwBack, 32u);
  RecordingDevice device;
  AlgorithmParameterSet set = {nullptr, &device, nullptr};
  // With no private key there is no falling back to the provider: a device that does not list 21
  // fails the call, and Count(24) at the end counts only the accepted attempt.
  EXPECT_EQ(csp.ECDHKDFWrapSharedKeyWithParams(&set, &p, &r, nullptr, pub, 1, ukm, 8, cek, 32, kw, 0, &dwWrapped),
            CSP_KEY_DEVICE_FAILED);
  device.answeredCodes = {21};
  EXPECT_EQ(csp.ECDHKDFWrapSharedKeyWithParams(&set, &p, &r, nullptr, pub, 1, ukm, 8, cek, 32, kw, 0, &dwWrapped),
            CSP_OK);
  EXPECT_EQ(device.Count(24), 1);
}

TEST_F(DSTU4145Test, TwoPartySigningSteps) {
  // Names ending in 1 and 2 belong to the two signers. The first combines R2 with the hash into
  // commonR, the second answers with its part s2 made from v2, and the first completes sig using
  // v1 and s2. Both signers share one key pair here.
  BYTE R1[76], v1[76], R2[76], v2[76], common[76];
  ASSERT_EQ(csp.DSTU4145CoupleMakeSignR(&p, &r, R1, v1), CSP_OK);
  ASSERT_EQ(csp.DSTU4145CoupleMakeSignR(&p, &r, R2, v2), CSP_OK);
  BYTE hash[32] = {1}, ownR[76], commonR[76];
  ASSERT_EQ(csp.DSTU4145CoupleMakeCommonSignR(&p, &r, hash, R2, ownR, commonR), CSP_OK);
  BYTE s2[76], sig[64];
  ASSERT_EQ(csp.DSTU4145CoupleMakeSignS(&p, &r, priv, commonR, v2, s2), CSP_OK);
  ASSERT_EQ(csp.DSTU4145CoupleMakeCommonSign(&p, &r, priv, commonR, v1, s2, sig), CSP_OK);
  ASSERT_EQ(csp.DSTU4145CoupleMakeCommonKey(&p, &r, pub, pub, common), CSP_OK);
  AlgorithmParameterSet none = {nullptr, nullptr, nullptr};
  EXPECT_EQ(csp.DSTU4145CoupleMakeSignRWithParams(&none, &p, &r, R1, v1), CSP_NO_PARAMETER);
  EXPECT_EQ(csp.DSTU4145CoupleMakeSignSWithParams(&none, &p, &r, nullptr, commonR, v2, s2), CSP_NO_PARAMETER);
  RecordingDevice device;
  AlgorithmParameterSet set = {nullptr, &device, nullptr};
  // Without code 14 the device cannot do its signing step. Once it is listed, making the part and
  // completing the signature use operation 22 once each, hence the count of 2.
  EXPECT_EQ(csp.DSTU4145CoupleMakeSignSWithParams(&set, &p, &r, nullptr, commonR, v2, s2), CSP_PROVIDER_FAILED);
  device.answeredCodes = {14};
  EXPECT_EQ(csp.DSTU4145CoupleMakeSignSWithParams(&set, &p, &r, nullptr, commonR, v2, s2), CSP_OK);
  EXPECT_EQ(csp.DSTU4145CoupleMakeCommonSignWithParams(&set, &p, &r, nullptr, commonR, v1, s2, sig), CSP_OK);
  EXPECT_EQ(device.Count(22), 2);
}

// Uses plain TEST because the fixture's library has the two-party functions. Before Initialize the
// result is CSP_NOT_INITIALIZED, afterwards CSP_PROVIDER_FAILED, even with a share given. The
// signing step done by a device still succeeds, as it needs none of those functions.
TEST(CSPCoupleTest, WithoutTheTwoPartyEntryPointsOnlyTheDeviceStepWorks) {
  CSP csp("csptest/noopt/algobase.dylib", FullExtension());
  DSTU4145Parameters p = SomeParameters();
  DSTU4145ParametersRecord r = {};
  BYTE R[76] = {}, v[76] = {}, s[76];
  EXPECT_EQ(csp.DSTU4145CoupleMakeSignR(&p, &r, R, v), CSP_NOT_INITIALIZED);
  ASSERT_EQ(csp.Initialize(), CSP_OK);
  EXPECT_EQ(csp.DSTU4145CoupleMakeSignR(&p, &r, R, v), CSP_PROVIDER_FAILED);
  BYTE share[32] = {1};
  EXPECT_EQ(csp.DSTU4145CoupleMakeSignS(&p, &r, share, R, v, s), CSP_PROVIDER_FAILED);
  RecordingDevice device;
  device.answeredCodes = {14};
  AlgorithmParameterSet set = {nullptr, &device, nullptr};
  EXPECT_EQ(csp.DSTU4145CoupleMakeSignSWithParams(&set, &p, &r, nullptr, R, v, s), CSP_OK);
}
