// Two-party ECDSA against OpenSSL: the signature two parties make verifies
// with the library (EVP over a named-curve key) and with `openssl pkeyutl`;
// a tampered message or a wrong share does not.

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "CoupleTestFlow.h"
#include "TempFolder.h"

using namespace coupletest;

namespace {

// The folder is a function-local static, so the first call creates it and later calls in the
// process share it.
std::string TempPath(const std::string& name) {
  static const ovtest::TempFolder s_folder("algointl_couple_");
  return s_folder.Path(name);
}

using ovtest::WriteFile;
int RunOpenssl(const std::string& cmd) { return ovtest::RunQuiet(cmd); }

// Reads `words` 32-bit words and returns a new BIGNUM that the caller must free or hand over. For
// 8 words the big-endian buffer is 32 bytes.
BIGNUM* Number(const uint8_t* field, uint32_t words) {
  Bytes be(words * 4);
  intl::BigEndianFromWords(field, words, be.data());
  return BN_bin2bn(be.data(), int(be.size()), nullptr);
}

// The public key record as an EVP key of the named curve.
EVP_PKEY* PublicKey(const char* curve, int nid, const Bytes& q, uint32_t words) {
  EC_GROUP* g = EC_GROUP_new_by_curve_name(nid);
  EC_POINT* pt = EC_POINT_new(g);
  // X starts at offset 0 and Y at offset 76 whatever the curve, so a short curve leaves a gap
  // between them; only `words` words of each are read.
  BIGNUM *x = Number(q.data(), words), *y = Number(q.data() + 76, words);
  EC_POINT_set_affine_coordinates(g, pt, x, y, nullptr);
  // An uncompressed point is one prefix byte and two coordinates. P-521 needs the longest, 66
  // bytes each (521 bits rounded up), which gives 133.
  unsigned char oct[1 + 2 * 66];
  size_t len = EC_POINT_point2oct(g, pt, POINT_CONVERSION_UNCOMPRESSED, oct, sizeof(oct), nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, curve, 0);
  // The builder keeps a pointer to `oct` rather than a copy, so the array must stay alive until
  // OSSL_PARAM_BLD_to_param has run.
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, oct, len);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  // A failure at either step comes back as null, which the test asserts on before using the key.
  if (EVP_PKEY_fromdata_init(ctx) <= 0 || EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) <= 0) key = nullptr;
  EVP_PKEY_CTX_free(ctx), OSSL_PARAM_free(params), OSSL_PARAM_BLD_free(bld);
  BN_free(x), BN_free(y), EC_POINT_free(pt), EC_GROUP_free(g);
  return key;
}

Bytes DerSignature(const Bytes& sig, uint32_t words) {
  ECDSA_SIG* es = ECDSA_SIG_new();
  // ECDSA_SIG_set0 takes ownership of both numbers. ECDSA_SIG_free releases them, so a BN_free
  // here would free them twice.
  ECDSA_SIG_set0(es, Number(sig.data(), words), Number(sig.data() + 76, words));
  unsigned char* der = nullptr;
  // With `der` null, i2d allocates the output itself; it is copied into `out` and then returned
  // with OPENSSL_free.
  int len = i2d_ECDSA_SIG(es, &der);
  Bytes out(der, der + len);
  OPENSSL_free(der), ECDSA_SIG_free(es);
  return out;
}

bool LibraryVerifies(EVP_PKEY* key, const Bytes& hash, const Bytes& der) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  // EVP_PKEY_verify gives 1 for a match, 0 for a mismatch and a negative value on error, so
  // comparing with 1 turns both failures into false.
  bool ok = ctx && EVP_PKEY_verify_init(ctx) > 0 &&
            EVP_PKEY_verify(ctx, der.data(), der.size(), hash.data(), hash.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

struct CurveCase {
  const char* curve;
  int nid;
  size_t hashSize;
};

class CoupleWithOpenSSL : public ::testing::TestWithParam<CurveCase> {};

TEST_P(CoupleWithOpenSSL, SignatureVerifiesInTheLibraryAndTheCommandLine) {
  const CurveCase& c = GetParam();
  ASSERT_FALSE(SharedRecord().empty());
  IntlECDSAParameters params = NamedCurve(c.nid);
  uint32_t words = intl::WordCount(intl::ECFieldBits(params));
  Bytes d1, q1, d2, q2, dx, qx, hash(c.hashSize);
  for (size_t i = 0; i < hash.size(); ++i) hash[i] = uint8_t(0xC0 ^ (i * 11));
  // The third pair belongs to neither party; its private part dx serves as the wrong share at the
  // end.
  ASSERT_TRUE(KeyPair(&params, d1, q1) && KeyPair(&params, d2, q2) && KeyPair(&params, dx, qx));
  // Each side combines its own private part with the other's public part. Both must reach the same
  // key, because the joint signature is checked against it.
  Bytes common = CommonKey(&params, d2, q1);
  ASSERT_EQ(common, CommonKey(&params, d1, q2));
  Exchange run;
  ASSERT_TRUE(Sign(&params, SharedRecord(), d1, d2, hash, run)) << "failed at step " << run.failedAt;
  Bytes der = DerSignature(run.signature, words);

  EVP_PKEY* key = PublicKey(c.curve, c.nid, common, words);
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(LibraryVerifies(key, hash, der));
  Bytes tampered = hash;
  // Changing the last byte counts because no hash here is longer than its curve order. ECDSA keeps
  // just the leftmost bits, so the tail of a longer hash could change unnoticed.
  tampered.back() ^= 0x80;
  EXPECT_FALSE(LibraryVerifies(key, tampered, der));

  std::string pubPath = TempPath(std::string(c.curve) + "_pub.pem"), hashPath = TempPath(std::string(c.curve) + "_hash"),
              badPath = TempPath(std::string(c.curve) + "_bad"), sigPath = TempPath(std::string(c.curve) + "_sig");
  FILE* f = fopen(pubPath.c_str(), "w");
  ASSERT_NE(f, nullptr);
  PEM_write_PUBKEY(f, key);
  fclose(f);
  WriteFile(hashPath, hash);
  WriteFile(badPath, tampered);
  WriteFile(sigPath, der);
  // Ends in "-in " so that each check appends its own input file. pkeyutl takes that input as the
  // finished hash and does not digest it again.
  const std::string verify = "openssl pkeyutl -verify -pubin -inkey " + pubPath + " -sigfile " + sigPath + " -in ";
  EXPECT_EQ(RunOpenssl(verify + hashPath), 0);
  EXPECT_NE(RunOpenssl(verify + badPath), 0);

  // The server signing with a share that is not its own.
  Exchange wrong;
  // Signing is expected to complete even with dx; the mismatch shows when the result is verified
  // against the key common to d1 and d2.
  ASSERT_TRUE(Sign(&params, SharedRecord(), d1, dx, hash, wrong));
  // Overwrites the good signature under the same path, so the `verify` command built above now
  // tests this one.
  WriteFile(sigPath, DerSignature(wrong.signature, words));
  EXPECT_NE(RunOpenssl(verify + hashPath), 0);
  EXPECT_FALSE(LibraryVerifies(key, hash, DerSignature(wrong.signature, words)));

  for (const std::string& p : {pubPath, hashPath, badPath, sigPath}) std::remove(p.c_str());
  EVP_PKEY_free(key);
}

// The curve name becomes the test name suffix, which googletest limits to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Curves, CoupleWithOpenSSL,
                         ::testing::Values(CurveCase{"prime256v1", NID_X9_62_prime256v1, 32},
                                           CurveCase{"secp384r1", NID_secp384r1, 48},
                                           CurveCase{"secp521r1", NID_secp521r1, 64},
                                           CurveCase{"brainpoolP256r1", NID_brainpoolP256r1, 32}),
                         [](const ::testing::TestParamInfo<CurveCase>& i) { return std::string(i.param.curve); });

}  // namespace
