#ifndef OV_WEB_RPCRECORDS_H
#define OV_WEB_RPCRECORDS_H

// The whole catalogue of classes: the class object form and the writers and
// readers of every record that travels.

#include "RPCCertificateClasses.h"
#include "RPCClassObjects.h"
#include "RPCResultClasses.h"
#include "RPCSettingsClasses.h"

#endif
