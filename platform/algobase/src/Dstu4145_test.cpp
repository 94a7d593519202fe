#include "Dstu4145.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <regex>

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
  std::vector<int> ks;
  std::regex term(R"(x\^(\d+)|\bx\b)");
  bool first = true;
  for (auto it = std::sregex_iterator(poly.begin(), poly.end(), term); it != std::sregex_iterator(); ++it) {
    const int e = (*it)[1].matched ? std::stoi((*it)[1]) : 1;
    if (first) { first = false; continue; }
    ks.push_back(e);
  }
  ks.resize(3, 0);
  for (int i = 0; i < 3; ++i) k[i] = ks[i];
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
    // One library vector's key exceeds N: it is taken mod N.
    Dstu4145::Scalar d, dFull;
    HexWords(rec.Text("D"), dFull.w, c->NWords() + 1);
    bn::ModReduce(d.w, dFull.w, c->NWords() + 1, c->N(), c->NWords());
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
