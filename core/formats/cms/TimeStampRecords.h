#ifndef OVSIGN_FORMATS_CMS_TIMESTAMPRECORDS_H
#define OVSIGN_FORMATS_CMS_TIMESTAMPRECORDS_H

// The message imprint of a time-stamp request as the formats adapter hands
// it out.

#include "formats/ISPKIFormats.h"

struct TimeStampImprint {
  DWORD dwHashKind;  // 1 GOST 34.311, 2 SHA, 3 DSTU 7564
  DWORD dwHashSize;  // bytes
  BYTE hash[64];
};

#endif
