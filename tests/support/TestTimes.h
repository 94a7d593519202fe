#pragma once
// Times relative to now for the certificates, CRLs and records tests make.

#include <time.h>

#include "winport.h"

namespace ovtest {

// DaysFromNow: the UTC time `days` days (negative: before) from now, to the
// second.
inline SYSTEMTIME DaysFromNow(int days) {
  SYSTEMTIME now;
  GetSystemTime(&now);
  FILETIME ft;
  SystemTimeToFileTime(&now, &ft);
  ULONGLONG t = ((ULONGLONG)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
  t += (ULONGLONG)((LONGLONG)days * 864000000000LL);
  ft.dwLowDateTime = (DWORD)(t & 0xFFFFFFFFULL);
  ft.dwHighDateTime = (DWORD)(t >> 32);
  SYSTEMTIME out;
  FileTimeToSystemTime(&ft, &out);
  out.wMilliseconds = 0;
  return out;
}

// CalendarTime: the record of a date and time; day of week and
// milliseconds 0.
inline SYSTEMTIME CalendarTime(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0) {
  SYSTEMTIME t = {};
  t.wYear = y;
  t.wMonth = mo;
  t.wDay = d;
  t.wHour = h;
  t.wMinute = mi;
  t.wSecond = s;
  return t;
}

// UnixTime: a UTC system time in seconds since 1970 (milliseconds dropped).
inline time_t UnixTime(const SYSTEMTIME& st) {
  struct tm t = {};
  t.tm_year = st.wYear - 1900;
  t.tm_mon = st.wMonth - 1;
  t.tm_mday = st.wDay;
  t.tm_hour = st.wHour;
  t.tm_min = st.wMinute;
  t.tm_sec = st.wSecond;
  return timegm(&t);
}

}  // namespace ovtest
