/*
 * Turns the core library's handles into class objects for a page and back again. A writer has the
 * registry of the request's session issue a token for the handle, puts its 16 digits under
 * "handle" and wraps the fields with WriteObjectHeader; a reader undoes this and lets the registry
 * resolve the token for the same class. The public functions mostly choose the class and whether a
 * null handle is accepted, and leave the rest to WriteHandleClass and ReadHandleClass. A token
 * therefore has to be issued in a session before it can be read there, and RevokeHandle ends it.
 */
#include "RPCContextClasses.h"

#include <cstring>

#include "OVRPCSession.h"
#include "RPCCertificateClasses.h"
#include "RPCClassObjects.h"
#include "RefHolder.h"

using ov::RefHolder;

namespace {

// Both the version written and the highest one read, so raising it changes the writers and the
// readers of all six classes together.
constexpr ULONGLONG kVersion = 1;

// Writers and readers share these names: after a change here, an object written under the old name
// no longer reads.
const char* ClassName(RPCHandleClass dwClass) {
  switch (dwClass) {
    case RPC_HANDLE_CONTEXT: return "OrvelContext";
    case RPC_HANDLE_HASH_CONTEXT: return "OrvelHashContext";
    case RPC_HANDLE_PRIVATE_KEY_CONTEXT: return "OrvelPrivateKeyContext";
    case RPC_HANDLE_DEVICE_CONTEXT: return "OrvelDeviceContext";
    case RPC_HANDLE_OPERATION_CONTEXT: return "OrvelOperationContext";
    case RPC_HANDLE_SESSION: return "OrvelSession";
  }
  return "";
}

// The registry of the request's session, held for as long as this lives.
class SessionHandles {
 public:
  // A null message is allowed and gives no session; Get() then returns null, which the callers
  // test for.
  explicit SessionHandles(JSONRPCMessage* pMessage) : m_Session(pMessage != nullptr ? pMessage->GetSession() : nullptr) {}
  // Every session of the service is one of its own.
  RPCHandleRegistry* Get() const {
    // The cast has no run-time check and relies on the rule above. The registry is reached through
    // the session, so the pointer must not be kept longer than this object.
    return m_Session ? static_cast<OVRPCSession*>(m_Session.get())->GetHandles() : nullptr;
  }

 private:
  RefHolder<RPCSession> m_Session;
};

// The fields object with "handle" set to the token of the handle; the
// caller adds the class's other members.
BOOL MakeHandleFields(JSONRPCMessage* pMessage, RPCHandleClass dwClass, const void* hHandle, IRPCObject** ppFields) {
  SessionHandles handles(pMessage);
  ULONGLONG qwToken = 0;
  // The registry is tested first, which also stops a null message before CreateObject is called on
  // it.
  if (handles.Get() == nullptr || !handles.Get()->Issue(dwClass, hHandle, &qwToken) ||
      !pMessage->CreateObject(ppFields))
    return FALSE;
  char szToken[kRPCHandleTextLength + 1] = {};
  HandleToText(qwToken, szToken);
  return (*ppFields)->SetString("handle", szToken, 1251);
}

BOOL WriteHandleClass(JSONRPCMessage* pMessage, RPCHandleClass dwClass, const void* hHandle, IRPCItem* pTarget) {
  RefHolder<IRPCObject> fields;
  // pTarget is tested before MakeHandleFields, so no token is issued when there is nowhere to
  // write it.
  return pTarget != nullptr && MakeHandleFields(pMessage, dwClass, hHandle, fields.out()) &&
         WriteObjectHeader(pMessage, ClassName(dwClass), kVersion, fields.get(), pTarget);
}

// ReadHandleClass: the header of the class, its version, and "handle" back
// to the library's handle (and its token, when asked); with bMayBeNull a
// JSON null is the handle 0.
BOOL ReadHandleClass(JSONRPCMessage* pMessage, RPCHandleClass dwClass, IRPCObject* pObject, BOOL bMayBeNull,
                     ULONGLONG* pqwVersion, void** phHandle, ULONGLONG* pqwToken = nullptr) {
  RefHolder<IRPCObject> fields;
  ULONGLONG qwVersion = 0;
  // The name is compared before the version is judged: 0 and 1 go on, 2 is refused.
  if (pObject == nullptr || !ReadObjectHeader(pMessage, ClassName(dwClass), pObject, &qwVersion, fields.out()) ||
      qwVersion > kVersion)
    return FALSE;
  if (bMayBeNull) {
    UINT bNull = 0;
    if (!fields->IsMemberNull("handle", &bNull))
      return FALSE;
    if (bNull) {
      *pqwVersion = qwVersion;
      *phHandle = nullptr;
      // A null handle is answered without asking the registry, and *pqwToken is not set on this
      // way out. The one caller that asks for the token passes FALSE for bMayBeNull.
      return TRUE;
    }
  }
  char szToken[kRPCHandleTextLength + 1] = {};
  ULONGLONG qwToken = 0;
  void* hHandle = nullptr;
  SessionHandles handles(pMessage);
  // Each test narrows the last: at most 16 characters fit, TextToHandle wants exactly 16 digits,
  // and Resolve wants a token of this class, so a hash context's token inside an "OrvelContext"
  // fails. The outputs are set after all of them have passed.
  if (!fields->GetStringBuffer("handle", kRPCHandleTextLength, szToken, 1251) || !TextToHandle(szToken, &qwToken) ||
      handles.Get() == nullptr || !handles.Get()->Resolve(qwToken, dwClass, &hHandle))
    return FALSE;
  *pqwVersion = qwVersion;
  *phHandle = hHandle;
  if (pqwToken != nullptr)
    *pqwToken = qwToken;
  return TRUE;
}

}  // namespace

BOOL WriteContext(JSONRPCMessage* pMessage, const void* hContext, IRPCItem* pTarget) {
  return WriteHandleClass(pMessage, RPC_HANDLE_CONTEXT, hContext, pTarget);
}

BOOL WriteHashContext(JSONRPCMessage* pMessage, const void* hHash, IRPCItem* pTarget) {
  return WriteHandleClass(pMessage, RPC_HANDLE_HASH_CONTEXT, hHash, pTarget);
}

// The owner is written before MakeHandleFields runs, so a failure there happens before a token is
// issued.
BOOL WritePrivateKeyContext(JSONRPCMessage* pMessage, const void* hKeyContext, const OrvelOwnerInfo* pOwnerInfo,
                            IRPCItem* pTarget) {
  RefHolder<IRPCObject> fields;
  RefHolder<IRPCItem> owner;
  return pTarget != nullptr && pOwnerInfo != nullptr && pMessage->CreateItem(owner.out()) &&
         WriteOwnerInfo(pMessage, pOwnerInfo, owner.get()) &&
         MakeHandleFields(pMessage, RPC_HANDLE_PRIVATE_KEY_CONTEXT, hKeyContext, fields.out()) &&
         fields->SetItem("ownerInfo", owner.get()) &&
         WriteObjectHeader(pMessage, ClassName(RPC_HANDLE_PRIVATE_KEY_CONTEXT), kVersion, fields.get(), pTarget);
}

BOOL WriteDeviceContext(JSONRPCMessage* pMessage, const void* hDevice, IRPCItem* pTarget) {
  return WriteHandleClass(pMessage, RPC_HANDLE_DEVICE_CONTEXT, hDevice, pTarget);
}

BOOL WriteOperationContext(JSONRPCMessage* pMessage, const OrvelOperationContext* hContext, IRPCItem* pTarget) {
  return WriteHandleClass(pMessage, RPC_HANDLE_OPERATION_CONTEXT, hContext, pTarget);
}

BOOL WriteSession(JSONRPCMessage* pMessage, const OrvelSession* hSession, const BYTE* pbData, DWORD cbData,
                  IRPCItem* pTarget) {
  RefHolder<IRPCObject> fields;
  // The pointer decides, not the length: a block of 0 bytes that is not null still goes through
  // SetBinary.
  return pTarget != nullptr && MakeHandleFields(pMessage, RPC_HANDLE_SESSION, hSession, fields.out()) &&
         (pbData != nullptr ? fields->SetBinary("data", pbData, cbData) : fields->SetNull("data")) &&
         WriteObjectHeader(pMessage, ClassName(RPC_HANDLE_SESSION), kVersion, fields.get(), pTarget);
}

BOOL ReadContext(JSONRPCMessage* pMessage, IRPCObject* pObject, void** phContext) {
  ULONGLONG qwVersion = 0;
  return phContext != nullptr && ReadHandleClass(pMessage, RPC_HANDLE_CONTEXT, pObject, FALSE, &qwVersion, phContext);
}

BOOL ReadHashContext(JSONRPCMessage* pMessage, IRPCObject* pObject, void** phHash) {
  ULONGLONG qwVersion = 0;
  return phHash != nullptr && ReadHandleClass(pMessage, RPC_HANDLE_HASH_CONTEXT, pObject, FALSE, &qwVersion, phHash);
}

BOOL ReadPrivateKeyContext(JSONRPCMessage* pMessage, IRPCObject* pObject, void** phKeyContext,
                           OrvelOwnerInfo* pOwnerInfo) {
  ULONGLONG qwVersion = 0;
  if (phKeyContext == nullptr)
    return FALSE;
  // Without an owner to fill, one pass through ReadHandleClass is enough.
  if (pOwnerInfo == nullptr)
    return ReadHandleClass(pMessage, RPC_HANDLE_PRIVATE_KEY_CONTEXT, pObject, FALSE, &qwVersion, phKeyContext);
  memset(pOwnerInfo, 0, sizeof *pOwnerInfo);
  RefHolder<IRPCObject> fields, owner;
  // The header is read here for "ownerInfo" and a second time in ReadHandleClass, which is where
  // the version is judged. The handle comes last, so *phKeyContext is not set when the owner fails
  // to read.
  if (pObject == nullptr ||
      !ReadObjectHeader(pMessage, ClassName(RPC_HANDLE_PRIVATE_KEY_CONTEXT), pObject, &qwVersion, fields.out()) ||
      !fields->GetObject("ownerInfo", owner.out()) || !ReadOwnerInfo(pMessage, owner.get(), pOwnerInfo))
    return FALSE;
  if (ReadHandleClass(pMessage, RPC_HANDLE_PRIVATE_KEY_CONTEXT, pObject, FALSE, &qwVersion, phKeyContext))
    return TRUE;
  // The owner was read but the handle was not. The texts are freed here because a caller that gets
  // FALSE frees nothing, and the second memset leaves it no pointers to freed memory.
  FreeOwnerInfoTexts(pOwnerInfo);
  memset(pOwnerInfo, 0, sizeof *pOwnerInfo);
  return FALSE;
}

// Goes through the full read, so an object whose token was revoked gives 0 just as one of another
// class does.
ULONGLONG PrivateKeyContextToken(JSONRPCMessage* pMessage, IRPCObject* pObject) {
  ULONGLONG qwVersion = 0, qwToken = 0;
  void* hKeyContext = nullptr;
  return ReadHandleClass(pMessage, RPC_HANDLE_PRIVATE_KEY_CONTEXT, pObject, FALSE, &qwVersion, &hKeyContext, &qwToken)
             ? qwToken
             : 0;
}

BOOL ReadDeviceContext(JSONRPCMessage* pMessage, IRPCObject* pObject, RPCDeviceContextRecord* pRecord) {
  // The record's fields are passed straight in; ReadHandleClass sets them just on success, so a
  // failed read leaves the record as it was.
  return pRecord != nullptr &&
         ReadHandleClass(pMessage, RPC_HANDLE_DEVICE_CONTEXT, pObject, TRUE, &pRecord->qwVersion, &pRecord->hDevice);
}

BOOL ReadOperationContext(JSONRPCMessage* pMessage, IRPCObject* pObject, RPCOperationContextRecord* pRecord) {
  // ReadHandleClass stores through a void**, which the typed field of the record cannot be passed
  // as, hence the local and the cast.
  void* hContext = nullptr;
  if (pRecord == nullptr ||
      !ReadHandleClass(pMessage, RPC_HANDLE_OPERATION_CONTEXT, pObject, TRUE, &pRecord->qwVersion, &hContext))
    return FALSE;
  pRecord->hContext = static_cast<OrvelOperationContext*>(hContext);
  return TRUE;
}

BOOL ReadSession(JSONRPCMessage* pMessage, IRPCObject* pObject, RPCSessionRecord* pRecord) {
  void* hSession = nullptr;
  if (pRecord == nullptr || !ReadHandleClass(pMessage, RPC_HANDLE_SESSION, pObject, TRUE, &pRecord->qwVersion, &hSession))
    return FALSE;
  // A "data" member in the object is not looked at; the record says there is no block.
  pRecord->pbData = nullptr;
  pRecord->cbData = 0;
  pRecord->hSession = static_cast<OrvelSession*>(hSession);
  return TRUE;
}

// Call it as soon as the library has freed the handle: until then the token would still resolve to
// a handle that is gone. Without a session there is nothing to revoke.
void RevokeHandle(JSONRPCMessage* pMessage, RPCHandleClass dwClass, const void* hHandle) {
  SessionHandles handles(pMessage);
  if (handles.Get() != nullptr)
    handles.Get()->Revoke(dwClass, hHandle);
}
