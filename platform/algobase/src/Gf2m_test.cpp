#include "Gf2m.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "CpuFeatures.h"

namespace ov {
namespace {

// a * b mod f one bit at a time: shift-and-add with a reduction per step.
std::vector<uint64_t> SlowMul(int m, const int k[3], const uint64_t* a, const uint64_t* b) {
  const int words = (m + 63) / 64;
  std::vector<uint64_t> acc(words + 1, 0), sh(a, a + words);
  sh.push_back(0);
  auto bit = [](const std::vector<uint64_t>& v, int i) { return (v[i >> 6] >> (i & 63)) & 1; };
  auto flip = [](std::vector<uint64_t>& v, int i) { v[i >> 6] ^= uint64_t(1) << (i & 63); };
  for (int i = 0; i < m; ++i) {
    if ((b[i >> 6] >> (i & 63)) & 1)
      for (int w = 0; w < words; ++w) acc[w] ^= sh[w];
    // sh *= x mod f
    for (int w = words; w > 0; --w) sh[w] = (sh[w] << 1) | (sh[w - 1] >> 63);
    sh[0] <<= 1;
    if (bit(sh, m)) {
      flip(sh, m);
      flip(sh, 0);
      for (int j = 0; j < 3; ++j)
        if (k[j]) flip(sh, k[j]);
    }
  }
  acc.resize(words);
  return acc;
}

struct Poly {
  int m, k[3];
};

// The vector forms a multiplier path takes: 0 portable, 1 carry-less at 128
// bits, 2 with the AVX-512 VPCLMULQDQ forms, 3 with the AVX2 ones.
ovalgo::AlgoPath FormsOf(int path) {
  return path < 2 ? ovalgo::AlgoPath::kPortable : path == 2 ? ovalgo::AlgoPath::kAvx512 : ovalgo::AlgoPath::kAvx2;
}

class Gf2mMultipliers : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    Gf2mField::UseCarrylessMultiply(GetParam() != 0);
    m_path = std::make_unique<ovalgo::PathScope>(FormsOf(GetParam()));
  }
  void TearDown() override {
    Gf2mField::UseCarrylessMultiply(true);
    m_path.reset();
  }

 private:
  std::unique_ptr<ovalgo::PathScope> m_path;
};

// The polynomials of the built-in curves (own code paths) and a few others
// (the general path, a whole-word degree among them).
TEST_P(Gf2mMultipliers, MatchesBitSerialProduct) {
  const Poly polys[] = {{163, {7, 6, 3}}, {167, {6, 0, 0}},  {173, {10, 2, 1}}, {179, {4, 2, 1}},
                        {191, {9, 0, 0}}, {233, {9, 4, 1}},  {257, {12, 0, 0}}, {307, {8, 4, 2}},
                        {367, {21, 0, 0}}, {431, {5, 3, 1}}, {128, {7, 2, 1}},  {239, {36, 0, 0}},
                        {409, {87, 0, 0}}, {571, {10, 5, 2}}};
  std::mt19937_64 gen(11);
  for (const Poly& p : polys) {
    Gf2mField f(p.m, p.k[0], p.k[1], p.k[2]);
    ASSERT_TRUE(f.Valid()) << p.m;
    const int words = f.Words(), sh = p.m & 63;
    for (int round = 0; round < 24; ++round) {
      Gf2mField::Element a = {0}, b = {0}, r;
      for (int w = 0; w < words; ++w) {
        // The first rounds use all ones, the densest carries of the folds.
        a[w] = round == 0 ? ~uint64_t(0) : gen();
        b[w] = round < 2 ? ~uint64_t(0) : gen();
      }
      if (sh) {
        a[words - 1] &= (uint64_t(1) << sh) - 1;
        b[words - 1] &= (uint64_t(1) << sh) - 1;
      }
      const std::vector<uint64_t> want = SlowMul(p.m, p.k, a, b), want2 = SlowMul(p.m, p.k, a, a);
      f.Mul(r, a, b);
      EXPECT_EQ(std::vector<uint64_t>(r, r + words), want) << p.m << " round " << round;
      f.Copy(r, a);
      f.Mul(r, r, b);  // the result over an operand
      EXPECT_EQ(std::vector<uint64_t>(r, r + words), want) << p.m << " round " << round;
      f.Sqr(r, a);
      EXPECT_EQ(std::vector<uint64_t>(r, r + words), want2) << p.m << " round " << round;
    }
  }
}

// Words above the degree (never in a field element, but the product is
// defined for them) give the same result on every path.
TEST(Gf2mField, UnreducedOperandsAgreeOnEveryPath) {
  std::mt19937_64 gen(5);
  for (const Poly& p : {Poly{257, {12, 0, 0}}, Poly{307, {8, 4, 2}}, Poly{163, {7, 6, 3}}}) {
    Gf2mField f(p.m, p.k[0], p.k[1], p.k[2]);
    for (int round = 0; round < 16; ++round) {
      Gf2mField::Element a = {0}, b = {0};
      for (int w = 0; w < f.Words(); ++w) {
        a[w] = gen();
        b[w] = gen();
      }
      if (round & 1) b[f.Words() - 1] &= 1;  // one operand reduced-looking
      std::vector<uint64_t> want;
      for (int path = 0; path < 4; ++path) {
        Gf2mField::UseCarrylessMultiply(path != 0);
        Gf2mField::Element r, s;
        {
          const ovalgo::PathScope forms(FormsOf(path));
          f.Mul(r, a, b);
          f.Sqr(s, a);
        }
        std::vector<uint64_t> got(r, r + f.Words());
        got.insert(got.end(), s, s + f.Words());
        if (path == 0)
          want = got;
        else
          EXPECT_EQ(got, want) << p.m << " path " << path << " round " << round;
      }
      Gf2mField::UseCarrylessMultiply(true);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Multipliers, Gf2mMultipliers, ::testing::Values(0, 1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return i.param == 0   ? "Portable"
                                  : i.param == 1 ? "Carryless"
                                  : i.param == 2 ? "Vpclmul"
                                                 : "Vpclmul256";
                         });

}  // namespace
}  // namespace ov
