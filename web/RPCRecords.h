#ifndef OV_WEB_RPCRECORDS_H
#define OV_WEB_RPCRECORDS_H

#include "RPCClassObjects.h"

#endif
