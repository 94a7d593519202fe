// Enveloping and developing 1 MiB through the C interface of a started
// library over the shared signing fixtures: national user A envelopes for
// user B on M257 (OVEnvelopData, the recipient found by issuer and serial
// in the file store and checked, its status from the status cache after the
// first check) and B develops (OVDevelopData). Beside them in this program:
// the raw GOST 28147 CFB cipher and the develop of the formats library with
// and without its key agreement, the rest of the figure.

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

constexpr size_t kExportSize = 1 << 20;

// The events log's system entries go nowhere here: a machine without a log
// daemon would make syslog wait on the console for each.
void DropSystemLog(const char*, int, const char*) {}

struct ExportWorld {
  ovtest::TempFolder home{"bench_envelope_"};
  const SigningFixtures* fixtures = nullptr;
  std::string issuer, serial;
  Bytes data = Bytes(kExportSize, 0x5A);
  Bytes envelope;
  bool ok = false;

  ExportWorld() {
    RegSetRegFilePath(home.Path("registry.ini").c_str());
    SetSystemLogWriter(DropSystemLog);
    fixtures = SigningFixtures::Get();
    if (fixtures == nullptr ||
        !home.Run("mkdir store && cp " + fixtures->StoreDir() + "/* " + fixtures->EnvelopingStoreDir() + "/* store/") ||
        !filestoretest::UseRealFileStore() ||
        !filestoretest::WriteSettings(home.Path("store"), {"", 1, 0, 0, 0, 0, 0, 3600}) || OVInitialize() != 0 ||
        OVInitializeCertificateStatusCache(16, 3600) != 0)
      return;
    const Bytes b = SigningFixtures::Read(fixtures->AgreementCertificate(FixtureUser::NationalM257B));
    OrvelCertificateInfoEx* pInfo = nullptr;
    if (OVParseCertificateEx(b.data(), (DWORD)b.size(), &pInfo) != 0) return;
    const char* pszIssuer = pInfo->issuer;
    const char* pszSerial = pInfo->serial;
    issuer = pszIssuer;
    serial = pszSerial;
    OVFreeCertificateInfoEx(pInfo);
    ok = Envelop(&envelope) == 0;
  }
  ~ExportWorld() {
    OVResetPrivateKey();
    filestoretest::StopLibrary();
    RegSetRegFilePath(nullptr);
    SetSystemLogWriter(nullptr);
  }
  bool Use(FixtureUser user) {
    OVResetPrivateKey();
    return OVReadPrivateKeyFile(fixtures->Container(user, FixtureContainer::PFX).c_str(), SigningFixtures::Password(),
                                nullptr) == 0;
  }
  DWORD Envelop(Bytes* pOut) {
    if (!Use(FixtureUser::NationalM257)) return 50;
    BYTE* p = nullptr;
    DWORD n = 0;
    const DWORD r = OVEnvelopData(issuer.c_str(), serial.c_str(), FALSE, data.data(), (DWORD)data.size(), nullptr,
                                  &p, &n);
    if (r == 0) pOut->assign(p, p + n);
    OVFreeMemory(p);
    return r;
  }
};

ExportWorld& TheExportWorld() {
  static ExportWorld s_world;
  return s_world;
}

void BM_OVEnvelopData(benchmark::State& state) {
  ExportWorld& w = TheExportWorld();
  if (!w.ok || !w.Use(FixtureUser::NationalM257)) return state.SkipWithError("fixtures or library");
  for (auto _ : state) {
    BYTE* p = nullptr;
    DWORD n = 0;
    if (OVEnvelopData(w.issuer.c_str(), w.serial.c_str(), FALSE, w.data.data(), (DWORD)w.data.size(), nullptr, &p,
                      &n) != 0) {
      state.SkipWithError("enveloping failed");
      break;
    }
    OVFreeMemory(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kExportSize);
}

void BM_OVDevelopData(benchmark::State& state) {
  ExportWorld& w = TheExportWorld();
  if (!w.ok || !w.Use(FixtureUser::NationalM257B)) return state.SkipWithError("fixtures or library");
  for (auto _ : state) {
    BYTE* p = nullptr;
    DWORD n = 0;
    if (OVDevelopData(nullptr, w.envelope.data(), (DWORD)w.envelope.size(), &p, &n, nullptr) != 0 ||
        n != kExportSize) {
      state.SkipWithError("developing failed");
      break;
    }
    OVFreeMemory(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kExportSize);
}

}  // namespace

BENCHMARK(BM_OVEnvelopData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OVDevelopData)->Unit(benchmark::kMillisecond);
