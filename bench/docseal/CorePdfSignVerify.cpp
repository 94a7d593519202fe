// PDF signing and verifying through the core library: OVCtxPDFSignData with
// the ECDSA P-256 and RSA-2048 key contexts of the shared signing fixtures
// and OVPDFVerifyData, so that docseal works with the library's own crypto
// provider, on a 10 MB and a 100 MB document (made in memory, dropped after
// its rows). Beside each operation, in the same iteration, SHA-256 (what
// both keys sign with) of the signed file's byte ranges through the same
// provider's hash: "above_hashing_pct" is the time beyond that hashing in
// percent of it, "median_above_pct" the same for the median iteration.
// "op_peak_mib" is the most memory one operation held above what was
// resident before it (the signed file handed out included), so that rows of
// both sizes show whether it grows with the document; every operation
// takes fresh memory (pdfbench::MapLargeBlocksApart). Times are the
// thread's processor time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "PdfBenchSupport.h"
#include "SigningFixtures.h"
#include "TestPdfFiles.h"
#include "documents/pdf/CAPDFCryptoProvider.h"
#include "keys/testing/PrivateKeyTestSupport.h"
#include "documents/DocumentLibrariesStartup.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<uint8_t>;
using keytest::FixtureContainer;
using keytest::FixtureUser;
using pdfbench::CpuSeconds;

const FixtureUser kUsers[] = {FixtureUser::ECDSA, FixtureUser::RSA};
const ULONGLONG kAlgorithms[] = {3, 2};

// The started library with docseal bound, a library context and a key
// context per user.
struct World {
  keytest::FixtureLibrary library;
  void* hContext = nullptr;
  void* hKeys[2] = {};
  std::unique_ptr<CAPDFCryptoProvider> provider;
  bool ok = false;

  World() {
    pdfbench::MapLargeBlocksApart();
    std::string why;
    if (!library.Start(&why)) {
      fprintf(stderr, "the library did not start: %s\n", why.c_str());
      return;
    }
    // The fixture library starts without docseal.
    if (const DWORD r = PDFLibraryInitialize()) {
      fprintf(stderr, "docseal did not start: %lu\n", r);
      return;
    }
    if (OVCtxCreate(&hContext) != 0) return;
    for (int u = 0; u < 2; ++u) {
      const std::string path = library.Fixtures().Container(kUsers[u], FixtureContainer::PFX);
      if (OVCtxReadPrivateKeyFile(hContext, path.c_str(), ovtest::SigningFixtures::Password(), &hKeys[u], nullptr) !=
          0) {
        fprintf(stderr, "reading the key of %s failed\n", ovtest::SigningFixtures::Name(kUsers[u]));
        return;
      }
    }
    provider.reset(new CAPDFCryptoProvider(LibraryPDFCryptoServices()));
    ok = true;
  }
  ~World() {
    for (void* hKey : hKeys) OVCtxFreePrivateKey(hKey);
    OVCtxFree(hContext);
    PDFLibraryFinalize();
  }
};

World& TheWorld() {
  static World* s_world = new World();
  return *s_world;
}

// The document of one size and, per user, the file that user's key makes
// of it, kept while rows of that size run.
struct Document {
  size_t size = 0;
  Bytes plain;
  Bytes signedBy[2];
  pdfbench::Ranges ranges[2];
};

bool Sign(void* hKey, ULONGLONG qwAlgorithm, const Bytes& pdf, Bytes* pOut) {
  BYTE* p = nullptr;
  DWORD n = 0;
  if (const DWORD r = OVCtxPDFSignData(hKey, qwAlgorithm, pdf.data(), pdf.size(), 1, &p, &n)) {
    fprintf(stderr, "OVCtxPDFSignData: %lu\n", r);
    return false;
  }
  if (pOut != nullptr) pOut->assign(p, p + n);
  OVCtxFreeMemory(hKey, p);
  return true;
}

const Document* DocumentOf(size_t size) {
  static std::unique_ptr<Document> s_document;
  World& w = TheWorld();
  if (s_document && s_document->size == size) return s_document.get();
  s_document.reset();
  auto d = std::make_unique<Document>();
  d->size = size;
  d->plain = ovtest::OnePagePdf("Bench", size);
  for (int u = 0; u < 2; ++u)
    if (!Sign(w.hKeys[u], kAlgorithms[u], d->plain, &d->signedBy[u]) || !d->ranges[u].Read(d->signedBy[u]))
      return nullptr;
  s_document = std::move(d);
  return s_document.get();
}

// SHA-256 of what a signature of `file` covers, through the provider.
double HashSeconds(IPDFCryptoProvider& provider, const Bytes& file, const pdfbench::Ranges& r) {
  const double start = CpuSeconds();
  void* context = nullptr;
  BYTE* hash = nullptr;
  DWORD size = 0;
  if (provider.CreateHashContext(PDF_HASH_SHA256, &context) != PDF_OK ||
      provider.HashUpdate(context, file.data(), r.first) != PDF_OK ||
      provider.HashUpdate(context, file.data() + r.second, r.secondLength) != PDF_OK ||
      provider.HashFinal(context, &hash, &size) != PDF_OK)
    return -1;
  provider.FreeMemory(hash, size);
  return CpuSeconds() - start;
}

// One row: `op(document, user)` timed in each iteration beside hashing
// what the user's signature of the document covers, with its peak memory.
// Arguments: the document's size in MiB; 0 ECDSA P-256, 1 RSA-2048.
template <class Op>
void Row(benchmark::State& state, Op op) {
  World& w = TheWorld();
  if (!w.ok) return state.SkipWithError("setup failed");
  const size_t size = static_cast<size_t>(state.range(0)) << 20;
  const int u = static_cast<int>(state.range(1));
  const Document* d = DocumentOf(size);
  if (d == nullptr) return state.SkipWithError("signing the document failed");
  pdfbench::Timings timings(size);
  for (auto _ : state) {
    const double hash = HashSeconds(*w.provider, d->signedBy[u], d->ranges[u]);
    if (hash < 0) return state.SkipWithError("hashing failed");
    pdfbench::PeakMemory peak;
    peak.Start();
    const double start = CpuSeconds();
    // The operation's own result stays until the peak is read.
    BYTE* p = nullptr;
    DWORD n = 0;
    if (!op(*d, u, &p, &n)) return state.SkipWithError("the operation failed");
    const double seconds = CpuSeconds() - start;
    timings.AddPeak(peak.AboveStartKiB());
    if (p != nullptr) OVCtxFreeMemory(w.hKeys[u], p);
    timings.Add(seconds, hash);
  }
  timings.Report(state);
}

void BM_CoreSign(benchmark::State& state) {
  Row(state, [](const Document& d, int u, BYTE** pp, DWORD* pn) {
    return OVCtxPDFSignData(TheWorld().hKeys[u], kAlgorithms[u], d.plain.data(), d.plain.size(), 1, pp, pn) == 0;
  });
}

void BM_CoreVerify(benchmark::State& state) {
  Row(state, [](const Document& d, int u, BYTE**, DWORD*) {
    return OVPDFVerifyData(0, d.signedBy[u].data(), d.signedBy[u].size(), nullptr) == 0;
  });
}

}  // namespace

// Rows of one size run together, so that each document is made once; a
// fixed count of iterations, so that one slow first operation does not
// make a row of one.
BENCHMARK(BM_CoreSign)->Args({10, 0})->Args({10, 1})->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreVerify)->Args({10, 0})->Args({10, 1})->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreSign)->Args({100, 0})->Args({100, 1})->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreVerify)->Args({100, 0})->Args({100, 1})->Iterations(8)->Unit(benchmark::kMillisecond);
