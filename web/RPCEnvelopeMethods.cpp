// The methods that envelope data and files for recipients and develop
// envelopes again.
#include "OVSignRPC.h"
#include "RPCClassObjects.h"
#include "RPCResultClasses.h"
#include "RPCSigningSteps.h"

namespace {

// What a develop method got back: the content (none for a file) and the
// sender, answered by show: null the sender info with the content, given
// the content alone and, for true, the sender shown once it is written.
struct DevelopedContent {
  BYTE* pbData = nullptr;
  DWORD cbData = 0;
  OrvelSenderInfo info = {};
  BOOL bShow = FALSE;

  void Into(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage, const RPCParam* pShow, BOOL bFile, IRPCItem* pResult) {
    pSteps->Write = [this, pMessage, pShow, bFile, pResult]() -> BOOL {
      if (pShow->bIsNull)
        return WriteSenderInfo(pMessage, &info, bFile ? nullptr : pbData, bFile ? 0 : cbData, pResult);
      const BOOL bWritten = bFile || WriteByteArray(pMessage, pbData, cbData, pResult);
      bShow = bWritten && pShow->value.dwValue != 0;
      return bWritten;
    };
    pSteps->Free = [this](const OV_INTERFACE* pLibrary) {
      if (bShow)
        pLibrary->OVShowSenderInfo(&info);
      if (pbData != nullptr)
        pLibrary->OVFreeMemory(pbData);
      pLibrary->OVFreeSenderInfo(&info);
    };
  }
};

// Every develop method opens data with the current key: the user is asked
// at every call, and a refusal reaches no library call.
void AskEveryCall(RPCMethodSteps* pSteps) {
  pSteps->dwKeyAsk = RPC_KEY_ASK_EVERY_CALL;
  pSteps->dwKeyOperation = kRPCKeyUseEnveloping;
}

}  // namespace

DWORD OVSignRPC::OnShowSenderInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pSender = params.Object();
  OrvelSenderInfo info = {};
  RPCMethodSteps steps = StepsOf(&params);
  steps.Read = [&] { return ReadSenderInfo(pMessage, pSender->value.pObject, &info); };
  steps.Call = [&](const OV_INTERFACE* p) {
    p->OVShowSenderInfo(&info);
    return DWORD(0);
  };
  steps.Release = [&] {
    FreeSignInfoTexts(&info);
    info = {};
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnIsEnveloped(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pData = params.Bytes();
  BOOL bEnveloped = FALSE;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    bEnveloped = p->OVIsEnvelopedData(ParamBytes(pData), ParamLength(pData));
    return DWORD(0);
  };
  steps.Write = [&] { return pResult->SetBoolean(bEnveloped); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnIsEnvelopedFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pFile = params.Path();
  BOOL bEnveloped = FALSE;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    bEnveloped = p->OVIsEnvelopedFile(ParamText(pFile));
    return DWORD(0);
  };
  steps.Write = [&] { return pResult->SetBoolean(bEnveloped); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelop(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pIssuer = params.Secret(kRPCMaxIssuer);
  const RPCParam* pSerial = params.Secret(kRPCMaxSerial);
  const RPCParam* pSign = params.Boolean();
  const RPCParam* pData = params.Bytes();
  RPCTextOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVEnvelopData(ParamText(pIssuer), ParamText(pSerial), pSign->value.dwValue, ParamBytes(pData),
                            ParamLength(pData), &out.pszText, nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pIssuer = params.Secret(kRPCMaxIssuer);
  const RPCParam* pSerial = params.Secret(kRPCMaxSerial);
  const RPCParam* pSign = params.Boolean();
  const RPCParam* pFile = params.Path();
  const RPCParam* pEnvelopeFile = params.Path();
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVEnvelopFile(ParamText(pIssuer), ParamText(pSerial), pSign->value.dwValue, ParamText(pFile),
                            ParamText(pEnvelopeFile));
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pIssuers = params.Texts();
  const RPCParam* pSerials = params.Texts();
  const RPCParam* pSign = params.Boolean();
  const RPCParam* pData = params.Bytes();
  RPCTextOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVEnvelopDataEx(pIssuers->value.pszMultiString, pSerials->value.pszMultiString, pSign->value.dwValue,
                              ParamBytes(pData), ParamLength(pData), &out.pszText, nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopFileEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pIssuers = params.Texts();
  const RPCParam* pSerials = params.Texts();
  const RPCParam* pSign = params.Boolean();
  const RPCParam* pFile = params.Path();
  const RPCParam* pEnvelopeFile = params.Path();
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVEnvelopFileEx(pIssuers->value.pszMultiString, pSerials->value.pszMultiString, pSign->value.dwValue,
                              ParamText(pFile), ParamText(pEnvelopeFile));
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopToRecipients(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pRecipients = params.ByteArrays();
  const RPCParam* pSign = params.Boolean();
  const RPCParam* pData = params.Bytes();
  RPCTextOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    const auto& r = pRecipients->value.blocks;
    return p->OVEnvelopDataToRecipients(r.dwCount, r.ppbData, r.pcbData, pSign->value.dwValue, ParamBytes(pData),
                                        ParamLength(pData), &out.pszText, nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopFileToRecipients(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pRecipients = params.ByteArrays();
  const RPCParam* pSign = params.Boolean();
  const RPCParam* pFile = params.Path();
  const RPCParam* pEnvelopeFile = params.Path();
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    const auto& r = pRecipients->value.blocks;
    return p->OVEnvelopFileToRecipients(r.dwCount, r.ppbData, r.pcbData, pSign->value.dwValue, ParamText(pFile),
                                        ParamText(pEnvelopeFile));
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopToRecipientsEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pRecipients = params.ByteArrays();
  const RPCParam* pType = params.Number();
  const RPCParam* pSign = params.Boolean();
  const RPCParam* pData = params.Bytes();
  RPCTextOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    const auto& r = pRecipients->value.blocks;
    return p->OVEnvelopDataToRecipientsEx(r.dwCount, r.ppbData, r.pcbData, ParamNumber(pType), pSign->value.dwValue,
                                          ParamBytes(pData), ParamLength(pData), &out.pszText, nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopFileToRecipientsEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pRecipients = params.ByteArrays();
  const RPCParam* pType = params.Number();
  const RPCParam* pSign = params.Boolean();
  const RPCParam* pFile = params.Path();
  const RPCParam* pEnvelopeFile = params.Path();
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    const auto& r = pRecipients->value.blocks;
    return p->OVEnvelopFileToRecipientsEx(r.dwCount, r.ppbData, r.pcbData, ParamNumber(pType), pSign->value.dwValue,
                                          ParamText(pFile), ParamText(pEnvelopeFile));
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopToRecipientsWithOCode(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pCode = params.Text();
  const RPCParam* pType = params.Number();
  const RPCParam* pSign = params.Boolean();
  const RPCParam* pData = params.Bytes();
  RPCTextOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVEnvelopDataToRecipientsWithOCode(ParamText(pCode), ParamNumber(pType), pSign->value.dwValue,
                                                 ParamBytes(pData), ParamLength(pData), &out.pszText, nullptr,
                                                 nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopExWithDynamicKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pIssuers = params.Texts();
  const RPCParam* pSerials = params.Texts();
  const RPCParam* pSign = params.Boolean();
  const RPCParam* pFlag = params.Boolean();
  const RPCParam* pData = params.Bytes();
  RPCTextOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVEnvelopDataExWithDynamicKey(pIssuers->value.pszMultiString, pSerials->value.pszMultiString,
                                            pSign->value.dwValue, pFlag->value.dwValue, ParamBytes(pData),
                                            ParamLength(pData), &out.pszText, nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopFileExWithDynamicKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pIssuers = params.Texts();
  const RPCParam* pSerials = params.Texts();
  const RPCParam* pSign = params.Boolean();
  const RPCParam* pFlag = params.Boolean();
  const RPCParam* pFile = params.Path();
  const RPCParam* pEnvelopeFile = params.Path();
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVEnvelopFileExWithDynamicKey(pIssuers->value.pszMultiString, pSerials->value.pszMultiString,
                                            pSign->value.dwValue, pFlag->value.dwValue, ParamText(pFile),
                                            ParamText(pEnvelopeFile));
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopToRecipientsWithDynamicKey(JSONRPCMessage* pMessage, IRPCArray* pParams,
                                                     IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pRecipients = params.ByteArrays();
  const RPCParam* pSign = params.Boolean();
  const RPCParam* pFlag = params.Boolean();
  const RPCParam* pData = params.Bytes();
  RPCTextOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    const auto& r = pRecipients->value.blocks;
    return p->OVEnvelopDataToRecipientsWithDynamicKey(r.dwCount, r.ppbData, r.pcbData, pSign->value.dwValue,
                                                      pFlag->value.dwValue, ParamBytes(pData), ParamLength(pData),
                                                      &out.pszText, nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopFileToRecipientsWithDynamicKey(JSONRPCMessage* pMessage, IRPCArray* pParams,
                                                         IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pRecipients = params.ByteArrays();
  const RPCParam* pSign = params.Boolean();
  const RPCParam* pFlag = params.Boolean();
  const RPCParam* pFile = params.Path();
  const RPCParam* pEnvelopeFile = params.Path();
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    const auto& r = pRecipients->value.blocks;
    return p->OVEnvelopFileToRecipientsWithDynamicKey(r.dwCount, r.ppbData, r.pcbData, pSign->value.dwValue,
                                                      pFlag->value.dwValue, ParamText(pFile),
                                                      ParamText(pEnvelopeFile));
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopToRecipientsWithSettings(JSONRPCMessage* pMessage, IRPCArray* pParams,
                                                   IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pRecipients = params.ByteArrays();
  const RPCParam* pSign = params.Boolean();
  const RPCParam* pData = params.Bytes();
  const RPCParam* apOptions[] = {params.Boolean(), params.Boolean(), params.Boolean(), params.Boolean()};
  RPCTextOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    const auto& r = pRecipients->value.blocks;
    return p->OVEnvelopDataToRecipientsWithSettings(
        r.dwCount, r.ppbData, r.pcbData, pSign->value.dwValue, ParamBytes(pData), ParamLength(pData),
        apOptions[0]->value.dwValue, apOptions[1]->value.dwValue, apOptions[2]->value.dwValue,
        apOptions[3]->value.dwValue, &out.pszText, nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnRawEnvelop(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pCertificate = params.Bytes();
  const RPCParam* pData = params.Bytes();
  RPCTextOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVRawEnvelopData(ParamBytes(pCertificate), ParamLength(pCertificate), ParamBytes(pData),
                               ParamLength(pData), &out.pszText, nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopRSAEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pKind = params.Number();
  const RPCParam* pIssuers = params.Texts();
  const RPCParam* pSerials = params.Texts();
  const RPCParam* pSign = params.Boolean();
  const RPCParam* pData = params.Bytes();
  RPCTextOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVEnvelopDataRSAEx(ParamNumber(pKind), pIssuers->value.pszMultiString, pSerials->value.pszMultiString,
                                 pSign->value.dwValue, ParamBytes(pData), ParamLength(pData), &out.pszText, nullptr,
                                 nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopFileRSAEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pKind = params.Number();
  const RPCParam* pIssuers = params.Texts();
  const RPCParam* pSerials = params.Texts();
  const RPCParam* pSign = params.Boolean();
  const RPCParam* pFile = params.Path();
  const RPCParam* pEnvelopeFile = params.Path();
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVEnvelopFileRSAEx(ParamNumber(pKind), pIssuers->value.pszMultiString, pSerials->value.pszMultiString,
                                 pSign->value.dwValue, ParamText(pFile), ParamText(pEnvelopeFile));
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopToRecipientsRSA(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pKind = params.Number();
  const RPCParam* pRecipients = params.ByteArrays();
  const RPCParam* pSign = params.Boolean();
  const RPCParam* pData = params.Bytes();
  RPCTextOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    const auto& r = pRecipients->value.blocks;
    return p->OVEnvelopDataToRecipientsRSA(ParamNumber(pKind), r.dwCount, r.ppbData, r.pcbData, pSign->value.dwValue,
                                           ParamBytes(pData), ParamLength(pData), &out.pszText, nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopFileToRecipientsRSA(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pKind = params.Number();
  const RPCParam* pRecipients = params.ByteArrays();
  const RPCParam* pSign = params.Boolean();
  const RPCParam* pFile = params.Path();
  const RPCParam* pEnvelopeFile = params.Path();
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    const auto& r = pRecipients->value.blocks;
    return p->OVEnvelopFileToRecipientsRSA(ParamNumber(pKind), r.dwCount, r.ppbData, r.pcbData, pSign->value.dwValue,
                                           ParamText(pFile), ParamText(pEnvelopeFile));
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnDevelop(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pEnvelope = params.Text();
  const RPCParam* pShow = params.Show();
  DevelopedContent content;
  RPCMethodSteps steps = StepsOf(&params);
  AskEveryCall(&steps);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVDevelopData(ParamText(pEnvelope), nullptr, 0, &content.pbData, &content.cbData, &content.info);
  };
  content.Into(&steps, pMessage, pShow, FALSE, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnDevelopFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pEnvelopeFile = params.Path();
  const RPCParam* pFile = params.Path();
  const RPCParam* pShow = params.Show();
  DevelopedContent content;
  RPCMethodSteps steps = StepsOf(&params);
  // The file is asked for before the envelope file, as the envelope methods
  // ask for theirs.
  static const DWORD kPathOrder[] = {1, 0};
  steps.pdwPathOrder = kPathOrder;
  steps.dwPathOrderCount = 2;
  AskEveryCall(&steps);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVDevelopFile(ParamText(pEnvelopeFile), ParamText(pFile), &content.info);
  };
  content.Into(&steps, pMessage, pShow, TRUE, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnDevelopEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pEnvelope = params.Text();
  const RPCParam* pCertificate = params.Bytes(TRUE);
  const RPCParam* pShow = params.Show();
  DevelopedContent content;
  RPCMethodSteps steps = StepsOf(&params);
  AskEveryCall(&steps);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVDevelopDataEx(ParamText(pEnvelope), nullptr, 0, ParamBytes(pCertificate), ParamLength(pCertificate),
                              &content.pbData, &content.cbData, &content.info);
  };
  content.Into(&steps, pMessage, pShow, FALSE, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnRawDevelop(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pEnvelope = params.Text();
  const RPCParam* pShow = params.Boolean();
  DevelopedContent content;
  RPCMethodSteps steps = StepsOf(&params);
  AskEveryCall(&steps);
  // The sender is shown before the content is set.
  steps.Call = [&](const OV_INTERFACE* p) {
    const DWORD dwCode =
        p->OVRawDevelopData(ParamText(pEnvelope), nullptr, 0, &content.pbData, &content.cbData, &content.info);
    if (dwCode == 0 && pShow->value.dwValue != 0)
      p->OVShowSenderInfo(&content.info);
    return dwCode;
  };
  content.Into(&steps, pMessage, pShow, FALSE, pResult);
  steps.Write = [&] { return WriteByteArray(pMessage, content.pbData, content.cbData, pResult); };
  return RunMethod(pMessage, pParams, pResult, steps);
}
