// ov: own unit (file-local names shared with other files)
#include "certificates/cmp/CMPJSON.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "RefHolder.h"

namespace {

// Builds the JSON request sent to a server and reads the JSON answer. A request gathers a type and
// filters grouped by table, and Write joins them into one object once both are present. A response
// is parsed by Read, which keeps its type and response object for the getters; the free functions
// at the end turn string members of a row into numbers and times. Both classes own references to
// their members, taken over or added when set and released through Drop, while getters hand the
// caller a reference of its own.
template <class T>
void Drop(T** pp) {
  if (*pp != nullptr)
    (*pp)->Release();
  *pp = nullptr;
}

// The output is set to null when there is nothing to hand out, so a caller that releases it after
// a failure finds no stale pointer.
template <class T>
BOOL HandOut(T* p, T** pp) {
  if (pp == nullptr)
    return FALSE;
  *pp = p;
  if (p == nullptr)
    return FALSE;
  p->AddRef();
  return TRUE;
}

bool SameText(IJSONString* pString, const char* pszText) {
  const char* p = pString != nullptr ? pString->GetText() : nullptr;
  return p != nullptr && strcmp(p, pszText) == 0;
}

// The table's object in the request list, null when none names it.
IJSONObject* FindTable(IJSONArray* pList, const char* pszTable) {
  const DWORD n = pList->GetCount();
  for (DWORD i = 0; i < n; ++i) {
    // Both holders live for one pass, so a row that does not match is let go before the next; the
    // match leaves through Detach and its reference passes to the caller.
    ov::RefHolder<IJSONObject> table;
    ov::RefHolder<IJSONString> name;
    if (pList->GetObject(i, table.out()) && table->GetString("table", name.out()) && SameText(name.get(), pszTable))
      return table.Detach();
  }
  return nullptr;
}

// The value of the string member, null when missing or of another type.
const char* MemberText(IJSONObject* pRow, const char* pszName, ov::RefHolder<IJSONString>* pHeld) {
  // The caller's holder must outlive the returned text, which belongs to the string object it
  // holds.
  if (pRow == nullptr || pszName == nullptr || !pRow->GetString(pszName, pHeld->out()) || !*pHeld)
    return nullptr;
  return (*pHeld)->GetText();
}

}  // namespace

JSONRequest* JSONRequest::Create() {
  return new (std::nothrow) JSONRequest();
}

JSONRequest::~JSONRequest() {
  Drop(&m_pType);
  Drop(&m_pRequest);
}

BOOL JSONRequest::SetType(const char* pszType) {
  IJSONString* pType = nullptr;
  // The new string is created before the old one is dropped, so a failure keeps the previous type.
  if (!JSONString::Create(pszType, &pType))
    return FALSE;
  Drop(&m_pType);
  m_pType = pType;
  return TRUE;
}

void JSONRequest::SetTypeValue(IJSONString* pType) {
  // AddRef comes before Drop because the caller may pass the very string already held, whose last
  // reference Drop could release. Null clears the type, after which Write fails.
  if (pType != nullptr)
    pType->AddRef();
  Drop(&m_pType);
  m_pType = pType;
}

BOOL JSONRequest::AddFilter(const char* pszTable, const char* pszColumn, const char* pszValue,
                            const char* pszOperator) {
  if (pszTable == nullptr || pszColumn == nullptr || pszValue == nullptr)
    return FALSE;
  // The list is created by the first filter, so a request without filters has none and Write
  // refuses it.
  if (m_pRequest == nullptr && !JSONArray::Create(&m_pRequest))
    return FALSE;
  ov::RefHolder<IJSONObject> table(FindTable(m_pRequest, pszTable));
  ov::RefHolder<IJSONArray> filters;
  // A table already named gets another entry in its array: filters on columns a and b of table T
  // give one object, {"table":"T","filters":[{"filter":"a",...},{"filter":"b",...}]}.
  if (table) {
    if (!table->GetArray("filters", filters.out()) || !filters)
      return FALSE;
  } else {
    if (!JSONObject::Create(table.out()) || !JSONArray::Create(filters.out()) || !table->SetText("table", pszTable) ||
        !table->SetArray("filters", filters.get()) || !m_pRequest->AddObject(table.get()))
      return FALSE;
  }
  ov::RefHolder<IJSONObject> filter;
  // The "operator" member is left out when the caller gives none.
  return JSONObject::Create(filter.out()) && filter->SetText("filter", pszColumn) &&
         filter->SetText("value", pszValue) && (pszOperator == nullptr || filter->SetText("operator", pszOperator)) &&
         filters->AddObject(filter.get());
}

BOOL JSONRequest::GetType(IJSONString** ppType) {
  return HandOut(m_pType, ppType);
}

BOOL JSONRequest::Write(IJSONMemoryBuffer** ppBuffer) {
  if (ppBuffer == nullptr)
    return FALSE;
  *ppBuffer = nullptr;
  if (m_pType == nullptr || m_pRequest == nullptr)
    return FALSE;
  ov::RefHolder<IJSONObject> top;
  ov::RefHolder<IJSONValue> value;
  return JSONObject::Create(top.out()) && top->SetString("type", m_pType) && top->SetArray("request", m_pRequest) &&
         JSONValue::CreateObject(top.get(), value.out()) && JSONWrite(value.get(), ppBuffer, FALSE);
}

JSONResponse* JSONResponse::Create() {
  return new (std::nothrow) JSONResponse();
}

JSONResponse::~JSONResponse() {
  Clear();
}

void JSONResponse::Clear() {
  Drop(&m_pType);
  Drop(&m_pResponse);
}

BOOL JSONResponse::Read(const void* pData, size_t cbData) {
  Clear();
  if (pData == nullptr || cbData == 0)
    return FALSE;
  ov::RefHolder<IJSONValue> value;
  ov::RefHolder<IJSONObject> top;
  if (!JSONParse(static_cast<const char*>(pData), cbData, value.out()) || !value ||
      !value->GetObject(top.out()) || !top)
    return FALSE;
  // The outputs are the members themselves, so Clear must have emptied them first or their
  // references would leak. It runs again on failure, as the type may already be set when
  // "response" is missing.
  if (!top->GetString("type", &m_pType) || m_pType == nullptr || !top->GetObject("response", &m_pResponse) ||
      m_pResponse == nullptr) {
    Clear();
    return FALSE;
  }
  return TRUE;
}

BOOL JSONResponse::GetType(IJSONString** ppType) {
  return HandOut(m_pType, ppType);
}

BOOL JSONResponse::GetResponse(IJSONObject** ppResponse) {
  return HandOut(m_pResponse, ppResponse);
}

BOOL JSONResponse::GetArray(const char* pszName, IJSONArray** ppArray) {
  if (ppArray == nullptr)
    return FALSE;
  *ppArray = nullptr;
  // A lookup that succeeds with a null array counts as a failure, so TRUE guarantees a usable
  // array.
  return m_pResponse != nullptr && pszName != nullptr && m_pResponse->GetArray(pszName, ppArray) &&
         *ppArray != nullptr;
}

BOOL GetIntegerMember(IJSONObject* pRow, const char* pszName, ULONGLONG* pqwValue) {
  ov::RefHolder<IJSONString> held;
  const char* p = MemberText(pRow, pszName, &held);
  if (p == nullptr || pqwValue == nullptr)
    return FALSE;
  // atoi's reading, but a server's overlong number saturates instead of
  // overflowing.
  while (isspace(static_cast<unsigned char>(*p)))
    ++p;
  // A negative value is stored in two's complement: "-5" becomes 0xFFFFFFFFFFFFFFFB, which reads
  // as -5 once cast to a signed type.
  const bool bNegative = *p == '-';
  if (*p == '-' || *p == '+')
    ++p;
  ULONGLONG n = 0;
  const ULONGLONG kMax = 0x7FFFFFFF;
  // Below the limit, n * 10 + 9 fits easily in 64 bits. Text without leading digits yields 0 and
  // still succeeds.
  for (; isdigit(static_cast<unsigned char>(*p)); ++p)
    n = n < kMax ? n * 10 + ULONGLONG(*p - '0') : kMax;
  // The last digit can step past the limit inside the loop: "2147483650" goes from 214748365 to
  // 2147483650 and is cut here to 2147483647.
  if (n > kMax)
    n = kMax;
  *pqwValue = bNegative ? ULONGLONG(-LONGLONG(n)) : n;
  return TRUE;
}

BOOL GetDateTimeMember(IJSONObject* pRow, const char* pszName, SYSTEMTIME* pTime) {
  if (pTime == nullptr)
    return FALSE;
  memset(pTime, 0, sizeof *pTime);
  ov::RefHolder<IJSONString> held;
  const char* p = MemberText(pRow, pszName, &held);
  if (p == nullptr)
    return FALSE;
  unsigned short v[6] = {};
  // All six fields must match, as in "2024-05-07 09:30:00"; they are read into v first, so a
  // partial match leaves the output zeroed.
  if (sscanf(p, "%4hu-%2hu-%2hu %2hu:%2hu:%2hu", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
    return FALSE;
  pTime->wYear = v[0];
  pTime->wMonth = v[1];
  pTime->wDay = v[2];
  pTime->wHour = v[3];
  pTime->wMinute = v[4];
  pTime->wSecond = v[5];
  return TRUE;
}
