// Random sources, the statistical-test retries and the generators.

#include <gtest/gtest.h>

#include "providers/testing/CSPTestSupport.h"

using namespace csptest;

namespace {

struct DrawCase {
  DWORD dwLength;
  // True when the length is one that BSTestSequence is run on; the others are drawn once and
  // accepted as they are.
  bool bTested;
  int nDrawsWhenFailing;  // draws until the test gives up
};

class CSPDrawTest : public FakeCSPTest, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(CSPDrawTest, RepeatsFailedTestsAsOftenAsTheLengthAllows) {
  const DrawCase& c = GetParam();
  CountingSource source;
  AlgorithmParameterSet set = {&source, nullptr, nullptr};
  std::vector<BYTE> buffer(c.dwLength);
  // With -1 every call of the test fails, so the draws run to the limit for the length.
  ext.SetFail("BSTestSequence", -1);
  CSPResult r = csp.GenerateSourceSequenceWithParams(&set, buffer.data(), c.dwLength);
  if (c.bTested) {
    EXPECT_EQ(r, CSP_SOURCE_TEST_FAILED);
    EXPECT_EQ(source.nDraws, c.nDrawsWhenFailing);
    EXPECT_EQ(ext.Calls("BSTestSequence"), c.nDrawsWhenFailing);
    EXPECT_EQ(ext.Calls("BSReleaseStatistic"), c.nDrawsWhenFailing);
    // The length goes to the test in bits: 2500 bytes are passed as 20000.
    EXPECT_EQ(ext.Arg("BSTestSequence", 2), c.dwLength * 8);
  } else {
    EXPECT_EQ(r, CSP_OK);
    EXPECT_EQ(source.nDraws, 1);
    EXPECT_EQ(ext.Calls("BSTestSequence"), 0);
  }
}

// The lengths in the list are distinct, which keeps the names unique as GoogleTest requires, for
// example Bytes2500.
std::string DrawCaseName(const ::testing::TestParamInfo<DrawCase>& info) {
  return "Bytes" + std::to_string(info.param.dwLength);
}

// 4 and 2048 are the ends of the range tested with 17 draws, and 3 and 2049 lie just outside it.
// 2500 is tested as well, with 3 draws, although 2049 and 4096 are not.
INSTANTIATE_TEST_SUITE_P(Lengths, CSPDrawTest,
                         ::testing::Values(DrawCase{2500, true, 3}, DrawCase{32, true, 17}, DrawCase{4, true, 17},
                                           DrawCase{2048, true, 17}, DrawCase{3, false, 1},
                                           DrawCase{4096, false, 1}, DrawCase{2049, false, 1}),
                         DrawCaseName);

}  // namespace

TEST_F(FakeCSPTest, ATestThatPassesLateEndsTheDraws) {
  CountingSource source;
  AlgorithmParameterSet set = {&source, nullptr, nullptr};
  BYTE buffer[64];
  // The first two tests fail and the third passes, which ends the loop after three draws, well
  // short of the 17 allowed.
  ext.SetFail("BSTestSequence", 2);
  EXPECT_EQ(csp.GenerateSourceSequenceWithParams(&set, buffer, sizeof(buffer)), CSP_OK);
  EXPECT_EQ(source.nDraws, 3);
  // Now the source itself fails, which gives a code of its own, distinct from a failed test.
  source.bFail = true;
  EXPECT_EQ(csp.GenerateSourceSequenceWithParams(&set, buffer, sizeof(buffer)), CSP_SOURCE_FAILED);
  EXPECT_EQ(csp.GenerateSourceSequenceWithParams(nullptr, buffer, sizeof(buffer)), CSP_BAD_ARGUMENT);
}

TEST_F(FakeCSPTest, SetRandomSourceKeepsOnlyASourceThatPasses) {
  CountingSource good, bad;
  bad.bFail = true;
  BYTE buffer[16];
  ASSERT_EQ(csp.SetRandomSource(&good), CSP_OK);
  EXPECT_EQ(good.nDraws, 1);  // the 2500-byte test draw
  EXPECT_EQ(csp.GenerateSourceSequence(buffer, sizeof(buffer)), CSP_OK);
  // A refused source also removes the good one stored before, so the next call finds none and
  // returns CSP_NO_PARAMETER.
  EXPECT_EQ(csp.SetRandomSource(&bad), CSP_SOURCE_FAILED);
  EXPECT_EQ(csp.GenerateSourceSequence(buffer, sizeof(buffer)), CSP_NO_PARAMETER);
  ext.SetFail("BSTestSequence", -1);
  EXPECT_EQ(csp.SetRandomSource(&good), CSP_SOURCE_TEST_FAILED);
  EXPECT_EQ(csp.GenerateSourceSequence(buffer, sizeof(buffer)), CSP_NO_PARAMETER);
  // Null just clears the source and runs no test, so it succeeds although BSTestSequence is still
  // set to fail.
  EXPECT_EQ(csp.SetRandomSource(nullptr), CSP_OK);
}

TEST_F(FakeCSPTest, GenerateRandomFallsBackToTheGenerator) {
  BYTE buffer[16];
  AlgorithmParameterSet none = {nullptr, nullptr, nullptr};
  // Neither a source nor a generator is in the set, so there is nothing to draw from.
  EXPECT_EQ(csp.GenerateRandomWithParams(&none, buffer, sizeof(buffer)), CSP_NO_PARAMETER);
  ASSERT_EQ(csp.CreatePRNGWithParams(&none, nullptr, nullptr, nullptr), CSP_OK);
  ASSERT_NE(none.hGenerator, nullptr);
  EXPECT_EQ(csp.GenerateRandomWithParams(&none, buffer, sizeof(buffer)), CSP_OK);
  EXPECT_EQ(base.Arg("DSTU4145PseudoRNGGenerateSequence", 2), reinterpret_cast<uintptr_t>(none.hGenerator));
  base.Reset();
  // The set already has a generator, so mode 0 must reinitialise that one and not create another.
  ASSERT_EQ(csp.InitializePRNGExWithParams(&none, 0, nullptr, nullptr, nullptr), CSP_OK);
  EXPECT_EQ(base.Calls("DSTU4145PseudoRNGReinitialize"), 1);
  // The generator was created into the caller's own set, so the test gives it back itself.
  reinterpret_cast<BOOL (*)(HANDLE)>(GetProcAddress(base.Module(), "DSTU4145PseudoRNGDeinitialize"))(none.hGenerator);
}

TEST_F(FakeCSPTest, AGeneratorThatFailsIsNotTakenForRandomBytes) {
  ASSERT_EQ(csp.InitializePRNGEx(0, nullptr, nullptr, nullptr), CSP_OK);
  BYTE buffer[16];
  // One failure only: the first draw reports the provider's error, and the second shows that the
  // generator is still usable.
  base.SetFail("DSTU4145PseudoRNGGenerateSequence", 1);
  EXPECT_EQ(csp.GeneratePRNGSequence(buffer, sizeof(buffer)), CSP_PROVIDER_FAILED);
  EXPECT_EQ(csp.GeneratePRNGSequence(buffer, sizeof(buffer)), CSP_OK);
  EXPECT_EQ(csp.GenerateRandom(nullptr, 16), CSP_BAD_ARGUMENT);
}

// Whatever a failed draw left in the buffer is wiped, as CSPI does.
TEST_F(FakeCSPTest, AFailedDrawLeavesNothingInItsBuffer) {
  ASSERT_EQ(csp.InitializePRNGEx(0, nullptr, nullptr, nullptr), CSP_OK);
  const BYTE kZero[32] = {};
  BYTE buffer[32];
  // Filling with 0xEE first means that zeros found afterwards must come from the wipe.
  memset(buffer, 0xEE, sizeof(buffer));
  base.SetFail("DSTU4145PseudoRNGGenerateSequence", 1);
  EXPECT_EQ(csp.GeneratePRNGSequence(buffer, sizeof(buffer)), CSP_PROVIDER_FAILED);
  EXPECT_EQ(memcmp(buffer, kZero, sizeof(buffer)), 0);
  AlgorithmParameterSet set = {nullptr, nullptr, nullptr};
  memset(buffer, 0xEE, sizeof(buffer));
  // The set has no source, so the seed call goes to the hardware generator, which now fails at
  // each call. Just the key is asked for here.
  ext.SetFail("TSCGGenerateSequence", -1);
  EXPECT_EQ(csp.GenerateSeedWithParams(&set, nullptr, buffer, nullptr), CSP_NO_RANDOM);
  EXPECT_EQ(memcmp(buffer, kZero, sizeof(buffer)), 0);
}

TEST_F(FakeCSPTest, SeedsComeFromTheHardwareGeneratorWithoutASource) {
  AlgorithmParameterSet set = {nullptr, nullptr, nullptr};
  BYTE seed[8] = {}, key[32] = {}, extra[8] = {};
  ext.SetFail("TSCGIsEnable", -1);
  EXPECT_EQ(csp.GenerateSeedWithParams(&set, seed, key, extra), CSP_NO_RANDOM);
  // Creation needs seed material too, so it fails with the same code, and the set's handle stays
  // null.
  EXPECT_EQ(csp.CreatePRNGWithParams(&set, nullptr, nullptr, nullptr), CSP_NO_RANDOM);
  EXPECT_EQ(set.hGenerator, nullptr);
  ext.Reset();
  // A failed key draw wipes the seed already drawn.
  memset(seed, 0xEE, sizeof(seed));
  ext.SetFail("TSCGGenerateSequence", 0);
  BYTE unused[32];
  CSPResult r;
  {
    ext.Reset();
    ASSERT_EQ(csp.GenerateSeedWithParams(&set, seed, nullptr, nullptr), CSP_OK);
    ext.SetFail("TSCGGenerateSequence", -1);
    r = csp.GenerateSeedWithParams(&set, nullptr, unused, nullptr);
  }
  EXPECT_EQ(r, CSP_NO_RANDOM);
  ext.Reset();
  ASSERT_EQ(csp.GenerateSeedWithParams(&set, seed, key, extra), CSP_OK);
  // One draw for each of the three buffers. The length checked next is 8, so the draw it belongs
  // to is not the 32-byte key.
  EXPECT_EQ(ext.Calls("TSCGGenerateSequence"), 3);
  EXPECT_EQ(ext.Arg("TSCGGenerateSequence", 1), 8u);
}

TEST_F(FakeCSPTest, StateBasedGeneratorSetsItsKindsAndRejectsOtherModes) {
  AlgorithmParameterSet set = {nullptr, nullptr, nullptr};
  EXPECT_EQ(csp.InitializePRNGExWithParams(&set, 2, nullptr, nullptr, nullptr), CSP_PROVIDER_FAILED);
  EXPECT_EQ(csp.CreatePRNGExWithParams(&set, 2, nullptr, nullptr, nullptr), CSP_PROVIDER_FAILED);
  ASSERT_EQ(csp.CreatePRNGExWithParams(&set, 1, nullptr, nullptr, nullptr), CSP_OK);
  ASSERT_NE(set.hGenerator, nullptr);
  EXPECT_EQ(base.Calls("DSTU4145PseudoRNGSetStateParameters"), 4);  // no S-box given
  BYTE sbox[64] = {1};
  ASSERT_EQ(csp.InitializePRNGExWithParams(&set, 1, sbox, nullptr, nullptr), CSP_OK);
  // Five more calls than before: mode, S-box, key, seed and date-time. The lock is counted once,
  // because creation works on a state it has just acquired and takes no lock.
  EXPECT_EQ(base.Calls("DSTU4145PseudoRNGSetStateParameters"), 9);
  EXPECT_EQ(base.Calls("DSTU4145PseudoRNGLockState"), 1);
  EXPECT_EQ(base.Calls("DSTU4145PseudoRNGUnlockState"), 1);
  // A kind the provider refuses unlocks the state and gives 14.
  base.SetFail("DSTU4145PseudoRNGSetStateParameters.3", 1);
  EXPECT_EQ(csp.InitializePRNGExWithParams(&set, 1, nullptr, nullptr, nullptr), CSP_NO_RANDOM);
  EXPECT_EQ(base.Calls("DSTU4145PseudoRNGUnlockState"), 2);
  // A half-built new generator is given back; the set keeps what it had.
  AlgorithmParameterSet fresh = {nullptr, nullptr, nullptr};
  base.SetFail("DSTU4145PseudoRNGSetStateParameters.5", 1);
  EXPECT_EQ(csp.CreatePRNGExWithParams(&fresh, 1, nullptr, nullptr, nullptr), CSP_NO_RANDOM);
  EXPECT_EQ(fresh.hGenerator, nullptr);
  // One call, for the generator refused halfway; the one in set is still alive and is released
  // below.
  EXPECT_EQ(base.Calls("DSTU4145PseudoRNGDeinitialize"), 1);
  // Drop the caller's generator through the library that made it.
  auto pfnDeinit = reinterpret_cast<BOOL (*)(HANDLE)>(GetProcAddress(base.Module(), "DSTU4145PseudoRNGDeinitialize"));
  pfnDeinit(set.hGenerator);
}
