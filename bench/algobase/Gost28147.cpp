// GOST 28147-89 throughput of each mode on one core; the argument picks the
// forms (BenchPath.h), so each row stands beside its portable and AVX2 figures.
#include <benchmark/benchmark.h>

#include <vector>

#include "BenchPath.h"
#include "Gost28147.h"

namespace {

constexpr size_t kSize = 1 << 20;

void Setup(ovalgo::Gost28147& g) {
  uint8_t key[32], iv[8];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
  for (int i = 0; i < 8; ++i) iv[i] = static_cast<uint8_t>(i * 3);
  g.SetKey(key);
  g.SetIV(iv);
}

// `chained`: each block waits for the one before, so the scalar rounds run
// on every path.
template <typename Op>
void Run(benchmark::State& state, Op op, bool chained = false) {
  const ovbench::RowPath path(state, state.range(0), true, chained);
  ovalgo::Gost28147Holder g;
  Setup(*g);
  std::vector<uint8_t> data(kSize, 0x5a);
  for (auto _ : state) {
    op(*g, data.data(), data.size());
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void BM_Gost28147_ECB_Encrypt(benchmark::State& s) {
  Run(s, [](ovalgo::Gost28147& g, uint8_t* d, size_t n) { g.EncryptBlocks(d, n / 8); });
}
void BM_Gost28147_ECB_Decrypt(benchmark::State& s) {
  Run(s, [](ovalgo::Gost28147& g, uint8_t* d, size_t n) { g.DecryptBlocks(d, n / 8); });
}
void BM_Gost28147_Gamma(benchmark::State& s) {
  Run(s, [](ovalgo::Gost28147& g, uint8_t* d, size_t n) { g.Gamma(d, n); });
}
void BM_Gost28147_CFB_Encrypt(benchmark::State& s) {
  Run(s, [](ovalgo::Gost28147& g, uint8_t* d, size_t n) { g.CfbEncrypt(d, n); }, true);
}
void BM_Gost28147_CFB_Decrypt(benchmark::State& s) {
  Run(s, [](ovalgo::Gost28147& g, uint8_t* d, size_t n) { g.CfbDecrypt(d, n); });
}
void BM_Gost28147_MAC(benchmark::State& s) {
  Run(s, [](ovalgo::Gost28147& g, uint8_t* d, size_t n) { g.ComputeMac(d, n); }, true);
}

}  // namespace

BENCHMARK(BM_Gost28147_ECB_Encrypt)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Gost28147_ECB_Decrypt)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Gost28147_Gamma)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Gost28147_CFB_Encrypt)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Gost28147_CFB_Decrypt)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Gost28147_MAC)->Arg(0)->Arg(1)->Arg(2);
