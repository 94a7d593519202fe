// The methods of the library's state and settings.
#include "OVSignRPC.h"

DWORD OVSignRPC::NotBuilt(JSONRPCMessage*, IRPCArray*, IRPCItem*) { return OV_ERROR_NOT_SUPPORTED; }

DWORD OVSignRPC::OnGetVersion(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodSteps steps;
  steps.Write = [pResult] { return pResult->SetString(OVSIGNRPC_VERSION, 1251); };
  return RunMethod(pMessage, pParams, pResult, steps);
}
