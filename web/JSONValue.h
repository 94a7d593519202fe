#ifndef OV_WEB_JSONVALUE_H
#define OV_WEB_JSONVALUE_H

// The web signing service's JSON values: trees of wide-character values
// (32-bit code points) that every request and response is held in, their
// parser and their compact writer. This model is the service's own; the core
// library's UTF-8 values (common/JSON.h) are another.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "RPCBaseObject.h"

class JSONArray;
class JSONObject;

// The kind of a value. Every number is a double.
enum JSONKind : uint32_t {
  JSON_KIND_NULL = 0,
  JSON_KIND_STRING = 1,
  JSON_KIND_BOOLEAN = 2,
  JSON_KIND_NUMBER = 3,
  JSON_KIND_ARRAY = 4,
  JSON_KIND_OBJECT = 5,
};

// The text of a string value. While every character is ASCII, as in most
// texts of the protocol (Base64 data, names, dates), it is held one byte per
// character: a 10 MiB parameter then takes 10 MiB, not 40, and reaches an
// 8-bit code page by a copy. Both forms read as the same wide text.
class JSONString {
 public:
  JSONString() = default;
  // The wide text, held as ASCII when it is.
  explicit JSONString(std::wstring wide);
  // Takes bytes the caller knows to be ASCII.
  static JSONString FromASCII(std::string ascii);

  bool IsASCII() const { return !m_bWide; }
  // The one form that is held: ASCII() while IsASCII(), Wide() otherwise.
  const std::string& ASCII() const { return m_ASCII; }
  const std::wstring& Wide() const { return m_Wide; }
  std::wstring ToWide() const;
  size_t size() const { return m_bWide ? m_Wide.size() : m_ASCII.size(); }
  // The code unit at an index below size().
  uint32_t At(size_t i) const {
    return m_bWide ? static_cast<uint32_t>(m_Wide[i]) : static_cast<unsigned char>(m_ASCII[i]);
  }
  bool HoldsNul() const;

 private:
  std::string m_ASCII;
  std::wstring m_Wide;
  bool m_bWide = false;
};

// The deepest nesting of arrays and objects that the parser, the writer and
// Copy take: each level is one call on the request thread's stack, and a
// page's text must not be able to exhaust it. A deeper text fails like any
// syntax error.
constexpr int kJSONValueMaxDepth = 256;

class JSONValue : public RPCBaseObject {
 public:
  JSONValue();  // null
  explicit JSONValue(const std::wstring& text);
  explicit JSONValue(std::wstring&& text);
  explicit JSONValue(const wchar_t* pszText);
  explicit JSONValue(JSONString&& text);
  explicit JSONValue(bool bValue);
  explicit JSONValue(double dValue);
  // The two container forms take a reference of their own on the container.
  explicit JSONValue(JSONArray* pArray);
  explicit JSONValue(JSONObject* pObject);

  // Parse gives a new tree (the caller holds its reference) or null when the
  // text is not exactly one JSON value. Never throws.
  static JSONValue* Parse(const wchar_t* pszText);
  // The 8-bit form converts with mbstowcs in the process's locale first.
  static JSONValue* Parse(const char* pszText);
  // ParseUTF8 reads cbText bytes of UTF-8 as Parse reads their wide form
  // (which stops at a NUL), without making that form: bytes that are not
  // UTF-8 fail it, and string values keep their ASCII form.
  static JSONValue* ParseUTF8(const char* pbText, size_t cbText);
  // The parser's steps: one value at pos, and the body of a string after its
  // opening quote. Each advances pos past what it took; end is the text's
  // end. They throw only std::bad_alloc.
  static JSONValue* ParseValue(const wchar_t*& pos, const wchar_t* end, int nDepth = 0);
  static bool ParseString(const wchar_t*& pos, const wchar_t* end, std::wstring& out);

  // Write gives the compact text of the tree: plain ASCII, members in name
  // order. It throws std::length_error for a tree nested deeper than
  // kJSONValueMaxDepth (or holding itself) and std::invalid_argument for an
  // array slot never filled.
  std::wstring Write() const;
  // WriteText gives the same text one byte per character (it is plain
  // ASCII), which is also its UTF-8 form: a new NUL-terminated array
  // (delete[]) of exactly its size, *pcch not counting the NUL. It throws as
  // Write does.
  char* WriteText(size_t* pcch) const;
  // ToText is Write that never throws: a null value or a failure gives "".
  static std::wstring ToText(const JSONValue* pValue);
  // Copy gives a deep copy (new arrays and objects all the way down), or
  // null when the tree cannot be copied (too deep, an empty slot, memory).
  JSONValue* Copy() const;

  uint32_t GetKind() const { return m_dwKind; }
  bool IsNull() const { return m_dwKind == JSON_KIND_NULL; }
  bool IsString() const { return m_dwKind == JSON_KIND_STRING; }
  bool IsBoolean() const { return m_dwKind == JSON_KIND_BOOLEAN; }
  bool IsNumber() const { return m_dwKind == JSON_KIND_NUMBER; }
  bool IsArray() const { return m_dwKind == JSON_KIND_ARRAY; }
  bool IsObject() const { return m_dwKind == JSON_KIND_OBJECT; }
  // The fields, whatever the kind (the others are empty or zero). The array
  // and the object are borrowed.
  std::wstring GetString() const { return m_String.ToWide(); }
  const JSONString& GetText() const { return m_String; }
  bool GetBoolean() const { return m_bBoolean != 0; }
  double GetNumber() const { return m_dNumber; }
  JSONArray* GetArray() const { return m_pArray; }
  JSONObject* GetObject() const { return m_pObject; }
  // Members of an object, elements of an array, 0 for the other kinds.
  size_t GetCount() const;
  bool HasIndex(size_t nIndex) const;
  // The element (borrowed), or null past the end or for another kind.
  JSONValue* GetAt(size_t nIndex) const;
  bool HasMember(const std::wstring& name) const;
  // The member's value (borrowed), or null.
  JSONValue* GetMember(const std::wstring& name) const;
  std::vector<std::wstring> GetMemberNames() const;

 protected:
  ~JSONValue() override;

 private:
  template <class Out>
  void WriteTo(Out& out, int nDepth) const;
  JSONValue* CopyAt(int nDepth) const;

  uint32_t m_dwKind;
  JSONString m_String;
  uint8_t m_bBoolean = 0;
  double m_dNumber = 0;
  JSONArray* m_pArray = nullptr;
  JSONObject* m_pObject = nullptr;
};

// An array: the elements in order, one reference held per element. A slot
// is empty (null) only while an array made with a count is filled by index.
class JSONArray : public RPCBaseObject {
 public:
  JSONArray() = default;
  explicit JSONArray(size_t nCount) : m_Items(nCount, nullptr) {}

  size_t GetCount() const { return m_Items.size(); }
  // The element (borrowed), null for an empty slot or past the end.
  JSONValue* GetAt(size_t nIndex) const { return nIndex < m_Items.size() ? m_Items[nIndex] : nullptr; }
  // Append and SetAt take over the caller's reference to the value; SetAt
  // releases what the slot held. The array never grows through SetAt.
  void Append(JSONValue* pValue);
  bool SetAt(size_t nIndex, JSONValue* pValue);
  void Reserve(size_t nCount) { m_Items.reserve(nCount); }

 protected:
  ~JSONArray() override;

 private:
  std::vector<JSONValue*> m_Items;
};

// Member names are ordered code unit by code unit as unsigned 32-bit values,
// a prefix first: the order members are enumerated and written in.
struct JSONNameOrder {
  bool operator()(const JSONString& a, const JSONString& b) const;
};

// An object: unique member names in name order, one reference held per
// value. Names are held as string texts, so that the usual short ASCII ones
// take no allocation of their own.
class JSONObject : public RPCBaseObject {
 public:
  using Members = std::map<JSONString, JSONValue*, JSONNameOrder>;

  size_t GetCount() const { return m_Members.size(); }
  // The member's value (borrowed), or null.
  JSONValue* Find(const JSONString& name) const;
  JSONValue* Find(const std::wstring& name) const { return Find(JSONString(name)); }
  // Set takes over the caller's reference to the value; a member of that name
  // is released and replaced.
  void Set(JSONString name, JSONValue* pValue);
  void Set(const std::wstring& name, JSONValue* pValue) { Set(JSONString(name), pValue); }
  const Members& GetMembers() const { return m_Members; }

 protected:
  ~JSONObject() override;

 private:
  Members m_Members;
};

#endif
