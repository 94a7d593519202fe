// DSTU 4145 per built-in curve: key generation, signing, verification and
// key agreement, on one core. Field multiplication on its own, for both
// multipliers, at m = 257.
#include <benchmark/benchmark.h>

#include <random>

#include "BenchPath.h"
#include "Dstu4145.h"
#include "Dstu4145Curve.h"
#include "Ecdh.h"

namespace {

using ov::Dstu4145;
using ov::Dstu4145Curve;

Dstu4145::RandomFn Random() {
  static std::mt19937 gen(42);
  return [](uint8_t* out, size_t len) {
    for (size_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(gen());
    return true;
  };
}

std::shared_ptr<const Dstu4145Curve> Curve(benchmark::State& st) {
  size_t count;
  const auto* all = Dstu4145Curve::BuiltinCurves(&count);
  const size_t i = static_cast<size_t>(st.range(0));
  st.SetLabel(all[i].name);
  auto c = Dstu4145Curve::FromBuiltin(i);
  ov::Dstu4145Curve::Point warm;
  Dstu4145::Scalar one;
  one.w[0] = 1;
  c->MulBase(warm, one.w);  // builds the fixed-base table outside the timing
  return c;
}

void BM_KeyGen(benchmark::State& st) {
  auto c = Curve(st);
  Dstu4145::Scalar d;
  Dstu4145Curve::Point q;
  for (auto _ : st) {
    Dstu4145::RandomScalar(*c, Random(), d.w);
    Dstu4145::PublicKey(*c, d.w, q);
    benchmark::DoNotOptimize(q);
  }
}

void BM_Sign(benchmark::State& st) {
  auto c = Curve(st);
  Dstu4145::Scalar d, r, s;
  Dstu4145::RandomScalar(*c, Random(), d.w);
  uint8_t hash[32] = {1, 2, 3};
  for (auto _ : st) {
    Dstu4145::Sign(*c, d.w, hash, 32, Random(), r.w, s.w);
    benchmark::DoNotOptimize(s);
  }
}

// A key pair and a signature of a fixed hash under it.
struct Signed {
  explicit Signed(const Dstu4145Curve& c) {
    Dstu4145::RandomScalar(c, Random(), d.w);
    Dstu4145::PublicKey(c, d.w, q);
    Dstu4145::Sign(c, d.w, hash, 32, Random(), r.w, s.w);
  }
  Dstu4145::Scalar d, r, s;
  Dstu4145Curve::Point q;
  uint8_t hash[32] = {1, 2, 3};
};

void BM_Verify(benchmark::State& st) {
  auto c = Curve(st);
  Signed v(*c);
  for (auto _ : st) {
    if (!Dstu4145::Verify(*c, v.q, v.hash, 32, v.r.w, v.s.w)) st.SkipWithError("verification failed");
  }
}

// Verification on M257 with every form (0), the portable forms (1) and the
// forms of an AVX2-only machine (2).
void BM_VerifyM257(benchmark::State& st) {
  auto c = Curve(st);
  const ovbench::RowPath path(st, st.range(1));
  Signed v(*c);
  for (auto _ : st) {
    if (!Dstu4145::Verify(*c, v.q, v.hash, 32, v.r.w, v.s.w)) st.SkipWithError("verification failed");
  }
}

// Verification as a provider state does it: the key arrives compressed with
// every signature and is decoded (and checked) before the signature is.
void BM_VerifyImportedKey(benchmark::State& st) {
  auto c = Curve(st);
  Signed v(*c);
  uint8_t key[76];
  Dstu4145::EncodePublicKey(*c, v.q, key, sizeof(key));
  for (auto _ : st) {
    Dstu4145Curve::Point k;
    if (!Dstu4145::DecodePublicKey(*c, key, sizeof(key), k) || !Dstu4145::Verify(*c, k, v.hash, 32, v.r.w, v.s.w))
      st.SkipWithError("verification failed");
  }
}

// The order check N Q = O that a key pays the first time it is seen.
void BM_OrderCheck(benchmark::State& st) {
  auto c = Curve(st);
  Dstu4145::Scalar d;
  Dstu4145::RandomScalar(*c, Random(), d.w);
  Dstu4145Curve::Point q, t;
  Dstu4145::PublicKey(*c, d.w, q);
  for (auto _ : st) {
    c->MulPublic(t, q, c->N(), c->NWords());
    if (!t.infinity) st.SkipWithError("N Q is not O");
  }
}

void BM_Ecdh(benchmark::State& st) {
  auto c = Curve(st);
  Dstu4145::Scalar d, d2;
  Dstu4145::RandomScalar(*c, Random(), d.w);
  Dstu4145::RandomScalar(*c, Random(), d2.w);
  Dstu4145Curve::Point q;
  Dstu4145::PublicKey(*c, d2.w, q);
  std::vector<uint8_t> zz;
  for (auto _ : st) {
    ov::Ecdh::SharedSecret(*c, d.w, q, true, zz);
    benchmark::DoNotOptimize(zz.data());
  }
}

// 0: portable, 1: carry-less at 128 bits, 2: with the AVX-512 VPCLMULQDQ
// forms, 3: with the AVX2 ones.
void BM_FieldMul257(benchmark::State& st) {
  ov::Gf2mField::UseCarrylessMultiply(st.range(0) != 0);
  const ovbench::RowPath path(st, st.range(0) < 2 ? 1 : st.range(0) == 2 ? 0 : 2);
  ov::Gf2mField f(257, 12, 0, 0);
  ov::Gf2mField::Element a = {0x123456789ABCDEFull, 0xFEDCBA987654321ull, 0x0F0F0F0F0F0F0F0Full, 0x55AA55AA55AA55AAull, 1};
  for (auto _ : st) {
    f.Mul(a, a, a);
    benchmark::DoNotOptimize(a);
  }
  ov::Gf2mField::UseCarrylessMultiply(true);
}

void Curves(benchmark::internal::Benchmark* b) {
  size_t count;
  const auto* all = Dstu4145Curve::BuiltinCurves(&count);
  for (size_t i = 0; i < count; ++i) b->Arg(static_cast<int64_t>(i));
  (void)all;
}

}  // namespace

BENCHMARK(BM_KeyGen)->Apply(Curves)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sign)->Apply(Curves)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Verify)->Apply(Curves)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VerifyM257)->Args({6, 0})->Args({6, 1})->Args({6, 2})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VerifyImportedKey)->Apply(Curves)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrderCheck)->Apply(Curves)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ecdh)->Apply(Curves)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FieldMul257)->Arg(0)->Arg(1)->Arg(2)->Arg(3);
