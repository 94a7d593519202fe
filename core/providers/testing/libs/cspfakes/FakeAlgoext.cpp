// Fake algoext: a patterned "hardware generator", a statistical test that
// passes unless told to fail, and a real CRC-32.

#include "FakeRecorder.h"
#include "algoext/AlgoextApi.h"

FAKE_RECORDER_EXPORTS(FakeExt)

namespace {
BYTE s_bCounter = 0;
}

OV_EXPORT BOOL TSCGIsEnable(void) { return !FakeLibraryRecorder().Call("TSCGIsEnable"); }

// The pattern runs on from one call to the next because s_bCounter steps once per byte and is kept
// between calls, so two sequences in a row differ. From a zero counter the first bytes are 37, 75
// (2 * 37 + 1) and 113 (3 * 37 + 2), cut to eight bits.
OV_EXPORT BOOL TSCGGenerateSequence(BYTE* buffer, UINT size) {
  if (FakeLibraryRecorder().Call("TSCGGenerateSequence", buffer, size)) return FALSE;
  for (UINT i = 0; i < size; ++i) buffer[i] = static_cast<BYTE>(++s_bCounter * 37 + i);
  return TRUE;
}

OV_EXPORT BOOL BSTestSequence(BSStatistic** statistic, const BYTE* buffer, UINT bits) {
  bool bFail = FakeLibraryRecorder().Call("BSTestSequence", statistic, buffer, bits);
  // The statistic is allocated even when the test is told to fail, so a caller owes a
  // BSReleaseStatistic after FALSE too.
  if (statistic) {
    *statistic = new BSStatistic();
    (*statistic)->dwBits = bits;
  }
  return !bFail;
}

#ifndef FAKE_MISSING_EXTENSION
OV_EXPORT BOOL BSReleaseStatistic(BSStatistic* statistic) {
  FakeLibraryRecorder().Call("BSReleaseStatistic", statistic);
  delete statistic;
  return TRUE;
}
#endif

OV_EXPORT BOOL CRC32Count(const BYTE* data, DWORD size, UINT* crc) {
  FakeLibraryRecorder().Call("CRC32Count", data, size, crc);
  // *crc is both the running value and the result: complementing it on entry and on exit lets data
  // be fed in pieces. Starting from 0, "123456789" gives 0xCBF43926.
  uint32_t c = ~static_cast<uint32_t>(*crc);
  for (DWORD i = 0; i < size; ++i) {
    c ^= data[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  *crc = ~c;
  return TRUE;
}
