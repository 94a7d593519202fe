// CompressData and UncompressData against zlib's compress2 and uncompress
// on the same 4 MiB of text-like bytes.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "formats/codecs/Compression.h"
#include "formats/codecs/TextCodecs.h"

namespace {

const std::string& Data() {
  // The seed is fixed and the unsigned multiply wraps, so every run gets the same bytes. The shift
  // binds before the comparison, giving a limit of 4194304, which the last record may overrun by a
  // few bytes.
  static const std::string s = [] {
    std::string d;
    unsigned x = 12345;
    while (d.size() < 4u << 20) {
      x = x * 1103515245 + 12345;
      d += "record ";
      d += std::to_string(x % 100000);
      // Uses the higher bits because the low bits of such a generator repeat quickly; remainders 1
      // and 2 pick " signed; ", 0 the longer ending.
      d += (x >> 16) % 3 ? " signed; " : " verified and stored; ";
    }
    return d;
  }();
  return s;
}

const BYTE* Bytes(const std::string& s) { return reinterpret_cast<const BYTE*>(s.data()); }

void BM_CompressData(benchmark::State& state) {
  const std::string& d = Data();
  for (auto _ : state) {
    // The output buffer is obtained and freed inside the timed loop, whereas the zlib row reuses
    // one vector.
    BYTE* p = nullptr;
    DWORD n = 0;
    CompressData(6, Bytes(d), static_cast<DWORD>(d.size()), &p, &n);
    CodecFreeMemory(p);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}
BENCHMARK(BM_CompressData)->Unit(benchmark::kMillisecond);

void BM_ZlibCompress2(benchmark::State& state) {
  const std::string& d = Data();
  std::vector<BYTE> out(compressBound(d.size()));
  for (auto _ : state) {
    // Holds the capacity on entry and the compressed length on return, so it is set again for each
    // pass.
    uLongf n = out.size();
    compress2(out.data(), &n, Bytes(d), d.size(), 6);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}
BENCHMARK(BM_ZlibCompress2)->Unit(benchmark::kMillisecond);

// Both decompression rows read this zlib stream, cut to its real length, so they start from
// identical input.
std::vector<BYTE> Compressed() {
  const std::string& d = Data();
  std::vector<BYTE> out(compressBound(d.size()));
  uLongf n = out.size();
  compress2(out.data(), &n, Bytes(d), d.size(), 6);
  out.resize(n);
  return out;
}

void BM_UncompressData(benchmark::State& state) {
  std::vector<BYTE> z = Compressed();
  for (auto _ : state) {
    BYTE* p = nullptr;
    DWORD n = 0;
    UncompressData(z.data(), static_cast<DWORD>(z.size()), &p, &n);
    CodecFreeMemory(p);
  }
  // Counts the uncompressed size, which keeps the rate comparable with the compression rows.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Data().size()));
}
BENCHMARK(BM_UncompressData)->Unit(benchmark::kMillisecond);

void BM_ZlibUncompress(benchmark::State& state) {
  std::vector<BYTE> z = Compressed();
  // A zlib stream does not record its original length, so the size comes from Data().
  std::vector<BYTE> out(Data().size());
  for (auto _ : state) {
    uLongf n = out.size();
    uncompress(out.data(), &n, z.data(), z.size());
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Data().size()));
}
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);

}  // namespace
