// Parse and write of a 10 MB JSON document made here. The text is also
// saved (to $OV_BENCH_JSON_FILE, default bench_json_10mb.json) so that
// python_json.py can time Python's json on the very same bytes.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "JSON.h"

namespace {

const std::string& Document() {
  static const std::string text = [] {
    std::string s = "[";
    char buf[512];
    for (unsigned i = 0; s.size() < 10u * 1024 * 1024; i++) {
      snprintf(buf, sizeof buf,
               "%s{\"id\":%u,\"name\":\"user-%u\",\"email\":\"u%u@example.org\",\"score\":%.3f,"
               "\"active\":%s,\"tags\":[\"alpha\",\"beta\",\"gamma\"],\"address\":{\"city\":\"Kyiv\","
               "\"zip\":\"0%u\",\"lines\":[\"street 1\",\"flat %u\"]},\"note\":\"quoted \\\"text\\\" "
               "\\u00e9 and \\\\ slash\",\"ratio\":-%u.25e-3,\"empty\":null}",
               i ? "," : "", i, i, i, i * 0.37, i % 2 ? "true" : "false", i % 100000, i % 300, i % 977);
      s += buf;
    }
    s += "]";
    const char* path = getenv("OV_BENCH_JSON_FILE");
    if (FILE* f = fopen(path ? path : "bench_json_10mb.json", "wb")) {
      fwrite(s.data(), 1, s.size(), f);
      fclose(f);
    }
    return s;
  }();
  return text;
}

// The parse alone, the tree released outside the timing (as Python's figure
// leaves its tree's freeing out), and the parse with the release.
void BM_JSONParse(benchmark::State& state, bool bTimeRelease) {
  const std::string& text = Document();
  for (auto _ : state) {
    IJSONValue* v = nullptr;
    if (!JSONParse(text.data(), text.size(), &v)) {
      state.SkipWithError("parse failed");
      break;
    }
    if (!bTimeRelease)
      state.PauseTiming();
    v->Release();
    if (!bTimeRelease)
      state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK_CAPTURE(BM_JSONParse, Parse, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JSONParse, ParseAndRelease, true)->Unit(benchmark::kMillisecond);

// The release of a parsed tree alone, beside the parse it follows.
void BM_JSONRelease(benchmark::State& state) {
  const std::string& text = Document();
  for (auto _ : state) {
    state.PauseTiming();
    IJSONValue* v = nullptr;
    if (!JSONParse(text.data(), text.size(), &v)) {
      state.SkipWithError("parse failed");
      break;
    }
    state.ResumeTiming();
    v->Release();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_JSONRelease)->Unit(benchmark::kMillisecond);

void BM_JSONWrite(benchmark::State& state) {
  const std::string& text = Document();
  IJSONValue* v = nullptr;
  if (!JSONParse(text.data(), text.size(), &v)) {
    state.SkipWithError("parse failed");
    return;
  }
  size_t cb = 0;
  for (auto _ : state) {
    IJSONMemoryBuffer* out = nullptr;
    if (!JSONWrite(v, &out, FALSE))
      state.SkipWithError("write failed");
    cb = out->GetSize();
    out->Release();
  }
  v->Release();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(cb));
}
BENCHMARK(BM_JSONWrite)->Unit(benchmark::kMillisecond);

}  // namespace
