/*
 * Checks the time functions against fixed instants and against each other: a SYSTEMTIME goes to a
 * FILETIME and back, and both the tick count and the fields must match. A walk over consecutive
 * days covers the calendar, while further cases cover refused input, ordering, the local zone and
 * the tick counter. The zone case changes TZ for the whole process and puts it back.
 */
#include <gtest/gtest.h>

#include "winport.h"

namespace {

uint64_t Ticks(const FILETIME& ft) { return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

// wDayOfWeek stays 0 whatever the date; SystemTimeToFileTime does not read it, so the expected
// weekday travels in TimeCase instead.
SYSTEMTIME Make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  SYSTEMTIME st = {};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(mo);
  st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(mi);
  st.wSecond = static_cast<WORD>(s);
  st.wMilliseconds = static_cast<WORD>(ms);
  return st;
}

struct TimeCase {
  SYSTEMTIME st;
  uint64_t ticks;
  WORD dayOfWeek;
};

TEST(WPTime, KnownInstantsBothWays) {
  const TimeCase cases[] = {
      {Make(1601, 1, 1), 0, 1},                                      // the epoch, a Monday
      {Make(1970, 1, 1), 116444736000000000ULL, 4},                  // Unix epoch, Thursday
      {Make(2000, 2, 29, 12, 0, 0), 125962992000000000ULL, 2},       // leap day of a 400-year
      {Make(2024, 2, 29, 23, 59, 59, 999), 133537247999990000ULL, 4},
      {Make(2024, 3, 1), 133537248000000000ULL, 5},
      {Make(1900, 3, 1), 94405824000000000ULL, 4},                   // 1900 was no leap year
      {Make(30828, 9, 14, 2, 48, 5, 477), 0x7FFFFFFFFFFFFFFFULL - 0x7FFFFFFFFFFFFFFFULL % 10000, 4},
  };
  for (const TimeCase& c : cases) {
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft)) << c.st.wYear;
    EXPECT_EQ(Ticks(ft), c.ticks) << c.st.wYear << "-" << c.st.wMonth << "-" << c.st.wDay;
    // DWORD is wider than 32 bits here, so stray high bits in the low half are possible, and the |
    // in Ticks could hide them.
    EXPECT_LT(ft.dwLowDateTime, 1ULL << 32);
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, c.st.wYear);
    EXPECT_EQ(back.wMonth, c.st.wMonth);
    EXPECT_EQ(back.wDay, c.st.wDay);
    EXPECT_EQ(back.wHour, c.st.wHour);
    EXPECT_EQ(back.wMinute, c.st.wMinute);
    EXPECT_EQ(back.wSecond, c.st.wSecond);
    EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
    EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek);
  }
}

TEST(WPTime, EveryDayOfFourCenturiesRoundTrips) {
  // Walks day by day from 1601 across 1700, 1800, 1900 and 2000, so every
  // leap-year rule is crossed.
  FILETIME ft = {0, 0};
  SYSTEMTIME prev;
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &prev));
  // One full 400-year cycle of 146097 days and 365 more, ending on 2002-01-01.
  for (uint64_t day = 1; day < 146097 + 366; ++day) {
    const uint64_t ticks = day * 864000000000ULL;
    ft.dwLowDateTime = ticks & 0xFFFFFFFFULL;
    ft.dwHighDateTime = ticks >> 32;
    SYSTEMTIME st;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    const bool nextDay = st.wDay == prev.wDay + 1 && st.wMonth == prev.wMonth && st.wYear == prev.wYear;
    const bool nextMonth = st.wDay == 1 && ((st.wMonth == prev.wMonth + 1 && st.wYear == prev.wYear) ||
                                            (st.wMonth == 1 && prev.wMonth == 12 && st.wYear == prev.wYear + 1));
    ASSERT_TRUE(nextDay || nextMonth) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    // A step to the 1st does not show where the old month ended; prev still holds that day.
    if (prev.wMonth == 2 && nextMonth) {
      const int y = prev.wYear;
      const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
      ASSERT_EQ(prev.wDay, leap ? 29 : 28) << y;
    }
    ASSERT_EQ(st.wDayOfWeek, (prev.wDayOfWeek + 1) % 7);
    FILETIME again;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &again));
    ASSERT_EQ(Ticks(again), ticks);
    prev = st;
  }
}

// The entries each break one limit. The last has valid fields but lies past 2^63 ticks, about half
// a second beyond the latest time accepted.
TEST(WPTime, RejectsBadFields) {
  const SYSTEMTIME bad[] = {
      Make(1600, 12, 31), Make(2023, 2, 29), Make(1900, 2, 29), Make(2024, 13, 1), Make(2024, 0, 1),
      Make(2024, 4, 31), Make(2024, 1, 0),   Make(2024, 1, 1, 24), Make(2024, 1, 1, 0, 60),
      Make(2024, 1, 1, 0, 0, 60), Make(2024, 1, 1, 0, 0, 0, 1000), Make(30828, 9, 14, 2, 48, 6),
  };
  for (const SYSTEMTIME& st : bad) {
    FILETIME ft;
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  FILETIME tooLate = {0, 0x80000000UL};
  SYSTEMTIME st;
  EXPECT_FALSE(FileTimeToSystemTime(&tooLate, &st));
}

TEST(WPTime, CompareFileTime) {
  // FILETIME lists its low half first: a is 2^32 + 5 and c is 2^32 - 1.
  FILETIME a = {5, 1}, b = {6, 1}, c = {0xFFFFFFFFUL, 0};
  EXPECT_EQ(CompareFileTime(&a, &b), -1);
  EXPECT_EQ(CompareFileTime(&b, &a), 1);
  EXPECT_EQ(CompareFileTime(&a, &a), 0);
  // The high half outweighs any low half.
  EXPECT_EQ(CompareFileTime(&c, &a), -1);
}

TEST(WPTime, LocalTimeFollowsTheZone) {
  const char* old = getenv("TZ");
  // Copied because setenv may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  setenv("TZ", "UTC-3", 1);  // POSIX sign: three hours east
  tzset();
  SYSTEMTIME utc, local;
  GetSystemTime(&utc);
  GetLocalTime(&local);
  // Restored before the assertions, so that a failed one cannot leave later tests in the changed
  // zone; a TZ that was unset is removed, not set empty.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  FILETIME fu, fl;
  ASSERT_TRUE(SystemTimeToFileTime(&utc, &fu));
  ASSERT_TRUE(SystemTimeToFileTime(&local, &fl));
  const int64_t diff = static_cast<int64_t>(Ticks(fl) - Ticks(fu)) / 10000000;
  // The clock is read twice, so a second boundary between the reads can shift the difference;
  // 10800 is expected, give or take 2 seconds.
  EXPECT_NEAR(static_cast<double>(diff), 3 * 3600.0, 2.0);
}

// Never backwards, and it moves on: the test waits for the next tick, not
// for a stretch of time it would have to guess.
TEST(WPTime, TickCountIsMonotonic) {
  const DWORD a = GetTickCount();
  DWORD last = a;
  while (last == a) {
    Sleep(1);
    const DWORD now = GetTickCount();
    ASSERT_GE(now, last);
    last = now;
  }
  // Reads without a pause can fall in the same millisecond, so equal values must pass.
  for (int i = 0; i < 1000; ++i) {
    const DWORD now = GetTickCount();
    ASSERT_GE(now, last);
    last = now;
  }
}

}  // namespace
