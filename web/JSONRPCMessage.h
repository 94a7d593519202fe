#ifndef OV_WEB_JSONRPCMESSAGE_H
#define OV_WEB_JSONRPCMESSAGE_H

// One JSON-RPC 2.0 call and its response inside the service: the request
// read member by member, the factories through which handlers make values,
// and the response text. A message and all it makes belong to the one
// request thread that made them.

#include "IRPCAccessors.h"
#include "RPCSession.h"
#include "winport.h"

enum RPCErrorCode : INT {
#define RPC_ERROR_ROW(code, name, text) name = code,
#include "RPCErrorTable.def"
#undef RPC_ERROR_ROW
};

// The id of a message that has read none.
constexpr ULONGLONG kRPCNoId = ~0ULL;

// The request's texts are held in buffers of these sizes plus their NUL.
constexpr DWORD kRPCMaxVersion = 10;
constexpr DWORD kRPCMaxMethodName = 256;

class JSONRPCMessage {
 public:
  // Only a message whose two flags are 1 parses, builds and makes values.
  JSONRPCMessage(UINT bContentTypeIsJSONRPC, UINT bCharsetIsUTF8);
  ~JSONRPCMessage();
  JSONRPCMessage(const JSONRPCMessage&) = delete;
  JSONRPCMessage& operator=(const JSONRPCMessage&) = delete;

  // Parse reads a request of cbText UTF-8 bytes: one object with "jsonrpc"
  // "2.0", a number "id", a "method" of at most 256 Windows-1251 bytes, an
  // array "params" and, optionally, "session_id" null or 32 characters. The
  // message is filled only when all of it reads; otherwise it is left as it
  // was.
  BOOL Parse(const char* pbText, DWORD cbText);
  // Build writes the response: "error" {code, text} for a nonzero nCode,
  // else "result" (pResult, or null); "id" null when none was read;
  // "session_id" when the request had one. The text is a new UTF-8 array
  // (delete[]) holding a NUL that *pcbText does not count.
  BOOL Build(INT nCode, IRPCItem* pResult, char** ppbText, DWORD* pcbText);

  const char* GetVersion() const { return m_szVersion; }
  ULONGLONG GetId() const { return m_qwId; }
  const char* GetMethodName() const { return m_szMethodName; }
  // GetParams: the "params" array with a reference taken; 0 before a parse.
  BOOL GetParams(IRPCArray** ppParams);
  BOOL HasSessionId() const { return m_bHasSessionId != 0; }
  const char* GetSessionId() const { return m_szSessionId; }
  // SetSessionId sets the flag and copies the id (at most 32 bytes).
  void SetSessionId(const char* pszSessionId);
  // SetSession keeps a reference to the session and releases the previous
  // one; GetSession gives it with a reference taken, or null.
  void SetSession(RPCSession* pSession);
  RPCSession* GetSession();
  // The Origin of the page that sent the request ("" for in-process
  // callers); SetOrigin refuses one longer than kRPCMaxOrigin.
  BOOL SetOrigin(const char* pszOrigin);
  const char* GetOrigin() const { return m_szOrigin; }

  // The factories give new values with their first reference, and 0 when
  // the message is not a JSON-RPC one: an item holding null, an array of
  // dwCount empty slots filled by index, an empty object.
  BOOL CreateItem(IRPCItem** ppItem);
  BOOL CreateArray(DWORD dwCount, IRPCArray** ppArray);
  BOOL CreateObject(IRPCObject** ppObject);

 private:
  UINT m_bContentTypeIsJSONRPC;
  UINT m_bCharsetIsUTF8;
  char m_szVersion[kRPCMaxVersion + 1];
  ULONGLONG m_qwId;
  char m_szMethodName[kRPCMaxMethodName + 1];
  IRPCArray* m_pParams;
  UINT m_bHasSessionId;
  char m_szSessionId[kRPCSessionIdDigits + 1];
  RPCSession* m_pSession;
  char m_szOrigin[kRPCMaxOrigin + 1];
};

// GetRPCErrorText: the text of a code of the table, "Unknown error" for any
// other.
const char* GetRPCErrorText(INT nCode);

// WriteErrorObject makes the method answer's error object: "code" the
// result code as an unsigned number, "message" the Windows-1251 text.
BOOL WriteErrorObject(JSONRPCMessage* pMessage, DWORD dwCode, const char* pszText, IRPCObject** ppObject);
// WriteMethodAnswer makes the "result" of a call whose method ran: an item
// holding {"result": a copy of pResult's value (null when there is none),
// "error": the error object}. Nothing is handed out on failure.
BOOL WriteMethodAnswer(JSONRPCMessage* pMessage, DWORD dwCode, const char* pszText, IRPCItem* pResult,
                       IRPCItem** ppAnswer);

#endif
