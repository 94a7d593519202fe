#include "Ecdh.h"

#include <gtest/gtest.h>

#include "Dstu4145.h"
#include "VectorFile.h"

namespace ov {
namespace {

// The DER of SharedInfo, byte for byte, with and without a UKM.
TEST(Ecdh, SharedInfoEncoding) {
  const uint8_t ukm[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(ovtest::ToHex(Ecdh::SharedInfo(ukm, 8, 256)),
            "3025"
            "300F060B2A862402010101010101050500"
            "A00A04080102030405060708"
            "A20604040000" "0100");
  EXPECT_EQ(ovtest::ToHex(Ecdh::SharedInfo(nullptr, 0, 256)), "3019300F060B2A862402010101010101050500A20604040000" "0100");
}

// ZZ of the published key-agreement vector (cofactor 4 included), from both
// sides; plain mode differs from cofactor mode.
TEST(Ecdh, SharedSecretVector) {
  for (const auto& rec : ovtest::ReadRecords("dstu4145_sign.txt")) {
    if (!rec.Has("D2")) {
      rec.SkipAll();  // a signing record
      continue;
    }
    SCOPED_TRACE(rec.Where());
    size_t count;
    const auto* all = Dstu4145Curve::BuiltinCurves(&count);
    std::shared_ptr<const Dstu4145Curve> c;
    for (size_t i = 0; i < count; ++i)
      if (rec.Text("CURVE") == all[i].name) c = Dstu4145Curve::FromBuiltin(i);
    ASSERT_TRUE(c);
    auto scalar = [&](const char* field, Dstu4145::Scalar& k) {
      ovtest::Bytes be = ovtest::FromHex(std::string(rec.Text(field).size() % 2 ? "0" : "") + rec.Text(field));
      ovtest::Bytes le(be.rbegin(), be.rend());
      bn::FromBytes(k.w, c->NWords(), le.data(), le.size());
    };
    Dstu4145::Scalar d1, d2;
    scalar("D", d1);
    scalar("D2", d2);
    Dstu4145Curve::Point q1, q2;
    Dstu4145::PublicKey(*c, d1.w, q1);
    Dstu4145::PublicKey(*c, d2.w, q2);
    std::vector<uint8_t> z1, z2, plain;
    ASSERT_TRUE(Ecdh::SharedSecret(*c, d1.w, q2, true, z1));
    ASSERT_TRUE(Ecdh::SharedSecret(*c, d2.w, q1, true, z2));
    EXPECT_EQ(z1, z2);
    std::string zx = rec.Text("ZX");
    zx = std::string(2 * c->ElementBytes() - zx.size(), '0') + zx;
    EXPECT_EQ(ovtest::ToHex(z1), zx);
    ASSERT_TRUE(Ecdh::SharedSecret(*c, d1.w, q2, false, plain));
    EXPECT_NE(plain, z1);
    rec.Skip("ZY");  // only x enters ZZ; the full point is checked in Dstu4145_test
    rec.CheckAllUsed();
  }
}

}  // namespace
}  // namespace ov
