// docseal on a 10 MB PDF: SignData and VerifyData beside SHA-256 (the
// digest both keys sign with) of the same byte ranges of the signed file,
// through the provider. "above_hashing_pct" is the time each operation
// takes beyond that hashing, in percent of it: what the PDF work costs
// (reading, the appended revision) and the CMS itself; "median_above_pct"
// the same for the median iteration. "cms_pct" is the provider's share of
// it, timed on its own in the same iteration: the same signing or
// verifying calls over the same ranges, less their hashing (the CMS made or
// checked, its certificate decoded). What is left, "pdf_pct", is docseal's.
// Keys are made with the openssl command line in a temporary folder at the
// start. Times are the thread's processor time, so that a busy machine
// does not blur the comparison.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "DocsealTestSupport.h"
#include "PdfBenchSupport.h"
#include "TestPdfFiles.h"

namespace {

using pdfbench::CpuSeconds;

const size_t kDocumentSize = 10u << 20;

// A signed file, what its signature covers (all but its /Contents) and the
// CMS there, found once beforehand, so that nothing else runs between the
// timed parts of an iteration.
struct SignedFile {
  bool Read() {
    if (!ranges.Read(file)) return false;
    const std::string hex(file.begin() + static_cast<long>(ranges.first) + 1,
                          file.begin() + static_cast<long>(ranges.second) - 1);
    return ovtest::DecodeHexText(hex, &cms);
  }
  ovtest::PdfBytes file;
  pdfbench::Ranges ranges;
  ovtest::PdfBytes cms;
};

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
    ok = ok && pdf && pdf.Sign(ec.Record(), document, &signedEc.file) == PDF_OK &&
         pdf.Sign(rsa.Record(), document, &signedRsa.file) == PDF_OK && signedEc.Read() && signedRsa.Read();
    system(("rm -rf " + dir).c_str());
  }
  std::string dir;
  bool ok = false;
  ovtest::DocsealSession pdf;
  ovtest::TestPdfSigner ec, rsa;
  ovtest::PdfBytes document;
  SignedFile signedEc, signedRsa;
};

Setup& TheSetup() {
  static Setup* s = new Setup();
  return *s;
}

// SHA-256 of what the signature of `f` covers, from the file's bytes.
double HashSeconds(ovtest::TestPdfProvider& provider, const SignedFile& f) {
  const double start = CpuSeconds();
  {
    void* context = nullptr;
    BYTE* hash = nullptr;
    DWORD size = 0;
    provider.CreateHashContext(PDF_HASH_SHA256, &context);
    provider.HashUpdate(context, f.file.data(), f.ranges.first);
    provider.HashUpdate(context, f.file.data() + f.ranges.second, f.ranges.secondLength);
    provider.HashFinal(context, &hash, &size);
    provider.FreeMemory(hash, size);
  }
  return CpuSeconds() - start;
}

// The provider's signing calls over the ranges of `f`, less the time
// spent feeding them.
double SignCmsSeconds(ovtest::TestPdfProvider& provider, PDFSignerKeyInfo& key, const SignedFile& f) {
  void* context = nullptr;
  double start = CpuSeconds();
  if (provider.SignDataBegin(&key, &context) != PDF_OK) return -1;
  double seconds = CpuSeconds() - start;
  provider.SignDataContinue(context, f.file.data(), f.ranges.first);
  provider.SignDataContinue(context, f.file.data() + f.ranges.second, f.ranges.secondLength);
  BYTE* signature = nullptr;
  DWORD size = 0;
  start = CpuSeconds();
  const DWORD rc = provider.SignDataEnd(context, &signature, &size);
  seconds += CpuSeconds() - start;
  if (rc != PDF_OK) return -1;
  provider.FreeMemory(signature, size);
  return seconds;
}

// The provider's verifying calls for the CMS of `f`, less the time spent
// feeding them.
double VerifyCmsSeconds(ovtest::TestPdfProvider& provider, const SignedFile& f) {
  void* context = nullptr;
  double start = CpuSeconds();
  if (provider.VerifyDataBeginEx(f.cms.data(), f.cms.size(), &context, 0) != PDF_OK) return -1;
  double seconds = CpuSeconds() - start;
  provider.VerifyDataContinue(context, f.file.data(), f.ranges.first);
  provider.VerifyDataContinue(context, f.file.data() + f.ranges.second, f.ranges.secondLength);
  void* certificate = nullptr;
  ovtest::TestSignInfo info;
  PDFVerifyResult result = {1, &certificate, &info};
  start = CpuSeconds();
  const DWORD rc = provider.VerifyDataEnd(context, &result);
  seconds += CpuSeconds() - start;
  provider.ReleaseObject(certificate);
  return rc == PDF_OK ? seconds : -1;
}

using Timings = pdfbench::Timings;

void Report(Timings& timings, benchmark::State& state) { timings.Report(state, "cms_pct", "pdf_pct"); }

void BM_HashRanges(benchmark::State& state) {
  Setup& s = TheSetup();
  if (!s.ok) return state.SkipWithError("setup failed");
  for (auto _ : state) benchmark::DoNotOptimize(HashSeconds(s.pdf.provider, s.signedEc));
}

void BM_Sign(benchmark::State& state) {
  Setup& s = TheSetup();
  if (!s.ok) return state.SkipWithError("setup failed");
  // The reference is what this very signature covers: the ranges of the
  // file this key made.
  ovtest::TestPdfSigner& signer = state.range(0) ? s.rsa : s.ec;
  const SignedFile& made = state.range(0) ? s.signedRsa : s.signedEc;
  Timings timings(kDocumentSize);
  for (auto _ : state) {
    const double hash = HashSeconds(s.pdf.provider, made);
    const double start = CpuSeconds();
    BYTE* out = nullptr;
    DWORD size = 0;
    if (s.pdf->SignData(&signer.Record(), s.document.data(), s.document.size(), &out, &size, 0) != PDF_OK)
      return state.SkipWithError("signing failed");
    const double seconds = CpuSeconds() - start;
    s.pdf->FreeMemory(out, size);
    const double cms = SignCmsSeconds(s.pdf.provider, signer.Record(), made);
    if (cms < 0) return state.SkipWithError("signing by the provider failed");
    timings.Add(seconds, hash, cms);
  }
  Report(timings, state);
}

void BM_Verify(benchmark::State& state) {
  Setup& s = TheSetup();
  if (!s.ok) return state.SkipWithError("setup failed");
  const SignedFile& f = state.range(0) ? s.signedRsa : s.signedEc;
  Timings timings(kDocumentSize);
  for (auto _ : state) {
    const double hash = HashSeconds(s.pdf.provider, f);
    const double start = CpuSeconds();
    if (s.pdf.Verify(f.file, 0) != PDF_OK) return state.SkipWithError("verification failed");
    const double seconds = CpuSeconds() - start;
    const double cms = VerifyCmsSeconds(s.pdf.provider, f);
    if (cms < 0) return state.SkipWithError("verification by the provider failed");
    timings.Add(seconds, hash, cms);
  }
  Report(timings, state);
}

}  // namespace

BENCHMARK(BM_HashRanges)->Unit(benchmark::kMillisecond);
// 0: ECDSA P-256, 1: RSA-2048.
BENCHMARK(BM_Sign)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Verify)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
