#ifndef OV_WEB_RPCPARAMDESCRIPTORS_H
#define OV_WEB_RPCPARAMDESCRIPTORS_H

// Descriptors of the common parameter kinds, made in one line each, for
// handlers that declare many of them.

#include "RPCParams.h"
#include "RPCPaths.h"
#include "winport.h"

// A parameter of the kind, nothing else set.
inline RPCParam KindParam(RPCParamKind dwKind) {
  RPCParam p = {};
  p.dwKind = dwKind;
  return p;
}

// A text of at most N bytes of code page 1251 into the handler's buffer of
// N + 1 bytes.
template <size_t N>
RPCParam BoundedTextParam(char (&szBuffer)[N], BOOL bMayBeNull = FALSE) {
  static_assert(N > 1, "a bounded text has room for one byte and its end");
  RPCParam p = KindParam(RPC_PARAM_STRING_BUFFER);
  p.value.pszBuffer = szBuffer;
  p.cchMaxLength = N - 1;
  p.dwCodePage = 1251;
  p.bMayBeNull = bMayBeNull;
  return p;
}

// A path into the handler's buffer of kRPCMaxPath + 1 bytes, in the path
// code page.
inline RPCParam BoundedPathParam(char (&szBuffer)[kRPCMaxPath + 1]) {
  RPCParam p = BoundedTextParam(szBuffer);
  p.dwCodePage = kRPCPathCodePage;
  return p;
}

// A text of any length of the code page, as a new string.
inline RPCParam TextParam(BOOL bMayBeNull = FALSE, UINT dwCodePage = 1251) {
  RPCParam p = KindParam(RPC_PARAM_STRING);
  p.dwCodePage = dwCodePage;
  p.bMayBeNull = bMayBeNull;
  return p;
}

// A list of texts of the code page as one multi-string.
inline RPCParam TextListParam(UINT dwCodePage = 1251) {
  RPCParam p = KindParam(RPC_PARAM_MULTI_STRING);
  p.dwCodePage = dwCodePage;
  return p;
}

// A number handed to the core library as 32 bits: a larger one fails its
// parameter rather than reaching the library cut.
inline BOOL Param32(const RPCParam& p, DWORD* pdwValue) {
  if (p.value.qwValue > 0xFFFFFFFFULL)
    return FALSE;
  *pdwValue = static_cast<DWORD>(p.value.qwValue);
  return TRUE;
}

#endif
