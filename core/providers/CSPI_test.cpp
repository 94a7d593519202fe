// Tests of CSPI over the real algointl and algoext.

#include "CSPI.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ExpectedOrder.h"

namespace {

using Bytes = std::vector<BYTE>;

// The facade's name tables follow the expected orders of the interface and
// of its parameter store.
TEST(CSPIOrder, OperationsKeepTheirPositions) {
  const std::vector<ovtest::ExpectedEntry> expected = ovtest::ReadExpectedOrder(ovtest::ExpectedOrderPath("CSPI"));
  // This check is fatal because the loop indexes expected by operation number, and a shorter list
  // would be read past its end.
  ASSERT_EQ(CSPI::s_dwOperationCount, expected.size());
  // The literal pins the interface size: an operation added to both the name table and the
  // expected order still fails here until the number is changed too.
  ASSERT_EQ(CSPI::s_dwOperationCount, 135u);
  for (DWORD i = 0; i < CSPI::s_dwOperationCount; ++i) {
    // Positions count from 0 without gaps, so entry i of the list must carry position i. A swapped
    // or skipped entry shows up even where the names happen to match.
    EXPECT_EQ(expected[i].position, static_cast<long>(i));
    EXPECT_EQ(CSPI::s_szOperationNames[i], expected[i].name) << i;
  }
  const std::vector<ovtest::ExpectedEntry> store = ovtest::ReadExpectedOrder(ovtest::ExpectedOrderPath("CSPIParameters"));
  ASSERT_EQ(CSPIParameters::s_dwOperationCount, store.size());
  EXPECT_EQ(CSPIParameters::s_dwOperationCount, 19u);
  for (DWORD i = 0; i < CSPIParameters::s_dwOperationCount; ++i)
    EXPECT_EQ(CSPIParameters::s_szOperationNames[i], store[i].name) << i;
}

// Runs without Initialize, so no library is loaded. The return codes are not uniform in that
// state: the random call gives 1, the no-operations give 0 and the GCM start gives 15.
TEST(CSPIState, BeforeInitialize) {
  CSPI cspi;
  BYTE buf[16];
  EXPECT_EQ(cspi.GenerateRandom(buf, 16), 1u);
  EXPECT_EQ(cspi.NoOperation1(), 0u);
  EXPECT_EQ(cspi.NoOperation4(), 0u);
  HANDLE h = nullptr;
  BYTE key[16] = {}, iv[12] = {};
  // The 16-byte key matches 128 bits and the absent additional data has length 0, so the arguments
  // are consistent and the refusal comes from the missing initialization.
  EXPECT_EQ(cspi.AESEncryptDataGCMBegin(key, 128, iv, 12, nullptr, 0, FALSE, FALSE, FALSE, &h), 15u);
  // The parity call works in place and needs no library. Of these bytes 0, 3, 5 and 6 have an even
  // number of set bits and must change, while 1, 2, 4 and 7 are already odd.
  BYTE des[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  cspi.SetDESKeyParity(des);
  for (BYTE b : des) EXPECT_EQ(__builtin_popcount(b) % 2, 1);
}

TEST(CSPIState, MissingLibraryGives12) {
  // Constructing with a wrong name does not fail; the missing library is reported only by
  // Initialize.
  CSPI cspi("no-such-algointl.dylib", "algoext.dylib");
  EXPECT_EQ(cspi.Initialize(), 12u);
}

// Googletest builds a new fixture object for each test, so every TEST_F below starts with its own
// freshly initialized facade and generator. A fatal failure in SetUp keeps the test body from
// running.
class CSPIFacade : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_cspi.Initialize(), 0u);
    ASSERT_EQ(m_cspi.Initialize(), 0u) << "a second Initialize loads nothing and succeeds";
    // Three null arguments are enough to seed the generator. This must follow Initialize, and the
    // key generation and signing in the tests rely on it.
    ASSERT_EQ(m_cspi.InitializePRNG(nullptr, nullptr, nullptr), 0u);
    ASSERT_NE(m_cspi.DefaultGenerator(), nullptr);
  }
  CSPI m_cspi;
};

TEST_F(CSPIFacade, RSAQueriesSignVerifyDecrypt) {
  // A query record travels through the parameter argument with both key outputs null, so
  // RSAGenerateKeys answers a question here instead of writing keys.
  CSPIQueryRecord q6 = {6, 0}, q12 = {12, 0};
  EXPECT_EQ(m_cspi.RSAGenerateKeys(reinterpret_cast<BYTE*>(&q6), nullptr, nullptr), 0u);
  EXPECT_EQ(m_cspi.RSAGenerateKeys(reinterpret_cast<BYTE*>(&q12), nullptr, nullptr), 0u);

  BYTE params[INTL_RSA_PARAMETERS_SIZE];
  ASSERT_TRUE(m_cspi.Parameters()->GetStandardRSAParameters(0, params));
  Bytes priv(INTL_RSA_PRIVATE_KEY_SIZE), pub(INTL_RSA_PUBLIC_KEY_SIZE), sig(INTL_RSA_SIGNATURE_SIZE);
  ASSERT_EQ(m_cspi.RSAGenerateKeys(params, priv.data(), pub.data()), 0u);
  EXPECT_EQ(m_cspi.RSACheckPrivateKey(params, priv.data(), pub.data()), 0u);
  Bytes hash(20, 0x33);
  EXPECT_EQ(m_cspi.RSASignHash(hash.data(), params, nullptr, sig.data()), 2u) << "no key and no device";
  ASSERT_EQ(m_cspi.RSASignHash(hash.data(), params, priv.data(), sig.data()), 0u);
  EXPECT_EQ(m_cspi.RSAVerifySignature(hash.data(), params, pub.data(), sig.data()), 0u);
  EXPECT_EQ(m_cspi.RSAVerifySignatureEx(hash.data(), params, pub.data(), sig.data()), 32u) << "PKCS#1 is not PSS";
  // This overwrites the PKCS#1 signature in sig, so the remaining checks are about the PSS one.
  ASSERT_EQ(m_cspi.RSASignHashEx(hash.data(), params, priv.data(), sig.data()), 0u);
  EXPECT_EQ(m_cspi.RSAVerifySignatureEx(hash.data(), params, pub.data(), sig.data()), 0u);
  // One changed hash bit gives 32, the same code as the wrong padding scheme above: callers can't
  // tell the two causes apart.
  hash[0] ^= 1;
  EXPECT_EQ(m_cspi.RSAVerifySignatureEx(hash.data(), params, pub.data(), sig.data()), 32u);

  Bytes block(128, 0xEE);
  const char msg[] = "session key bytes";
  ASSERT_EQ(m_cspi.RSAEncryptData(reinterpret_cast<const BYTE*>(msg), sizeof(msg), params, pub.data(), block.data()), 0u);
  // The length goes in as the block size, 128, and comes back as the message size. The text has 17
  // characters and a terminating zero, so 18 is expected.
  UINT len = 128;
  ASSERT_EQ(m_cspi.RSADecryptData(block.data(), &len, params, priv.data(), INTL_RSA_DECRYPT_PKCS1), 0u);
  ASSERT_EQ(len, sizeof(msg));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data())), msg);
  // Decryption is done in place, and the rest of the block, bytes 18 to 127, must be cleared so
  // that no ciphertext or padding stays behind the message.
  for (size_t i = len; i < 128; ++i) EXPECT_EQ(block[i], 0) << i;
  BYTE bad[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(m_cspi.RSACheckParameters(bad), 33u);
}

TEST_F(CSPIFacade, EveryBuiltInCurveSignsAndAgrees) {
  // The built-in curves have indexes 0 to 10; the lookup at the end of this test expects the last
  // of them.
  for (DWORD i = 0; i < 11; ++i) {
    Bytes params(INTL_ECDSA_PARAMETERS_SIZE);
    ASSERT_TRUE(m_cspi.Parameters()->GetStandardECDSAParameters(i, params.data()));
    EXPECT_EQ(m_cspi.ECDSACheckParameters(params.data()), 0u) << i;
    // The buffers are sized for the largest curve and start zeroed. Smaller curves leave the rest
    // alone, which lets s1 and s2 be compared whole further down.
    Bytes d1(76), q1(152), d2(76), q2(152), sig(152), s1(68), s2(68);
    ASSERT_EQ(m_cspi.ECDSAGenerateKeys(params.data(), d1.data(), q1.data()), 0u) << i;
    ASSERT_EQ(m_cspi.ECDSAGenerateKeys(params.data(), d2.data(), q2.data()), 0u) << i;
    Bytes hash(48, 0x5c);
    ASSERT_EQ(m_cspi.ECDSASignHash(48, hash.data(), params.data(), d1.data(), sig.data()), 0u) << i;
    EXPECT_EQ(m_cspi.ECDSAVerifySignature(48, hash.data(), params.data(), q1.data(), sig.data()), 0u) << i;
    // The signature was made with d1, so the second key pair's public key must reject it with 32,
    // the code for a failed verification.
    EXPECT_EQ(m_cspi.ECDSAVerifySignature(48, hash.data(), params.data(), q2.data(), sig.data()), 32u) << i;
    // Both keys are valid on their own but belong to different pairs; the mismatch is reported as
    // 33, not as a failed signature.
    EXPECT_EQ(m_cspi.ECDSACheckPrivateKey(params.data(), d1.data(), q2.data()), 33u) << i;
    // Each side combines its own private key with the other's public key, and both must reach the
    // same secret.
    ASSERT_EQ(m_cspi.ECDHCalculateSharedSecret(params.data(), d1.data(), q2.data(), s1.data()), 0u);
    ASSERT_EQ(m_cspi.ECDHCalculateSharedSecret(params.data(), d2.data(), q1.data(), s2.data()), 0u);
    EXPECT_EQ(s1, s2);
  }
  // 99 is no valid index, so the 10 expected below can only come from the lookup. The identifier
  // is that of secp521r1.
  DWORD index = 99;
  EXPECT_TRUE(m_cspi.Parameters()->FindStandardECDSAParametersByOID("1.3.132.0.35", &index));
  EXPECT_EQ(index, 10u);
  EXPECT_FALSE(m_cspi.Parameters()->FindStandardECDSAParametersByOID("1.2.3.4", &index));
}

TEST_F(CSPIFacade, BuiltInDSAGroupsSignAndAgree) {
  for (DWORD i = 0; i < 3; ++i) {
    Bytes params(INTL_DSA_PARAMETERS_SIZE);
    DWORD hashBits = 0;
    ASSERT_TRUE(m_cspi.Parameters()->GetStandardDSAParameters(i, params.data(), &hashBits));
    EXPECT_EQ(m_cspi.DSACheckParameters(params.data()), 0u) << i;
    Bytes x(400), y(400), x2(400), y2(400), sig(800), z1(400), z2(400);
    ASSERT_EQ(m_cspi.DSAGenerateKeys(params.data(), x.data(), y.data()), 0u);
    ASSERT_EQ(m_cspi.DSAGenerateKeys(params.data(), x2.data(), y2.data()), 0u);
    // The digest length follows the group: one that reports 256 bits gets a hash of 32 bytes.
    Bytes hash(hashBits / 8, 0x17);
    ASSERT_EQ(m_cspi.DSASignHash(UINT(hash.size()), hash.data(), params.data(), x.data(), sig.data()), 0u);
    EXPECT_EQ(m_cspi.DSAVerifySignature(UINT(hash.size()), hash.data(), params.data(), y.data(), sig.data()), 0u);
    // The key pairs made for signing also serve for Diffie-Hellman, since both use the same group
    // parameters.
    ASSERT_EQ(m_cspi.DHCalculateSharedSecret(params.data(), x.data(), y2.data(), z1.data()), 0u);
    ASSERT_EQ(m_cspi.DHCalculateSharedSecret(params.data(), x2.data(), y.data(), z2.data()), 0u);
    EXPECT_EQ(z1, z2);
  }
}

TEST_F(CSPIFacade, SymmetricEdgeCases) {
  BYTE key[32], iv[16], tail[16];
  DWORD tailLength = 0;
  BYTE data[16] = {};
  // 160 bits is no AES key size (128, 192 or 256), so the call is refused with 3.
  EXPECT_EQ(m_cspi.AESEncryptDataCBCNewKey(data, 16, key, 160, iv, tail, &tailLength), 3u);
  HANDLE h = nullptr;
  BYTE aad[12];
  (void)aad;
  // Additional data of 12 bytes is announced with a null pointer, which must be refused before a
  // state is made.
  EXPECT_EQ(m_cspi.AESEncryptDataGCMBegin(key, 256, iv, 12, nullptr, 12, FALSE, FALSE, FALSE, &h), 3u);

  // CBC with a partial last block: tail and round trip.
  BYTE msg[21], copy[21];
  for (int i = 0; i < 21; ++i) msg[i] = copy[i] = BYTE(i * 9);
  ASSERT_EQ(m_cspi.AESEncryptDataCBCNewKey(msg, 21, key, 128, iv, tail, &tailLength), 0u);
  // 21 bytes are one full block and 5 bytes, so the padded ciphertext has 32. The first 21 stay in
  // msg and the other 11 go to the tail, without which the last block can't be decrypted.
  EXPECT_EQ(tailLength, 11u);
  // The refusal must come before msg is touched, because the same buffer is decrypted successfully
  // right after it.
  EXPECT_EQ(m_cspi.AESDecryptDataCBC(msg, 21, key, 128, iv, tail, 10), 3u) << "wrong tail length";
  ASSERT_EQ(m_cspi.AESDecryptDataCBC(msg, 21, key, 128, iv, tail, tailLength), 0u);
  EXPECT_EQ(0, memcmp(msg, copy, 21));

  // GCM: a wrong tag is seen by the caller's comparison.
  BYTE gcmKey[16] = {1}, gcmIV[12] = {2}, ad[5] = {3, 3, 3, 3, 3}, text[40] = {4}, plain[40], tag[16], tag2[16];
  memcpy(plain, text, 40);
  ASSERT_EQ(m_cspi.AESEncryptDataGCMBegin(gcmKey, 128, gcmIV, 12, ad, 5, FALSE, FALSE, FALSE, &h), 0u);
  ASSERT_EQ(m_cspi.AESEncryptDataGCMContinue(text, 40, &h), 0u);
  ASSERT_EQ(m_cspi.AESEncryptDataGCMEnd(tag, &h), 0u);
  // End takes the handle back and clears it, so h can be used again for the next stream.
  EXPECT_EQ(h, nullptr);
  ASSERT_EQ(m_cspi.AESDecryptDataGCMBegin(gcmKey, 128, gcmIV, 12, ad, 5, &h), 0u);
  ASSERT_EQ(m_cspi.AESDecryptDataGCMContinue(text, 40, &h), 0u);
  // End returns 0 and hands out the computed tag without judging it. The plaintext must not be
  // used until the caller has compared the tags.
  ASSERT_EQ(m_cspi.AESDecryptDataGCMEnd(tag2, &h), 0u);
  EXPECT_EQ(0, memcmp(text, plain, 40));
  EXPECT_EQ(0, memcmp(tag, tag2, 16));
  ad[0] ^= 1;
  ASSERT_EQ(m_cspi.AESDecryptDataGCMBegin(gcmKey, 128, gcmIV, 12, ad, 5, &h), 0u);
  // End may follow Begin directly, without any data. It succeeds here as well, so only the
  // comparison shows the difference.
  ASSERT_EQ(m_cspi.AESDecryptDataGCMEnd(tag2, &h), 0u);
  EXPECT_NE(0, memcmp(tag, tag2, 16));

  // Streaming CBC refuses a partial block and drops the state.
  BYTE k24[24], iv8[8];
  ASSERT_EQ(m_cspi.TDEAEncryptDataBegin(k24, iv8, TRUE, &h), 0u);
  // Begin writes into the caller's key buffer: afterwards each of its 24 bytes has odd parity, as
  // DES keys require.
  for (BYTE b : k24) EXPECT_EQ(__builtin_popcount(b) % 2, 1);
  BYTE part[12] = {};
  // 12 is not a multiple of the 8-byte block. After this error the handle is already null, so
  // there is nothing left to end.
  EXPECT_EQ(m_cspi.TDEAEncryptDataContinue(part, 12, &h), 3u);
  EXPECT_EQ(h, nullptr);
}

TEST_F(CSPIFacade, PKCS12EncryptionsAndMACs) {
  const BYTE pw[] = "secret";
  BYTE salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  BYTE buf[24] = {};
  DWORD len = 16;
  // Padding turns 16 bytes into 24, which doesn't fit the capacity of 16. The call fails with 3
  // but reports the needed size in len.
  EXPECT_EQ(m_cspi.PKCS12PBEEncryptRC2(buf, &len, 16, 5, pw, 6, salt, 8, FALSE, 1000), 3u);
  EXPECT_EQ(len, 24u);
  // The failed call left 24 in len, so the data length must be set again before the retry.
  len = 16;
  ASSERT_EQ(m_cspi.PKCS12PBEEncryptRC2(buf, &len, 24, 5, pw, 6, salt, 8, FALSE, 1000), 0u);
  EXPECT_EQ(len, 24u);
  ASSERT_EQ(m_cspi.PKCS12PBEDecryptRC2(buf, &len, 5, pw, 6, salt, 8, 1000), 0u);
  EXPECT_EQ(len, 16u);
  len = 24;
  const BYTE wrong[] = "Secret";
  BYTE again[24];
  DWORD l2 = 16;
  memset(again, 0, sizeof(again));
  ASSERT_EQ(m_cspi.PKCS12PBEEncryptTDES(again, &l2, 24, pw, 6, salt, 8, FALSE, 100), 0u);
  // Salt and iteration count must repeat those of the encryption, since the key is derived from
  // them; l2 goes from 16 to 24 and back.
  ASSERT_EQ(m_cspi.PKCS12PBEDecryptTDES(again, &l2, pw, 6, salt, 8, 100), 0u);
  EXPECT_EQ(l2, 16u);
  (void)wrong;
  BYTE mac[20];
  const BYTE data[] = "authenticated";
  // Lengths 13 and 6 leave out the terminating zeros of the two strings.
  ASSERT_EQ(m_cspi.PKCS12GetDataMAC(data, 13, pw, 6, salt, 8, FALSE, 2048, mac), 0u);
  EXPECT_EQ(m_cspi.PKCS12CheckDataMAC(data, 13, pw, 6, salt, 8, 2048, mac), 0u);
  // Changing a bit in the last byte shows that the comparison covers the MAC to its end. A
  // mismatch is 31, not the 32 used for signatures.
  mac[19] ^= 1;
  EXPECT_EQ(m_cspi.PKCS12CheckDataMAC(data, 13, pw, 6, salt, 8, 2048, mac), 31u);
  BYTE key[32];
  // The salt is a string literal with its const cast away, so this works only while the call with
  // FALSE doesn't write to it.
  ASSERT_EQ(m_cspi.PBKDF2SHADeriveKey(reinterpret_cast<const BYTE*>("password"), 8, 256,
                                      const_cast<BYTE*>(reinterpret_cast<const BYTE*>("salt")), 4, FALSE, 1, 32, key),
            0u);
}

TEST_F(CSPIFacade, ProtectDataTailAndParameterFiles) {
  BYTE key[32] = {7}, sv[32] = {}, mac[4], tail[8];
  DWORD tailLength = 0;
  BYTE data[13], copy[13];
  for (int i = 0; i < 13; ++i) data[i] = copy[i] = BYTE(i + 1);
  ASSERT_EQ(m_cspi.ProtectData(data, 13, nullptr, sv, mac, tail, &tailLength, nullptr, key), 0u);
  // 13 bytes need 3 more to reach the next multiple of 8, so the tail has 3 bytes and has to be
  // kept with the data for decryption.
  EXPECT_EQ(tailLength, 3u);
  ASSERT_EQ(m_cspi.UnprotectData(data, 13, nullptr, sv, mac, tail, tailLength, nullptr, key), 0u);
  EXPECT_EQ(0, memcmp(data, copy, 13));

  std::string dir = ::testing::TempDir();
  std::string rsaPath = dir + "/cspi_RSAParameters.cap", ecPath = dir + "/cspi_ECDSAParameters.cap",
              sboxPath = dir + "/cspi_PRNGParameters.cap";
  CSPIParameters* p = m_cspi.Parameters();
  BYTE rsa[8], rsaBack[8] = {};
  ASSERT_TRUE(p->GetStandardRSAParameters(2, rsa));
  ASSERT_TRUE(p->WriteRSAParameters(rsaPath.c_str(), rsa));
  ASSERT_TRUE(p->ReadRSAParameters(rsaPath.c_str(), rsaBack));
  EXPECT_EQ(0, memcmp(rsa, rsaBack, 8));
  // One flipped byte and the file is refused, the output untouched.
  FILE* f = fopen(rsaPath.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  // The file is opened for update, so this replaces the byte at offset 3 and leaves the length as
  // it was.
  fseek(f, 3, SEEK_SET);
  fputc(0x55, f);
  fclose(f);
  // The nines are a marker: a failed read that wrote to its output would change them.
  BYTE untouched[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_FALSE(p->ReadRSAParameters(rsaPath.c_str(), untouched));
  EXPECT_EQ(untouched[0], 9);

  Bytes ec(INTL_ECDSA_PARAMETERS_SIZE), ecBack(INTL_ECDSA_PARAMETERS_SIZE);
  ASSERT_TRUE(p->GetStandardECDSAParameters(4, ec.data()));
  ASSERT_TRUE(p->WriteECDSAParameters(ecPath.c_str(), ec.data()));
  ASSERT_TRUE(p->ReadECDSAParameters(ecPath.c_str(), ecBack.data()));
  EXPECT_EQ(ec, ecBack);

  BYTE sbox[64], sboxBack[64];
  // Since 37 is odd, the 64 values are all different modulo 256 (i = 7 gives 259, stored as 3), so
  // swapped or shifted bytes would be noticed.
  for (int i = 0; i < 64; ++i) sbox[i] = BYTE(i * 37);
  ASSERT_TRUE(p->WriteProtectedSBox(sboxPath.c_str(), sbox));
  ASSERT_TRUE(p->ReadProtectedSBox(sboxPath.c_str(), sboxBack));
  EXPECT_EQ(0, memcmp(sbox, sboxBack, 64));
  // Reached only if no fatal check above has failed; otherwise the files stay in the temporary
  // directory.
  remove(rsaPath.c_str());
  remove(ecPath.c_str());
  remove(sboxPath.c_str());

  CSPIParameters detached(nullptr);
  EXPECT_FALSE(detached.ReadRSAParameters(rsaPath.c_str(), rsaBack)) << "no owner, no files";
}

}  // namespace
