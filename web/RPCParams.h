#ifndef OV_WEB_RPCPARAMS_H
#define OV_WEB_RPCPARAMS_H

// Positional request parameters read in one step against the descriptors a
// handler declares (UnpackParams), and freed again (FreeParams).

#include "IRPCAccessors.h"
#include "winport.h"

class JSONRPCMessage;

// The kinds of parameter: what the JSON element is and where it goes.
enum RPCParamKind : ULONGLONG {
  RPC_PARAM_BOOLEAN = 0,           // boolean → value.dwValue 0 or 1
  RPC_PARAM_INTEGER = 1,           // number → value.dwValue, 32 bits
  RPC_PARAM_UINT64 = 2,            // number → value.qwValue
  RPC_PARAM_BYTE_ARRAY = 3,        // "OrvelByteArray" object → value.pbData, cbLength
  RPC_PARAM_BINARY = 4,            // Base64 string → value.pbData, cbLength
  RPC_PARAM_STRING = 5,            // string → value.pszText (new)
  RPC_PARAM_STRING_BUFFER = 6,     // string → copied into the handler's value.pszBuffer
  RPC_PARAM_BOOLEAN_ARRAY = 7,     // array of booleans → value.flags
  RPC_PARAM_MULTI_STRING = 8,      // array of strings → value.pszMultiString (new)
  RPC_PARAM_BYTE_ARRAY_LIST = 9,   // array of "OrvelByteArray" → value.blocks
  RPC_PARAM_TIME = 10,             // date text → value.time
  RPC_PARAM_OBJECT = 11,           // object → value.pObject (a reference)
};

// One positional parameter. A handler zero-fills it and sets the kind, the
// max length (kinds 5 and 6; 0 is no limit for kind 5), the code page
// (kinds 5, 6 and 8), may-be-null, and for kind 6 the buffer of max length
// + 1 bytes.
struct RPCParam {
  ULONGLONG dwKind;
  union {
    UINT dwValue;
    ULONGLONG qwValue;
    BYTE* pbData;
    char* pszText;
    char* pszBuffer;
    // Each text with its NUL, then one more NUL.
    char* pszMultiString;
    struct {
      DWORD dwCount;
      UINT* pdwFlags;
    } flags;
    struct {
      DWORD dwCount;
      BYTE** ppbData;
      DWORD* pcbData;
    } blocks;
    SYSTEMTIME time;
    IRPCObject* pObject;
  } value;
  ULONGLONG cbLength;
  ULONGLONG cchMaxLength;
  INT bMayBeNull;
  // Set by UnpackParams when a may-be-null parameter is null; the value is
  // then left as it was.
  INT bIsNull;
  UINT dwCodePage;
};

// UnpackParams reads exactly dwCount elements of pParams into the
// descriptors (a list of another length fails before any is read). A
// failure frees what earlier elements stored (FreeParams) and returns 0.
// Strings holding a NUL are refused, and so is an empty entry of a
// multi-string, which would end the list there.
BOOL UnpackParams(JSONRPCMessage* pMessage, IRPCArray* pParams, RPCParam** ppDescriptors, DWORD dwCount);
// FreeParams frees what the descriptors hold and clears those fields, so a
// second call, or one over descriptors never reached, does nothing.
void FreeParams(JSONRPCMessage* pMessage, RPCParam** ppDescriptors, DWORD dwCount);

#endif
