// The methods of library contexts.
#include "OVSignRPC.h"
#include "RPCContextClasses.h"

DWORD OVSignRPC::OnCtxCreate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  void* hContext = nullptr;
  RPCMethodSteps steps;
  steps.Call = [&hContext](const OV_INTERFACE* pLibrary) { return pLibrary->OVCtxCreate(&hContext); };
  steps.Write = [&] { return WriteContext(pMessage, hContext, pResult); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCtxFree(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam context = {};
  context.dwKind = RPC_PARAM_OBJECT;
  RPCParam* params[] = {&context};
  void* hContext = nullptr;
  RPCMethodSteps steps;
  steps.ppParams = params;
  steps.dwParamCount = 1;
  steps.Read = [&] { return ReadContext(pMessage, context.value.pObject, &hContext); };
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    pLibrary->OVCtxFree(hContext);
    RevokeHandle(pMessage, RPC_HANDLE_CONTEXT, hContext);
    return DWORD(0);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}
