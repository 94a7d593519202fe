#include "RandomnessTests.h"

#include <cmath>
#include <cstring>

namespace ovalgo {
namespace {

inline unsigned Bit(const uint8_t* data, size_t i) { return (data[i / 8] >> (7 - i % 8)) & 1u; }

// FIPS 140-2 intervals for a 20,000-bit sample: runs of length 1..5 and 6+.
constexpr double kRunLow[6] = {2315, 1114, 527, 240, 103, 103};
constexpr double kRunHigh[6] = {2685, 1386, 723, 384, 209, 209};
constexpr double kMonobitLow = 9725, kMonobitHigh = 10275;
constexpr double kPokerLow = 2.16, kPokerHigh = 46.17;
constexpr size_t kFipsLongRun = 26;

// For other lengths each interval keeps its centre proportionate to the
// length and its half-width proportionate to the square root of the length,
// so a test keeps about the rejection rate it has on 20,000 bits.
bool Within(double count, double low, double high, double scale) {
  double centre = (low + high) / 2 * scale;
  double half = (high - low) / 2 * std::sqrt(scale);
  if (scale == 1.0) return count > low && count < high;
  return count > centre - half && count < centre + half;
}

}  // namespace

uint32_t RandomnessTests::TestSample(const uint8_t* data, size_t first, size_t bits, BSStatistic& stat) {
  const double scale = static_cast<double>(bits) / kSampleBits;
  uint32_t failed = 0;

  size_t ones = 0;
  for (size_t i = 0; i < bits; ++i) ones += Bit(data, first + i);
  stat.dwOnes = ones;
  if (!Within(static_cast<double>(ones), kMonobitLow, kMonobitHigh, scale)) failed |= BS_TEST_MONOBIT;

  // The chi-square bounds hold while each of the 16 cells expects 5 or more.
  stat.dPoker = 0;
  const size_t segments = bits / 4;
  if (segments >= 80) {
    size_t f[16] = {0};
    for (size_t s = 0; s < segments; ++s) {
      unsigned v = 0;
      for (size_t j = 0; j < 4; ++j) v = (v << 1) | Bit(data, first + 4 * s + j);
      ++f[v];
    }
    double sum = 0;
    for (size_t v = 0; v < 16; ++v) sum += static_cast<double>(f[v]) * static_cast<double>(f[v]);
    double x = 16.0 / static_cast<double>(segments) * sum - static_cast<double>(segments);
    stat.dPoker = x;
    if (!(x > kPokerLow && x < kPokerHigh)) failed |= BS_TEST_POKER;
  }

  std::memset(stat.dwRuns, 0, sizeof stat.dwRuns);
  size_t longest = 0;
  for (size_t i = 0; i < bits;) {
    unsigned b = Bit(data, first + i);
    size_t run = 1;
    while (i + run < bits && Bit(data, first + i + run) == b) ++run;
    ++stat.dwRuns[b][run >= 6 ? 5 : run - 1];
    if (run > longest) longest = run;
    i += run;
  }
  for (int b = 0; b < 2; ++b) {
    for (int len = 0; len < 6; ++len) {
      // A class is judged only where its expected count is large enough.
      if ((kRunLow[len] + kRunHigh[len]) / 2 * scale < 10) continue;
      if (!Within(static_cast<double>(stat.dwRuns[b][len]), kRunLow[len], kRunHigh[len], scale)) failed |= BS_TEST_RUNS;
    }
  }

  // A run of length L turns up in n bits about n / 2^L times: the limit moves
  // by one bit for each doubling of the length.
  double limit = static_cast<double>(kFipsLongRun) + std::log2(scale);
  size_t longLimit = static_cast<size_t>(std::ceil(limit));
  if (longest > stat.dwLongestRun) stat.dwLongestRun = longest;
  if (longest >= longLimit) failed |= BS_TEST_LONG_RUN;
  return failed;
}

bool RandomnessTests::Test(const uint8_t* data, size_t bits, BSStatistic& stat) {
  std::memset(&stat, 0, sizeof stat);
  stat.dwBits = bits;
  if (data == nullptr || bits == 0) {
    stat.dwFailed = BS_TEST_MONOBIT;
    return false;
  }
  size_t first = 0;
  while (bits - first >= kSampleBits) {
    stat.dwFailed |= TestSample(data, first, kSampleBits, stat);
    first += kSampleBits;
  }
  size_t rest = bits - first;
  if (rest >= kMinimumBits || first == 0) stat.dwFailed |= TestSample(data, first, rest, stat);
  return stat.dwFailed == 0;
}

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size) {
  static const auto s_table = [] {
    struct Table {
      uint32_t t[256];
    } table{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table.t[i] = c;
    }
    return table;
  }();
  uint32_t c = ~crc;
  for (size_t i = 0; i < size; ++i) c = s_table.t[(c ^ data[i]) & 0xff] ^ (c >> 8);
  return ~c;
}

}  // namespace ovalgo
