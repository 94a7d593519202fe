// The methods that envelope data and files for recipients and develop
// envelopes again.
#include "OVSignRPC.h"
#include "RPCClassObjects.h"
#include "RPCMethodParams.h"
#include "RPCResultClasses.h"

namespace {

// Bits of StepsOf's path mask.
constexpr ULONGLONG Path(DWORD dwIndex) { return 1ULL << dwIndex; }

// The envelope a data method hands out, the library's Base64 text.
struct EnvelopeText {
  char* pszText = nullptr;

  void Attach(RPCMethodSteps* pSteps, IRPCItem* pResult) {
    pSteps->Write = [this, pResult] { return pResult->SetString(pszText, 1251); };
    pSteps->Free = [this](const OV_INTERFACE* pLibrary) { pLibrary->OVFreeMemory(pszText); };
  }
};

// What a develop method got back: the content (none for a file) and the
// sender, answered by show: null the sender info with the content, given
// the content alone and, for true, the sender shown once it is written.
struct DevelopedContent {
  BYTE* pbData = nullptr;
  DWORD cbData = 0;
  OrvelSenderInfo info = {};
  BOOL bShow = FALSE;

  void Attach(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage, const RPCParam* pShow, BOOL bFile,
              IRPCItem* pResult) {
    pSteps->Write = [this, pMessage, pShow, bFile, pResult]() -> BOOL {
      if (pShow->bIsNull)
        return WriteSenderInfo(pMessage, &info, bFile ? nullptr : pbData, bFile ? 0 : cbData, pResult);
      const BOOL bWritten = bFile || WriteByteArray(pMessage, pbData, cbData, pResult);
      bShow = bWritten && FlagOf(*pShow);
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

}  // namespace

DWORD OVSignRPC::OnShowSenderInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam sender = ParamOf(RPC_PARAM_OBJECT);
  RPCParam* params[] = {&sender};
  OrvelSenderInfo info = {};
  RPCMethodSteps steps = StepsOf(params);
  steps.Read = [&] { return ReadSenderInfo(pMessage, sender.value.pObject, &info); };
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    pLibrary->OVShowSenderInfo(&info);
    return DWORD(0);
  };
  steps.Release = [&] {
    FreeSignInfoTexts(&info);
    info = {};
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnIsEnveloped(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam data = ParamOf(RPC_PARAM_BYTE_ARRAY);
  RPCParam* params[] = {&data};
  BOOL bEnveloped = FALSE;
  RPCMethodSteps steps = StepsOf(params);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    bEnveloped = pLibrary->OVIsEnvelopedData(BytesOf(data), LengthOf(data));
    return DWORD(0);
  };
  steps.Write = [&] { return pResult->SetBoolean(bEnveloped); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnIsEnvelopedFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  char szFile[kRPCMaxPath + 1] = {};
  RPCParam file = BufferParam(szFile, kRPCMaxPath);
  RPCParam* params[] = {&file};
  BOOL bEnveloped = FALSE;
  RPCMethodSteps steps = StepsOf(params, Path(0));
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    bEnveloped = pLibrary->OVIsEnvelopedFile(szFile);
    return DWORD(0);
  };
  steps.Write = [&] { return pResult->SetBoolean(bEnveloped); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelop(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  char szIssuer[kRPCMaxIssuer + 1] = {}, szSerial[kRPCMaxSerial + 1] = {};
  RPCParam issuer = BufferParam(szIssuer, kRPCMaxIssuer), serial = BufferParam(szSerial, kRPCMaxSerial);
  RPCParam sign = ParamOf(RPC_PARAM_BOOLEAN), data = ParamOf(RPC_PARAM_BYTE_ARRAY);
  RPCParam* params[] = {&issuer, &serial, &sign, &data};
  EnvelopeText envelope;
  RPCMethodSteps steps = StepsOf(params);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVEnvelopData(szIssuer, szSerial, FlagOf(sign), BytesOf(data), LengthOf(data),
                                   &envelope.pszText, nullptr, nullptr);
  };
  envelope.Attach(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  char szIssuer[kRPCMaxIssuer + 1] = {}, szSerial[kRPCMaxSerial + 1] = {};
  char szFile[kRPCMaxPath + 1] = {}, szEnvelopeFile[kRPCMaxPath + 1] = {};
  RPCParam issuer = BufferParam(szIssuer, kRPCMaxIssuer), serial = BufferParam(szSerial, kRPCMaxSerial);
  RPCParam sign = ParamOf(RPC_PARAM_BOOLEAN);
  RPCParam file = BufferParam(szFile, kRPCMaxPath), envelopeFile = BufferParam(szEnvelopeFile, kRPCMaxPath);
  RPCParam* params[] = {&issuer, &serial, &sign, &file, &envelopeFile};
  RPCMethodSteps steps = StepsOf(params, Path(3) | Path(4));
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVEnvelopFile(szIssuer, szSerial, FlagOf(sign), szFile, szEnvelopeFile);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam issuers = ParamOf(RPC_PARAM_MULTI_STRING), serials = ParamOf(RPC_PARAM_MULTI_STRING);
  RPCParam sign = ParamOf(RPC_PARAM_BOOLEAN), data = ParamOf(RPC_PARAM_BYTE_ARRAY);
  RPCParam* params[] = {&issuers, &serials, &sign, &data};
  EnvelopeText envelope;
  RPCMethodSteps steps = StepsOf(params);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVEnvelopDataEx(issuers.value.pszMultiString, serials.value.pszMultiString, FlagOf(sign),
                                     BytesOf(data), LengthOf(data), &envelope.pszText, nullptr, nullptr);
  };
  envelope.Attach(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopFileEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  char szFile[kRPCMaxPath + 1] = {}, szEnvelopeFile[kRPCMaxPath + 1] = {};
  RPCParam issuers = ParamOf(RPC_PARAM_MULTI_STRING), serials = ParamOf(RPC_PARAM_MULTI_STRING);
  RPCParam sign = ParamOf(RPC_PARAM_BOOLEAN);
  RPCParam file = BufferParam(szFile, kRPCMaxPath), envelopeFile = BufferParam(szEnvelopeFile, kRPCMaxPath);
  RPCParam* params[] = {&issuers, &serials, &sign, &file, &envelopeFile};
  RPCMethodSteps steps = StepsOf(params, Path(3) | Path(4));
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVEnvelopFileEx(issuers.value.pszMultiString, serials.value.pszMultiString, FlagOf(sign),
                                     szFile, szEnvelopeFile);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopToRecipients(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam recipients = ParamOf(RPC_PARAM_BYTE_ARRAY_LIST);
  RPCParam sign = ParamOf(RPC_PARAM_BOOLEAN), data = ParamOf(RPC_PARAM_BYTE_ARRAY);
  RPCParam* params[] = {&recipients, &sign, &data};
  EnvelopeText envelope;
  RPCMethodSteps steps = StepsOf(params);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    const auto& r = recipients.value.blocks;
    return pLibrary->OVEnvelopDataToRecipients(r.dwCount, r.ppbData, r.pcbData, FlagOf(sign), BytesOf(data),
                                               LengthOf(data), &envelope.pszText, nullptr, nullptr);
  };
  envelope.Attach(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopFileToRecipients(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  char szFile[kRPCMaxPath + 1] = {}, szEnvelopeFile[kRPCMaxPath + 1] = {};
  RPCParam recipients = ParamOf(RPC_PARAM_BYTE_ARRAY_LIST), sign = ParamOf(RPC_PARAM_BOOLEAN);
  RPCParam file = BufferParam(szFile, kRPCMaxPath), envelopeFile = BufferParam(szEnvelopeFile, kRPCMaxPath);
  RPCParam* params[] = {&recipients, &sign, &file, &envelopeFile};
  RPCMethodSteps steps = StepsOf(params, Path(2) | Path(3));
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    const auto& r = recipients.value.blocks;
    return pLibrary->OVEnvelopFileToRecipients(r.dwCount, r.ppbData, r.pcbData, FlagOf(sign), szFile,
                                               szEnvelopeFile);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopToRecipientsEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam recipients = ParamOf(RPC_PARAM_BYTE_ARRAY_LIST), type = ParamOf(RPC_PARAM_UINT64);
  RPCParam sign = ParamOf(RPC_PARAM_BOOLEAN), data = ParamOf(RPC_PARAM_BYTE_ARRAY);
  RPCParam* params[] = {&recipients, &type, &sign, &data};
  EnvelopeText envelope;
  RPCMethodSteps steps = StepsOf(params);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    const auto& r = recipients.value.blocks;
    return pLibrary->OVEnvelopDataToRecipientsEx(r.dwCount, r.ppbData, r.pcbData, NumberOf(type), FlagOf(sign),
                                                 BytesOf(data), LengthOf(data), &envelope.pszText, nullptr,
                                                 nullptr);
  };
  envelope.Attach(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopFileToRecipientsEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  char szFile[kRPCMaxPath + 1] = {}, szEnvelopeFile[kRPCMaxPath + 1] = {};
  RPCParam recipients = ParamOf(RPC_PARAM_BYTE_ARRAY_LIST), type = ParamOf(RPC_PARAM_UINT64);
  RPCParam sign = ParamOf(RPC_PARAM_BOOLEAN);
  RPCParam file = BufferParam(szFile, kRPCMaxPath), envelopeFile = BufferParam(szEnvelopeFile, kRPCMaxPath);
  RPCParam* params[] = {&recipients, &type, &sign, &file, &envelopeFile};
  RPCMethodSteps steps = StepsOf(params, Path(3) | Path(4));
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    const auto& r = recipients.value.blocks;
    return pLibrary->OVEnvelopFileToRecipientsEx(r.dwCount, r.ppbData, r.pcbData, NumberOf(type), FlagOf(sign),
                                                 szFile, szEnvelopeFile);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopToRecipientsWithOCode(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam code = ParamOf(RPC_PARAM_STRING), type = ParamOf(RPC_PARAM_UINT64);
  RPCParam sign = ParamOf(RPC_PARAM_BOOLEAN), data = ParamOf(RPC_PARAM_BYTE_ARRAY);
  RPCParam* params[] = {&code, &type, &sign, &data};
  EnvelopeText envelope;
  RPCMethodSteps steps = StepsOf(params);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVEnvelopDataToRecipientsWithOCode(code.value.pszText, NumberOf(type), FlagOf(sign),
                                                        BytesOf(data), LengthOf(data), &envelope.pszText, nullptr,
                                                        nullptr);
  };
  envelope.Attach(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopExWithDynamicKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam issuers = ParamOf(RPC_PARAM_MULTI_STRING), serials = ParamOf(RPC_PARAM_MULTI_STRING);
  RPCParam sign = ParamOf(RPC_PARAM_BOOLEAN), flag = ParamOf(RPC_PARAM_BOOLEAN);
  RPCParam data = ParamOf(RPC_PARAM_BYTE_ARRAY);
  RPCParam* params[] = {&issuers, &serials, &sign, &flag, &data};
  EnvelopeText envelope;
  RPCMethodSteps steps = StepsOf(params);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVEnvelopDataExWithDynamicKey(issuers.value.pszMultiString, serials.value.pszMultiString,
                                                   FlagOf(sign), FlagOf(flag), BytesOf(data), LengthOf(data),
                                                   &envelope.pszText, nullptr, nullptr);
  };
  envelope.Attach(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopFileExWithDynamicKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  char szFile[kRPCMaxPath + 1] = {}, szEnvelopeFile[kRPCMaxPath + 1] = {};
  RPCParam issuers = ParamOf(RPC_PARAM_MULTI_STRING), serials = ParamOf(RPC_PARAM_MULTI_STRING);
  RPCParam sign = ParamOf(RPC_PARAM_BOOLEAN), flag = ParamOf(RPC_PARAM_BOOLEAN);
  RPCParam file = BufferParam(szFile, kRPCMaxPath), envelopeFile = BufferParam(szEnvelopeFile, kRPCMaxPath);
  RPCParam* params[] = {&issuers, &serials, &sign, &flag, &file, &envelopeFile};
  RPCMethodSteps steps = StepsOf(params, Path(4) | Path(5));
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVEnvelopFileExWithDynamicKey(issuers.value.pszMultiString, serials.value.pszMultiString,
                                                   FlagOf(sign), FlagOf(flag), szFile, szEnvelopeFile);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopToRecipientsWithDynamicKey(JSONRPCMessage* pMessage, IRPCArray* pParams,
                                                     IRPCItem* pResult) {
  RPCParam recipients = ParamOf(RPC_PARAM_BYTE_ARRAY_LIST);
  RPCParam sign = ParamOf(RPC_PARAM_BOOLEAN), flag = ParamOf(RPC_PARAM_BOOLEAN);
  RPCParam data = ParamOf(RPC_PARAM_BYTE_ARRAY);
  RPCParam* params[] = {&recipients, &sign, &flag, &data};
  EnvelopeText envelope;
  RPCMethodSteps steps = StepsOf(params);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    const auto& r = recipients.value.blocks;
    return pLibrary->OVEnvelopDataToRecipientsWithDynamicKey(r.dwCount, r.ppbData, r.pcbData, FlagOf(sign),
                                                             FlagOf(flag), BytesOf(data), LengthOf(data),
                                                             &envelope.pszText, nullptr, nullptr);
  };
  envelope.Attach(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopFileToRecipientsWithDynamicKey(JSONRPCMessage* pMessage, IRPCArray* pParams,
                                                         IRPCItem* pResult) {
  char szFile[kRPCMaxPath + 1] = {}, szEnvelopeFile[kRPCMaxPath + 1] = {};
  RPCParam recipients = ParamOf(RPC_PARAM_BYTE_ARRAY_LIST);
  RPCParam sign = ParamOf(RPC_PARAM_BOOLEAN), flag = ParamOf(RPC_PARAM_BOOLEAN);
  RPCParam file = BufferParam(szFile, kRPCMaxPath), envelopeFile = BufferParam(szEnvelopeFile, kRPCMaxPath);
  RPCParam* params[] = {&recipients, &sign, &flag, &file, &envelopeFile};
  RPCMethodSteps steps = StepsOf(params, Path(3) | Path(4));
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    const auto& r = recipients.value.blocks;
    return pLibrary->OVEnvelopFileToRecipientsWithDynamicKey(r.dwCount, r.ppbData, r.pcbData, FlagOf(sign),
                                                             FlagOf(flag), szFile, szEnvelopeFile);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopToRecipientsWithSettings(JSONRPCMessage* pMessage, IRPCArray* pParams,
                                                   IRPCItem* pResult) {
  RPCParam recipients = ParamOf(RPC_PARAM_BYTE_ARRAY_LIST);
  RPCParam sign = ParamOf(RPC_PARAM_BOOLEAN), data = ParamOf(RPC_PARAM_BYTE_ARRAY);
  RPCParam options[4] = {ParamOf(RPC_PARAM_BOOLEAN), ParamOf(RPC_PARAM_BOOLEAN), ParamOf(RPC_PARAM_BOOLEAN),
                         ParamOf(RPC_PARAM_BOOLEAN)};
  RPCParam* params[] = {&recipients, &sign, &data, &options[0], &options[1], &options[2], &options[3]};
  EnvelopeText envelope;
  RPCMethodSteps steps = StepsOf(params);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    const auto& r = recipients.value.blocks;
    return pLibrary->OVEnvelopDataToRecipientsWithSettings(
        r.dwCount, r.ppbData, r.pcbData, FlagOf(sign), BytesOf(data), LengthOf(data), FlagOf(options[0]),
        FlagOf(options[1]), FlagOf(options[2]), FlagOf(options[3]), &envelope.pszText, nullptr, nullptr);
  };
  envelope.Attach(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnRawEnvelop(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam certificate = ParamOf(RPC_PARAM_BYTE_ARRAY), data = ParamOf(RPC_PARAM_BYTE_ARRAY);
  RPCParam* params[] = {&certificate, &data};
  EnvelopeText envelope;
  RPCMethodSteps steps = StepsOf(params);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVRawEnvelopData(BytesOf(certificate), LengthOf(certificate), BytesOf(data), LengthOf(data),
                                      &envelope.pszText, nullptr, nullptr);
  };
  envelope.Attach(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopRSAEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam kind = ParamOf(RPC_PARAM_UINT64);
  RPCParam issuers = ParamOf(RPC_PARAM_MULTI_STRING), serials = ParamOf(RPC_PARAM_MULTI_STRING);
  RPCParam sign = ParamOf(RPC_PARAM_BOOLEAN), data = ParamOf(RPC_PARAM_BYTE_ARRAY);
  RPCParam* params[] = {&kind, &issuers, &serials, &sign, &data};
  EnvelopeText envelope;
  RPCMethodSteps steps = StepsOf(params);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVEnvelopDataRSAEx(NumberOf(kind), issuers.value.pszMultiString, serials.value.pszMultiString,
                                        FlagOf(sign), BytesOf(data), LengthOf(data), &envelope.pszText, nullptr,
                                        nullptr);
  };
  envelope.Attach(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopFileRSAEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  char szFile[kRPCMaxPath + 1] = {}, szEnvelopeFile[kRPCMaxPath + 1] = {};
  RPCParam kind = ParamOf(RPC_PARAM_UINT64);
  RPCParam issuers = ParamOf(RPC_PARAM_MULTI_STRING), serials = ParamOf(RPC_PARAM_MULTI_STRING);
  RPCParam sign = ParamOf(RPC_PARAM_BOOLEAN);
  RPCParam file = BufferParam(szFile, kRPCMaxPath), envelopeFile = BufferParam(szEnvelopeFile, kRPCMaxPath);
  RPCParam* params[] = {&kind, &issuers, &serials, &sign, &file, &envelopeFile};
  RPCMethodSteps steps = StepsOf(params, Path(4) | Path(5));
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVEnvelopFileRSAEx(NumberOf(kind), issuers.value.pszMultiString, serials.value.pszMultiString,
                                        FlagOf(sign), szFile, szEnvelopeFile);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopToRecipientsRSA(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam kind = ParamOf(RPC_PARAM_UINT64), recipients = ParamOf(RPC_PARAM_BYTE_ARRAY_LIST);
  RPCParam sign = ParamOf(RPC_PARAM_BOOLEAN), data = ParamOf(RPC_PARAM_BYTE_ARRAY);
  RPCParam* params[] = {&kind, &recipients, &sign, &data};
  EnvelopeText envelope;
  RPCMethodSteps steps = StepsOf(params);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    const auto& r = recipients.value.blocks;
    return pLibrary->OVEnvelopDataToRecipientsRSA(NumberOf(kind), r.dwCount, r.ppbData, r.pcbData, FlagOf(sign),
                                                  BytesOf(data), LengthOf(data), &envelope.pszText, nullptr,
                                                  nullptr);
  };
  envelope.Attach(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnvelopFileToRecipientsRSA(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  char szFile[kRPCMaxPath + 1] = {}, szEnvelopeFile[kRPCMaxPath + 1] = {};
  RPCParam kind = ParamOf(RPC_PARAM_UINT64), recipients = ParamOf(RPC_PARAM_BYTE_ARRAY_LIST);
  RPCParam sign = ParamOf(RPC_PARAM_BOOLEAN);
  RPCParam file = BufferParam(szFile, kRPCMaxPath), envelopeFile = BufferParam(szEnvelopeFile, kRPCMaxPath);
  RPCParam* params[] = {&kind, &recipients, &sign, &file, &envelopeFile};
  RPCMethodSteps steps = StepsOf(params, Path(3) | Path(4));
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    const auto& r = recipients.value.blocks;
    return pLibrary->OVEnvelopFileToRecipientsRSA(NumberOf(kind), r.dwCount, r.ppbData, r.pcbData, FlagOf(sign),
                                                  szFile, szEnvelopeFile);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// The develop methods open data with the current key: the user is asked at
// every call, and a refusal reaches no library call.

DWORD OVSignRPC::OnDevelop(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam envelope = ParamOf(RPC_PARAM_STRING), show = ParamOf(RPC_PARAM_BOOLEAN, TRUE);
  RPCParam* params[] = {&envelope, &show};
  DevelopedContent content;
  RPCMethodSteps steps = StepsOf(params);
  steps.dwKeyAsk = RPC_KEY_ASK_EVERY_CALL;
  steps.dwKeyOperation = kRPCKeyUseEnveloping;
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVDevelopData(envelope.value.pszText, nullptr, 0, &content.pbData, &content.cbData,
                                   &content.info);
  };
  content.Attach(&steps, pMessage, &show, FALSE, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnDevelopFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  char szEnvelopeFile[kRPCMaxPath + 1] = {}, szFile[kRPCMaxPath + 1] = {};
  RPCParam envelopeFile = BufferParam(szEnvelopeFile, kRPCMaxPath), file = BufferParam(szFile, kRPCMaxPath);
  RPCParam show = ParamOf(RPC_PARAM_BOOLEAN, TRUE);
  RPCParam* params[] = {&envelopeFile, &file, &show};
  DevelopedContent content;
  // The file is checked before the envelope file, as the envelope methods
  // check theirs.
  RPCMethodSteps steps = StepsOf(params, Path(0) | Path(1));
  steps.bPathsFromLast = TRUE;
  steps.dwKeyAsk = RPC_KEY_ASK_EVERY_CALL;
  steps.dwKeyOperation = kRPCKeyUseEnveloping;
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVDevelopFile(szEnvelopeFile, szFile, &content.info);
  };
  content.Attach(&steps, pMessage, &show, TRUE, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnDevelopEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam envelope = ParamOf(RPC_PARAM_STRING), certificate = ParamOf(RPC_PARAM_BYTE_ARRAY, TRUE);
  RPCParam show = ParamOf(RPC_PARAM_BOOLEAN, TRUE);
  RPCParam* params[] = {&envelope, &certificate, &show};
  DevelopedContent content;
  RPCMethodSteps steps = StepsOf(params);
  steps.dwKeyAsk = RPC_KEY_ASK_EVERY_CALL;
  steps.dwKeyOperation = kRPCKeyUseEnveloping;
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVDevelopDataEx(envelope.value.pszText, nullptr, 0, BytesOf(certificate), LengthOf(certificate),
                                     &content.pbData, &content.cbData, &content.info);
  };
  content.Attach(&steps, pMessage, &show, FALSE, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnRawDevelop(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam envelope = ParamOf(RPC_PARAM_STRING), show = ParamOf(RPC_PARAM_BOOLEAN);
  RPCParam* params[] = {&envelope, &show};
  DevelopedContent content;
  RPCMethodSteps steps = StepsOf(params);
  steps.dwKeyAsk = RPC_KEY_ASK_EVERY_CALL;
  steps.dwKeyOperation = kRPCKeyUseEnveloping;
  // The sender is shown before the content is set.
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    const DWORD dwCode = pLibrary->OVRawDevelopData(envelope.value.pszText, nullptr, 0, &content.pbData,
                                                    &content.cbData, &content.info);
    if (dwCode == 0 && FlagOf(show))
      pLibrary->OVShowSenderInfo(&content.info);
    return dwCode;
  };
  content.Attach(&steps, pMessage, &show, FALSE, pResult);
  steps.Write = [&] { return WriteByteArray(pMessage, content.pbData, content.cbData, pResult); };
  return RunMethod(pMessage, pParams, pResult, steps);
}
