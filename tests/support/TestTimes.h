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
