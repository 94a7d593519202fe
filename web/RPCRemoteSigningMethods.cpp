// The methods of the remote signing client. A page names the server, so a
// method reaches only a server of the policy's allow-list; one that has the
// user's remote key sign a hash the page chose, or generate a key, asks the
// user first, naming the page's Origin.
#include "OVSignRPC.h"
#include "RPCCertificateClasses.h"
#include "RPCParamDescriptors.h"
#include "RPCResultClasses.h"
#include "RPCSigningSteps.h"
#include "RefHolder.h"

namespace {

// The longest texts taken for the server and the client, in characters without the terminating
// null, so each buffer of RemsigTarget has one more place. Five characters hold any TCP port, up
// to "65535".
constexpr DWORD kRPCMaxRemsigAddress = 256;
constexpr DWORD kRPCMaxRemsigPort = 5;
constexpr DWORD kRPCMaxRemsigClientID = 32;
// The default file name of a returned request.
constexpr DWORD kRPCRequestFileNameSize = 1056;
// The service's string code page: the operation descriptions' only.
constexpr UINT kRPCServiceStringCodePage = 1251;

// The server and client every method starts with, and the operation id the
// start methods give back.
struct RemsigTarget {
  // These buffers are what the library and the allow-list check read. They stand before the
  // descriptors bound to them, since members are initialized in the order of declaration.
  char szAddress[kRPCMaxRemsigAddress + 1] = "";
  char szPort[kRPCMaxRemsigPort + 1] = "";
  char szClientID[kRPCMaxRemsigClientID + 1] = "";
  RPCParam address = BoundedTextParam(szAddress);
  RPCParam port = BoundedTextParam(szPort);
  RPCParam clientID = BoundedTextParam(szClientID);
  RPCTextOutput operationID;

  RemsigTarget() = default;
  // A copy's descriptors would still be bound to the buffers of the object it was copied from, so
  // a target stays where it was made and is handed on by pointer.
  RemsigTarget(const RemsigTarget&) = delete;
  RemsigTarget& operator=(const RemsigTarget&) = delete;
};

// The steps every method shares: its parameters after the three of the
// target, and the allow-list before anything else.
void TargetSteps(const OVSignRPC* pService, RemsigTarget* pTarget, RPCParam** ppParams, DWORD dwCount,
                 RPCMethodSteps* pSteps) {
  // The caller leaves the first three places null for these and counts them in dwCount: four
  // parameters means the target and one more. The array must outlive the run, because the steps
  // keep only the pointer to it.
  ppParams[0] = &pTarget->address;
  ppParams[1] = &pTarget->port;
  ppParams[2] = &pTarget->clientID;
  pSteps->ppParams = ppParams;
  pSteps->dwParamCount = dwCount;
  // The lambda reads the buffers when it runs, not here, so the parameters must have been parsed
  // into them by then. With a server off the list the run ends with error code 2 before the user
  // is asked anything.
  pSteps->Admit = [pService, pTarget] {
    return IsServerInList(pService->GetRemsigServers(), pTarget->szAddress, pTarget->szPort);
  };
}

// The operation id of a status method.
struct RemsigStatus : RemsigTarget {
  // Here the id comes in from the page, while the inherited operationID is what a start method
  // receives from the library.
  RPCParam operation = TextParam();
};

}  // namespace

// Starts the generation of a key on the server and answers with an operation id, which the page
// passes to OnRemsigClientCheckGeneratePrivateKeyStatus to collect the requests.
DWORD OVSignRPC::OnRemsigClientGeneratePrivateKeyAsync(JSONRPCMessage* pMessage, IRPCArray* pParams,
                                                       IRPCItem* pResult) {
  RemsigTarget target;
  RPCParam originator = TextParam(), operation = TextParam(), uaAlgorithm = TextParam(TRUE),
           uaDSKeyLength = KindParam(RPC_PARAM_UINT64), useDSKeyAsKEP = KindParam(RPC_PARAM_BOOLEAN),
           uaKEPKeyLength = KindParam(RPC_PARAM_UINT64), intAlgorithm = TextParam(TRUE),
           intKeyLength = KindParam(RPC_PARAM_UINT64);
  // The order is that of the page's parameters, so moving an entry changes the protocol. The count
  // given to TargetSteps, 11, is the three of the target and these eight.
  RPCParam* params[] = {nullptr,      nullptr,       nullptr,       &originator,     &operation,   &uaAlgorithm,
                        &uaDSKeyLength, &useDSKeyAsKEP, &uaKEPKeyLength, &intAlgorithm, &intKeyLength};
  DWORD dwUADSKeyLength = 0, dwUAKEPKeyLength = 0, dwIntKeyLength = 0;
  RPCMethodSteps steps;
  TargetSteps(this, &target, params, 11, &steps);
  // The user's key speaks for the user to the server that is to hold the
  // new key.
  steps.dwKeyAsk = RPC_KEY_ASK_EVERY_CALL;
  steps.dwKeyOperation = kRPCKeyUseAuthentication;
  // Brings the 64-bit lengths into the DWORDs that Call passes on. The first that fails ends the
  // step, and the lengths after it stay 0.
  steps.Read = [&] {
    return Param32(uaDSKeyLength, &dwUADSKeyLength) && Param32(uaKEPKeyLength, &dwUAKEPKeyLength) &&
           Param32(intKeyLength, &dwIntKeyLength);
  };
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVRemsigClientGeneratePrivateKeyAsync(
        target.szAddress, target.szPort, target.szClientID, originator.value.pszText, operation.value.pszText,
        ParamText(&uaAlgorithm), dwUADSKeyLength, useDSKeyAsKEP.value.dwValue != 0 ? TRUE : FALSE,
        dwUAKEPKeyLength, ParamText(&intAlgorithm), dwIntKeyLength, &target.operationID.pszText);
  };
  target.operationID.Into(&steps, pResult);
  // The steps refer to locals of this function, so they can be used only in a run that ends before
  // it returns.
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Fetches up to three certificate requests for one operation and answers with an array of those
// the library returned. Until there are any, the array is empty.
DWORD OVSignRPC::OnRemsigClientCheckGeneratePrivateKeyStatus(JSONRPCMessage* pMessage, IRPCArray* pParams,
                                                             IRPCItem* pResult) {
  RemsigStatus status;
  RPCParam* params[] = {nullptr, nullptr, nullptr, &status.operation};
  // The requests in the order of their "requestType" 1, 2 and 3.
  struct Request {
    // Null means that the library returned no request of this type; counting, writing and freeing
    // all go by this pointer.
    BYTE* pbData = nullptr;
    DWORD cbData = 0;
    char szFileName[kRPCRequestFileNameSize] = "";
  } requests[3];
  // Write is given no library pointer but needs one to read the requests, so Call leaves its own
  // here. Write therefore depends on Call having run first.
  const OV_INTERFACE* pCalled = nullptr;
  RPCMethodSteps steps;
  TargetSteps(this, &status, params, 4, &steps);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    pCalled = pLibrary;
    return pLibrary->OVRemsigClientCheckGeneratePrivateKeyStatus(
        status.szAddress, status.szPort, status.szClientID, status.operation.value.pszText, &requests[0].pbData,
        &requests[0].cbData, requests[0].szFileName, &requests[1].pbData, &requests[1].cbData,
        requests[1].szFileName, &requests[2].pbData, &requests[2].cbData, requests[2].szFileName);
  };
  // The requests are read by the library, so the result is written under
  // the lock with the call.
  steps.bWriteUnderLock = TRUE;
  steps.Write = [&] {
    DWORD dwCount = 0;
    // The array is created with its final size, so the requests present are counted before any is
    // written.
    for (const Request& request : requests)
      dwCount += request.pbData != nullptr ? 1 : 0;
    ov::RefHolder<IRPCArray> array;
    if (!pMessage->CreateArray(dwCount, array.out()))
      return FALSE;
    // The place in the array and the request type run apart. With only the first and third
    // requests present, dwCount is 2, and places 0 and 1 get the types 1 and 3.
    DWORD dwIndex = 0;
    for (DWORD i = 0; i < 3; ++i) {
      Request& request = requests[i];
      if (request.pbData == nullptr)
        continue;
      // A null in the last place keeps any reading of the name as text inside the buffer.
      request.szFileName[kRPCRequestFileNameSize - 1] = '\0';
      OrvelRequestInfo* pInfo = nullptr;
      // One request that can't be read fails the whole step, so the page never gets a list that
      // silently lacks an entry.
      if (pCalled->OVGetCRInfo(request.pbData, request.cbData, &pInfo) != 0 || pInfo == nullptr)
        return FALSE;
      const BOOL bWritten = WriteRequestInfoElement(pMessage, request.pbData, request.cbData, i + 1,
                                                    request.szFileName, pInfo, array.get(), dwIndex++);
      // Freed before bWritten is looked at, so that the failing path releases it too.
      pCalled->OVFreeCRInfo(pInfo);
      if (!bWritten)
        return FALSE;
    }
    // The result is set only once every element is written; on the earlier returns the holder
    // drops the unfinished array.
    return pResult->SetArray(array.get());
  };
  steps.Free = [&](const OV_INTERFACE* pLibrary) {
    for (Request& request : requests) {
      if (request.pbData != nullptr)
        pLibrary->OVFreeMemory(request.pbData);
      // Cleared so that running this step again would not free the same memory twice.
      request.pbData = nullptr;
    }
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Starts the signing of one hash and answers with the operation id for
// OnRemsigClientCheckSignHashStatus. If the user answers No, the page gets error code 12 and no
// connection is made to the server.
DWORD OVSignRPC::OnRemsigClientSignHashAsync(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RemsigTarget target;
  RPCParam originator = TextParam(), operation = TextParam(), hash = TextParam(), algorithm = TextParam();
  RPCParam* params[] = {nullptr, nullptr, nullptr, &originator, &operation, &hash, &algorithm};
  RPCMethodSteps steps;
  TargetSteps(this, &target, params, 7, &steps);
  // The page chose the hash: every signing is the user's to allow.
  steps.dwKeyAsk = RPC_KEY_ASK_EVERY_CALL;
  steps.dwKeyOperation = kRPCKeyUseSigning;
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVRemsigClientSignHashAsync(target.szAddress, target.szPort, target.szClientID,
                                                 originator.value.pszText, operation.value.pszText,
                                                 hash.value.pszText, nullptr, 0, algorithm.value.pszText,
                                                 &target.operationID.pszText);
  };
  target.operationID.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnRemsigClientCheckSignHashStatus(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RemsigStatus status;
  RPCParam* params[] = {nullptr, nullptr, nullptr, &status.operation};
  RPCTextOutput signature;
  RPCMethodSteps steps;
  TargetSteps(this, &status, params, 4, &steps);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVRemsigClientCheckSignHashStatus(status.szAddress, status.szPort, status.szClientID,
                                                       status.operation.value.pszText, &signature.pszText, nullptr,
                                                       nullptr);
  };
  // Must stay ahead of the assignment to steps.Write below: in this order the Write that accepts a
  // missing signature is the one that stands, whatever Into has put in the steps.
  signature.Into(&steps, pResult);
  // No signature yet: success with no result value.
  steps.Write = [&] { return signature.pszText == nullptr || pResult->SetString(signature.pszText, 1251); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// The batch form of OnRemsigClientSignHashAsync: a list of descriptions and a list of hashes go to
// the library in one call, under one operation id.
DWORD OVSignRPC::OnRemsigClientSignHashesAsync(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RemsigTarget target;
  RPCParam originator = TextParam(), operation = TextParam(),
           descriptions = TextListParam(kRPCServiceStringCodePage), hashes = TextListParam(),
           algorithm = TextParam();
  RPCParam* params[] = {nullptr, nullptr, nullptr, &originator, &operation, &descriptions, &hashes, &algorithm};
  RPCMethodSteps steps;
  TargetSteps(this, &target, params, 8, &steps);
  // The question belongs to the request, not to each hash, so one Yes covers the whole list.
  steps.dwKeyAsk = RPC_KEY_ASK_EVERY_CALL;
  steps.dwKeyOperation = kRPCKeyUseSigning;
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVRemsigClientSignHashesAsync(
        target.szAddress, target.szPort, target.szClientID, originator.value.pszText, operation.value.pszText,
        descriptions.value.pszMultiString, hashes.value.pszMultiString, 0, nullptr, nullptr,
        algorithm.value.pszText, &target.operationID.pszText);
  };
  target.operationID.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnRemsigClientCheckSignHashesStatus(JSONRPCMessage* pMessage, IRPCArray* pParams,
                                                     IRPCItem* pResult) {
  RemsigStatus status;
  RPCParam* params[] = {nullptr, nullptr, nullptr, &status.operation};
  // The records and their count are filled by the library and remain its memory until the Free
  // step.
  OrvelRemsigSignHashResult** ppResults = nullptr;
  DWORD dwCount = 0;
  RPCMethodSteps steps;
  TargetSteps(this, &status, params, 4, &steps);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVRemsigClientCheckSignHashesStatus(status.szAddress, status.szPort, status.szClientID,
                                                         status.operation.value.pszText, &ppResults, &dwCount);
  };
  // Not finished (no records or none counted): an empty array.
  steps.Write = [&] {
    // The count is passed on only together with records, so a null pointer is never paired with a
    // count above 0.
    return WriteRemsigSignHashResults(pMessage, ppResults, ppResults != nullptr ? dwCount : 0, pResult);
  };
  // The records go back through their own release function, with the count exactly as the library
  // set it, and not through OVFreeMemory as the key requests do.
  steps.Free = [&](const OV_INTERFACE* pLibrary) {
    if (ppResults != nullptr)
      pLibrary->OVRemsigClientFreeSignHashesResults(ppResults, dwCount);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}
