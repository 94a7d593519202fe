#ifndef OV_COMMON_JSON_H
#define OV_COMMON_JSON_H

// The library's small JSON document model: reference-counted values behind
// abstract interfaces, UTF-8 texts, and for each parsed value the span of
// source text it came from (a pointer into the caller's text, valid only
// while the caller keeps it). Every operation answers 1 or 0; getters that
// hand out an object add a reference the caller releases. Values may be read
// from several threads at once; changing one (an object included) needs the
// caller's own lock. A parsed document's parts share its memory: a part kept
// after the rest is released keeps all of it until it goes too.

#include <atomic>
#include <cstddef>

#include "winport/WPTypes.h"

class IJSONString;
class IJSONObject;
class IJSONArray;

enum : DWORD {
  JSON_NULL = 0,
  JSON_BOOLEAN = 1,
  JSON_NUMBER = 2,
  JSON_STRING = 3,
  JSON_OBJECT = 4,
  JSON_ARRAY = 5,
};

class JSONBaseObject {
 public:
  virtual ~JSONBaseObject() = default;
  LONGLONG AddRef() { return ++m_nRefs; }
  LONGLONG Release() {
    LONGLONG n = --m_nRefs;
    if (n == 0)
      delete this;
    return n;
  }

 protected:
  JSONBaseObject() : m_nRefs(1) {}
  JSONBaseObject(const JSONBaseObject&) = delete;
  JSONBaseObject& operator=(const JSONBaseObject&) = delete;

 private:
  std::atomic<LONGLONG> m_nRefs;
};

class IJSONValue : public JSONBaseObject {
 public:
  virtual BOOL GetType(DWORD* pdwKind) = 0;
  virtual BOOL IsNull() = 0;
  virtual BOOL IsBoolean() = 0;
  virtual BOOL GetBoolean(BOOL* pb) = 0;
  virtual BOOL SetBoolean(BOOL b) = 0;
  virtual BOOL IsNumber() = 0;
  virtual BOOL GetNumber(double* pd) = 0;
  virtual BOOL SetNumber(double d) = 0;
  // Truncation to 64 bits; negative numbers give their two's complement.
  virtual BOOL GetInteger(ULONGLONG* pn) = 0;
  virtual BOOL SetInteger(ULONGLONG n) = 0;
  virtual BOOL IsString() = 0;
  virtual BOOL GetString(IJSONString** pp) = 0;
  virtual BOOL SetString(IJSONString* p) = 0;
  virtual BOOL SetText(const char* psz) = 0;
  virtual BOOL IsArray() = 0;
  virtual BOOL GetArray(IJSONArray** pp) = 0;
  virtual BOOL SetArray(IJSONArray* p) = 0;
  virtual BOOL IsObject() = 0;
  virtual BOOL GetObject(IJSONObject** pp) = 0;
  virtual BOOL SetObject(IJSONObject* p) = 0;
  virtual BOOL Equals(IJSONValue* p) = 0;
  virtual BOOL GetRawText(const char** ppsz, size_t* pcch) = 0;
  virtual BOOL SetRawText(const char* psz, size_t cch) = 0;
};

class IJSONObject : public JSONBaseObject {
 public:
  virtual DWORD GetCount() = 0;
  // A new array of the member names, in member order.
  virtual BOOL GetNames(IJSONArray** pp) = 0;
  virtual BOOL GetBoolean(const char* pszName, BOOL* pb) = 0;
  virtual BOOL SetBoolean(const char* pszName, BOOL b) = 0;
  virtual BOOL GetNumber(const char* pszName, double* pd) = 0;
  virtual BOOL SetNumber(const char* pszName, double d) = 0;
  virtual BOOL GetInteger(const char* pszName, ULONGLONG* pn) = 0;
  virtual BOOL SetInteger(const char* pszName, ULONGLONG n) = 0;
  virtual BOOL GetString(const char* pszName, IJSONString** pp) = 0;
  virtual BOOL SetString(const char* pszName, IJSONString* p) = 0;
  virtual BOOL SetText(const char* pszName, const char* psz) = 0;
  virtual BOOL GetObject(const char* pszName, IJSONObject** pp) = 0;
  virtual BOOL SetObject(const char* pszName, IJSONObject* p) = 0;
  virtual BOOL GetArray(const char* pszName, IJSONArray** pp) = 0;
  virtual BOOL SetArray(const char* pszName, IJSONArray* p) = 0;
  virtual BOOL GetValue(const char* pszName, IJSONValue** pp) = 0;
  // A member of that name is removed first, so the new one takes the place
  // a new name would take.
  virtual BOOL SetValue(const char* pszName, IJSONValue* p) = 0;
  virtual BOOL HasMember(const char* pszName) = 0;
  virtual BOOL Equals(IJSONObject* p) = 0;
  virtual BOOL GetRawText(const char** ppsz, size_t* pcch) = 0;
  virtual BOOL SetRawText(const char* psz, size_t cch) = 0;
  // Calls back with each member's name and value in member order, without
  // references; stops (FALSE) when the callback answers 0.
  virtual BOOL ForEachMember(int (*pfn)(void* pContext, IJSONString* pName, IJSONValue* pValue),
                             void* pContext) = 0;
};

class IJSONArray : public JSONBaseObject {
 public:
  virtual DWORD GetCount() = 0;
  virtual BOOL AddBoolean(BOOL b) = 0;
  virtual BOOL GetBoolean(DWORD i, BOOL* pb) = 0;
  virtual BOOL AddNumber(double d) = 0;
  virtual BOOL GetNumber(DWORD i, double* pd) = 0;
  virtual BOOL AddInteger(ULONGLONG n) = 0;
  virtual BOOL GetInteger(DWORD i, ULONGLONG* pn) = 0;
  virtual BOOL AddText(const char* psz) = 0;
  virtual BOOL AddString(IJSONString* p) = 0;
  virtual BOOL GetString(DWORD i, IJSONString** pp) = 0;
  virtual BOOL AddObject(IJSONObject* p) = 0;
  virtual BOOL GetObject(DWORD i, IJSONObject** pp) = 0;
  virtual BOOL AddArray(IJSONArray* p) = 0;
  virtual BOOL GetArray(DWORD i, IJSONArray** pp) = 0;
  virtual BOOL AddValue(IJSONValue* p) = 0;
  virtual BOOL GetValue(DWORD i, IJSONValue** pp) = 0;
  virtual BOOL Remove(DWORD i) = 0;
  virtual BOOL Equals(IJSONArray* p) = 0;
  virtual BOOL GetRawText(const char** ppsz, size_t* pcch) = 0;
  virtual BOOL SetRawText(const char* psz, size_t cch) = 0;
};

class IJSONString : public JSONBaseObject {
 public:
  // The NUL-terminated text, or null for a string without text.
  virtual const char* GetText() = 0;
  // Copies the text (at most 268,435,456 bytes); null leaves no text.
  virtual BOOL SetText(const char* psz) = 0;
  virtual BOOL Equals(IJSONString* p) = 0;
  virtual BOOL GetRawText(const char** ppsz, size_t* pcch) = 0;
  virtual BOOL SetRawText(const char* psz, size_t cch) = 0;
  virtual ULONGLONG GetLength() = 0;
};

class IJSONMemoryBuffer : public JSONBaseObject {
 public:
  virtual BOOL Append(const void* p, size_t cb) = 0;
  // cch of (size_t)-1 appends up to the NUL (without it).
  virtual BOOL AppendText(const char* psz, size_t cch) = 0;
  virtual BYTE* GetData() = 0;
  virtual ULONGLONG GetSize() = 0;
};

// The factories: 1 and a new object with one reference, or 0.
namespace JSONValue {
BOOL Create(IJSONValue** pp);
BOOL CreateBoolean(BOOL b, IJSONValue** pp);
BOOL CreateNumber(double d, IJSONValue** pp);
BOOL CreateInteger(ULONGLONG n, IJSONValue** pp);
BOOL CreateText(const char* psz, IJSONValue** pp);
BOOL CreateString(IJSONString* p, IJSONValue** pp);
BOOL CreateObject(IJSONObject* p, IJSONValue** pp);
BOOL CreateArray(IJSONArray* p, IJSONValue** pp);
}  // namespace JSONValue
namespace JSONObject {
BOOL Create(IJSONObject** pp);
}
namespace JSONArray {
BOOL Create(IJSONArray** pp);
}
namespace JSONString {
BOOL CreateEmpty(IJSONString** pp);
BOOL Create(const char* psz, IJSONString** pp);
}  // namespace JSONString
namespace JSONMemoryBuffer {
BOOL Create(IJSONMemoryBuffer** pp);
// The capacity of a buffer made by Create.
ULONGLONG GetCapacity(IJSONMemoryBuffer* p);
}  // namespace JSONMemoryBuffer

void* JSONAllocMemory(size_t cb);
void JSONFreeMemory(void* p);

// Parses exactly one value from text that ends at cch bytes or at a NUL;
// on success *ppValue holds it with one reference. Nesting deeper than
// kJSONMaxDepth is refused.
const int kJSONMaxDepth = 512;
BOOL JSONParse(const char* pszText, size_t cch, IJSONValue** ppValue);
// Writes compact JSON (outside ASCII as \u escapes) into a new buffer; with
// bTerminate a NUL is appended and counted.
BOOL JSONWrite(IJSONValue* pValue, IJSONMemoryBuffer** ppBuffer, BOOL bTerminate);

#endif
