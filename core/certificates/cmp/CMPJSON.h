#ifndef OVSIGN_CERTIFICATES_CMPJSON_H
#define OVSIGN_CERTIFICATES_CMPJSON_H

// The envelope of the CMP server's table queries: a query type and, per
// table, a list of filters going out; the same type and named result sets
// coming back. Both are reference counted like the JSON values they hold.
//
// An answer is outside input: the parser bounds its nesting, the readers
// check every member's JSON type, and nothing here trusts a row.

#include "JSON.h"
#include "winport.h"

class JSONRequest : public JSONBaseObject {
 public:
  // Create: a new empty request with one reference, or null.
  static JSONRequest* Create();

  // SetType makes a JSON string of the text and takes it as the type; 0
  // when it cannot be made. SetTypeValue sets (or with null clears) it.
  BOOL SetType(const char* pszType);
  void SetTypeValue(IJSONString* pType);
  // AddFilter appends {"filter", "value"[, "operator"]} to the table's
  // object (bytes compared), a new one at the end of the list for a table
  // not named yet; 0 when any JSON step fails.
  BOOL AddFilter(const char* pszTable, const char* pszColumn, const char* pszValue, const char* pszOperator);
  // GetType: a new reference, 0 when no type is set.
  BOOL GetType(IJSONString** ppType);
  // Write: the compact text {"type", "request"} without a NUL into a new
  // buffer; 0 without a type or a request list.
  BOOL Write(IJSONMemoryBuffer** ppBuffer);

 private:
  JSONRequest() = default;
  ~JSONRequest() override;
  IJSONString* m_pType = nullptr;
  IJSONArray* m_pRequest = nullptr;
};

class JSONResponse : public JSONBaseObject {
 public:
  static JSONResponse* Create();

  // Read drops what it held, then takes an answer whose value is an object
  // with a string "type" and an object "response"; 0 otherwise (nothing
  // held then), also for null or empty data.
  BOOL Read(const void* pData, size_t cbData);
  BOOL GetType(IJSONString** ppType);
  BOOL GetResponse(IJSONObject** ppResponse);
  // GetArray: the array member of that name of "response"; 0 without one.
  BOOL GetArray(const char* pszName, IJSONArray** ppArray);
  void Clear();

 private:
  JSONResponse() = default;
  ~JSONResponse() override;
  IJSONString* m_pType = nullptr;
  IJSONObject* m_pResponse = nullptr;
};

// The readers of one answer row, whose values are all strings.
// GetIntegerMember converts the text as atoi does (a text that is not a
// number gives 0); 0 when the member is missing or not a string.
BOOL GetIntegerMember(IJSONObject* pRow, const char* pszName, ULONGLONG* pqwValue);
// GetDateTimeMember reads "%4hu-%2hu-%2hu %2hu:%2hu:%2hu" into a zeroed
// record; 1 only when all six numbers were read.
BOOL GetDateTimeMember(IJSONObject* pRow, const char* pszName, SYSTEMTIME* pTime);

#endif
