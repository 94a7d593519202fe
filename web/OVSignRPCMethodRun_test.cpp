// The common handler sequence and the handle classes over a recording
// stand-in for the core library: a table whose few filled slots record
// each call, so that a test sees what reached the library and what not.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FakeRecorder.h"
#include "OVSignRPC.h"
#include "RPCCertificateClasses.h"
#include "RPCClassObjects.h"
#include "RPCContextClasses.h"
#include "RPCRecordingService.h"
#include "RPCTestObjects.h"
#include "RefHolder.h"

namespace {

using ov::RefHolder;

ovtest::FakeRecorder* g_pCalls = nullptr;
// The records whose addresses the stand-in hands out, one per handle class.
unsigned char g_abObjects[RPC_HANDLE_SESSION + 1][16];
// The text and bytes handed out as library output are static storage, so FakeFreeMemory records
// the pointer and frees nothing.
char g_szHostInfo[] = "host";
BYTE g_abDecoded[] = {1, 2, 3};
// How many names the media type enumeration gives before it reports its end.
DWORD g_dwMediaTypes = 2;

// Each class has its own address, so a recorded argument shows which class's record reached the
// library.
void* Object(RPCHandleClass dwClass) { return g_abObjects[dwClass]; }

// Reports the library as down, so the service has to start it itself.
BOOL FakeIsInitialized() { return FALSE; }
// This and the next functions up to FakeGetErrorLangDesc answer without recording, so the recorder
// holds only the calls that the tests count.
OVErrorCode FakeSetUIMode(BOOL) { return 0; }
OVErrorCode FakeInitialize() { return 0; }
void FakeFinalize() {}
OVErrorCode FakeSetRuntimeParameter(const char*, const void*, DWORD) { return 0; }
OVErrorCode FakeGetTSLSettings(BOOL*, BOOL*, char*) { return 0; }
OVErrorCode FakeSetTSLSettings(BOOL, BOOL, const char*) { return 0; }
void FakeResetPrivateKey() {}
const char* FakeGetErrorLangDesc(OVErrorCode, OVLanguage) { return "text"; }
void FakeFreeMemory(void* p) { g_pCalls->Call("OVFreeMemory", p); }
// Gives out the same address on each call, so a test knows beforehand which pointer must come back
// to OVCtxFree.
OVErrorCode FakeCtxCreate(void** ph) {
  g_pCalls->Call("OVCtxCreate");
  *ph = Object(RPC_HANDLE_CONTEXT);
  return 0;
}
void FakeCtxFree(void* h) { g_pCalls->Call("OVCtxFree", h); }
void FakeCtxFreeHash(void* h) { g_pCalls->Call("OVCtxFreeHash", h); }
void FakeCtxFreePrivateKey(void* h) { g_pCalls->Call("OVCtxFreePrivateKey", h); }
void FakeDevCtxClose(void* h) { g_pCalls->Call("OVDevCtxClose", h); }
void FakeResetOperationCtx(OrvelOperationContext* h) { g_pCalls->Call("OVResetOperationCtx", h); }
void FakeSessionDestroy(OrvelSession* h) { g_pCalls->Call("OVSessionDestroy", h); }
OVErrorCode FakeIsRemotelyControlled(BOOL* pb) {
  g_pCalls->Call("OVIsRemotelyControlled");
  *pb = TRUE;
  return 0;
}
// Records both arguments in order, so that argument 0 is the type. The count of 42 is what a test
// looks for in the result.
OVErrorCode FakeGetCertificatesCount(DWORD dwType, DWORD dwSubType, DWORD* pdwCount) {
  g_pCalls->Call("OVGetCertificatesCount", dwType, dwSubType);
  *pdwCount = 42;
  return 0;
}
OVErrorCode FakeGetHostInfo(char** ppsz) {
  g_pCalls->Call("OVGetHostInfo");
  *ppsz = g_szHostInfo;
  return 0;
}
OVErrorCode FakeBASE64Decode(const char* pszText, BYTE** ppb, DWORD* pcb) {
  g_pCalls->Call("OVBASE64Decode", pszText);
  *ppb = g_abDecoded;
  *pcb = sizeof g_abDecoded;
  return 0;
}
// With two media types, indexes 0 and 1 give "type0" and "type1", and index 2 or above gives the
// end of the enumeration.
OVErrorCode FakeEnumKeyMediaTypes(DWORD dwIndex, char* pszName) {
  g_pCalls->Call("OVEnumKeyMediaTypes", dwIndex);
  if (dwIndex >= g_dwMediaTypes)
    return OV_ERROR_END_OF_ENUM;
  // The callers' name buffers hold 257 bytes; the size here has to match them.
  snprintf(pszName, 257, "type%lu", static_cast<unsigned long>(dwIndex));
  return 0;
}

// Slots not set below stay null, so a mapping under test may call only the functions listed here.
// A new mapping that needs another function has to add its slot.
OV_INTERFACE MakeTable() {
  OV_INTERFACE t = {};
  t.OVIsInitialized = FakeIsInitialized;
  t.OVSetUIMode = FakeSetUIMode;
  t.OVInitialize = FakeInitialize;
  t.OVFinalize = FakeFinalize;
  t.OVSetRuntimeParameter = FakeSetRuntimeParameter;
  t.OVGetTSLSettings = FakeGetTSLSettings;
  t.OVSetTSLSettings = FakeSetTSLSettings;
  t.OVResetPrivateKey = FakeResetPrivateKey;
  t.OVGetErrorLangDesc = FakeGetErrorLangDesc;
  t.OVFreeMemory = FakeFreeMemory;
  t.OVCtxCreate = FakeCtxCreate;
  t.OVCtxFree = FakeCtxFree;
  t.OVCtxFreeHash = FakeCtxFreeHash;
  t.OVCtxFreePrivateKey = FakeCtxFreePrivateKey;
  t.OVDevCtxClose = FakeDevCtxClose;
  t.OVResetOperationCtx = FakeResetOperationCtx;
  t.OVSessionDestroy = FakeSessionDestroy;
  t.OVIsRemotelyControlled = FakeIsRemotelyControlled;
  t.OVGetCertificatesCount = FakeGetCertificatesCount;
  t.OVGetHostInfo = FakeGetHostInfo;
  t.OVBASE64Decode = FakeBASE64Decode;
  t.OVEnumKeyMediaTypes = FakeEnumKeyMediaTypes;
  return t;
}

// Writes an address in the same text form as a handle, so that tests can look for it in a result
// or send it in as a forged handle.
std::string HexOf(const void* p) {
  char sz[kRPCHandleTextLength + 1] = {};
  HandleToText(reinterpret_cast<uintptr_t>(p), sz);
  return sz;
}

// The text after `key` up to the first of `ends`.
std::string After(const std::string& text, const std::string& key, const char* ends) {
  const size_t at = text.find(key);
  // An absent key gives an empty text, which the length checks in the tests then turn into a
  // failure.
  if (at == std::string::npos)
    return "";
  const size_t begin = at + key.size();
  // For the text "code":35,"x" with the key "code": and the end "," this gives 35. When no end
  // character follows, the length is cut to the rest of the text.
  return text.substr(begin, text.find_first_of(ends, begin) - begin);
}

// One handler-shaped mapping: it declares its locals and runs the common
// sequence, as a method of the service does.
using Mapping = DWORD (*)(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);

// Runs each test against a service whose library is the table from MakeTable, with the calls kept
// in m_Calls.
class MethodRun : public rpctest::RecordingService {
 protected:
  // The recorder and the table are set before the base class starts the service, so that a call
  // made during the start finds both.
  void SetUp() override {
    g_pCalls = &m_Calls;
    g_dwMediaTypes = 2;
    m_Table = MakeTable();
    RecordingService::SetUp();
  }
  // The base class goes first, because ending the service may still reach functions that use the
  // recorder.
  void TearDown() override {
    RecordingService::TearDown();
    g_pCalls = nullptr;
  }
};

// The handle classes: a writer, a reader and the export a page's handle of
// the class is freed with.
struct HandleClassRow {
  // One row ties a class to the two mappings and the export name under which its free call is
  // recorded.
  RPCHandleClass dwClass;
  const char* pszExport;
  Mapping issue;  // writes the class object of this class's stand-in record
  Mapping use;    // reads parameter 0 and frees the handle through the library
};

// The class is a template argument, not a parameter, so each instance has the plain Mapping
// signature and fits in a table row.
template <RPCHandleClass C>
DWORD IssueHandle(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodSteps steps;
  steps.Write = [&]() -> BOOL {
    switch (C) {
      case RPC_HANDLE_CONTEXT: return WriteContext(pMessage, Object(C), pResult);
      case RPC_HANDLE_HASH_CONTEXT: return WriteHashContext(pMessage, Object(C), pResult);
      case RPC_HANDLE_PRIVATE_KEY_CONTEXT: {
        // Only the filled flag and the name are set. UseHandle looks for the same name when the
        // object is read back.
        OrvelOwnerInfo owner = {};
        owner.isFilled = 1;
        owner.subjCN = const_cast<char*>("Owner");
        return WritePrivateKeyContext(pMessage, Object(C), &owner, pResult);
      }
      case RPC_HANDLE_DEVICE_CONTEXT: return WriteDeviceContext(pMessage, Object(C), pResult);
      case RPC_HANDLE_OPERATION_CONTEXT:
        return WriteOperationContext(pMessage, static_cast<OrvelOperationContext*>(Object(C)), pResult);
      case RPC_HANDLE_SESSION: {
        // These two bytes come out as "CQg=" in the result, which the session class test looks
        // for.
        static const BYTE kData[] = {9, 8};
        return WriteSession(pMessage, static_cast<OrvelSession*>(Object(C)), kData, sizeof kData, pResult);
      }
    }
    // Reached only by a class value that none of the cases names.
    return FALSE;
  };
  // With neither Read nor Call, this flag is what makes RunMethod take the lock, so the handle is
  // written while the library is held.
  steps.bWriteUnderLock = TRUE;
  return pService->RunMethod(pMessage, pParams, pResult, steps);
}

// Follows the way of a real freeing method: Read turns the page's object into a library handle,
// and Call frees it and ends the token. A failed Read means that Call is not reached.
template <RPCHandleClass C>
DWORD UseHandle(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam object = {};
  object.dwKind = RPC_PARAM_OBJECT;
  RPCParam* params[] = {&object};
  // Shared by the two steps: Read fills it and Call uses it. Both capture it by reference, so it
  // must live until RunMethod returns.
  void* h = nullptr;
  RPCMethodSteps steps;
  steps.ppParams = params;
  steps.dwParamCount = 1;
  steps.Read = [&]() -> BOOL {
    // Taken inside the step, since the object is filled in only when RunMethod unpacks the
    // parameters.
    IRPCObject* p = object.value.pObject;
    switch (C) {
      case RPC_HANDLE_CONTEXT: return ReadContext(pMessage, p, &h);
      case RPC_HANDLE_HASH_CONTEXT: return ReadHashContext(pMessage, p, &h);
      case RPC_HANDLE_PRIVATE_KEY_CONTEXT: {
        // The owner comes back with the handle, or not at all.
        OrvelOwnerInfo owner = {};
        const BOOL ok = ReadPrivateKeyContext(pMessage, p, &h, &owner);
        const bool bOwner = owner.subjCN != nullptr && strcmp(owner.subjCN, "Owner") == 0;
        // The name must be there exactly when the read succeeded; a refused handle must not give
        // out the owner.
        EXPECT_EQ(bOwner, ok != 0);
        // Done after success and failure alike, and only once the name has been compared.
        FreeOwnerInfoTexts(&owner);
        return ok;
      }
      case RPC_HANDLE_DEVICE_CONTEXT: {
        // The device, operation and session readers fill a record rather than a bare pointer; only
        // its handle is kept for the Call step.
        RPCDeviceContextRecord r = {};
        const BOOL ok = ReadDeviceContext(pMessage, p, &r);
        h = r.hDevice;
        return ok;
      }
      case RPC_HANDLE_OPERATION_CONTEXT: {
        RPCOperationContextRecord r = {};
        const BOOL ok = ReadOperationContext(pMessage, p, &r);
        h = r.hContext;
        return ok;
      }
      case RPC_HANDLE_SESSION: {
        RPCSessionRecord r = {};
        const BOOL ok = ReadSession(pMessage, p, &r);
        h = r.hSession;
        return ok;
      }
    }
    return FALSE;
  };
  // Each class goes to its own export, so the recorded name shows that the handle was freed as the
  // right kind.
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    switch (C) {
      case RPC_HANDLE_CONTEXT: pLibrary->OVCtxFree(h); break;
      case RPC_HANDLE_HASH_CONTEXT: pLibrary->OVCtxFreeHash(h); break;
      case RPC_HANDLE_PRIVATE_KEY_CONTEXT: pLibrary->OVCtxFreePrivateKey(h); break;
      case RPC_HANDLE_DEVICE_CONTEXT: pLibrary->OVDevCtxClose(h); break;
      case RPC_HANDLE_OPERATION_CONTEXT: pLibrary->OVResetOperationCtx(static_cast<OrvelOperationContext*>(h)); break;
      case RPC_HANDLE_SESSION: pLibrary->OVSessionDestroy(static_cast<OrvelSession*>(h)); break;
    }
    // Ends the token in the same step that frees the record, still under the lock, so a second use
    // is refused in Read and the library sees no double free.
    RevokeHandle(pMessage, C, h);
    return DWORD(0);
  };
  return pService->RunMethod(pMessage, pParams, pResult, steps);
}

// Builds a row from one class name, so the writer, the reader and the class number cannot
// disagree.
#define HANDLE_ROW(C, name) {C, name, &IssueHandle<C>, &UseHandle<C>}
const HandleClassRow kHandleClasses[] = {
    HANDLE_ROW(RPC_HANDLE_CONTEXT, "OVCtxFree"),
    HANDLE_ROW(RPC_HANDLE_HASH_CONTEXT, "OVCtxFreeHash"),
    HANDLE_ROW(RPC_HANDLE_PRIVATE_KEY_CONTEXT, "OVCtxFreePrivateKey"),
    HANDLE_ROW(RPC_HANDLE_DEVICE_CONTEXT, "OVDevCtxClose"),
    HANDLE_ROW(RPC_HANDLE_OPERATION_CONTEXT, "OVResetOperationCtx"),
    HANDLE_ROW(RPC_HANDLE_SESSION, "OVSessionDestroy"),
};
#undef HANDLE_ROW

// The class object of a handle result as a parameter list.
std::string AsParams(const std::string& object) { return "[" + object + "]"; }
// The object with its "handle" text replaced.
std::string WithHandle(const std::string& object, const std::string& handle) {
  // The key ends with the opening quote, so the handle's digits start right after it.
  const std::string key = "\"handle\":\"";
  const size_t at = object.find(key);
  if (at == std::string::npos)
    return object;
  // Cuts out exactly kRPCHandleTextLength characters, so the object must hold a full-length
  // handle. The new handle may have another length.
  return object.substr(0, at + key.size()) + handle + object.substr(at + key.size() + kRPCHandleTextLength);
}

// Takes each class through the same life: issued, refused in four wrong forms, freed once by its
// owner, then refused as dead.
TEST_F(MethodRun, ForeignFreedForgedAndOtherClassHandlesAnswer2AndNeverReachTheLibrary) {
  for (size_t i = 0; i < sizeof kHandleClasses / sizeof kHandleClasses[0]; ++i) {
    const HandleClassRow& row = kHandleClasses[i];
    // The next row serves as the other class, and the last row wraps round to the first.
    const HandleClassRow& other = kHandleClasses[(i + 1) % (sizeof kHandleClasses / sizeof kHandleClasses[0])];
    SCOPED_TRACE(row.pszExport);
    const Outcome issued = Run(m_SessionA.get(), "[]", row.issue);
    ASSERT_EQ(issued.dwCode, 0u);
    const std::string token = After(issued.result, "\"handle\":\"", "\"");
    ASSERT_EQ(token.size(), kRPCHandleTextLength) << issued.result;
    // The page must get a token and not the library's address.
    EXPECT_EQ(issued.result.find(HexOf(Object(row.dwClass))), std::string::npos) << issued.result;
    // The other class's token, carried in this class's object.
    const Outcome otherIssued = Run(m_SessionA.get(), "[]", other.issue);
    // This token is alive and belongs to the same session, so the wrong class is the only reason
    // left to refuse it.
    const std::string otherToken = After(otherIssued.result, "\"handle\":\"", "\"");
    ASSERT_EQ(otherToken.size(), kRPCHandleTextLength);

    // Each case changes one thing about a good object: the session that sends it, or the handle
    // text inside it.
    const struct {
      const char* pszWhat;
      OVRPCSession* pSession;
      std::string object;
    } refused[] = {
        {"another session's token", m_SessionB.get(), issued.result},
        {"the library's address", m_SessionA.get(), WithHandle(issued.result, HexOf(Object(row.dwClass)))},
        {"random digits", m_SessionA.get(), WithHandle(issued.result, "9f3c0a5be1d24786")},
        {"a token of another class", m_SessionA.get(), WithHandle(issued.result, otherToken)},
    };
    for (const auto& c : refused) {
      // A refused handle makes Read fail, for which RunMethod answers the bad parameter code, 2
      // here.
      EXPECT_EQ(Run(c.pSession, AsParams(c.object), row.use).dwCode, 2u) << c.pszWhat << " " << c.object;
      // The recorder is shared by all rows, but each class has its own export, so the count is
      // still 0 at this point.
      EXPECT_EQ(m_Calls.Calls(row.pszExport), 0) << c.pszWhat;
    }

    // Its own session frees it once, upper-case digits and all; then the
    // token is dead.
    std::string upper = token;
    // The cast to unsigned char matters because toupper is undefined for negative values other
    // than EOF.
    for (char& ch : upper)
      ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(Run(m_SessionA.get(), AsParams(WithHandle(issued.result, upper)), row.use).dwCode, 0u);
    EXPECT_EQ(m_Calls.Calls(row.pszExport), 1);
    // The library must get the real address back, not the token that the page sent.
    EXPECT_EQ(m_Calls.Arg(row.pszExport, 0), reinterpret_cast<uintptr_t>(Object(row.dwClass)));
    // The same token in its first, lower-case form; the count after it shows that the export was
    // not called again.
    EXPECT_EQ(Run(m_SessionA.get(), AsParams(issued.result), row.use).dwCode, 2u) << "freed";
    EXPECT_EQ(m_Calls.Calls(row.pszExport), 1);
  }
}

// Tells a null handle from a missing one: some classes take null as no handle, but a missing field
// is refused for each class listed.
TEST_F(MethodRun, NullHandleReadsAsZeroOnlyWhereTheClassAllowsIt) {
  const struct {
    const char* pszClass;
    Mapping use;
    DWORD dwNull;    // "handle": null
    DWORD dwAbsent;  // no "handle"
  } rows[] = {
      {"OrvelContext", &UseHandle<RPC_HANDLE_CONTEXT>, 2, 2},
      {"OrvelPrivateKeyContext", &UseHandle<RPC_HANDLE_PRIVATE_KEY_CONTEXT>, 2, 2},
      {"OrvelDeviceContext", &UseHandle<RPC_HANDLE_DEVICE_CONTEXT>, 0, 2},
      {"OrvelOperationContext", &UseHandle<RPC_HANDLE_OPERATION_CONTEXT>, 0, 2},
      {"OrvelSession", &UseHandle<RPC_HANDLE_SESSION>, 0, 2},
  };
  for (const auto& row : rows) {
    // The common start of the parameter list. The two calls below add the fields and close the
    // field object, the class object and the list.
    const std::string head = std::string("[{\"className\":\"") + row.pszClass + "\",\"classVersion\":1,\"classFields\":";
    EXPECT_EQ(Run(m_SessionA.get(), head + "{\"handle\":null}}]", row.use).dwCode, row.dwNull) << row.pszClass;
    EXPECT_EQ(Run(m_SessionA.get(), head + "{}}]", row.use).dwCode, row.dwAbsent) << row.pszClass;
    // A class version of 2 is refused even for the classes that accept a null handle, so the 2
    // here comes from the version.
    EXPECT_EQ(Run(m_SessionA.get(), "[{\"className\":\"" + std::string(row.pszClass) +
                                        "\",\"classVersion\":2,\"classFields\":{\"handle\":null}}]",
                  row.use)
                  .dwCode,
              2u)
        << row.pszClass;
  }
}

// The data goes out to the page with the handle, but is not needed to read the object back.
TEST_F(MethodRun, SessionClassCarriesItsDataAndReadsTheSameWithoutIt) {
  const Outcome issued = Run(m_SessionA.get(), "[]", &IssueHandle<RPC_HANDLE_SESSION>);
  // "CQg=" is the Base64 form of the bytes 9 and 8 that IssueHandle writes.
  EXPECT_NE(issued.result.find("\"data\":\"CQg=\""), std::string::npos) << issued.result;
  EXPECT_NE(issued.result.find("},\"className\":\"OrvelSession\",\"classVersion\":1}"), std::string::npos)
      << issued.result;
  const std::string token = After(issued.result, "\"handle\":\"", "\"");
  // The same token in an object of class version 0 without data; it must still lead to the same
  // session record.
  const std::string bare =
      "[{\"className\":\"OrvelSession\",\"classVersion\":0,\"classFields\":{\"handle\":\"" + token + "\"}}]";
  EXPECT_EQ(Run(m_SessionA.get(), bare, &UseHandle<RPC_HANDLE_SESSION>).dwCode, 0u);
  EXPECT_EQ(m_Calls.Arg("OVSessionDestroy", 0), reinterpret_cast<uintptr_t>(Object(RPC_HANDLE_SESSION)));
}

// One mapping of each result form, as the method tables give them.
DWORD IsRemotelyControlled(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  BOOL bRemote = FALSE;
  RPCMethodSteps steps;
  // The local is captured by reference, so Call fills it and Write reads it later in the same run.
  steps.Call = [&](const OV_INTERFACE* pLibrary) { return pLibrary->OVIsRemotelyControlled(&bRemote); };
  steps.Write = [&] { return pResult->SetBoolean(bRemote); };
  return pService->RunMethod(pMessage, pParams, pResult, steps);
}

DWORD GetCertificatesCount(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam type = {}, subType = {};
  // Both parameters are unpacked as 64-bit numbers and narrowed to DWORD only at the call.
  type.dwKind = subType.dwKind = RPC_PARAM_UINT64;
  RPCParam* params[] = {&type, &subType};
  DWORD dwCount = 0;
  RPCMethodSteps steps;
  steps.ppParams = params;
  steps.dwParamCount = 2;
  // The values are read inside the step, because the parameters are still empty when the lambda is
  // made.
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVGetCertificatesCount(static_cast<DWORD>(type.value.qwValue),
                                            static_cast<DWORD>(subType.value.qwValue), &dwCount);
  };
  steps.Write = [&] { return pResult->SetUInt64(dwCount); };
  return pService->RunMethod(pMessage, pParams, pResult, steps);
}

// The text belongs to the library, so there is a Free step. RunMethod runs it after Write, when
// the text has been copied into the result.
DWORD GetHostInfo(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  char* pszInfo = nullptr;
  RPCMethodSteps steps;
  steps.Call = [&](const OV_INTERFACE* pLibrary) { return pLibrary->OVGetHostInfo(&pszInfo); };
  steps.Write = [&] { return pResult->SetString(pszInfo, 1251); };
  steps.Free = [&](const OV_INTERFACE* pLibrary) { pLibrary->OVFreeMemory(pszInfo); };
  return pService->RunMethod(pMessage, pParams, pResult, steps);
}

DWORD BASE64Decode(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam text = {};
  text.dwKind = RPC_PARAM_STRING;
  text.dwCodePage = 1251;
  RPCParam* params[] = {&text};
  BYTE* pbData = nullptr;
  DWORD cbData = 0;
  RPCMethodSteps steps;
  steps.ppParams = params;
  steps.dwParamCount = 1;
  // Pointer and length are both filled by the library; Write turns them into the byte array class
  // and Free then gives the pointer back.
  steps.Call = [&](const OV_INTERFACE* pLibrary) { return pLibrary->OVBASE64Decode(text.value.pszText, &pbData, &cbData); };
  steps.Write = [&] { return WriteByteArray(pMessage, pbData, cbData, pResult); };
  steps.Free = [&](const OV_INTERFACE* pLibrary) { pLibrary->OVFreeMemory(pbData); };
  return pService->RunMethod(pMessage, pParams, pResult, steps);
}

// Returns one name for a given index. An index past the end gives an empty text instead of an
// error, so a page can count up until it gets one.
DWORD EnumKeyMediaTypes(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam index = {};
  index.dwKind = RPC_PARAM_UINT64;
  RPCParam* params[] = {&index};
  // The name is copied into this local buffer, so there is no library memory to give back and no
  // Free step.
  char szName[257] = {};
  RPCMethodSteps steps;
  steps.ppParams = params;
  steps.dwParamCount = 1;
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVEnumKeyMediaTypes(static_cast<DWORD>(index.value.qwValue), szName);
  };
  steps.dwEndOfEnumeration = RPC_ENUM_EMPTY_TEXT;
  steps.Write = [&] { return pResult->SetString(szName, 1251); };
  return pService->RunMethod(pMessage, pParams, pResult, steps);
}

// Collects all names within a single Call, so the lock is held from the first name to the end of
// the list.
DWORD GetKeyMediaTypes(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  std::vector<std::string> names;
  RPCMethodSteps steps;
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    char szName[257] = {};
    DWORD dwCode = 0;
    // The number of names so far is the next index: with two types the calls use 0, 1 and 2, and
    // the third ends the loop.
    while ((dwCode = pLibrary->OVEnumKeyMediaTypes(static_cast<DWORD>(names.size()), szName)) == 0)
      names.push_back(szName);
    // The end is the expected way out and counts as success; another code is passed on and the
    // names are not written.
    return dwCode == OV_ERROR_END_OF_ENUM ? DWORD(0) : dwCode;
  };
  steps.Write = [&]() -> BOOL {
    // Holds the new array, so that it is released on the early returns as well.
    RefHolder<IRPCArray> array;
    if (!pMessage->CreateArray(static_cast<DWORD>(names.size()), array.out()))
      return FALSE;
    for (DWORD i = 0; i < names.size(); ++i)
      if (!array->SetString(i, names[i].c_str(), 1251))
        return FALSE;
    return pResult->SetArray(array.get());
  };
  return pService->RunMethod(pMessage, pParams, pResult, steps);
}

// Wraps the service's own handler in the Mapping form, so it can stand in the same table as the
// mappings above.
DWORD CtxFree(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return pService->OnCtxFree(pMessage, pParams, pResult);
}
DWORD GetVersion(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return pService->OnGetVersion(pMessage, pParams, pResult);
}

// One row for each kind of result, with the exact JSON text expected, the export reached and the
// number of frees.
TEST_F(MethodRun, EachResultFormIsWrittenAndTheLibraryOutputFreed) {
  const struct {
    const char* pszMethod;
    Mapping mapping;
    const char* pszParams;
    DWORD dwCode;
    std::string result;
    const char* pszExport;  // the export the mapping reached
    int nFrees;             // OVFreeMemory calls
    uintptr_t uFirstArg = 0;  // the export's first argument, as recorded
  } rows[] = {
      {"none", &CtxFree, "[{\"className\":\"OrvelContext\",\"classVersion\":1,\"classFields\":{\"handle\":\"0000000000000000\"}}]", 0, "null", "OVCtxFree", 0},
      {"bool", &IsRemotelyControlled, "[]", 0, "true", "OVIsRemotelyControlled", 0},
      {"number", &GetCertificatesCount, "[3,4]", 0, "42", "OVGetCertificatesCount", 0, 3},
      {"text", &GetHostInfo, "[]", 0, "\"host\"", "OVGetHostInfo", 1},
      {"text past the end", &EnumKeyMediaTypes, "[5]", 0, "\"\"", "OVEnumKeyMediaTypes", 0, 5},
      {"bytes", &BASE64Decode, "[\"AQID\"]", 0,
       "{\"classFields\":{\"data\":\"AQID\"},\"className\":\"OrvelByteArray\",\"classVersion\":1}", "OVBASE64Decode", 1},
      {"array", &GetKeyMediaTypes, "[]", 0, "[\"type0\",\"type1\"]", "OVEnumKeyMediaTypes", 0},
      {"text, no library", &GetVersion, "[]", 0, "\"1.3.100\"", nullptr, 0},
  };
  for (const auto& row : rows) {
    // A fresh recorder for each row, since two rows share an export and the counts must not add
    // up.
    ovtest::FakeRecorder calls;
    g_pCalls = &calls;
    const Outcome outcome = Run(m_SessionA.get(), row.pszParams, row.mapping);
    EXPECT_EQ(outcome.dwCode, row.dwCode) << row.pszMethod;
    EXPECT_EQ(outcome.result, row.result) << row.pszMethod;
    // The version comes without a library call, so its row names no export.
    if (row.pszExport != nullptr) {
      EXPECT_GE(calls.Calls(row.pszExport), 1) << row.pszMethod;
      // A zero in the row means that the first argument is not checked.
      if (row.uFirstArg != 0) {
        EXPECT_EQ(calls.Arg(row.pszExport, 0), row.uFirstArg) << row.pszMethod;
      }
    }
    // Only the text and the bytes that the library allocated are freed, once each.
    EXPECT_EQ(calls.Calls("OVFreeMemory"), row.nFrees) << row.pszMethod;
    // The row's recorder goes away at the end of the loop body, so the pointer must not be left on
    // it.
    g_pCalls = &m_Calls;
  }
}

// A mapping whose every step the test sets: one path parameter (text of at
// most 1040 bytes), an export that answers s_dwAnswer, a writer that
// answers s_bWrites, and the library output freed.
DWORD s_dwAnswer = 0;
BOOL s_bWrites = TRUE;
// Chosen per row, to see the same library answer passed on or turned into a null result.
RPCEndOfEnumeration s_dwEnd = RPC_ENUM_PASS_ON;
DWORD s_dwGroup = 0;
// Counts the runs of the writer, which tells one that failed from one that was not reached.
int s_nWrites = 0;

DWORD PathMethod(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  // One byte more than the longest path, for the terminating zero.
  char szPath[kRPCMaxPath + 1] = {};
  RPCParam path = {};
  path.dwKind = RPC_PARAM_STRING_BUFFER;
  path.cchMaxLength = kRPCMaxPath;
  path.dwCodePage = 1251;
  path.value.pszBuffer = szPath;
  RPCParam* params[] = {&path};
  RPCMethodSteps steps;
  // The statics are read at the time of the call, so a test sets them before each request.
  steps.dwForbiddenGroup = s_dwGroup;
  steps.ppParams = params;
  steps.dwParamCount = 1;
  // Bit 0 marks parameter 0 as a path. The folder mask stays empty, so the path is checked as a
  // file.
  steps.qwPaths = 1;
  steps.Call = [](const OV_INTERFACE* pLibrary) {
    pLibrary->OVGetHostInfo(nullptr);
    return s_dwAnswer;
  };
  steps.dwEndOfEnumeration = s_dwEnd;
  steps.Write = [pResult]() -> BOOL {
    ++s_nWrites;
    // Returns false without touching the result when s_bWrites is off, as a writer that ran out of
    // memory would.
    return s_bWrites && pResult->SetString("written", 1251);
  };
  steps.Free = [](const OV_INTERFACE* pLibrary) { pLibrary->OVFreeMemory(g_szHostInfo); };
  return pService->RunMethod(pMessage, pParams, pResult, steps);
}

// Records under the same name as FakeGetHostInfo but leaves the pointer alone, since PathMethod
// passes null.
OVErrorCode FakeHostInfoCall(char**) {
  g_pCalls->Call("OVGetHostInfo");
  return 0;
}

// Each row stops the sequence at another point; the three counts show that the steps after that
// point were not run.
TEST_F(MethodRun, CommonSequenceAnswersEachFailureWhereItHappens) {
  m_Table.OVGetHostInfo = FakeHostInfoCall;
  // A writable array, because mkstemp replaces the X characters in place.
  char szFile[] = "/tmp/ovsignrpc-method-run-XXXXXX";
  const int fd = mkstemp(szFile);
  ASSERT_GE(fd, 0);
  close(fd);
  // The path is granted beforehand, so the rows that use it pass the path check without a
  // question.
  ASSERT_TRUE(m_SessionA->AddAllowedPath(szFile, RPC_PATH_FILE));
  const std::string granted = std::string("[\"") + szFile + "\"]";
  // The slash and kRPCMaxPath - 1 letters make a path of exactly the greatest length, so it is
  // unpacked and then refused by the path check. The next one is a byte longer and already fails
  // in unpacking.
  const std::string longest = "[\"/" + std::string(kRPCMaxPath - 1, 'a') + "\"]";
  const std::string tooLong = "[\"/" + std::string(kRPCMaxPath, 'a') + "\"]";
  // The first fields are what a request sends and how the steps behave; the fields from dwCode on
  // are what must come out.
  const struct {
    const char* pszWhat;
    OVRPCSession* pSession;
    std::string params;
    DWORD dwGroup;
    DWORD dwAnswer;
    BOOL bWrites;
    RPCEndOfEnumeration dwEnd;
    DWORD dwCode;
    std::string result;
    int nCalls;  // of the export
    int nFrees;
    int nWrites;
  } rows[] = {
      {"runs", m_SessionA.get(), granted, 0, 0, TRUE, RPC_ENUM_PASS_ON, 0, "\"written\"", 1, 1, 1},
      {"params [null]", m_SessionA.get(), "[null]", 0, 0, TRUE, RPC_ENUM_PASS_ON, 2, "null", 0, 0, 0},
      {"a parameter too many", m_SessionA.get(), "[\"/tmp\",1]", 0, 0, TRUE, RPC_ENUM_PASS_ON, 2, "null", 0, 0, 0},
      {"a path too long", m_SessionA.get(), tooLong, 0, 0, TRUE, RPC_ENUM_PASS_ON, 2, "null", 0, 0, 0},
      // The default session refuses without a question.
      {"a path refused", nullptr, longest, 0, 0, TRUE, RPC_ENUM_PASS_ON, 2, "null", 0, 0, 0},
      {"a forbidden group", m_SessionA.get(), "[1]", 0x2, 0, TRUE, RPC_ENUM_PASS_ON, OV_ERROR_WRITE_SETTINGS, "null", 0, 0, 0},
      {"the library's code", m_SessionA.get(), granted, 0, 35, TRUE, RPC_ENUM_PASS_ON, 35, "null", 1, 0, 0},
      {"7 passed on", m_SessionA.get(), granted, 0, 7, TRUE, RPC_ENUM_PASS_ON, 7, "null", 1, 0, 0},
      {"7 as a null result", m_SessionA.get(), granted, 0, 7, TRUE, RPC_ENUM_NULL_RESULT, 0, "null", 1, 0, 0},
      {"the writer fails", m_SessionA.get(), granted, 0, 0, FALSE, RPC_ENUM_PASS_ON, 6, "null", 1, 1, 1},
  };
  OVRPCSession* pDefault = nullptr;
  ASSERT_TRUE(m_Service.GetSessions()->GetDefaultSession(&pDefault));
  // Gives back the reference from GetDefaultSession when the test ends.
  RefHolder<OVRPCSession> defaultSession(pDefault);
  for (const auto& row : rows) {
    ovtest::FakeRecorder calls;
    g_pCalls = &calls;
    s_dwGroup = row.dwGroup;
    s_dwAnswer = row.dwAnswer;
    s_bWrites = row.bWrites;
    s_dwEnd = row.dwEnd;
    s_nWrites = 0;
    // A null session in a row stands for the default session, which could not be had as a
    // constant.
    const Outcome outcome = Run(row.pSession != nullptr ? row.pSession : pDefault, row.params, &PathMethod);
    EXPECT_EQ(outcome.dwCode, row.dwCode) << row.pszWhat;
    EXPECT_EQ(outcome.result, row.result) << row.pszWhat;
    EXPECT_EQ(calls.Calls("OVGetHostInfo"), row.nCalls) << row.pszWhat;
    EXPECT_EQ(calls.Calls("OVFreeMemory"), row.nFrees) << row.pszWhat;
    EXPECT_EQ(s_nWrites, row.nWrites) << row.pszWhat;
    g_pCalls = &m_Calls;
  }
  // The statics outlive this test, and a group left set could make later runs of PathMethod fail.
  s_dwGroup = 0;
  unlink(szFile);
}

// The methods of library contexts, end to end: requests of two pages'
// sessions through the service's own entry.
std::string Send(OVSignRPC* pService, const std::string& method, const std::string& params, const std::string& session,
                 const char* pszOrigin) {
  // An empty session is sent as null, the way a page makes its first request before it has a
  // session.
  const std::string request = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"" + method + "\",\"params\":" + params +
                              ",\"session_id\":" + (session.empty() ? "null" : "\"" + session + "\"") + "}";
  return rpctest::Exchange(pService, pszOrigin, request);
}

// Goes through real JSON requests rather than direct handler calls, so session, origin and token
// are checked together.
TEST_F(MethodRun, ContextOfOnePageIsNotAnotherPagesAndGoesWhenFreed) {
  const char kA[] = "https://a.example", kB[] = "https://b.example";
  // Sent without a session; the response carries the new session's id, which the later steps for
  // this page send back.
  const std::string created = Send(&m_Service, "CtxCreate", "[]", "", kA);
  const std::string sessionA = After(created, "\"session_id\":\"", "\"");
  const std::string sessionB = After(Send(&m_Service, "GetVersion", "[]", "", kB), "\"session_id\":\"", "\"");
  ASSERT_EQ(sessionA.size(), 32u) << created;
  ASSERT_EQ(sessionB.size(), 32u);
  // The error member is present on success too, with the code 0.
  EXPECT_EQ(After(created, "\"error\":{\"code\":", ","), "0") << created;
  const std::string token = After(created, "\"handle\":\"", "\"");
  ASSERT_EQ(token.size(), kRPCHandleTextLength) << created;
  EXPECT_NE(created.find("\"className\":\"OrvelContext\",\"classVersion\":1"), std::string::npos) << created;
  const std::string params =
      "[{\"className\":\"OrvelContext\",\"classVersion\":1,\"classFields\":{\"handle\":\"" + token + "\"}}]";
  // The library's address must not show anywhere in the response, not only in the handle field.
  EXPECT_EQ(created.find(HexOf(Object(RPC_HANDLE_CONTEXT))), std::string::npos) << created;
  // The steps depend on their order: the refused attempt must leave the token alive for its owner,
  // and the last one needs it freed. The free counts are running totals.
  const struct {
    const char* pszWhat;
    // Refers to the strings above, which live as long as the test, so nothing is copied.
    const std::string& session;
    const char* pszOrigin;
    const char* pszCode;
    int nFrees;
  } steps[] = {
      {"another page's session", sessionB, kB, "2", 0},
      {"its own session", sessionA, kA, "0", 1},
      {"freed", sessionA, kA, "2", 1},
  };
  for (const auto& step : steps) {
    const std::string response = Send(&m_Service, "CtxFree", params, step.session, step.pszOrigin);
    EXPECT_EQ(After(response, "\"error\":{\"code\":", ","), step.pszCode) << step.pszWhat << " " << response;
    EXPECT_EQ(m_Calls.Calls("OVCtxFree"), step.nFrees) << step.pszWhat;
  }
  // The one recorded free got the address that OVCtxCreate had handed out.
  EXPECT_EQ(m_Calls.Arg("OVCtxFree", 0), reinterpret_cast<uintptr_t>(Object(RPC_HANDLE_CONTEXT)));
}

}  // namespace
