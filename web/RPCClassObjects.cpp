/*
 * Converts between plain C++ values and the JSON objects that pages and the service exchange:
 * times, 64-bit handles, byte arrays and string lists. Class objects share one envelope of class
 * name, version and fields, written by WriteObjectHeader and read by ReadObjectHeader; the byte
 * array functions build on that pair, and the list functions build on them. Functions that can
 * fail return FALSE, and array results are handed over only once complete. Local references sit in
 * RefHolder, so an early return releases them; Detach passes the finished array to the caller.
 */
#include "RPCClassObjects.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "RefHolder.h"

using ov::RefHolder;

namespace {

// Windows Cyrillic, used for the narrow strings here; WriteStringList instead takes the code page
// from its caller.
constexpr UINT kCodePage = 1251;

bool IsLeapYear(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; TextToTime checks that before it calls.
unsigned DaysInMonth(unsigned y, unsigned m) {
  static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Reads exactly eight digits of either case: "0000001f" gives 31. A shorter text stops at its
// terminator, which is no digit. The output is written only on success.
bool ReadHexHalf(const char* psz, ULONGLONG* pqw) {
  ULONGLONG qw = 0;
  for (int i = 0; i < 8; i++) {
    const unsigned char c = static_cast<unsigned char>(psz[i]);
    if (!isxdigit(c))
      return false;
    qw = qw << 4 | static_cast<ULONGLONG>(isdigit(c) ? c - '0' : tolower(c) - 'a' + 10);
  }
  *pqw = qw;
  return true;
}

}  // namespace

// The envelope is completed before pTarget is touched, so a failure while building it leaves the
// target as it was.
BOOL WriteObjectHeader(JSONRPCMessage* pMessage, const char* pszClassName, ULONGLONG qwVersion, IRPCObject* pFields,
                       IRPCItem* pTarget) {
  RefHolder<IRPCObject> object;
  if (pMessage == nullptr || pszClassName == nullptr || pFields == nullptr || pTarget == nullptr ||
      !pMessage->CreateObject(object.out()) || !object->SetString("className", pszClassName, kCodePage) ||
      !object->SetUInt64("classVersion", qwVersion) || !object->SetObject("classFields", pFields))
    return FALSE;
  return pTarget->SetObject(object.get());
}

// The name must match exactly. The version is only reported, and judging it is up to the caller.
// On success the caller holds the fields reference.
BOOL ReadObjectHeader(JSONRPCMessage*, const char* pszClassName, IRPCObject* pObject, ULONGLONG* pqwVersion,
                      IRPCObject** ppFields) {
  if (pszClassName == nullptr || pObject == nullptr || pqwVersion == nullptr || ppFields == nullptr)
    return FALSE;
  char szName[kRPCMaxClassName + 1] = {};
  ULONGLONG qwVersion = 0;
  if (!pObject->GetStringBuffer("className", kRPCMaxClassName, szName, kCodePage) ||
      strcmp(szName, pszClassName) != 0 || !pObject->GetUInt64("classVersion", &qwVersion) ||
      !pObject->GetObject("classFields", ppFields))
    return FALSE;
  *pqwVersion = qwVersion;
  return TRUE;
}

// Gives text such as "01.02.2025 10:11:12". Values are not checked: an all-zero time becomes
// "00.00.0000 00:00:00", which TextToTime reads back.
BOOL TimeToText(const SYSTEMTIME* pTime, IRPCItem* pItem) {
  if (pTime == nullptr || pItem == nullptr)
    return FALSE;
  char szText[32];
  snprintf(szText, sizeof szText, "%.2hu.%.2hu.%.4hu %.2hu:%.2hu:%.2hu", pTime->wDay, pTime->wMonth, pTime->wYear,
           pTime->wHour, pTime->wMinute, pTime->wSecond);
  return pItem->SetString(szText, kCodePage);
}

BOOL WriteTimeMember(JSONRPCMessage* pMessage, const SYSTEMTIME* pTime, const char* pszName, IRPCObject* pObject) {
  RefHolder<IRPCItem> item;
  return pMessage != nullptr && pObject != nullptr && pMessage->CreateItem(item.out()) &&
         TimeToText(pTime, item.get()) && pObject->SetItem(pszName, item.get());
}

// Accepts dots or slashes between day, month and year. The output is cleared first, so it holds
// zeros after a parse failure, and the weekday and milliseconds stay zero on success.
BOOL TextToTime(const char* pszText, SYSTEMTIME* pTime) {
  if (pszText == nullptr || pTime == nullptr)
    return FALSE;
  memset(pTime, 0, sizeof *pTime);
  WORD d = 0, m = 0, y = 0, hh = 0, mm = 0, ss = 0;
  // All six numbers must be read. The second attempt starts again from the beginning and
  // overwrites what the first one stored.
  if (sscanf(pszText, "%2hu.%2hu.%4hu %2hu:%2hu:%2hu", &d, &m, &y, &hh, &mm, &ss) != 6 &&
      sscanf(pszText, "%2hu/%2hu/%4hu %2hu:%2hu:%2hu", &d, &m, &y, &hh, &mm, &ss) != 6)
    return FALSE;
  // All zeros is how writers send a time a record does not have.
  const bool bNoTime = (d | m | y | hh | mm | ss) == 0;
  // The month is tested before DaysInMonth uses it as an index. 29.02.2024 passes because that
  // year has 29 days in February; 29.02.2023 is refused.
  if (!bNoTime && (m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m) || hh > 23 || mm > 59 || ss > 59))
    return FALSE;
  pTime->wDay = d;
  pTime->wMonth = m;
  pTime->wYear = y;
  pTime->wHour = hh;
  pTime->wMinute = mm;
  pTime->wSecond = ss;
  return TRUE;
}

BOOL ReadTimeItem(IRPCItem* pItem, SYSTEMTIME* pTime) {
  char szText[kRPCMaxTimeText + 1] = {};
  return pItem != nullptr && pItem->GetStringBuffer(kRPCMaxTimeText, szText, kCodePage) && TextToTime(szText, pTime);
}

BOOL ReadTimeMember(const char* pszName, IRPCObject* pObject, SYSTEMTIME* pTime) {
  RefHolder<IRPCItem> item;
  return pObject != nullptr && pObject->GetItem(pszName, item.out()) && ReadTimeItem(item.get(), pTime);
}

// The buffer needs kRPCHandleTextLength + 1 bytes. Each half is printed as 32 bits with leading
// zeros, so 0x100000002 gives "0000000100000002".
void HandleToText(ULONGLONG qwHandle, char* pszText) {
  snprintf(pszText, kRPCHandleTextLength + 1, "%08x%08x", static_cast<unsigned>(qwHandle >> 32),
           static_cast<unsigned>(qwHandle & 0xFFFFFFFFu));
}

// The inverse of HandleToText. The length must be exact, and strnlen looks no further than one
// character past it. The output is set only when both halves are valid.
BOOL TextToHandle(const char* pszText, ULONGLONG* pqwHandle) {
  ULONGLONG qwHigh = 0, qwLow = 0;
  // Every character is a digit, so no sign, space or "0x" slips through.
  if (pszText == nullptr || pqwHandle == nullptr || strnlen(pszText, kRPCHandleTextLength + 1) != kRPCHandleTextLength ||
      !ReadHexHalf(pszText, &qwHigh) || !ReadHexHalf(pszText + 8, &qwLow))
    return FALSE;
  *pqwHandle = qwHigh << 32 | qwLow;
  return TRUE;
}

BOOL WriteByteArray(JSONRPCMessage* pMessage, const BYTE* pbData, DWORD cbData, IRPCItem* pTarget) {
  RefHolder<IRPCObject> fields;
  // A null pointer is written as empty data whatever length came with it.
  return pMessage != nullptr && pMessage->CreateObject(fields.out()) &&
         fields->SetBinary("data", pbData, pbData != nullptr ? cbData : 0) &&
         WriteObjectHeader(pMessage, "OrvelByteArray", 1, fields.get(), pTarget);
}

// Versions 0 and 1 are accepted. The buffer becomes the caller's, to be released with delete[] as
// ReadByteArrayList does.
BOOL ReadByteArray(JSONRPCMessage* pMessage, IRPCObject* pObject, BYTE** ppbData, DWORD* pcbData) {
  ULONGLONG qwVersion = 0;
  RefHolder<IRPCObject> fields;
  if (!ReadObjectHeader(pMessage, "OrvelByteArray", pObject, &qwVersion, fields.out()) || qwVersion > 1)
    return FALSE;
  return fields->GetBinary("data", ppbData, pcbData);
}

BOOL WriteByteArrayList(JSONRPCMessage* pMessage, DWORD dwCount, const BYTE* const* ppbData, const DWORD* pcbData,
                        IRPCArray** ppArray) {
  RefHolder<IRPCArray> array;
  if (pMessage == nullptr || ppArray == nullptr || (dwCount != 0 && (ppbData == nullptr || pcbData == nullptr)) ||
      !pMessage->CreateArray(dwCount, array.out()))
    return FALSE;
  for (DWORD i = 0; i < dwCount; i++) {
    RefHolder<IRPCItem> item;
    RefHolder<IRPCObject> object;
    // WriteByteArray writes to an item, so a temporary one carries the object, which is then taken
    // out and placed in its slot.
    if (!pMessage->CreateItem(item.out()) || !WriteByteArray(pMessage, ppbData[i], pcbData[i], item.get()) ||
        !item->GetObject(object.out()) || !array->SetObject(i, object.get()))
      return FALSE;
  }
  *ppArray = array.Detach();
  return TRUE;
}

// On success the caller owns every buffer and both arrays, all released with delete[]. An empty
// array succeeds with null pointers, and a failure leaves the outputs untouched.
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
  // The parentheses zero the slots. The cleanup below relies on it: entries that were never read
  // are null, and delete[] ignores them.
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

// The input is strings laid end to end and closed by an empty one: "a\0b\0\0" gives two entries.
// The first pass counts because the array is created with its size. A null or empty input gives an
// empty array.
BOOL WriteMultiString(JSONRPCMessage* pMessage, const char* pszMultiString, IRPCArray** ppArray) {
  DWORD n = 0;
  for (const char* p = pszMultiString; p != nullptr && *p != 0; p += strlen(p) + 1)
    n++;
  RefHolder<IRPCArray> array;
  if (pMessage == nullptr || ppArray == nullptr || !pMessage->CreateArray(n, array.out()))
    return FALSE;
  const char* p = pszMultiString;
  for (DWORD i = 0; i < n; i++, p += strlen(p) + 1)
    if (!array->SetString(i, p, kCodePage))
      return FALSE;
  *ppArray = array.Detach();
  return TRUE;
}

// A null list is written as an empty array. The target is set last, so it receives a complete list
// or is left alone.
BOOL WriteStringList(JSONRPCMessage* pMessage, StringList* pList, IRPCItem* pTarget, UINT dwCodePage) {
  const int n = pList != nullptr ? pList->GetCount() : 0;
  RefHolder<IRPCArray> array;
  if (pMessage == nullptr || pTarget == nullptr || !pMessage->CreateArray(static_cast<DWORD>(n), array.out()))
    return FALSE;
  for (int i = 0; i < n; i++) {
    // A list that shrank while it was read fails rather than leaving a slot
    // empty.
    const char* pszText = pList->GetString(i);
    if (pszText == nullptr || !array->SetString(static_cast<DWORD>(i), pszText, dwCodePage))
      return FALSE;
  }
  return pTarget->SetArray(array.get());
}
