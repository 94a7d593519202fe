// DSTU 8845 key-stream throughput.
#include <benchmark/benchmark.h>

#include <vector>

#include "Dstu8845.h"

namespace {

// Times DSTU 8845 key stream over a 64 KiB buffer, with key and IV set once before the loop so
// that the stream runs on between passes.
void BM_Strumok(benchmark::State& state) {
  const size_t keyBits = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> key(64, 9), iv(32, 1), data(1 << 16, 0);
  ovalgo::Dstu8845 s;
  s.SetKey(key.data(), keyBits);
  s.SetIv(iv.data());
  for (auto _ : state) {
    s.Process(data.data(), data.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Strumok)->Arg(256)->Arg(512);

// The key is set once outside the loop, leaving only the IV set-up in the figure.
void BM_StrumokInit(benchmark::State& state) {
  std::vector<uint8_t> key(32, 9), iv(32, 1);
  ovalgo::Dstu8845 s;
  s.SetKey(key.data(), 256);
  for (auto _ : state) {
    s.SetIv(iv.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StrumokInit);

}  // namespace
