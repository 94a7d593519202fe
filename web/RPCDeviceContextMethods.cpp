// The methods of device contexts: key-media devices with extensions. A page
// holds a device context by the token its session issued; DevCtxClose
// retires it. A password change is refused: the library would set the
// empty text, and there is no local dialog here yet to ask the user for a
// new password, so the page cannot blank a device's password.
#include "OVSignRPC.h"
#include "RPCContextClasses.h"
#include "RPCSigningSteps.h"
#include "RefHolder.h"

namespace {

// The core library's name buffers hold 256 bytes and the end.
constexpr DWORD kDeviceNameBytes = 257;
constexpr DWORD kMaxDeviceName = 256;

// Gives back a device context this call made when its token could not be
// written, with whatever token the failed write issued.
void CloseUnwritten(const OV_INTERFACE* p, JSONRPCMessage* pMessage, BOOL bWritten, void* hMade) {
  if (bWritten || hMade == nullptr)
    return;
  p->OVDevCtxClose(hMade);
  RevokeHandle(pMessage, RPC_HANDLE_DEVICE_CONTEXT, hMade);
}

}  // namespace

DWORD OVSignRPC::OnDevCtxEnum(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pContext = params.Object();
  RPCDeviceContextRecord record = {};
  char szName[kDeviceNameBytes] = {};
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Read = [&] { return ReadDeviceContext(pMessage, pContext->value.pObject, &record); };
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVDevCtxEnum(record.hDevice, szName); };
  steps.Write = [&] { return pResult->SetString(szName, 1251); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnDevCtxOpen(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pType = params.Secret(kMaxDeviceName);
  const RPCParam* pDevice = params.Secret(kMaxDeviceName);
  const RPCParam* pPassword = params.Secret(kRPCMaxPassword, TRUE);
  void* hDevice = nullptr;
  BOOL bWritten = FALSE;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Call = [&](const OV_INTERFACE* p) {
    // No password is the empty one, never a null pointer.
    const char* pszPassword = pPassword->bIsNull ? "" : ParamText(pPassword);
    return p->OVDevCtxOpen(ParamText(pType), ParamText(pDevice), pszPassword, &hDevice);
  };
  steps.bWriteUnderLock = TRUE;
  steps.Write = [&] { return bWritten = WriteDeviceContext(pMessage, hDevice, pResult); };
  steps.Free = [&](const OV_INTERFACE* p) { CloseUnwritten(p, pMessage, bWritten, hDevice); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnDevCtxEnumVirtual(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pContext = params.Object();
  RPCDeviceContextRecord record = {};
  void* hCameIn = nullptr;
  void* hCursor = nullptr;
  char szType[kDeviceNameBytes] = {};
  BOOL bWritten = FALSE;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Read = [&] {
    if (!ReadDeviceContext(pMessage, pContext->value.pObject, &record))
      return FALSE;
    hCameIn = hCursor = record.hDevice;
    return TRUE;
  };
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVDevCtxEnumVirtual(&hCursor, szType); };
  steps.bWriteUnderLock = TRUE;
  steps.Write = [&] {
    ov::RefHolder<IRPCArray> pair;
    ov::RefHolder<IRPCItem> context;
    ov::RefHolder<IRPCObject> object;
    bWritten = pMessage->CreateArray(2, pair.out()) && pair->SetString(0, szType, 1251) &&
               pMessage->CreateItem(context.out()) && WriteDeviceContext(pMessage, hCursor, context.get()) &&
               context->GetObject(object.out()) && pair->SetObject(1, object.get()) && pResult->SetArray(pair.get());
    return bWritten;
  };
  // The cursor that came in stays the page's, written or not.
  steps.Free = [&](const OV_INTERFACE* p) {
    CloseUnwritten(p, pMessage, bWritten, hCameIn == nullptr ? hCursor : nullptr);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnDevCtxClose(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pContext = params.Object();
  RPCDeviceContextRecord record = {};
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Read = [&] { return ReadDeviceContext(pMessage, pContext->value.pObject, &record); };
  steps.Call = [&](const OV_INTERFACE* p) {
    p->OVDevCtxClose(record.hDevice);
    RevokeHandle(pMessage, RPC_HANDLE_DEVICE_CONTEXT, record.hDevice);
    return DWORD(0);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnDevCtxGetData(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pContext = params.Object();
  const RPCParam* pType = params.Number();
  RPCDeviceContextRecord record = {};
  RPCBytesOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Read = [&] { return params.Fits() && ReadDeviceContext(pMessage, pContext->value.pObject, &record); };
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVDevCtxGetData(record.hDevice, static_cast<BYTE>(ParamNumber(pType) & 0xFF), &out.pbData,
                              &out.cbData);
  };
  out.Into(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnDevCtxChangePassword(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  params.Object();
  RPCMethodSteps steps;
  params.Into(&steps);
  // The new password would be the empty text: refused before the library.
  steps.Admit = [] { return FALSE; };
  return RunMethod(pMessage, pParams, pResult, steps);
}
