// Enveloping and developing 1 MiB on private-key contexts beside the
// library-wide exports, in a started library over the shared signing
// fixtures: national user A envelopes for user B on M257 given by
// certificate (OVCtxEnvelopData on A's key context beside
// OVEnvelopDataToRecipients with A the current key; the recipient checked
// each time, its status from the status cache after the first check), and
// B develops (OVCtxDevelopData on B's key context beside OVDevelopData with
// B the current key). The context forms run the same builder and develop,
// so the figures differ by their frames only.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "SigningFixtures.h"
#include "TempFolder.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"
#include "settings/CAEventsLog.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;

constexpr size_t kSize = 1 << 20;

// The events log's system entries go nowhere here.
void DropSystemLog(const char*, int, const char*) {}

struct World {
  ovtest::TempFolder home{"bench_context_envelope_"};
  const SigningFixtures* fixtures = nullptr;
  Bytes data = Bytes(kSize, 0x5A);
  Bytes recipient;
  Bytes envelope;
  void* hContext = nullptr;
  void* hA = nullptr;
  void* hB = nullptr;
  bool ok = false;

  World() {
    RegSetRegFilePath(home.Path("registry.ini").c_str());
    SetSystemLogWriter(DropSystemLog);
    fixtures = SigningFixtures::Get();
    if (fixtures == nullptr ||
        !home.Run("mkdir store && cp " + fixtures->StoreDir() + "/* " + fixtures->EnvelopingStoreDir() + "/* store/") ||
        !filestoretest::UseRealFileStore() ||
        !filestoretest::WriteSettings(home.Path("store"), {"", 1, 0, 0, 0, 0, 0, 3600}) || OVInitialize() != 0 ||
        OVInitializeCertificateStatusCache(16, 3600) != 0 || OVCtxCreate(&hContext) != 0)
      return;
    recipient = SigningFixtures::Read(fixtures->AgreementCertificate(FixtureUser::NationalM257B));
    for (auto [user, ph] : {std::pair{FixtureUser::NationalM257, &hA}, std::pair{FixtureUser::NationalM257B, &hB}})
      if (OVCtxReadPrivateKeyFile(hContext, fixtures->Container(user, FixtureContainer::PFX).c_str(),
                                  SigningFixtures::Password(), ph, nullptr) != 0)
        return;
    ok = Use(FixtureUser::NationalM257) && EnvelopGlobal(&envelope) == 0;
  }
  ~World() {
    OVCtxFreePrivateKey(hA);
    OVCtxFreePrivateKey(hB);
    OVCtxFree(hContext);
    OVResetPrivateKey();
    filestoretest::StopLibrary();
  }
  bool Use(FixtureUser user) {
    OVResetPrivateKey();
    return OVReadPrivateKeyFile(fixtures->Container(user, FixtureContainer::PFX).c_str(), SigningFixtures::Password(),
                                nullptr) == 0;
  }
  DWORD EnvelopGlobal(Bytes* pOut) {
    const BYTE* pointer = recipient.data();
    DWORD length = (DWORD)recipient.size();
    BYTE* p = nullptr;
    DWORD n = 0;
    const DWORD r =
        OVEnvelopDataToRecipients(1, &pointer, &length, FALSE, data.data(), (DWORD)data.size(), nullptr, &p, &n);
    if (r == 0 && pOut != nullptr) pOut->assign(p, p + n);
    OVFreeMemory(p);
    return r;
  }
  DWORD EnvelopContext() {
    const BYTE* pointer = recipient.data();
    const ULONGLONG length = recipient.size();
    BYTE* p = nullptr;
    ULONGLONG n = 0;
    const DWORD r = OVCtxEnvelopData(hA, 1, &pointer, &length, 1, 0, 0, data.data(), data.size(), &p, &n);
    OVCtxFreeMemory(hA, p);
    return r;
  }
};

World& TheWorld() {
  static World s_world;
  return s_world;
}

void BM_OVEnvelopDataToRecipients(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok || !w.Use(FixtureUser::NationalM257)) return state.SkipWithError("fixtures or library");
  for (auto _ : state)
    if (w.EnvelopGlobal(nullptr) != 0) return state.SkipWithError("OVEnvelopDataToRecipients");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_OVCtxEnvelopData(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) return state.SkipWithError("fixtures or library");
  for (auto _ : state)
    if (w.EnvelopContext() != 0) return state.SkipWithError("OVCtxEnvelopData");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_OVDevelopData(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok || !w.Use(FixtureUser::NationalM257B)) return state.SkipWithError("fixtures or library");
  for (auto _ : state) {
    BYTE* p = nullptr;
    DWORD n = 0;
    if (OVDevelopData(nullptr, w.envelope.data(), (DWORD)w.envelope.size(), &p, &n, nullptr) != 0 || n != kSize)
      return state.SkipWithError("OVDevelopData");
    OVFreeMemory(p);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_OVCtxDevelopData(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) return state.SkipWithError("fixtures or library");
  for (auto _ : state) {
    BYTE* p = nullptr;
    ULONGLONG n = 0;
    if (OVCtxDevelopData(w.hB, nullptr, w.envelope.data(), w.envelope.size(), nullptr, 0, &p, &n, nullptr) != 0 ||
        n != kSize)
      return state.SkipWithError("OVCtxDevelopData");
    OVCtxFreeMemory(w.hB, p);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

}  // namespace

BENCHMARK(BM_OVEnvelopDataToRecipients)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OVCtxEnvelopData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OVDevelopData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OVCtxDevelopData)->Unit(benchmark::kMillisecond);
