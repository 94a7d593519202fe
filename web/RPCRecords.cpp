/*
 * Reads the frame of a class object (name, version, fields) and builds on it the readers of byte
 * arrays and their lists; calendar texts are parsed on their own. A list goes through
 * ReadByteArray for each element and that through ReadObjectHeader, so one bad element fails the
 * list. The caller owns the arrays returned and frees them with delete[].
 */
#include "RPCRecords.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "RefHolder.h"

using ov::RefHolder;

BOOL ReadObjectHeader(JSONRPCMessage*, const char* pszClassName, IRPCObject* pObject, ULONGLONG* pqwVersion,
                      IRPCObject** ppFields) {
  if (pszClassName == nullptr || pObject == nullptr || pqwVersion == nullptr || ppFields == nullptr)
    return FALSE;
  char szName[kRPCMaxClassName + 1] = {};
  ULONGLONG qwVersion = 0;
  if (!pObject->GetStringBuffer("className", kRPCMaxClassName, szName, 1251) || strcmp(szName, pszClassName) != 0 ||
      !pObject->GetUInt64("classVersion", &qwVersion) || !pObject->GetObject("classFields", ppFields))
    return FALSE;
  *pqwVersion = qwVersion;
  return TRUE;
}

BOOL ReadByteArray(JSONRPCMessage* pMessage, IRPCObject* pObject, BYTE** ppbData, DWORD* pcbData) {
  ULONGLONG qwVersion = 0;
  RefHolder<IRPCObject> fields;
  if (!ReadObjectHeader(pMessage, "OrvelByteArray", pObject, &qwVersion, fields.out()) || qwVersion > 1)
    return FALSE;
  return fields->GetBinary("data", ppbData, pcbData);
}

BOOL ReadByteArrayList(JSONRPCMessage* pMessage, IRPCArray* pArray, DWORD* pdwCount, BYTE*** pppbData,
                       DWORD** ppcbData) {
  if (pArray == nullptr || pdwCount == nullptr || pppbData == nullptr || ppcbData == nullptr)
    return FALSE;
  const DWORD n = pArray->GetCount();
  if (n == 0) {
    *pdwCount = 0;
    *pppbData = nullptr;
    *ppcbData = nullptr;
    return TRUE;
  }
  // Zeroed, so the cleanup after a failure at element i deletes null for those never reached.
  BYTE** ppbData = new (std::nothrow) BYTE*[n]();
  DWORD* pcbData = new (std::nothrow) DWORD[n]();
  bool ok = ppbData != nullptr && pcbData != nullptr;
  for (DWORD i = 0; ok && i < n; i++) {
    RefHolder<IRPCObject> item;
    ok = pArray->GetObject(i, item.out()) && ReadByteArray(pMessage, item.get(), &ppbData[i], &pcbData[i]);
  }
  if (!ok) {
    if (ppbData != nullptr)
      for (DWORD i = 0; i < n; i++)
        delete[] ppbData[i];
    delete[] ppbData;
    delete[] pcbData;
    return FALSE;
  }
  *pdwCount = n;
  *pppbData = ppbData;
  *ppcbData = pcbData;
  return TRUE;
}

BOOL TextToTime(const char* pszText, SYSTEMTIME* pTime) {
  if (pszText == nullptr || pTime == nullptr)
    return FALSE;
  // Cleared first, so a text that does not match leaves zeros, and the fields not parsed stay 0.
  memset(pTime, 0, sizeof *pTime);
  WORD d = 0, m = 0, y = 0, hh = 0, mm = 0, ss = 0;
  // All six numbers are needed: "05/03/2024 09:07:01" stops the first pattern at the slash after
  // one number and matches the second. The widths bound the digits; calendar ranges are not
  // checked here.
  if (sscanf(pszText, "%2hu.%2hu.%4hu %2hu:%2hu:%2hu", &d, &m, &y, &hh, &mm, &ss) != 6 &&
      sscanf(pszText, "%2hu/%2hu/%4hu %2hu:%2hu:%2hu", &d, &m, &y, &hh, &mm, &ss) != 6)
    return FALSE;
  pTime->wDay = d;
  pTime->wMonth = m;
  pTime->wYear = y;
  pTime->wHour = hh;
  pTime->wMinute = mm;
  pTime->wSecond = ss;
  return TRUE;
}
