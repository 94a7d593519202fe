// CSP over the real algobase and algoext: round trips that only a real
// implementation can close (key agreement between two parties, signatures
// checked against the curve). The published vectors run in CSPVectors_test.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "providers/ProviderStartup.h"
#include "providers/testing/RealCSPTestSupport.h"

using realcsp::ProviderSBoxes;
using realcsp::RealCSPTest;

TEST_F(RealCSPTest, BuiltInSBoxesAreTheProvidersTables) {
  auto sboxes = ProviderSBoxes();
  BYTE sbox[64];
  for (DWORD i = 0; i < 10; ++i) {
    ASSERT_TRUE(csp.Parameters()->GetStandardSBox(i, sbox));
    // Names are numbered one higher than the indexes: index 0 is DKE_1, index 1 is DKE_1_ANNEX_2
    // and index 9 is DKE_1_ANNEX_10. A name the provider's map lacks makes operator[] insert an
    // empty table, so the comparison below fails and prints that name.
    std::string name = i == 0 ? "DKE_1" : "DKE_1_ANNEX_" + std::to_string(i + 1);
    EXPECT_EQ(ovtest::ToHex(sbox, 64), ovtest::ToHex(sboxes[name])) << name;
  }
  // Built-in S-box 0 is the provider's default table.
  BYTE withBuiltIn[32], withDefault[32], data[20] = {7};
  // The loop leaves table 9 in sbox, so table 0 has to be loaded again before it is compared with
  // the default.
  ASSERT_TRUE(csp.Parameters()->GetStandardSBox(0, sbox));
  ASSERT_EQ(csp.GOST34311HashData(data, 20, sbox, nullptr, withBuiltIn), CSP_OK);
  ASSERT_EQ(csp.GOST34311HashData(data, 20, nullptr, nullptr, withDefault), CSP_OK);
  EXPECT_EQ(memcmp(withBuiltIn, withDefault, 32), 0);
}

TEST_F(RealCSPTest, ParameterFilesWithTheRealProviders) {
  ovtest::TempFolder folder("csp_real_");
  // Without a folder the paths built below would begin with a separator and point outside the
  // test's own directory, so the test stops here.
  ASSERT_FALSE(folder.Dir().empty());
  const std::string& dir = folder.Dir();
  CSPParameters* store = csp.Parameters();
  DSTU4145Parameters p, pp;
  DSTU4145ParametersRecord r, rr;
  BYTE sbox[64], back[64];
  ASSERT_TRUE(store->GetStandardParameters(TRUE, 5, &p, &r));
  ASSERT_TRUE(store->GetStandardSBox(3, sbox));
  // This path is joined with a backslash and the S-box path below with a slash; the store is
  // expected to take both.
  std::string path = dir + "\\DSTU4145Parameters.cap";
  ASSERT_TRUE(store->WriteDSTU4145Parameters(path.c_str(), &p, &r, sbox));
  ASSERT_TRUE(store->ReadDSTU4145Parameters(path.c_str(), &pp, &rr, back));
  // The comparison is bytewise over the whole structure, so bytes a curve does not use have to
  // survive the file as well.
  EXPECT_EQ(memcmp(&pp, &p, sizeof(p)), 0);
  EXPECT_EQ(memcmp(back, sbox, 64), 0);
  // The protected S-box calls work under this password, so it is set before the write and stays
  // set for the first read.
  ASSERT_EQ(csp.SetParametersPassword("secret"), CSP_OK);
  ASSERT_TRUE(store->WriteProtectedSBox((dir + "/s.cap").c_str(), sbox));
  ASSERT_TRUE(store->ReadProtectedSBox((dir + "/s.cap").c_str(), back));
  EXPECT_EQ(memcmp(back, sbox, 64), 0);
  // The same file was readable a moment ago. Once the password is cleared the read must be
  // refused, which shows that it depends on the password and not just on the file.
  ASSERT_EQ(csp.SetParametersPassword(nullptr), CSP_OK);
  EXPECT_FALSE(store->ReadProtectedSBox((dir + "/s.cap").c_str(), back));
}

TEST_F(RealCSPTest, SignVerifyAndKeyChecksOnEveryBuiltInCurve) {
  // The value of poly goes straight into GetStandardParameters as its first argument. Ten curves
  // run with poly 1; with poly 0 the break at the end of the body leaves the inner loop after
  // index 0, so 11 curves run in all.
  for (int poly = 1; poly >= 0; --poly) {
    for (DWORD i = 0; i < (poly ? 10u : 5u); ++i) {
      SCOPED_TRACE(std::to_string(poly) + "/" + std::to_string(i));
      DSTU4145Parameters p;
      DSTU4145ParametersRecord r;
      ASSERT_TRUE(csp.Parameters()->GetStandardParameters(poly, i, &p, &r));
      ASSERT_EQ(csp.DSTU4145CheckParameters(&p, &r), CSP_OK);
      BYTE priv[128] = {}, pub[76] = {}, sig[DSTU4145_MAX_SIGNATURE_BYTES] = {}, hash[32];
      for (int k = 0; k < 32; ++k) hash[k] = static_cast<BYTE>(k * 7 + 1);
      ASSERT_EQ(csp.DSTU4145GenerateKeys(&p, &r, priv, pub), CSP_OK);
      ASSERT_EQ(csp.DSTU4145SignHash(hash, &p, &r, priv, sig), CSP_OK);
      EXPECT_EQ(csp.DSTU4145VerifySignature(hash, &p, &r, pub, sig), CSP_OK);
      // One changed bit of the hash must turn the valid signature into CSP_BAD_SIGNATURE. The hash
      // stays changed, which does no harm because the key checks that follow do not use it.
      hash[3] ^= 1;
      EXPECT_EQ(csp.DSTU4145VerifySignature(hash, &p, &r, pub, sig), CSP_BAD_SIGNATURE);
      EXPECT_EQ(csp.DSTU4145CheckPrivateKey(&p, &r, priv, pub), CSP_OK);
      // The buffer is not zeroed, so comparing all 76 bytes also requires GetPublicKey to fill it
      // to the end, however short the key of this curve is.
      BYTE derived[76];
      ASSERT_EQ(csp.DSTU4145GetPublicKey(&p, &r, priv, derived), CSP_OK);
      EXPECT_EQ(memcmp(derived, pub, 76), 0);
      // This spoils pub and therefore comes after the comparison with derived. The test asks for a
      // refusal without fixing which result code reports it.
      pub[0] ^= 2;
      EXPECT_NE(csp.DSTU4145CheckPrivateKey(&p, &r, priv, pub), CSP_OK);
      if (poly == 0) break;  // the normal-basis curves are slow: one is enough
    }
  }
}

// Verification keeps states with a curve and a key for the next call: each
// answer is still that of its own key and curve, across more keys and
// curves than are kept, whichever was verified before.
TEST_F(RealCSPTest, KeptVerificationStatesAnswerForTheirOwnKeyAndCurve) {
  // Everything one signer needs to verify later without signing again; the signatures are made
  // once, before the rounds start.
  struct Signer {
    DSTU4145Parameters p;
    DSTU4145ParametersRecord r;
    BYTE priv[128] = {}, pub[76] = {}, sig[DSTU4145_MAX_SIGNATURE_BYTES] = {};
  };
  BYTE hash[32];
  for (int k = 0; k < 32; ++k) hash[k] = static_cast<BYTE>(k * 5 + 3);
  std::vector<Signer> signers(12);
  for (size_t i = 0; i < signers.size(); ++i) {
    Signer& s = signers[i];
    // Two curves (M257 and M163), six keys each.
    ASSERT_TRUE(csp.Parameters()->GetStandardParameters(TRUE, i % 2 ? 6 : 0, &s.p, &s.r));
    ASSERT_EQ(csp.DSTU4145GenerateKeys(&s.p, &s.r, s.priv, s.pub), CSP_OK);
    ASSERT_EQ(csp.DSTU4145SignHashEx(32, hash, &s.p, &s.r, s.priv, s.sig), CSP_OK);
  }
  // The second round returns to signers whose states may have been replaced by those of later
  // signers in the first, so an answer has to be right both from a kept state and from one built
  // anew.
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < signers.size(); ++i) {
      SCOPED_TRACE(std::to_string(round) + "/" + std::to_string(i));
      const Signer& s = signers[i];
      // A step of 2 keeps the parity of the index and so the curve, and the modulus wraps it:
      // signer 10 is paired with signer 0 and signer 11 with signer 1.
      const Signer& next = signers[(i + 2) % signers.size()];  // another key on the same curve
      // The four calls mix right and wrong inputs for one curve. A kept state picked by curve
      // alone, without regard to the key, would give a wrong answer in one of them. The casts are
      // there because s is const and the facade takes plain pointers.
      EXPECT_EQ(csp.DSTU4145VerifySignatureEx(32, hash, const_cast<DSTU4145Parameters*>(&s.p),
                                              const_cast<DSTU4145ParametersRecord*>(&s.r), s.pub, s.sig),
                CSP_OK);
      EXPECT_EQ(csp.DSTU4145VerifySignatureEx(32, hash, const_cast<DSTU4145Parameters*>(&s.p),
                                              const_cast<DSTU4145ParametersRecord*>(&s.r), next.pub, s.sig),
                CSP_BAD_SIGNATURE);
      // The change is made in a copy because the shared hash must stay valid for the remaining
      // signers.
      BYTE other[32];
      memcpy(other, hash, 32);
      other[7] ^= 4;
      EXPECT_EQ(csp.DSTU4145VerifySignatureEx(32, other, const_cast<DSTU4145Parameters*>(&s.p),
                                              const_cast<DSTU4145ParametersRecord*>(&s.r), s.pub, s.sig),
                CSP_BAD_SIGNATURE);
      // The signature of the next signer is valid for this hash and this curve, but under another
      // key, so nothing except the key can cause the refusal.
      EXPECT_EQ(csp.DSTU4145VerifySignatureEx(32, hash, const_cast<DSTU4145Parameters*>(&s.p),
                                              const_cast<DSTU4145ParametersRecord*>(&s.r), s.pub, next.sig),
                CSP_BAD_SIGNATURE);
    }
}

TEST_F(RealCSPTest, TwoPartiesAgreeOnAWrappedKey) {
  DSTU4145Parameters p;
  DSTU4145ParametersRecord r;
  ASSERT_TRUE(csp.Parameters()->GetStandardParameters(TRUE, 6, &p, &r));
  BYTE privA[128] = {}, pubA[76], privB[128] = {}, pubB[76];
  ASSERT_EQ(csp.DSTU4145GenerateKeyAgreementKeys(&p, &r, privA, pubA), CSP_OK);
  ASSERT_EQ(csp.DSTU4145GenerateKeyAgreementKeys(&p, &r, privB, pubB), CSP_OK);
  BYTE cek[32], wrapped[32], mac[4], ukm[8] = {};
  for (int i = 0; i < 32; ++i) cek[i] = static_cast<BYTE>(0xC0 ^ i);
  // Wrapping works in place, so the key is copied into the buffer that is handed over and cek
  // stays as the reference value.
  memcpy(wrapped, cek, 32);
  // Wrapping uses A's private key with B's public key, and unwrapping uses B's private key with
  // A's public key. Both pairs lead to the same shared secret, which is why no secret is passed
  // between the two calls.
  ASSERT_EQ(csp.ECDHWrapSharedKey(&p, &r, privA, pubB, ukm, nullptr, nullptr, wrapped, 32, mac), CSP_OK);
  EXPECT_NE(memcmp(wrapped, cek, 32), 0);
  // Unwrapping overwrites its buffer with the plain key, so the wrapped form is kept here for the
  // attempt with a spoilt MAC.
  BYTE copy[32];
  memcpy(copy, wrapped, 32);
  ASSERT_EQ(csp.ECDHUnwrapSharedKey(&p, &r, privB, pubA, ukm, nullptr, nullptr, wrapped, 32, mac), CSP_OK);
  EXPECT_EQ(memcmp(wrapped, cek, 32), 0);
  mac[2] ^= 0x10;
  EXPECT_EQ(csp.ECDHUnwrapSharedKey(&p, &r, privB, pubA, ukm, nullptr, nullptr, copy, 32, mac), CSP_MAC_MISMATCH);
}

TEST_F(RealCSPTest, EcdhUaAndKdfBetweenTwoParties) {
  DSTU4145Parameters p;
  DSTU4145ParametersRecord r;
  ASSERT_TRUE(csp.Parameters()->GetStandardParameters(TRUE, 0, &p, &r));
  BYTE privA[128] = {}, pubA[76], privB[128] = {}, pubB[76];
  ASSERT_EQ(csp.DSTU4145GenerateKeyAgreementKeys(&p, &r, privA, pubA), CSP_OK);
  ASSERT_EQ(csp.DSTU4145GenerateKeyAgreementKeys(&p, &r, privB, pubB), CSP_OK);
  BYTE ukm[8] = {1, 2, 3, 4, 5, 6, 7, 8}, sbox[64], sv[32] = {}, cek[32], wrapped[44], back[32] = {};
  ASSERT_TRUE(csp.Parameters()->GetStandardSBox(0, sbox));
  for (int i = 0; i < 32; ++i) cek[i] = static_cast<BYTE>(i * 5);
  // The values the library passes when it opens enveloped data.
  ASSERT_EQ(csp.ECDHUAWrapSharedKey(&p, &r, privA, pubB, 1, ukm, 8, sbox, sv, sbox, cek, wrapped), CSP_OK);
  ASSERT_EQ(csp.ECDHUAUnwrapSharedKey(&p, &r, privB, pubA, 1, ukm, 8, sbox, sv, sbox, wrapped, back), CSP_OK);
  EXPECT_EQ(memcmp(back, cek, 32), 0);
  // The flipped bit lies in byte 40 of the 44 wrapped bytes. This unwrap reports the damage as
  // CSP_PROVIDER_FAILED, while ECDHUnwrapSharedKey in the test above answers CSP_MAC_MISMATCH.
  wrapped[40] ^= 1;
  EXPECT_EQ(csp.ECDHUAUnwrapSharedKey(&p, &r, privB, pubA, 1, ukm, 8, sbox, sv, sbox, wrapped, back),
            CSP_PROVIDER_FAILED);

  // A plain return rather than a skip: the part above has already been checked and still counts
  // when the provider lacks these entry points.
  if (!Has("ECDHKDFDSTU7564CalculateSharedKey") || !Has("DSTU7624WrapSharedKey")) return;
  BYTE kw[128];
  // Both lengths go in as the capacity of the buffer and come back as the length written;
  // dwWrapped is then passed on as the input length of the unwrap.
  DWORD dwWrapped = sizeof(kw), dwBack = sizeof(back);
  ASSERT_EQ(csp.ECDHKDFWrapSharedKey(&p, &r, privA, pubB, 1, ukm, 8, cek, 32, kw, 0, &dwWrapped), CSP_OK);
  ASSERT_EQ(csp.ECDHKDFUnwrapSharedKey(&p, &r, privB, pubA, 1, ukm, 8, kw, dwWrapped, nullptr, back, &dwBack), CSP_OK);
  EXPECT_EQ(dwBack, 32u);
  EXPECT_EQ(memcmp(back, cek, 32), 0);
}

TEST_F(RealCSPTest, ProtectDataRoundTripWithTheRealCipher) {
  BYTE key[32] = {1, 2, 3}, mac[4], tail[8];
  DWORD dwTail = 0;
  std::string text = "thirteen byte";
  std::vector<BYTE> data(text.begin(), text.end());
  ASSERT_EQ(csp.ProtectData(data.data(), 13, nullptr, nullptr, mac, tail, &dwTail, nullptr, key), CSP_OK);
  // The cipher works on blocks of 8 bytes: 13 bytes are one block and 5 bytes more, which is 3
  // short of the second block, and 3 is the tail length expected.
  EXPECT_EQ(dwTail, 3u);
  // UnprotectData decrypts in place, so the protected bytes are copied first for the attempt with
  // a spoilt MAC.
  std::vector<BYTE> copy = data;
  ASSERT_EQ(csp.UnprotectData(data.data(), 13, nullptr, nullptr, mac, tail, dwTail, nullptr, key), CSP_OK);
  EXPECT_EQ(std::string(data.begin(), data.end()), text);
  mac[0] ^= 0x80;
  EXPECT_EQ(csp.UnprotectData(copy.data(), 13, nullptr, nullptr, mac, tail, dwTail, nullptr, key), CSP_MAC_MISMATCH);
}

TEST_F(RealCSPTest, DSTU7624ProtectionRoundTrip) {
  if (!Has("DSTU7624AcquireState")) GTEST_SKIP() << "algobase has no DSTU 7624 yet";
  BYTE key[64] = {9};
  std::vector<BYTE> data(40, 0x61), out(129);
  ASSERT_EQ(csp.DSTU7624ProtectData(data.data(), 40, out.data(), 129, nullptr, nullptr, key, 32, nullptr), CSP_OK);
  EXPECT_EQ(out[128], 1);
  BYTE* pPlain = nullptr;
  DWORD dwPlain = 0;
  ASSERT_EQ(csp.DSTU7624UnprotectData(out.data(), 129, &pPlain, &dwPlain, nullptr, nullptr, key, 32), CSP_OK);
  EXPECT_EQ(std::vector<BYTE>(pPlain, pPlain + dwPlain), data);
  std::vector<BYTE> outEx(32 + 16 + 64 + 1);
  // The matching unprotect call gets the password but none of the sizes 64, 32 and 16 given here,
  // so it has to find them without help from the caller.
  ASSERT_EQ(csp.DSTU7624ProtectDataEx(data.data(), 40, outEx.data(), outEx.size(), nullptr, "pw", nullptr, 64,
                                      nullptr, 32, 16),
            CSP_OK);
  EXPECT_EQ(outEx.back(), 2 + 4 + 16 + 1);
  ASSERT_EQ(csp.DSTU7624UnprotectDataEx(outEx.data(), outEx.size(), &pPlain, &dwPlain, nullptr, "pw", nullptr, 0),
            CSP_OK);
  EXPECT_EQ(std::vector<BYTE>(pPlain, pPlain + dwPlain), data);
}

// A plain TEST without the fixture, since the library's own start function has to create the
// facade here.
TEST(CSPStartupTest, TheLibraryStartCreatesTheFacadeWithItsGenerator) {
  // A provider that does not export DSTU4145SignHash is not taken for the real one. The probe
  // handle is released before the start, so CSPCreateAndInitialize has to load the provider
  // itself.
  HMODULE h = LoadLibrary("algobase.dylib");
  bool bReal = h && GetProcAddress(h, "DSTU4145SignHash");
  if (h) FreeLibrary(h);
  if (!bReal) GTEST_SKIP() << "no real algobase";
  ASSERT_EQ(CSPCreateAndInitialize(), 0u);
  ASSERT_NE(ProviderFacades::National(), nullptr);
  BYTE buffer[32] = {};
  // No generator is set by the test, so success here shows that the start installed one.
  // Thirty-two zero bytes from a working generator are too unlikely to matter.
  EXPECT_EQ(ProviderFacades::National()->GenerateRandom(buffer, sizeof(buffer)), CSP_OK);
  EXPECT_NE(std::vector<BYTE>(buffer, buffer + 32), std::vector<BYTE>(32, 0));
  CSPDestroy();
  EXPECT_EQ(ProviderFacades::National(), nullptr);
}
