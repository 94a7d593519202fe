// Signing 1 KiB through a key context (OVCtxSignData) beside the global
// OVSignData with the same key read as the library's current key, for the
// national M257, the RSA-2048 and the ECDSA P-256 users of the shared signing
// fixtures; and OVCtxSignData on 1, 2, 4 and 8 threads, each thread with a
// key context of its own (signatures per second over the wall clock). The
// certificate checks run as in use, over the fixture store's CRLs.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "SigningFixtures.h"
#include "keys/testing/PrivateKeyTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<uint8_t>;
using keytest::FixtureContainer;
using keytest::FixtureUser;

constexpr int kMaxThreads = 8;
constexpr size_t kData = 1024;

struct User {
  FixtureUser user;
  ULONGLONG qwAlgorithm;
};
const User kUsers[] = {{FixtureUser::NationalM257, 1}, {FixtureUser::RSA, 2}, {FixtureUser::ECDSA, 3}};

// The started library, one library context and, per user, as many key
// contexts as threads run.
struct World {
  keytest::FixtureLibrary library;
  void* hContext = nullptr;
  void* hKeys[3][kMaxThreads] = {};
  bool ok = false;

  World() {
    std::string why;
    if (!library.Start(&why)) {
      fprintf(stderr, "the library did not start: %s\n", why.c_str());
      return;
    }
    if (OVCtxCreate(&hContext) != 0)
      return;
    for (int u = 0; u < 3; ++u)
      for (int t = 0; t < kMaxThreads; ++t) {
        const std::string path = library.Fixtures().Container(kUsers[u].user, FixtureContainer::PFX);
        if (OVCtxReadPrivateKeyFile(hContext, path.c_str(), ovtest::SigningFixtures::Password(), &hKeys[u][t],
                                    nullptr) != 0) {
          fprintf(stderr, "reading the key of %s failed\n", ovtest::SigningFixtures::Name(kUsers[u].user));
          return;
        }
      }
    ok = true;
  }
  ~World() {
    for (auto& keys : hKeys)
      for (void* hKey : keys)
        OVCtxFreePrivateKey(hKey);
    OVCtxFree(hContext);
  }
};

World& TheWorld() {
  static World s_world;
  return s_world;
}

Bytes Data() {
  Bytes b(kData);
  for (size_t i = 0; i < b.size(); ++i)
    b[i] = uint8_t(i * 131 + 7);
  return b;
}

bool CtxSign(void* hKey, ULONGLONG qwAlgorithm, const Bytes& data) {
  BYTE* p = nullptr;
  ULONGLONG n = 0;
  if (OVCtxSignData(hKey, qwAlgorithm, data.data(), data.size(), 1, 1, &p, &n) != 0)
    return false;
  OVCtxFreeMemory(hKey, p);
  return true;
}

// The global export: detached with the certificate, as OVCtxSignData is
// called here.
void BM_OVSignData(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok)
    return state.SkipWithError("the library or the keys could not be set up");
  const User& user = kUsers[state.range(0)];
  if (w.library.ReadKey(user.user, FixtureContainer::PFX) != 0)
    return state.SkipWithError("reading the current key failed");
  const Bytes data = Data();
  for (auto _ : state) {
    BYTE* p = nullptr;
    DWORD n = 0;
    if (OVSignData(data.data(), data.size(), nullptr, &p, &n) != 0)
      return state.SkipWithError("OVSignData failed");
    OVFreeMemory(p);
  }
  OVResetPrivateKey();
  state.SetLabel(ovtest::SigningFixtures::Name(user.user));
  state.SetItemsProcessed(state.iterations());
}

void BM_OVCtxSignData(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok)
    return state.SkipWithError("the library or the keys could not be set up");
  const int u = int(state.range(0));
  const Bytes data = Data();
  for (auto _ : state)
    if (!CtxSign(w.hKeys[u][0], kUsers[u].qwAlgorithm, data))
      return state.SkipWithError("OVCtxSignData failed");
  state.SetLabel(ovtest::SigningFixtures::Name(kUsers[u].user));
  state.SetItemsProcessed(state.iterations());
}

// Each thread signs with its own key context of the user.
void BM_OVCtxSignDataThreads(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok)
    return state.SkipWithError("the library or the keys could not be set up");
  const int u = int(state.range(0));
  const Bytes data = Data();
  void* hKey = w.hKeys[u][state.thread_index() % kMaxThreads];
  for (auto _ : state)
    if (!CtxSign(hKey, kUsers[u].qwAlgorithm, data))
      return state.SkipWithError("OVCtxSignData failed");
  state.SetLabel(ovtest::SigningFixtures::Name(kUsers[u].user));
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_OVSignData)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OVCtxSignData)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OVCtxSignDataThreads)
    ->DenseRange(0, 2)
    ->ThreadRange(1, kMaxThreads)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
