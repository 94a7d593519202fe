#ifndef OV_AGENT_OVSIGNRPCLOADER_H
#define OV_AGENT_OVSIGNRPCLOADER_H

// The agent's loader of the web signing service ovsignweb, from the
// agent's own folder, with a load count.

#include "IOVSignRPC.h"

typedef BOOL (*OVSignRPCGetInterfaceProc)(IOVSignRPC**);

// OVSignRPCLoad: 1 when the library is loaded with its export, 0 with
// nothing loaded.
BOOL OVSignRPCLoad();
// OVSignRPCUnload lowers the count; at 0 the library is freed.
void OVSignRPCUnload();
// OVSignRPCGetInterfaceFunction: the loaded export, null while not loaded.
OVSignRPCGetInterfaceProc OVSignRPCGetInterfaceFunction();

#endif
