// The methods of password protection and of the core library's encrypted
// client/server sessions. A page holds a session only as the token its
// service session issued (OrvelSession), never as the library's address.
#include "OVSignRPC.h"
#include "RPCCertificateClasses.h"
#include "RPCClassObjects.h"
#include "RPCContextClasses.h"
#include "RPCMethodParams.h"
#include "SecureBuffer.h"

namespace {

// The library's bytes a method hands out.
struct LibraryBytes {
  BYTE* pbData = nullptr;
  DWORD cbData = 0;

  void Attach(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage, IRPCItem* pResult) {
    pSteps->Write = [this, pMessage, pResult] { return WriteByteArray(pMessage, pbData, cbData, pResult); };
    pSteps->Free = [this](const OV_INTERFACE* pLibrary) { pLibrary->OVFreeMemory(pbData); };
  }
};

// A session a method created, written with the message for the peer (or
// none). The token is issued under the lock with the call; when the object
// cannot be written the session is destroyed again and its token dropped.
struct NewSession {
  OrvelSession* hSession = nullptr;
  BYTE* pbData = nullptr;
  DWORD cbData = 0;
  BOOL bWritten = FALSE;

  void Attach(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage, IRPCItem* pResult) {
    pSteps->bWriteUnderLock = TRUE;
    pSteps->Write = [this, pMessage, pResult] {
      bWritten = WriteSession(pMessage, hSession, pbData, cbData, pResult);
      return bWritten;
    };
    pSteps->Free = [this, pMessage](const OV_INTERFACE* pLibrary) {
      if (!bWritten) {
        pLibrary->OVSessionDestroy(hSession);
        RevokeHandle(pMessage, RPC_HANDLE_SESSION, hSession);
      }
      if (pbData != nullptr)
        pLibrary->OVFreeMemory(pbData);
    };
  }
};

// The session parameter: read under the lock, so that the handle its
// token gave is alive when the call uses it.
struct SessionParam {
  RPCParam param = ParamOf(RPC_PARAM_OBJECT);
  RPCSessionRecord record = {};

  void Attach(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage) {
    pSteps->Read = [this, pMessage] { return ReadSession(pMessage, param.value.pObject, &record); };
  }
  OrvelSession* Get() const { return record.hSession; }
};

// A failed step of a set-up ends the session in the library; its token
// must not outlive it (a later session may get the same address).
DWORD EndOnFailure(const OV_INTERFACE* pLibrary, JSONRPCMessage* pMessage, OrvelSession* hSession, DWORD dwCode) {
  if (dwCode != 0) {
    pLibrary->OVSessionDestroy(hSession);
    RevokeHandle(pMessage, RPC_HANDLE_SESSION, hSession);
  }
  return dwCode;
}

}  // namespace

DWORD OVSignRPC::OnProtectDataByPassword(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  ov::SecureArray<kRPCMaxPassword + 1> password;
  RPCParam data = ParamOf(RPC_PARAM_BYTE_ARRAY);
  RPCParam secret = BufferParam(reinterpret_cast<char*>(password.data()), kRPCMaxPassword, TRUE);
  RPCParam* params[] = {&data, &secret};
  char* pszProtected = nullptr;
  RPCMethodSteps steps = StepsOf(params);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVProtectDataByPassword(BytesOf(data), LengthOf(data), BufferOf(secret), &pszProtected, nullptr,
                                             nullptr);
  };
  steps.Write = [&] { return pResult->SetString(pszProtected, 1251); };
  steps.Free = [&](const OV_INTERFACE* pLibrary) { pLibrary->OVFreeMemory(pszProtected); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnUnprotectDataByPassword(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  ov::SecureArray<kRPCMaxPassword + 1> password;
  RPCParam text = ParamOf(RPC_PARAM_STRING);
  RPCParam secret = BufferParam(reinterpret_cast<char*>(password.data()), kRPCMaxPassword, TRUE);
  RPCParam* params[] = {&text, &secret};
  LibraryBytes data;
  RPCMethodSteps steps = StepsOf(params);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVUnprotectDataByPassword(text.value.pszText, nullptr, 0, BufferOf(secret), &data.pbData,
                                               &data.cbData);
  };
  data.Attach(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnSessionIsInitialized(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  SessionParam session;
  RPCParam* params[] = {&session.param};
  BOOL bInitialized = FALSE;
  RPCMethodSteps steps = StepsOf(params);
  session.Attach(&steps, pMessage);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    bInitialized = pLibrary->OVSessionIsInitialized(session.Get());
    return DWORD(0);
  };
  steps.Write = [&] { return pResult->SetBoolean(bInitialized); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnSessionClose(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  SessionParam session;
  RPCParam* params[] = {&session.param};
  RPCMethodSteps steps = StepsOf(params);
  session.Attach(&steps, pMessage);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    pLibrary->OVSessionDestroy(session.Get());
    RevokeHandle(pMessage, RPC_HANDLE_SESSION, session.Get());
    return DWORD(0);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnClientSessionCreateStep1(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam expireTime = ParamOf(RPC_PARAM_UINT64);
  RPCParam* params[] = {&expireTime};
  NewSession created;
  RPCMethodSteps steps = StepsOf(params);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVClientSessionCreateStep1(NumberOf(expireTime), &created.hSession, &created.pbData,
                                                &created.cbData);
  };
  created.Attach(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnServerSessionCreateStep1(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam expireTime = ParamOf(RPC_PARAM_UINT64), clientData = ParamOf(RPC_PARAM_BYTE_ARRAY);
  RPCParam* params[] = {&expireTime, &clientData};
  NewSession created;
  RPCMethodSteps steps = StepsOf(params);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVServerSessionCreateStep1(NumberOf(expireTime), BytesOf(clientData), LengthOf(clientData),
                                                &created.hSession, &created.pbData, &created.cbData);
  };
  created.Attach(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnClientSessionCreateStep2(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  SessionParam session;
  RPCParam serverData = ParamOf(RPC_PARAM_BYTE_ARRAY);
  RPCParam* params[] = {&session.param, &serverData};
  BYTE* pbData = nullptr;
  DWORD cbData = 0;
  RPCMethodSteps steps = StepsOf(params);
  session.Attach(&steps, pMessage);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return EndOnFailure(pLibrary, pMessage, session.Get(),
                        pLibrary->OVClientSessionCreateStep2(session.Get(), BytesOf(serverData), LengthOf(serverData),
                                                             &pbData, &cbData));
  };
  // The same token again; a failed write leaves the session alive.
  steps.bWriteUnderLock = TRUE;
  steps.Write = [&] { return WriteSession(pMessage, session.Get(), pbData, cbData, pResult); };
  steps.Free = [&](const OV_INTERFACE* pLibrary) { pLibrary->OVFreeMemory(pbData); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnServerSessionCreateStep2(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  SessionParam session;
  RPCParam clientData = ParamOf(RPC_PARAM_BYTE_ARRAY);
  RPCParam* params[] = {&session.param, &clientData};
  RPCMethodSteps steps = StepsOf(params);
  session.Attach(&steps, pMessage);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return EndOnFailure(
        pLibrary, pMessage, session.Get(),
        pLibrary->OVServerSessionCreateStep2(session.Get(), BytesOf(clientData), LengthOf(clientData)));
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnSessionSave(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  SessionParam session;
  RPCParam* params[] = {&session.param};
  LibraryBytes saved;
  RPCMethodSteps steps = StepsOf(params);
  session.Attach(&steps, pMessage);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVSessionSave(session.Get(), &saved.pbData, &saved.cbData);
  };
  saved.Attach(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnSessionLoad(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam saved = ParamOf(RPC_PARAM_BYTE_ARRAY);
  RPCParam* params[] = {&saved};
  NewSession created;
  RPCMethodSteps steps = StepsOf(params);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVSessionLoad(BytesOf(saved), LengthOf(saved), &created.hSession);
  };
  created.Attach(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnSessionCheckCertificates(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  SessionParam session;
  RPCParam* params[] = {&session.param};
  RPCMethodSteps steps = StepsOf(params);
  session.Attach(&steps, pMessage);
  steps.Call = [&](const OV_INTERFACE* pLibrary) { return pLibrary->OVSessionCheckCertificates(session.Get()); };
  steps.Write = [&] { return pResult->SetBoolean(TRUE); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnSessionEncrypt(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  SessionParam session;
  RPCParam data = ParamOf(RPC_PARAM_BYTE_ARRAY);
  RPCParam* params[] = {&session.param, &data};
  LibraryBytes encrypted;
  RPCMethodSteps steps = StepsOf(params);
  session.Attach(&steps, pMessage);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVSessionEncrypt(session.Get(), BytesOf(data), LengthOf(data), &encrypted.pbData,
                                      &encrypted.cbData);
  };
  encrypted.Attach(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnSessionDecrypt(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  SessionParam session;
  RPCParam data = ParamOf(RPC_PARAM_BYTE_ARRAY);
  RPCParam* params[] = {&session.param, &data};
  LibraryBytes decrypted;
  RPCMethodSteps steps = StepsOf(params);
  session.Attach(&steps, pMessage);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVSessionDecrypt(session.Get(), BytesOf(data), LengthOf(data), &decrypted.pbData,
                                      &decrypted.cbData);
  };
  decrypted.Attach(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

namespace {

// RunContinue: the export turns the parameter's own bytes in place; they are
// written under the lock, before the sequence frees the parameters.
DWORD RunContinue(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult,
                  BOOL bEncrypt) {
  SessionParam session;
  RPCParam data = ParamOf(RPC_PARAM_BYTE_ARRAY);
  RPCParam* params[] = {&session.param, &data};
  RPCMethodSteps steps = StepsOf(params);
  session.Attach(&steps, pMessage);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    auto pfnExport = bEncrypt ? pLibrary->OVSessionEncryptContinue : pLibrary->OVSessionDecryptContinue;
    return pfnExport(session.Get(), data.value.pbData, LengthOf(data));
  };
  steps.bWriteUnderLock = TRUE;
  steps.Write = [&] { return WriteByteArray(pMessage, data.value.pbData, LengthOf(data), pResult); };
  return pService->RunMethod(pMessage, pParams, pResult, steps);
}

}  // namespace

DWORD OVSignRPC::OnSessionEncryptContinue(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunContinue(this, pMessage, pParams, pResult, TRUE);
}

DWORD OVSignRPC::OnSessionDecryptContinue(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunContinue(this, pMessage, pParams, pResult, FALSE);
}

DWORD OVSignRPC::OnSessionGetPeerCertificateInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  SessionParam session;
  RPCParam* params[] = {&session.param};
  OrvelCertificateInfo info = {};
  RPCMethodSteps steps = StepsOf(params);
  session.Attach(&steps, pMessage);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVSessionGetPeerCertificateInfo(session.Get(), &info);
  };
  steps.Write = [&] { return WriteCertificateInfo(pMessage, &info, pResult); };
  steps.Free = [&](const OV_INTERFACE* pLibrary) { pLibrary->OVFreeCertificateInfo(&info); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnClientDynamicKeySessionCreate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  char szIssuer[kRPCMaxIssuer + 1] = {}, szSerial[kRPCMaxSerial + 1] = {};
  RPCParam expireTime = ParamOf(RPC_PARAM_UINT64);
  RPCParam issuer = BufferParam(szIssuer, kRPCMaxIssuer, TRUE), serial = BufferParam(szSerial, kRPCMaxSerial, TRUE);
  RPCParam certificate = ParamOf(RPC_PARAM_BYTE_ARRAY, TRUE);
  RPCParam* params[] = {&expireTime, &issuer, &serial, &certificate};
  NewSession created;
  RPCMethodSteps steps = StepsOf(params);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVClientDynamicKeySessionCreate(NumberOf(expireTime), BufferOf(issuer), BufferOf(serial),
                                                     BytesOf(certificate), LengthOf(certificate), &created.hSession,
                                                     &created.pbData, &created.cbData);
  };
  created.Attach(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnServerDynamicKeySessionCreate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam expireTime = ParamOf(RPC_PARAM_UINT64), clientData = ParamOf(RPC_PARAM_BYTE_ARRAY);
  RPCParam* params[] = {&expireTime, &clientData};
  NewSession created;
  RPCMethodSteps steps = StepsOf(params);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVServerDynamicKeySessionCreate(NumberOf(expireTime), BytesOf(clientData), LengthOf(clientData),
                                                     &created.hSession);
  };
  created.Attach(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnClientDynamicKeySessionLoad(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam saved = ParamOf(RPC_PARAM_BYTE_ARRAY);
  RPCParam* params[] = {&saved};
  NewSession created;
  RPCMethodSteps steps = StepsOf(params);
  steps.Call = [&](const OV_INTERFACE* pLibrary) {
    return pLibrary->OVClientDynamicKeySessionLoad(BytesOf(saved), LengthOf(saved), &created.hSession);
  };
  created.Attach(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}
