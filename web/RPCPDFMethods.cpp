// The methods of signed PDF documents. The whole document travels in the
// request and the signed one in the response. PDFSign signs with the key
// the library holds, CtxPDFSign with a page's private-key context, each after
// the same question as the other signing methods (for a context, once per
// context).
#include "OVSignRPC.h"
#include "RPCContextClasses.h"
#include "RPCSigningSteps.h"

DWORD OVSignRPC::OnPDFGetSignType(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  // The order of these declarations is the order of the request's params: the index, then the
  // document. The descriptors are still empty here; RunMethod fills them from pParams, which is
  // why their values are read inside the call step and not before it.
  RPCMethodParams params;
  const RPCParam* pIndex = params.Number();
  const RPCParam* pDocument = params.Bytes();
  DWORD dwType = 0;
  // The steps hold references to the locals of this function, so they can be used only until
  // RunMethod returns.
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVPDFGetSignType(ParamNumber(pIndex), ParamBytes(pDocument), ParamLength(pDocument), &dwType);
  };
  steps.Write = [&] { return pResult->SetUInt64(dwType); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnPDFGetSignsCount(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  // The document is the one param, so the request is a list of one entry.
  const RPCParam* pDocument = params.Bytes();
  DWORD dwCount = 0;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVPDFGetSignsCount(ParamBytes(pDocument), ParamLength(pDocument), &dwCount);
  };
  steps.Write = [&] { return pResult->SetUInt64(dwCount); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnPDFGetSignerInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pIndex = params.Number();
  const RPCParam* pDocument = params.Bytes();
  // Collects the three outputs of the call: the info, the certificate and its length. The call
  // step fills them and the steps added by Into write them to the result and free them.
  RPCSignerOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVPDFGetSignerInfo(ParamNumber(pIndex), ParamBytes(pDocument), ParamLength(pDocument), &out.pInfo,
                                 &out.pbCertificate, &out.cbCertificate);
  };
  // An index past the last signer answers code 0 with a null result, so a page can count up from 0
  // until it gets null.
  out.Into(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnPDFGetSignTimeInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pIndex = params.Number();
  const RPCParam* pDocument = params.Bytes();
  // Still null when TimeInfoInto is called below, which therefore takes its address: the pointer
  // is set only when the call step runs.
  OrvelTimeInfo* pInfo = nullptr;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVPDFGetSignTimeInfo(ParamNumber(pIndex), ParamBytes(pDocument), ParamLength(pDocument), &pInfo);
  };
  // Unlike a signer, an index past the last time is answered with the library's error code and a
  // null result.
  TimeInfoInto(&steps, pMessage, pResult, &pInfo);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnPDFSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  // The document comes first here and the signature type second; the methods that read a signature
  // take their index first.
  const RPCParam* pDocument = params.Bytes();
  const RPCParam* pSignType = params.Number();
  RPCBinaryOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  // The user is asked before the call step and a refusal ends the request with the library not
  // called. A yes is remembered for the key, a no is not, so the next request asks again. With no
  // KeyNumber step the answer belongs to the key the library holds.
  steps.dwKeyAsk = RPC_KEY_ASK_ONCE;
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVPDFSignData(ParamBytes(pDocument), ParamLength(pDocument), ParamNumber(pSignType), &out.pbData,
                            &out.cbData);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnPDFVerify(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pIndex = params.Number();
  const RPCParam* pDocument = params.Bytes();
  // Third param: with null the page gets the outcome as the code alone, with false it also gets
  // the text describing the signature as the result.
  const RPCParam* pShow = params.Show();
  RPCSignInfoOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVPDFVerifyData(ParamNumber(pIndex), ParamBytes(pDocument), ParamLength(pDocument), &out.info);
  };
  out.Into(&steps, pMessage, pResult, pShow, FALSE);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCtxPDFSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pKey = params.Object();
  // Taken as 64 bits and handed to the library as they are, while the signature type goes through
  // ParamNumber as the other numbers do.
  const RPCParam* pAlgorithm = params.Number64();
  const RPCParam* pDocument = params.Bytes();
  const RPCParam* pSignType = params.Number();
  RPCBinaryOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  // Allowed once per context: its token numbers its key.
  steps.dwKeyAsk = RPC_KEY_ASK_ONCE;
  // The token of the context is the number under which a yes is remembered, so a yes for one
  // context does not cover the library's own key.
  steps.KeyNumber = [&] { return PrivateKeyContextToken(pMessage, pKey->value.pObject); };
  // The token is looked up only after Fits has accepted the params. A token of another class or of
  // another page's session fails this step, and the library is not called. The handle goes into
  // out because it is needed twice: by the call, and by the steps that free the signed document
  // through the same context.
  steps.Read = [&] { return params.Fits() && ReadPrivateKeyContext(pMessage, pKey->value.pObject, &out.hContext); };
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCtxPDFSignData(out.hContext, pAlgorithm->value.qwValue, ParamBytes(pDocument),
                               ParamLength(pDocument), ParamNumber(pSignType), &out.pbData, &out.cbData);
  };
  out.Into(&steps, pResult);
  // What the context handed out goes back to it before another request
  // could free it.
  steps.bWriteUnderLock = TRUE;
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCtxPDFGetSignerInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  // A token of a library context; one of a private-key context is refused here, as a library
  // context is in OnCtxPDFSign.
  const RPCParam* pContext = params.Object();
  const RPCParam* pIndex = params.Number();
  const RPCParam* pDocument = params.Bytes();
  RPCSignerOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  // The handle is kept in out so that the info and the certificate are freed through the context
  // that made them, not through the library's global free functions.
  steps.Read = [&] { return params.Fits() && ReadContext(pMessage, pContext->value.pObject, &out.hContext); };
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCtxPDFGetSignerInfo(out.hContext, ParamNumber(pIndex), ParamBytes(pDocument), ParamLength(pDocument),
                                    &out.pInfo, &out.pbCertificate, &out.cbCertificate);
  };
  out.Into(&steps, pMessage, pResult);
  // Set for the same reason as in OnCtxPDFSign: the info and the certificate are still the
  // context's while they are written, and a request freeing that context must not come between.
  steps.bWriteUnderLock = TRUE;
  return RunMethod(pMessage, pParams, pResult, steps);
}
