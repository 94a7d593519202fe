// System time, local time and file times (100-ns units since 1601-01-01).
#include <time.h>

#include "WPInternal.h"

namespace winport {

namespace {

constexpr uint64_t kTicksPerMs = 10000;
constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint64_t kTicksPerDay = 86400ULL * kTicksPerSecond;
// Win32 accepts years up to 30827 and file times below 2^63.
constexpr int kMaxYear = 30828;

bool IsLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1 to 12, since month - 1 indexes the table unchecked.
int DaysInMonth(int64_t year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the year before, so the leap day falls at the end of a
  // year that starts in March. 2000-02-29 becomes year 1999, yoe 399, doy 365 and doe 146096, and
  // the result is 11016.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* year, unsigned* month, unsigned* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The divisions take out the leap days before the rest is split into years of 365 days. On the
  // last day of an era, 146096 - 100 + 4 - 1 = 145999 gives 399; without the final term, 146000
  // would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int64_t>(yoe) + era * 400 + (*month <= 2);
}

// 369 years of 365 days plus 89 leap days.
const int64_t kDays1601To1970 = 134774;

void FillFromTicks(uint64_t ticks, LPSYSTEMTIME out) {
  const int64_t days = static_cast<int64_t>(ticks / kTicksPerDay);
  uint64_t rest = ticks % kTicksPerDay;
  int64_t year;
  unsigned month, day;
  CivilFromDays(days - kDays1601To1970, &year, &month, &day);
  out->wYear = static_cast<WORD>(year);
  out->wMonth = static_cast<WORD>(month);
  out->wDay = static_cast<WORD>(day);
  // 1601-01-01 was a Monday.
  out->wDayOfWeek = static_cast<WORD>((days + 1) % 7);
  out->wHour = static_cast<WORD>(rest / (3600 * kTicksPerSecond));
  rest %= 3600 * kTicksPerSecond;
  out->wMinute = static_cast<WORD>(rest / (60 * kTicksPerSecond));
  rest %= 60 * kTicksPerSecond;
  out->wSecond = static_cast<WORD>(rest / kTicksPerSecond);
  rest %= kTicksPerSecond;
  // What is left below a millisecond is dropped, so up to 9999 ticks of a file time do not survive
  // a round trip.
  out->wMilliseconds = static_cast<WORD>(rest / kTicksPerMs);
}

// struct tm counts years from 1900 and months from 0, but weekdays from Sunday as 0, just as
// SYSTEMTIME does, so tm_wday needs no shift.
void FillFromTm(const struct tm& tm, long nanoseconds, LPSYSTEMTIME out) {
  out->wYear = static_cast<WORD>(tm.tm_year + 1900);
  out->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  out->wDay = static_cast<WORD>(tm.tm_mday);
  out->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  out->wHour = static_cast<WORD>(tm.tm_hour);
  out->wMinute = static_cast<WORD>(tm.tm_min);
  // A leap second is shown as the last second of its minute.
  out->wSecond = static_cast<WORD>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  out->wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
}

}  // namespace

}  // namespace winport

using namespace winport;

extern "C" {

void GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  if (!lpSystemTime) return;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  FillFromTicks(FileTimeFromUnix(now.tv_sec, now.tv_nsec), lpSystemTime);
}

void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  if (!lpSystemTime) return;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  // When the C library cannot convert the time, the caller gets UTC instead of an unfilled
  // structure.
  if (!localtime_r(&now.tv_sec, &local)) {
    FillFromTicks(FileTimeFromUnix(now.tv_sec, now.tv_nsec), lpSystemTime);
    return;
  }
  FillFromTm(local, now.tv_nsec, lpSystemTime);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
  if (!lpSystemTime || !lpFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The order of the tests matters: wMonth is checked before DaysInMonth, which would read outside
  // its table for month 0 or 13.
  const SYSTEMTIME& st = *lpSystemTime;
  // The day of the week is ignored, as in Win32.
  if (st.wYear < 1601 || st.wYear > kMaxYear || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
      st.wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) + kDays1601To1970;
  // Dates in year 30828 can pass 2^63 but stay far below 2^64, so the unsigned sum cannot wrap.
  // 1970-01-01 gives 134774 days, or 116444736000000000 ticks.
  const uint64_t ticks = static_cast<uint64_t>(days) * kTicksPerDay +
                         (st.wHour * 3600ULL + st.wMinute * 60ULL + st.wSecond) * kTicksPerSecond +
                         st.wMilliseconds * kTicksPerMs;
  // The year check alone is too coarse: the limit falls within 30828, on September 14 at
  // 02:48:05.477.
  if (ticks >= 0x8000000000000000ULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  SplitFileTime(ticks, lpFileTime);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  if (!lpFileTime || !lpSystemTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const uint64_t ticks = JoinFileTime(lpFileTime);
  // This bound also keeps the year at 30828 or less, which fits the WORD that FillFromTicks
  // narrows it to.
  if (ticks >= 0x8000000000000000ULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FillFromTicks(ticks, lpSystemTime);
  return TRUE;
}

// A null argument gives 0, the same answer as equal times.
LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2) {
  if (!lpFileTime1 || !lpFileTime2) return 0;
  const uint64_t a = JoinFileTime(lpFileTime1);
  const uint64_t b = JoinFileTime(lpFileTime2);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// CLOCK_MONOTONIC does not follow changes to the wall clock. DWORD has 64 bits here, so the count
// does not wrap after 49 days as a 32-bit one would.
DWORD GetTickCount(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<DWORD>(now.tv_sec) * 1000 + static_cast<DWORD>(now.tv_nsec / 1000000);
}

}  // extern "C"
