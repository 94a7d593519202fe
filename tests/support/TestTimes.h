#pragma once
// Times relative to now for the certificates, CRLs and records tests make.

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

}  // namespace ovtest
