#ifndef OV_WEB_RPCCLASSOBJECTS_H
#define OV_WEB_RPCCLASSOBJECTS_H

// The form every core-library record takes on the wire, a class object
// {"className", "classVersion", "classFields"}, and the field rules the
// record writers and readers share: dates, handles, byte blocks and text
// lists. "OrvelByteArray" is the class that exists only on the wire.

#include "GenericList.h"
#include "IRPCAccessors.h"
#include "JSONRPCMessage.h"
#include "winport.h"

// A reader accepts class names of at most this many characters.
constexpr DWORD kRPCMaxClassName = 64;
// A date travels as "DD.MM.YYYY hh:mm:ss".
constexpr DWORD kRPCMaxTimeText = 19;
// A handle travels as 16 hexadecimal digits.
constexpr DWORD kRPCHandleTextLength = 16;

// WriteObjectHeader makes a new object with "className" (Windows-1251),
// "classVersion" and "classFields" (pFields shared, not copied) and sets it
// as pTarget's value. 0 when a step fails; pTarget is then left as it was.
BOOL WriteObjectHeader(JSONRPCMessage* pMessage, const char* pszClassName, ULONGLONG qwVersion, IRPCObject* pFields,
                       IRPCItem* pTarget);
// ReadObjectHeader checks "className" against pszClassName byte for byte,
// reads "classVersion" and gives "classFields" as a new accessor the caller
// releases. It does not judge the version.
BOOL ReadObjectHeader(JSONRPCMessage* pMessage, const char* pszClassName, IRPCObject* pObject,
                      ULONGLONG* pqwVersion, IRPCObject** ppFields);

// TimeToText sets pItem to the string "DD.MM.YYYY hh:mm:ss" of the record.
BOOL TimeToText(const SYSTEMTIME* pTime, IRPCItem* pItem);
// WriteTimeMember sets the member pszName of pObject to that string.
BOOL WriteTimeMember(JSONRPCMessage* pMessage, const SYSTEMTIME* pTime, const char* pszName, IRPCObject* pObject);
// TextToTime reads "DD.MM.YYYY hh:mm:ss" or "DD/MM/YYYY hh:mm:ss" (each
// field at most its width) into a zeroed record. A month outside 1-12, a day
// the month does not have, an hour above 23 or a minute or second above 59
// fails: such a date must not reach the core library's time conversions.
// All six fields 0 is the time a record does not have, and reads.
BOOL TextToTime(const char* pszText, SYSTEMTIME* pTime);
// ReadTimeItem reads the item's string (at most 19 characters) with
// TextToTime; ReadTimeMember does the same for a member of pObject.
BOOL ReadTimeItem(IRPCItem* pItem, SYSTEMTIME* pTime);
BOOL ReadTimeMember(const char* pszName, IRPCObject* pObject, SYSTEMTIME* pTime);

// HandleToText writes the handle as 16 lowercase hexadecimal digits, the
// high 32 bits first, into pszText (17 bytes with the NUL).
void HandleToText(ULONGLONG qwHandle, char* pszText);
// TextToHandle reads exactly 16 hexadecimal digits; anything else fails
// and leaves *pqwHandle as it was.
BOOL TextToHandle(const char* pszText, ULONGLONG* pqwHandle);

// WriteByteArray sets pTarget to an "OrvelByteArray" whose "data" is the
// Base64 text of the bytes ("" for none).
BOOL WriteByteArray(JSONRPCMessage* pMessage, const BYTE* pbData, DWORD cbData, IRPCItem* pTarget);
// ReadByteArray reads an "OrvelByteArray" of version 0 or 1: its "data" as
// a new array (delete[]) and its length.
BOOL ReadByteArray(JSONRPCMessage* pMessage, IRPCObject* pObject, BYTE** ppbData, DWORD* pcbData);
// WriteByteArrayList gives a new array of dwCount "OrvelByteArray" objects,
// one per block in order.
BOOL WriteByteArrayList(JSONRPCMessage* pMessage, DWORD dwCount, const BYTE* const* ppbData, const DWORD* pcbData,
                        IRPCArray** ppArray);
// ReadByteArrayList reads an array of "OrvelByteArray" objects into new
// arrays of data pointers and lengths (delete[] each block and both arrays);
// an empty array gives 0 and two nulls. A failure part way frees what was
// read.
BOOL ReadByteArrayList(JSONRPCMessage* pMessage, IRPCArray* pArray, DWORD* pdwCount, BYTE*** pppbData,
                       DWORD** ppcbData);

// WriteMultiString gives a new array of the entries of a multi-string
// (each ending in NUL, the list ending with an empty entry; null is no
// entries), Windows-1251.
BOOL WriteMultiString(JSONRPCMessage* pMessage, const char* pszMultiString, IRPCArray** ppArray);
// WriteStringList sets pTarget to an array of the list's texts in order, in
// the given code page; a null list gives an empty array.
BOOL WriteStringList(JSONRPCMessage* pMessage, StringList* pList, IRPCItem* pTarget, UINT dwCodePage);

// WriteCallOutcome is the answer the request road builds after a handler
// ran: {"result": a copy of pResult, "error": {"code", "message"}}.
inline BOOL WriteCallOutcome(JSONRPCMessage* pMessage, DWORD dwCode, const char* pszText, IRPCItem* pResult,
                             IRPCItem** ppOutcome) {
  return WriteMethodAnswer(pMessage, dwCode, pszText, pResult, ppOutcome);
}

#endif
