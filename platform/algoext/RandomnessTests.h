#pragma once
// The statistical tests of random sequences: FIPS 140-2 monobit, poker, runs
// and long-run tests on 20,000-bit samples, and the same tests with bounds
// scaled to the length for other samples.

#include <cstddef>
#include <cstdint>

#include "../include/algoext/AlgoextApi.h"

namespace ovalgo {

class RandomnessTests {
 public:
  static constexpr size_t kSampleBits = 20000;
  // Samples shorter than this are not tested; the rest of a longer sequence
  // below it is not tested either.
  static constexpr size_t kMinimumBits = 32;

  // Tests the first `bits` bits of `data` (most significant bit of each byte
  // first), filling `stat`; true when every test passes. Zero bits fail.
  static bool Test(const uint8_t* data, size_t bits, BSStatistic& stat);

 private:
  static uint32_t TestSample(const uint8_t* data, size_t first, size_t bits, BSStatistic& stat);
};

// CRC-32 (ISO-HDLC: reflected polynomial 0xEDB88320, as zlib's crc32),
// continued from `crc` (0 to start).
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace ovalgo
