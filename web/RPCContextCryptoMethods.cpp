// The methods that hash, sign, envelope, develop and make authentication
// data on the contexts a page holds. A key context's key is asked for as
// the library's own key is, but per context: the allowance is kept under
// the context's token, so another context, or the same key read again,
// asks again.
#include <cctype>
#include <cstring>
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
  // Set by the handler from params.Object(). At that point the page's array has not been read, so
  // the value behind it is looked at inside the steps and not before.
  RPCParam* pParam = nullptr;
  // Null until the Read step has run; the Call step uses it after that.
  void* hKey = nullptr;

  // Into makes the steps read the context (after the numbers' check) and
  // ask dwAsk for the operation.
  void Into(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage, RPCMethodParams* pParams, RPCKeyAsk dwAsk,
            DWORD dwOperation) {
    pSteps->dwKeyAsk = dwAsk;
    pSteps->dwKeyOperation = dwOperation;
    // The steps keep a pointer to this object, so it must stay where it is until RunMethod
    // returns. The handlers keep it as a local beside the steps.
    pSteps->KeyNumber = [this, pMessage] { return PrivateKeyContextToken(pMessage, pParam->value.pObject); };
    pSteps->Read = [this, pMessage, pParams] {
      // The context is resolved a second time instead of being kept from KeyNumber: it may have
      // been freed while the question was open, and then this read fails and the operation does
      // not run. Fits() comes first, so the context is not looked up when the numbers are refused.
      return pParams->Fits() && ReadPrivateKeyContext(pMessage, pParam->value.pObject, &hKey) ? TRUE : FALSE;
    };
  }
};

// Bytes an export hands out on a context: the Base64 text of the result,
// given back through the context they came from.
struct ContextBytesOutput {
  // A pointer to the handler's variable, not the handle itself: when Into is called the context
  // has not been read and the handle is still null. Free looks through it later.
  void* const* phOwner = nullptr;
  BYTE* pbData = nullptr;
  // Filled by the Call step together with pbData.
  ULONGLONG qwLength = 0;

  // Call it just for a method whose export hands back bytes; it takes over the Write and Free
  // steps. As in KeyContextParam, the steps point into this object, which has to outlive the run.
  void Into(RPCMethodSteps* pSteps, void* const* phContext, IRPCItem* pResult) {
    phOwner = phContext;
    // SetBinary takes a 32-bit length, so a longer result is refused instead of cut: 4294967296
    // bytes would otherwise be written as 0.
    pSteps->Write = [this, pResult]() -> BOOL {
      return qwLength <= std::numeric_limits<DWORD>::max() &&
                     pResult->SetBinary(pbData, static_cast<DWORD>(qwLength))
                 ? TRUE
                 : FALSE;
    };
    // The null test covers a call that failed before it gave out memory. The memory goes back
    // through the context that made it, so that context must still be alive here.
    pSteps->Free = [this](const OV_INTERFACE* pLibrary) {
      if (pbData != nullptr)
        pLibrary->OVCtxFreeMemory(*phOwner, pbData);
    };
  }
};

// A byte parameter's length as the 64-bit length the context exports take.
ULONGLONG Length64(const RPCParam* pParam) { return ParamLength(pParam); }

// The steps of a method on a library or hash context: the numbers' check,
// then the context read by pRead.
template <typename ReadFn>
RPCMethodSteps ContextSteps(RPCMethodParams* pParams, JSONRPCMessage* pMessage, RPCParam* pObject, void** phContext,
                            ReadFn read) {
  // The steps are returned by value, so the lambda captures copies of the pointers and of read,
  // not references to this function's parameters. What the pointers lead to belongs to the
  // handler.
  RPCMethodSteps steps;
  pParams->Into(&steps);
  // Set after params.Into, so this is the Read that stands. No key question is set up here, since
  // these methods work on a library or hash context and not on a private key.
  steps.Read = [pParams, pMessage, pObject, phContext, read] {
    return pParams->Fits() && read(pMessage, pObject->value.pObject, phContext) ? TRUE : FALSE;
  };
  return steps;
}

// The recipients of an envelope method with their lengths widened.
struct Recipients {
  const RPCParam* pParam = nullptr;
  // Holds the memory Lengths() points to, so it must not change between Widen and the end of the
  // export's call.
  std::vector<ULONGLONG> lengths;

  // The page's blocks carry 32-bit lengths and the context exports want an array of 64-bit ones.
  // Passing the first as the second would join two neighbouring lengths into one number, so each
  // is copied: {900, 1200} becomes two ULONGLONGs. It has to run after the parameters have been
  // read; no recipients give an empty vector.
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

// dwForm is two independent bits: 0 is data, 1 a file, 2 data with a dynamic key and 3 a file with
// a dynamic key. They choose one of four exports, while the parameters, the question and the steps
// are set up once for all four.
DWORD RunEnvelop(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult, DWORD dwForm) {
  const BOOL bFile = (dwForm & kEnvelopeFile) != 0 ? TRUE : FALSE;
  const BOOL bDynamic = (dwForm & kDynamicKey) != 0 ? TRUE : FALSE;
  RPCMethodParams params;
  KeyContextParam key;
  // The parameters are declared in the order the page sends them. Moving one of these declarations
  // changes which argument each pointer stands for.
  key.pParam = params.Object();
  Recipients recipients;
  recipients.pParam = params.ByteArrays();
  const RPCParam* pType = params.Number64();
  const RPCParam* pSign = params.Boolean();
  const RPCParam* pAppend = params.Boolean();
  // Of these three, the data form has pData and the file form has pFile and pOutput; the others
  // are null, so the Call step must look at bFile before it uses them.
  const RPCParam* pData = bFile ? nullptr : params.Bytes();
  const RPCParam* pFile = bFile ? params.Path() : nullptr;
  const RPCParam* pOutput = bFile ? params.Path() : nullptr;
  ContextBytesOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  key.Into(&steps, pMessage, &params, RPC_KEY_ASK_ONCE, kRPCKeyUseSigning);
  // One bit for each use of the key, worked out when the page's signData is known. With signData
  // set and no dynamic key both bits are set; with signData clear and a dynamic key the mask is 0.
  steps.KeyOperations = [pSign, bDynamic] {
    return (pSign->value.dwValue != 0 ? 1u << kRPCKeyUseSigning : 0u) | (bDynamic ? 0u : 1u << kRPCKeyUseEncryption);
  };
  // Refuses nothing. The step serves to widen the lengths once the blocks have been read and
  // before Call needs them.
  steps.Admit = [&recipients] {
    recipients.Widen();
    return TRUE;
  };
  // Captures the locals by reference, which holds because RunMethod is called before this function
  // returns.
  steps.Call = [&](const OV_INTERFACE* p) -> DWORD {
    const ULONGLONG qwType = pType->value.qwValue;
    const DWORD bSign = pSign->value.dwValue, bAppend = pAppend->value.dwValue;
    // Read here and not at the top of the function, where the parameters are declared but have no
    // values yet.
    if (bFile)
      return (bDynamic ? p->OVCtxEnvelopFileWithDynamicKey : p->OVCtxEnvelopFile)(
          key.hKey, recipients.Count(), recipients.Certificates(), recipients.Lengths(), qwType, bSign, bAppend,
          ParamText(pFile), ParamText(pOutput));
    // The two exports take the same arguments, so the choice is made on the function pointer and
    // the argument list is written once.
    return (bDynamic ? p->OVCtxEnvelopDataWithDynamicKey : p->OVCtxEnvelopData)(
        key.hKey, recipients.Count(), recipients.Certificates(), recipients.Lengths(), qwType, bSign, bAppend,
        ParamBytes(pData), Length64(pData), &out.pbData, &out.qwLength);
  };
  // The file form leaves its envelope in pOutput and has no bytes to answer or free, so out is not
  // connected to the steps.
  if (!bFile)
    out.Into(&steps, &key.hKey, pResult);
  return pService->RunMethod(pMessage, pParams, pResult, steps);
}

// What a develop method got back, answered by show: null the sender info
// (with the content for data), otherwise the content alone for data and
// nothing for a file, and for true the sender shown once that is written.
struct ContextDeveloped {
  // As in ContextBytesOutput, a pointer to the handle because the handle is not known yet when
  // Into runs.
  void* const* phKey = nullptr;
  BYTE* pbData = nullptr;
  ULONGLONG qwLength = 0;
  // Starts as zeros because Free hands it to the library whatever became of the call.
  OrvelSenderInfo info = {};
  // Carries the decision from Write to Free, where the sender is shown.
  BOOL bShow = FALSE;

  void Into(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage, void* const* phContext, const RPCParam* pShow,
            BOOL bFile, IRPCItem* pResult) {
    phKey = phContext;
    pSteps->Write = [this, pMessage, pShow, bFile, pResult]() -> BOOL {
      // For a file the length was never set and is 0, so this test does not stop it.
      if (qwLength > std::numeric_limits<DWORD>::max())
        return FALSE;
      const DWORD cbData = static_cast<DWORD>(qwLength);
      // Null and false are different answers: null is seen in bIsNull and gives the sender info,
      // false is seen in dwValue and gives the content without it.
      if (pShow->bIsNull)
        return WriteSenderInfo(pMessage, &info, bFile ? nullptr : pbData, bFile ? 0 : cbData, pResult);
      // For a file the left side is already true, so WriteByteArray is not called and pResult
      // stays untouched.
      const BOOL bWritten = bFile || WriteByteArray(pMessage, pbData, cbData, pResult);
      // If the content could not be written, the sender is not shown either.
      bShow = bWritten && pShow->value.dwValue != 0;
      return bWritten;
    };
    // The order matters: showing the sender reads info, so it comes before the call that frees
    // what info holds. The content has its own null test, while the sender info is given back each
    // time.
    pSteps->Free = [this](const OV_INTERFACE* pLibrary) {
      if (bShow)
        pLibrary->OVShowSenderInfo(&info);
      if (pbData != nullptr)
        pLibrary->OVCtxFreeMemory(*phKey, pbData);
      pLibrary->OVCtxFreeSenderInfo(*phKey, &info);
    };
  }
};

// OriginHost: the host of an Origin ("scheme://host[:port]"), without the
// brackets of an IPv6 literal; empty when there is none.
std::string OriginHost(const char* pszOrigin) {
  // A request without an Origin gives the empty host, which SameHost refuses.
  if (pszOrigin == nullptr)
    return "";
  const char* pszHost = strstr(pszOrigin, "://");
  // Also the way out for the Origin "null", which browsers send for a page without a site of its
  // own.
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
  // tolower is undefined for negative values, which a char above 127 can be, hence the casts to
  // unsigned char.
  for (size_t i = 0; i < a.size(); ++i)
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(pszB[i])))
      return FALSE;
  return TRUE;
}

// The server certificate of an authentication: a national key that agrees
// keys, whose DNS name is the host of the page asking.
constexpr DWORD kNationalKey = 1;
// One bit of a mask, so it is tested with & and a certificate may have other uses beside it;
// kNationalKey is a plain value and is compared for equality.
constexpr DWORD kKeyAgreement = 0x10;

// The tests run left to right and guard one another: the record before its fields, and the DNS
// name before it is compared. A certificate without a DNS name therefore belongs to no page.
BOOL IsServerOfOrigin(const OrvelCertificateInfoEx* pInfo, const char* pszOrigin) {
  return pInfo != nullptr && pInfo->publicKeyType == kNationalKey && (pInfo->keyUsageType & kKeyAgreement) != 0 &&
                 pInfo->subjDNS != nullptr && pInfo->subjDNS[0] != '\0' && SameHost(OriginHost(pszOrigin), pInfo->subjDNS)
             ? TRUE
             : FALSE;
}

}  // namespace

// Starts a hash on a library context and answers a new hash context, which the page passes to
// OnCtxHashContinue, OnCtxHashEnd and finally OnCtxHashFree.
DWORD OVSignRPC::OnCtxHashBegin(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  RPCParam* pContext = params.Object();
  const RPCParam* pKind = params.Number();
  const RPCParam* pParameters = params.Bytes(TRUE);
  void* hContext = nullptr;
  void* hHash = nullptr;
  // Shared by Write and Free: it tells whether the page received the context or it still has to be
  // ended here.
  BOOL bWritten = FALSE;
  RPCMethodSteps steps = ContextSteps(&params, pMessage, pContext, &hContext, &ReadContext);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCtxHashDataBegin(hContext, ParamNumber(pKind), ParamBytes(pParameters), ParamLength(pParameters),
                                 &hHash);
  };
  // Writing here enters a live handle in the session's registry instead of just copying bytes, so
  // it is done while the lock is still held.
  steps.bWriteUnderLock = TRUE;
  // The single = is meant: the outcome is returned to the steps and kept for Free.
  steps.Write = [&] { return bWritten = WriteHashContext(pMessage, hHash, pResult); };
  // A hash context the page never got is the service's to end.
  steps.Free = [&](const OV_INTERFACE* p) {
    if (!bWritten && hHash != nullptr)
      p->OVCtxFreeHash(hHash);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Feeds one more block into the hash. The context is changed in place, so there is nothing to
// write back, and the page goes on with the same token.
DWORD OVSignRPC::OnCtxHashContinue(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  RPCParam* pHash = params.Object();
  const RPCParam* pData = params.Bytes();
  void* hHash = nullptr;
  RPCMethodSteps steps = ContextSteps(&params, pMessage, pHash, &hHash, &ReadHashContext);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCtxHashDataContinue(hHash, ParamBytes(pData), ParamLength(pData));
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Takes the hash value out of the context. Nothing here frees the context or revokes its token;
// that is left to OnCtxHashFree.
DWORD OVSignRPC::OnCtxHashEnd(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  RPCParam* pHash = params.Object();
  void* hHash = nullptr;
  BYTE* pbValue = nullptr;
  DWORD cbValue = 0;
  RPCMethodSteps steps = ContextSteps(&params, pMessage, pHash, &hHash, &ReadHashContext);
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVCtxHashDataEnd(hHash, &pbValue, &cbValue); };
  // The length is already 32 bits here, so the range test of ContextBytesOutput is not needed.
  steps.Write = [&] { return pResult->SetBinary(pbValue, cbValue); };
  // The value is given back through hHash, which works because the context is still alive after
  // OVCtxHashDataEnd.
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
  RPCMethodSteps steps = ContextSteps(&params, pMessage, pHash, &hHash, &ReadHashContext);
  // Freeing and revoking sit in the same step, so a request that waits for the lock finds the
  // token already gone and fails in its Read step. A second free of the same context fails there
  // too.
  steps.Call = [&](const OV_INTERFACE* p) {
    p->OVCtxFreeHash(hHash);
    RevokeHandle(pMessage, RPC_HANDLE_HASH_CONTEXT, hHash);
    // Freeing reports no code of its own here, so the step answers 0, typed as the DWORD that Call
    // returns.
    return DWORD(0);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Answers the certificate of one signer, chosen by index, from a signature the page sends. It
// needs a library context but no private key, so no key question is set up.
DWORD OVSignRPC::OnCtxGetSignerInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  RPCParam* pContext = params.Object();
  const RPCParam* pIndex = params.Number();
  const RPCParam* pSign = params.Binary();
  void* hContext = nullptr;
  OrvelCertificateInfoEx* pInfo = nullptr;
  BYTE* pbCertificate = nullptr;
  DWORD cbCertificate = 0;
  RPCMethodSteps steps = ContextSteps(&params, pMessage, pContext, &hContext, &ReadContext);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCtxGetSignerInfo(hContext, ParamNumber(pIndex), ParamBytes(pSign), Length64(pSign), &pInfo,
                                 &pbCertificate, &cbCertificate);
  };
  steps.dwEndOfEnumeration = RPC_ENUM_NULL_RESULT;
  // Success without a certificate record is treated as a failed write, because WriteCertificate is
  // given the record to work from.
  steps.Write = [&] {
    return pInfo != nullptr &&
           WriteCertificate(pMessage, pInfo, pbCertificate, cbCertificate, GetStringEncoding(), pResult);
  };
  // The record and the certificate bytes are separate pieces of memory with different exports to
  // free them. Each is tested alone, since a failed call may have given one without the other.
  steps.Free = [&](const OV_INTERFACE* p) {
    if (pInfo != nullptr)
      p->OVCtxFreeCertificateInfoEx(hContext, pInfo);
    if (pbCertificate != nullptr)
      p->OVCtxFreeMemory(hContext, pbCertificate);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCtxSignHash(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  KeyContextParam key;
  key.pParam = params.Object();
  const RPCParam* pAlgorithm = params.Number64();
  const RPCParam* pHash = params.Binary();
  const RPCParam* pAppend = params.Boolean();
  ContextBytesOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  // A hash the page chose: asked at every call.
  key.Into(&steps, pMessage, &params, RPC_KEY_ASK_EVERY_CALL, kRPCKeyUseSigning);
  // Algorithms are declared with Number64 and read from qwValue, flags with Boolean and read from
  // dwValue; a declaration and the field it is read from have to be changed together.
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCtxSignHashValue(key.hKey, pAlgorithm->value.qwValue, ParamBytes(pHash), Length64(pHash),
                                 pAppend->value.dwValue, &out.pbData, &out.qwLength);
  };
  out.Into(&steps, &key.hKey, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Signs data that comes with the request. Unlike the hash methods it asks once per context: a
// second call with the same context token is covered by the first answer, while the same key read
// again has a new token and is asked for again.
DWORD OVSignRPC::OnCtxSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  KeyContextParam key;
  key.pParam = params.Object();
  const RPCParam* pAlgorithm = params.Number64();
  const RPCParam* pData = params.Bytes();
  const RPCParam* pExternal = params.Boolean();
  const RPCParam* pAppend = params.Boolean();
  ContextBytesOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  // Comes after params.Into, so the Read step set here, which resolves the key context, is the one
  // that stands.
  key.Into(&steps, pMessage, &params, RPC_KEY_ASK_ONCE, kRPCKeyUseSigning);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCtxSignData(key.hKey, pAlgorithm->value.qwValue, ParamBytes(pData), Length64(pData),
                            pExternal->value.dwValue, pAppend->value.dwValue, &out.pbData, &out.qwLength);
  };
  out.Into(&steps, &key.hKey, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// The signature goes to the file named last, so there are no Write and Free steps and the page
// learns the outcome from the code alone.
DWORD OVSignRPC::OnCtxSignFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  KeyContextParam key;
  key.pParam = params.Object();
  const RPCParam* pAlgorithm = params.Number64();
  const RPCParam* pFile = params.Path();
  const RPCParam* pExternal = params.Boolean();
  const RPCParam* pAppend = params.Boolean();
  const RPCParam* pSignFile = params.Path();
  RPCMethodSteps steps;
  params.Into(&steps);
  key.Into(&steps, pMessage, &params, RPC_KEY_ASK_ONCE, kRPCKeyUseSigning);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCtxSignFile(key.hKey, pAlgorithm->value.qwValue, ParamText(pFile), pExternal->value.dwValue,
                            pAppend->value.dwValue, ParamText(pSignFile));
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Adds a signature over a hash to an existing one. The page sends a hash and not the data behind
// it, so the question comes at every call, as in OnCtxSignHash.
DWORD OVSignRPC::OnCtxAppendSignHash(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  KeyContextParam key;
  key.pParam = params.Object();
  const RPCParam* pAlgorithm = params.Number64();
  const RPCParam* pHash = params.Binary();
  const RPCParam* pPrevious = params.Binary();
  const RPCParam* pAppend = params.Boolean();
  ContextBytesOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  key.Into(&steps, pMessage, &params, RPC_KEY_ASK_EVERY_CALL, kRPCKeyUseSigning);
  // Hash and previous signature each go with their own length. The result arrives in new library
  // memory, so the previous signature is not extended in place.
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCtxAppendSignHashValue(key.hKey, pAlgorithm->value.qwValue, ParamBytes(pHash), Length64(pHash),
                                       ParamBytes(pPrevious), Length64(pPrevious), pAppend->value.dwValue,
                                       &out.pbData, &out.qwLength);
  };
  out.Into(&steps, &key.hKey, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// The counterpart of OnCtxAppendSignHash for data: the data travels with the request, and the key
// is asked for once per context.
DWORD OVSignRPC::OnCtxAppendSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  KeyContextParam key;
  key.pParam = params.Object();
  const RPCParam* pAlgorithm = params.Number64();
  const RPCParam* pData = params.Bytes(TRUE);
  const RPCParam* pPrevious = params.Binary();
  const RPCParam* pAppend = params.Boolean();
  ContextBytesOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  key.Into(&steps, pMessage, &params, RPC_KEY_ASK_ONCE, kRPCKeyUseSigning);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCtxAppendSign(key.hKey, pAlgorithm->value.qwValue, ParamBytes(pData), Length64(pData),
                              ParamBytes(pPrevious), Length64(pPrevious), pAppend->value.dwValue, &out.pbData,
                              &out.qwLength);
  };
  out.Into(&steps, &key.hKey, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Works on three paths: the data, the previous signature and, last, the file for the new
// signature. As in OnCtxSignFile there are no bytes to answer or free.
DWORD OVSignRPC::OnCtxAppendSignFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  KeyContextParam key;
  key.pParam = params.Object();
  const RPCParam* pAlgorithm = params.Number64();
  const RPCParam* pDataFile = params.Path(TRUE);
  const RPCParam* pPreviousFile = params.Path();
  const RPCParam* pAppend = params.Boolean();
  const RPCParam* pSignFile = params.Path();
  RPCMethodSteps steps;
  params.Into(&steps);
  key.Into(&steps, pMessage, &params, RPC_KEY_ASK_ONCE, kRPCKeyUseSigning);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCtxAppendSignFile(key.hKey, pAlgorithm->value.qwValue, ParamText(pDataFile), ParamText(pPreviousFile),
                                  pAppend->value.dwValue, ParamText(pSignFile));
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Takes the same context, algorithm and hash as OnCtxSignHash but has no certificate flag. It too
// signs a hash the page chose, so it asks at every call.
DWORD OVSignRPC::OnCtxGetSignValue(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  KeyContextParam key;
  key.pParam = params.Object();
  const RPCParam* pAlgorithm = params.Number64();
  const RPCParam* pHash = params.Binary();
  ContextBytesOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  key.Into(&steps, pMessage, &params, RPC_KEY_ASK_EVERY_CALL, kRPCKeyUseSigning);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCtxGetSignValue(key.hKey, pAlgorithm->value.qwValue, ParamBytes(pHash), Length64(pHash),
                                &out.pbData, &out.qwLength);
  };
  out.Into(&steps, &key.hKey, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Makes a signer over a hash the page chose and therefore asks at every call. The time flag and
// the sign type are handed to the export as they came.
DWORD OVSignRPC::OnCtxCreateSignerEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  KeyContextParam key;
  key.pParam = params.Object();
  const RPCParam* pAlgorithm = params.Number64();
  const RPCParam* pHash = params.Binary();
  const RPCParam* pNoContentTime = params.Boolean();
  const RPCParam* pSignType = params.Number();
  ContextBytesOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  key.Into(&steps, pMessage, &params, RPC_KEY_ASK_EVERY_CALL, kRPCKeyUseSigning);
  steps.Call = [&](const OV_INTERFACE* p) {
    // The sign type is a 32-bit number read with ParamNumber, unlike the 64-bit algorithm two
    // arguments before the hash length.
    return p->OVCtxCreateSignerEx(key.hKey, pAlgorithm->value.qwValue, ParamBytes(pHash), Length64(pHash),
                                  pNoContentTime->value.dwValue, ParamNumber(pSignType), &out.pbData, &out.qwLength);
  };
  out.Into(&steps, &key.hKey, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCtxEnvelop(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunEnvelop(this, pMessage, pParams, pResult, kEnvelopeData);
}

DWORD OVSignRPC::OnCtxEnvelopFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunEnvelop(this, pMessage, pParams, pResult, kEnvelopeFile);
}

DWORD OVSignRPC::OnCtxEnvelopWithDynamicKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  // No file bit, so the envelope comes back as bytes in the result.
  return RunEnvelop(this, pMessage, pParams, pResult, kEnvelopeData | kDynamicKey);
}

DWORD OVSignRPC::OnCtxEnvelopFileWithDynamicKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  // Both bits set: the envelope goes to a file, and encryption is left out of the uses the key is
  // asked for.
  return RunEnvelop(this, pMessage, pParams, pResult, kEnvelopeFile | kDynamicKey);
}

// Opens an envelope sent as text. What the page gets back depends on show, which ContextDeveloped
// turns into the sender info, the content alone, or the content with the sender shown.
DWORD OVSignRPC::OnCtxDevelop(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  KeyContextParam key;
  key.pParam = params.Object();
  const RPCParam* pEnvelope = params.Text();
  const RPCParam* pSender = params.Bytes(TRUE);
  const RPCParam* pShow = params.Show();
  ContextDeveloped out;
  RPCMethodSteps steps;
  params.Into(&steps);
  // Opening data with the key: asked at every call.
  key.Into(&steps, pMessage, &params, RPC_KEY_ASK_EVERY_CALL, kRPCKeyUseEnveloping);
  steps.Call = [&](const OV_INTERFACE* p) {
    // The envelope goes in as text, so the binary envelope and its length, the next two arguments,
    // are null and 0.
    return p->OVCtxDevelopData(key.hKey, ParamText(pEnvelope), nullptr, 0, ParamBytes(pSender), Length64(pSender),
                               &out.pbData, &out.qwLength, &out.info);
  };
  out.Into(&steps, pMessage, &key.hKey, pShow, FALSE, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Opens an envelope file into another file. The content never passes through the result; with show
// as null the page gets the sender info alone.
DWORD OVSignRPC::OnCtxDevelopFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  KeyContextParam key;
  key.pParam = params.Object();
  const RPCParam* pEnvelopeFile = params.Path();
  const RPCParam* pSender = params.Bytes(TRUE);
  const RPCParam* pFile = params.Path();
  const RPCParam* pShow = params.Show();
  ContextDeveloped out;
  RPCMethodSteps steps;
  params.Into(&steps);
  // The output file is asked for before the envelope.
  static const DWORD kPathOrder[] = {3, 1};
  // Positions count from 0: the context is 0, the envelope file 1, the sender 2 and the output
  // file 3, so {3, 1} names the output first. If a parameter is added or moved, these numbers and
  // the count below must follow.
  steps.pdwPathOrder = kPathOrder;
  steps.dwPathOrderCount = 2;
  key.Into(&steps, pMessage, &params, RPC_KEY_ASK_EVERY_CALL, kRPCKeyUseEnveloping);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCtxDevelopFile(key.hKey, ParamText(pEnvelopeFile), ParamBytes(pSender), Length64(pSender),
                               ParamText(pFile), &out.info);
  };
  // TRUE marks the file form: pbData stays null and the length 0, so just the sender info is left
  // to free.
  out.Into(&steps, pMessage, &key.hKey, pShow, TRUE, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Makes authentication data for a server certificate and a challenge, both sent by the page. The
// certificate is checked in the Admit step, and a failure to parse it is reported with the
// library's own code.
DWORD OVSignRPC::OnCtxCreateAuthData(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  KeyContextParam key;
  key.pParam = params.Object();
  const RPCParam* pCertificate = params.Bytes();
  const RPCParam* pChallenge = params.Bytes();
  ContextBytesOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  // The key answers for the page's own site only: the certificate names
  // it, and the question shows the Origin the request came from.
  key.Into(&steps, pMessage, &params, RPC_KEY_ASK_EVERY_CALL, kRPCKeyUseAuthentication);
  // Lives outside the steps so that the code found in Admit is still known after RunMethod. It
  // stays 0 when Admit did not run or the certificate parsed.
  DWORD dwParsed = 0;
  steps.Admit = [&]() -> BOOL {
    // Admit is not handed the library as Call is, so it takes a scope of its own, which ends when
    // the step returns.
    LibraryScope library(this);
    if (library.Get() == nullptr) {
      dwParsed = OV_ERROR_NOT_INITIALIZED;
      return FALSE;
    }
    OrvelCertificateInfoEx* pInfo = nullptr;
    dwParsed = library->OVParseCertificateEx(ParamBytes(pCertificate), ParamLength(pCertificate), &pInfo);
    // The parse code is tested first, so the record is looked at just after a successful parse. A
    // certificate that parses but names another host gives FALSE with dwParsed still 0.
    const BOOL bServer = dwParsed == 0 && IsServerOfOrigin(pInfo, pMessage->GetOrigin());
    // bServer is already a plain value here, so the record can be freed whether the certificate
    // fits or not.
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
  // The parse code says more than RunMethod's answer to a refused Admit, so it goes first. For a
  // certificate that parsed but belongs to another host dwParsed is 0, and the page gets
  // RunMethod's code.
  return dwParsed != 0 ? dwParsed : dwCode;
}
