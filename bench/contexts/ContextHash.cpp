// Hashing on a library context beside the library-wide export, in a
// started library: OVCtxHashData of 1 MiB for GOST 34.311, SHA-256 and
// DSTU 7564-256 beside OVHashData (GOST 34.311) of the same data; and what
// a context export's frame costs per call (the handle looked up, a
// reference taken and given back) on calls that do no work of their own: a
// context frame (OVCtxSetParameter) and a child frame (OVCtxHashDataContinue
// of no data on a running stream).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "cms/testing/CryptoExportsTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<BYTE>;

constexpr size_t kData = 1 << 20;

// The started library, one library context and 1 MiB of random data.
struct World {
  settingstest::TempSettingsFile settings{"benchcontexthash"};
  Bytes data = Bytes(kData);
  void* hContext = nullptr;
  bool ok = false;
  World() {
    if (!cryptotest::RealProvidersPresent()) {
      fprintf(stderr, "no real algobase\n");
      return;
    }
    TheComponents() = cryptotest::RealCryptoComponents();
    TheLibraryState().SetUIMode(0);
    std::mt19937 gen(1);
    for (BYTE& b : data)
      b = static_cast<BYTE>(gen());
    ok = OVInitialize() == 0 && OVCtxCreate(&hContext) == 0;
  }
  ~World() {
    OVCtxFree(hContext);
    OVFinalize();
  }
};

World& TheWorld() {
  static World world;
  return world;
}

void BM_HashData(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok)
    return state.SkipWithError("the library did not start");
  for (auto _ : state) {
    BYTE* pHash = nullptr;
    DWORD dwHash = 0;
    if (OVHashData(w.data.data(), kData, nullptr, &pHash, &dwHash) != 0)
      return state.SkipWithError("OVHashData failed");
    OVFreeMemory(pHash);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kData);
}
BENCHMARK(BM_HashData)->Unit(benchmark::kMillisecond);

// Argument: the hash kind (1 GOST 34.311, 4 SHA-256, 7 DSTU 7564-256).
void BM_CtxHashData(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok)
    return state.SkipWithError("the library did not start");
  const DWORD dwKind = DWORD(state.range(0));
  for (auto _ : state) {
    BYTE* pHash = nullptr;
    DWORD dwHash = 0;
    if (OVCtxHashData(w.hContext, dwKind, nullptr, 0, w.data.data(), kData, &pHash, &dwHash) != 0)
      return state.SkipWithError("OVCtxHashData failed");
    OVCtxFreeMemory(w.hContext, pHash);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kData);
}
BENCHMARK(BM_CtxHashData)->Arg(1)->Arg(4)->Arg(7)->Unit(benchmark::kMillisecond);

void BM_ContextFrame(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok)
    return state.SkipWithError("the library did not start");
  const uint32_t dwValue = 1;
  for (auto _ : state) {
    if (OVCtxSetParameter(w.hContext, "ResolveOIDs", &dwValue, sizeof dwValue) != 0)
      return state.SkipWithError("OVCtxSetParameter failed");
  }
}
BENCHMARK(BM_ContextFrame);

void BM_ChildFrame(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok)
    return state.SkipWithError("the library did not start");
  void* hHash = nullptr;
  if (OVCtxHashDataBegin(w.hContext, 4, nullptr, 0, &hHash) != 0)
    return state.SkipWithError("OVCtxHashDataBegin failed");
  for (auto _ : state) {
    if (OVCtxHashDataContinue(hHash, w.data.data(), 0) != 0)
      return state.SkipWithError("OVCtxHashDataContinue failed");
  }
  OVCtxFreeHash(hHash);
}
BENCHMARK(BM_ChildFrame);

} // namespace
