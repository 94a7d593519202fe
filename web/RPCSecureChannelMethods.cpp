// The methods of the secure channel client and of the transport and crypto
// headers.
#include "OVSignRPC.h"
#include "RPCClassObjects.h"
#include "RPCParamDescriptors.h"
#include "RPCResultClasses.h"
#include "RPCSigningSteps.h"

namespace {

// These limits count characters without the terminator, so each buffer below is declared one
// longer. A gate host of 257 characters is taken and one of 258 is refused before the library is
// called.
constexpr DWORD kRPCMaxGateName = 31;
constexpr DWORD kRPCMaxGateHost = 257;
constexpr DWORD kRPCMaxGateInterface = 15;
constexpr DWORD kRPCMaxCAType = 3;
constexpr DWORD kRPCMaxHeaderFileName = 1040;
constexpr DWORD kRPCMaxReceiverEMail = 128;
// A parse method writes its output file (parameter 1) from its input file
// (parameter 0): it asks for the output first.
const DWORD kOutputFirst[] = {1, 0};

// A port is handed over only when it is one: cutting 73616 to 16 bits would
// open 8080.
BOOL ToPort(const RPCParam& p, WORD* pwPort) {
  // The range is tested on the whole value, before the cast drops the high bits: 65979 is refused
  // here, where the cast alone would give 443. Port 0 is refused too. On FALSE *pwPort keeps what
  // it had.
  if (p.value.dwValue < 1 || p.value.dwValue > 0xFFFF)
    return FALSE;
  *pwPort = static_cast<WORD>(p.value.dwValue);
  return TRUE;
}

}  // namespace

// Takes no parameters: the steps name none, so even [null] is refused. The lambdas hold the locals
// by reference, here and in the methods below, so they may be used only until RunMethod returns.
DWORD OVSignRPC::OnSCClientIsRunning(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  int bRunning = 0;
  RPCMethodSteps steps;
  steps.Call = [&](const OV_INTERFACE* pLibrary) { return pLibrary->OVSCClientIsRunning(&bRunning); };
  // The library answers with an int; any value but 0 becomes TRUE, so the page gets a plain
  // boolean.
  steps.Write = [&] { return pResult->SetBoolean(bRunning != 0 ? TRUE : FALSE); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnSCClientStart(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodSteps steps;
  // Without a Write step the method has no result of its own: the page gets null, or the library's
  // code as the error when the start fails.
  steps.Call = [](const OV_INTERFACE* pLibrary) { return pLibrary->OVSCClientStart(); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnSCClientStop(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodSteps steps;
  // The library's stop gives no code, so the step supplies 0 itself. DWORD(0) also gives the
  // lambda the same return type as the steps that pass on a library code.
  steps.Call = [](const OV_INTERFACE* pLibrary) {
    pLibrary->OVSCClientStop();
    return DWORD(0);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnSCClientAddGate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  // The parameters below are bound to these buffers, which is why they are declared first and must
  // live until the call has been made.
  char szName[kRPCMaxGateName + 1] = "", szHost[kRPCMaxGateHost + 1] = "";
  char szInterface[kRPCMaxGateInterface + 1] = "", szGateway[kRPCMaxGateInterface + 1] = "";
  // The TRUE on the interface name and the gateway lets the page send null for them. The name, the
  // host and both ports are required.
  RPCParam name = BoundedTextParam(szName), localPort = KindParam(RPC_PARAM_INTEGER), host = BoundedTextParam(szHost),
           port = KindParam(RPC_PARAM_INTEGER), interfaceName = BoundedTextParam(szInterface, TRUE),
           gateway = BoundedTextParam(szGateway, TRUE);
  // The position here is the position in the page's parameter array; a new parameter must also
  // raise dwParamCount.
  RPCParam* params[] = {&name, &localPort, &host, &port, &interfaceName, &gateway};
  WORD wLocalPort = 0, wPort = 0;
  RPCMethodSteps steps;
  steps.ppParams = params;
  steps.dwParamCount = 6;
  // The ports are checked after the parameters are parsed and before the library is called. If
  // either one is out of range the step gives FALSE, and the method ends with code 2 and no gate
  // added.
  steps.Read = [&] { return ToPort(localPort, &wLocalPort) && ToPort(port, &wPort); };
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    // The two optional texts go through ParamText so that a null from the page stays a null
    // pointer. Passing szInterface itself would hand the library an empty string instead.
    return pLibrary->OVSCClientAddGate(szName, wLocalPort, szHost, wPort, ParamText(&interfaceName),
                                       ParamText(&gateway));
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// The local port alone names the gate to remove. It passes the same range check as when the gate
// was added, so 73616 is refused and does not remove the gate on 8080.
DWORD OVSignRPC::OnSCClientRemoveGate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam localPort = KindParam(RPC_PARAM_INTEGER);
  RPCParam* params[] = {&localPort};
  WORD wLocalPort = 0;
  RPCMethodSteps steps;
  steps.ppParams = params;
  steps.dwParamCount = 1;
  steps.Read = [&] { return ToPort(localPort, &wLocalPort); };
  steps.Call = [&](const OV_INTERFACE* pLibrary) { return pLibrary->OVSCClientRemoveGate(wLocalPort); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnSCClientGetStatistic(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  // The library allocates the statistic and sets this pointer; it stays null until the call
  // succeeds.
  OrvelSCClientStatistic* pStatistic = nullptr;
  RPCMethodSteps steps;
  steps.Call = [&](const OV_INTERFACE* pLibrary) { return pLibrary->OVSCClientGetStatistic(&pStatistic); };
  // A null statistic makes the step fail before WriteSCClientStatistic could read through it.
  steps.Write = [&] { return pStatistic != nullptr && WriteSCClientStatistic(pMessage, pStatistic, pResult); };
  // The statistic has a release call of its own. It runs after the write, since the result is
  // built from the library's copy.
  steps.Free = [&](const OV_INTERFACE* pLibrary) { pLibrary->OVSCClientFreeStatistic(pStatistic); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnAppendTransportHeader(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  char szCAType[kRPCMaxCAType + 1] = "", szFileName[kRPCMaxHeaderFileName + 1] = "";
  char szEMail[kRPCMaxReceiverEMail + 1] = "";
  RPCParam caType = BoundedTextParam(szCAType), fileName = BoundedTextParam(szFileName),
           email = BoundedTextParam(szEMail), certificate = KindParam(RPC_PARAM_BYTE_ARRAY),
           data = KindParam(RPC_PARAM_BYTE_ARRAY);
  RPCParam* params[] = {&caType, &fileName, &email, &certificate, &data};
  // Holds the bytes the library allocates. Its address is taken by both the call and the steps
  // that Into sets up, so it has to outlive RunMethod.
  RPCBytesOutput out;
  RPCMethodSteps steps;
  steps.ppParams = params;
  steps.dwParamCount = 5;
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVAppendTransportHeader(szCAType, szFileName, szEMail, certificate.value.pbData,
                                             static_cast<DWORD>(certificate.cbLength), data.value.pbData,
                                             static_cast<DWORD>(data.cbLength), &out.pbData, &out.cbData);
  };
  // Into sets the step that writes the bytes as a byte array and the step that gives them back to
  // the library.
  out.Into(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Takes the header off the data: the result carries the receipt number and the bytes that the
// library returns with it.
DWORD OVSignRPC::OnParseTransportHeader(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam data = KindParam(RPC_PARAM_BYTE_ARRAY);
  RPCParam* params[] = {&data};
  DWORD dwReceipt = 0;
  RPCBytesOutput out;
  RPCMethodSteps steps;
  steps.ppParams = params;
  steps.dwParamCount = 1;
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVParseTransportHeader(data.value.pbData, static_cast<DWORD>(data.cbLength), &dwReceipt,
                                            &out.pbData, &out.cbData);
  };
  // Freed as appended data is, written as the header's class.
  out.Into(&steps, pMessage, pResult);
  // This has to follow Into, which sets a Write step of its own; in the other order the result
  // would be a bare byte array without the receipt number. The Free step from Into stays in force.
  steps.Write = [&] { return WriteTransportHeader(pMessage, dwReceipt, out.pbData, out.cbData, pResult); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnAppendCryptoHeader(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  char szCAType[kRPCMaxCAType + 1] = "";
  // The type is parsed as 64 bits so that a value too large is still seen whole when the Read step
  // narrows it.
  RPCParam caType = BoundedTextParam(szCAType), headerType = KindParam(RPC_PARAM_UINT64),
           data = KindParam(RPC_PARAM_BYTE_ARRAY);
  RPCParam* params[] = {&caType, &headerType, &data};
  DWORD dwHeaderType = 0;
  RPCBytesOutput out;
  RPCMethodSteps steps;
  steps.ppParams = params;
  steps.dwParamCount = 3;
  // Param32 refuses a type that does not fit: 4294967298 is 2^32 + 2 and would otherwise reach the
  // library as type 2.
  steps.Read = [&] { return Param32(headerType, &dwHeaderType); };
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVAppendCryptoHeader(szCAType, dwHeaderType, data.value.pbData, static_cast<DWORD>(data.cbLength),
                                          &out.pbData, &out.cbData);
  };
  out.Into(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnParseCryptoHeader(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam data = KindParam(RPC_PARAM_BYTE_ARRAY);
  RPCParam* params[] = {&data};
  // An output here, unlike in the append methods: the library writes the CA type into these 4
  // bytes, three characters and a terminator.
  char szCAType[kRPCMaxCAType + 1] = "";
  DWORD dwHeaderType = 0, dwHeaderSize = 0;
  RPCBytesOutput out;
  RPCMethodSteps steps;
  steps.ppParams = params;
  steps.dwParamCount = 1;
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVParseCryptoHeader(data.value.pbData, static_cast<DWORD>(data.cbLength), szCAType,
                                         &dwHeaderType, &dwHeaderSize, &out.pbData, &out.cbData);
  };
  out.Into(&steps, pMessage, pResult);
  steps.Write = [&] {
    // The last byte is set to zero whatever the library wrote, so the text handed to
    // WriteCryptoHeader ends after at most 3 characters.
    szCAType[kRPCMaxCAType] = '\0';
    return WriteCryptoHeader(pMessage, szCAType, dwHeaderType, dwHeaderSize, out.pbData, out.cbData, pResult);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnAppendFileTransportHeader(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  char szCAType[kRPCMaxCAType + 1] = "", szFileName[kRPCMaxHeaderFileName + 1] = "";
  char szEMail[kRPCMaxReceiverEMail + 1] = "", szIn[kRPCMaxPath + 1] = "", szOut[kRPCMaxPath + 1] = "";
  RPCParam caType = BoundedTextParam(szCAType), fileName = BoundedTextParam(szFileName),
           email = BoundedTextParam(szEMail), certificate = KindParam(RPC_PARAM_BYTE_ARRAY),
           inFile = BoundedPathParam(szIn), outFile = BoundedPathParam(szOut);
  RPCParam* params[] = {&caType, &fileName, &email, &certificate, &inFile, &outFile};
  RPCMethodSteps steps;
  steps.ppParams = params;
  steps.dwParamCount = 6;
  // Bit n marks params[n] as a path the user is asked about: bits 4 and 5 are inFile and outFile.
  // The bits must move with the parameters when the list changes.
  steps.qwPaths = (1ULL << 4) | (1ULL << 5);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVAppendFileTransportHeader(szCAType, szFileName, szEMail, certificate.value.pbData,
                                                 static_cast<DWORD>(certificate.cbLength), szIn, szOut);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnParseFileTransportHeader(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  char szIn[kRPCMaxPath + 1] = "", szOut[kRPCMaxPath + 1] = "";
  RPCParam inFile = BoundedPathParam(szIn), outFile = BoundedPathParam(szOut);
  RPCParam* params[] = {&inFile, &outFile};
  DWORD dwReceipt = 0;
  RPCMethodSteps steps;
  steps.ppParams = params;
  steps.dwParamCount = 2;
  steps.qwPaths = (1ULL << 0) | (1ULL << 1);
  // The indexes in kOutputFirst refer to params, so this order relies on the input file being 0
  // and the output file 1. When the user refuses the output, the input is not asked about and the
  // library is not called.
  steps.pdwPathOrder = kOutputFirst;
  steps.dwPathOrderCount = 2;
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVParseFileTransportHeader(szIn, &dwReceipt, szOut);
  };
  // The remaining data went to the output file, so none is passed here and the result's cryptoData
  // is null. With no library memory handed out, there is no Free step either.
  steps.Write = [&] { return WriteTransportHeader(pMessage, dwReceipt, nullptr, 0, pResult); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnAppendFileCryptoHeader(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  char szCAType[kRPCMaxCAType + 1] = "", szIn[kRPCMaxPath + 1] = "", szOut[kRPCMaxPath + 1] = "";
  RPCParam caType = BoundedTextParam(szCAType), headerType = KindParam(RPC_PARAM_UINT64),
           inFile = BoundedPathParam(szIn), outFile = BoundedPathParam(szOut);
  RPCParam* params[] = {&caType, &headerType, &inFile, &outFile};
  DWORD dwHeaderType = 0;
  RPCMethodSteps steps;
  steps.ppParams = params;
  steps.dwParamCount = 4;
  // The paths stand at 2 and 3 here, after the CA type and the header type, so the mask is 0xC.
  steps.qwPaths = (1ULL << 2) | (1ULL << 3);
  steps.Read = [&] { return Param32(headerType, &dwHeaderType); };
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVAppendFileCryptoHeader(szCAType, dwHeaderType, szIn, szOut);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// The file form of OnParseCryptoHeader: the CA type, header type and header size come back in the
// result, while the data goes to the second path.
DWORD OVSignRPC::OnParseFileCryptoHeader(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  char szIn[kRPCMaxPath + 1] = "", szOut[kRPCMaxPath + 1] = "";
  RPCParam inFile = BoundedPathParam(szIn), outFile = BoundedPathParam(szOut);
  RPCParam* params[] = {&inFile, &outFile};
  char szCAType[kRPCMaxCAType + 1] = "";
  DWORD dwHeaderType = 0, dwHeaderSize = 0;
  RPCMethodSteps steps;
  steps.ppParams = params;
  steps.dwParamCount = 2;
  // Both parameters are paths, bits 0 and 1; the order set below only changes which one is asked
  // about first.
  steps.qwPaths = (1ULL << 0) | (1ULL << 1);
  steps.pdwPathOrder = kOutputFirst;
  steps.dwPathOrderCount = 2;
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVParseFileCryptoHeader(szIn, szCAType, &dwHeaderType, &dwHeaderSize, szOut);
  };
  steps.Write = [&] {
    // Ends the text the library wrote, as in OnParseCryptoHeader, before it is read as a string.
    szCAType[kRPCMaxCAType] = '\0';
    return WriteCryptoHeader(pMessage, szCAType, dwHeaderType, dwHeaderSize, nullptr, 0, pResult);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}
