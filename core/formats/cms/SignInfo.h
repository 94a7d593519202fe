#ifndef OVSIGN_FORMATS_CMS_SIGNINFO_H
#define OVSIGN_FORMATS_CMS_SIGNINFO_H

// OrvelSignInfo: who signed, as the C interface reports it (OrvelSenderInfo
// has the same layout). Texts are zero-terminated 8-bit strings the library
// allocates; FreeSignInfo releases them. The first 140 bytes are the layout
// of OrvelOwnerInfo.

#include "formats/certificates/OwnerInfo.h"
#include "winport.h"

// ovsign.h spells out the same layout under the same guard.
#ifndef OV_SIGN_INFO_RECORD_DEFINED
#define OV_SIGN_INFO_RECORD_DEFINED
#pragma pack(push, 4)
struct OrvelSignInfo {
  uint32_t isFilled;
  ORVEL_OWNER_INFO_TEXTS
  int32_t isTimeAvail;
  int32_t isTimeStamp;
  SYSTEMTIME time;
};
#pragma pack(pop)
#endif

static_assert(sizeof(OrvelSignInfo) == 164, "record layout of the C interface");
static_assert(offsetof(OrvelSignInfo, isTimeAvail) == 140, "owner info part");

#endif
