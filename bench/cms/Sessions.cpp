// Client/server sessions of each kind between the two national users of
// the shared signing fixtures (M257 client, M431 server) in a started
// library: the set-up (both steps of both ends, each step also on its own
// as a counter) and the traffic of 1 MiB messages through the session
// exports, beside the provider's cipher running on the same buffer alone:
// GOST 28147 in gamma mode, DSTU 7624 in counter mode, DSTU 8845. Also a
// 256 MiB envelope of the M257 user for the authority's user B developed
// by OVDevelopFile, beside a plain copy of the file and the envelope's
// content cipher over as many bytes.

#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "SigningFixtures.h"
#include "TempFolder.h"
#include "certificates/stores/FSCertificates.h"
#include "certificates/stores/FileStoreStartup.h"
#include "cms/signing/SigningExportFrame.h"
#include "keys/testing/PrivateKeyTestSupport.h"
#include "ovsign.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSP.h"
#include "providers/ProviderStartup.h"

namespace {

using Bytes = std::vector<uint8_t>;
using keytest::FixtureContainer;
using keytest::FixtureUser;

constexpr size_t kMessage = 1 << 20;

// The key each step-1 export takes as the current one.
struct Party {
  IPKIPrivateKey* pKey = nullptr;
  IPKICertificate* pCertificate = nullptr;
};
Party* s_pCurrent = nullptr;

HeldKey CurrentKey() {
  return s_pCurrent != nullptr ? HeldKey::Referencing(s_pCurrent->pKey, s_pCurrent->pCertificate) : HeldKey();
}

// The started library and both users' keys, read once; the step-1 exports
// then switch between them without reading a key again.
struct World {
  keytest::FixtureLibrary library;
  Party client, server;
  // B of the M257 authority: the recipient of the large envelope.
  Party recipient;
  // The key layer's own entries, put back at the end.
  SigningKeyEnvironment keyLayer = {};
  bool ok = false;
  World() {
    std::string why;
    const bool started = library.Start(&why);
    if (!started)
      fprintf(stderr, "the library did not start: %s\n", why.c_str());
    keyLayer = TheSigningKeyEnvironment();
    ok = started && Take(FixtureUser::NationalM257, &client) && Take(FixtureUser::NationalM431, &server) &&
         SaveRecipientCertificates() && Take(FixtureUser::NationalM257B, &recipient);
    TheSigningKeyEnvironment() = {CurrentKey, [](const HeldKey&) { return DWORD(0); }, [] { return BOOL(FALSE); }};
  }
  ~World() {
    TheSigningKeyEnvironment() = keyLayer;
    for (Party* p : {&client, &server, &recipient}) {
      if (p->pKey != nullptr)
        p->pKey->Release();
      if (p->pCertificate != nullptr)
        p->pCertificate->Release();
    }
  }
  // B's certificates are not in the fixture store; its key needs them.
  bool SaveRecipientCertificates() {
    const ovtest::SigningFixtures& f = library.Fixtures();
    for (const std::string& path : {f.Certificate(FixtureUser::NationalM257B),
                                    f.AgreementCertificate(FixtureUser::NationalM257B)}) {
      Bytes der = ovtest::SigningFixtures::Read(path);
      Blob blob = {der.size(), der.data()};
      if (der.empty() || TheStoreCertificates()->SaveCertificate(&blob, nullptr) != 0)
        return false;
    }
    return true;
  }
  bool Take(FixtureUser user, Party* pParty) {
    const DWORD r = library.ReadKey(user, FixtureContainer::PFX);
    const HeldKey held = r == 0 && keyLayer.HoldCurrentKey != nullptr ? keyLayer.HoldCurrentKey() : HeldKey();
    if (!held.Complete()) {
      fprintf(stderr, "reading the key of %s: %u\n", ovtest::SigningFixtures::Name(user), (unsigned)r);
      return false;
    }
    pParty->pKey = held.Key();
    pParty->pCertificate = held.Certificate();
    pParty->pKey->AddRef();
    pParty->pCertificate->AddRef();
    return true;
  }
};

World& TheWorld() {
  static World s_world;
  return s_world;
}

// The processor time of this thread in µs: the steps' counters stay
// apart from what the other processes of a busy machine take.
double ThreadMicros() {
  timespec t = {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// Both steps of both ends; each step's processor time added to its
// counter (µs).
bool SetUp(DWORD kind, OrvelSession** ppClient, OrvelSession** ppServer, double* pSteps) {
  World& w = TheWorld();
  BYTE *hello = nullptr, *answer = nullptr, *confirmation = nullptr;
  DWORD nHello = 0, nAnswer = 0, nConfirmation = 0;
  double t[5];
  t[0] = ThreadMicros();
  s_pCurrent = &w.client;
  bool ok = OVClientSessionCreateStep1(3600, ppClient, &hello, &nHello) == 0;
  t[1] = ThreadMicros();
  s_pCurrent = &w.server;
  ok = ok && OVServerSessionCreateStep1Ex(3600, kind, hello, nHello, ppServer, &answer, &nAnswer) == 0;
  t[2] = ThreadMicros();
  ok = ok && OVClientSessionCreateStep2(*ppClient, answer, nAnswer, &confirmation, &nConfirmation) == 0;
  t[3] = ThreadMicros();
  ok = ok && OVServerSessionCreateStep2(*ppServer, confirmation, nConfirmation) == 0;
  t[4] = ThreadMicros();
  for (BYTE* p : {hello, answer, confirmation})
    if (p != nullptr)
      OVFreeMemory(p);
  if (pSteps != nullptr) {
    for (int i = 0; i < 4; ++i)
      pSteps[i] += t[i + 1] - t[i];
  }
  return ok;
}

void BM_SessionSetUp(benchmark::State& state) {
  if (!TheWorld().ok)
    return state.SkipWithError("the library or the keys could not be set up");
  const DWORD kind = (DWORD)state.range(0);
  double steps[4] = {};
  for (auto _ : state) {
    OrvelSession *client = nullptr, *server = nullptr;
    const bool ok = SetUp(kind, &client, &server, steps);
    OVSessionDestroy(client);
    OVSessionDestroy(server);
    if (!ok)
      return state.SkipWithError("the set-up failed");
  }
  const char* names[] = {"client1_us", "server1_us", "client2_us", "server2_us"};
  for (int i = 0; i < 4; ++i)
    state.counters[names[i]] = benchmark::Counter(steps[i], benchmark::Counter::kAvgIterations);
}

// The client's side of the traffic: each iteration one 1 MiB message
// encrypted in the stream form (in place), or in the positioned form
// (a new message handed out) for kind 0.
void BM_SessionEncrypt(benchmark::State& state, bool positioned) {
  if (!TheWorld().ok)
    return state.SkipWithError("the library or the keys could not be set up");
  OrvelSession *client = nullptr, *server = nullptr;
  if (!SetUp((DWORD)state.range(0), &client, &server, nullptr))
    return state.SkipWithError("the set-up failed");
  Bytes data(kMessage, 0x5A);
  for (auto _ : state) {
    DWORD r;
    if (positioned) {
      BYTE* p = nullptr;
      DWORD n = 0;
      r = OVSessionEncrypt(client, data.data(), (DWORD)data.size(), &p, &n);
      if (r == 0)
        OVFreeMemory(p);
    } else {
      r = OVSessionEncryptContinue(client, data.data(), (DWORD)data.size());
    }
    if (r != 0) {
      state.SkipWithError("the session refused the message");
      break;
    }
    benchmark::DoNotOptimize(data.data());
  }
  OVSessionDestroy(client);
  OVSessionDestroy(server);
  state.SetBytesProcessed((int64_t)state.iterations() * kMessage);
}

// The provider's cipher alone, started as the session starts it, on the
// same 1 MiB buffer: kind 0 GOST 28147 gamma (standard S-box 0), kinds 1
// and 2 DSTU 7624 CTR, kinds 3 and 4 DSTU 8845 (the provider's S-boxes).
void BM_RawCipher(benchmark::State& state) {
  if (!TheWorld().ok)
    return state.SkipWithError("the library or the keys could not be set up");
  CSP* pCSP = ProviderFacades::National();
  const int kind = (int)state.range(0);
  const DWORD n = kind == 2 || kind == 4 ? 64 : 32;
  BYTE key[64], iv[64], sbox[64];
  for (int i = 0; i < 64; ++i) {
    key[i] = BYTE(i * 7 + 1);
    iv[i] = BYTE(i * 3);
  }
  Bytes data(kMessage, 0x5A);
  AlgorithmParametersBinding binding;
  AlgorithmParametersBinding::BindCSP(&binding, pCSP, nullptr, 1, 1);
  GOST28147Context* pGOST = nullptr;
  HANDLE hState = nullptr;
  bool started;
  if (kind == 0)
    started = pCSP->Parameters()->GetStandardSBox(0, sbox) &&
              binding.GOST28147EncryptDataBegin(sbox, key, iv, FALSE, &pGOST) == CSP_OK;
  else if (kind <= 2)
    started = pCSP->DSTU7624AcquireState(nullptr, key, n, iv, n, &hState) == CSP_OK;
  else
    started = pCSP->DSTU8845AcquireState(nullptr, key, n, iv, &hState) == CSP_OK;
  if (!started)
    return state.SkipWithError("the cipher did not start");
  for (auto _ : state) {
    CSPResult r;
    if (kind == 0)
      r = binding.GOST28147EncryptDataContinue(data.data(), (DWORD)data.size(), pGOST);
    else if (kind <= 2)
      r = pCSP->DSTU7624EncryptDataCTRContinue(data.data(), (DWORD)data.size(), &hState);
    else
      r = pCSP->DSTU8845EncryptDataContinue(data.data(), (DWORD)data.size(), &hState);
    if (r != CSP_OK) {
      state.SkipWithError("the cipher failed");
      break;
    }
    benchmark::DoNotOptimize(data.data());
  }
  if (pGOST != nullptr)
    binding.GOST28147ReleaseEncryptState(&pGOST);
  if (hState != nullptr) {
    if (kind <= 2)
      pCSP->DSTU7624ReleaseState(&hState);
    else
      pCSP->DSTU8845ReleaseState(&hState);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * kMessage);
}

// A 256 MiB file (the page cache keeps it) enveloped once by the M257 user
// for B, GOST 28147 content in gamma mode with feedback; files of 50 MiB or
// more are enveloped and developed in 1 MiB pieces. The develop row writes
// the content to a new file each time; its peak memory growth is a counter
// that should not grow with the file. The copy row moves the envelope's
// bytes to a new file with nothing done to them (the file work developing
// cannot avoid); the cipher row decrypts as many bytes held in memory with
// the provider alone, so it comes last.
constexpr size_t kLargeFileBytes = size_t(256) << 20;

struct LargeEnvelope {
  ovtest::TempFolder dir{"ovbenchdevelop_"};
  std::string envelope, output;
  bool ok = false;
  LargeEnvelope() {
    World& w = TheWorld();
    const std::string data = dir.Path("large.bin");
    FILE* f = fopen(data.c_str(), "wb");
    Bytes piece(1 << 20);
    for (size_t i = 0; i < piece.size(); ++i)
      piece[i] = (uint8_t)(i * 131 + 7);
    for (size_t i = 0; f && i < kLargeFileBytes / piece.size(); ++i)
      fwrite(piece.data(), 1, piece.size(), f);
    if (f == nullptr || fclose(f) != 0)
      return;
    const Bytes b = ovtest::SigningFixtures::Read(w.library.Fixtures().AgreementCertificate(FixtureUser::NationalM257B));
    const BYTE* pointer = b.data();
    DWORD length = (DWORD)b.size();
    envelope = dir.Path("large.p7e");
    output = dir.Path("large.out");
    s_pCurrent = &w.client;
    ok = OVEnvelopFileToRecipients(1, &pointer, &length, FALSE, data.c_str(), envelope.c_str()) == 0;
    unlink(data.c_str());
    // Written back before any row runs, so that no row pays for it.
    sync();
  }
};

LargeEnvelope& TheLargeEnvelope() {
  static LargeEnvelope s_envelope;
  return s_envelope;
}

// A field of the process's status in KiB: VmHWM (the resident peak) or
// VmRSS (resident now).
long StatusKiB(const char* pszFormat) {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f)
    return 0;
  char line[256];
  long kib = 0;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, pszFormat, &kib) == 1)
      break;
  fclose(f);
  return kib;
}

// Starts the resident peak again from the resident size now.
void ResetPeak() {
  if (FILE* f = fopen("/proc/self/clear_refs", "w")) {
    fputs("5", f);
    fclose(f);
  }
}

void BM_OVDevelopLargeFile(benchmark::State& state) {
  if (!TheWorld().ok)
    return state.SkipWithError("the library or the keys could not be set up");
  LargeEnvelope& large = TheLargeEnvelope();
  if (!large.ok)
    return state.SkipWithError("the large envelope could not be made");
  s_pCurrent = &TheWorld().recipient;
  ResetPeak();
  const long before = StatusKiB("VmRSS: %ld");
  for (auto _ : state) {
    // Each output is a new file, as a caller's would be.
    state.PauseTiming();
    unlink(large.output.c_str());
    state.ResumeTiming();
    if (OVDevelopFile(large.envelope.c_str(), large.output.c_str(), nullptr) != 0)
      return state.SkipWithError("OVDevelopFile failed");
  }
  state.counters["peak_growth_MiB"] = double(StatusKiB("VmHWM: %ld") - before) / 1024;
  state.SetBytesProcessed((int64_t)state.iterations() * kLargeFileBytes);
  unlink(large.output.c_str());
}

// The envelope copied to a new file in pieces of 1 MiB with nothing done
// to them: the file work that developing cannot avoid.
void BM_LargeFileCopy(benchmark::State& state) {
  if (!TheWorld().ok)
    return state.SkipWithError("the library or the keys could not be set up");
  LargeEnvelope& large = TheLargeEnvelope();
  if (!large.ok)
    return state.SkipWithError("the large envelope could not be made");
  Bytes piece(1 << 20);
  for (auto _ : state) {
    state.PauseTiming();
    unlink(large.output.c_str());
    state.ResumeTiming();
    FILE* in = fopen(large.envelope.c_str(), "rb");
    FILE* out = fopen(large.output.c_str(), "wb");
    bool ok = in != nullptr && out != nullptr;
    for (size_t n = 0; ok && (n = fread(piece.data(), 1, piece.size(), in)) != 0;)
      ok = fwrite(piece.data(), 1, n, out) == n;
    if (in != nullptr)
      fclose(in);
    if (out != nullptr && fclose(out) != 0)
      ok = false;
    if (!ok)
      return state.SkipWithError("the copy failed");
  }
  state.SetBytesProcessed((int64_t)state.iterations() * kLargeFileBytes);
  unlink(large.output.c_str());
}

void BM_LargeFileCipher(benchmark::State& state) {
  if (!TheWorld().ok)
    return state.SkipWithError("the library or the keys could not be set up");
  CSP* pCSP = ProviderFacades::National();
  BYTE key[32], iv[8], sbox[64];
  for (int i = 0; i < 32; ++i)
    key[i] = BYTE(i * 7 + 1);
  for (int i = 0; i < 8; ++i)
    iv[i] = BYTE(i * 3);
  if (!pCSP->Parameters()->GetStandardSBox(0, sbox))
    return state.SkipWithError("no S-box");
  Bytes whole(kLargeFileBytes, 0x5A);
  for (auto _ : state) {
    if (pCSP->GOST28147DecryptDataGOFB(whole.data(), (DWORD)whole.size(), sbox, key, iv) != CSP_OK)
      return state.SkipWithError("the cipher failed");
    benchmark::DoNotOptimize(whole.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * kLargeFileBytes);
}

}  // namespace

BENCHMARK(BM_SessionSetUp)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SessionEncrypt, Stream, false)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SessionEncrypt, Positioned, true)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawCipher)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OVDevelopLargeFile)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LargeFileCopy)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LargeFileCipher)->Unit(benchmark::kMillisecond)->Iterations(5);
