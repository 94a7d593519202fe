// The built-in curves and groups of the international parameter store
// against OpenSSL's named curves and its RFC 5114 groups.

#define OPENSSL_SUPPRESS_DEPRECATED  // DH_get_* name the RFC 5114 groups
#include <gtest/gtest.h>
#include <openssl/dh.h>
#include <openssl/ec.h>
#include <openssl/objects.h>

#include <string>

#include "providers/CSPIParametersData.h"

namespace {

// Textual form that the table strings must match exactly: BN_bn2hex writes upper-case digits in
// whole bytes, so 10 becomes "0A". The string it allocates is copied, then freed with
// OPENSSL_free.
std::string Hex(const BIGNUM* b) {
  char* s = BN_bn2hex(b);
  std::string r(s);
  OPENSSL_free(s);
  return r;
}

TEST(IntlConstants, CurvesAreOpenSSLsNamedCurves) {
  // Matched to g_StandardECDSACurves by index, so both must keep the same order.
  const char* const kNames[11] = {"prime192v1", "brainpoolP192r1", "secp224r1",       "brainpoolP224r1",
                                  "prime256v1", "brainpoolP256r1", "brainpoolP320r1", "secp384r1",
                                  "brainpoolP384r1", "brainpoolP512r1", "secp521r1"};
  for (int i = 0; i < 11; ++i) {
    const CSPIStandardCurve& c = g_StandardECDSACurves[i];
    int nid = OBJ_sn2nid(kNames[i]);
    char oid[64];
    // The last argument, 1, forces the dotted number instead of a name.
    OBJ_obj2txt(oid, sizeof(oid), OBJ_nid2obj(nid), 1);
    EXPECT_STREQ(c.pszOID, oid) << kNames[i];
    EC_GROUP* g = EC_GROUP_new_by_curve_name(nid);
    BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *x = BN_new(), *y = BN_new();
    // Coefficients come back reduced modulo p, so an a of -3 is compared as p - 3.
    EC_GROUP_get_curve(g, p, a, b, nullptr);
    EC_POINT_get_affine_coordinates(g, EC_GROUP_get0_generator(g), x, y, nullptr);
    EXPECT_EQ(c.pszP, Hex(p)) << kNames[i];
    EXPECT_EQ(c.pszA, Hex(a)) << kNames[i];
    EXPECT_EQ(c.pszB, Hex(b)) << kNames[i];
    EXPECT_EQ(c.pszGx, Hex(x)) << kNames[i];
    EXPECT_EQ(c.pszGy, Hex(y)) << kNames[i];
    EXPECT_EQ(c.pszN, Hex(EC_GROUP_get0_order(g))) << kNames[i];
    // Counts bits, not hex digits: secp521r1 gives 521, while its p prints as 132 digits.
    EXPECT_EQ(c.dwFieldBits, DWORD(BN_num_bits(p)));
    BN_free(p), BN_free(a), BN_free(b), BN_free(x), BN_free(y);
    EC_GROUP_free(g);
  }
}

TEST(IntlConstants, GroupsAreRFC5114s) {
  // Same order as g_StandardDSAGroups; each call returns a new DH that the loop frees.
  DH* (*groups[3])() = {DH_get_1024_160, DH_get_2048_224, DH_get_2048_256};
  for (int i = 0; i < 3; ++i) {
    DH* dh = groups[i]();
    const BIGNUM *p, *q, *g;
    // p, q and g still belong to dh, so they are read before DH_free and not freed themselves.
    DH_get0_pqg(dh, &p, &q, &g);
    const CSPIStandardDSA& d = g_StandardDSAGroups[i];
    EXPECT_EQ(d.pszP, Hex(p)) << i;
    EXPECT_EQ(d.pszQ, Hex(q)) << i;
    EXPECT_EQ(d.pszG, Hex(g)) << i;
    EXPECT_EQ(d.dwPBits, DWORD(BN_num_bits(p)));
    EXPECT_EQ(d.dwQBits, DWORD(BN_num_bits(q)));
    DH_free(dh);
  }
}

}  // namespace
