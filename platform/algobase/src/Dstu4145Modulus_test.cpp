#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Dstu4145Curve.h"

namespace ov {
namespace {

// t mod N by shift-and-subtract, one bit at a time.
std::vector<uint64_t> SlowMod(const std::vector<uint64_t>& t, const uint64_t* N, int k) {
  std::vector<uint64_t> rem(k + 1, 0), n(N, N + k), diff(k + 1);
  n.push_back(0);
  for (int bit = 64 * static_cast<int>(t.size()) - 1; bit >= 0; --bit) {
    for (int i = k; i > 0; --i) rem[i] = (rem[i] << 1) | (rem[i - 1] >> 63);
    rem[0] = (rem[0] << 1) | ((t[bit >> 6] >> (bit & 63)) & 1);
    if (!bn::Sub(diff.data(), rem.data(), n.data(), k + 1)) rem = diff;
  }
  rem.resize(k);
  return rem;
}

// Reduction modulo each built-in order, for the lengths the callers pass
// (a random draw, a product, a long private key) and the edges N - 1, N, N + 1.
TEST(Dstu4145Modulus, MatchesBitSerialReduction) {
  std::mt19937_64 gen(5);
  size_t count;
  Dstu4145Curve::BuiltinCurves(&count);
  for (size_t c = 0; c < count; ++c) {
    auto curve = Dstu4145Curve::FromBuiltin(c);
    ASSERT_TRUE(curve);
    const int k = curve->NWords();
    const bn::Modulus& mod = curve->Order();
    for (int tWords : {k, k + 1, k + 2, 2 * k, Gf2mField::kMaxWords + 2}) {
      for (int round = 0; round < 12; ++round) {
        std::vector<uint64_t> t(tWords);
        for (auto& w : t) w = round == 0 ? ~uint64_t(0) : gen();
        if (round >= 1 && round <= 3) {
          // N - 1, N, N + 1 with the words above zero
          std::fill(t.begin(), t.end(), 0);
          std::copy(curve->N(), curve->N() + k, t.begin());
          t[0] += static_cast<uint64_t>(round - 2);
        }
        std::vector<uint64_t> r(k);
        bn::ModReduce(r.data(), t.data(), tWords, mod);
        EXPECT_EQ(r, SlowMod(t, curve->N(), k)) << c << " words " << tWords << " round " << round;
      }
    }
    std::vector<uint64_t> a(k), b(k), r(k), p(2 * k);
    for (int round = 0; round < 8; ++round) {
      for (int i = 0; i < k; ++i) {
        a[i] = gen();
        b[i] = gen();
      }
      bn::ModReduce(a.data(), a.data(), k, mod);
      bn::ModReduce(b.data(), b.data(), k, mod);
      bn::ModMul(r.data(), a.data(), b.data(), mod);
      bn::Mul(p.data(), a.data(), b.data(), k);
      EXPECT_EQ(r, SlowMod(p, curve->N(), k)) << c;
    }
  }
}

}  // namespace
}  // namespace ov
