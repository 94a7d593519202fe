#include "Dstu4145.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "Ecdh.h"
#include "Dstu4145Curves.h"
#include "VectorFile.h"

namespace ov {
namespace {

using ovtest::Bytes;
using Point = Dstu4145Curve::Point;

// Big-endian hex number -> little-endian words.
void HexWords(const std::string& hex, uint64_t* w, int n) {
  Bytes be = ovtest::FromHex((hex.size() % 2 ? "0" : "") + hex);
  Bytes le(be.rbegin(), be.rend());
  bn::FromBytes(w, n, le.data(), le.size());
  ASSERT_LE(le.size(), static_cast<size_t>(8 * n)) << hex;
}

Bytes HexLE(const std::string& hex) {
  Bytes be = ovtest::FromHex((hex.size() % 2 ? "0" : "") + hex);
  return Bytes(be.rbegin(), be.rend());
}

std::string WordsHex(const uint64_t* w, int n) {
  uint8_t le[8 * 24];
  bn::ToBytes(le, 8 * n, w, n);
  Bytes be(le, le + 8 * n);
  std::reverse(be.begin(), be.end());
  std::string h = ovtest::ToHex(be);
  size_t z = h.find_first_not_of('0');
  return z == std::string::npos ? "0" : h.substr(z);
}

std::string Norm(std::string h) {
  for (auto& c : h) c = static_cast<char>(toupper(c));
  size_t z = h.find_first_not_of('0');
  return z == std::string::npos ? "0" : h.substr(z);
}

void ParsePoly(const std::string& poly, int k[3]) {
  uint32_t terms[3];
  ovtest::PolynomialTerms(poly, terms);
  for (int i = 0; i < 3; ++i) k[i] = static_cast<int>(terms[i]);
}

class DeterministicRandom {
 public:
  explicit DeterministicRandom(uint32_t seed) : m_gen(seed) {}
  Dstu4145::RandomFn Fn() {
    return [this](uint8_t* out, size_t len) {
      for (size_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(m_gen());
      return true;
    };
  }
 private:
  std::mt19937 m_gen;
};

std::shared_ptr<const Dstu4145Curve> CurveByName(const std::string& name) {
  size_t count;
  const auto* all = Dstu4145Curve::BuiltinCurves(&count);
  for (size_t i = 0; i < count; ++i)
    if (name == all[i].name) return Dstu4145Curve::FromBuiltin(i);
  return nullptr;
}

// Both multipliers, so that a divergence between them shows up in every test.
class BothMultipliers : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam() && !Gf2mField::HasCarrylessMultiply()) GTEST_SKIP() << "no carry-less multiply";
    Gf2mField::UseCarrylessMultiply(GetParam());
  }
  void TearDown() override { Gf2mField::UseCarrylessMultiply(true); }
};

TEST_P(BothMultipliers, FieldIdentities) {
  std::mt19937_64 gen(7);
  size_t count;
  const auto* all = Dstu4145Curve::BuiltinCurves(&count);
  for (size_t i = 0; i < count; ++i) {
    if (all[i].onb) continue;
    Gf2mField f(all[i].m, all[i].k1, all[i].k2, all[i].k3);
    ASSERT_TRUE(f.Valid() && f.IsIrreducible()) << all[i].name;
    for (int round = 0; round < 8; ++round) {
      Gf2mField::Element a = {0}, b = {0}, c = {0}, t1, t2, t3, one;
      for (int w = 0; w < f.Words(); ++w) { a[w] = gen(); b[w] = gen(); c[w] = gen(); }
      const int sh = f.Degree() % 64;
      a[f.Words() - 1] &= (uint64_t(1) << sh) - 1;
      b[f.Words() - 1] &= (uint64_t(1) << sh) - 1;
      c[f.Words() - 1] &= (uint64_t(1) << sh) - 1;
      // (a + b) c = ac + bc, a^2 = a a, a a^-1 = 1, sqrt(a)^2 = a
      f.Add(t1, a, b);
      f.Mul(t1, t1, c);
      f.Mul(t2, a, c);
      f.Mul(t3, b, c);
      f.Add(t2, t2, t3);
      EXPECT_TRUE(f.Equal(t1, t2)) << all[i].name;
      f.Sqr(t1, a);
      f.Mul(t2, a, a);
      EXPECT_TRUE(f.Equal(t1, t2));
      f.Inv(t1, a);
      f.Mul(t2, t1, a);
      f.One(one);
      EXPECT_TRUE(f.Equal(t2, one));
      f.Sqrt(t1, a);
      f.Sqr(t2, t1);
      EXPECT_TRUE(f.Equal(t2, a));
      // Tr(a) = a + a^2 + ... + a^(2^(m-1)); half-trace solves z^2 + z = a.
      f.Copy(t1, a);
      f.Copy(t2, a);
      for (int k = 1; k < f.Degree(); ++k) { f.Sqr(t2, t2); f.Add(t1, t1, t2); }
      EXPECT_EQ(t1[0], static_cast<uint64_t>(f.Trace(a)));
      if (f.Trace(a) == 0) {
        f.HalfTrace(t1, a);
        f.Sqr(t2, t1);
        f.Add(t2, t2, t1);
        EXPECT_TRUE(f.Equal(t2, a));
      }
    }
  }
}

// The fixed-base table method against the ladder, for random and edge
// scalars (1, 2, N - 1, N - 2) on every curve.
TEST(Dstu4145Curve, BaseTableMatchesLadder) {
  size_t count;
  Dstu4145Curve::BuiltinCurves(&count);
  DeterministicRandom rnd(9);
  for (size_t i = 0; i < count; ++i) {
    auto c = Dstu4145Curve::FromBuiltin(i);
    ASSERT_TRUE(c);
    std::vector<Dstu4145::Scalar> ks(8);
    ks[0].w[0] = 1;
    ks[1].w[0] = 2;
    uint64_t one[Gf2mField::kMaxWords + 1] = {1}, two[Gf2mField::kMaxWords + 1] = {2};
    bn::Sub(ks[2].w, c->N(), one, c->NWords());
    bn::Sub(ks[3].w, c->N(), two, c->NWords());
    for (size_t j = 4; j < ks.size(); ++j) ASSERT_TRUE(Dstu4145::RandomScalar(*c, rnd.Fn(), ks[j].w));
    for (const auto& k : ks) {
      Point a, b;
      c->MulBase(a, k.w);
      c->MulSecret(b, c->Base(), k.w);
      ASSERT_FALSE(a.infinity);
      EXPECT_TRUE(c->Field().Equal(a.x, b.x) && c->Field().Equal(a.y, b.y)) << i;
    }
  }
}

// Every curve of the table: the record's values, the built-in entry, the
// compressed base point, and a key / sign / verify round trip.
TEST_P(BothMultipliers, CurveVectors) {
  DeterministicRandom rnd(1);
  for (const auto& rec : ovtest::ReadRecords("dstu4145_curves.txt")) {
    SCOPED_TRACE(rec.Where());
    const std::string name = rec.Text("NAME");
    const bool onb = rec.Text("BASIS") == "ONB";
    Dstu4145Curve::Description d;
    d.m = static_cast<int>(rec.Number("M"));
    if (!onb) {
      ParsePoly(rec.Text("FIELD_POLY"), d.k);
    } else {
      rec.Skip("FIELD_POLY");
    }
    d.a = static_cast<int>(rec.Number("A"));
    d.b = HexLE(rec.Text("B"));
    d.n = HexLE(rec.Text("N"));
    if (rec.Has("COFACTOR")) d.cofactor = static_cast<uint32_t>(rec.Number("COFACTOR"));
    d.basePoint = HexLE(rec.Text("P_COMPRESSED"));
    rec.Skip("DER_PARAMS_LE");  // ASN.1 encodings belong to the formats library
    rec.Skip("DER_PARAMS_BE");
    Dstu4145Curve::Error err;
    auto c = Dstu4145Curve::Create(d, &err);
    ASSERT_TRUE(c) << name << " error " << static_cast<int>(err);
    if (!d.cofactor) {
      EXPECT_EQ(c->Cofactor(), c->A() ? 2u : 4u);
    }
    uint64_t ext[Gf2mField::kMaxWords];
    c->ToExternal(ext, c->Base().x);
    EXPECT_EQ(WordsHex(ext, c->Words()), Norm(rec.Text("PX")));
    c->ToExternal(ext, c->Base().y);
    EXPECT_EQ(WordsHex(ext, c->Words()), Norm(rec.Text("PY")));
    // N P = O and (N - 1) P = -P; the built-in entry is the same curve.
    Point np, nm1p, negp;
    c->MulPublic(np, c->Base(), c->N(), c->NWords());
    EXPECT_TRUE(np.infinity);
    Dstu4145::Scalar nm1;
    const uint64_t one[Gf2mField::kMaxWords + 1] = {1};
    bn::Sub(nm1.w, c->N(), one, c->NWords());
    c->MulSecret(nm1p, c->Base(), nm1.w);
    c->Negate(negp, c->Base());
    EXPECT_TRUE(c->Field().Equal(nm1p.x, negp.x) && c->Field().Equal(nm1p.y, negp.y));
    auto builtin = CurveByName(name);
    ASSERT_TRUE(builtin);
    EXPECT_EQ(builtin.get(), c.get()) << "built-in differs from the record";
    size_t count;
    const auto* all = Dstu4145Curve::BuiltinCurves(&count);
    bool oidFound = false;
    for (size_t i = 0; i < count; ++i) oidFound |= rec.Text("OID") == all[i].oid && name == all[i].name;
    EXPECT_TRUE(oidFound);

    Dstu4145::Scalar dkey, r, s;
    ASSERT_TRUE(Dstu4145::RandomScalar(*c, rnd.Fn(), dkey.w));
    Point q;
    Dstu4145::PublicKey(*c, dkey.w, q);
    uint8_t pub[76], sig[160];
    Dstu4145::EncodePublicKey(*c, q, pub, sizeof(pub));
    Point q2;
    ASSERT_TRUE(Dstu4145::DecodePublicKey(*c, pub, sizeof(pub), q2));
    EXPECT_TRUE(c->Field().Equal(q.x, q2.x) && c->Field().Equal(q.y, q2.y));
    uint8_t hash[32];
    for (int i = 0; i < 32; ++i) hash[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_TRUE(Dstu4145::Sign(*c, dkey.w, hash, 32, rnd.Fn(), r.w, s.w));
    Dstu4145::EncodeSignature(*c, r.w, s.w, sig);
    Dstu4145::Scalar r2, s2;
    ASSERT_TRUE(Dstu4145::DecodeSignature(*c, sig, 2 * c->ScalarBytes(), r2.w, s2.w));
    EXPECT_TRUE(Dstu4145::Verify(*c, q2, hash, 32, r2.w, s2.w));
    hash[0] ^= 1;
    EXPECT_FALSE(Dstu4145::Verify(*c, q2, hash, 32, r2.w, s2.w));
    rec.CheckAllUsed();
  }
}

// The standard's worked examples (every intermediate value) and library
// vectors: keys, the signature from the given random value, verification.
TEST_P(BothMultipliers, SignVectors) {
  for (const auto& rec : ovtest::ReadRecords("dstu4145_sign.txt")) {
    SCOPED_TRACE(rec.Where());
    std::shared_ptr<const Dstu4145Curve> c;
    if (rec.Has("CURVE")) {
      c = CurveByName(rec.Text("CURVE"));
    } else {
      Dstu4145Curve::Description d;
      d.m = static_cast<int>(rec.Number("M"));
      if (rec.Text("BASIS") == "PB") ParsePoly(rec.Text("FIELD_POLY"), d.k);
      d.a = static_cast<int>(rec.Number("A"));
      d.b = HexLE(rec.Text("B"));
      d.n = HexLE(rec.Text("N"));
      // Build the compressed base point from the given coordinates.
      Dstu4145Curve::Description probe = d;
      size_t count;
      const auto* all = Dstu4145Curve::BuiltinCurves(&count);
      std::shared_ptr<const Dstu4145Curve> same;
      for (size_t i = 0; i < count && !same; ++i)
        if (all[i].m == d.m && all[i].onb == (rec.Text("BASIS") == "ONB")) same = Dstu4145Curve::FromBuiltin(i);
      ASSERT_TRUE(same);
      Point p;
      p.infinity = false;
      uint64_t ext[Gf2mField::kMaxWords];
      HexWords(rec.Text("PX"), ext, same->Words());
      same->ToInternal(p.x, ext);
      HexWords(rec.Text("PY"), ext, same->Words());
      same->ToInternal(p.y, ext);
      // Same field basis, so the compressed form is computed on the sibling curve's field.
      Gf2mField::Element t;
      same->Field().Inv(t, p.x);
      same->Field().Mul(t, t, p.y);
      HexWords(rec.Text("PX"), ext, same->Words());
      ext[0] = (ext[0] & ~uint64_t(1)) | static_cast<uint64_t>(same->Field().Trace(t));
      d.basePoint.resize(same->ElementBytes());
      bn::ToBytes(d.basePoint.data(), d.basePoint.size(), ext, same->Words());
      Dstu4145Curve::Error err;
      c = Dstu4145Curve::Create(d, &err);
      ASSERT_TRUE(c) << static_cast<int>(err);
      c->ToExternal(ext, c->Base().y);
      EXPECT_EQ(WordsHex(ext, c->Words()), Norm(rec.Text("PY")));
    }
    ASSERT_TRUE(c);
    const int W = c->Words();
    // Two library vectors hold D >= N (M257: 264 bits, M431: 432 bits): the
    // key reader takes them mod N, from the signer's L bytes where D fits.
    Dstu4145::Scalar d;
    const Bytes dBytes = HexLE(rec.Text("D"));
    ASSERT_TRUE(Dstu4145::DecodePrivateKey(*c, dBytes.data(), dBytes.size(), d.w));
    if (dBytes.size() <= c->ScalarBytes()) {
      Bytes padded = dBytes;
      padded.resize(c->ScalarBytes(), 0);
      Dstu4145::Scalar d2;
      ASSERT_TRUE(Dstu4145::DecodePrivateKey(*c, padded.data(), padded.size(), d2.w));
      EXPECT_EQ(WordsHex(d2.w, c->NWords()), WordsHex(d.w, c->NWords()));
    }
    EXPECT_LT(bn::Compare(d.w, c->N(), c->NWords()), 0);
    Point q;
    Dstu4145::PublicKey(*c, d.w, q);
    uint64_t ext[Gf2mField::kMaxWords];
    if (rec.Has("QX")) {
      c->ToExternal(ext, q.x);
      EXPECT_EQ(WordsHex(ext, W), Norm(rec.Text("QX")));
      c->ToExternal(ext, q.y);
      EXPECT_EQ(WordsHex(ext, W), Norm(rec.Text("QY")));
    }
    if (rec.Has("D2")) {
      // Key agreement: Z = c d Q2 = c d2 Q1.
      Dstu4145::Scalar d2, cd;
      HexWords(rec.Text("D2"), d2.w, c->NWords());
      Point q2, z1, z2, t;
      Dstu4145::PublicKey(*c, d2.w, q2);
      uint64_t cof[1] = {c->Cofactor()};
      c->MulPublic(t, q2, cof, 1);
      c->MulSecret(z1, t, d.w);
      c->MulPublic(t, q, cof, 1);
      c->MulSecret(z2, t, d2.w);
      c->ToExternal(ext, z1.x);
      EXPECT_EQ(WordsHex(ext, W), Norm(rec.Text("ZX")));
      c->ToExternal(ext, z1.y);
      EXPECT_EQ(WordsHex(ext, W), Norm(rec.Text("ZY")));
      EXPECT_TRUE(c->Field().Equal(z1.x, z2.x) && c->Field().Equal(z1.y, z2.y));
      rec.CheckAllUsed();
      continue;
    }
    const Bytes hash = HexLE(rec.Text("HASH"));
    if (rec.Has("H")) {
      uint64_t h[Gf2mField::kMaxWords];
      Dstu4145::HashToField(*c, hash.data(), hash.size(), h);
      c->ToExternal(ext, h);
      EXPECT_EQ(WordsHex(ext, W), Norm(rec.Text("H")));
    }
    Dstu4145::Scalar r, s;
    HexWords(rec.Text("R"), r.w, c->NWords());
    HexWords(rec.Text("S"), s.w, c->NWords());
    if (rec.Has("E")) {
      Dstu4145::Scalar e, r2, s2;
      HexWords(rec.Text("E"), e.w, c->NWords());
      if (rec.Has("EPX")) {
        Point f;
        c->MulBase(f, e.w);
        c->ToExternal(ext, f.x);
        EXPECT_EQ(WordsHex(ext, W), Norm(rec.Text("EPX")));
        c->ToExternal(ext, f.y);
        EXPECT_EQ(WordsHex(ext, W), Norm(rec.Text("EPY")));
        uint64_t h[Gf2mField::kMaxWords], y[Gf2mField::kMaxWords];
        Dstu4145::HashToField(*c, hash.data(), hash.size(), h);
        c->Field().Mul(y, h, f.x);
        c->ToExternal(ext, y);
        EXPECT_EQ(WordsHex(ext, W), Norm(rec.Text("Y")));
      }
      ASSERT_TRUE(Dstu4145::SignWithNonce(*c, d.w, hash.data(), hash.size(), e.w, r2.w, s2.w));
      EXPECT_EQ(WordsHex(r2.w, c->NWords()), Norm(rec.Text("R")));
      EXPECT_EQ(WordsHex(s2.w, c->NWords()), Norm(rec.Text("S")));
    }
    if (rec.Has("RANDOM_BYTES")) rec.Skip("RANDOM_BYTES");  // the signer's byte stream, not a reduced e
    EXPECT_TRUE(Dstu4145::Verify(*c, q, hash.data(), hash.size(), r.w, s.w));
    rec.CheckAllUsed();
  }
}

// s P + t Q as verification computes it against the two products added,
// with scalars at the edges of the digit recoding (1, N - 1, runs of ones).
TEST(Dstu4145Verify, JointProductMatchesSeparateProducts) {
  std::mt19937_64 gen(3);
  size_t count;
  Dstu4145Curve::BuiltinCurves(&count);
  for (size_t c = 0; c < count; ++c) {
    auto curve = Dstu4145Curve::FromBuiltin(c);
    ASSERT_TRUE(curve);
    const int nw = curve->NWords();
    Dstu4145::Scalar d;
    d.w[0] = gen();
    Point q, sp, tq, want, got;
    curve->MulPublic(q, curve->Base(), d.w, 1);
    for (int round = 0; round < 6; ++round) {
      Dstu4145::Scalar s, t, one;
      one.w[0] = 1;
      for (int i = 0; i < nw; ++i) {
        s.w[i] = round == 2 ? ~uint64_t(0) : gen();
        t.w[i] = gen();
      }
      // below N
      s.w[nw - 1] &= (uint64_t(1) << ((curve->NBits() - 1) & 63)) - 1;
      t.w[nw - 1] &= (uint64_t(1) << ((curve->NBits() - 1) & 63)) - 1;
      if (round == 0) std::copy(one.w, one.w + nw, s.w);
      if (round == 1) bn::Sub(t.w, curve->N(), one.w, nw);
      curve->MulPublic(sp, curve->Base(), s.w, nw);
      curve->MulPublic(tq, q, t.w, nw);
      curve->Add(want, sp, tq);
      curve->MulAddPublic(got, s.w, q, t.w);
      ASSERT_EQ(got.infinity, want.infinity) << c << " round " << round;
      EXPECT_TRUE(curve->Field().Equal(got.x, want.x) && curve->Field().Equal(got.y, want.y))
          << c << " round " << round;
    }
  }
}

// Negative cases: each row breaks one input of a valid signature.
TEST(Dstu4145Verify, RejectsAlteredInputs) {
  auto c = CurveByName("M257_PB");
  ASSERT_TRUE(c);
  DeterministicRandom rnd(5);
  Dstu4145::Scalar d, other, r, s;
  ASSERT_TRUE(Dstu4145::RandomScalar(*c, rnd.Fn(), d.w));
  ASSERT_TRUE(Dstu4145::RandomScalar(*c, rnd.Fn(), other.w));
  Point q, q2;
  Dstu4145::PublicKey(*c, d.w, q);
  Dstu4145::PublicKey(*c, other.w, q2);
  uint8_t hash[32] = {1, 2, 3};
  ASSERT_TRUE(Dstu4145::Sign(*c, d.w, hash, 32, rnd.Fn(), r.w, s.w));
  uint8_t sig[160];
  Dstu4145::EncodeSignature(*c, r.w, s.w, sig);
  const size_t L = c->ScalarBytes();
  struct Row { const char* what; int key; int hashByte; int sigByte; };
  const Row rows[] = {{"valid", 0, -1, -1}, {"other key", 1, -1, -1}, {"other hash", 0, 5, -1},
                      {"flipped r byte", 0, -1, 3}, {"flipped s byte", 0, -1, static_cast<int>(L + 7)}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    uint8_t h[32], sg[160];
    std::memcpy(h, hash, 32);
    std::memcpy(sg, sig, sizeof(sg));
    if (row.hashByte >= 0) h[row.hashByte] ^= 0x40;
    if (row.sigByte >= 0) sg[row.sigByte] ^= 0x01;
    Dstu4145::Scalar r2, s2;
    const bool decoded = Dstu4145::DecodeSignature(*c, sg, 2 * L, r2.w, s2.w);
    const bool ok = decoded && Dstu4145::Verify(*c, row.key ? q2 : q, h, 32, r2.w, s2.w);
    EXPECT_EQ(ok, row.key == 0 && row.hashByte < 0 && row.sigByte < 0);
  }
  // r = N and s = 0 are refused by the decoder.
  uint8_t bad[160] = {0};
  bn::ToBytes(bad, L, c->N(), c->NWords());
  bad[L] = 1;
  Dstu4145::Scalar r2, s2;
  EXPECT_FALSE(Dstu4145::DecodeSignature(*c, bad, 2 * L, r2.w, s2.w));
  EXPECT_FALSE(Dstu4145::DecodeSignature(*c, sig, 2 * L - 1, r2.w, s2.w));

}

// r and s outside [1, N-1] are refused by the verification itself, not only
// by the decoder: s + N names the same point sP as s, so only the range test
// stands between such a copy of a good signature and its acceptance.
TEST(Dstu4145Verify, RefusesRAndSOutsideTheOrder) {
  for (const char* name : {"M163_PB", "M257_PB", "M431_PB"}) {
    SCOPED_TRACE(name);
    auto c = CurveByName(name);
    ASSERT_TRUE(c);
    const int nw = c->NWords();
    DeterministicRandom rnd(11);
    Dstu4145::Scalar d, r, s;
    ASSERT_TRUE(Dstu4145::RandomScalar(*c, rnd.Fn(), d.w));
    Point q;
    Dstu4145::PublicKey(*c, d.w, q);
    const uint8_t hash[32] = {4, 1, 4, 5};
    ASSERT_TRUE(Dstu4145::Sign(*c, d.w, hash, 32, rnd.Fn(), r.w, s.w));
    ASSERT_TRUE(Dstu4145::Verify(*c, q, hash, 32, r.w, s.w));
    enum Value { kGood, kN, kPlusN, kZero };
    const struct {
      const char* what;
      Value r, s;
    } rows[] = {{"r = N", kN, kGood},         {"s = N", kGood, kN},     {"r + N", kPlusN, kGood},
                {"s + N", kGood, kPlusN},     {"r = 0", kZero, kGood},  {"s = 0", kGood, kZero},
                {"r + N and s + N", kPlusN, kPlusN}};
    for (const auto& row : rows) {
      SCOPED_TRACE(row.what);
      auto make = [&](Value v, const Dstu4145::Scalar& good, Dstu4145::Scalar& out) {
        std::fill(out.w, out.w + Gf2mField::kMaxWords + 1, uint64_t(0));
        if (v == kGood) std::copy(good.w, good.w + nw, out.w);
        if (v == kN) std::copy(c->N(), c->N() + nw, out.w);
        if (v == kPlusN) {
          ASSERT_EQ(bn::Add(out.w, good.w, c->N(), nw), 0u) << "no room above N";
        }
      };
      Dstu4145::Scalar r2, s2;
      make(row.r, r, r2);
      make(row.s, s, s2);
      EXPECT_FALSE(Dstu4145::Verify(*c, q, hash, 32, r2.w, s2.w));
    }
  }
}

// Halves of ceil(bits(N) / 8) bytes, as other national software writes
// them, read as the standard's form; shorter ones are refused.
TEST(Dstu4145Verify, ReadsByteAlignedHalves) {
  for (const char* name : {"M163_PB", "M179_PB"}) {
    SCOPED_TRACE(name);
    auto c = CurveByName(name);
    DeterministicRandom rnd(6);
    Dstu4145::Scalar d, r, s, r2, s2;
    ASSERT_TRUE(Dstu4145::RandomScalar(*c, rnd.Fn(), d.w));
    Point q;
    Dstu4145::PublicKey(*c, d.w, q);
    uint8_t hash[32] = {9, 8, 7};
    ASSERT_TRUE(Dstu4145::Sign(*c, d.w, hash, 32, rnd.Fn(), r.w, s.w));
    const size_t L = c->ScalarBytes(), h = (c->NBits() + 7) / 8;
    ASSERT_LT(h, L);
    uint8_t sig[160], shortSig[160];
    Dstu4145::EncodeSignature(*c, r.w, s.w, sig);
    std::memcpy(shortSig, sig, h);
    std::memcpy(shortSig + h, sig + L, h);
    ASSERT_TRUE(Dstu4145::DecodeSignature(*c, shortSig, 2 * h, r2.w, s2.w));
    EXPECT_TRUE(Dstu4145::Verify(*c, q, hash, 32, r2.w, s2.w));
    EXPECT_FALSE(Dstu4145::DecodeSignature(*c, shortSig, 2 * h - 2, r2.w, s2.w));
  }
}

// Private keys D >= N are D mod N (the same public key); D = 0 mod N is no
// key. Each row adds a multiple of N to a key read from the signer's bytes.
TEST(Dstu4145PrivateKey, ReducedModN) {
  struct Row { const char* curve; int multiple; bool zero; bool ok; };
  const Row rows[] = {{"M257_PB", 1, false, true}, {"M431_PB", 1, false, true}, {"M163_PB", 3, false, true},
                      {"M257_PB", 0, true, false}, {"M431_PB", 1, true, false}, {"M173_PB", 2, true, false}};
  DeterministicRandom rnd(11);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.curve) + " +" + std::to_string(row.multiple) + "N");
    auto c = CurveByName(row.curve);
    ASSERT_TRUE(c);
    BigNum base, big;
    if (!row.zero) {
      ASSERT_TRUE(Dstu4145::RandomScalar(*c, rnd.Fn(), base.w));
    }
    big = base;
    for (int i = 0; i < row.multiple; ++i) bn::Add(big.w, big.w, c->N(), c->NWords() + 1);
    Bytes in(8 * (c->NWords() + 1));
    bn::ToBytes(in.data(), in.size(), big.w, c->NWords() + 1);
    Dstu4145::Scalar d;
    ASSERT_EQ(Dstu4145::DecodePrivateKey(*c, in.data(), in.size(), d.w), row.ok);
    if (!row.ok) continue;
    EXPECT_EQ(WordsHex(d.w, c->NWords()), WordsHex(base.w, c->NWords()));
  }
  // The 432-bit key of the 430-bit M431 order fits the signer's 54 bytes.
  auto c431 = CurveByName("M431_PB");
  ASSERT_EQ(c431->ScalarBytes(), 54u);
  Bytes top(54, 0);
  top[53] = 0xFF;
  Dstu4145::Scalar d;
  EXPECT_TRUE(Dstu4145::DecodePrivateKey(*c431, top.data(), top.size(), d.w));
  // Party values of the two-party protocol stay strict.
  EXPECT_FALSE(Dstu4145::DecodeScalarBelowN(*c431, top.data(), top.size(), d.w));
}

// Q + T, with T the point of order 2, passes every check but the order one
// on the curves with cofactor 4, and every signature of Q with even r
// verifies under it there. It is no public key on any curve, nor are T, O
// and points off the curve; the key agreement refuses them in both modes.
TEST(Dstu4145PublicKey, OnlyPointsOfOrderN) {
  DeterministicRandom rnd(12);
  for (const char* name : {"M163_PB", "M173_PB", "M257_PB"}) {
    SCOPED_TRACE(name);
    auto c = CurveByName(name);
    ASSERT_TRUE(c);
    const Gf2mField& f = c->Field();
    Dstu4145::Scalar d, d2, r, s;
    ASSERT_TRUE(Dstu4145::RandomScalar(*c, rnd.Fn(), d.w));
    ASSERT_TRUE(Dstu4145::RandomScalar(*c, rnd.Fn(), d2.w));
    Point q, t, qt;
    Dstu4145::PublicKey(*c, d.w, q);
    t.infinity = false;
    f.Sqrt(t.y, c->B());
    ASSERT_TRUE(c->OnCurve(t));
    c->Add(qt, q, t);
    ASSERT_TRUE(c->OnCurve(qt));
    EXPECT_TRUE(c->IsPublicKey(q));
    EXPECT_FALSE(c->IsPublicKey(qt));
    EXPECT_FALSE(c->IsPublicKey(t));
    EXPECT_FALSE(c->IsPublicKey(Point()));
    Point off = q;
    off.y[0] ^= 1;
    EXPECT_FALSE(c->IsPublicKey(off));

    uint8_t key[76];
    Point decoded;
    Dstu4145::EncodePublicKey(*c, qt, key, sizeof(key));
    if (c->Cofactor() == 4) {
      EXPECT_FALSE(Dstu4145::DecodePublicKey(*c, key, sizeof(key), decoded));
      // The fault this guards against: an even r verifies under Q + T.
      uint8_t hash[32] = {4, 1, 4, 5};
      for (int i = 0; i < 64; ++i) {
        ASSERT_TRUE(Dstu4145::Sign(*c, d.w, hash, 32, rnd.Fn(), r.w, s.w));
        if (!(r.w[0] & 1)) break;
      }
      ASSERT_EQ(r.w[0] & 1, 0u);
      EXPECT_TRUE(Dstu4145::Verify(*c, qt, hash, 32, r.w, s.w));
    } else if (Dstu4145::DecodePublicKey(*c, key, sizeof(key), decoded)) {
      // Cofactor 2: the form stands for another point, itself of order N.
      EXPECT_FALSE(f.Equal(decoded.x, qt.x) && f.Equal(decoded.y, qt.y));
      EXPECT_TRUE(c->IsPublicKey(decoded));
    }
    // T is written as 0; where Tr(A) = 1 that form is the point x = 1.
    Dstu4145::EncodePublicKey(*c, t, key, sizeof(key));
    if (Dstu4145::DecodePublicKey(*c, key, sizeof(key), decoded)) {
      EXPECT_EQ(c->A(), 1);
      EXPECT_FALSE(f.IsZero(decoded.x));
    }
    std::vector<uint8_t> zz;
    for (bool cofactor : {true, false}) {
      EXPECT_FALSE(Ecdh::SharedSecret(*c, d2.w, qt, cofactor, zz)) << cofactor;
      EXPECT_FALSE(Ecdh::SharedSecret(*c, d2.w, t, cofactor, zz)) << cofactor;
      EXPECT_TRUE(Ecdh::SharedSecret(*c, d2.w, q, cofactor, zz)) << cofactor;
    }
  }
}

// The order check runs once per key: a key decoded again with each of many
// signatures is found among the keys already accepted.
TEST(Dstu4145PublicKey, OrderCheckedOncePerKey) {
  auto c = CurveByName("M257_PB");
  DeterministicRandom rnd(13);
  Dstu4145::Scalar d;
  ASSERT_TRUE(Dstu4145::RandomScalar(*c, rnd.Fn(), d.w));
  Point q, decoded;
  Dstu4145::PublicKey(*c, d.w, q);
  uint8_t key[76];
  Dstu4145::EncodePublicKey(*c, q, key, sizeof(key));
  const uint64_t before = c->OrderChecks();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Dstu4145::DecodePublicKey(*c, key, sizeof(key), decoded));
  EXPECT_EQ(c->OrderChecks() - before, 1u);
}

// The points with x = 0 and x = 1 (and, in a normal basis, the x written as
// external 1) that lie in 2E decompress to themselves on every curve, as
// does the base point.
TEST(Dstu4145Curve, CompressionEdgePoints) {
  size_t tested = 0;
  for (const auto& rec : ovtest::ReadRecords("dstu4145_curves.txt")) {
    SCOPED_TRACE(rec.Where());
    auto c = CurveByName(rec.Text("NAME"));
    ASSERT_TRUE(c);
    const Gf2mField& f = c->Field();
    EXPECT_EQ(c->M(), static_cast<int>(rec.Number("M")));
    EXPECT_EQ(c->A(), static_cast<int>(rec.Number("A")));
    if (rec.Has("COFACTOR")) {
      EXPECT_EQ(c->Cofactor(), rec.Number("COFACTOR"));
    }
    uint64_t ext[Gf2mField::kMaxWords], want[Gf2mField::kMaxWords] = {0};
    c->Compress(ext, c->Base());
    HexWords(rec.Text("P_COMPRESSED"), want, c->Words());
    EXPECT_EQ(WordsHex(ext, c->Words()), WordsHex(want, c->Words()));
    Point back;
    ASSERT_TRUE(c->Decompress(back, want));
    HexWords(rec.Text("PX"), ext, c->Words());
    c->ToInternal(want, ext);
    EXPECT_TRUE(f.Equal(back.x, want));
    HexWords(rec.Text("PY"), ext, c->Words());
    c->ToInternal(want, ext);
    EXPECT_TRUE(f.Equal(back.y, want));
    for (const char* skip : {"OID", "BASIS", "FIELD_POLY", "B", "N", "DER_PARAMS_LE", "DER_PARAMS_BE"})
      if (rec.Has(skip)) {
        rec.Skip(skip);
      }
    rec.CheckAllUsed();

    Gf2mField::Element xs[3] = {{0}, {0}, {0}}, aElem = {0}, externalOne = {0};
    f.One(xs[1]);
    externalOne[0] = 1;
    c->ToInternal(xs[2], externalOne);
    aElem[0] = static_cast<uint64_t>(c->A());
    for (const auto& x : xs) {
      if (f.Trace(x) != f.Trace(aElem)) continue;  // outside 2E: no point of order N there
      std::vector<Point> points;
      Point p;
      p.infinity = false;
      f.Copy(p.x, x);
      if (f.IsZero(x)) {
        f.Sqrt(p.y, c->B());
        points.push_back(p);
      } else {
        // y = x z with z^2 + z = x + A + B / x^2
        Gf2mField::Element w, z;
        f.Sqr(w, x);
        f.Inv(w, w);
        f.Mul(w, w, c->B());
        f.Add(w, w, x);
        w[0] ^= aElem[0];
        if (f.Trace(w)) continue;
        f.HalfTrace(z, w);
        for (int k = 0; k < 2; ++k, z[0] ^= 1) {
          f.Mul(p.y, z, x);
          points.push_back(p);
        }
      }
      for (const Point& e : points) {
        ASSERT_TRUE(c->OnCurve(e));
        uint64_t form[Gf2mField::kMaxWords];
        c->Compress(form, e);
        Point d;
        ASSERT_TRUE(c->Decompress(d, form)) << WordsHex(form, c->Words());
        EXPECT_TRUE(f.Equal(d.x, e.x) && f.Equal(d.y, e.y)) << WordsHex(form, c->Words());
        ++tested;
      }
    }
  }
  // The point of order 2 on the three curves with A = 0, both points with
  // x = 1 on six of the others.
  EXPECT_EQ(tested, 15u);
}

// ONB <-> PB conversions of the field elements as the vectors give them.
TEST(Dstu4145Onb, Conversions) {
  for (const auto& rec : ovtest::ReadRecords("dstu4145_onb_pb.txt")) {
    SCOPED_TRACE(rec.Where());
    auto c = CurveByName(rec.Text("CURVE"));
    ASSERT_TRUE(c && c->Onb());
    int k[3];
    ParsePoly(rec.Text("PB_POLY"), k);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(k[i], c->Field().Exponent(i));
    uint64_t onb[Gf2mField::kMaxWords] = {0}, pb[Gf2mField::kMaxWords] = {0}, t[Gf2mField::kMaxWords];
    HexWords(rec.Text("ONB"), onb, c->Words());
    HexWords(rec.Text("PB"), pb, c->Words());
    c->ToInternal(t, onb);
    EXPECT_EQ(WordsHex(t, c->Words()), WordsHex(pb, c->Words()));
    c->ToExternal(t, pb);
    EXPECT_EQ(WordsHex(t, c->Words()), WordsHex(onb, c->Words()));
    rec.CheckAllUsed();
  }
}

INSTANTIATE_TEST_SUITE_P(Multipliers, BothMultipliers, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Carryless" : "Portable"; });

}  // namespace
}  // namespace ov
