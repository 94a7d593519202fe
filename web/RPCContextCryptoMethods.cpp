// The methods that hash, sign, envelope, develop and make authentication
// data on the contexts a page holds. A key context's key is asked for as
// the library's own key is, but per context: the allowance is kept under
// the context's token, so another context, or the same key read again,
// asks again.
#include <cctype>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "OVSignRPC.h"
#include "RPCCertificateClasses.h"
#include "RPCClassObjects.h"
#include "RPCContextClasses.h"
#include "RPCResultClasses.h"
#include "RPCSigningSteps.h"

namespace {

// The context parameter of a method on a private-key context: resolved
// under the lock, numbered for the key question before it.
struct KeyContextParam {
  RPCParam* pParam = nullptr;
  void* hKey = nullptr;

  // Steps: the steps of the method's parameters with the context read
  // under the lock, asking dwAsk for the operation.
  RPCMethodSteps Steps(RPCMethodParams* pParams, JSONRPCMessage* pMessage, RPCKeyAsk dwAsk, DWORD dwOperation) {
    RPCMethodSteps steps = KeyContextStepsOf(pParams, pMessage, pParam, &hKey);
    steps.dwKeyAsk = dwAsk;
    steps.dwKeyOperation = dwOperation;
    steps.KeyNumber = [this, pMessage] { return PrivateKeyContextToken(pMessage, pParam->value.pObject); };
    return steps;
  }
};

// Bytes an export hands out on a context: the Base64 text of the result,
// given back through the context they came from.
struct ContextBytesOutput {
  void* const* phOwner = nullptr;
  BYTE* pbData = nullptr;
  ULONGLONG qwLength = 0;

  void Into(RPCMethodSteps* pSteps, void* const* phContext, IRPCItem* pResult) {
    phOwner = phContext;
    pSteps->Write = [this, pResult]() -> BOOL {
      return qwLength <= std::numeric_limits<DWORD>::max() &&
                     pResult->SetBinary(pbData, static_cast<DWORD>(qwLength))
                 ? TRUE
                 : FALSE;
    };
    pSteps->Free = [this](const OV_INTERFACE* pLibrary) {
      if (pbData != nullptr)
        pLibrary->OVCtxFreeMemory(*phOwner, pbData);
    };
  }
};

// A byte parameter's length as the 64-bit length the context exports take.
ULONGLONG Length64(const RPCParam* pParam) { return ParamLength(pParam); }

// A signing method on a key context: the context and the algorithm code
// first, the method's own parameters after them, and the signature the
// export hands out (none for the file forms) as the result.
struct KeySigningMethod {
  RPCMethodParams params;
  KeyContextParam key;
  const RPCParam* pAlgorithm = nullptr;
  ContextBytesOutput out;

  KeySigningMethod() {
    key.pParam = params.Object();
    pAlgorithm = params.Number64();
  }
  ULONGLONG Algorithm() const { return pAlgorithm->value.qwValue; }
  DWORD Run(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult, RPCKeyAsk dwAsk,
            const std::function<DWORD(const OV_INTERFACE*)>& call, BOOL bSignature = TRUE) {
    RPCMethodSteps steps = key.Steps(&params, pMessage, dwAsk, kRPCKeyUseSigning);
    steps.Call = call;
    if (bSignature)
      out.Into(&steps, &key.hKey, pResult);
    return pService->RunMethod(pMessage, pParams, pResult, steps);
  }
};

// The steps of a method on a hash context: the numbers' check, then the
// hash context read.
RPCMethodSteps HashContextSteps(RPCMethodParams* pParams, JSONRPCMessage* pMessage, const RPCParam* pHash,
                                void** phHash) {
  RPCMethodSteps steps = StepsOf(pParams);
  steps.Read = [pParams, pMessage, pHash, phHash] {
    return pParams->Fits() && ReadHashContext(pMessage, pHash->value.pObject, phHash) ? TRUE : FALSE;
  };
  return steps;
}

// The recipients of an envelope method with their lengths widened.
struct Recipients {
  const RPCParam* pParam = nullptr;
  std::vector<ULONGLONG> lengths;

  void Widen() {
    lengths.assign(pParam->value.blocks.pcbData, pParam->value.blocks.pcbData + pParam->value.blocks.dwCount);
  }
  ULONGLONG Count() const { return pParam->value.blocks.dwCount; }
  const BYTE* const* Certificates() const { return pParam->value.blocks.ppbData; }
  const ULONGLONG* Lengths() const { return lengths.data(); }
};

// RunEnvelop: the envelope methods. They all take the key context, the
// recipients, the recipient type, signData, the certificate flag and then
// the data or the file and the envelope file. The context's key signs when
// signData is set and, but for the dynamic-key forms, agrees the content
// key: each asked once per context.
enum EnvelopeForm : DWORD { kEnvelopeData = 0, kEnvelopeFile = 1, kDynamicKey = 2 };

DWORD RunEnvelop(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult, DWORD dwForm) {
  const BOOL bFile = (dwForm & kEnvelopeFile) != 0 ? TRUE : FALSE;
  const BOOL bDynamic = (dwForm & kDynamicKey) != 0 ? TRUE : FALSE;
  RPCMethodParams params;
  KeyContextParam key;
  key.pParam = params.Object();
  Recipients recipients;
  recipients.pParam = params.ByteArrays();
  const RPCParam* pType = params.Number64();
  const RPCParam* pSign = params.Boolean();
  const RPCParam* pAppend = params.Boolean();
  const RPCParam* pData = bFile ? nullptr : params.Bytes();
  const RPCParam* pFile = bFile ? params.Path() : nullptr;
  const RPCParam* pOutput = bFile ? params.Path() : nullptr;
  ContextBytesOutput out;
  RPCMethodSteps steps = key.Steps(&params, pMessage, RPC_KEY_ASK_ONCE, kRPCKeyUseSigning);
  steps.KeyOperations = [pSign, bDynamic] {
    return (pSign->value.dwValue != 0 ? 1u << kRPCKeyUseSigning : 0u) | (bDynamic ? 0u : 1u << kRPCKeyUseEncryption);
  };
  steps.Admit = [&recipients] {
    recipients.Widen();
    return TRUE;
  };
  steps.Call = [&](const OV_INTERFACE* p) -> DWORD {
    const ULONGLONG qwType = pType->value.qwValue;
    const DWORD bSign = pSign->value.dwValue, bAppend = pAppend->value.dwValue;
    if (bFile)
      return (bDynamic ? p->OVCtxEnvelopFileWithDynamicKey : p->OVCtxEnvelopFile)(
          key.hKey, recipients.Count(), recipients.Certificates(), recipients.Lengths(), qwType, bSign, bAppend,
          ParamText(pFile), ParamText(pOutput));
    return (bDynamic ? p->OVCtxEnvelopDataWithDynamicKey : p->OVCtxEnvelopData)(
        key.hKey, recipients.Count(), recipients.Certificates(), recipients.Lengths(), qwType, bSign, bAppend,
        ParamBytes(pData), Length64(pData), &out.pbData, &out.qwLength);
  };
  if (!bFile)
    out.Into(&steps, &key.hKey, pResult);
  return pService->RunMethod(pMessage, pParams, pResult, steps);
}

// OriginHost: the host of an Origin ("scheme://host[:port]"), without the
// brackets of an IPv6 literal; empty when there is none.
std::string OriginHost(const char* pszOrigin) {
  if (pszOrigin == nullptr)
    return "";
  const char* pszHost = strstr(pszOrigin, "://");
  if (pszHost == nullptr)
    return "";
  pszHost += 3;
  if (*pszHost == '[') {
    const char* pszEnd = strchr(pszHost, ']');
    return pszEnd != nullptr ? std::string(pszHost + 1, pszEnd) : "";
  }
  const size_t cchHost = strcspn(pszHost, ":/?#");
  return std::string(pszHost, cchHost);
}

BOOL SameHost(const std::string& a, const char* pszB) {
  if (pszB == nullptr || a.empty() || a.size() != strlen(pszB))
    return FALSE;
  for (size_t i = 0; i < a.size(); ++i)
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(pszB[i])))
      return FALSE;
  return TRUE;
}

// The server certificate of an authentication: a national key that agrees
// keys, whose DNS name is the host of the page asking.
constexpr DWORD kNationalKey = 1;
constexpr DWORD kKeyAgreement = 0x10;

BOOL IsServerOfOrigin(const OrvelCertificateInfoEx* pInfo, const char* pszOrigin) {
  return pInfo != nullptr && pInfo->publicKeyType == kNationalKey && (pInfo->keyUsageType & kKeyAgreement) != 0 &&
                 pInfo->subjDNS != nullptr && pInfo->subjDNS[0] != '\0' && SameHost(OriginHost(pszOrigin), pInfo->subjDNS)
             ? TRUE
             : FALSE;
}

}  // namespace

DWORD OVSignRPC::OnCtxHashBegin(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  RPCParam* pContext = params.Object();
  const RPCParam* pKind = params.Number();
  const RPCParam* pParameters = params.Bytes(TRUE);
  void* hContext = nullptr;
  void* hHash = nullptr;
  BOOL bWritten = FALSE;
  RPCMethodSteps steps = ContextStepsOf(&params, pMessage, pContext, &hContext);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCtxHashDataBegin(hContext, ParamNumber(pKind), ParamBytes(pParameters), ParamLength(pParameters),
                                 &hHash);
  };
  steps.bWriteUnderLock = TRUE;
  steps.Write = [&] { return bWritten = WriteHashContext(pMessage, hHash, pResult); };
  // A hash context the page never got is the service's to end.
  steps.Free = [&](const OV_INTERFACE* p) {
    if (!bWritten && hHash != nullptr)
      p->OVCtxFreeHash(hHash);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCtxHashContinue(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  RPCParam* pHash = params.Object();
  const RPCParam* pData = params.Bytes();
  void* hHash = nullptr;
  RPCMethodSteps steps = HashContextSteps(&params, pMessage, pHash, &hHash);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCtxHashDataContinue(hHash, ParamBytes(pData), ParamLength(pData));
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCtxHashEnd(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  RPCParam* pHash = params.Object();
  void* hHash = nullptr;
  BYTE* pbValue = nullptr;
  DWORD cbValue = 0;
  RPCMethodSteps steps = HashContextSteps(&params, pMessage, pHash, &hHash);
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVCtxHashDataEnd(hHash, &pbValue, &cbValue); };
  steps.Write = [&] { return pResult->SetBinary(pbValue, cbValue); };
  steps.Free = [&](const OV_INTERFACE* p) {
    if (pbValue != nullptr)
      p->OVCtxFreeMemory(hHash, pbValue);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCtxHashFree(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  RPCParam* pHash = params.Object();
  void* hHash = nullptr;
  RPCMethodSteps steps = HashContextSteps(&params, pMessage, pHash, &hHash);
  steps.Call = [&](const OV_INTERFACE* p) {
    p->OVCtxFreeHash(hHash);
    RevokeHandle(pMessage, RPC_HANDLE_HASH_CONTEXT, hHash);
    return DWORD(0);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCtxGetSignerInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  RPCParam* pContext = params.Object();
  const RPCParam* pIndex = params.Number();
  const RPCParam* pSign = params.Binary();
  void* hContext = nullptr;
  OrvelCertificateInfoEx* pInfo = nullptr;
  BYTE* pbCertificate = nullptr;
  DWORD cbCertificate = 0;
  RPCMethodSteps steps = ContextStepsOf(&params, pMessage, pContext, &hContext);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCtxGetSignerInfo(hContext, ParamNumber(pIndex), ParamBytes(pSign), Length64(pSign), &pInfo,
                                 &pbCertificate, &cbCertificate);
  };
  steps.dwEndOfEnumeration = RPC_ENUM_NULL_RESULT;
  steps.Write = [&] {
    return pInfo != nullptr &&
           WriteCertificate(pMessage, pInfo, pbCertificate, cbCertificate, GetStringEncoding(), pResult);
  };
  steps.Free = [&](const OV_INTERFACE* p) {
    if (pInfo != nullptr)
      p->OVCtxFreeCertificateInfoEx(hContext, pInfo);
    if (pbCertificate != nullptr)
      p->OVCtxFreeMemory(hContext, pbCertificate);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// A page-chosen hash or value is asked for at every call, the key's
// signature over data and files once per context.
DWORD OVSignRPC::OnCtxSignHash(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  KeySigningMethod m;
  const RPCParam* pHash = m.params.Binary();
  const RPCParam* pAppend = m.params.Boolean();
  return m.Run(this, pMessage, pParams, pResult, RPC_KEY_ASK_EVERY_CALL, [&](const OV_INTERFACE* p) {
    return p->OVCtxSignHashValue(m.key.hKey, m.Algorithm(), ParamBytes(pHash), Length64(pHash), pAppend->value.dwValue,
                                 &m.out.pbData, &m.out.qwLength);
  });
}

DWORD OVSignRPC::OnCtxSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  KeySigningMethod m;
  const RPCParam* pData = m.params.Bytes();
  const RPCParam* pExternal = m.params.Boolean();
  const RPCParam* pAppend = m.params.Boolean();
  return m.Run(this, pMessage, pParams, pResult, RPC_KEY_ASK_ONCE, [&](const OV_INTERFACE* p) {
    return p->OVCtxSignData(m.key.hKey, m.Algorithm(), ParamBytes(pData), Length64(pData), pExternal->value.dwValue,
                            pAppend->value.dwValue, &m.out.pbData, &m.out.qwLength);
  });
}

DWORD OVSignRPC::OnCtxSignFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  KeySigningMethod m;
  const RPCParam* pFile = m.params.Path();
  const RPCParam* pExternal = m.params.Boolean();
  const RPCParam* pAppend = m.params.Boolean();
  const RPCParam* pSignFile = m.params.Path();
  return m.Run(
      this, pMessage, pParams, pResult, RPC_KEY_ASK_ONCE,
      [&](const OV_INTERFACE* p) {
        return p->OVCtxSignFile(m.key.hKey, m.Algorithm(), ParamText(pFile), pExternal->value.dwValue,
                                pAppend->value.dwValue, ParamText(pSignFile));
      },
      FALSE);
}

DWORD OVSignRPC::OnCtxAppendSignHash(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  KeySigningMethod m;
  const RPCParam* pHash = m.params.Binary();
  const RPCParam* pPrevious = m.params.Binary();
  const RPCParam* pAppend = m.params.Boolean();
  return m.Run(this, pMessage, pParams, pResult, RPC_KEY_ASK_EVERY_CALL, [&](const OV_INTERFACE* p) {
    return p->OVCtxAppendSignHashValue(m.key.hKey, m.Algorithm(), ParamBytes(pHash), Length64(pHash),
                                       ParamBytes(pPrevious), Length64(pPrevious), pAppend->value.dwValue,
                                       &m.out.pbData, &m.out.qwLength);
  });
}

DWORD OVSignRPC::OnCtxAppendSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  KeySigningMethod m;
  const RPCParam* pData = m.params.Bytes(TRUE);
  const RPCParam* pPrevious = m.params.Binary();
  const RPCParam* pAppend = m.params.Boolean();
  return m.Run(this, pMessage, pParams, pResult, RPC_KEY_ASK_ONCE, [&](const OV_INTERFACE* p) {
    return p->OVCtxAppendSign(m.key.hKey, m.Algorithm(), ParamBytes(pData), Length64(pData), ParamBytes(pPrevious),
                              Length64(pPrevious), pAppend->value.dwValue, &m.out.pbData, &m.out.qwLength);
  });
}

DWORD OVSignRPC::OnCtxAppendSignFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  KeySigningMethod m;
  const RPCParam* pDataFile = m.params.Path(TRUE);
  const RPCParam* pPreviousFile = m.params.Path();
  const RPCParam* pAppend = m.params.Boolean();
  const RPCParam* pSignFile = m.params.Path();
  return m.Run(
      this, pMessage, pParams, pResult, RPC_KEY_ASK_ONCE,
      [&](const OV_INTERFACE* p) {
        return p->OVCtxAppendSignFile(m.key.hKey, m.Algorithm(), ParamText(pDataFile), ParamText(pPreviousFile),
                                      pAppend->value.dwValue, ParamText(pSignFile));
      },
      FALSE);
}

DWORD OVSignRPC::OnCtxGetSignValue(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  KeySigningMethod m;
  const RPCParam* pHash = m.params.Binary();
  return m.Run(this, pMessage, pParams, pResult, RPC_KEY_ASK_EVERY_CALL, [&](const OV_INTERFACE* p) {
    return p->OVCtxGetSignValue(m.key.hKey, m.Algorithm(), ParamBytes(pHash), Length64(pHash), &m.out.pbData,
                                &m.out.qwLength);
  });
}

DWORD OVSignRPC::OnCtxCreateSignerEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  KeySigningMethod m;
  const RPCParam* pHash = m.params.Binary();
  const RPCParam* pNoContentTime = m.params.Boolean();
  const RPCParam* pSignType = m.params.Number();
  return m.Run(this, pMessage, pParams, pResult, RPC_KEY_ASK_EVERY_CALL, [&](const OV_INTERFACE* p) {
    return p->OVCtxCreateSignerEx(m.key.hKey, m.Algorithm(), ParamBytes(pHash), Length64(pHash),
                                  pNoContentTime->value.dwValue, ParamNumber(pSignType), &m.out.pbData,
                                  &m.out.qwLength);
  });
}

DWORD OVSignRPC::OnCtxEnvelop(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunEnvelop(this, pMessage, pParams, pResult, kEnvelopeData);
}

DWORD OVSignRPC::OnCtxEnvelopFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunEnvelop(this, pMessage, pParams, pResult, kEnvelopeFile);
}

DWORD OVSignRPC::OnCtxEnvelopWithDynamicKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunEnvelop(this, pMessage, pParams, pResult, kEnvelopeData | kDynamicKey);
}

DWORD OVSignRPC::OnCtxEnvelopFileWithDynamicKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunEnvelop(this, pMessage, pParams, pResult, kEnvelopeFile | kDynamicKey);
}

DWORD OVSignRPC::OnCtxDevelop(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  KeyContextParam key;
  key.pParam = params.Object();
  const RPCParam* pEnvelope = params.Text();
  const RPCParam* pSender = params.Bytes(TRUE);
  const RPCParam* pShow = params.Show();
  RPCDevelopedOutput out;
  RPCMethodSteps steps = key.Steps(&params, pMessage, RPC_KEY_ASK_EVERY_CALL, kRPCKeyUseEnveloping);
  // Opening data with the key: asked at every call.
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCtxDevelopData(key.hKey, ParamText(pEnvelope), nullptr, 0, ParamBytes(pSender), Length64(pSender),
                               &out.pbData, &out.qwLength, &out.info);
  };
  out.Into(&steps, pMessage, pShow, FALSE, pResult, &key.hKey);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCtxDevelopFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  KeyContextParam key;
  key.pParam = params.Object();
  const RPCParam* pEnvelopeFile = params.Path();
  const RPCParam* pSender = params.Bytes(TRUE);
  const RPCParam* pFile = params.Path();
  const RPCParam* pShow = params.Show();
  RPCDevelopedOutput out;
  RPCMethodSteps steps = key.Steps(&params, pMessage, RPC_KEY_ASK_EVERY_CALL, kRPCKeyUseEnveloping);
  // The output file is asked for before the envelope.
  static const DWORD kPathOrder[] = {3, 1};
  steps.pdwPathOrder = kPathOrder;
  steps.dwPathOrderCount = 2;
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCtxDevelopFile(key.hKey, ParamText(pEnvelopeFile), ParamBytes(pSender), Length64(pSender),
                               ParamText(pFile), &out.info);
  };
  out.Into(&steps, pMessage, pShow, TRUE, pResult, &key.hKey);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCtxCreateAuthData(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  KeyContextParam key;
  key.pParam = params.Object();
  const RPCParam* pCertificate = params.Bytes();
  const RPCParam* pChallenge = params.Bytes();
  ContextBytesOutput out;
  RPCMethodSteps steps = key.Steps(&params, pMessage, RPC_KEY_ASK_EVERY_CALL, kRPCKeyUseAuthentication);
  // The key answers for the page's own site only: the certificate names
  // it, and the question shows the Origin the request came from.
  DWORD dwParsed = 0;
  steps.Admit = [&]() -> BOOL {
    LibraryScope library(this);
    if (library.Get() == nullptr) {
      dwParsed = OV_ERROR_NOT_INITIALIZED;
      return FALSE;
    }
    OrvelCertificateInfoEx* pInfo = nullptr;
    dwParsed = library->OVParseCertificateEx(ParamBytes(pCertificate), ParamLength(pCertificate), &pInfo);
    const BOOL bServer = dwParsed == 0 && IsServerOfOrigin(pInfo, pMessage->GetOrigin());
    if (pInfo != nullptr)
      library->OVFreeCertificateInfoEx(pInfo);
    return bServer;
  };
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCtxCreateAuthData(key.hKey, ParamBytes(pCertificate), Length64(pCertificate), ParamBytes(pChallenge),
                                  Length64(pChallenge), &out.pbData, &out.qwLength);
  };
  out.Into(&steps, &key.hKey, pResult);
  const DWORD dwCode = RunMethod(pMessage, pParams, pResult, steps);
  return dwParsed != 0 ? dwParsed : dwCode;
}
