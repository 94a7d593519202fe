// The methods of the library's state and settings.
#include "OVSignRPC.h"

DWORD OVSignRPC::NotBuilt(JSONRPCMessage*, IRPCArray*, IRPCItem*) { return OV_ERROR_NOT_SUPPORTED; }

DWORD OVSignRPC::OnGetVersion(JSONRPCMessage*, IRPCArray* pParams, IRPCItem* pResult) {
  if (pParams->GetCount() != 0)
    return OV_ERROR_BAD_PARAMETER;
  return pResult->SetString(OVSIGNRPC_VERSION, 1251) ? 0 : OV_ERROR_MEMORY;
}
