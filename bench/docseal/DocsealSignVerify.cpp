// docseal on a 10 MB PDF: SignData and VerifyData beside SHA-256 (the
// digest both keys sign with) of the same byte ranges of the signed file,
// through the provider. "above_hashing_pct" is the time
// each operation takes beyond that hashing, in percent of it: what the PDF
// work costs (reading, the appended revision, the CMS itself);
// "median_above_pct" the same for the median iteration. Keys are
// made with the openssl command line in a temporary folder at the start.
// Times are the thread's processor time, so that a busy machine does not
// blur the comparison.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "DocsealTestSupport.h"
#include "TestPdfFiles.h"

namespace {

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

const size_t kDocumentSize = 10u << 20;

// What a signature of a file covers: all but its /Contents.
struct SignedRanges {
  unsigned long long first = 0, second = 0, secondLength = 0;
};

bool ReadRanges(const ovtest::PdfBytes& file, SignedRanges* out) {
  const std::string text(file.begin(), file.end());
  const size_t at = text.rfind("/ByteRange[");
  return at != std::string::npos &&
         sscanf(text.c_str() + at + 10, "[0 %llu %llu %llu]", &out->first, &out->second, &out->secondLength) == 3 &&
         out->first < out->second && out->second + out->secondLength <= file.size();
}

struct Setup {
  Setup() {
    char tmpl[] = "/tmp/ovbench_docseal_XXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "";
    const std::string cd = "cd " + dir + " && ";
    ok = !dir.empty() &&
         system((cd + "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key -out "
                      "ec.pem -days 2 -subj /CN=Bench >/dev/null 2>&1 && openssl req -x509 -newkey rsa:2048 -nodes "
                      "-keyout rsa.key -out rsa.pem -days 2 -subj /CN=Bench >/dev/null 2>&1")
                    .c_str()) == 0 &&
         ec.Load(dir + "/ec.key", dir + "/ec.pem") && rsa.Load(dir + "/rsa.key", dir + "/rsa.pem");
    document = ovtest::OnePagePdf("Bench", kDocumentSize);
    ok = ok && pdf && pdf.Sign(ec.Record(), document, &signedEc) == PDF_OK &&
         pdf.Sign(rsa.Record(), document, &signedRsa) == PDF_OK && ReadRanges(signedEc, &rangesEc) &&
         ReadRanges(signedRsa, &rangesRsa);
    system(("rm -rf " + dir).c_str());
  }
  std::string dir;
  bool ok = false;
  ovtest::DocsealSession pdf;
  ovtest::TestPdfSigner ec, rsa;
  ovtest::PdfBytes document, signedEc, signedRsa;
  SignedRanges rangesEc, rangesRsa;
};

Setup& TheSetup() {
  static Setup* s = new Setup();
  return *s;
}

// SHA-256 of what a signature of `file` covers, from the file's bytes.
// The ranges are found once beforehand, so that nothing else runs between
// the timed parts of an iteration.
double HashSeconds(ovtest::TestPdfProvider& provider, const ovtest::PdfBytes& file, const SignedRanges& r) {
  const double start = CpuSeconds();
  {
    void* context = nullptr;
    BYTE* hash = nullptr;
    DWORD size = 0;
    provider.CreateHashContext(PDF_HASH_SHA256, &context);
    provider.HashUpdate(context, file.data(), r.first);
    provider.HashUpdate(context, file.data() + r.second, r.secondLength);
    provider.HashFinal(context, &hash, &size);
    provider.FreeMemory(hash, size);
  }
  return CpuSeconds() - start;
}

// Each operation is timed beside a hash of the same ranges in the same
// iteration, so that both see the same machine. The median of the
// iterations' own ratios also leaves out those another process disturbed.
class Timings {
 public:
  void Add(double seconds, double hash) {
    m_seconds += seconds;
    m_hash += hash;
    m_ratios.push_back(seconds / hash);
  }
  void Report(benchmark::State& state) {
    const double n = static_cast<double>(state.iterations());
    state.counters["hash_ms"] = m_hash / n * 1e3;
    state.counters["op_ms"] = m_seconds / n * 1e3;
    state.counters["above_hashing_pct"] = 100.0 * (m_seconds - m_hash) / m_hash;
    if (!m_ratios.empty()) {
      std::nth_element(m_ratios.begin(), m_ratios.begin() + m_ratios.size() / 2, m_ratios.end());
      state.counters["median_above_pct"] = 100.0 * (m_ratios[m_ratios.size() / 2] - 1.0);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDocumentSize));
  }

 private:
  double m_seconds = 0, m_hash = 0;
  std::vector<double> m_ratios;
};

void BM_HashRanges(benchmark::State& state) {
  Setup& s = TheSetup();
  if (!s.ok) return state.SkipWithError("setup failed");
  for (auto _ : state) benchmark::DoNotOptimize(HashSeconds(s.pdf.provider, s.signedEc, s.rangesEc));
}

void BM_Sign(benchmark::State& state) {
  Setup& s = TheSetup();
  if (!s.ok) return state.SkipWithError("setup failed");
  // The reference is what this very signature covers: the ranges of the
  // file this key made.
  ovtest::TestPdfSigner& signer = state.range(0) ? s.rsa : s.ec;
  const ovtest::PdfBytes& made = state.range(0) ? s.signedRsa : s.signedEc;
  const SignedRanges& ranges = state.range(0) ? s.rangesRsa : s.rangesEc;
  Timings timings;
  for (auto _ : state) {
    const double hash = HashSeconds(s.pdf.provider, made, ranges);
    const double start = CpuSeconds();
    BYTE* out = nullptr;
    DWORD size = 0;
    if (s.pdf->SignData(&signer.Record(), s.document.data(), s.document.size(), &out, &size, 0) != PDF_OK)
      return state.SkipWithError("signing failed");
    timings.Add(CpuSeconds() - start, hash);
    s.pdf->FreeMemory(out, size);
  }
  timings.Report(state);
}

void BM_Verify(benchmark::State& state) {
  Setup& s = TheSetup();
  if (!s.ok) return state.SkipWithError("setup failed");
  const ovtest::PdfBytes& file = state.range(0) ? s.signedRsa : s.signedEc;
  const SignedRanges& ranges = state.range(0) ? s.rangesRsa : s.rangesEc;
  Timings timings;
  for (auto _ : state) {
    const double hash = HashSeconds(s.pdf.provider, file, ranges);
    const double start = CpuSeconds();
    if (s.pdf.Verify(file, 0) != PDF_OK) return state.SkipWithError("verification failed");
    timings.Add(CpuSeconds() - start, hash);
  }
  timings.Report(state);
}

}  // namespace

BENCHMARK(BM_HashRanges)->Unit(benchmark::kMillisecond);
// 0: ECDSA P-256, 1: RSA-2048.
BENCHMARK(BM_Sign)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Verify)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
