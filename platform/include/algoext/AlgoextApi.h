#ifndef ALGOEXT_ALGOEXTAPI_H
#define ALGOEXT_ALGOEXTAPI_H
/* algoext: the hardware generator over the operating system's random source,
 * the statistical test of random sequences and CRC-32.
 *
 * Every function returns non-zero on success and zero on failure. No function
 * throws. */

#include "winport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bits of BSStatistic::dwFailed: which tests rejected the sequence. */
enum {
  BS_TEST_MONOBIT = 0x1,
  BS_TEST_POKER = 0x2,
  BS_TEST_RUNS = 0x4,
  BS_TEST_LONG_RUN = 0x8
};

/* The statistic of one tested sequence. For a sequence of exactly 20,000
 * bits the tests are those of FIPS 140-2 with its bounds; for other lengths
 * the same tests run with bounds scaled to the length (a test whose expected
 * counts are too small for the length is skipped, its field left zero); a
 * longer sequence is tested in 20,000-bit samples plus its rest. The counts
 * are those of the last sample tested. */
typedef struct BSStatistic {
  DWORD dwBits;          /* bits tested */
  DWORD dwOnes;          /* ones in the last sample */
  double dPoker;         /* poker statistic X of the last sample (0 when skipped) */
  DWORD dwRuns[2][6];    /* runs of zeros [0] and ones [1] of length 1..5 and 6 or more */
  DWORD dwLongestRun;    /* longest run in any sample */
  DWORD dwFailed;        /* BS_TEST_* bits of the tests that failed in any sample */
} BSStatistic;

/* TSCGIsEnable returns non-zero when the operating system's random source
 * can deliver. */
OV_EXPORT BOOL TSCGIsEnable(void);
/* TSCGGenerateSequence fills `size` bytes of `buffer` from the operating
 * system's random source; a failure may leave the buffer partly filled. */
OV_EXPORT BOOL TSCGGenerateSequence(BYTE* buffer, UINT size);
/* BSTestSequence tests the first `bits` bits of `buffer` (most significant
 * bit of each byte first) and returns non-zero when every test passes. The
 * statistic goes to `*statistic` (when `statistic` is not null) in every case
 * where one was made, and is freed with BSReleaseStatistic. */
OV_EXPORT BOOL BSTestSequence(BSStatistic** statistic, const BYTE* buffer, UINT bits);
/* BSReleaseStatistic frees a statistic of BSTestSequence; null is accepted. */
OV_EXPORT BOOL BSReleaseStatistic(BSStatistic* statistic);
/* CRC32Count continues the CRC-32 (ISO-HDLC, as zlib's crc32) in `*crc` over
 * `size` bytes of `data`; start with *crc = 0. */
OV_EXPORT BOOL CRC32Count(const BYTE* data, DWORD size, UINT* crc);

/* PFN_<name> of every entry point, from the one list of them. */
#define ALGOEXT_REQUIRED(ret, name, params) typedef ret(*PFN_##name) params;
#include "AlgoextEntries.def"
#undef ALGOEXT_REQUIRED

#ifdef __cplusplus
}
#endif
#endif
