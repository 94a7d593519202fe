// algoext loaded by name: the hardware generator, the sequence tests and CRC-32.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../include/algoext/AlgoextApi.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Api {
  PFN_TSCGIsEnable TSCGIsEnable = nullptr;
  PFN_TSCGGenerateSequence TSCGGenerateSequence = nullptr;
  PFN_BSTestSequence BSTestSequence = nullptr;
  PFN_BSReleaseStatistic BSReleaseStatistic = nullptr;
  PFN_CRC32Count CRC32Count = nullptr;
};

// Loads the library on the first call and keeps the resolved pointers for the whole run. The
// handle is not closed, because the pointers are valid only while the library stays loaded.
const Api& Lib() {
  static const Api s_api = [] {
    Api api;
    const char* dir = std::getenv("OV_LIB_DIR");
    // A non-empty environment variable takes precedence over the directory compiled in as the
    // OV_LIB_DIR macro.
    std::string path = std::string(dir != nullptr && *dir ? dir : OV_LIB_DIR) + "/libalgoext.so";
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      ADD_FAILURE() << dlerror();
      return api;
    }
    api.TSCGIsEnable = reinterpret_cast<PFN_TSCGIsEnable>(dlsym(lib, "TSCGIsEnable"));
    api.TSCGGenerateSequence = reinterpret_cast<PFN_TSCGGenerateSequence>(dlsym(lib, "TSCGGenerateSequence"));
    api.BSTestSequence = reinterpret_cast<PFN_BSTestSequence>(dlsym(lib, "BSTestSequence"));
    api.BSReleaseStatistic = reinterpret_cast<PFN_BSReleaseStatistic>(dlsym(lib, "BSReleaseStatistic"));
    api.CRC32Count = reinterpret_cast<PFN_CRC32Count>(dlsym(lib, "CRC32Count"));
    EXPECT_TRUE(api.TSCGIsEnable && api.TSCGGenerateSequence && api.BSTestSequence && api.BSReleaseStatistic &&
                api.CRC32Count);
    return api;
  }();
  return s_api;
}

Bytes Pseudo(uint32_t seed, size_t n) {
  std::mt19937 rng(seed);
  Bytes b(n);
  // The C++ standard fixes the output of mt19937 for a given seed, so a sample that passes the
  // tests once passes on every run. The top 8 bits of each 32-bit output are used.
  for (auto& x : b) x = static_cast<uint8_t>(rng() >> 24);
  return b;
}

void SetBit(Bytes& b, size_t i, unsigned v) {
  // Bit 0 is the most significant bit of byte 0, the order in which the tests read the data. Bit
  // 10 is in byte 1 under the mask 0x80 >> 2 = 0x20.
  uint8_t m = static_cast<uint8_t>(0x80 >> (i % 8));
  b[i / 8] = v ? (b[i / 8] | m) : (b[i / 8] & ~m);
}

struct Outcome {
  bool passed;
  BSStatistic stat;
};

// Copies the statistic out and releases the library's object at once, so the tests work with a
// plain value and have nothing to free.
Outcome TestBits(const Bytes& b, size_t bits) {
  BSStatistic* stat = nullptr;
  Outcome o{};
  o.passed = Lib().BSTestSequence(&stat, b.data(), static_cast<UINT>(bits)) != 0;
  EXPECT_NE(stat, nullptr);
  if (stat != nullptr) o.stat = *stat;
  EXPECT_TRUE(Lib().BSReleaseStatistic(stat));
  return o;
}

// Sequences that each break some of the FIPS 140-2 tests on 20,000 bits.
TEST(AlgoextSequenceTest, FipsSamples) {
  Bytes good = Pseudo(1, 2500);
  Bytes zeros(2500, 0);
  Bytes alternating(2500, 0x55);
  Bytes longRun = good;
  // Clears bits 5000 to 5025, which is 26 zeros in a row: the shortest run that the long-run test
  // rejects on 20,000 bits.
  for (size_t i = 5000; i < 5026; ++i) SetBit(longRun, i, 0);
  Bytes biased = good;
  // Sets 834 bits, about half of which were zero already. That adds roughly 417 ones to some
  // 10,000 and goes past the monobit limit of 10,275.
  for (size_t i = 0; i < 20000; i += 24) SetBit(biased, i, 1);
  Bytes fewNibbles = good;  // every nibble 0x3 or 0xC: balanced but poker fails
  // Each byte holds one 3 and one C, so both nibbles occur 2,500 times. The poker value is 16 /
  // 5000 * (2 * 2500^2) - 5000 = 35,000, against an upper limit of 46.17.
  for (size_t i = 0; i < 2500; ++i) fewNibbles[i] = (good[i] & 1) ? 0x3C : 0xC3;

  // A test named in neither mask may go either way, as the runs test may for the sample with the
  // 26-bit run.
  struct Case {
    const char* name;
    const Bytes* data;
    uint32_t mustFail;  // tests that must reject
    uint32_t mustPass;  // tests that must accept
  } cases[] = {
      {"pseudo-random", &good, 0, BS_TEST_MONOBIT | BS_TEST_POKER | BS_TEST_RUNS | BS_TEST_LONG_RUN},
      {"all zero", &zeros, BS_TEST_MONOBIT | BS_TEST_POKER | BS_TEST_RUNS | BS_TEST_LONG_RUN, 0},
      {"alternating", &alternating, BS_TEST_POKER | BS_TEST_RUNS, BS_TEST_MONOBIT | BS_TEST_LONG_RUN},
      {"a 26-bit run", &longRun, BS_TEST_LONG_RUN, BS_TEST_MONOBIT | BS_TEST_POKER},
      {"biased", &biased, BS_TEST_MONOBIT, BS_TEST_LONG_RUN},
      {"two nibbles", &fewNibbles, BS_TEST_POKER, BS_TEST_MONOBIT | BS_TEST_LONG_RUN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = TestBits(*c.data, 20000);
    EXPECT_EQ(o.passed, c.mustFail == 0);
    // Masking keeps the check to the tests that must fail; others may fail as well.
    EXPECT_EQ(o.stat.dwFailed & c.mustFail, c.mustFail);
    EXPECT_EQ(o.stat.dwFailed & c.mustPass, 0u);
    EXPECT_EQ(o.stat.dwBits, 20000u);
  }
  Outcome z = TestBits(zeros, 20000);
  EXPECT_EQ(z.stat.dwOnes, 0u);
  EXPECT_EQ(z.stat.dwLongestRun, 20000u);
  // The whole sample is a single run of zeros, counted in the last class, which takes lengths of 6
  // and more.
  EXPECT_EQ(z.stat.dwRuns[0][5], 1u);
  Outcome a = TestBits(alternating, 20000);
  // 0x55 changes value at every bit, so each of the 20,000 bits is a run of length 1.
  EXPECT_EQ(a.stat.dwRuns[0][0] + a.stat.dwRuns[1][0], 20000u);
}

// The lengths the facade tests (4 to 2048 bytes) with bounds scaled to them.
TEST(AlgoextSequenceTest, ShorterAndLongerSequences) {
  // 4 bytes are 32 bits, the least the tests accept as the rest of a sequence. At 32 bytes there
  // are 64 nibbles, under the 80 the poker test needs, so it is skipped. 5,000 bytes make two full
  // samples.
  for (size_t bytes : {4u, 5u, 32u, 100u, 2048u, 5000u}) {
    SCOPED_TRACE(bytes);
    Bytes good = Pseudo(static_cast<uint32_t>(bytes), bytes);
    EXPECT_TRUE(TestBits(good, bytes * 8).passed);
    EXPECT_FALSE(TestBits(Bytes(bytes, 0), bytes * 8).passed);
    EXPECT_FALSE(TestBits(Bytes(bytes, 0xFF), bytes * 8).passed);
  }
  Bytes alternating(2048, 0xAA);
  Outcome o = TestBits(alternating, 2048 * 8);
  EXPECT_FALSE(o.passed);
  EXPECT_NE(o.stat.dwFailed & BS_TEST_RUNS, 0u);
  // A bad stretch past the first 20,000-bit sample is found too.
  Bytes twoSamples = Pseudo(9, 5000);
  // Bytes 3000 to 3099 are bits 24,000 to 24,799, inside the second sample, so the first sample
  // alone would not show the fault.
  std::memset(twoSamples.data() + 3000, 0, 100);
  EXPECT_FALSE(TestBits(twoSamples, 40000).passed);

  // The pointer starts as a non-null dummy to prove that the call overwrites it. Null data fails
  // the test but still yields a statistic to release.
  BSStatistic* stat = reinterpret_cast<BSStatistic*>(1);
  EXPECT_FALSE(Lib().BSTestSequence(&stat, nullptr, 100));
  EXPECT_TRUE(Lib().BSReleaseStatistic(stat));
  EXPECT_TRUE(Lib().BSReleaseStatistic(nullptr));
  // The statistic is optional: a caller that wants just the verdict passes null.
  EXPECT_TRUE(Lib().BSTestSequence(nullptr, Pseudo(3, 64).data(), 512));
}

TEST(AlgoextGenerator, DeliversBytesThatPassTheTests) {
  ASSERT_TRUE(Lib().TSCGIsEnable());
  Bytes a(32), b(32);
  ASSERT_TRUE(Lib().TSCGGenerateSequence(a.data(), 32));
  ASSERT_TRUE(Lib().TSCGGenerateSequence(b.data(), 32));
  EXPECT_NE(a, b);
  // As the facade draws: three tries of 2500 bytes.
  bool passed = false;
  // A statistical test also rejects a small share of good random samples, so one failed draw does
  // not condemn the generator.
  for (int attempt = 0; attempt < 3 && !passed; ++attempt) {
    Bytes draw(2500);
    ASSERT_TRUE(Lib().TSCGGenerateSequence(draw.data(), 2500));
    passed = TestBits(draw, 20000).passed;
  }
  EXPECT_TRUE(passed);
  EXPECT_TRUE(Lib().TSCGGenerateSequence(nullptr, 0));
  EXPECT_FALSE(Lib().TSCGGenerateSequence(nullptr, 1));
}

TEST(AlgoextCrc32, CheckValueChainingAndZlib) {
  const char* check = "123456789";
  UINT crc = 0;
  ASSERT_TRUE(Lib().CRC32Count(reinterpret_cast<const BYTE*>(check), 9, &crc));
  EXPECT_EQ(crc, 0xCBF43926u);
  // The result of the first 4 bytes goes back in as the start value for the other 5. Crc32 inverts
  // the value on entry and on exit, so the two inversions between the calls cancel and the result
  // equals one pass over 9 bytes.
  UINT chained = 0;
  Lib().CRC32Count(reinterpret_cast<const BYTE*>(check), 4, &chained);
  Lib().CRC32Count(reinterpret_cast<const BYTE*>(check) + 4, 5, &chained);
  EXPECT_EQ(chained, crc);
  EXPECT_TRUE(Lib().CRC32Count(nullptr, 0, &chained));
  EXPECT_EQ(chained, crc);
  EXPECT_FALSE(Lib().CRC32Count(nullptr, 1, &chained));

  // Against zlib, the peer whose checksums archives carry.
  void* z = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
  // Skipping ends the test here, but the checks above have already run and still count.
  if (z == nullptr) GTEST_SKIP() << "zlib not installed";
  using ZCrc = unsigned long (*)(unsigned long, const unsigned char*, unsigned int);
  auto zcrc = reinterpret_cast<ZCrc>(dlsym(z, "crc32"));
  ASSERT_NE(zcrc, nullptr);
  Bytes data = Pseudo(4, 10000);
  UINT ours = 0;
  Lib().CRC32Count(data.data(), data.size(), &ours);
  EXPECT_EQ(ours, static_cast<UINT>(zcrc(0, data.data(), static_cast<unsigned>(data.size()))));
  dlclose(z);
}

}  // namespace
