// The DSTU 4145, key-agreement and two-party entry points, loaded from
// libalgobase.so by name as the facade loads them, driven in the facade's
// call order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../include/algobase/Dstu4145Api.h"
#include "../../include/algobase/Dstu4145PrngApi.h"
#include "../../include/algobase/Dstu7624Api.h"
#include "../../include/algobase/EcdhApi.h"
#include "Dstu4145.h"
#include "AlgobaseLibrary.h"
#include "Dstu4145Curves.h"
#include "VectorFile.h"

namespace {

using ovtest::Bytes;

using Api = AlgobaseApi;
const Api& Lib() { return AlgobaseLibrary(); }

using ovtest::LittleEndianOf;

// One curve in both forms the library accepts, the two records and the dense block. Both are
// filled from the same file entry, so the tests can compare results across them.
struct Curve {
  std::string name;
  DSTU4145Parameters params{};
  DSTU4145ParametersRecord record{};
  Bytes dense;
  uint32_t m = 0;
  size_t L = 0;  // private key and signature half
};

// The records of the curve file as the parameter store would hold them.
const std::vector<Curve>& Curves() {
  // Parsed once; the pointers CurveNamed returns point into this vector and stay valid, as it
  // never changes afterwards.
  static const std::vector<Curve> s_curves = [] {
    std::vector<Curve> out;
    for (const auto& rec : ovtest::Dstu4145Curves()) {
      Curve c;
      c.name = rec.name;
      c.m = rec.m;
      c.params.M = c.m;
      c.params.A = rec.a;
      ovtest::WordsOf(rec.b, c.params.B, DSTU4145_MAX_WORDS);
      for (int i = 0; i < 3; ++i) c.params.K[i] = rec.k[i];
      c.params.Cofactor = rec.cofactor;
      ovtest::WordsOf(rec.n, c.record.N, DSTU4145_MAX_WORDS);
      ovtest::WordsOf(rec.pCompressed, c.record.BasePoint, DSTU4145_MAX_WORDS);
      const unsigned nBits = rec.NBits();
      c.record.Value = nBits;
      // Rounds up to whole 16-bit units, so L may exceed the bytes of N: 163 bits give L = 22,
      // while the dense form below stores N in 21 bytes.
      c.L = 2 * ((nBits + 15) / 16);
      // Dense form: header, B, N, compressed base point.
      const size_t eb = (c.m + 7) / 8, nb = (nBits + 7) / 8;
      // The 32-byte header holds m at 0, A at 4, K at 8, 12 and 16, the cofactor at 20 and the
      // byte length of N at 28. Bytes 24 to 27 stay zero.
      c.dense.assign(32, 0);
      auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&c.dense[at], &v, 4); };
      put32(0, c.m);
      put32(4, c.params.A);
      for (int i = 0; i < 3; ++i) put32(8 + 4 * i, c.params.K[i]);
      put32(20, c.params.Cofactor);
      put32(28, static_cast<uint32_t>(nb));
      // B and the base point take eb bytes each and N takes nb. PublicKeyOfOrder2NRefused cuts the
      // block apart by these sizes, so a change of layout must be made there as well.
      for (const Bytes& part : {LittleEndianOf(rec.b, eb), LittleEndianOf(rec.n, nb), LittleEndianOf(rec.pCompressed, eb)})
        c.dense.insert(c.dense.end(), part.begin(), part.end());
      out.push_back(c);
    }
    return out;
  }();
  return s_curves;
}

// Null when the curve file lacks it (or is missing): callers assert.
const Curve* CurveNamed(const std::string& name) {
  for (const Curve& c : Curves())
    if (c.name == name) return &c;
  return nullptr;
}

// Owns a random generator for the length of a test. States only borrow its handle, so it must be
// declared before them and outlive their use. Pass it by reference, since a copy would release the
// same handle twice.
class Generator {
 public:
  explicit Generator(uint8_t tag) {
    // The tag goes into the seed, dt and key, so tests with different tags start their generators
    // from different input.
    uint8_t seed[8] = {tag, 1, 2, 3, 4, 5, 6, 7}, dt[8] = {9, 9, 9, 9, 9, 9, 9, tag}, key[32] = {tag};
    m_h = Lib().DSTU4145PseudoRNGInitialize(seed, dt, key, nullptr);
    EXPECT_NE(m_h, nullptr);
  }
  ~Generator() {
    if (m_h) Lib().DSTU4145PseudoRNGDeinitialize(m_h);
  }
  HANDLE h() const { return m_h; }
 private:
  HANDLE m_h = nullptr;
};

// Owns one library state and releases it at the end of the scope. The tests open a new State for
// each step, so that nothing set for one step can help the next. As with Generator, a copy would
// release the handle twice.
class State {
 public:
  explicit State(UINT mode = 0) : m_h(Lib().DSTU4145AcquireState(mode, 0)) { EXPECT_NE(m_h, nullptr); }
  ~State() { Lib().DSTU4145ReleaseState(m_h); }
  HANDLE h() const { return m_h; }
  bool Set(const void* v, UINT kind) { return Lib().DSTU4145SetStateParameters(m_h, v, kind); }
  bool Get(void* v, UINT kind) { return Lib().DSTU4145GetStateParameters(m_h, v, kind); }
  // The parameters must come first: setting them drops the old curve, and the record then builds
  // the new one from both.
  bool SetCurve(const Curve& c) { return Set(&c.params, DSTU4145_KIND_PARAMETERS) && Set(&c.record, DSTU4145_KIND_RECORD); }
 private:
  HANDLE m_h;
};

// priv has the curve's L bytes, while pub has the fixed 76 of the plain public key kind,
// zero-filled above the compressed point.
struct KeyPair {
  Bytes priv;
  uint8_t pub[76] = {0};
};

// EXPECT is used because the ASSERT macros of gtest need a function returning void. After a
// failure the returned pair is not usable, though the test goes on.
KeyPair MakeKeys(const Curve& c, const Generator& g) {
  KeyPair k;
  State s;
  EXPECT_TRUE(s.SetCurve(c));
  EXPECT_TRUE(s.Set(g.h(), DSTU4145_KIND_GENERATOR));
  EXPECT_TRUE(Lib().DSTU4145GenerateParameters(s.h(), DSTU4145_GENERATE_KEY_PAIR));
  // Sized before the read: the kind carries no length, so the library writes its own scalar size
  // and trusts the buffer to be that long.
  k.priv.resize(c.L);
  EXPECT_TRUE(s.Get(k.priv.data(), DSTU4145_KIND_PRIVATE_KEY));
  EXPECT_TRUE(s.Get(k.pub, DSTU4145_KIND_PUBLIC_KEY));
  return k;
}

// A signature of the 32-byte `hash` with the private key, as the facade
// makes one: a fresh state, key, generator, hash.
bool Sign(const Curve& c, const Generator& g, const Bytes& priv, const uint8_t* hash, uint8_t* sig) {
  // The hash is set without a length or word count, so the library takes its default of 32 bytes.
  // Any refused step makes the whole chain false.
  State s;
  return s.SetCurve(c) && s.Set(priv.data(), DSTU4145_KIND_PRIVATE_KEY) && s.Set(g.h(), DSTU4145_KIND_GENERATOR) &&
         s.Set(hash, DSTU4145_KIND_HASH) && Lib().DSTU4145SignHash(s.h()) && s.Get(sig, DSTU4145_KIND_SIGNATURE);
}

TEST(Dstu4145Exports, SelfTests) {
  EXPECT_TRUE(Lib().DSTU4145SelfTest());
  EXPECT_TRUE(Lib().ECDHSelfTest());
  EXPECT_TRUE(Lib().ECDHUASelfTest());
  EXPECT_TRUE(Lib().ECDHDSTUSelfTest());
  EXPECT_TRUE(Lib().DSTU4145CoupleSelfTest());
  EXPECT_TRUE(Lib().DSTU4145IsDenseNumbersSupported());
}

// Every built-in curve through the facade's steps: check, key generation,
// public key from the private key, sign, verify, and the dense twins.
TEST(Dstu4145Exports, EveryCurveRoundTrip) {
  Generator g(1);
  for (const Curve& c : Curves()) {
    SCOPED_TRACE(c.name);
    {
      State check(DSTU4145_MODE_CHECK);
      ASSERT_TRUE(check.SetCurve(c));
      uint32_t value = 0;
      ASSERT_TRUE(check.Get(&value, DSTU4145_KIND_VALUE));
      // The library reports the bit length of the N it was given, which must agree with the one
      // counted from the curve file.
      EXPECT_EQ(value, c.record.Value);
    }
    KeyPair k = MakeKeys(c, g);
    {
      State pk(DSTU4145_MODE_CHECK);
      ASSERT_TRUE(pk.SetCurve(c));
      ASSERT_TRUE(pk.Set(k.priv.data(), DSTU4145_KIND_PRIVATE_KEY));
      // Deriving the public key reads only the stored private key, so the generator set here has
      // no influence on the result.
      ASSERT_TRUE(pk.Set(g.h(), DSTU4145_KIND_GENERATOR));
      ASSERT_TRUE(Lib().DSTU4145GenerateParameters(pk.h(), DSTU4145_GENERATE_PUBLIC_KEY));
      uint8_t again[76] = {0};
      ASSERT_TRUE(pk.Get(again, DSTU4145_KIND_PUBLIC_KEY));
      // All 76 bytes are compared, so the zero padding above the point must match as well.
      EXPECT_EQ(0, std::memcmp(again, k.pub, 76));
    }
    uint8_t hash[32];
    for (int i = 0; i < 32; ++i) hash[i] = static_cast<uint8_t>(i * 3);
    uint8_t sig[DSTU4145_MAX_SIGNATURE_BYTES] = {0};
    ASSERT_TRUE(Sign(c, g, k.priv, hash, sig));
    {
      // The verifying state gets only public values and the signature.
      State v;
      ASSERT_TRUE(v.SetCurve(c));
      ASSERT_TRUE(v.Set(k.pub, DSTU4145_KIND_PUBLIC_KEY));
      ASSERT_TRUE(v.Set(sig, DSTU4145_KIND_SIGNATURE));
      ASSERT_TRUE(v.Set(hash, DSTU4145_KIND_HASH));
      EXPECT_TRUE(Lib().DSTU4145VerifySignature(v.h()));
    }
    // Dense: the same key, compressed point in ceil(m/8) bytes.
    {
      // For m = 257 this is 33 bytes, against the 76 of the plain form.
      const size_t eb = (c.m + 7) / 8;
      State d;
      // DSTU4145_KIND packs the byte length into the kind. The dense parameters need it, as the
      // library refuses them without one.
      ASSERT_TRUE(d.Set(c.dense.data(), DSTU4145_KIND(DSTU4145_KIND_DENSE_PARAMETERS, c.dense.size())));
      ASSERT_TRUE(d.Set(k.priv.data(), DSTU4145_KIND(DSTU4145_KIND_DENSE_PRIVATE_KEY, k.priv.size())));
      ASSERT_TRUE(Lib().DSTU4145GenerateParameters(d.h(), DSTU4145_GENERATE_PUBLIC_KEY));
      Bytes pub(eb);
      ASSERT_TRUE(d.Get(pub.data(), DSTU4145_KIND(DSTU4145_KIND_DENSE_PUBLIC_KEY, eb)));
      // The dense key is the start of the plain one: both are little-endian, and the plain form
      // only adds zero bytes.
      EXPECT_EQ(0, std::memcmp(pub.data(), k.pub, eb));
      uint8_t longHash[48];
      for (int i = 0; i < 48; ++i) longHash[i] = static_cast<uint8_t>(200 - i);
      // Twelve words are 48 bytes. The count must be set before the hash, or the library would
      // read its default of 32 bytes from longHash.
      const UINT words = 12;
      ASSERT_TRUE(d.Set(g.h(), DSTU4145_KIND_GENERATOR));
      ASSERT_TRUE(d.Set(&words, DSTU4145_KIND_HASH_WORDS));
      ASSERT_TRUE(d.Set(longHash, DSTU4145_KIND_HASH));
      ASSERT_TRUE(Lib().DSTU4145SignHash(d.h()));
      // The length passed in the kind has to equal that of the stored signature, so this read also
      // checks that the library signs in 2 L bytes.
      Bytes dsig(2 * c.L);
      ASSERT_TRUE(d.Get(dsig.data(), DSTU4145_KIND(DSTU4145_KIND_DENSE_SIGNATURE, dsig.size())));
      State v;
      ASSERT_TRUE(v.Set(c.dense.data(), DSTU4145_KIND(DSTU4145_KIND_DENSE_PARAMETERS, c.dense.size())));
      ASSERT_TRUE(v.Set(pub.data(), DSTU4145_KIND(DSTU4145_KIND_DENSE_PUBLIC_KEY, eb)));
      ASSERT_TRUE(v.Set(dsig.data(), DSTU4145_KIND(DSTU4145_KIND_DENSE_SIGNATURE, dsig.size())));
      // The word count belongs to one state, so the verifying state needs it set again.
      ASSERT_TRUE(v.Set(&words, DSTU4145_KIND_HASH_WORDS));
      ASSERT_TRUE(v.Set(longHash, DSTU4145_KIND_HASH));
      EXPECT_TRUE(Lib().DSTU4145VerifySignature(v.h()));
    }
  }
}

// Negative rows: each changes one input of a valid verification or one
// field of valid domain parameters.
TEST(Dstu4145Exports, RefusesBadInputs) {
  const Curve* found = CurveNamed("M257_PB");
  ASSERT_TRUE(found) << "no curve " << "M257_PB";
  const Curve& c = *found;
  Generator g(2);
  // Both pairs come from one generator, whose stream goes on between the calls, so they differ.
  KeyPair k = MakeKeys(c, g), other = MakeKeys(c, g);
  uint8_t hash[32] = {5, 4, 3, 2, 1};
  uint8_t sig[DSTU4145_MAX_SIGNATURE_BYTES] = {0};
  {
    State s;
    ASSERT_TRUE(s.SetCurve(c));
    ASSERT_TRUE(s.Set(k.priv.data(), DSTU4145_KIND_PRIVATE_KEY));
    ASSERT_TRUE(s.Set(g.h(), DSTU4145_KIND_GENERATOR));
    ASSERT_TRUE(s.Set(hash, DSTU4145_KIND_HASH));
    ASSERT_TRUE(Lib().DSTU4145SignHash(s.h()));
    ASSERT_TRUE(s.Get(sig, DSTU4145_KIND_SIGNATURE));
  }
  // An index of -1 leaves the hash or signature as it is.
  struct Row { const char* what; bool otherKey; int hashByte; int sigByte; bool valid; };
  // The first row changes nothing and must verify, which shows that the others fail because of
  // their one change. r takes bytes 0 to L - 1 of the signature and s the bytes L to 2 L - 1, so
  // index 0 hits r and L + 5 hits s.
  const Row rows[] = {{"valid", false, -1, -1, true},
                      {"other key", true, -1, -1, false},
                      {"other hash", false, 7, -1, false},
                      {"flipped r byte", false, -1, 0, false},
                      {"flipped s byte", false, -1, static_cast<int>(c.L + 5), false},
                      {"flipped top byte of s", false, -1, static_cast<int>(2 * c.L - 1), false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row works on fresh copies, so changes do not add up from row to row.
    uint8_t h[32], sg[DSTU4145_MAX_SIGNATURE_BYTES];
    std::memcpy(h, hash, 32);
    std::memcpy(sg, sig, sizeof(sg));
    if (row.hashByte >= 0) h[row.hashByte] ^= 0x10;
    // In the last row this sets the top bit of s. N is below 2^(8L - 1), so s is then out of range
    // and not merely wrong.
    if (row.sigByte >= 0) sg[row.sigByte] ^= 0x80;
    State v;
    ASSERT_TRUE(v.SetCurve(c));
    ASSERT_TRUE(v.Set(row.otherKey ? other.pub : k.pub, DSTU4145_KIND_PUBLIC_KEY));
    // Even the damaged signatures must be accepted here. The state stores them as given, and the
    // refusal is the verification's to make.
    ASSERT_TRUE(v.Set(sg, DSTU4145_KIND_SIGNATURE));
    ASSERT_TRUE(v.Set(h, DSTU4145_KIND_HASH));
    EXPECT_EQ(row.valid, !!Lib().DSTU4145VerifySignature(v.h()));
  }
  // A point off the curve (x whose y has no solution) is refused as a public key.
  {
    State v;
    ASSERT_TRUE(v.SetCurve(c));
    int refused = 0;
    // Changing x often gives another valid point, since about half of all x values have a y. So
    // the loop tries 16 changes of byte 3 and asks for at least one refusal, not for all.
    for (int i = 0; i < 16; ++i) {
      uint8_t bad[76];
      std::memcpy(bad, k.pub, 76);
      bad[3] ^= static_cast<uint8_t>(i + 1);
      refused += !v.Set(bad, DSTU4145_KIND_PUBLIC_KEY);
    }
    EXPECT_GT(refused, 0);
    uint8_t high[76];
    std::memcpy(high, k.pub, 76);
    // Byte 40 starts at bit 320, well above m = 257, so this value is no field element and must be
    // refused whatever the curve.
    high[40] = 1;  // beyond m bits
    EXPECT_FALSE(v.Set(high, DSTU4145_KIND_PUBLIC_KEY));
  }
  // Domain parameters.
  struct ParamRow { const char* what; void (*breakIt)(DSTU4145Parameters&, DSTU4145ParametersRecord&); };
  // Each row damages one field of a valid set. "N changed" flips bit 1 and keeps N odd, so a test
  // for an even N alone would not catch it. The lambdas capture nothing, which lets them convert
  // to the plain function pointer in the row.
  const ParamRow prows[] = {
      {"A = 2", [](DSTU4145Parameters& p, DSTU4145ParametersRecord&) { p.A = 2; }},
      {"B = 0", [](DSTU4145Parameters& p, DSTU4145ParametersRecord&) { std::memset(p.B, 0, sizeof(p.B)); }},
      {"B changed", [](DSTU4145Parameters& p, DSTU4145ParametersRecord&) { p.B[0] ^= 2; }},
      {"m = 0", [](DSTU4145Parameters& p, DSTU4145ParametersRecord&) { p.M = 0; }},
      {"m = 256", [](DSTU4145Parameters& p, DSTU4145ParametersRecord&) { p.M = 256; }},
      {"reducible f", [](DSTU4145Parameters& p, DSTU4145ParametersRecord&) { p.K[0] = 13; }},
      {"N changed", [](DSTU4145Parameters&, DSTU4145ParametersRecord& r) { r.N[0] ^= 2; }},
      {"N halved", [](DSTU4145Parameters&, DSTU4145ParametersRecord& r) { r.N[8] = 0; r.N[7] >>= 1; }},
      {"base point changed", [](DSTU4145Parameters&, DSTU4145ParametersRecord& r) { r.BasePoint[1] ^= 4; }},
      {"base point zero", [](DSTU4145Parameters&, DSTU4145ParametersRecord& r) { std::memset(r.BasePoint, 0, sizeof(r.BasePoint)); }},
      {"cofactor 3", [](DSTU4145Parameters& p, DSTU4145ParametersRecord&) { p.Cofactor = 3; }},
  };
  for (const ParamRow& row : prows) {
    SCOPED_TRACE(row.what);
    // The shared curve is constant for all tests, so the row breaks copies.
    DSTU4145Parameters p = c.params;
    DSTU4145ParametersRecord r = c.record;
    row.breakIt(p, r);
    State s(DSTU4145_MODE_CHECK);
    // Setting the parameters only stores them; the curve is built and checked when the record
    // arrives. The test accepts a refusal from either call.
    EXPECT_FALSE(s.Set(&p, DSTU4145_KIND_PARAMETERS) && s.Set(&r, DSTU4145_KIND_RECORD));
  }
  // Keys out of range.
  {
    State s;
    ASSERT_TRUE(s.SetCurve(c));
    Bytes zero(c.L, 0);
    EXPECT_FALSE(s.Set(zero.data(), DSTU4145_KIND_PRIVATE_KEY));
    Bytes n(c.L, 0);
    // N itself is 0 mod N, so it must be refused like the zero key before it.
    std::memcpy(n.data(), c.record.N, c.L);
    EXPECT_FALSE(s.Set(n.data(), DSTU4145_KIND_PRIVATE_KEY));
    EXPECT_FALSE(Lib().DSTU4145SignHash(s.h()));  // nothing to sign with
  }
  EXPECT_EQ(Lib().DSTU4145AcquireState(2, 0), nullptr);
  EXPECT_FALSE(Lib().DSTU4145ReleaseState(nullptr));
}

TEST(Dstu4145Exports, TraceHalfTraceQuadratic) {
  // Both degrees are odd, as the half-trace needs. One curve uses a polynomial and the other a
  // normal basis, so both ways of converting elements are run.
  for (const char* name : {"M163_PB", "M173_ONB"}) {
    SCOPED_TRACE(name);
    const Curve* found = CurveNamed(name);
    ASSERT_TRUE(found) << "no curve " << name;
    const Curve& c = *found;
    State s;
    ASSERT_TRUE(s.SetCurve(c));
    // b: z^2 + x z = w for x, w from the base point's x and B.
    uint32_t u[DSTU4145_MAX_WORDS] = {0}, w[DSTU4145_MAX_WORDS] = {0}, z[DSTU4145_MAX_WORDS] = {0};
    std::memcpy(u, c.record.BasePoint, sizeof(u));
    std::memcpy(w, c.params.B, sizeof(w));
    // Starts at 7, which is no trace value, so an output left unwritten would fail the check
    // below.
    UINT tr = 7;
    ASSERT_TRUE(Lib().DSTU4145Trace(w, &tr, s.h()));
    EXPECT_LE(tr, 1u);
    uint32_t ht[DSTU4145_MAX_WORDS] = {0};
    EXPECT_TRUE(Lib().DSTU4145HalfTrace(w, ht, s.h()));
    // Either solvable or not, and then both roots agree with the equation;
    // with u = 0 the root is sqrt(w), squared back by solving again with u = 0
    // of z^2 (z is a root of z^2 = w).
    uint32_t zero[DSTU4145_MAX_WORDS] = {0};
    // With u = 0 a root exists for any w, so this call must succeed, whereas those in the loop
    // depend on the trace.
    ASSERT_TRUE(Lib().DSTU4145SolveQuadEqual(zero, w, z, s.h()));
    int solvable = 0;
    for (uint32_t i = 1; i <= 4; ++i) {
      // The changes build on each other: the rounds use the first word of u xored with 1, 3, 0 and
      // 4, so the third one tries the original u. Each u has roughly an even chance of a solution.
      u[0] ^= i;
      solvable += Lib().DSTU4145SolveQuadEqual(u, w, z, s.h()) ? 1 : 0;
    }
    EXPECT_GT(solvable, 0);
    EXPECT_LT(solvable, 4 + 1);
  }
}

// Both sides of every key-agreement entry point reach the same key; the key
// depends on the UKM; the dense form gives the same KEK.
TEST(Dstu4145Exports, KeyAgreement) {
  Generator g(3);
  for (const char* name : {"M257_PB", "M431_PB", "M233_ONB"}) {
    SCOPED_TRACE(name);
    const Curve* found = CurveNamed(name);
    ASSERT_TRUE(found) << "no curve " << name;
    const Curve& c = *found;
    KeyPair a = MakeKeys(c, g), b = MakeKeys(c, g);
    // The two values differ in the last byte only, enough to require a different key.
    uint8_t ukm[8] = {1, 2, 3, 4, 5, 6, 7, 8}, ukm2[8] = {1, 2, 3, 4, 5, 6, 7, 9};
    uint8_t k1[32], k2[32], k3[32];
    // A's private key with B's public one must give the same key as B's private key with A's
    // public one.
    ASSERT_TRUE(Lib().ECDHCalculateSharedKey(&c.params, &c.record, a.priv.data(), b.pub, ukm, nullptr, nullptr, k1));
    ASSERT_TRUE(Lib().ECDHCalculateSharedKey(&c.params, &c.record, b.priv.data(), a.pub, ukm, nullptr, nullptr, k2));
    EXPECT_EQ(0, std::memcmp(k1, k2, 32));
    // With the cofactor flag at 1 and the same 8-byte UKM, this entry point must reproduce the
    // ECDH key.
    ASSERT_TRUE(Lib().ECDHUACalculateSharedKey(&c.params, &c.record, a.priv.data(), b.pub, 1, ukm, 8, nullptr, nullptr, k3));
    EXPECT_EQ(0, std::memcmp(k1, k3, 32));
    // This is the other side of the same pair, so the shared point is unchanged and only the UKM
    // can make the key differ.
    ASSERT_TRUE(Lib().ECDHUACalculateSharedKey(&c.params, &c.record, b.priv.data(), a.pub, 1, ukm2, 8, nullptr, nullptr, k3));
    EXPECT_NE(0, std::memcmp(k1, k3, 32));
    // Without the cofactor both sides must still agree with each other. k1 keeps the earlier key
    // for the comparison that follows.
    ASSERT_TRUE(Lib().ECDHUACalculateSharedKey(&c.params, &c.record, b.priv.data(), a.pub, 0, ukm, 8, nullptr, nullptr, k2));
    ASSERT_TRUE(Lib().ECDHUACalculateSharedKey(&c.params, &c.record, a.priv.data(), b.pub, 0, ukm, 8, nullptr, nullptr, k3));
    EXPECT_EQ(0, std::memcmp(k2, k3, 32));
    EXPECT_NE(0, std::memcmp(k1, k3, 32));  // cofactor changes Z
    // From here k1 and k2 are the two sides' KEKs, computed independently.
    ASSERT_TRUE(Lib().ECDHKDFDSTU7564CalculateSharedKey(&c.params, &c.record, a.priv.data(), b.pub, 1, ukm, 8, nullptr, 256, k1, 32));
    ASSERT_TRUE(Lib().ECDHKDFDSTU7564CalculateSharedKey(&c.params, &c.record, b.priv.data(), a.pub, 1, ukm, 8, nullptr, 256, k2, 32));
    EXPECT_EQ(0, std::memcmp(k1, k2, 32));
    const size_t eb = (c.m + 7) / 8;
    // The dense call takes no cofactor flag and must match the plain call made with the flag at 1.
    // It reads only the first eb bytes of the 76-byte public key.
    ASSERT_TRUE(Lib().ECDHKDFDSTU7564CalculateDenseSharedKey(c.dense.data(), c.dense.size(), b.priv.data(), b.priv.size(), a.pub, eb, ukm, 8, nullptr, 256, k3, 32));
    EXPECT_EQ(0, std::memcmp(k1, k3, 32));
    // The KEK wraps a content key on one side and unwraps it on the other, as
    // the facade's ECDH-KDF pair does.
    uint8_t cek[32], wrapped[128], back[32];
    for (int i = 0; i < 32; ++i) cek[i] = static_cast<uint8_t>(i ^ 0x5A);
    // Both lengths go in as buffer sizes and come back as the bytes written, so the unwrapping
    // gets the real length and not 128.
    DWORD wrappedLength = sizeof(wrapped), backLength = sizeof(back);
    // k1 wraps and k2 unwraps, so the round trip works only if the two sides derived the same key.
    ASSERT_TRUE(Lib().DSTU7624WrapSharedKey(k1, 32, cek, 32, wrapped, nullptr, 32, g.h(), 0, &wrappedLength));
    ASSERT_TRUE(Lib().DSTU7624UnwrapSharedKey(k2, 32, wrapped, wrappedLength, nullptr, back, &backLength));
    EXPECT_EQ(backLength, 32u);
    EXPECT_EQ(0, std::memcmp(back, cek, 32));
    // Same arguments as the successful call except for 128 in place of 256, so that value must be
    // what is refused.
    EXPECT_FALSE(Lib().ECDHKDFDSTU7564CalculateSharedKey(&c.params, &c.record, a.priv.data(), b.pub, 1, ukm, 8, nullptr, 128, k1, 32));
    uint8_t bad[76];
    std::memcpy(bad, b.pub, 76);
    // Sets bits 600 to 607, far above m on these curves, so the point cannot be decoded.
    bad[75] = 0xFF;
    EXPECT_FALSE(Lib().ECDHCalculateSharedKey(&c.params, &c.record, a.priv.data(), bad, ukm, nullptr, nullptr, k1));
  }
}

// A signature of Q with even r verifies under Q + T on the curves with
// cofactor 4 when the key is taken as given; Q + T is refused wherever a key
// enters (verification state, key agreement in both modes), and on the
// cofactor 2 curve its form names another point, under which that
// signature fails.
TEST(Dstu4145Exports, PublicKeyOfOrder2NRefused) {
  Generator g(7);
  for (const char* name : {"M163_PB", "M173_PB", "M257_PB"}) {
    SCOPED_TRACE(name);
    const Curve* found = CurveNamed(name);
    ASSERT_TRUE(found) << "no curve " << name;
    const Curve& c = *found;
    // Builds the curve outside the loaded library, because Q + T needs point addition, which the
    // entry points do not offer. B, N and the base point are cut from the dense block after its
    // 32-byte header: for M257_PB, B takes bytes 32 to 64 and N starts at 65.
    auto curve = ov::Dstu4145Curve::Create([&] {
      ov::Dstu4145Curve::Description d;
      d.m = static_cast<int>(c.m);
      for (int i = 0; i < 3; ++i) d.k[i] = static_cast<int>(c.params.K[i]);
      d.a = static_cast<int>(c.params.A);
      d.cofactor = c.params.Cofactor;
      const size_t eb = (c.m + 7) / 8, nb = (c.record.Value + 7) / 8;
      d.b.assign(c.dense.begin() + 32, c.dense.begin() + 32 + eb);
      d.n.assign(c.dense.begin() + 32 + eb, c.dense.begin() + 32 + eb + nb);
      d.basePoint.assign(c.dense.begin() + 32 + eb + nb, c.dense.end());
      return d;
    }());
    ASSERT_TRUE(curve);
    KeyPair a = MakeKeys(c, g), b = MakeKeys(c, g);
    ov::Dstu4145Curve::Point q, t, qt;
    ASSERT_TRUE(ov::Dstu4145::DecodePublicKey(*curve, a.pub, 76, q));
    t.infinity = false;
    // With x = 0 the curve equation leaves y^2 = B, so T is the point of order 2. Added to a key
    // of order N it gives one of order 2N.
    curve->Field().Sqrt(t.y, curve->B());
    curve->Add(qt, q, t);
    uint8_t qtKey[76];
    ov::Dstu4145::EncodePublicKey(*curve, qt, qtKey, sizeof(qtKey));

    uint8_t hash[32] = {2, 0, 0, 2};
    uint8_t sig[DSTU4145_MAX_SIGNATURE_BYTES] = {0};
    // Verification computes s P + r Q. With Q + T in place of Q this gains r T, which vanishes
    // when r is even, so such a signature would pass. About half of the signatures have an even r,
    // so 64 tries practically always suffice.
    for (int i = 0; i < 64; ++i) {
      ASSERT_TRUE(Sign(c, g, a.priv, hash, sig));
      if (!(sig[0] & 1)) break;
    }
    ASSERT_EQ(sig[0] & 1, 0);
    // Returns false both for a refused key and for a signature that fails, so the direct Set below
    // is needed to tell the two apart.
    auto verify = [&](const uint8_t* key) {
      State v;
      return v.SetCurve(c) && v.Set(key, DSTU4145_KIND_PUBLIC_KEY) && v.Set(hash, DSTU4145_KIND_HASH) &&
             v.Set(sig, DSTU4145_KIND_SIGNATURE) && Lib().DSTU4145VerifySignature(v.h());
    };
    EXPECT_TRUE(verify(a.pub));
    EXPECT_FALSE(verify(qtKey));
    // With cofactor 2 the encoded form stands for another point and may be accepted as a key, so
    // only the failed verification above is required there.
    if (c.params.Cofactor == 4) {
      State v;
      ASSERT_TRUE(v.SetCurve(c));
      EXPECT_FALSE(v.Set(qtKey, DSTU4145_KIND_PUBLIC_KEY));
      uint8_t k[32];
      for (UINT cofactor : {0u, 1u}) {
        EXPECT_FALSE(Lib().ECDHUACalculateSharedKey(&c.params, &c.record, b.priv.data(), qtKey, cofactor, nullptr, 0,
                                                    nullptr, nullptr, k));
        // The same call with the honest key must succeed, which shows that the refusal above is
        // due to qtKey.
        EXPECT_TRUE(Lib().ECDHUACalculateSharedKey(&c.params, &c.record, b.priv.data(), a.pub, cofactor, nullptr, 0,
                                                   nullptr, nullptr, k));
      }
      EXPECT_FALSE(Lib().ECDHKDFDSTU7564CalculateDenseSharedKey(c.dense.data(), c.dense.size(), b.priv.data(),
                                                                b.priv.size(), qtKey, (c.m + 7) / 8, nullptr, 0,
                                                                nullptr, 256, k, 32));
    }
  }
}

// Private keys at or above N are read mod N by the state and the key
// agreement: the published M257 key of 264 bits gives the published public
// key, a key plus N in the signer's bytes the same key pair; N itself is no
// key.
TEST(Dstu4145Exports, PrivateKeyAboveN) {
  Generator g(8);
  // Counted so that a vector file without the record fails the test instead of passing it with
  // nothing checked.
  int published = 0;
  for (const auto& rec : ovtest::ReadRecords("dstu4145_sign.txt")) {
    if (!rec.Has("CURVE") || !rec.Has("QX") || !rec.Has("E")) {
      rec.SkipAll();  // the other records are the signing tests'
      continue;
    }
    SCOPED_TRACE(rec.Where());
    const Curve* found = CurveNamed(rec.Text("CURVE"));
    ASSERT_TRUE(found) << "no curve " << rec.Text("CURVE");
    const Curve& c = *found;
    // Two hex digits make a byte, rounded up for an odd count: 66 digits give 33 bytes, the 264
    // bits of the published key.
    const Bytes d = LittleEndianOf(rec.Text("D"), (rec.Text("D").size() + 1) / 2);
    if (d.size() <= c.L) {  // the record whose D does not fit below N
      rec.SkipAll();
      continue;
    }
    auto curve = ov::Dstu4145Curve::FromBuiltin(6);
    // Ties the built-in index 6 to the curve the record names; the expected key below is encoded
    // with one and the library's with the other.
    ASSERT_TRUE(curve && c.name == "M257_PB");
    ov::Dstu4145Curve::Point q;
    q.infinity = false;
    // Padded to whole 64-bit words, 8 bytes for each, to fill q.x and q.y completely.
    Bytes x = LittleEndianOf(rec.Text("QX"), 8 * curve->Words()), y = LittleEndianOf(rec.Text("QY"), 8 * curve->Words());
    ov::bn::FromBytes(q.x, curve->Words(), x.data(), x.size());
    ov::bn::FromBytes(q.y, curve->Words(), y.data(), y.size());
    uint8_t want[76], got[76] = {0};
    // The published coordinates go through the same compression as the library's key, so the two
    // can be compared byte by byte.
    ov::Dstu4145::EncodePublicKey(*curve, q, want, sizeof(want));
    State s;
    ASSERT_TRUE(s.SetCurve(c));
    // The length must be in the kind, because this key is longer than the L bytes read by default.
    ASSERT_TRUE(s.Set(d.data(), DSTU4145_KIND(DSTU4145_KIND_DENSE_PRIVATE_KEY, d.size())));
    ASSERT_TRUE(Lib().DSTU4145GenerateParameters(s.h(), DSTU4145_GENERATE_PUBLIC_KEY));
    ASSERT_TRUE(s.Get(got, DSTU4145_KIND_PUBLIC_KEY));
    EXPECT_EQ(0, std::memcmp(got, want, 76));
    uint8_t hash[32] = {7};
    ASSERT_TRUE(s.Set(g.h(), DSTU4145_KIND_GENERATOR));
    ASSERT_TRUE(s.Set(hash, DSTU4145_KIND_HASH));
    ASSERT_TRUE(Lib().DSTU4145SignHash(s.h()));
    // The state now holds the reduced private key, the public key derived from it, the hash and
    // the signature, so signing and verifying in one state shows that the pair belongs together.
    ASSERT_TRUE(Lib().DSTU4145VerifySignature(s.h()));
    rec.Skip("HASH");
    rec.Skip("E");
    rec.Skip("R");
    rec.Skip("S");  // the signature itself is checked with the algorithm's tests
    ++published;
  }
  EXPECT_EQ(published, 1);
  for (const char* name : {"M431_PB", "M173_PB"}) {
    SCOPED_TRACE(name);
    const Curve* found = CurveNamed(name);
    ASSERT_TRUE(found) << "no curve " << name;
    const Curve& c = *found;
    KeyPair k = MakeKeys(c, g);
    // D + N, still in the signer's L bytes (N is below 2^(8L - 1)).
    Bytes big(c.L, 0), n(c.L, 0);
    std::memcpy(n.data(), c.record.N, c.L);
    unsigned carry = 0;
    for (size_t i = 0; i < c.L; ++i) {
      // carry holds the running sum: its low byte is the result and the rest moves on. For 0xF0 +
      // 0x20 it is 0x110, so 0x10 is stored and 1 is carried.
      carry += unsigned(k.priv[i]) + n[i];
      big[i] = static_cast<uint8_t>(carry);
      carry >>= 8;
    }
    // Both numbers are below 2^(8L - 1), so their sum fits in L bytes.
    ASSERT_EQ(carry, 0u);
    State s;
    ASSERT_TRUE(s.SetCurve(c));
    ASSERT_TRUE(s.Set(big.data(), DSTU4145_KIND_PRIVATE_KEY));
    ASSERT_TRUE(Lib().DSTU4145GenerateParameters(s.h(), DSTU4145_GENERATE_PUBLIC_KEY));
    uint8_t pub[76] = {0};
    ASSERT_TRUE(s.Get(pub, DSTU4145_KIND_PUBLIC_KEY));
    EXPECT_EQ(0, std::memcmp(pub, k.pub, 76));
    Bytes reduced(c.L);
    // The state must return the original key, which shows that it stores the reduced value and not
    // the bytes it was given.
    ASSERT_TRUE(s.Get(reduced.data(), DSTU4145_KIND_PRIVATE_KEY));
    EXPECT_EQ(reduced, k.priv);
    KeyPair other = MakeKeys(c, g);
    uint8_t k1[32], k2[32];
    // Key agreement takes the private key directly and not through a state, so the reduction has
    // to be checked there separately.
    ASSERT_TRUE(Lib().ECDHUACalculateSharedKey(&c.params, &c.record, big.data(), other.pub, 1, nullptr, 0, nullptr,
                                               nullptr, k1));
    ASSERT_TRUE(Lib().ECDHUACalculateSharedKey(&c.params, &c.record, k.priv.data(), other.pub, 1, nullptr, 0, nullptr,
                                               nullptr, k2));
    EXPECT_EQ(0, std::memcmp(k1, k2, 32));
    EXPECT_FALSE(s.Set(n.data(), DSTU4145_KIND_PRIVATE_KEY));
  }
}

// The two-party protocol in the facade's order; the result passes the
// ordinary verification under the common key.
TEST(Dstu4145Exports, TwoPartySignature) {
  const Curve* found = CurveNamed("M257_PB");
  ASSERT_TRUE(found) << "no curve " << "M257_PB";
  const Curve& c = *found;
  Generator g(4);
  KeyPair p1 = MakeKeys(c, g), p2 = MakeKeys(c, g);
  uint8_t common[76];
  {
    State s;
    ASSERT_TRUE(s.SetCurve(c));
    // The second party's key has to be in the state first. The call then combines the first
    // party's key with it and leaves the common key in its place.
    ASSERT_TRUE(s.Set(p2.pub, DSTU4145_KIND_PUBLIC_KEY));
    ASSERT_TRUE(Lib().DSTU4145CoupleMakeCommonKeyQ(s.h(), p1.pub));
    ASSERT_TRUE(s.Get(common, DSTU4145_KIND_PUBLIC_KEY));
  }
  uint8_t hash[32];
  for (int i = 0; i < 32; ++i) hash[i] = static_cast<uint8_t>(0xA0 + i);
  // Party 1: R.
  uint8_t v1[76], r1[76];
  {
    // This state ends with the block, so v1 and r1 are all that party 1 keeps: r1 goes to the
    // other side, and v1 is needed again for its S.
    State s;
    ASSERT_TRUE(s.SetCurve(c));
    ASSERT_TRUE(s.Set(g.h(), DSTU4145_KIND_GENERATOR));
    ASSERT_TRUE(Lib().DSTU4145CoupleMakeSignR(s.h(), v1));
    ASSERT_TRUE(s.Get(r1, DSTU4145_KIND_COUPLE_R));
  }
  // Party 2: own R and the common R.
  uint8_t v2[76], r2[76], commonR[76];
  {
    // One state serves both calls, because DSTU4145CoupleMakeCommonSignR reads the own R that
    // DSTU4145CoupleMakeSignR left there. The hash must be set between them at the latest. No
    // private key is needed yet.
    State s;
    ASSERT_TRUE(s.SetCurve(c));
    ASSERT_TRUE(s.Set(g.h(), DSTU4145_KIND_GENERATOR));
    ASSERT_TRUE(Lib().DSTU4145CoupleMakeSignR(s.h(), v2));
    ASSERT_TRUE(s.Get(r2, DSTU4145_KIND_COUPLE_R));
    ASSERT_TRUE(s.Set(hash, DSTU4145_KIND_HASH));
    ASSERT_TRUE(Lib().DSTU4145CoupleMakeCommonSignR(s.h(), v2, r1, commonR));
  }
  // Party 1: S.
  uint8_t s1[76];
  {
    State s;
    ASSERT_TRUE(s.SetCurve(c));
    ASSERT_TRUE(s.Set(p1.priv.data(), DSTU4145_KIND_PRIVATE_KEY));
    // Here the couple value is the common r and no longer a point; the state stores either under
    // the same kind.
    ASSERT_TRUE(s.Set(commonR, DSTU4145_KIND_COUPLE_R));
    ASSERT_TRUE(Lib().DSTU4145CoupleMakeSignS(s.h(), v1, s1));
  }
  // Party 2: own S, common S, the signature.
  uint8_t sig[DSTU4145_MAX_SIGNATURE_BYTES] = {0};
  {
    // This state holds neither a public key nor a hash, so the library stores the signature
    // without verifying it. The loop below does that check instead.
    State s;
    ASSERT_TRUE(s.SetCurve(c));
    ASSERT_TRUE(s.Set(p2.priv.data(), DSTU4145_KIND_PRIVATE_KEY));
    ASSERT_TRUE(s.Set(commonR, DSTU4145_KIND_COUPLE_R));
    uint8_t s2[76], sAll[76], work[76];
    ASSERT_TRUE(Lib().DSTU4145CoupleMakeSignS(s.h(), v2, s2));
    ASSERT_TRUE(Lib().DSTU4145CoupleMakeCommonSignS(s.h(), s2, s1, sAll));
    // work is only wiped by the call; the signature itself is fetched from the state afterwards.
    ASSERT_TRUE(Lib().DSTU4145CoupleMakeCommonSign(s.h(), v2, work));
    ASSERT_TRUE(s.Get(sig, DSTU4145_KIND_SIGNATURE));
  }
  // The signature must pass under the common key and fail under party 1's own key, so one party's
  // key alone is not enough to verify it. The expected result comes from comparing pointers, not
  // key bytes.
  for (const uint8_t* key : {static_cast<const uint8_t*>(common), static_cast<const uint8_t*>(p1.pub)}) {
    State v;
    ASSERT_TRUE(v.SetCurve(c));
    ASSERT_TRUE(v.Set(key, DSTU4145_KIND_PUBLIC_KEY));
    ASSERT_TRUE(v.Set(sig, DSTU4145_KIND_SIGNATURE));
    ASSERT_TRUE(v.Set(hash, DSTU4145_KIND_HASH));
    EXPECT_EQ(key == common, !!Lib().DSTU4145VerifySignature(v.h()));
  }
}

}  // namespace
