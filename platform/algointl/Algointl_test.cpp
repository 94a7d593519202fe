// Tests of the algointl entry points, called directly. OpenSSL's EVP layer
// is the reference where a second path through it is independent enough
// (GCM streaming, key reconstruction); the openssl command line is the peer
// in tests/interop.

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <vector>

#include "CoupleTestFlow.h"
#include "VectorFile.h"
#include "algointl/AlgointlApi.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ovtest::FromHex;

HANDLE s_hGenerator = reinterpret_cast<HANDLE>(0x1);  // the provider only needs one to be named

using coupletest::NamedCurve;

// Checks the record number format: the most significant word comes first, but the bytes inside
// each word are little-endian.
TEST(IntlRecords, WordFormRoundTrip) {
  // 0x0102030405 in two words: word 0 = 0x00000001, word 1 = 0x02030405.
  const uint8_t be[] = {0x01, 0x02, 0x03, 0x04, 0x05};
  uint8_t field[8];
  ASSERT_TRUE(intl::WordsFromBigEndian(be, sizeof(be), 2, field));
  // Word 0, 0x00000001, is stored as 01 00 00 00 and word 1, 0x02030405, as 05 04 03 02.
  EXPECT_EQ(Bytes(field, field + 8), FromHex("0100000005040302"));
  uint8_t back[8];
  intl::BigEndianFromWords(field, 2, back);
  // The way back yields the full eight bytes: the three leading zeros from the padding stay.
  EXPECT_EQ(Bytes(back, back + 8), FromHex("0000000102030405"));
  // Five significant bytes do not fit one 4-byte word; the call must fail and not cut the number.
  EXPECT_FALSE(intl::WordsFromBigEndian(be, sizeof(be), 1, field));
}

TEST(Algointl, SelfTestsPass) {
  EXPECT_TRUE(SHASelfTest());
  EXPECT_TRUE(SHA1HMACSelfTest());
  EXPECT_TRUE(SHAHMACSelfTest());
  EXPECT_TRUE(AESSelfTest());
  EXPECT_TRUE(TDEASelfTest());
  EXPECT_TRUE(RC2SelfTest());
  EXPECT_TRUE(PBKDF2ISelfTest());
  EXPECT_TRUE(PKCS12PBKDFSelfTest());
  EXPECT_TRUE(ECDSASelfTest());
  EXPECT_TRUE(ECDHSelfTest());
  EXPECT_TRUE(GOST28147SelfTest());
  // This one is pinned to false, so a change that makes it succeed has to change this line too.
  EXPECT_FALSE(GOSTR3410SelfTest());
}

TEST(Algointl, StatesOfAnotherKindAreRefused) {
  HANDLE sha = SHAAcquireState();
  ASSERT_NE(sha, nullptr);
  uint32_t bits = 256;
  // A live handle of the wrong kind, so the refusal has to come from the kind of state and not
  // from a null handle.
  EXPECT_FALSE(AESSetStateParameters(sha, &bits, 128));
  EXPECT_FALSE(RSAReleaseState(sha));
  // The right state with a parameter kind it does not know.
  EXPECT_FALSE(SHASetStateParameters(sha, &bits, 99));
  // Succeeds only if the refused RSA release above left the state alive.
  EXPECT_TRUE(SHAReleaseState(sha));
  // An acquire mode that RSA does not know gives no handle at all.
  EXPECT_EQ(RSAAcquireState(7), nullptr);
}

// One generated pair in record form, with both buffers sized up front because the getters write
// into them directly.
struct RSAKey {
  Bytes priv = Bytes(INTL_RSA_PRIVATE_KEY_SIZE), pub = Bytes(INTL_RSA_PUBLIC_KEY_SIZE);
};

// Generates a pair and exports both records. It uses EXPECT because gtest's ASSERT macros need a
// function returning void; a failed step is therefore reported, but the helper runs on and still
// returns a key.
RSAKey MakeRSA(const IntlRSAParameters& p) {
  RSAKey k;
  HANDLE h = RSAAcquireState(INTL_STATE_COMPUTE);
  EXPECT_TRUE(RSASetStateParameters(h, &p, INTL_RSA_PARAMETERS));
  EXPECT_TRUE(RSASetStateParameters(h, &s_hGenerator, INTL_RSA_GENERATOR));
  EXPECT_TRUE(RSAGenerateParameters(h, INTL_RSA_GENERATE_KEY_PAIR));
  EXPECT_TRUE(RSAGetStateParameters(h, k.priv.data(), INTL_RSA_PRIVATE_KEY));
  EXPECT_TRUE(RSAGetStateParameters(h, k.pub.data(), INTL_RSA_PUBLIC_KEY));
  RSAReleaseState(h);
  return k;
}

TEST(AlgointlRSA, SignVerifyBothSchemesAndCheckKeys) {
  // The sizes are in bits: a 1024-bit modulus, and a 256-bit hash that matches the 32-byte buffer
  // below.
  IntlRSAParameters p{1024, 256};
  RSAKey k = MakeRSA(p);
  // The private record begins with the whole public record, and the offset of the damaged byte
  // near the end of this test relies on that layout.
  EXPECT_EQ(0, memcmp(k.priv.data(), k.pub.data(), INTL_RSA_PUBLIC_KEY_SIZE)) << "public key = first two fields";
  Bytes hash(32, 0x5a);
  for (uint32_t scheme : {uint32_t(INTL_RSA_SCHEME_PKCS1), uint32_t(INTL_RSA_SCHEME_PSS)}) {
    // The signer holds only the private record and the verifier below only the public one, so the
    // signature has to work across separate states.
    HANDLE s = RSAAcquireState(0);
    Bytes sig(INTL_RSA_SIGNATURE_SIZE);
    ASSERT_TRUE(RSASetStateParameters(s, &p, INTL_RSA_PARAMETERS));
    ASSERT_TRUE(RSASetStateParameters(s, &scheme, INTL_RSA_SCHEME));
    ASSERT_TRUE(RSASetStateParameters(s, k.priv.data(), INTL_RSA_PRIVATE_KEY));
    ASSERT_TRUE(RSASetStateParameters(s, hash.data(), INTL_RSA_HASH));
    ASSERT_TRUE(RSASignHash(s));
    ASSERT_TRUE(RSAGetStateParameters(s, sig.data(), INTL_RSA_SIGNATURE));
    RSAReleaseState(s);

    HANDLE v = RSAAcquireState(0);
    ASSERT_TRUE(RSASetStateParameters(v, &p, INTL_RSA_PARAMETERS));
    ASSERT_TRUE(RSASetStateParameters(v, &scheme, INTL_RSA_SCHEME));
    ASSERT_TRUE(RSASetStateParameters(v, k.pub.data(), INTL_RSA_PUBLIC_KEY));
    ASSERT_TRUE(RSASetStateParameters(v, sig.data(), INTL_RSA_SIGNATURE));
    ASSERT_TRUE(RSASetStateParameters(v, hash.data(), INTL_RSA_HASH));
    EXPECT_TRUE(RSAVerifySignature(v)) << scheme;
    // One flipped bit in the hash must make the same signature fail.
    hash[3] ^= 1;
    ASSERT_TRUE(RSASetStateParameters(v, hash.data(), INTL_RSA_HASH));
    EXPECT_FALSE(RSAVerifySignature(v)) << scheme;
    // Flips the bit back, so the second scheme signs the original hash.
    hash[3] ^= 1;
    RSAReleaseState(v);
  }
  // A check state accepts the key with its own public key, not another's.
  RSAKey other = MakeRSA(p);
  HANDLE c = RSAAcquireState(INTL_STATE_CHECK);
  ASSERT_TRUE(RSASetStateParameters(c, &p, INTL_RSA_PARAMETERS));
  EXPECT_TRUE(RSASetStateParameters(c, k.priv.data(), INTL_RSA_PRIVATE_KEY));
  EXPECT_TRUE(RSASetStateParameters(c, k.pub.data(), INTL_RSA_PUBLIC_KEY));
  EXPECT_FALSE(RSASetStateParameters(c, other.pub.data(), INTL_RSA_PUBLIC_KEY));
  // A private key whose d was damaged fails the pairwise check.
  Bytes broken = k.priv;
  // Skips the two public fields to reach the third, then flips one bit in its byte 10.
  broken[2 * INTL_RSA_FIELD_SIZE + 10] ^= 0x40;
  EXPECT_FALSE(RSASetStateParameters(c, broken.data(), INTL_RSA_PRIVATE_KEY));
  RSAReleaseState(c);
}

TEST(AlgointlRSA, EncryptDecryptPKCS1AndOAEP) {
  // With a 20-byte hash, OAEP in a 128-byte modulus leaves room for 128 - 2 * 20 - 2 = 86 bytes,
  // so the 18-byte message fits under both paddings.
  IntlRSAParameters p{1024, 160};
  RSAKey k = MakeRSA(p);
  const Bytes message = FromHex("00112233445566778899aabbccddeeff0011");
  for (int oaep = 0; oaep < 2; ++oaep) {
    HANDLE e = RSAAcquireState(0);
    uint32_t scheme = oaep ? INTL_RSA_SCHEME_OAEP : INTL_RSA_SCHEME_PKCS1;
    Bytes ct(128);
    UINT ctLen = 0;
    ASSERT_TRUE(RSASetStateParameters(e, &p, INTL_RSA_PARAMETERS));
    ASSERT_TRUE(RSASetStateParameters(e, &scheme, INTL_RSA_SCHEME));
    ASSERT_TRUE(RSASetStateParameters(e, k.pub.data(), INTL_RSA_PUBLIC_KEY));
    ASSERT_TRUE(RSAEncryptData(e, message.data(), UINT(message.size()), ct.data(), &ctLen));
    // The ciphertext has the length of the modulus, 1024 / 8 bytes, whatever the length of the
    // message.
    EXPECT_EQ(ctLen, 128u);
    RSAReleaseState(e);
    HANDLE d = RSAAcquireState(0);
    Bytes work(128);
    UINT len = 0;
    ASSERT_TRUE(RSASetStateParameters(d, &p, INTL_RSA_PARAMETERS));
    // No scheme is set on this state: the padding is chosen by the last argument of
    // RSADecryptData.
    ASSERT_TRUE(RSASetStateParameters(d, k.priv.data(), INTL_RSA_PRIVATE_KEY));
    ASSERT_TRUE(RSADecryptData(d, ct.data(), 128, work.data(), &len, oaep));
    // work has room for a full block, but only the first len bytes are the message.
    EXPECT_EQ(Bytes(work.begin(), work.begin() + len), message);
    // The other padding refuses the block.
    EXPECT_FALSE(RSADecryptData(d, ct.data(), 128, work.data(), &len, 1 - oaep));
    RSAReleaseState(d);
  }
}

class AlgointlECDSACurves : public ::testing::TestWithParam<int> {};

TEST_P(AlgointlECDSACurves, SignVerifyAndAgree) {
  // The hash size stays at 256 bits for each curve, so it is also tried with fields wider than the
  // hash.
  IntlECDSAParameters params = NamedCurve(GetParam(), 256);
  HANDLE h = ECDSAAcquireState(INTL_STATE_CHECK);
  ASSERT_TRUE(ECDSASetStateParameters(h, &params, INTL_ECDSA_PARAMETERS)) << "the group check passes";
  ECDSAReleaseState(h);

  Bytes d, q, sig;
  Bytes hash(64);
  for (size_t i = 0; i < hash.size(); ++i) hash[i] = uint8_t(i * 3);
  uint32_t hashLength = 48;
  // Makes a new pair and signs with it. d, q and sig come back as records for the separate
  // verifier and for the agreement calls at the end.
  ASSERT_TRUE(coupletest::SignWithNewKey(params, hash, hashLength, d, q, sig));

  HANDLE v = ECDSAAcquireState(0);
  ASSERT_TRUE(ECDSASetStateParameters(v, &params, INTL_ECDSA_PARAMETERS));
  ASSERT_TRUE(ECDSASetStateParameters(v, q.data(), INTL_ECDSA_PUBLIC_KEY));
  ASSERT_TRUE(ECDSASetStateParameters(v, sig.data(), INTL_ECDSA_SIGNATURE));
  ASSERT_TRUE(ECDSASetStateParameters(v, &hashLength, INTL_ECDSA_HASH_LENGTH));
  ASSERT_TRUE(ECDSASetStateParameters(v, hash.data(), INTL_ECDSA_HASH));
  EXPECT_TRUE(ECDSAVerifySignature(v));
  // Changes the signature alone; key and hash stay set, so the failure can only come from the
  // signature.
  sig[5] ^= 1;
  ASSERT_TRUE(ECDSASetStateParameters(v, sig.data(), INTL_ECDSA_SIGNATURE));
  EXPECT_FALSE(ECDSAVerifySignature(v));
  ECDSAReleaseState(v);

  // Curves are kept by their record: one a byte away from a curve read
  // before (its base point no longer on it) is read for itself and refused.
  IntlECDSAParameters other = params;
  // Changes one bit of the coefficient b, which the stored base point then no longer satisfies.
  other.bB[0] ^= 1;
  v = ECDSAAcquireState(0);
  EXPECT_FALSE(ECDSASetStateParameters(v, &other, INTL_ECDSA_PARAMETERS));
  ECDSAReleaseState(v);

  // A point off the curve is refused as a public key and as an ECDH peer.
  Bytes bad = q;
  // Changes a bit just past the first coordinate field, so one coordinate stays as it was and the
  // pair no longer lies on the curve.
  bad[INTL_EC_FIELD_SIZE] ^= 1;
  v = ECDSAAcquireState(0);
  ASSERT_TRUE(ECDSASetStateParameters(v, &params, INTL_ECDSA_PARAMETERS));
  EXPECT_FALSE(ECDSASetStateParameters(v, bad.data(), INTL_ECDSA_PUBLIC_KEY));
  ECDSAReleaseState(v);
  const BYTE* rec = reinterpret_cast<const BYTE*>(&params);
  Bytes secret(INTL_ECDH_SECRET_SIZE);
  EXPECT_FALSE(ECDHCalculateSharedSecret(rec, rec + INTL_ECDSA_POINT_PART_OFFSET, d.data(), bad.data(), secret.data()));
  // The same call with the unchanged point succeeds, which shows that the refusal above was due to
  // the point and not to the other arguments.
  EXPECT_TRUE(ECDHCalculateSharedSecret(rec, rec + INTL_ECDSA_POINT_PART_OFFSET, d.data(), q.data(), secret.data()));
}

// The field widths differ on purpose of coverage: 521 bits is no multiple of 32, so its top word
// holds just 9 bits, and the Brainpool curve does not have the a = p - 3 of the three NIST curves.
INSTANTIATE_TEST_SUITE_P(Curves, AlgointlECDSACurves,
                         ::testing::Values(NID_X9_62_prime256v1, NID_secp384r1, NID_secp521r1, NID_brainpoolP320r1));

TEST(AlgointlAES, GCMInPartsMatchesOneShotAndDecryptGivesTheTag) {
  const Bytes key = FromHex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const Bytes iv = FromHex("cafebabefacedbaddecaf888");
  const Bytes aad = FromHex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  // 61 bytes are three full AES blocks and 13 bytes more, so the last block is a partial one.
  Bytes plain(61);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * 11);

  // Reference: one EVP pass.
  Bytes refCt(plain.size()), refTag(16);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key.data(), iv.data());
  // A null output buffer tells EVP that this input is additional data: it is authenticated but not
  // encrypted, and it has to come before the plaintext.
  EVP_EncryptUpdate(c, nullptr, &n, aad.data(), int(aad.size()));
  EVP_EncryptUpdate(c, refCt.data(), &n, plain.data(), int(plain.size()));
  EVP_EncryptFinal_ex(c, refTag.data(), &n);
  // The tag exists only after the final call. In GCM that call writes no further ciphertext.
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, refTag.data());
  EVP_CIPHER_CTX_free(c);

  IntlAESGCMParameters gp{iv.data(), iv.size(), aad.data(), aad.size()};
  for (int decrypt = 0; decrypt < 2; ++decrypt) {
    HANDLE h = AESAcquireState();
    // Each direction starts from the other's result and works in place, so data can be compared
    // with the reference afterwards.
    Bytes data = decrypt ? refCt : plain;
    ASSERT_TRUE(AESSetStateParameters(h, key.data(), 256));
    ASSERT_TRUE(AESSetStateParameters(h, &gp, INTL_AES_GCM_PARAMETERS));
    auto run = decrypt ? AESDecryptDataGCMMode : AESEncryptDataGCMMode;
    // The cut at 13 falls inside the first 16-byte block, so the second call, with the other 48
    // bytes, must carry on in the middle of a block.
    ASSERT_TRUE(run(data.data(), 13, h));
    ASSERT_TRUE(run(data.data() + 13, UINT(data.size() - 13), h));
    Bytes tag(16);
    // Decryption yields the tag through the getter and the test compares it itself. A caller that
    // decrypts has to do the same before relying on the plaintext.
    ASSERT_TRUE(AESGetStateParameters(h, tag.data(), INTL_AES_GCM_TAG));
    EXPECT_EQ(data, decrypt ? plain : refCt);
    EXPECT_EQ(tag, refTag);
    AESReleaseState(h);
  }
}

TEST(AlgointlKDF, PKCS12AndPBKDF2PublishedValues) {
  // PKCS#12 vectors in wide use (password "smeg" and "queeg"), and RFC 6070.
  struct Case {
    const char* pass;
    const char* salt;
    UINT iter;
    // The PKCS#12 purpose: 1 derives a key, 2 an IV and 3 a MAC key. It selects the entry point
    // called in the loop.
    int id;
    size_t len;
    const char* out;
  } cases[] = {
      {"smeg", "0a58cf64530d823f", 1, 1, 24, "8aaae6297b6cb04642ab5b077851284eb7128f1a2a7fbca3"},
      {"smeg", "0a58cf64530d823f", 1, 2, 8, "79993dfe048d3b76"},
      {"smeg", "3d83c0e4546ac140", 1, 3, 20, "8d967d88f6caa9d714800ab3d48051d63f73a312"},
      {"queeg", "05dec959acff72f7", 1000, 1, 24, "ed2034e36328830ff09df1e1a07dd357185dac0d4f9eb3d4"},
      {"queeg", "05dec959acff72f7", 1000, 2, 8, "11dedad7758d4860"},
  };
  for (const Case& cs : cases) {
    // The output is sized by the case, 24, 8 or 20 bytes, because the derive calls take no output
    // length.
    Bytes salt = FromHex(cs.salt), out(cs.len);
    const BYTE* pw = reinterpret_cast<const BYTE*>(cs.pass);
    UINT pl = UINT(strlen(cs.pass));
    BOOL ok = cs.id == 1   ? PKCS12PBKDFTDESDeriveKey(pw, pl, salt.data(), UINT(salt.size()), cs.iter, out.data())
              : cs.id == 2 ? PKCS12PBKDFTDESDeriveIV(pw, pl, salt.data(), UINT(salt.size()), cs.iter, out.data())
                           : PKCS12PBKDFSHA1DeriveHMACKey(pw, pl, salt.data(), UINT(salt.size()), cs.iter, out.data());
    ASSERT_TRUE(ok);
    EXPECT_EQ(out, FromHex(cs.out)) << cs.pass << " id " << cs.id;
  }
  Bytes key(INTL_PBKDF2I_KEY_SIZE);
  ASSERT_TRUE(PBKDF2IDeriveKey(reinterpret_cast<const BYTE*>("password"), 8, reinterpret_cast<const BYTE*>("salt"), 4,
                               4096, key.data()));
  EXPECT_EQ(key, FromHex("4b007901b765489abead49d926f721d065a429c1"));
  // 25 bytes need two SHA-1 blocks: the first gives 20 bytes and the second is cut to 5, so block
  // counting and truncation are both tested.
  Bytes longKey(25);
  ASSERT_TRUE(PBKDF2SHADeriveKey(reinterpret_cast<const BYTE*>("passwordPASSWORDpassword"), 24, 160,
                                 reinterpret_cast<const BYTE*>("saltSALTsaltSALTsaltSALTsaltSALTsalt"), 36, 4096, 25,
                                 longKey.data()));
  EXPECT_EQ(longKey, FromHex("3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"));
  // A password that is not UTF-8 is refused rather than guessed at.
  const BYTE bad[] = {0xff, 0x41};
  const BYTE oneSalt[1] = {7};
  Bytes derived(24);
  EXPECT_FALSE(PKCS12PBKDFTDESDeriveKey(bad, 2, oneSalt, 1, 1, derived.data()));
}

}  // namespace
