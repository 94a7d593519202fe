#pragma once
// The random-source draw both facades share: a draw of a length the
// statistical test can judge is repeated until it passes, as often as the
// length allows, and the current time in the form the generators mix in.

#include "facades/CSPTypes.h"
#include "RandomSource.h"
#include "algoext/AlgoextApi.h"

// The length the sources are checked with when they are set.
const DWORD kTestedDrawLength = 2500;

// DrawTestedSequence fills pBuffer from pSource. Lengths of 4 to 2048 bytes
// and kTestedDrawLength are checked with the extension library's test and
// drawn again on failure (16 more times, 2 for kTestedDrawLength).
inline CSPResult DrawTestedSequence(IRandomSource* pSource, BYTE* pBuffer, DWORD dwLength,
                                    PFN_BSTestSequence pfnTest, PFN_BSReleaseStatistic pfnRelease) {
  if ((!pBuffer && dwLength) || dwLength > 0xFFFFFFFFUL / 8) return CSP_BAD_ARGUMENT;
  if (dwLength != kTestedDrawLength && (dwLength < 4 || dwLength > 2048))
    return pSource->GenerateSequence(pBuffer, dwLength) ? CSP_OK : CSP_SOURCE_FAILED;
  int nRepeats = dwLength == kTestedDrawLength ? 2 : 16;
  for (;;) {
    if (!pSource->GenerateSequence(pBuffer, dwLength)) return CSP_SOURCE_FAILED;
    BSStatistic* pStatistic = nullptr;
    BOOL bPassed = pfnTest(&pStatistic, pBuffer, static_cast<UINT>(dwLength * 8));
    pfnRelease(pStatistic);
    if (bPassed) return CSP_OK;
    if (nRepeats-- == 0) return CSP_SOURCE_TEST_FAILED;
  }
}

// The current system time as the 8-byte file time the generators mix in.
inline void GeneratorDateTime(BYTE* pOut) {
  SYSTEMTIME st;
  FILETIME ft = {};
  GetSystemTime(&st);
  SystemTimeToFileTime(&st, &ft);
  ULONGLONG q = (static_cast<ULONGLONG>(ft.dwHighDateTime & 0xFFFFFFFFUL) << 32) | (ft.dwLowDateTime & 0xFFFFFFFFUL);
  for (int i = 0; i < 8; ++i) pOut[i] = static_cast<BYTE>(q >> (8 * i));
}
