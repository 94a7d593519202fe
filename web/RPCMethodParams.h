#ifndef OV_WEB_RPCMETHODPARAMS_H
#define OV_WEB_RPCMETHODPARAMS_H

// The parameter descriptors the method tables name, zero-filled as the
// common sequence wants them, and the values a handler passes on. Texts are
// code page 1251; a null parameter passes a null pointer, length 0.

#include "RPCMethodRun.h"
#include "RPCParams.h"
#include "winport.h"

// The longest issuer and serial texts of the methods that name certificates.
constexpr DWORD kRPCMaxIssuer = 1024;
constexpr DWORD kRPCMaxSerial = 64;
constexpr DWORD kRPCMaxPassword = 64;

inline RPCParam ParamOf(RPCParamKind dwKind, BOOL bMayBeNull = FALSE) {
  RPCParam p = {};
  p.dwKind = dwKind;
  p.dwCodePage = 1251;
  p.bMayBeNull = bMayBeNull;
  return p;
}

// A text of at most cchMax bytes, read into the handler's buffer of
// cchMax + 1 bytes (a path: kRPCMaxPath).
inline RPCParam BufferParam(char* pszBuffer, DWORD cchMax, BOOL bMayBeNull = FALSE) {
  RPCParam p = ParamOf(RPC_PARAM_STRING_BUFFER, bMayBeNull);
  p.cchMaxLength = cchMax;
  p.value.pszBuffer = pszBuffer;
  return p;
}

inline const BYTE* BytesOf(const RPCParam& p) { return p.bIsNull ? nullptr : p.value.pbData; }
inline DWORD LengthOf(const RPCParam& p) { return p.bIsNull ? 0 : static_cast<DWORD>(p.cbLength); }
inline const char* BufferOf(const RPCParam& p) { return p.bIsNull ? nullptr : p.value.pszBuffer; }
inline BOOL FlagOf(const RPCParam& p) { return p.value.dwValue != 0 ? TRUE : FALSE; }
inline DWORD NumberOf(const RPCParam& p) { return static_cast<DWORD>(p.value.qwValue); }

// StepsOf: the steps of a method over its descriptors; bit i of qwPaths
// marks parameter i a path.
template <size_t N>
RPCMethodSteps StepsOf(RPCParam* (&params)[N], ULONGLONG qwPaths = 0) {
  RPCMethodSteps steps;
  steps.ppParams = params;
  steps.dwParamCount = static_cast<DWORD>(N);
  steps.qwPaths = qwPaths;
  return steps;
}

#endif
