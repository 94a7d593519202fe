#pragma once
// What the PDF benchmarks share: the thread's processor time, the byte
// ranges of a signed file, the timings of an operation beside hashing those
// ranges, and the peak memory of one operation.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace pdfbench {

inline double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The ranges the last signature of a file covers: [0, first) and
// [second, second + secondLength); the gap between is its /Contents string.
struct Ranges {
  unsigned long long first = 0, second = 0, secondLength = 0;
  bool Read(const std::vector<uint8_t>& file) {
    static const char kMark[] = "/ByteRange[";
    const size_t window = std::min<size_t>(file.size(), 1u << 20);
    const std::string tail(file.end() - static_cast<long>(window), file.end());
    const size_t at = tail.rfind(kMark);
    return at != std::string::npos &&
           sscanf(tail.c_str() + at + sizeof kMark - 2, "[0 %llu %llu %llu]", &first, &second, &secondLength) == 3 &&
           first + 2 < second && second + secondLength <= file.size();
  }
};

// MapLargeBlocksApart: large blocks are mapped apart and given back when
// freed, so that every operation takes fresh memory, as any buffer above
// malloc's largest mapping threshold (32 MiB) does anyway, and the memory a
// freed buffer leaves in the heap does not hide what the next operation
// takes.
inline void MapLargeBlocksApart() {
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
}

// The peak resident memory of one operation above what was resident before
// it: the kernel's high-water mark is reset first (clear_refs 5), so every
// operation is measured on its own in one process.
class PeakMemory {
 public:
  void Start() {
    if (FILE* f = fopen("/proc/self/clear_refs", "w")) {
      fputs("5", f);
      fclose(f);
    }
    m_before = StatusKiB("VmRSS:");
  }
  // The peak above the start, in KiB.
  long AboveStartKiB() const { return StatusKiB("VmHWM:") - m_before; }

 private:
  static long StatusKiB(const char* field) {
    FILE* f = fopen("/proc/self/status", "r");
    if (f == nullptr) return 0;
    char line[256];
    long value = 0;
    while (fgets(line, sizeof line, f) != nullptr)
      if (strncmp(line, field, strlen(field)) == 0) value = atol(line + strlen(field));
    fclose(f);
    return value;
  }
  long m_before = 0;
};

// Each operation is timed beside a hash of the same ranges in the same
// iteration, so that both see the same machine. The median of the
// iterations' own ratios also leaves out those another process disturbed.
// `part` is a share of the operation timed on its own (the CMS made or
// checked by the provider), reported beside what is left.
class Timings {
 public:
  explicit Timings(size_t documentSize) : m_size(documentSize) {}
  void Add(double seconds, double hash, double part = 0) {
    m_seconds += seconds;
    m_hash += hash;
    m_part += part;
    m_ratios.push_back(seconds / hash);
  }
  void AddPeak(long kib) { m_peakKiB = std::max(m_peakKiB, kib); }
  void Report(benchmark::State& state, const char* partName = nullptr, const char* restName = nullptr) {
    const double n = static_cast<double>(state.iterations());
    state.counters["hash_ms"] = m_hash / n * 1e3;
    state.counters["op_ms"] = m_seconds / n * 1e3;
    state.counters["above_hashing_pct"] = 100.0 * (m_seconds - m_hash) / m_hash;
    if (partName != nullptr) {
      state.counters[partName] = 100.0 * m_part / m_hash;
      state.counters[restName] = 100.0 * (m_seconds - m_hash - m_part) / m_hash;
    }
    if (!m_ratios.empty()) {
      std::nth_element(m_ratios.begin(), m_ratios.begin() + m_ratios.size() / 2, m_ratios.end());
      state.counters["median_above_pct"] = 100.0 * (m_ratios[m_ratios.size() / 2] - 1.0);
    }
    if (m_peakKiB > 0) state.counters["op_peak_mib"] = static_cast<double>(m_peakKiB) / 1024.0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * m_size));
  }

 private:
  size_t m_size;
  double m_seconds = 0, m_hash = 0, m_part = 0;
  long m_peakKiB = 0;
  std::vector<double> m_ratios;
};

}  // namespace pdfbench
