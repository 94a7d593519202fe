// GOST 34.311 hash and HMAC throughput on one core. Each step's block
// encryptions take a key of their own, so the scalar rounds run on every
// processor.
#include <benchmark/benchmark.h>

#include <vector>

#include "BenchPath.h"
#include "Gost34311.h"

namespace {

void BM_Gost34311_Hash(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> data(size, 0x5a);
  ovalgo::Gost34311 h;
  uint8_t md[32];
  for (auto _ : state) {
    h.Update(data.data(), data.size());
    h.Final(md);
    benchmark::DoNotOptimize(md);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
  state.SetLabel(ovbench::kScalar);
}

void BM_Gost34311_Hmac(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> data(size, 0x5a);
  uint8_t key[32] = {1, 2, 3};
  ovalgo::Gost34311Hmac mac;
  mac.SetKey(key, sizeof key);
  uint8_t out[32];
  for (auto _ : state) {
    mac.Update(data.data(), data.size());
    mac.Final(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
  state.SetLabel(ovbench::kScalar);
}

}  // namespace

BENCHMARK(BM_Gost34311_Hash)->Arg(64)->Arg(64 * 1024);
BENCHMARK(BM_Gost34311_Hmac)->Arg(64)->Arg(64 * 1024);
