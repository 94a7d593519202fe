#ifndef OV_WEB_RPCRECORDS_H
#define OV_WEB_RPCRECORDS_H

// The record form on the wire as far as the parameter reader needs it: the
// class object {"className", "classVersion", "classFields"}, the
// "OrvelByteArray" class that carries byte blocks, and the date text.

#include "IRPCAccessors.h"
#include "winport.h"

class JSONRPCMessage;

// A reader accepts class names of at most this many characters.
constexpr DWORD kRPCMaxClassName = 64;

// ReadObjectHeader checks "className" against pszClassName byte for byte,
// reads "classVersion" and gives "classFields" as a new accessor the caller
// releases. It does not judge the version.
BOOL ReadObjectHeader(JSONRPCMessage* pMessage, const char* pszClassName, IRPCObject* pObject,
                      ULONGLONG* pqwVersion, IRPCObject** ppFields);
// ReadByteArray reads an "OrvelByteArray" of version 0 or 1: its "data" as
// a new array (delete[]) and its length.
BOOL ReadByteArray(JSONRPCMessage* pMessage, IRPCObject* pObject, BYTE** ppbData, DWORD* pcbData);
// ReadByteArrayList reads an array of "OrvelByteArray" objects into new
// arrays of data pointers and lengths (delete[] each block and both arrays);
// an empty array gives 0 and two nulls. A failure part way frees what was
// read.
BOOL ReadByteArrayList(JSONRPCMessage* pMessage, IRPCArray* pArray, DWORD* pdwCount, BYTE*** pppbData,
                       DWORD** ppcbData);
// TextToTime reads "DD.MM.YYYY hh:mm:ss" or "DD/MM/YYYY hh:mm:ss" (each
// field at most its width) into a zeroed record, without range checks.
BOOL TextToTime(const char* pszText, SYSTEMTIME* pTime);

#endif
