// The methods that have a new private key generated with its certificate
// requests, describe a request, have certificates made through the
// certification authority's CMP server, change the status of the own
// certificates and read or change the user's registration data there.
// A private key goes to a page only after the user allowed it, and the
// changes at the authority are asked first, naming the page's Origin.

#include <functional>

#include "OVSignRPC.h"
#include "RPCCertificateClasses.h"
#include "RPCClassObjects.h"
#include "RPCResultClasses.h"
#include "RPCSettingsClasses.h"
#include "RPCSigningSteps.h"
#include "RefHolder.h"
#include "SecureWipe.h"

using ov::RefHolder;

namespace {

constexpr DWORD kRPCMaxPhone = 32;
constexpr DWORD kRPCMaxEMail = 128;
// The library names each request in a buffer of this size.
constexpr DWORD kRPCRequestNameSize = kRPCMaxPath + 1;

// The eight parameters that describe the keys to make, in their order.
struct KeyDescription {
  const RPCParam* pSignKeyType = nullptr;
  const RPCParam* pSignKeyParams = nullptr;
  const RPCParam* pNoSeparateAgreementKey = nullptr;
  const RPCParam* pAgreementKeyParams = nullptr;
  const RPCParam* pParamsPath = nullptr;
  const RPCParam* pExtraKeyTypes = nullptr;
  const RPCParam* pExtraKeyParams = nullptr;
  const RPCParam* pExtraParamsPath = nullptr;

  explicit KeyDescription(RPCMethodParams* pParams)
      : pSignKeyType(pParams->Number()),
        pSignKeyParams(pParams->Number()),
        pNoSeparateAgreementKey(pParams->Boolean()),
        pAgreementKeyParams(pParams->Number()),
        pParamsPath(pParams->Path(TRUE)),
        pExtraKeyTypes(pParams->Number()),
        pExtraKeyParams(pParams->Number()),
        pExtraParamsPath(pParams->Path(TRUE)) {}

  DWORD SignKeyType() const { return ParamNumber(pSignKeyType); }
  DWORD SignKeyParams() const { return ParamNumber(pSignKeyParams); }
  BOOL NoSeparateAgreementKey() const { return pNoSeparateAgreementKey->value.dwValue; }
  DWORD AgreementKeyParams() const { return ParamNumber(pAgreementKeyParams); }
  const char* ParamsPath() const { return ParamText(pParamsPath); }
  DWORD ExtraKeyTypes() const { return ParamNumber(pExtraKeyTypes); }
  DWORD ExtraKeyParams() const { return ParamNumber(pExtraKeyParams); }
  const char* ExtraParamsPath() const { return ParamText(pExtraParamsPath); }
  // The signing key's output, and the key-agreement key's beside it.
  BOOL AsksSign() const { return SignKeyType() != 0; }
  BOOL AsksAgreement() const { return AsksSign() && !NoSeparateAgreementKey(); }
};

// A key medium the page named, read when present; its password is wiped
// whatever came of the call.
struct PageKeyMedia {
  const RPCParam* pParam = nullptr;
  OrvelKeyMedia media = {};
  BOOL bRead = FALSE;

  BOOL Read(JSONRPCMessage* pMessage) {
    if (pParam->bIsNull)
      return TRUE;
    bRead = ReadPageKeyMedia(pMessage, pParam->value.pObject, &media);
    return bRead;
  }
  OrvelKeyMedia* Get() { return bRead ? &media : nullptr; }
  void Release() {
    ov::SecureWipe(&media, sizeof media);
    bRead = FALSE;
  }
};

// A library buffer that may hold a private key: wiped before it goes back.
void FreeSecret(const OV_INTERFACE* pLibrary, BYTE** ppbData, DWORD* pcbData) {
  if (*ppbData != nullptr) {
    ov::SecureWipe(*ppbData, *pcbData);
    pLibrary->OVFreeMemory(*ppbData);
  }
  *ppbData = nullptr;
  *pcbData = 0;
}

void FreeBlock(const OV_INTERFACE* pLibrary, BYTE** ppbData) {
  if (*ppbData != nullptr)
    pLibrary->OVFreeMemory(*ppbData);
  *ppbData = nullptr;
}

// IsCMPServerAllowed: while pages may not change the CMP settings the
// server is the one the user configured; once they may, it must be one of
// the policy's allowed servers. Without a server set the user chooses one
// in the library's own dialog.
BOOL IsCMPServerAllowed(const OVSignRPC* pService, const OV_INTERFACE* pLibrary) {
  if (CheckSettingsChange(static_cast<DWORD>(pService->GetForbiddenSettings()), kSignWebCMP) != 0)
    return TRUE;
  OrvelCMPSettings cmp = {};
  if (pLibrary->OVGetCMPSettings(&cmp.bUseCMP, cmp.szAddress, cmp.szPort, cmp.szCommonName) != 0)
    return FALSE;
  return !cmp.bUseCMP || pService->IsServerAllowed(nullptr, nullptr, cmp.szAddress, cmp.szPort) ? TRUE : FALSE;
}

// What the action questions name, after "дозвіл на".
constexpr char kActionCertificatesStatus[] =
    "зміну статусу (скасування або блокування) ваших сертифікатів у ЦСК";
constexpr char kActionNewOwnCertificate[] = "заміну вашого ос. ключа новим і отримання сертифікатів для нього у ЦСК";
constexpr char kActionRegistrationData[] = "зміну ваших реєстраційних даних у ЦСК";
constexpr char kActionPrivateKey[] = "отримання нового ос. ключа";

// CallOverCMP sets the call of a method that reaches the CMP server: a
// server the page may not have the library reach answers 2 before any
// question is asked, and again under the lock the call runs under.
void CallOverCMP(OVSignRPC* pService, RPCMethodSteps* pSteps, std::function<DWORD(const OV_INTERFACE*)> call) {
  pSteps->Admit = [pService] {
    OVSignRPC::LibraryScope library(pService);
    return library.Get() == nullptr || IsCMPServerAllowed(pService, library.Get());
  };
  pSteps->Call = [pService, call](const OV_INTERFACE* pLibrary) {
    return IsCMPServerAllowed(pService, pLibrary) ? call(pLibrary) : DWORD(OV_ERROR_BAD_PARAMETER);
  };
}

// One certificate request the library made, its name and its description.
struct MadeRequest {
  BYTE* pbData = nullptr;
  DWORD cbData = 0;
  char szName[kRPCRequestNameSize] = "";
  OrvelRequestInfo* pInfo = nullptr;
};

}  // namespace

DWORD OVSignRPC::OnGeneratePrivateKeyEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  params.Boolean();
  PageKeyMedia keyMedia;
  keyMedia.pParam = params.Object(TRUE);
  const RPCParam* pSetKeyMediaPassword = params.Boolean();
  const KeyDescription keys(&params);
  const RPCParam* pSubject = params.Object(TRUE);
  const RPCParam* pRequestList = params.Text(TRUE);
  const RPCParam* pReturnKeyInfo = params.Boolean();
  const RPCParam* pReturnKey = params.Boolean();
  OrvelInfo subject = {};
  BOOL bSubject = FALSE;
  BYTE* pbKey = nullptr;
  DWORD cbKey = 0;
  BYTE* pbKeyInfo = nullptr;
  DWORD cbKeyInfo = 0;
  // The requests of the signing, key-agreement and further key, in order.
  MadeRequest requests[3];
  const OV_INTERFACE* pCalled = nullptr;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Action = [pReturnKey] { return pReturnKey->value.dwValue != 0 ? kActionPrivateKey : nullptr; };
  steps.Read = [&] {
    if (!params.Fits() || !keyMedia.Read(pMessage))
      return FALSE;
    bSubject = !pSubject->bIsNull;
    return !bSubject || ReadOrvelInfo(pMessage, pSubject->value.pObject, &subject) ? TRUE : FALSE;
  };
  steps.Call = [&](const OV_INTERFACE* p) {
    pCalled = p;
    const BOOL abAsked[3] = {keys.AsksSign(), keys.AsksAgreement(), keys.ExtraKeyTypes() != 0 ? TRUE : FALSE};
    auto Data = [&](DWORD i) { return abAsked[i] ? &requests[i].pbData : nullptr; };
    auto Length = [&](DWORD i) { return abAsked[i] ? &requests[i].cbData : nullptr; };
    auto Name = [&](DWORD i) { return abAsked[i] ? requests[i].szName : nullptr; };
    const BOOL bKey = pReturnKey->value.dwValue != 0 ? TRUE : FALSE;
    const BOOL bKeyInfo = pReturnKeyInfo->value.dwValue != 0 ? TRUE : FALSE;
    DWORD dwCode = p->OVGeneratePrivateKeyEx(
        keyMedia.Get(), pSetKeyMediaPassword->value.dwValue, keys.SignKeyType(), keys.SignKeyParams(),
        keys.AgreementKeyParams(), keys.ParamsPath(), keys.ExtraKeyTypes(), keys.ExtraKeyParams(),
        keys.ExtraParamsPath(), bSubject ? &subject : nullptr, ParamText(pRequestList), bKey ? &pbKey : nullptr,
        bKey ? &cbKey : nullptr, bKeyInfo ? &pbKeyInfo : nullptr, bKeyInfo ? &cbKeyInfo : nullptr, Data(0), Length(0),
        Name(0), Data(1), Length(1), Name(1), Data(2), Length(2), Name(2));
    // Each request is described under the lock the library made it under;
    // a description that fails is the method's code, the key stays made.
    for (MadeRequest& request : requests)
      if (dwCode == 0 && request.pbData != nullptr) {
        request.szName[kRPCRequestNameSize - 1] = '\0';
        dwCode = p->OVGetCRInfo(request.pbData, request.cbData, &request.pInfo);
        if (dwCode == 0 && request.pInfo == nullptr)
          dwCode = OV_ERROR_MEMORY;
      }
    return dwCode;
  };
  steps.Release = [&] {
    keyMedia.Release();
    subject = {};
  };
  steps.Write = [&] {
    // One element per request asked for, filled in order by those made.
    const DWORD dwCount =
        (keys.AsksSign() ? 1 : 0) + (keys.AsksAgreement() ? 1 : 0) + (keys.ExtraKeyTypes() != 0 ? 1 : 0);
    const BOOL bKeyElement = pbKey != nullptr || pbKeyInfo != nullptr;
    RefHolder<IRPCArray> outer, list;
    if (!pMessage->CreateArray(bKeyElement ? 2 : 1, outer.out()) || !pMessage->CreateArray(dwCount, list.out()))
      return FALSE;
    DWORD dwIndex = 0;
    for (DWORD i = 0; i < 3; ++i)
      if (requests[i].pbData != nullptr &&
          !WriteRequestInfoElement(pMessage, requests[i].pbData, requests[i].cbData, i + 1, requests[i].szName,
                                   requests[i].pInfo, list.get(), dwIndex++))
        return FALSE;
    if (!outer->SetArray(0, list.get()))
      return FALSE;
    if (bKeyElement) {
      RefHolder<IRPCItem> item;
      RefHolder<IRPCObject> object;
      if (!pMessage->CreateItem(item.out()) ||
          !WritePrivateKeyInfo(pMessage, pbKey, cbKey, pbKeyInfo, cbKeyInfo, item.get()) ||
          !item->GetObject(object.out()) || !outer->SetObject(1, object.get()))
        return FALSE;
    }
    return pResult->SetArray(outer.get());
  };
  steps.Free = [&](const OV_INTERFACE* p) {
    FreeSecret(p, &pbKey, &cbKey);
    FreeBlock(p, &pbKeyInfo);
    for (MadeRequest& request : requests) {
      FreeBlock(p, &request.pbData);
      if (request.pInfo != nullptr)
        p->OVFreeCRInfo(request.pInfo);
      request.pInfo = nullptr;
    }
  };
  const DWORD dwCode = RunMethod(pMessage, pParams, pResult, steps);
  // A failure after the call leaves the outputs to free here.
  if (pCalled != nullptr && dwCode != 0) {
    LibraryScope library(this);
    if (library.Get() != nullptr)
      steps.Free(library.Get());
  }
  return dwCode;
}

DWORD OVSignRPC::OnGetCRInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pRequest = params.Bytes();
  const RPCParam* pRequestType = params.Number();
  // A name the page gives back, not a file the service opens: no question.
  const RPCParam* pDefaultFileName = params.Secret(kRPCMaxPath, TRUE);
  OrvelRequestInfo* pInfo = nullptr;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    const DWORD dwCode = p->OVGetCRInfo(ParamBytes(pRequest), ParamLength(pRequest), &pInfo);
    return dwCode == 0 && pInfo == nullptr ? DWORD(OV_ERROR_MEMORY) : dwCode;
  };
  // The request and its name are the page's parameters, so the result is
  // written before they are freed.
  steps.bWriteUnderLock = TRUE;
  steps.Write = [&] {
    const char* pszName = ParamText(pDefaultFileName);
    return WriteRequestInfo(pMessage, ParamBytes(pRequest), ParamLength(pRequest), ParamNumber(pRequestType),
                            pszName != nullptr ? pszName : "", pInfo, pResult);
  };
  steps.Free = [&](const OV_INTERFACE* p) {
    if (pInfo != nullptr)
      p->OVFreeCRInfo(pInfo);
    pInfo = nullptr;
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnChangeOwnCertificatesStatus(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pRequestType = params.Number();
  const RPCParam* pReason = params.Number();
  RPCMethodSteps steps = StepsOf(&params);
  steps.pszAction = kActionCertificatesStatus;
  CallOverCMP(this, &steps, [&](const OV_INTERFACE* p) -> DWORD {
    return p->OVChangeOwnCertificatesStatus(ParamNumber(pRequestType), ParamNumber(pReason));
  });
  return RunMethod(pMessage, pParams, pResult, steps);
}

namespace {

// The current key and the new one of a certificate renewal: the medium of
// the key to use or its container with its password, where the new key
// goes, and the password it comes back under, which hands it to the page
// and so is asked first.
struct RenewedKeys {
  PageKeyMedia keyMedia, newKeyMedia;
  const RPCParam* pKey = nullptr;
  const RPCParam* pPassword = nullptr;
  const RPCParam* pNewKeyPassword = nullptr;

  void Current(RPCMethodParams* pParams) {
    keyMedia.pParam = pParams->Object(TRUE);
    pKey = pParams->Bytes(TRUE);
    pPassword = pParams->Secret(kRPCMaxPassword, TRUE);
  }
  void New(RPCMethodParams* pParams) {
    newKeyMedia.pParam = pParams->Object(TRUE);
    pNewKeyPassword = pParams->Secret(kRPCMaxPassword, TRUE);
  }
  BOOL Returned() const { return !pNewKeyPassword->bIsNull; }
  void Into(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage, const RPCMethodParams* pParams) {
    pSteps->Action = [this] { return Returned() ? kActionPrivateKey : nullptr; };
    pSteps->Read = [this, pMessage, pParams] {
      return pParams->Fits() && keyMedia.Read(pMessage) && newKeyMedia.Read(pMessage);
    };
    pSteps->Release = [this] {
      keyMedia.Release();
      newKeyMedia.Release();
    };
  }
  // The key block is the page's secret as much as its password.
  void WipeKey() {
    if (!pKey->bIsNull)
      ov::SecureWipe(pKey->value.pbData, ParamLength(pKey));
  }
};

// The outputs of OVMakeNewCertificateEx: the new key, the certificates of
// the kinds asked for (signing, key agreement, bit 2 and bit 4 of the
// further keys) in that order, and the request sent.
struct MadeCertificates {
  BYTE* pbKey = nullptr;
  DWORD cbKey = 0;
  BYTE* apbCertificates[4] = {};
  DWORD acbCertificates[4] = {};
  BYTE* pbRequest = nullptr;
  DWORD cbRequest = 0;

  void Free(const OV_INTERFACE* pLibrary) {
    FreeSecret(pLibrary, &pbKey, &cbKey);
    for (BYTE*& pb : apbCertificates)
      FreeBlock(pLibrary, &pb);
    FreeBlock(pLibrary, &pbRequest);
  }
};

}  // namespace

DWORD OVSignRPC::OnMakeNewCertificate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  RenewedKeys renewed;
  renewed.Current(&params);
  const KeyDescription keys(&params);
  renewed.New(&params);
  RPCBytesOutput newKey;
  RPCMethodSteps steps = StepsOf(&params);
  renewed.Into(&steps, pMessage, &params);
  CallOverCMP(this, &steps, [&](const OV_INTERFACE* p) -> DWORD {
    const BOOL bReturn = renewed.Returned();
    const DWORD dwCode = p->OVMakeNewCertificate(
        renewed.keyMedia.Get(), ParamBytes(renewed.pKey), ParamLength(renewed.pKey), ParamText(renewed.pPassword),
        keys.SignKeyType(), keys.SignKeyParams(), keys.NoSeparateAgreementKey(), keys.AgreementKeyParams(),
        keys.ParamsPath(), keys.ExtraKeyTypes(), keys.ExtraKeyParams(), keys.ExtraParamsPath(),
        renewed.newKeyMedia.Get(), ParamText(renewed.pNewKeyPassword), bReturn ? &newKey.pbData : nullptr,
        bReturn ? &newKey.cbData : nullptr);
    renewed.WipeKey();
    return dwCode;
  });
  steps.Write = [&] { return !renewed.Returned() || WriteByteArray(pMessage, newKey.pbData, newKey.cbData, pResult); };
  steps.Free = [&](const OV_INTERFACE* p) { FreeSecret(p, &newKey.pbData, &newKey.cbData); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnMakeNewCertificateEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  RenewedKeys renewed;
  renewed.Current(&params);
  const KeyDescription keys(&params);
  const RPCParam* pOption = params.Number();
  const RPCParam* pExtraPath = params.Path(TRUE);
  renewed.New(&params);
  MadeCertificates made;
  DWORD dwCertificates = 0;
  RPCMethodSteps steps = StepsOf(&params);
  renewed.Into(&steps, pMessage, &params);
  CallOverCMP(this, &steps, [&](const OV_INTERFACE* p) -> DWORD {
    const BOOL bReturn = renewed.Returned();
    // The kinds asked for take consecutive entries.
    const BOOL abAsked[4] = {keys.AsksSign(), keys.AsksAgreement(), (keys.ExtraKeyTypes() & 2) != 0 ? TRUE : FALSE,
                             (keys.ExtraKeyTypes() & 4) != 0 ? TRUE : FALSE};
    BYTE** appb[4] = {};
    DWORD* apcb[4] = {};
    for (DWORD i = 0; i < 4; ++i)
      if (abAsked[i]) {
        appb[i] = &made.apbCertificates[dwCertificates];
        apcb[i] = &made.acbCertificates[dwCertificates++];
      }
    const DWORD dwCode = p->OVMakeNewCertificateEx(
        renewed.keyMedia.Get(), ParamBytes(renewed.pKey), ParamLength(renewed.pKey), ParamText(renewed.pPassword),
        keys.SignKeyType(), keys.SignKeyParams(), keys.NoSeparateAgreementKey(), keys.AgreementKeyParams(),
        keys.ParamsPath(), keys.ExtraKeyTypes(), keys.ExtraKeyParams(), keys.ExtraParamsPath(), ParamNumber(pOption),
        ParamText(pExtraPath), renewed.newKeyMedia.Get(), ParamText(renewed.pNewKeyPassword),
        bReturn ? &made.pbKey : nullptr, bReturn ? &made.cbKey : nullptr, appb[0], apcb[0], appb[1], apcb[1],
        appb[2], apcb[2], appb[3], apcb[3], &made.pbRequest, &made.cbRequest);
    renewed.WipeKey();
    return dwCode;
  });
  steps.Write = [&] {
    return WriteMakeCertificateResult(pMessage, made.pbKey, made.cbKey, dwCertificates, made.apbCertificates,
                                      made.acbCertificates, made.pbRequest, made.cbRequest, pResult);
  };
  steps.Free = [&](const OV_INTERFACE* p) { made.Free(p); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnMakeNewOwnCertificate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const KeyDescription keys(&params);
  RPCMethodSteps steps = StepsOf(&params);
  steps.pszAction = kActionNewOwnCertificate;
  CallOverCMP(this, &steps, [&](const OV_INTERFACE* p) -> DWORD {
    return p->OVMakeNewOwnCertificate(keys.SignKeyType(), keys.SignKeyParams(), keys.NoSeparateAgreementKey(),
                                      keys.AgreementKeyParams(), keys.ParamsPath(), keys.ExtraKeyTypes(),
                                      keys.ExtraKeyParams(), keys.ExtraParamsPath());
  });
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetOwnOrvelParams(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  OrvelParams* pOwn = nullptr;
  RPCMethodSteps steps;
  CallOverCMP(this, &steps, [&](const OV_INTERFACE* p) -> DWORD {
    const DWORD dwCode = p->OVGetOwnOrvelParams(&pOwn);
    return dwCode == 0 && pOwn == nullptr ? DWORD(OV_ERROR_MEMORY) : dwCode;
  });
  // The writer puts "" for the pass phrase: it stays with the library.
  steps.Write = [&] { return WriteOrvelParams(pMessage, pOwn, pResult); };
  steps.Free = [&](const OV_INTERFACE* p) {
    if (pOwn != nullptr) {
      ov::SecureWipe(pOwn->passPhrase, sizeof pOwn->passPhrase);
      p->OVFreeOrvelParams(pOwn);
    }
    pOwn = nullptr;
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnModifyOwnOrvelParams(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pPhone = params.Secret(kRPCMaxPhone, TRUE);
  const RPCParam* pEMail = params.Secret(kRPCMaxEMail, TRUE);
  RPCMethodSteps steps = StepsOf(&params);
  steps.pszAction = kActionRegistrationData;
  CallOverCMP(this, &steps, [&](const OV_INTERFACE* p) -> DWORD {
    return p->OVModifyOwnOrvelParams(ParamText(pPhone), ParamText(pEMail));
  });
  return RunMethod(pMessage, pParams, pResult, steps);
}

// The same changes at the authority on a private-key context: the context's
// key signs what goes to the CMP server, and what the library hands out is
// given back through the context.

namespace {

constexpr char kActionRequestedCertificates[] = "отримання у ЦСК сертифікатів за запитами сторінки";
// The longest device name, CMP address and port text a page may give.
constexpr DWORD kRPCMaxDeviceName = 64;
constexpr DWORD kRPCMaxCMPAddress = 256;
constexpr DWORD kRPCMaxCMPPort = 5;
// The four requests and certificates of a key: national signature, key
// agreement, RSA and ECDSA.
constexpr DWORD kKeyKinds = 4;

void FreeInContext(const OV_INTERFACE* pLibrary, void* hKey, BYTE** ppbData) {
  if (*ppbData != nullptr)
    pLibrary->OVCtxFreeMemory(hKey, *ppbData);
  *ppbData = nullptr;
}

// The four request parameters, each an "OrvelByteArray" or null.
struct KindRequests {
  const RPCParam* apRequests[kKeyKinds] = {};
  explicit KindRequests(RPCMethodParams* pParams) {
    for (const RPCParam*& pRequest : apRequests)
      pRequest = pParams->Bytes(TRUE);
  }
  const BYTE* Data(DWORD i) const { return ParamBytes(apRequests[i]); }
  DWORD Length(DWORD i) const { return ParamLength(apRequests[i]); }
  BOOL Given(DWORD i) const { return !apRequests[i]->bIsNull; }
};

}  // namespace

DWORD OVSignRPC::OnCtxChangeOwnCertificatesStatus(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pKey = params.Object();
  const RPCParam* pRequestType = params.Number();
  const RPCParam* pReason = params.Number();
  void* hKey = nullptr;
  RPCMethodSteps steps = KeyContextStepsOf(&params, pMessage, pKey, &hKey);
  steps.pszAction = kActionCertificatesStatus;
  CallOverCMP(this, &steps, [&](const OV_INTERFACE* p) -> DWORD {
    return p->OVCtxChangeOwnCertificatesStatus(hKey, ParamNumber(pRequestType), ParamNumber(pReason));
  });
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCtxMakeNewOwnCertificate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pKey = params.Object();
  const KeyDescription keys(&params);
  void* hKey = nullptr;
  RPCMethodSteps steps = KeyContextStepsOf(&params, pMessage, pKey, &hKey);
  steps.pszAction = kActionNewOwnCertificate;
  CallOverCMP(this, &steps, [&](const OV_INTERFACE* p) -> DWORD {
    return p->OVCtxMakeNewOwnCertificate(hKey, keys.SignKeyType(), keys.SignKeyParams(),
                                         keys.NoSeparateAgreementKey(), keys.AgreementKeyParams(), keys.ParamsPath(),
                                         keys.ExtraKeyTypes(), keys.ExtraKeyParams(), keys.ExtraParamsPath());
  });
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCtxMakeNewOwnCertificateEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pKey = params.Object();
  const KeyDescription keys(&params);
  const RPCParam* pECDSAKind = params.Number();
  const RPCParam* pECDSAPath = params.Path(TRUE);
  void* hKey = nullptr;
  MadeCertificates made;
  DWORD dwCertificates = 0;
  RPCMethodSteps steps = KeyContextStepsOf(&params, pMessage, pKey, &hKey);
  steps.pszAction = kActionNewOwnCertificate;
  CallOverCMP(this, &steps, [&](const OV_INTERFACE* p) -> DWORD {
    // The kinds asked for take consecutive entries.
    const BOOL abAsked[kKeyKinds] = {keys.AsksSign(), keys.AsksAgreement(),
                                     (keys.ExtraKeyTypes() & 2) != 0 ? TRUE : FALSE,
                                     (keys.ExtraKeyTypes() & 4) != 0 ? TRUE : FALSE};
    BYTE** appb[kKeyKinds] = {};
    DWORD* apcb[kKeyKinds] = {};
    for (DWORD i = 0; i < kKeyKinds; ++i)
      if (abAsked[i]) {
        appb[i] = &made.apbCertificates[dwCertificates];
        apcb[i] = &made.acbCertificates[dwCertificates++];
      }
    return p->OVCtxMakeNewOwnCertificateEx(
        hKey, keys.SignKeyType(), keys.SignKeyParams(), keys.NoSeparateAgreementKey(), keys.AgreementKeyParams(),
        keys.ParamsPath(), keys.ExtraKeyTypes(), keys.ExtraKeyParams(), keys.ExtraParamsPath(),
        ParamNumber(pECDSAKind), ParamText(pECDSAPath), &made.pbRequest, &made.cbRequest, appb[0], apcb[0], appb[1],
        apcb[1], appb[2], apcb[2], appb[3], apcb[3]);
  });
  steps.bWriteUnderLock = TRUE;
  steps.Write = [&] {
    return WriteMakeCertificateResult(pMessage, nullptr, 0, dwCertificates, made.apbCertificates,
                                      made.acbCertificates, made.pbRequest, made.cbRequest, pResult);
  };
  steps.Free = [&](const OV_INTERFACE* p) {
    for (BYTE*& pb : made.apbCertificates)
      FreeInContext(p, hKey, &pb);
    FreeInContext(p, hKey, &made.pbRequest);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCtxMakeNewOwnCertificateWithCR(JSONRPCMessage* pMessage, IRPCArray* pParams,
                                                  IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pKey = params.Object();
  const KindRequests requests(&params);
  void* hKey = nullptr;
  RPCMethodSteps steps = KeyContextStepsOf(&params, pMessage, pKey, &hKey);
  steps.pszAction = kActionRequestedCertificates;
  CallOverCMP(this, &steps, [&](const OV_INTERFACE* p) -> DWORD {
    return p->OVCtxMakeNewOwnCertificateWithCR(hKey, requests.Data(0), requests.Length(0), requests.Data(1),
                                               requests.Length(1), requests.Data(2), requests.Length(2),
                                               requests.Data(3), requests.Length(3));
  });
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCtxMakeDeviceCertificate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pKey = params.Object();
  const RPCParam* pName = params.Secret(kRPCMaxDeviceName);
  const KindRequests requests(&params);
  const RPCParam* pAddress = params.Secret(kRPCMaxCMPAddress, TRUE);
  const RPCParam* pPort = params.Secret(kRPCMaxCMPPort, TRUE);
  void* hKey = nullptr;
  BYTE* apbCertificates[kKeyKinds] = {};
  DWORD acbCertificates[kKeyKinds] = {};
  DWORD dwCertificates = 0;
  RPCMethodSteps steps = KeyContextStepsOf(&params, pMessage, pKey, &hKey);
  // A server the page names is reached only when it is the configured one
  // or the policy allows it; without one the library takes the own
  // certificate's.
  auto Allowed = [&](const OV_INTERFACE* p) -> BOOL {
    if (pAddress->bIsNull)
      return TRUE;
    OrvelCMPSettings cmp = {};
    if (p->OVGetCMPSettings(&cmp.bUseCMP, cmp.szAddress, cmp.szPort, cmp.szCommonName) != 0)
      cmp = {};
    const char* pszPort = ParamText(pPort);
    return IsServerAllowed(cmp.szAddress, cmp.szPort, ParamText(pAddress), pszPort != nullptr ? pszPort : "");
  };
  steps.Admit = [&] {
    LibraryScope library(this);
    return library.Get() == nullptr || Allowed(library.Get());
  };
  steps.Call = [&](const OV_INTERFACE* p) -> DWORD {
    if (!Allowed(p))
      return OV_ERROR_BAD_PARAMETER;
    // One output per request given, packed in the order of the requests.
    BYTE** appb[kKeyKinds] = {};
    DWORD* apcb[kKeyKinds] = {};
    for (DWORD i = 0; i < kKeyKinds; ++i)
      if (requests.Given(i)) {
        appb[i] = &apbCertificates[dwCertificates];
        apcb[i] = &acbCertificates[dwCertificates++];
      }
    return p->OVCtxMakeDeviceCertificate(hKey, ParamText(pName), requests.Data(0), requests.Length(0),
                                         requests.Data(1), requests.Length(1), requests.Data(2), requests.Length(2),
                                         requests.Data(3), requests.Length(3), ParamText(pAddress), ParamText(pPort),
                                         appb[0], apcb[0], appb[1], apcb[1], appb[2], apcb[2], appb[3], apcb[3]);
  };
  steps.bWriteUnderLock = TRUE;
  steps.Write = [&] {
    RefHolder<IRPCArray> list;
    return WriteByteArrayList(pMessage, dwCertificates, apbCertificates, acbCertificates, list.out()) &&
           pResult->SetArray(list.get());
  };
  steps.Free = [&](const OV_INTERFACE* p) {
    for (BYTE*& pb : apbCertificates)
      FreeInContext(p, hKey, &pb);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCtxGetOwnOrvelParams(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pKey = params.Object();
  void* hKey = nullptr;
  OrvelParams* pOwn = nullptr;
  RPCMethodSteps steps = KeyContextStepsOf(&params, pMessage, pKey, &hKey);
  CallOverCMP(this, &steps, [&](const OV_INTERFACE* p) -> DWORD {
    const DWORD dwCode = p->OVCtxGetOwnOrvelParams(hKey, &pOwn);
    return dwCode == 0 && pOwn == nullptr ? DWORD(OV_ERROR_MEMORY) : dwCode;
  });
  steps.bWriteUnderLock = TRUE;
  // The writer puts "" for the pass phrase: it stays with the library.
  steps.Write = [&] { return WriteOrvelParams(pMessage, pOwn, pResult); };
  steps.Free = [&](const OV_INTERFACE* p) {
    if (pOwn != nullptr) {
      ov::SecureWipe(pOwn->passPhrase, sizeof pOwn->passPhrase);
      p->OVCtxFreeOrvelParams(hKey, pOwn);
    }
    pOwn = nullptr;
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCtxModifyOwnOrvelParams(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pKey = params.Object();
  const RPCParam* pPhone = params.Secret(kRPCMaxPhone, TRUE);
  const RPCParam* pEMail = params.Secret(kRPCMaxEMail, TRUE);
  void* hKey = nullptr;
  RPCMethodSteps steps = KeyContextStepsOf(&params, pMessage, pKey, &hKey);
  steps.pszAction = kActionRegistrationData;
  CallOverCMP(this, &steps, [&](const OV_INTERFACE* p) -> DWORD {
    return p->OVCtxModifyOwnOrvelParams(hKey, ParamText(pPhone), ParamText(pEMail));
  });
  return RunMethod(pMessage, pParams, pResult, steps);
}
