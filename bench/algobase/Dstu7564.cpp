// DSTU 7564 hashing and KMAC throughput; the last argument picks the forms
// (BenchPath.h), so each row stands beside its portable figure and
// the one an AVX2-only machine gets (the portable form).
#include <benchmark/benchmark.h>

#include <vector>

#include "BenchPath.h"
#include "Dstu7564.h"

namespace {

void BM_Kupyna(benchmark::State& state) {
  const size_t bits = static_cast<size_t>(state.range(0));
  const ovbench::RowPath path(state, state.range(2), false);
  std::vector<uint8_t> data(static_cast<size_t>(state.range(1)), 0x5A);
  uint8_t out[64];
  ovalgo::Dstu7564 h;
  h.Init(bits);
  for (auto _ : state) {
    h.Update(data.data(), data.size());
    h.Final(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Kupyna)->ArgsProduct({{256}, {64, 1 << 20}, {0, 1, 2}})->ArgsProduct({{384, 512}, {1 << 20}, {0, 1, 2}});

void BM_KupynaKmac(benchmark::State& state) {
  const size_t bits = static_cast<size_t>(state.range(0));
  const ovbench::RowPath path(state, state.range(1), false);
  std::vector<uint8_t> data(1 << 16, 0x5A), key(bits / 8, 7);
  uint8_t out[64];
  ovalgo::Dstu7564Kmac m;
  m.Init(bits, key.data(), key.size());
  for (auto _ : state) {
    m.Update(data.data(), data.size());
    m.Final(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_KupynaKmac)->ArgsProduct({{256, 512}, {0, 1, 2}});

}  // namespace
