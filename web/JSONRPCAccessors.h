#ifndef OV_WEB_JSONRPCACCESSORS_H
#define OV_WEB_JSONRPCACCESSORS_H

// The accessors over the service's JSON values: JSONRPCItem, JSONRPCObject
// and JSONRPCArray. Accessors of the same value share it: an array or object
// handed out by a getter is the very one in the tree, and only
// IRPCObject::SetItem copies. Every operation catches what the values throw
// (memory) and reports 0.

#include <cstddef>

#include "IRPCAccessors.h"
#include "JSONValue.h"

class JSONRPCItem;
class JSONRPCArray;
class JSONRPCObject;

// The accessor of this service behind an interface pointer, asked through
// QueryInterface: null when it is of another interface.
JSONRPCItem* AsJSONRPCItem(IRPCItem* pItem);
JSONRPCArray* AsJSONRPCArray(IRPCArray* pArray);
JSONRPCObject* AsJSONRPCObject(IRPCObject* pObject);

// The conversion rules the three accessors share: a getter reads a value
// already known to be of its kind, a maker gives a new value (its reference
// handed over) or null.
namespace rpcvalue {

BOOL ReadBoolean(const JSONValue& v, UINT* pbValue);
BOOL ReadInteger(const JSONValue& v, UINT* pnValue);
BOOL ReadUInt64(const JSONValue& v, ULONGLONG* pqwValue);
BOOL ReadString(const JSONValue& v, DWORD dwMaxLength, char** ppszText, UINT dwCodePage);
BOOL ReadStringBuffer(const JSONValue& v, DWORD dwMaxLength, char* pszBuffer, UINT dwCodePage);
BOOL ReadBinary(const JSONValue& v, BYTE** ppbData, DWORD* pcbData);
BOOL ReadArray(const JSONValue& v, IRPCArray** ppArray);
BOOL ReadObject(const JSONValue& v, IRPCObject** ppObject);

JSONValue* MakeBoolean(BOOL bValue);
JSONValue* MakeInteger(INT nValue);
JSONValue* MakeUInt64(ULONGLONG qwValue);
JSONValue* MakeString(const char* pszText, UINT dwCodePage);
JSONValue* MakeBinary(const BYTE* pbData, DWORD cbData);
// The value over the accessor's own array or object (shared); null when the
// accessor is of another interface or holds none.
JSONValue* MakeArray(IRPCArray* pArray);
JSONValue* MakeObject(IRPCObject* pObject);

// The number truncated toward zero; a negative one gives its two's
// complement. Beyond the range (and NaN) the results are fixed: 0 for NaN,
// all ones above 2^64, 2^63 below -2^63; GetInteger keeps the low 32 bits.
ULONGLONG TruncateToUInt64(double d);

}  // namespace rpcvalue

// The element and member operations IRPCObject and IRPCArray share, over
// Derived's Fetch (the entry, borrowed) and Store (the entry replaced, a
// reference of its own taken) by key.
template <class Derived, class Interface, class Key>
class RPCKeyedAccessor : public Interface {
 public:
  BOOL GetBoolean(Key key, UINT* p) override { return Read(key, JSON_KIND_BOOLEAN, rpcvalue::ReadBoolean, p); }
  BOOL SetBoolean(Key key, BOOL b) override { return Store(key, rpcvalue::MakeBoolean(b)); }
  BOOL GetInteger(Key key, UINT* p) override { return Read(key, JSON_KIND_NUMBER, rpcvalue::ReadInteger, p); }
  BOOL SetInteger(Key key, INT n) override { return Store(key, rpcvalue::MakeInteger(n)); }
  BOOL GetUInt64(Key key, ULONGLONG* p) override { return Read(key, JSON_KIND_NUMBER, rpcvalue::ReadUInt64, p); }
  BOOL SetUInt64(Key key, ULONGLONG q) override { return Store(key, rpcvalue::MakeUInt64(q)); }
  BOOL GetString(Key key, DWORD dwMax, char** pp, UINT cp) override {
    const JSONValue* v = Fetch(key, JSON_KIND_STRING);
    return v != nullptr && rpcvalue::ReadString(*v, dwMax, pp, cp);
  }
  BOOL GetStringBuffer(Key key, DWORD dwMax, char* p, UINT cp) override {
    const JSONValue* v = Fetch(key, JSON_KIND_STRING);
    return v != nullptr && rpcvalue::ReadStringBuffer(*v, dwMax, p, cp);
  }
  BOOL SetString(Key key, const char* psz, UINT cp) override { return Store(key, rpcvalue::MakeString(psz, cp)); }
  BOOL GetArray(Key key, IRPCArray** pp) override { return Read(key, JSON_KIND_ARRAY, rpcvalue::ReadArray, pp); }
  BOOL SetArray(Key key, IRPCArray* p) override { return Store(key, rpcvalue::MakeArray(p)); }
  BOOL GetObject(Key key, IRPCObject** pp) override { return Read(key, JSON_KIND_OBJECT, rpcvalue::ReadObject, pp); }
  BOOL SetObject(Key key, IRPCObject* p) override { return Store(key, rpcvalue::MakeObject(p)); }
  BOOL GetBinary(Key key, BYTE** pp, DWORD* pcb) override {
    const JSONValue* v = Fetch(key, JSON_KIND_STRING);
    return v != nullptr && rpcvalue::ReadBinary(*v, pp, pcb);
  }
  BOOL SetBinary(Key key, const BYTE* pb, DWORD cb) override { return Store(key, rpcvalue::MakeBinary(pb, cb)); }

 protected:
  // The entry when it is of the kind asked for.
  const JSONValue* Fetch(Key key, uint32_t dwKind) {
    JSONValue* v = nullptr;
    if (!static_cast<Derived*>(this)->Entry(key, &v))
      return nullptr;
    return v->GetKind() == dwKind ? v : nullptr;
  }
  // Stores a new value and drops the maker's reference to it.
  BOOL Store(Key key, JSONValue* pNew) {
    if (pNew == nullptr)
      return FALSE;
    BOOL r = static_cast<Derived*>(this)->SetEntry(key, pNew);
    pNew->Release();
    return r;
  }

 private:
  template <class Out>
  BOOL Read(Key key, uint32_t dwKind, BOOL (*pfnRead)(const JSONValue&, Out*), Out* pOut) {
    const JSONValue* v = Fetch(key, dwKind);
    return v != nullptr && pfnRead(*v, pOut);
  }
};

class JSONRPCItem : public IRPCItem {
 public:
  // A new item holds a new null value with type 0.
  JSONRPCItem();

  // SetValue lets go of the held value and takes a reference of its own on
  // pValue; a null value leaves the item empty (type 0, no value).
  // RPC_ITEM_DETECT takes the type from the value's kind; any other code is
  // stored as it is.
  BOOL SetValue(JSONValue* pValue, UINT dwType);
  // GetValue: the held value, borrowed; 0 when the item is empty.
  BOOL GetValue(JSONValue** ppValue);

  BOOL QueryInterface(UINT dwId, void** ppObject) override;
  BOOL GetType(UINT* pdwType) override;
  BOOL SetType(UINT dwType) override;
  BOOL IsNull() override;
  BOOL GetBoolean(UINT* pbValue) override;
  BOOL SetBoolean(BOOL bValue) override;
  BOOL GetInteger(UINT* pnValue) override;
  BOOL SetInteger(INT nValue) override;
  BOOL GetUInt64(ULONGLONG* pqwValue) override;
  BOOL SetUInt64(ULONGLONG qwValue) override;
  BOOL GetString(DWORD dwMaxLength, char** ppszText, UINT dwCodePage) override;
  BOOL GetStringBuffer(DWORD dwMaxLength, char* pszBuffer, UINT dwCodePage) override;
  BOOL SetString(const char* pszText, UINT dwCodePage) override;
  BOOL GetArray(IRPCArray** ppArray) override;
  BOOL SetArray(IRPCArray* pArray) override;
  BOOL GetObject(IRPCObject** ppObject) override;
  BOOL SetObject(IRPCObject* pObject) override;
  BOOL GetBinary(BYTE** ppbData, DWORD* pcbData) override;
  BOOL SetBinary(const BYTE* pbData, DWORD cbData) override;

 protected:
  ~JSONRPCItem() override;

 private:
  // Replaces the value by a new one whose reference the item takes over.
  BOOL Adopt(JSONValue* pNew, UINT dwType);
  // The value when the type code is dwType.
  const JSONValue* Typed(UINT dwType) const;

  UINT m_dwType;
  JSONValue* m_pValue;
};

class JSONRPCObject : public RPCKeyedAccessor<JSONRPCObject, IRPCObject, const char*> {
 public:
  // A new object accessor holds a new empty object.
  JSONRPCObject();
  // Over an existing object (a reference taken).
  explicit JSONRPCObject(JSONObject* pObject);

  // GetMember: the member's value, borrowed; 0 when there is no object, no
  // such member or the name does not convert.
  BOOL GetMember(const char* pszName, JSONValue** ppValue);
  // SetMember adds or replaces the member; the object takes a reference of
  // its own on the value.
  BOOL SetMember(const char* pszName, JSONValue* pValue);
  JSONObject* GetJSONObject() const { return m_pObject; }

  BOOL QueryInterface(UINT dwId, void** ppObject) override;
  BOOL IsNull() override;
  BOOL GetItem(const char* pszName, IRPCItem** ppItem) override;
  BOOL SetItem(const char* pszName, IRPCItem* pItem) override;
  BOOL IsMemberNull(const char* pszName, UINT* pbNull) override;
  BOOL SetNull(const char* pszName) override;

 protected:
  ~JSONRPCObject() override;

 private:
  friend class RPCKeyedAccessor<JSONRPCObject, IRPCObject, const char*>;
  BOOL Entry(const char* pszName, JSONValue** ppValue) { return GetMember(pszName, ppValue); }
  BOOL SetEntry(const char* pszName, JSONValue* pValue) { return SetMember(pszName, pValue); }

  JSONObject* m_pObject;
};

class JSONRPCArray : public RPCKeyedAccessor<JSONRPCArray, IRPCArray, DWORD> {
 public:
  // An accessor without an array.
  JSONRPCArray();
  // A new array of nCount empty slots, filled by index.
  explicit JSONRPCArray(size_t nCount);
  // Over an existing array (a reference taken).
  explicit JSONRPCArray(JSONArray* pArray);

  // GetAt: the element, borrowed; 0 when there is no array, the index is not
  // below the count or the slot is empty.
  BOOL GetAt(DWORD dwIndex, JSONValue** ppValue);
  // SetAt replaces the element; the array takes a reference of its own.
  BOOL SetAt(DWORD dwIndex, JSONValue* pValue);
  JSONArray* GetJSONArray() const { return m_pArray; }

  BOOL QueryInterface(UINT dwId, void** ppObject) override;
  BOOL IsNull(DWORD dwIndex, UINT* pbNull) override;
  DWORD GetCount() override;

 protected:
  ~JSONRPCArray() override;

 private:
  friend class RPCKeyedAccessor<JSONRPCArray, IRPCArray, DWORD>;
  BOOL Entry(DWORD dwIndex, JSONValue** ppValue) { return GetAt(dwIndex, ppValue); }
  BOOL SetEntry(DWORD dwIndex, JSONValue* pValue) { return SetAt(dwIndex, pValue); }

  JSONArray* m_pArray;
};

#endif
