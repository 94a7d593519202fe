// The signing and verifying streams on explicit operation contexts. A page
// holds a context by the token its session issued; a token of another
// session, one whose context ended, or a forged one is refused before the
// library sees a value. The end operations and the reset retire the token.
#include "OVSignRPC.h"
#include "RPCContextClasses.h"
#include "RPCSigningSteps.h"

namespace {

using ContinueExport = decltype(OV_INTERFACE::OVSignDataContinueCtx);
using EndExport = decltype(OV_INTERFACE::OVSignDataEndCtx);

// Writes the context as the result under the lock, and when that fails
// gives back a context this call made (the one that came in stays the
// page's).
void ContextResultInto(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage, IRPCItem* pResult,
                       OrvelOperationContext** phContext, const OrvelOperationContext* const* phCameIn,
                       BOOL* pbWritten) {
  // The lambdas below copy these pointers, not what they point at, so the caller's hContext,
  // hCameIn and bWritten must live until RunMethod returns. In return, both steps see the values
  // as earlier steps left them, such as a context the export stored long after this function had
  // returned.
  pSteps->bWriteUnderLock = TRUE;
  // The assignment doubles as the return value: the outcome goes back to the method and stays in
  // *pbWritten for Free. The flag starts FALSE in both callers, so a Write that was not reached
  // counts as a failed one.
  pSteps->Write = [=] { return *pbWritten = WriteOperationContext(pMessage, *phContext, pResult); };
  pSteps->Free = [=](const OV_INTERFACE* p) {
    // Three cases leave the context alone: the result was written, so the page has it; a context
    // came in; or there is none. For example, a begin that stored a context and then failed to
    // write it passes all three tests and is reset here, while a continue on the page's own
    // context stops at the second.
    if (!*pbWritten && *phCameIn == nullptr && *phContext != nullptr) {
      p->OVResetOperationCtx(*phContext);
      // A token the failed write may have issued goes with the context.
      RevokeHandle(pMessage, RPC_HANDLE_OPERATION_CONTEXT, *phContext);
    }
  };
}

// The two continue methods differ in pfnExport alone. It points at a member of OV_INTERFACE rather
// than at a function, so it can be chosen before there is an interface at hand; Call resolves it
// against the p it is given.
DWORD ContinueSignCtx(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult,
                      ContinueExport OV_INTERFACE::*pfnExport) {
  RPCMethodParams params;
  // These calls declare the arguments in the order the page passes them. The values are not there
  // yet, since pParams goes no further than RunMethod; that is why value is read inside the steps.
  const RPCParam* pContext = params.Object();
  const RPCParam* pData = params.Bytes();
  RPCOperationContextRecord record = {};
  // Two handles are kept because the export gets the address of hContext and may store another
  // there. hCameIn holds what the page brought, which is how Free knows whether the context is
  // this call's to reset.
  OrvelOperationContext* hCameIn = nullptr;
  OrvelOperationContext* hContext = nullptr;
  BOOL bWritten = FALSE;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.dwKeyAsk = RPC_KEY_ASK_ONCE;
  steps.Read = [&] {
    // A refused token leaves both handles null, so Free finds nothing to reset.
    if (!ReadOperationContext(pMessage, pContext->value.pObject, &record))
      return FALSE;
    hCameIn = hContext = record.hContext;
    return TRUE;
  };
  steps.Call = [&](const OV_INTERFACE* p) { return (p->*pfnExport)(&hContext, ParamBytes(pData), ParamLength(pData)); };
  ContextResultInto(&steps, pMessage, pResult, &hContext, &hCameIn, &bWritten);
  return pService->RunMethod(pMessage, pParams, pResult, steps);
}

DWORD EndSignCtx(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult,
                 EndExport OV_INTERFACE::*pfnExport) {
  RPCMethodParams params;
  const RPCParam* pContext = params.Object();
  const RPCParam* pAppendCert = params.Boolean();
  RPCOperationContextRecord record = {};
  RPCTextOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.dwKeyAsk = RPC_KEY_ASK_ONCE;
  steps.Read = [&] { return ReadOperationContext(pMessage, pContext->value.pObject, &record); };
  steps.Call = [&](const OV_INTERFACE* p) {
    // The code waits in a local so that the revoke below runs whatever the export returned,
    // success or failure. The context goes by value, since the end gives back text and no context.
    const DWORD dwCode = (p->*pfnExport)(record.hContext, pAppendCert->value.dwValue, &out.pszText, nullptr, nullptr);
    // The end frees the context on every road that may have touched it; a
    // token kept for it could reach freed memory.
    RevokeHandle(pMessage, RPC_HANDLE_OPERATION_CONTEXT, record.hContext);
    return dwCode;
  };
  out.Into(&steps, pResult);
  return pService->RunMethod(pMessage, pParams, pResult, steps);
}

}  // namespace

DWORD OVSignRPC::OnContinueSignCtx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return ContinueSignCtx(this, pMessage, pParams, pResult, &OV_INTERFACE::OVSignDataContinueCtx);
}

DWORD OVSignRPC::OnEndSignCtx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return EndSignCtx(this, pMessage, pParams, pResult, &OV_INTERFACE::OVSignDataEndCtx);
}

DWORD OVSignRPC::OnContinueRSASignCtx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return ContinueSignCtx(this, pMessage, pParams, pResult, &OV_INTERFACE::OVSignDataRSAContinueCtx);
}

DWORD OVSignRPC::OnEndRSASignCtx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return EndSignCtx(this, pMessage, pParams, pResult, &OV_INTERFACE::OVSignDataRSAEndCtx);
}

DWORD OVSignRPC::OnBeginVerifyCtx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pSign = params.Text();
  // No context comes in at a begin, so this stays null and Free resets a new context that could
  // not be handed to the page.
  OrvelOperationContext* const hCameIn = nullptr;
  OrvelOperationContext* hContext = nullptr;
  BOOL bWritten = FALSE;
  RPCMethodSteps steps;
  params.Into(&steps);
  // The signature is given here, before any data; the data follows through OnContinueVerifyCtx,
  // and OnEndVerifyCtx asks for neither.
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVVerifyDataBeginCtx(ParamText(pSign), nullptr, 0, &hContext); };
  ContextResultInto(&steps, pMessage, pResult, &hContext, &hCameIn, &bWritten);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnContinueVerifyCtx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pContext = params.Object();
  const RPCParam* pData = params.Bytes();
  RPCOperationContextRecord record = {};
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Read = [&] { return ReadOperationContext(pMessage, pContext->value.pObject, &record); };
  steps.Call = [&](const OV_INTERFACE* p) {
    // Unlike in ContinueSignCtx, the context goes by value, so the export cannot replace it.
    // Nothing is written back, and the page goes on with the token it holds.
    return p->OVVerifyDataContinueCtx(record.hContext, ParamBytes(pData), ParamLength(pData));
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEndVerifyCtx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pContext = params.Object();
  const RPCParam* pShow = params.Show();
  RPCOperationContextRecord record = {};
  RPCSignInfoOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Read = [&] { return ReadOperationContext(pMessage, pContext->value.pObject, &record); };
  steps.Call = [&](const OV_INTERFACE* p) {
    // As in EndSignCtx, the token is retired before the code is returned, so a failed verification
    // ends the context for the page too.
    const DWORD dwCode = p->OVVerifyDataEndCtx(record.hContext, &out.info);
    RevokeHandle(pMessage, RPC_HANDLE_OPERATION_CONTEXT, record.hContext);
    return dwCode;
  };
  out.Into(&steps, pMessage, pResult, pShow, FALSE);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnResetOperationCtx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pContext = params.Object();
  RPCOperationContextRecord record = {};
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Read = [&] { return ReadOperationContext(pMessage, pContext->value.pObject, &record); };
  steps.Call = [&](const OV_INTERFACE* p) {
    // The reset yields no code to pass on, so the step reports 0 itself. A second reset with the
    // same token stops in Read, as the token is gone by then.
    p->OVResetOperationCtx(record.hContext);
    RevokeHandle(pMessage, RPC_HANDLE_OPERATION_CONTEXT, record.hContext);
    return DWORD(0);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}
