// The methods of password protection and of the core library's encrypted
// client/server sessions. A page holds a session only as the token its
// service session issued (OrvelSession), never as the library's address.
#include "OVSignRPC.h"
#include "RPCCertificateClasses.h"
#include "RPCClassObjects.h"
#include "RPCContextClasses.h"
#include "RPCSigningSteps.h"

namespace {

// A session a method created, written with the message for the peer (or
// none). The token is issued under the lock with the call; when the object
// cannot be written the session is destroyed again and its token dropped.
struct NewSession {
  // Null until the Call step has created the session.
  OrvelSession* hSession = nullptr;
  // The message for the peer, allocated by the library. It stays null for the calls that produce
  // none, such as the loads.
  BYTE* pbData = nullptr;
  DWORD cbData = 0;
  // Tells the Free step who has the session: TRUE once the page has been given its token, FALSE
  // while nobody else knows of it.
  BOOL bWritten = FALSE;

  // Sets the Write and Free steps, which keep a pointer to this object. The object must therefore
  // stay where it is until RunMethod returns; the callers hold it as a local next to the steps.
  void Into(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage, IRPCItem* pResult) {
    pSteps->bWriteUnderLock = TRUE;
    pSteps->Write = [this, pMessage, pResult] {
      bWritten = WriteSession(pMessage, hSession, pbData, cbData, pResult);
      return bWritten;
    };
    pSteps->Free = [this, pMessage](const OV_INTERFACE* pLibrary) {
      // After a successful write the session has to live on, because the page will name it by its
      // token in later calls. Only the message is released then.
      if (!bWritten) {
        pLibrary->OVSessionDestroy(hSession);
        // By now the session is gone, so its address serves only to find the token and must not be
        // read through.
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
  // Points into the method's RPCMethodParams, which must outlive the steps. It has to be set
  // before the Read step runs.
  const RPCParam* pParam = nullptr;
  // Empty until the Read step has filled it, so Get gives a usable session only from the Call step
  // on.
  RPCSessionRecord record = {};

  void Into(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage) {
    // Turns the page's token into the library's session. When that fails the step gives FALSE and
    // the Call step, which relies on Get, is not reached.
    pSteps->Read = [this, pMessage] { return ReadSession(pMessage, pParam->value.pObject, &record); };
  }
  OrvelSession* Get() const { return record.hSession; }
};

// A failed step of a set-up ends the session in the library; its token
// must not outlive it (a later session may get the same address).
DWORD EndOnFailure(const OV_INTERFACE* pLibrary, JSONRPCMessage* pMessage, OrvelSession* hSession, DWORD dwCode) {
  // The library call stands as an argument of this function, so it has already run and dwCode is
  // its outcome. On 0 nothing is touched; otherwise the page has to begin again with a first step,
  // since its token no longer works.
  if (dwCode != 0) {
    pLibrary->OVSessionDestroy(hSession);
    RevokeHandle(pMessage, RPC_HANDLE_SESSION, hSession);
  }
  return dwCode;
}

// A session under the current key agrees its keys with it: asked once per
// key and session, and a refusal reaches no library call.
void AskOnceForKeyAgreement(RPCMethodSteps* pSteps) {
  // Used by the two first steps, by the server's dynamic key session and by the load of an
  // ordinary session. The second steps do not ask, as they continue a session that was already
  // agreed to.
  pSteps->dwKeyAsk = RPC_KEY_ASK_ONCE;
  pSteps->dwKeyOperation = kRPCKeyUseEncryption;
}

using SessionLoadExport = decltype(OV_INTERFACE::OVSessionLoad);

// A session made again of the blob a save gave; bOwnKey: the loaded
// session works under the current key.
DWORD RunLoad(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult,
              SessionLoadExport OV_INTERFACE::*pfnExport, BOOL bOwnKey) {
  // The parameters are declared in the order the page sends them, and StepsOf takes the finished
  // list. The methods below follow the same pattern, so a new parameter belongs before StepsOf and
  // in its place in the order.
  RPCMethodParams params;
  const RPCParam* pSaved = params.Bytes();
  NewSession created;
  RPCMethodSteps steps = StepsOf(&params);
  if (bOwnKey)
    AskOnceForKeyAgreement(&steps);
  // The export is chosen by a pointer to a member of the library's table, so one body serves both
  // kinds of load. It requires the two exports to keep the same signature.
  steps.Call = [&](const OV_INTERFACE* p) {
    return (p->*pfnExport)(ParamBytes(pSaved), ParamLength(pSaved), &created.hSession);
  };
  // A loaded session is treated as a new one: it gets a new token and is destroyed if that token
  // cannot be written. The load sets no peer message, so the session is written with none.
  created.Into(&steps, pMessage, pResult);
  return pService->RunMethod(pMessage, pParams, pResult, steps);
}

}  // namespace

DWORD OVSignRPC::OnProtectDataByPassword(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pData = params.Bytes();
  const RPCParam* pPassword = params.Secret(kRPCMaxPassword, TRUE);
  RPCTextOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  // Only the text form is asked for, so the last two arguments stay null.
  // OnUnprotectDataByPassword takes the protected data back as that text.
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVProtectDataByPassword(ParamBytes(pData), ParamLength(pData), ParamText(pPassword), &out.pszText,
                                      nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnUnprotectDataByPassword(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pText = params.Text();
  const RPCParam* pPassword = params.Secret(kRPCMaxPassword, TRUE);
  RPCBytesOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  // The text is the input, and the null and 0 after it leave the other input unused. The result is
  // bytes, since the protected data need not have been text.
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVUnprotectDataByPassword(ParamText(pText), nullptr, 0, ParamText(pPassword), &out.pbData, &out.cbData);
  };
  out.Into(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Tells two cases apart: a token that does not resolve fails in the Read step, while a session
// that exists but is not initialized gives a normal result of false.
DWORD OVSignRPC::OnSessionIsInitialized(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  SessionParam session;
  session.pParam = params.Object();
  BOOL bInitialized = FALSE;
  RPCMethodSteps steps = StepsOf(&params);
  session.Into(&steps, pMessage);
  steps.Call = [&](const OV_INTERFACE* p) {
    bInitialized = p->OVSessionIsInitialized(session.Get());
    // The library's answer is a flag and not an error code, so the step reports success itself and
    // leaves the flag to the Write step.
    return DWORD(0);
  };
  steps.Write = [&] { return pResult->SetBoolean(bInitialized); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnSessionClose(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  SessionParam session;
  session.pParam = params.Object();
  RPCMethodSteps steps = StepsOf(&params);
  session.Into(&steps, pMessage);
  // Destroying the session and dropping its token belong to one step, under the lock the token was
  // read under. A call that waits for the lock then finds no token, instead of one that leads to a
  // destroyed session.
  steps.Call = [&](const OV_INTERFACE* p) {
    p->OVSessionDestroy(session.Get());
    RevokeHandle(pMessage, RPC_HANDLE_SESSION, session.Get());
    return DWORD(0);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Opens the exchange of four calls. This one creates the client's session and a message for the
// server; the server's step 1 takes it and answers with a session and a message of its own; the
// client's step 2 takes that and gives a last message, which ends in the server's step 2.
DWORD OVSignRPC::OnClientSessionCreateStep1(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pExpireTime = params.Number();
  NewSession created;
  RPCMethodSteps steps = StepsOf(&params);
  AskOnceForKeyAgreement(&steps);
  steps.Call = [&](const OV_INTERFACE* p) {
    // The library fills the session and the message together; created then owns both until the
    // write has succeeded.
    return p->OVClientSessionCreateStep1(ParamNumber(pExpireTime), &created.hSession, &created.pbData, &created.cbData);
  };
  created.Into(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnServerSessionCreateStep1(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pExpireTime = params.Number();
  const RPCParam* pClientData = params.Bytes();
  NewSession created;
  RPCMethodSteps steps = StepsOf(&params);
  // The server's session works under its own key, so its user is asked as well, just as on the
  // client's side.
  AskOnceForKeyAgreement(&steps);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVServerSessionCreateStep1(ParamNumber(pExpireTime), ParamBytes(pClientData), ParamLength(pClientData),
                                         &created.hSession, &created.pbData, &created.cbData);
  };
  created.Into(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Continues the session of step 1 and does not use NewSession, whose Free step would destroy the
// session when the write fails.
DWORD OVSignRPC::OnClientSessionCreateStep2(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  SessionParam session;
  session.pParam = params.Object();
  const RPCParam* pServerData = params.Bytes();
  BYTE* pbData = nullptr;
  DWORD cbData = 0;
  RPCMethodSteps steps = StepsOf(&params);
  session.Into(&steps, pMessage);
  // A server message that the library rejects ends the session, so the page cannot try step 2
  // again with another one.
  steps.Call = [&](const OV_INTERFACE* p) {
    return EndOnFailure(p, pMessage, session.Get(),
                        p->OVClientSessionCreateStep2(session.Get(), ParamBytes(pServerData), ParamLength(pServerData),
                                                      &pbData, &cbData));
  };
  // The same token again; a failed write leaves the session alive.
  steps.bWriteUnderLock = TRUE;
  // WriteSession is given the session the page already has, this time with the message for the
  // server's step 2.
  steps.Write = [&] { return WriteSession(pMessage, session.Get(), pbData, cbData, pResult); };
  steps.Free = [&](const OV_INTERFACE* p) { p->OVFreeMemory(pbData); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// The end of the exchange: there is no message left to send, so the method has no Write step and
// the page goes on with the token it holds. A failure ends the session, as on the client's side.
DWORD OVSignRPC::OnServerSessionCreateStep2(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  SessionParam session;
  session.pParam = params.Object();
  const RPCParam* pClientData = params.Bytes();
  RPCMethodSteps steps = StepsOf(&params);
  session.Into(&steps, pMessage);
  steps.Call = [&](const OV_INTERFACE* p) {
    return EndOnFailure(
        p, pMessage, session.Get(),
        p->OVServerSessionCreateStep2(session.Get(), ParamBytes(pClientData), ParamLength(pClientData)));
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// The blob goes to the page as a byte array and the session stays open under its token.
// OnSessionLoad later makes a separate session from such a blob.
DWORD OVSignRPC::OnSessionSave(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  SessionParam session;
  session.pParam = params.Object();
  RPCBytesOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  session.Into(&steps, pMessage);
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVSessionSave(session.Get(), &out.pbData, &out.cbData); };
  out.Into(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnSessionLoad(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  // TRUE because the loaded session works under the current key: the user is asked before the
  // library sees the blob.
  return RunLoad(this, pMessage, pParams, pResult, &OV_INTERFACE::OVSessionLoad, TRUE);
}

DWORD OVSignRPC::OnSessionCheckCertificates(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  SessionParam session;
  session.pParam = params.Object();
  RPCMethodSteps steps = StepsOf(&params);
  session.Into(&steps, pMessage);
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVSessionCheckCertificates(session.Get()); };
  // The library reports the check by its code alone. A code of 0 becomes true; a failed check
  // reaches the page as that error code and not as false.
  steps.Write = [&] { return pResult->SetBoolean(TRUE); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

namespace {

using SessionCryptExport = decltype(OV_INTERFACE::OVSessionEncrypt);
using SessionContinueExport = decltype(OV_INTERFACE::OVSessionEncryptContinue);

// A message encrypted or decrypted within the session, handed out by the
// library.
DWORD RunCrypt(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult,
               SessionCryptExport OV_INTERFACE::*pfnExport) {
  RPCMethodParams params;
  SessionParam session;
  session.pParam = params.Object();
  const RPCParam* pData = params.Bytes();
  RPCBytesOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  session.Into(&steps, pMessage);
  // Encrypt and decrypt share this body because their exports have the same signature. The output
  // is a new block from the library, so its length may differ from that of the input.
  steps.Call = [&](const OV_INTERFACE* p) {
    return (p->*pfnExport)(session.Get(), ParamBytes(pData), ParamLength(pData), &out.pbData, &out.cbData);
  };
  out.Into(&steps, pMessage, pResult);
  return pService->RunMethod(pMessage, pParams, pResult, steps);
}

// The stream form turns the parameter's own bytes in place; they are written
// under the lock, before the sequence frees the parameters.
DWORD RunContinue(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult,
                  SessionContinueExport OV_INTERFACE::*pfnExport) {
  RPCMethodParams params;
  SessionParam session;
  session.pParam = params.Object();
  const RPCParam* pData = params.Bytes();
  RPCMethodSteps steps = StepsOf(&params);
  session.Into(&steps, pMessage);
  steps.Call = [&](const OV_INTERFACE* p) {
    // Takes the writable pointer of the parameter because the library changes the bytes where they
    // lie. The length cannot change: 5 bytes in give 5 bytes out.
    return (p->*pfnExport)(session.Get(), pData->value.pbData, ParamLength(pData));
  };
  steps.bWriteUnderLock = TRUE;
  // Reads the same buffer the call has just changed. It belongs to the parameters, so there is no
  // Free step for it.
  steps.Write = [&] { return WriteByteArray(pMessage, pData->value.pbData, ParamLength(pData), pResult); };
  return pService->RunMethod(pMessage, pParams, pResult, steps);
}

}  // namespace

DWORD OVSignRPC::OnSessionEncrypt(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunCrypt(this, pMessage, pParams, pResult, &OV_INTERFACE::OVSessionEncrypt);
}

DWORD OVSignRPC::OnSessionDecrypt(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunCrypt(this, pMessage, pParams, pResult, &OV_INTERFACE::OVSessionDecrypt);
}

// The in-place form of OnSessionEncrypt; it differs from OnSessionDecryptContinue only in the
// export it names.
DWORD OVSignRPC::OnSessionEncryptContinue(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunContinue(this, pMessage, pParams, pResult, &OV_INTERFACE::OVSessionEncryptContinue);
}

DWORD OVSignRPC::OnSessionDecryptContinue(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunContinue(this, pMessage, pParams, pResult, &OV_INTERFACE::OVSessionDecryptContinue);
}

DWORD OVSignRPC::OnSessionGetPeerCertificateInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  SessionParam session;
  session.pParam = params.Object();
  // The structure is a local that the library fills. It starts zeroed, so it holds no stray
  // pointers before the call.
  OrvelCertificateInfo info = {};
  RPCMethodSteps steps = StepsOf(&params);
  session.Into(&steps, pMessage);
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVSessionGetPeerCertificateInfo(session.Get(), &info); };
  steps.Write = [&] { return WriteCertificateInfo(pMessage, &info, pResult); };
  // Releases what the library put into the structure, not the structure itself. The result has
  // been written from it by then.
  steps.Free = [&](const OV_INTERFACE* p) { p->OVFreeCertificateInfo(&info); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Needs only the peer's certificate data, so the current key is not asked for, unlike in
// OnClientSessionCreateStep1.
DWORD OVSignRPC::OnClientDynamicKeySessionCreate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pExpireTime = params.Number();
  const RPCParam* pIssuer = params.Secret(kRPCMaxIssuer, TRUE);
  const RPCParam* pSerial = params.Secret(kRPCMaxSerial, TRUE);
  const RPCParam* pCertificate = params.Bytes(TRUE);
  NewSession created;
  RPCMethodSteps steps = StepsOf(&params);
  // Creates the session and the message for the server in one call; that message is what
  // OnServerDynamicKeySessionCreate takes as its client data.
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVClientDynamicKeySessionCreate(ParamNumber(pExpireTime), ParamText(pIssuer), ParamText(pSerial),
                                              ParamBytes(pCertificate), ParamLength(pCertificate), &created.hSession,
                                              &created.pbData, &created.cbData);
  };
  created.Into(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnServerDynamicKeySessionCreate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pExpireTime = params.Number();
  const RPCParam* pClientData = params.Bytes();
  NewSession created;
  RPCMethodSteps steps = StepsOf(&params);
  // The server's side does use the current key, so here the question is asked.
  AskOnceForKeyAgreement(&steps);
  // The client's message is all the server needs, and the call gives no message back.
  // created.pbData stays null, so the session is written without one and the Free step has no
  // memory to release.
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVServerDynamicKeySessionCreate(ParamNumber(pExpireTime), ParamBytes(pClientData),
                                              ParamLength(pClientData), &created.hSession);
  };
  created.Into(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnClientDynamicKeySessionLoad(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  // FALSE matches OnClientDynamicKeySessionCreate: a session made without the current key is
  // loaded without asking for it.
  return RunLoad(this, pMessage, pParams, pResult, &OV_INTERFACE::OVClientDynamicKeySessionLoad, FALSE);
}
