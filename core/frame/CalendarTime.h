#ifndef OVSIGN_FRAME_CALENDARTIME_H
#define OVSIGN_FRAME_CALENDARTIME_H

// IsCalendarTime: a time a caller passes in is a calendar time: month 1 to
// 12, a day of that month, hour 0 to 23, minute and second 0 to 59 (the
// year from 1601, the milliseconds below 1000). Null is none.

#include "winport.h"

inline bool IsCalendarTime(const SYSTEMTIME* pTime) {
  FILETIME ft;
  return pTime != nullptr && SystemTimeToFileTime(pTime, &ft) != FALSE;
}

#endif
