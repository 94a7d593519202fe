#ifndef OV_WEB_RPCCONTEXTCLASSES_H
#define OV_WEB_RPCCONTEXTCLASSES_H

// The classes through which a page holds the core library's handles:
// library, hash, private-key and device contexts, streaming operations and
// client/server sessions. Each carries "handle", 16 hexadecimal digits. The
// digits are not the library's handle but the token the request's session
// issued for it (RPCHandleRegistry): a writer issues it, a reader takes it
// back only in the session that issued it, for its own class, while the
// handle is alive. Every class has version 1; readers take 0 or 1.

#include "JSONRPCMessage.h"
#include "OVBinding.h"
#include "RPCHandleRegistry.h"
#include "winport.h"

// What the device-context, operation-context and session readers fill.
struct RPCDeviceContextRecord {
  ULONGLONG qwVersion;
  void* hDevice;
};
struct RPCOperationContextRecord {
  ULONGLONG qwVersion;
  OrvelOperationContext* hContext;
};
// The data block is never read back: both stay zero.
struct RPCSessionRecord {
  ULONGLONG qwVersion;
  BYTE* pbData;
  DWORD cbData;
  OrvelSession* hSession;
};

// The writers set pTarget to the class object; 0 when a step fails (no
// session, no token, no memory).
BOOL WriteContext(JSONRPCMessage* pMessage, const void* hContext, IRPCItem* pTarget);
BOOL WriteHashContext(JSONRPCMessage* pMessage, const void* hHash, IRPCItem* pTarget);
// "ownerInfo" is the "OrvelOwnerInfo" of the key's owner.
BOOL WritePrivateKeyContext(JSONRPCMessage* pMessage, const void* hKeyContext, const OrvelOwnerInfo* pOwnerInfo,
                            IRPCItem* pTarget);
BOOL WriteDeviceContext(JSONRPCMessage* pMessage, const void* hDevice, IRPCItem* pTarget);
BOOL WriteOperationContext(JSONRPCMessage* pMessage, const OrvelOperationContext* hContext, IRPCItem* pTarget);
// "data" is the Base64 text of the block, JSON null without one.
BOOL WriteSession(JSONRPCMessage* pMessage, const OrvelSession* hSession, const BYTE* pbData, DWORD cbData,
                  IRPCItem* pTarget);

// The readers give the library's handle of the token in "handle". A wrong
// class name, a version above 1, a missing "handle", one that is not 16
// hexadecimal digits, or a token the session did not issue for that class
// (or that was revoked) fails, and nothing is filled.
BOOL ReadContext(JSONRPCMessage* pMessage, IRPCObject* pObject, void** phContext);
BOOL ReadHashContext(JSONRPCMessage* pMessage, IRPCObject* pObject, void** phHash);
// With pOwnerInfo, "ownerInfo" is read into it as well (free it with
// FreeOwnerInfoTexts); on a failure it is left zero.
BOOL ReadPrivateKeyContext(JSONRPCMessage* pMessage, IRPCObject* pObject, void** phKeyContext,
                           OrvelOwnerInfo* pOwnerInfo = nullptr);
// PrivateKeyContextToken: the token of a private-key context the session
// holds alive, 0 for any other object. One context keeps one key and one
// token for its life, so the token numbers that key for the key question.
ULONGLONG PrivateKeyContextToken(JSONRPCMessage* pMessage, IRPCObject* pObject);
// These three take a "handle" of JSON null as the handle 0 and store the
// version read.
BOOL ReadDeviceContext(JSONRPCMessage* pMessage, IRPCObject* pObject, RPCDeviceContextRecord* pRecord);
BOOL ReadOperationContext(JSONRPCMessage* pMessage, IRPCObject* pObject, RPCOperationContextRecord* pRecord);
BOOL ReadSession(JSONRPCMessage* pMessage, IRPCObject* pObject, RPCSessionRecord* pRecord);

// RevokeHandle: the handler freed the handle through the core library; its
// token resolves no more in the request's session.
void RevokeHandle(JSONRPCMessage* pMessage, RPCHandleClass dwClass, const void* hHandle);

#endif
