// EC_KEY builds the named-curve public key in few lines.
#define OPENSSL_SUPPRESS_DEPRECATED
// algointl against the openssl command line as an independent peer:
// signatures verify there and back, CBC equals `openssl enc`, the PKCS#12
// derivation equals `openssl kdf`.

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CoupleTestFlow.h"
#include "TempFolder.h"
#include "VectorFile.h"
#include "algointl/AlgointlApi.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ctest runs every case in its own process at once: each has its own folder.
std::string TempPath(const std::string& name) {
  static const ovtest::TempFolder s_folder("algointl_");
  return s_folder.Path(name);
}

using ovtest::ReadFile;
using ovtest::WriteFile;
int RunOpenssl(const std::string& cmd) { return ovtest::RunQuiet(cmd); }

HANDLE s_hGenerator = reinterpret_cast<HANDLE>(0x1);

// Turns a field of `words` 32-bit words into a new BIGNUM by way of a big-endian buffer. The
// caller owns the result unless a set0 call takes it.
BIGNUM* Number(const uint8_t* field, uint32_t words) {
  Bytes be(words * 4);
  intl::BigEndianFromWords(field, words, be.data());
  return BN_bin2bn(be.data(), int(be.size()), nullptr);
}

class ECDSAWithOpenSSL : public ::testing::TestWithParam<const char*> {};

// Our signature verifies with `openssl pkeyutl`, and openssl's verifies here.
TEST_P(ECDSAWithOpenSSL, SignaturesVerifyBothWays) {
  // The parameter is an OpenSSL short name. It gives the NID here and is also pasted into the
  // genpkey option and the file names, so it must be spelled as the command line expects.
  int nid = OBJ_sn2nid(GetParam());
  ASSERT_NE(nid, NID_undef);
  EC_GROUP* g = EC_GROUP_new_by_curve_name(nid);
  IntlECDSAParameters params = coupletest::CurveRecord(g, 256);
  uint32_t w = intl::WordCount(intl::ECFieldBits(params));
  Bytes d, q, sig, hash(32);
  // A fixed pattern from 0xA0 to 0xBF, so a failure can be repeated with the same hash.
  for (size_t i = 0; i < hash.size(); ++i) hash[i] = uint8_t(0xA0 + i);
  uint32_t hashLength = 32;
  ASSERT_TRUE(coupletest::SignWithNewKey(params, hash, hashLength, d, q, sig));

  // The public key as a named-curve SubjectPublicKeyInfo.
  EC_POINT* pt = EC_POINT_new(g);
  // Coordinates lie 76 bytes apart in the key record for each curve size, and r and s are laid out
  // the same way in the signature record.
  BIGNUM *x = Number(q.data(), w), *y = Number(q.data() + 76, w);
  EC_POINT_set_affine_coordinates(g, pt, x, y, nullptr);
  EC_KEY* ek = EC_KEY_new_by_curve_name(nid);
  EC_KEY_set_public_key(ek, pt);
  EVP_PKEY* pkey = EVP_PKEY_new();
  // The EVP key takes over `ek`, so freeing `pkey` at the end frees both. The point was copied
  // into `ek`, which is why `pt` is still freed separately.
  EVP_PKEY_assign_EC_KEY(pkey, ek);
  std::string pubPath = TempPath(std::string(GetParam()) + "_pub.pem");
  FILE* f = fopen(pubPath.c_str(), "w");
  PEM_write_PUBKEY(f, pkey);
  // Closing flushes the PEM to disk; the command line reads the file next.
  fclose(f);
  ECDSA_SIG* es = ECDSA_SIG_new();
  // Ownership of r and s passes to `es`, so they do not appear among the BN_free calls at the end.
  ECDSA_SIG_set0(es, Number(sig.data(), w), Number(sig.data() + 76, w));
  unsigned char* der = nullptr;
  int derLen = i2d_ECDSA_SIG(es, &der);
  std::string hashPath = TempPath("hash.bin"), sigPath = TempPath(std::string(GetParam()) + "_sig.der");
  WriteFile(hashPath, hash);
  WriteFile(sigPath, Bytes(der, der + derLen));
  EXPECT_EQ(RunOpenssl("openssl pkeyutl -verify -pubin -inkey " + pubPath + " -in " + hashPath + " -sigfile " + sigPath), 0);
  // The first byte is used because ECDSA drops the tail of a hash longer than the curve order:
  // with a 192-bit curve just the first 24 of the 32 bytes count, and a change in the last 8 would
  // still verify.
  hash[0] ^= 1;
  WriteFile(hashPath, hash);
  EXPECT_NE(RunOpenssl("openssl pkeyutl -verify -pubin -inkey " + pubPath + " -in " + hashPath + " -sigfile " + sigPath), 0);

  // The reverse: openssl's key and signature, verified here.
  std::string keyPath = TempPath(std::string(GetParam()) + "_key.pem"), pub2 = TempPath("pub2.der");
  ASSERT_EQ(RunOpenssl("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:" + std::string(GetParam()) + " -out " +
                keyPath),
            0);
  // hashPath still holds the altered hash, and so does `hash` in memory. The check below passes
  // that same array, so file and array must stay in step.
  ASSERT_EQ(RunOpenssl("openssl pkeyutl -sign -inkey " + keyPath + " -in " + hashPath + " -out " + sigPath), 0);
  ASSERT_EQ(RunOpenssl("openssl pkey -in " + keyPath + " -pubout -outform DER -out " + pub2), 0);
  Bytes pubDer = ReadFile(pub2), sigDer = ReadFile(sigPath);
  // d2i moves the pointer it is given past the parsed bytes, hence a separate variable.
  const unsigned char* pp = pubDer.data();
  EVP_PKEY* theirs = d2i_PUBKEY(nullptr, &pp, long(pubDer.size()));
  ASSERT_NE(theirs, nullptr);
  BIGNUM *tx = nullptr, *ty = nullptr;
  // With a null target the call allocates a new number, so tx and ty are freed at the end.
  EVP_PKEY_get_bn_param(theirs, "qx", &tx);
  EVP_PKEY_get_bn_param(theirs, "qy", &ty);
  ASSERT_TRUE(tx && ty);
  // Two 76-byte fields, 152 bytes in all, zeroed at the start; a curve smaller than the field
  // fills only the front of each.
  Bytes theirQ(152);
  // BN_num_bytes leaves out leading zero bytes, so a coordinate, r or s may come out shorter than
  // the curve size, such as 31 bytes on a 256-bit curve. The true byte count and the full word
  // count `w` are therefore both passed on.
  auto put = [&](const BIGNUM* n, uint8_t* field) {
    Bytes be(size_t(BN_num_bytes(n)));
    BN_bn2bin(n, be.data());
    intl::WordsFromBigEndian(be.data(), be.size(), w, field);
  };
  put(tx, theirQ.data());
  put(ty, theirQ.data() + 76);
  const unsigned char* sp = sigDer.data();
  ECDSA_SIG* ts = d2i_ECDSA_SIG(nullptr, &sp, long(sigDer.size()));
  ASSERT_NE(ts, nullptr);
  Bytes theirSig(152);
  // The get0 calls lend pointers that `ts` still owns: `ts` must outlive them and they are not
  // freed.
  put(ECDSA_SIG_get0_r(ts), theirSig.data());
  put(ECDSA_SIG_get0_s(ts), theirSig.data() + 76);
  HANDLE v = ECDSAAcquireState(0);
  ASSERT_TRUE(ECDSASetStateParameters(v, &params, INTL_ECDSA_PARAMETERS));
  ASSERT_TRUE(ECDSASetStateParameters(v, theirQ.data(), INTL_ECDSA_PUBLIC_KEY));
  ASSERT_TRUE(ECDSASetStateParameters(v, theirSig.data(), INTL_ECDSA_SIGNATURE));
  // The hash is handed over as a bare pointer, so its length of 32 bytes is set as a parameter of
  // its own, before the hash.
  ASSERT_TRUE(ECDSASetStateParameters(v, &hashLength, INTL_ECDSA_HASH_LENGTH));
  ASSERT_TRUE(ECDSASetStateParameters(v, hash.data(), INTL_ECDSA_HASH));
  EXPECT_TRUE(ECDSAVerifySignature(v));
  ECDSAReleaseState(v);

  ECDSA_SIG_free(ts), ECDSA_SIG_free(es), OPENSSL_free(der), EVP_PKEY_free(theirs), EVP_PKEY_free(pkey);
  BN_free(tx), BN_free(ty), BN_free(x), BN_free(y), EC_POINT_free(pt), EC_GROUP_free(g);
}

INSTANTIATE_TEST_SUITE_P(BuiltInCurves, ECDSAWithOpenSSL,
                         ::testing::Values("prime192v1", "brainpoolP192r1", "secp224r1", "brainpoolP224r1",
                                           "prime256v1", "brainpoolP256r1", "brainpoolP320r1", "secp384r1",
                                           "brainpoolP384r1", "brainpoolP512r1", "secp521r1"));

// CBC without padding equals `openssl enc -nopad` for each cipher.
TEST(CipherWithOpenSSL, CBCEqualsOpensslEnc) {
  // The sizes also choose the branch below: a 16-byte block means AES, a 24-byte key means TDEA,
  // and what is left is RC2. A new row needs a pair of sizes that keeps this choice unique.
  struct Case {
    const char* name;
    size_t key, block;
  } cases[] = {{"aes-256-cbc", 32, 16}, {"des-ede3-cbc", 24, 8}, {"rc2-cbc", 16, 8}};
  for (const Case& c : cases) {
    // Four whole blocks, 64 bytes for AES and 32 for the others. With -nopad the input must be a
    // multiple of the block, and the output has the same length.
    Bytes key(c.key), iv(c.block), data(c.block * 4);
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(i * 13 + 1);
    for (size_t i = 0; i < iv.size(); ++i) iv[i] = uint8_t(i * 5);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
    std::string in = TempPath("plain.bin"), out = TempPath("cipher.bin");
    WriteFile(in, data);
    std::string cmd = "openssl enc -" + std::string(c.name) + " -nopad -K " + ovtest::ToHex(key) + " -iv " +
                      ovtest::ToHex(iv) + " -in " + in + " -out " + out;
    // RC2 lives in OpenSSL's legacy provider. Naming one provider stops the default one from
    // loading by itself, so both are named.
    if (std::string(c.name) == "rc2-cbc") cmd += " -provider legacy -provider default";
    ASSERT_EQ(RunOpenssl(cmd), 0) << c.name;
    Bytes expected = ReadFile(out), ours = data;
    HANDLE h = nullptr;
    BOOL ok = FALSE;
    if (c.block == 16) {
      h = AESAcquireState();
      // AES gets its four blocks in two calls of two, the second starting at byte 32. The result
      // equals the one-pass output of openssl only if the state carries the last ciphertext block
      // from the first call to the second.
      ok = AESSetStateParameters(h, key.data(), 256) && AESSetStateParameters(h, iv.data(), INTL_AES_IV) &&
           AESEncryptDataCBCMode(ours.data(), 2, h) && AESEncryptDataCBCMode(ours.data() + 32, 2, h);
      AESReleaseState(h);
    } else if (c.key == 24) {
      h = TDEAAcquireState();
      ok = TDEASetStateParameters(h, key.data(), INTL_TDEA_KEY) && TDEASetStateParameters(h, iv.data(), INTL_TDEA_IV) &&
           TDEAEncryptDataCBCMode(ours.data(), 4, h);
      TDEAReleaseState(h);
    } else {
      // The effective bits shape the RC2 key schedule apart from the key length. 128 bits for a
      // 16-byte key is what rc2-cbc uses in openssl; another value would give different ciphertext
      // from the same key.
      uint32_t len = 16, bits = 128;
      h = RC2AcquireState();
      ok = RC2SetStateParameters(h, &bits, INTL_RC2_EFFECTIVE_BITS) && RC2SetStateParameters(h, &len, INTL_RC2_KEY_LENGTH) &&
           RC2SetStateParameters(h, key.data(), INTL_RC2_KEY) && RC2SetStateParameters(h, iv.data(), INTL_RC2_IV) &&
           RC2EncryptDataCBCMode(ours.data(), 4, h);
      RC2ReleaseState(h);
    }
    ASSERT_TRUE(ok) << c.name;
    EXPECT_EQ(ours, expected) << c.name;
  }
}

// The PKCS#12 derivation with every diversifier equals `openssl kdf`.
TEST(KDFWithOpenSSL, PKCS12EqualsOpensslKdf) {
  const Bytes salt = ovtest::FromHex("0102030405060708");
  const char* password = "Ключ";  // UTF-8; the BMPString is formed inside
  // U+041A U+043B U+044E U+0447 and the terminator.
  const std::string bmp = "041a043b044e04470000";
  for (int id = 1; id <= 3; ++id) {
    // The ids are those of PKCS#12: 1 makes a cipher key, 2 an IV, 3 a MAC key. Hence 24 bytes for
    // the triple DES key, 8 for its IV and 20 for the SHA-1 HMAC key.
    size_t len = id == 2 ? 8 : id == 1 ? 24 : 20;
    std::string out = TempPath("kdf.txt");
    // Run through std::system with its output redirected, because the derived bytes are printed as
    // text and have to be read back.
    ASSERT_EQ(std::system(("openssl kdf -keylen " + std::to_string(len) +
                           " -kdfopt digest:SHA1 -kdfopt hexpass:" + bmp + " -kdfopt hexsalt:0102030405060708" +
                           " -kdfopt iter:2000 -kdfopt id:" + std::to_string(id) + " PKCS12KDF > " + out)
                              .c_str()),
              0);
    std::ifstream f(out);
    std::string text((std::istreambuf_iterator<char>(f)), {});
    std::string hex;
    // The command prints bytes as hex pairs with separators; keeping the hex digits alone drops
    // the colons and the line end.
    for (char ch : text)
      if (isxdigit(static_cast<unsigned char>(ch))) hex += ch;
    Bytes ours(len);
    const BYTE* pw = reinterpret_cast<const BYTE*>(password);
    // Counts UTF-8 bytes without the terminator: four Cyrillic letters of two bytes each make 8,
    // whereas the hexpass above is 10 bytes.
    UINT pl = UINT(strlen(password));
    BOOL ok = id == 1   ? PKCS12PBKDFTDESDeriveKey(pw, pl, salt.data(), 8, 2000, ours.data())
              : id == 2 ? PKCS12PBKDFTDESDeriveIV(pw, pl, salt.data(), 8, 2000, ours.data())
                        : PKCS12PBKDFSHA1DeriveHMACKey(pw, pl, salt.data(), 8, 2000, ours.data());
    ASSERT_TRUE(ok);
    EXPECT_EQ(ours, ovtest::FromHex(hex)) << "id " << id;
  }
}

}  // namespace

namespace {

// An RSA key of ours as PEM, through OpenSSL's parameter builder.
std::string WriteRSAKey(const Bytes& priv, const std::string& name) {
  // Pairs by index with the eight fields of the private key record, so the order here must follow
  // the record: modulus, exponents, primes, CRT values.
  static const char* const kNames[8] = {"n", "e", "d", "rsa-factor1", "rsa-factor2", "rsa-exponent1", "rsa-exponent2",
                                        "rsa-coefficient1"};
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  std::vector<BIGNUM*> numbers;
  for (int i = 0; i < 8; ++i) {
    // Each field has a fixed size and starts with a 32-bit word count; the number itself follows
    // at offset 4.
    const uint8_t* field = priv.data() + i * INTL_RSA_FIELD_SIZE;
    numbers.push_back(Number(field + 4, intl::ReadU32(field)));
    OSSL_PARAM_BLD_push_BN(bld, kNames[i], numbers.back());
  }
  // The builder refers to the pushed numbers until this call, so they are collected in `numbers`
  // and freed only at the end.
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params);
  std::string path = TempPath(name);
  FILE* f = fopen(path.c_str(), "w");
  // A null cipher writes the key unencrypted, so the openssl commands ask for no passphrase.
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  fclose(f);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  for (BIGNUM* b : numbers) BN_free(b);
  return path;
}

// PKCS#1 v1.5 and PSS signatures of ours verify with `openssl dgst`, and
// openssl's signatures with our key verify here.
TEST(RSAWithOpenSSL, PKCS1AndPSSBothWays) {
  IntlRSAParameters p{2048, 256};
  Bytes priv(INTL_RSA_PRIVATE_KEY_SIZE);
  HANDLE g = RSAAcquireState(0);
  ASSERT_TRUE(RSASetStateParameters(g, &p, INTL_RSA_PARAMETERS));
  ASSERT_TRUE(RSASetStateParameters(g, &s_hGenerator, INTL_RSA_GENERATOR));
  ASSERT_TRUE(RSAGenerateParameters(g, INTL_RSA_GENERATE_KEY_PAIR));
  // This one record feeds both sides: WriteRSAKey exports it for openssl, and the loop loads it
  // again for signing and verifying.
  ASSERT_TRUE(RSAGetStateParameters(g, priv.data(), INTL_RSA_PRIVATE_KEY));
  RSAReleaseState(g);
  std::string keyPath = WriteRSAKey(priv, "rsa.pem"), pubPath = TempPath("rsa_pub.pem");
  ASSERT_EQ(RunOpenssl("openssl pkey -in " + keyPath + " -pubout -out " + pubPath), 0);
  const Bytes message = {'s', 'i', 'g', 'n', 'e', 'd', ' ', 'd', 'a', 't', 'a'};
  std::string msgPath = TempPath("rsa_msg.bin"), sigPath = TempPath("rsa_sig.bin");
  WriteFile(msgPath, message);
  Bytes hash(32);
  unsigned int n = 0;
  // Our side signs a ready hash, while `openssl dgst` reads the message and hashes it itself. Both
  // must start from the same bytes with SHA-256.
  EVP_Digest(message.data(), message.size(), hash.data(), &n, EVP_sha256(), nullptr);
  for (uint32_t scheme : {uint32_t(INTL_RSA_SCHEME_PKCS1), uint32_t(INTL_RSA_SCHEME_PSS)}) {
    // A salt length of -1 means as long as the digest, 32 bytes for SHA-256. The same options go
    // to the verifying and the signing command.
    std::string opts = scheme == INTL_RSA_SCHEME_PSS ? " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:-1" : "";
    HANDLE h = RSAAcquireState(0);
    Bytes sig(INTL_RSA_SIGNATURE_SIZE);
    ASSERT_TRUE(RSASetStateParameters(h, &p, INTL_RSA_PARAMETERS));
    ASSERT_TRUE(RSASetStateParameters(h, &scheme, INTL_RSA_SCHEME));
    ASSERT_TRUE(RSASetStateParameters(h, priv.data(), INTL_RSA_PRIVATE_KEY));
    ASSERT_TRUE(RSASetStateParameters(h, hash.data(), INTL_RSA_HASH));
    ASSERT_TRUE(RSASignHash(h));
    ASSERT_TRUE(RSAGetStateParameters(h, sig.data(), INTL_RSA_SIGNATURE));
    // An RSA signature is as long as the modulus, 2048 / 8 = 256 bytes. BN_bn2binpad fills up with
    // zeros in front, so a value of 255 bytes still makes a file of 256.
    Bytes raw(256);
    BIGNUM* s = Number(sig.data() + 4, intl::ReadU32(sig.data()));
    BN_bn2binpad(s, raw.data(), 256);
    BN_free(s);
    WriteFile(sigPath, raw);
    EXPECT_EQ(RunOpenssl("openssl dgst -sha256 -verify " + pubPath + opts + " -signature " + sigPath + " " + msgPath), 0)
        << scheme;
    // openssl signs; we verify.
    ASSERT_EQ(RunOpenssl("openssl dgst -sha256 -sign " + keyPath + opts + " -out " + sigPath + " " + msgPath), 0);
    // openssl has just overwritten sigPath, so these are its bytes and not ours.
    Bytes theirs = ReadFile(sigPath);
    BIGNUM* t = BN_bin2bn(theirs.data(), int(theirs.size()), nullptr);
    Bytes field(INTL_RSA_FIELD_SIZE);
    Bytes be(size_t(BN_num_bytes(t)));
    BN_bn2bin(t, be.data());
    BN_free(t);
    // WordCount takes bits, so a 256-byte signature is passed as 2048. The count goes in front of
    // the words, in the same layout that Number reads above.
    uint32_t words = intl::WordCount(uint32_t(be.size() * 8));
    intl::WriteU32(field.data(), words);
    intl::WordsFromBigEndian(be.data(), be.size(), words, field.data() + 4);
    // The private record serves as the public key too, since n and e are its first two fields.
    // Scheme and hash remain in the state from signing; only the key and the signature are
    // replaced.
    ASSERT_TRUE(RSASetStateParameters(h, priv.data(), INTL_RSA_PUBLIC_KEY));
    ASSERT_TRUE(RSASetStateParameters(h, field.data(), INTL_RSA_SIGNATURE));
    EXPECT_TRUE(RSAVerifySignature(h)) << scheme;
    RSAReleaseState(h);
  }
}

}  // namespace
