// The methods that sign with international keys (RSA and ECDSA CMS
// signatures), make and verify raw signature values, and the NBU form.
#include "OVSignRPC.h"
#include "RPCSigningSteps.h"

namespace {

using DataSignExport = decltype(OV_INTERFACE::OVSignDataRSA);
using HashSignExport = decltype(OV_INTERFACE::OVSignHashRSA);

// A signature over data, attached or detached, with or without the
// signer's certificate.
DWORD SignData(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult,
               DataSignExport OV_INTERFACE::*pfnExport) {
  // The page passes the data, then the certificate flag, then the detached flag, and the export
  // takes them in that order. Both flags are Boolean parameters, so swapping them would still
  // compile and would change the kind of signature made.
  RPCMethodParams params;
  const RPCParam* pData = params.Bytes();
  const RPCParam* pAppendCert = params.Boolean();
  const RPCParam* pExternal = params.Boolean();
  // The export stores its text through the address of out.pszText while RunMethod is running, so
  // out has to stay in this frame until RunMethod returns.
  RPCTextOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.dwKeyAsk = RPC_KEY_ASK_ONCE;
  steps.Call = [&](const OV_INTERFACE* p) {
    return (p->*pfnExport)(ParamBytes(pData), ParamLength(pData), pAppendCert->value.dwValue,
                           pExternal->value.dwValue, &out.pszText, nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return pService->RunMethod(pMessage, pParams, pResult, steps);
}

// A signature over a hash the page chose, asked for at every call.
DWORD SignHash(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult,
               HashSignExport OV_INTERFACE::*pfnExport) {
  // This body serves both OVSignHashRSA and OVRawSignHash, which works because the two members
  // have the same type. If one of them changes its signature, the pointer passed for it stops
  // compiling.
  RPCMethodParams params;
  const RPCParam* pHash = params.Text();
  RPCTextOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  // SignData asks once; a new method that signs a bare hash should come through here to keep the
  // stricter setting.
  steps.dwKeyAsk = RPC_KEY_ASK_EVERY_CALL;
  steps.Call = [&](const OV_INTERFACE* p) {
    // The hash goes in as text, so the pointer and length after it are null and 0.
    return (p->*pfnExport)(ParamText(pHash), nullptr, 0, &out.pszText, nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return pService->RunMethod(pMessage, pParams, pResult, steps);
}

}  // namespace

DWORD OVSignRPC::OnSignHashRSA(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return SignHash(this, pMessage, pParams, pResult, &OV_INTERFACE::OVSignHashRSA);
}

DWORD OVSignRPC::OnSignRSA(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return SignData(this, pMessage, pParams, pResult, &OV_INTERFACE::OVSignDataRSA);
}

DWORD OVSignRPC::OnContinueRSASign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pData = params.Bytes();
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.dwKeyAsk = RPC_KEY_ASK_ONCE;
  // The export takes no context, so which stream a piece belongs to is not visible in the call.
  // These two fields tell RunMethod instead, and OnEndRSASign must name the same stream for the
  // two to belong together.
  steps.dwStream = RPC_STREAM_SIGNING;
  steps.dwStreamStep = RPC_STREAM_CONTINUE;
  // A piece gives back no text; the signature comes from the end step.
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVSignDataRSAContinue(ParamBytes(pData), ParamLength(pData)); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEndRSASign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pAppendCert = params.Boolean();
  RPCTextOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.dwKeyAsk = RPC_KEY_ASK_ONCE;
  steps.dwStream = RPC_STREAM_SIGNING;
  // The end differs from a continue in this step value, and it carries the certificate flag, which
  // the pieces do not need.
  steps.dwStreamStep = RPC_STREAM_END;
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVSignDataRSAEnd(pAppendCert->value.dwValue, &out.pszText, nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnSignRSAFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pFile = params.Path();
  const RPCParam* pSignFile = params.Path();
  const RPCParam* pExternal = params.Boolean();
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.dwKeyAsk = RPC_KEY_ASK_ONCE;
  steps.Call = [&](const OV_INTERFACE* p) {
    // The signature goes to the file named second, so there is no text output to attach to the
    // steps. This export has no certificate flag, unlike the ones behind SignData.
    return p->OVSignFileRSA(ParamText(pFile), ParamText(pSignFile), pExternal->value.dwValue);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnSignECDSA(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return SignData(this, pMessage, pParams, pResult, &OV_INTERFACE::OVSignDataECDSA);
}

DWORD OVSignRPC::OnRawSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pData = params.Bytes();
  RPCTextOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  // Raw signing asks at every call even though the page passes whole data here, not a hash;
  // OnRawSignHash and OnRawSignFile do the same.
  steps.dwKeyAsk = RPC_KEY_ASK_EVERY_CALL;
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVRawSignData(ParamBytes(pData), ParamLength(pData), &out.pszText, nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnRawVerify(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  // The page passes the signature first, but the export wants the data first, so the order is
  // turned round in Call. The order of these declarations is the page's and must not be changed to
  // match the export.
  const RPCParam* pSign = params.Text();
  const RPCParam* pData = params.Bytes();
  // pShow does not reach the export; it goes to out.Into, which shapes the result from the info
  // the export filled in.
  const RPCParam* pShow = params.Show();
  RPCSignInfoOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  // Verifying leaves dwKeyAsk at its default, unlike the signing methods.
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVRawVerifyData(ParamBytes(pData), ParamLength(pData), ParamText(pSign), nullptr, 0, &out.info);
  };
  out.Into(&steps, pMessage, pResult, pShow, FALSE);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnRawSignHash(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return SignHash(this, pMessage, pParams, pResult, &OV_INTERFACE::OVRawSignHash);
}

DWORD OVSignRPC::OnRawVerifyHash(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  // The hash comes first and the signature second, the reverse of OnRawVerify, where the signature
  // leads. Both are text, so a mix-up would compile.
  const RPCParam* pHash = params.Text();
  const RPCParam* pSign = params.Text();
  const RPCParam* pShow = params.Show();
  RPCSignInfoOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Call = [&](const OV_INTERFACE* p) {
    // Each text is followed by its own null and 0, which makes seven arguments with the info:
    // hash, null, 0, signature, null, 0, info.
    return p->OVRawVerifyHash(ParamText(pHash), nullptr, 0, ParamText(pSign), nullptr, 0, &out.info);
  };
  out.Into(&steps, pMessage, pResult, pShow, FALSE);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnRawSignFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pFile = params.Path();
  const RPCParam* pSignFile = params.Path();
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.dwKeyAsk = RPC_KEY_ASK_EVERY_CALL;
  // Here the page's order and the export's agree: the file to sign, then the file for the
  // signature. OnRawVerifyFile keeps the same order for the page.
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVRawSignFile(ParamText(pFile), ParamText(pSignFile)); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnRawVerifyFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pFile = params.Path();
  const RPCParam* pSignFile = params.Path();
  const RPCParam* pShow = params.Show();
  RPCSignInfoOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  // The page names the files in the order of RawSignFile; the export takes
  // the signature first.
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVRawVerifyFile(ParamText(pSignFile), ParamText(pFile), &out.info); };
  out.Into(&steps, pMessage, pResult, pShow, FALSE);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnNBUSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pData = params.Bytes();
  // The flag is passed through as it came, with no check or meaning added here.
  const RPCParam* pFlag = params.Boolean();
  RPCTextOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  // This form asks once, like SignData, and not at every call like the raw methods.
  steps.dwKeyAsk = RPC_KEY_ASK_ONCE;
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVNBUSignData(ParamBytes(pData), ParamLength(pData), pFlag->value.dwValue, &out.pszText, nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnNBUVerify(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  // Five arguments are declared, and the first four reach the export in the page's order: code,
  // download flag, data, signature. The data alone becomes two arguments, bytes and length, both
  // taken from the same parameter so that they agree.
  const RPCParam* pCode = params.Text();
  const RPCParam* pDownload = params.Boolean();
  const RPCParam* pData = params.Bytes();
  const RPCParam* pSign = params.Text();
  const RPCParam* pShow = params.Show();
  RPCSignInfoOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVNBUVerifyData(ParamText(pCode), pDownload->value.dwValue, ParamBytes(pData), ParamLength(pData),
                              ParamText(pSign), nullptr, 0, &out.info);
  };
  out.Into(&steps, pMessage, pResult, pShow, FALSE);
  return RunMethod(pMessage, pParams, pResult, steps);
}
