// The DSTU 4145 generator over GOST 28147: two block encryptions per bit.
#include <benchmark/benchmark.h>

#include <vector>

#include "Dstu4145Prng.h"

namespace {

// Times drawing bytes from one generator seeded before the loop, so each pass continues from the
// state the last one left.
void BM_Dstu4145Prng_Generate(benchmark::State& state) {
  uint8_t seed[8] = {1, 2, 3, 4, 5, 6, 7, 8}, dateTime[8] = {9, 8, 7, 6, 5, 4, 3, 2}, key[32] = {0x42};
  ovalgo::Dstu4145Prng prng;
  prng.Seed(seed, dateTime, key, nullptr);
  std::vector<uint8_t> out(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    prng.Generate(out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

// At two encryptions per bit, 32 bytes take 512 of them and 2500 bytes take 40,000.
BENCHMARK(BM_Dstu4145Prng_Generate)->Arg(32)->Arg(2500);
