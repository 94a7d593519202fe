// The library's one export.
#include <new>

#include "OVSignRPC.h"

extern "C" OVSIGNRPC_API BOOL OVSignRPCGetInterface(IOVSignRPC** ppInterface) {
  if (ppInterface == nullptr)
    return FALSE;
  // No exception may cross the C interface: a failed new or constructor becomes FALSE.
  try {
    *ppInterface = new OVSignRPC();
  } catch (...) {
    return FALSE;
  }
  return TRUE;
}
