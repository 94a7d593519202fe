/*
 * Reads a JSON-RPC request into a message and writes the response text from it. Parse takes the
 * members into locals and stores them once all have been read; Build then uses the stored id and
 * session id, with the code and result it is given, to make the response object and write it out.
 * The message's factories create the accessors both for Build and for the helpers that wrap a
 * method's result with its error object. Functions report failure as FALSE, and those that
 * allocate turn exceptions into it.
 */
#include "JSONRPCMessage.h"

#include <cstring>
#include <new>
#include <string>

#include "JSONRPCAccessors.h"
#include "RefHolder.h"

using ov::RefHolder;

namespace {

// The request's texts cross into the core library as Windows-1251.
constexpr UINT kCodePage = 1251;

}  // namespace

// Until a parse succeeds, the kRPCNoId set here makes Build write a null id, and the null
// m_pParams makes GetParams fail.
JSONRPCMessage::JSONRPCMessage(UINT bContentTypeIsJSONRPC, UINT bCharsetIsUTF8)
    : m_bContentTypeIsJSONRPC(bContentTypeIsJSONRPC),
      m_bCharsetIsUTF8(bCharsetIsUTF8),
      m_szVersion{},
      m_qwId(kRPCNoId),
      m_szMethodName{},
      m_pParams(nullptr),
      m_bHasSessionId(0),
      m_szSessionId{},
      m_pSession(nullptr),
      m_szOrigin{} {}

JSONRPCMessage::~JSONRPCMessage() {
  if (m_pParams != nullptr)
    m_pParams->Release();
  if (m_pSession != nullptr)
    m_pSession->Release();
}

BOOL JSONRPCMessage::Parse(const char* pbText, DWORD cbText) {
  if (pbText == nullptr || cbText == 0 || m_bCharsetIsUTF8 != 1)
    return FALSE;
  // The bytes are read as the parser would read their wide form, without
  // making it (a 10 MiB parameter would take 40 MiB more).
  RefHolder<JSONValue> value(JSONValue::ParseUTF8(pbText, cbText));
  if (!value)
    return FALSE;
  RefHolder<JSONRPCItem> item(new (std::nothrow) JSONRPCItem);
  RefHolder<IRPCObject> request;
  if (!item || !item->SetValue(value.get(), RPC_ITEM_DETECT) || !item->GetObject(request.out()))
    return FALSE;

  // IsMemberNull fails for an absent member, so the flag stays 0 and the response will carry no
  // session_id. A null member sets the flag with an empty id. The buffer limit refuses an id over
  // 32 bytes and the strlen test refuses a shorter one.
  UINT bHasSessionId = 0;
  char szSessionId[kRPCSessionIdDigits + 1] = {};
  UINT bNull = 0;
  if (request->IsMemberNull("session_id", &bNull)) {
    bHasSessionId = 1;
    if (!bNull && (!request->GetStringBuffer("session_id", kRPCSessionIdDigits, szSessionId, kCodePage) ||
                   strlen(szSessionId) != kRPCSessionIdDigits))
      return FALSE;
  }
  char szVersion[kRPCMaxVersion + 1] = {};
  if (!request->GetStringBuffer("jsonrpc", kRPCMaxVersion, szVersion, kCodePage) || strcmp(szVersion, "2.0") != 0)
    return FALSE;
  // The number is truncated on reading, so an id of 5.7 is stored, and answered, as 5.
  ULONGLONG qwId = 0;
  if (!request->GetUInt64("id", &qwId))
    return FALSE;
  char szMethodName[kRPCMaxMethodName + 1] = {};
  if (!request->GetStringBuffer("method", kRPCMaxMethodName, szMethodName, kCodePage))
    return FALSE;
  // This is read last because it hands over a counted reference in a plain pointer: a failing
  // return placed after it would have to release the array.
  IRPCArray* pParams = nullptr;
  if (!request->GetArray("params", &pParams))
    return FALSE;

  // Nothing from here on can fail, which keeps a message that was filled before intact when a new
  // request is refused. The session and the origin are not part of the text and stay as set.
  memcpy(m_szVersion, szVersion, sizeof m_szVersion);
  m_qwId = qwId;
  memcpy(m_szMethodName, szMethodName, sizeof m_szMethodName);
  if (m_pParams != nullptr)
    m_pParams->Release();
  m_pParams = pParams;
  m_bHasSessionId = bHasSessionId;
  memcpy(m_szSessionId, szSessionId, sizeof m_szSessionId);
  return TRUE;
}

BOOL JSONRPCMessage::Build(INT nCode, IRPCItem* pResult, char** ppbText, DWORD* pcbText) {
  if (m_bCharsetIsUTF8 != 1 || ppbText == nullptr || pcbText == nullptr)
    return FALSE;
  RefHolder<IRPCObject> response;
  RefHolder<IRPCItem> id;
  // CreateObject and CreateItem refuse unless the content type flag is 1, so Build needs both
  // flags although it tests one itself.
  if (!CreateObject(response.out()) || !response->SetString("jsonrpc", "2.0", kCodePage) || !CreateItem(id.out()))
    return FALSE;
  // A new item already holds null, so with no id read it is used as it is.
  if (m_qwId != kRPCNoId && !id->SetUInt64(m_qwId))
    return FALSE;
  if (!response->SetItem("id", id.get()))
    return FALSE;
  // With a nonzero code the result is ignored, so a response has either "error" or "result", not
  // both.
  if (nCode != 0) {
    RefHolder<IRPCObject> error;
    if (!CreateObject(error.out()) || !error->SetInteger("code", nCode) ||
        !error->SetString("message", GetRPCErrorText(nCode), kCodePage) || !response->SetObject("error", error.get()))
      return FALSE;
  } else {
    // The response lives only to be written: it shares the result's value
    // where a member set from an item would copy it.
    RefHolder<JSONValue> null(new (std::nothrow) JSONValue());
    JSONRPCItem* pItem = pResult != nullptr ? AsJSONRPCItem(pResult) : nullptr;
    JSONValue* pValue = null.get();
    if ((pResult != nullptr && (pItem == nullptr || !pItem->GetValue(&pValue))) ||
        !AsJSONRPCObject(response.get())->SetMember("result", pValue))
      return FALSE;
  }
  if (m_bHasSessionId && !response->SetString("session_id", m_szSessionId, kCodePage))
    return FALSE;
  RefHolder<JSONRPCItem> whole(new (std::nothrow) JSONRPCItem);
  JSONValue* pValue = nullptr;
  if (!whole || !whole->SetObject(response.get()) || !whole->GetValue(&pValue))
    return FALSE;
  // The written text is plain ASCII, so its bytes are its UTF-8 form.
  try {
    // WriteText reports failure by throwing, and then the caller's two outputs are left unwritten.
    size_t cch = 0;
    *ppbText = pValue->WriteText(&cch);
    *pcbText = static_cast<DWORD>(cch);
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

BOOL JSONRPCMessage::GetParams(IRPCArray** ppParams) {
  if (ppParams == nullptr || m_pParams == nullptr)
    return FALSE;
  // This reference belongs to the caller, so the array outlives a later Parse that replaces it.
  m_pParams->AddRef();
  *ppParams = m_pParams;
  return TRUE;
}

void JSONRPCMessage::SetSessionId(const char* pszSessionId) {
  m_bHasSessionId = 1;
  // strncpy adds no NUL when the source has 32 characters or more. Clearing all 33 bytes first
  // keeps the last one zero. A null id leaves an empty string with the flag set.
  memset(m_szSessionId, 0, sizeof m_szSessionId);
  if (pszSessionId != nullptr)
    strncpy(m_szSessionId, pszSessionId, kRPCSessionIdDigits);
}

// The new session gets its reference before the old one is released, so setting the same session
// again cannot drop its last reference.
void JSONRPCMessage::SetSession(RPCSession* pSession) {
  if (pSession != nullptr)
    pSession->AddRef();
  if (m_pSession != nullptr)
    m_pSession->Release();
  m_pSession = pSession;
}

BOOL JSONRPCMessage::SetOrigin(const char* pszOrigin) {
  if (pszOrigin == nullptr || strlen(pszOrigin) > kRPCMaxOrigin)
    return FALSE;
  // The length was checked against kRPCMaxOrigin, so the text and its NUL fit. A refused origin
  // leaves the earlier one in place.
  memcpy(m_szOrigin, pszOrigin, strlen(pszOrigin) + 1);
  return TRUE;
}

RPCSession* JSONRPCMessage::GetSession() {
  if (m_pSession != nullptr)
    m_pSession->AddRef();
  return m_pSession;
}

BOOL JSONRPCMessage::CreateItem(IRPCItem** ppItem) {
  if (m_bContentTypeIsJSONRPC != 1 || ppItem == nullptr)
    return FALSE;
  try {
    *ppItem = new JSONRPCItem;
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

BOOL JSONRPCMessage::CreateArray(DWORD dwCount, IRPCArray** ppArray) {
  if (m_bContentTypeIsJSONRPC != 1 || ppArray == nullptr)
    return FALSE;
  // The slots are allocated for a count the caller chooses, so a count too large to allocate ends
  // as FALSE.
  try {
    *ppArray = new JSONRPCArray(static_cast<size_t>(dwCount));
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

BOOL JSONRPCMessage::CreateObject(IRPCObject** ppObject) {
  if (m_bContentTypeIsJSONRPC != 1 || ppObject == nullptr)
    return FALSE;
  try {
    *ppObject = new JSONRPCObject;
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

const char* GetRPCErrorText(INT nCode) {
  switch (nCode) {
// Each table row becomes a case, so two rows with the same code would not compile. The default
// asks again with RPC_ERROR_UNKNOWN, itself a row, so the recursion ends after one step.
#define RPC_ERROR_ROW(code, name, text) \
  case code: return text;
#include "RPCErrorTable.def"
#undef RPC_ERROR_ROW
    default: return GetRPCErrorText(RPC_ERROR_UNKNOWN);
  }
}

BOOL WriteErrorObject(JSONRPCMessage* pMessage, DWORD dwCode, const char* pszText, IRPCObject** ppObject) {
  RefHolder<IRPCObject> error;
  // The code goes in as unsigned 64-bit: 0xFFFFFFFF is written as 4294967295, where SetInteger
  // would write -1.
  if (pMessage == nullptr || ppObject == nullptr || !pMessage->CreateObject(error.out()) ||
      !error->SetUInt64("code", static_cast<UINT>(dwCode)) || !error->SetString("message", pszText, kCodePage))
    return FALSE;
  *ppObject = error.Detach();
  return TRUE;
}

BOOL WriteMethodAnswer(JSONRPCMessage* pMessage, DWORD dwCode, const char* pszText, IRPCItem* pResult,
                       IRPCItem** ppAnswer) {
  RefHolder<IRPCObject> answer, error;
  RefHolder<IRPCItem> empty, item;
  if (pMessage == nullptr || ppAnswer == nullptr || !pMessage->CreateObject(answer.out()) ||
      !WriteErrorObject(pMessage, dwCode, pszText, error.out()))
    return FALSE;
  // With no result given, a new item supplies the null that "result" must still carry.
  if (pResult == nullptr && !pMessage->CreateItem(empty.out()))
    return FALSE;
  if (!answer->SetItem("result", pResult != nullptr ? pResult : empty.get()) ||
      !answer->SetObject("error", error.get()) || !pMessage->CreateItem(item.out()) ||
      !item->SetObject(answer.get()))
    return FALSE;
  *ppAnswer = item.Detach();
  return TRUE;
}
