#ifndef OVSIGN_FRAME_PROXYSETTINGSRECORD_H
#define OVSIGN_FRAME_PROXYSETTINGSRECORD_H

// The packed record of the "Proxy" settings group. It lives below the
// settings service because the network code, which the settings build on,
// takes it as its argument.

#include "winport.h"

#pragma pack(push, 1)
struct ProxySettings {
  UINT bUse;
  UINT bAnonymous;
  char szAddress[257];
  char szPort[6];
  char szUser[65];
  char szPassword[65];
  UINT bSavePassword;
};
#pragma pack(pop)

#endif
