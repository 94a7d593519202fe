// The methods of library contexts and of the private-key contexts read in
// them, and the two host questions. A page holds every context as a token
// of its session; a token is issued under the lock the library made the
// handle under, and retired when the page frees it. A context's keys leave
// only after the user's Yes to a question naming the page, and a page may
// not make a context exportable at all.
#include <cstring>

#include "OVSignRPC.h"
#include "RPCCertificateClasses.h"
#include "RPCClassObjects.h"
#include "RPCContextClasses.h"
#include "RPCQuestions.h"
#include "RPCResultClasses.h"
#include "RPCSigningSteps.h"
#include "SecureWipe.h"

namespace {

// Only the user's own setup may let a context's keys out.
constexpr char kExportableContext[] = "ExportableContext";
// What the export's question names, after "дозвіл на".
constexpr char kActionExportPFX[] = "передачу ос. ключа у контейнері PFX";

// A private-key context the library just read: written with its owner under
// the lock it was read under, so that its token is issued before anyone can
// free it; a context that cannot be written is freed again. The
// pre-expiration warning of the new key waits for the lock to be given back.
struct KeyContextOutput {
  void* hContext = nullptr;
  void* hKey = nullptr;
  OrvelOwnerInfo owner = {};
  BOOL bWritten = FALSE;
  char szWarning[kRPCMaxBoxText + 1] = {};

  void Into(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage, IRPCItem* pResult, SignWebSettings* pSettings,
            KeyPreExpirationSettings* pRecord) {
    pSteps->bWriteUnderLock = TRUE;
    pSteps->Write = [this, pMessage, pResult] {
      bWritten = WritePrivateKeyContext(pMessage, hKey, &owner, pResult);
      return bWritten;
    };
    pSteps->Free = [this, pMessage, pSettings, pRecord](const OV_INTERFACE* p) {
      p->OVCtxFreeCertOwnerInfo(hContext, &owner);
      if (!bWritten) {
        RevokeHandle(pMessage, RPC_HANDLE_PRIVATE_KEY_CONTEXT, hKey);
        p->OVCtxFreePrivateKey(hKey);
        hKey = nullptr;
        return;
      }
      CheckKeyPreExpiration(p, pSettings, pRecord, hKey, szWarning);
    };
  }
  DWORD Finish(DWORD dwCode) const {
    if (dwCode == 0 && szWarning[0] != '\0')
      ShowKeyPreExpirationWarning(szWarning);
    return dwCode;
  }
};

// An own certificate of a key context: "OrvelCertificate", its record and
// encoding given back through the key context.
struct OwnCertificateOutput {
  OrvelCertificateInfoEx* pInfo = nullptr;
  BYTE* pbData = nullptr;
  DWORD cbData = 0;
  void Into(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage, IRPCItem* pResult, void* const* phKey) {
    pSteps->dwEndOfEnumeration = RPC_ENUM_NULL_RESULT;
    pSteps->bWriteUnderLock = TRUE;
    pSteps->Write = [this, pMessage, pResult] {
      return WriteCertificate(pMessage, pInfo, pbData, cbData, OVSignRPC::GetStringEncoding(), pResult);
    };
    pSteps->Free = [this, phKey](const OV_INTERFACE* p) {
      if (pInfo != nullptr)
        p->OVCtxFreeCertificateInfoEx(*phKey, pInfo);
      if (pbData != nullptr)
        p->OVCtxFreeMemory(*phKey, pbData);
      pInfo = nullptr;
      pbData = nullptr;
    };
  }
};

// The key flags of a PFX export: the library takes one value for every key,
// so flags that differ cannot be honoured and do not fit.
BOOL CommonFlag(const RPCParam* pFlags, DWORD* pdwFlag) {
  *pdwFlag = 0;
  for (DWORD i = 0; i < pFlags->value.flags.dwCount; ++i) {
    if (i > 0 && pFlags->value.flags.pdwFlags[i] != *pdwFlag)
      return FALSE;
    *pdwFlag = pFlags->value.flags.pdwFlags[i];
  }
  return TRUE;
}

}  // namespace

DWORD OVSignRPC::OnGetHostInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCTextOutput out;
  RPCMethodSteps steps;
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVGetHostInfo(&out.pszText); };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnIsRemotelyControlled(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  BOOL bRemote = FALSE;
  RPCMethodSteps steps;
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVIsRemotelyControlled(&bRemote); };
  steps.Write = [&] { return pResult->SetBoolean(bRemote); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCtxCreate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  void* hContext = nullptr;
  BOOL bWritten = FALSE;
  RPCMethodSteps steps;
  steps.Call = [&hContext](const OV_INTERFACE* pLibrary) { return pLibrary->OVCtxCreate(&hContext); };
  // The token is issued before another request could free the context, and
  // a context the page never learnt of goes again.
  steps.bWriteUnderLock = TRUE;
  steps.Write = [&] {
    bWritten = WriteContext(pMessage, hContext, pResult);
    return bWritten;
  };
  steps.Free = [&](const OV_INTERFACE* pLibrary) {
    if (bWritten)
      return;
    RevokeHandle(pMessage, RPC_HANDLE_CONTEXT, hContext);
    pLibrary->OVCtxFree(hContext);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCtxFree(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pContext = params.Object();
  void* hContext = nullptr;
  RPCMethodSteps steps = ContextStepsOf(&params, pMessage, pContext, &hContext);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    pLibrary->OVCtxFree(hContext);
    RevokeHandle(pMessage, RPC_HANDLE_CONTEXT, hContext);
    return DWORD(0);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCtxSetParameter(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pContext = params.Object();
  const RPCParam* pName = params.Secret(kRPCMaxPath);
  const RPCParam* pValue = params.Integer();
  void* hContext = nullptr;
  RPCMethodSteps steps = ContextStepsOf(&params, pMessage, pContext, &hContext);
  // A page that could make its context exportable could take every key it
  // reads there.
  steps.Admit = [&] { return strcmp(ParamText(pName), kExportableContext) != 0 ? TRUE : FALSE; };
  steps.Call = [&](const OV_INTERFACE* p) {
    const uint32_t dwValue = pValue->value.dwValue;
    return p->OVCtxSetParameter(hContext, ParamText(pName), &dwValue, sizeof dwValue);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCtxReadPrivateKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pContext = params.Object();
  RPCKeyMediaParam keyMedia(params.Object(TRUE));
  KeyContextOutput out;
  RPCMethodSteps steps = KeyMediaStepsOf(&params, pMessage, &keyMedia);
  const std::function<BOOL()> readKeyMedia = steps.Read;
  steps.Read = [&, readKeyMedia] {
    return readKeyMedia() && ReadContext(pMessage, pContext->value.pObject, &out.hContext) ? TRUE : FALSE;
  };
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCtxReadPrivateKey(out.hContext, keyMedia.Get(), &out.hKey, &out.owner);
  };
  out.Into(&steps, pMessage, pResult, m_pSettings, &m_KeyPreExpiration);
  return out.Finish(RunMethod(pMessage, pParams, pResult, steps));
}

DWORD OVSignRPC::OnCtxReadPrivateKeyBinary(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pContext = params.Object();
  const RPCParam* pKey = params.Bytes();
  const RPCParam* pPassword = params.Secret(kRPCMaxPassword);
  KeyContextOutput out;
  RPCMethodSteps steps = ContextStepsOf(&params, pMessage, pContext, &out.hContext);
  steps.Call = [&](const OV_INTERFACE* p) {
    const DWORD dwCode = p->OVCtxReadPrivateKeyBinary(out.hContext, ParamBytes(pKey), ParamLength(pKey),
                                                      ParamText(pPassword), &out.hKey, &out.owner);
    // The key block is the page's secret as much as the password.
    ov::SecureWipe(pKey->value.pbData, ParamLength(pKey));
    return dwCode;
  };
  out.Into(&steps, pMessage, pResult, m_pSettings, &m_KeyPreExpiration);
  return out.Finish(RunMethod(pMessage, pParams, pResult, steps));
}

DWORD OVSignRPC::OnCtxFreePrivateKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pKey = params.Object();
  void* hKey = nullptr;
  RPCMethodSteps steps = KeyContextStepsOf(&params, pMessage, pKey, &hKey);
  steps.Call = [&](const OV_INTERFACE* p) {
    p->OVCtxFreePrivateKey(hKey);
    RevokeHandle(pMessage, RPC_HANDLE_PRIVATE_KEY_CONTEXT, hKey);
    return DWORD(0);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCtxEnumOwnCertificates(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pKey = params.Object();
  const RPCParam* pIndex = params.Number();
  void* hKey = nullptr;
  OwnCertificateOutput out;
  RPCMethodSteps steps = KeyContextStepsOf(&params, pMessage, pKey, &hKey);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCtxEnumOwnCertificates(hKey, ParamNumber(pIndex), &out.pInfo, &out.pbData, &out.cbData);
  };
  out.Into(&steps, pMessage, pResult, &hKey);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCtxGetOwnCertificate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pKey = params.Object();
  const RPCParam* pKeyType = params.Number();
  const RPCParam* pKeyUsage = params.Number();
  void* hKey = nullptr;
  OwnCertificateOutput out;
  RPCMethodSteps steps = KeyContextStepsOf(&params, pMessage, pKey, &hKey);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCtxGetOwnCertificate(hKey, ParamNumber(pKeyType), ParamNumber(pKeyUsage), &out.pInfo, &out.pbData,
                                     &out.cbData);
  };
  out.Into(&steps, pMessage, pResult, &hKey);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCtxEnumPrivateKeyInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pKey = params.Object();
  const RPCParam* pIndex = params.Number();
  void* hKey = nullptr;
  DWORD dwCount = 0;
  char* pszKeyIDs = nullptr;
  // The library tells the entry's identifiers; its kind, usage and whether
  // they are vouched for come from the certificate the first one names.
  DWORD dwKeyType = 0, dwKeyUsage = 0;
  INT nTrusted = 0;
  RPCMethodSteps steps = KeyContextStepsOf(&params, pMessage, pKey, &hKey);
  steps.Call = [&](const OV_INTERFACE* p) {
    const DWORD dwCode = p->OVCtxEnumPrivateKeyInfo(hKey, ParamNumber(pIndex), nullptr, nullptr, &dwCount, &pszKeyIDs);
    if (dwCode != 0 || pszKeyIDs == nullptr || pszKeyIDs[0] == '\0')
      return dwCode;
    OrvelCertificateInfoEx* pInfo = nullptr;
    if (p->OVCtxGetCertificateFromPrivateKey(hKey, pszKeyIDs, &pInfo, nullptr, nullptr) == 0 && pInfo != nullptr) {
      dwKeyType = pInfo->publicKeyType;
      dwKeyUsage = pInfo->keyUsageType;
      nTrusted = 1;
      p->OVCtxFreeCertificateInfoEx(hKey, pInfo);
    }
    return DWORD(0);
  };
  steps.dwEndOfEnumeration = RPC_ENUM_NULL_RESULT;
  steps.bWriteUnderLock = TRUE;
  steps.Write = [&] { return WritePrivateKeyInfoEx(pMessage, dwKeyType, dwKeyUsage, pszKeyIDs, nTrusted, pResult); };
  steps.Free = [&](const OV_INTERFACE* p) {
    if (pszKeyIDs != nullptr)
      p->OVCtxFreeMemory(hKey, pszKeyIDs);
    pszKeyIDs = nullptr;
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCtxExportPrivateKeyPFXContainer(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pKey = params.Object();
  const RPCParam* pPassword = params.Secret(kRPCMaxPassword);
  const RPCParam* pOption = params.Boolean();
  const RPCParam* pKeyFlags = params.Flags();
  const RPCParam* pNames = params.Texts();
  void* hKey = nullptr;
  DWORD dwKeyFlag = 0;
  RPCBytesOutput out;
  RPCMethodSteps steps = KeyContextStepsOf(&params, pMessage, pKey, &hKey);
  steps.Admit = [&] { return CommonFlag(pKeyFlags, &dwKeyFlag); };
  // The key leaves the computer: the user is asked, and No is the default.
  steps.pszAction = kActionExportPFX;
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCtxExportPrivateKeyPFXContainer(hKey, ParamText(pPassword), pOption->value.dwValue,
                                                pKeyFlags->value.flags.dwCount, dwKeyFlag, ParamText(pNames),
                                                &out.pbData, &out.cbData);
  };
  steps.bWriteUnderLock = TRUE;
  steps.Write = [&] { return WriteByteArray(pMessage, out.pbData, out.cbData, pResult); };
  steps.Free = [&](const OV_INTERFACE* p) {
    if (out.pbData != nullptr) {
      ov::SecureWipe(out.pbData, out.cbData);
      p->OVCtxFreeMemory(hKey, out.pbData);
    }
    out.pbData = nullptr;
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}
