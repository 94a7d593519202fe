/*
 * Converts between JSON values and plain C types in one set of functions, and puts three
 * reference-counted accessors on top of them: a single item, an object keyed by name and an array
 * keyed by index. A typed getter borrows the stored value, checks its type code or kind and passes
 * it to a Read function. A typed setter has a Make function build a new value, which the item
 * takes over in Adopt and the keyed accessors pass to Store. When a Make function fails it gives
 * null, and the old value stays in place. GetItem and SetItem join the two sides: an item read
 * from an object shares the member's value, while an item stored in one is copied.
 */
#include "JSONRPCAccessors.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "Base64Text.h"
#include "TextConversions.h"

// ---- Conversion rules -----------------------------------------------------

namespace rpcvalue {

namespace {

// Member names and byte data travel as Windows-1251.
constexpr UINT kNameCodePage = 1251;

// The code pages in which an ASCII text is its own form, as winport has
// them: the service's 1251 (also as the default page) and UTF-8.
bool KeepsASCII(UINT dwCodePage) { return dwCodePage == 1251 || dwCodePage == CP_ACP || dwCodePage == CP_UTF8; }

}  // namespace

// Converting a double outside the target type's range is undefined in C++, so the comparisons
// select a cast that can hold the value, or a fixed result. For example, 3.9 gives 3, -0.5 gives
// 0, and -1.5 is cut to -1 and comes out as 0xFFFFFFFFFFFFFFFF.
ULONGLONG TruncateToUInt64(double d) {
  // NaN has to be caught first: its comparisons below would all be false, and it would reach the
  // last cast.
  if (std::isnan(d))
    return 0;
  const double t = std::trunc(d);
  // The bound is 2^64 itself, which a double holds exactly; 2^64 - 1 has no exact double and would
  // round up to it.
  if (t >= 18446744073709551616.0)
    return ~0ULL;
  if (t >= 0)
    return static_cast<ULONGLONG>(t);
  if (t < -9223372036854775808.0)
    return 1ULL << 63;
  // A negative value goes through the signed type first, and the step from signed to unsigned then
  // wraps modulo 2^64.
  return static_cast<ULONGLONG>(static_cast<int64_t>(t));
}

BOOL ReadBoolean(const JSONValue& v, UINT* pbValue) {
  if (pbValue == nullptr)
    return FALSE;
  *pbValue = v.GetBoolean() ? 1 : 0;
  return TRUE;
}

// The cast to UINT drops the high half, so 4294967297 reads as 1, and -1 reads as 0xFFFFFFFF, the
// bit pattern of a signed -1.
BOOL ReadInteger(const JSONValue& v, UINT* pnValue) {
  if (pnValue == nullptr)
    return FALSE;
  *pnValue = static_cast<UINT>(TruncateToUInt64(v.GetNumber()));
  return TRUE;
}

BOOL ReadUInt64(const JSONValue& v, ULONGLONG* pqwValue) {
  if (pqwValue == nullptr)
    return FALSE;
  *pqwValue = TruncateToUInt64(v.GetNumber());
  return TRUE;
}

// Gives the text as a new[] buffer that the caller owns. A text with an embedded NUL is refused,
// since a C string would end there and lose the rest. On the ASCII path a dwMaxLength of 0 means
// no limit, and the limit does not count the closing NUL.
BOOL ReadString(const JSONValue& v, DWORD dwMaxLength, char** ppszText, UINT dwCodePage) {
  const JSONString& text = v.GetText();
  if (ppszText == nullptr || text.HoldsNul())
    return FALSE;
  // Both tests are needed: even a pure ASCII text has to be converted when the code page is not
  // one known to keep ASCII bytes as they are.
  if (!text.IsASCII() || !KeepsASCII(dwCodePage))
    return WideToMultiByteText(text.ToWide().c_str(), dwMaxLength, ppszText, dwCodePage);
  const std::string& ascii = text.ASCII();
  if (dwMaxLength != 0 && ascii.size() > dwMaxLength)
    return FALSE;
  char* psz = new (std::nothrow) char[ascii.size() + 1];
  if (psz == nullptr)
    return FALSE;
  memcpy(psz, ascii.c_str(), ascii.size() + 1);
  *ppszText = psz;
  return TRUE;
}

// The caller's buffer must have room for dwMaxLength + 1 bytes, because the NUL is written on top
// of the limit. Unlike in ReadString, a limit of 0 on the ASCII path is a real limit that only the
// empty text meets.
BOOL ReadStringBuffer(const JSONValue& v, DWORD dwMaxLength, char* pszBuffer, UINT dwCodePage) {
  const JSONString& text = v.GetText();
  if (pszBuffer == nullptr || text.HoldsNul())
    return FALSE;
  if (!text.IsASCII() || !KeepsASCII(dwCodePage))
    return WideToMultiByteBuffer(text.ToWide().c_str(), dwMaxLength, pszBuffer, dwCodePage);
  const std::string& ascii = text.ASCII();
  if (ascii.size() > dwMaxLength)
    return FALSE;
  memcpy(pszBuffer, ascii.c_str(), ascii.size() + 1);
  return TRUE;
}

BOOL ReadBinary(const JSONValue& v, BYTE** ppbData, DWORD* pcbData) {
  if (ppbData == nullptr || pcbData == nullptr)
    return FALSE;
  const JSONString& text = v.GetText();
  char* pszText = nullptr;
  // An ASCII text is its own Windows-1251 form.
  const char* psz = text.IsASCII() && !text.HoldsNul() ? text.ASCII().c_str() : nullptr;
  // Non-ASCII texts come here, and so do texts with an embedded NUL; ReadString refuses the
  // latter, so they are not decoded up to the NUL as if they were whole.
  if (psz == nullptr) {
    if (!ReadString(v, 0, &pszText, kNameCodePage))
      return FALSE;
    psz = pszText;
  }
  BOOL r = FALSE;
  if (psz[0] == 0) {
    // No bytes still give an allocation, so that callers can tell them from
    // a failure.
    if (BYTE* pb = new (std::nothrow) BYTE[1]) {
      *ppbData = pb;
      *pcbData = 0;
      r = TRUE;
    }
  } else {
    r = DecodeBase64Text(psz, ppbData, pcbData);
  }
  // Only a converted copy is owned here. When the text was borrowed from the value, pszText is
  // still null and delete[] does nothing.
  delete[] pszText;
  return r;
}

BOOL ReadArray(const JSONValue& v, IRPCArray** ppArray) {
  if (ppArray == nullptr || v.GetArray() == nullptr)
    return FALSE;
  // The new accessor takes its own reference on the array, so it outlives v, and elements set
  // through it change the array in the tree. ReadObject does the same for objects.
  IRPCArray* p = new (std::nothrow) JSONRPCArray(v.GetArray());
  if (p == nullptr)
    return FALSE;
  *ppArray = p;
  return TRUE;
}

BOOL ReadObject(const JSONValue& v, IRPCObject** ppObject) {
  if (ppObject == nullptr || v.GetObject() == nullptr)
    return FALSE;
  IRPCObject* p = new (std::nothrow) JSONRPCObject(v.GetObject());
  if (p == nullptr)
    return FALSE;
  *ppObject = p;
  return TRUE;
}

JSONValue* MakeBoolean(BOOL bValue) { return new (std::nothrow) JSONValue(bValue != 0); }
JSONValue* MakeInteger(INT nValue) { return new (std::nothrow) JSONValue(static_cast<double>(nValue)); }
// JSON numbers are held as doubles, so integers above 2^53 can lose their low bits:
// 9007199254740993 is stored as 9007199254740992.
JSONValue* MakeUInt64(ULONGLONG qwValue) { return new (std::nothrow) JSONValue(static_cast<double>(qwValue)); }

// A text of ASCII bytes is stored directly when the code page allows it, with null taken as the
// empty text; anything else is converted to wide characters first. Exceptions end here as a null
// result, which Adopt and Store report as FALSE.
JSONValue* MakeString(const char* pszText, UINT dwCodePage) {
  try {
    const char* psz = pszText != nullptr ? pszText : "";
    size_t n = 0;
    // The unsigned subtraction tests both ends at once: a NUL wraps to a huge number and 0x80
    // gives 127, so the scan stops at the end of the text or at the first non-ASCII byte.
    while (static_cast<unsigned char>(psz[n]) - 1u < 127u)
      n++;
    if (psz[n] == 0 && KeepsASCII(dwCodePage))
      return new JSONValue(JSONString::FromASCII(std::string(psz, n)));
    wchar_t* pwsz = nullptr;
    if (!MultiByteToWideText(pszText, &pwsz, dwCodePage))
      return nullptr;
    // Owns the converted buffer from here on, so that it is freed even when building the value
    // throws.
    std::unique_ptr<wchar_t[]> hold(pwsz);
    return new JSONValue(pwsz);
  } catch (...) {
    return nullptr;
  }
}

// Null or empty data becomes an empty string value, which ReadBinary turns back into zero bytes
// with success.
JSONValue* MakeBinary(const BYTE* pbData, DWORD cbData) {
  if (pbData == nullptr || cbData == 0)
    return new (std::nothrow) JSONValue(L"");
  try {
    // Base64 writes four characters for each group of up to three bytes, so 1 byte needs 4
    // characters, 3 bytes need 4 and 4 bytes need 8. The string gets its full size first because
    // the encoder writes straight into it.
    std::string text((cbData + 2) / 3 * 4, '\0');
    EncodeBase64Into(pbData, cbData, &text[0]);
    return new JSONValue(JSONString::FromASCII(std::move(text)));
  } catch (...) {
    return nullptr;
  }
}

// The new value refers to the accessor's own array, not to a copy, so later changes through pArray
// also show wherever this value is stored.
JSONValue* MakeArray(IRPCArray* pArray) {
  JSONRPCArray* pOwn = AsJSONRPCArray(pArray);
  JSONArray* pJSON = pOwn != nullptr ? pOwn->GetJSONArray() : nullptr;
  return pJSON != nullptr ? new (std::nothrow) JSONValue(pJSON) : nullptr;
}

JSONValue* MakeObject(IRPCObject* pObject) {
  JSONRPCObject* pOwn = AsJSONRPCObject(pObject);
  JSONObject* pJSON = pOwn != nullptr ? pOwn->GetJSONObject() : nullptr;
  return pJSON != nullptr ? new (std::nothrow) JSONValue(pJSON) : nullptr;
}

}  // namespace rpcvalue

namespace {

// Gets from an interface pointer to the implementing class by way of the interface id. The void
// pointer must first be cast back to Interface, the type QueryInterface put into it, and only then
// down to Own. The last cast relies on the id being answered by Own alone, so another class must
// not answer the same id.
template <class Own, class Interface>
Own* AsOwn(Interface* p, UINT dwId) {
  void* pSame = nullptr;
  // The question is asked through the common base, so that an accessor of another kind can still
  // answer it with a refusal.
  IRPCAccessor* pAny = p;
  if (pAny == nullptr || !pAny->QueryInterface(dwId, &pSame))
    return nullptr;
  return static_cast<Own*>(static_cast<Interface*>(pSame));
}

}  // namespace

JSONRPCItem* AsJSONRPCItem(IRPCItem* pItem) { return AsOwn<JSONRPCItem>(pItem, RPC_INTERFACE_ITEM); }
JSONRPCArray* AsJSONRPCArray(IRPCArray* pArray) { return AsOwn<JSONRPCArray>(pArray, RPC_INTERFACE_ARRAY); }
JSONRPCObject* AsJSONRPCObject(IRPCObject* pObject) { return AsOwn<JSONRPCObject>(pObject, RPC_INTERFACE_OBJECT); }

namespace {

// Kinds and type codes are numbered differently, so a kind must go through this table and not be
// cast. Kinds without a case, the null kind among them, give RPC_ITEM_NULL.
UINT ItemTypeOfKind(uint32_t dwKind) {
  switch (dwKind) {
    case JSON_KIND_BOOLEAN: return RPC_ITEM_BOOLEAN;
    case JSON_KIND_NUMBER: return RPC_ITEM_NUMBER;
    case JSON_KIND_STRING: return RPC_ITEM_STRING;
    case JSON_KIND_ARRAY: return RPC_ITEM_ARRAY;
    case JSON_KIND_OBJECT: return RPC_ITEM_OBJECT;
    default: return RPC_ITEM_NULL;
  }
}

// Takes no reference, so the pointer handed out is good only as long as the caller's own hold on
// the accessor.
BOOL Answer(void* pSelf, UINT dwOwnId, UINT dwId, void** ppObject) {
  if (ppObject == nullptr || dwId != dwOwnId)
    return FALSE;
  *ppObject = pSelf;
  return TRUE;
}

}  // namespace

// ---- JSONRPCItem ----------------------------------------------------------

JSONRPCItem::JSONRPCItem() : m_dwType(RPC_ITEM_NULL), m_pValue(new JSONValue()) {}

JSONRPCItem::~JSONRPCItem() {
  if (m_pValue != nullptr)
    m_pValue->Release();
}

// Takes over the reference that came with pNew, so there is no AddRef here, unlike in SetValue.
// With a null pNew the item keeps both its value and its type.
BOOL JSONRPCItem::Adopt(JSONValue* pNew, UINT dwType) {
  if (pNew == nullptr)
    return FALSE;
  if (m_pValue != nullptr)
    m_pValue->Release();
  m_pValue = pNew;
  m_dwType = dwType;
  return TRUE;
}

// The kind is checked before anything changes, so a refused value leaves the item as it was. An
// empty item always gets type RPC_ITEM_NULL, whatever dwType says.
BOOL JSONRPCItem::SetValue(JSONValue* pValue, UINT dwType) {
  UINT dwNewType = dwType;
  if (pValue != nullptr && dwType == RPC_ITEM_DETECT) {
    if (pValue->GetKind() > JSON_KIND_OBJECT)
      return FALSE;
    dwNewType = ItemTypeOfKind(pValue->GetKind());
  }
  // The new reference comes before the old one is released: if pValue is the value already held,
  // releasing first could destroy it.
  if (pValue != nullptr)
    pValue->AddRef();
  if (m_pValue != nullptr)
    m_pValue->Release();
  m_pValue = pValue;
  m_dwType = pValue != nullptr ? dwNewType : RPC_ITEM_NULL;
  return TRUE;
}

BOOL JSONRPCItem::GetValue(JSONValue** ppValue) {
  if (ppValue == nullptr || m_pValue == nullptr)
    return FALSE;
  *ppValue = m_pValue;
  return TRUE;
}

// The stored type code decides, not the kind of the value. The result is also null for an empty
// item, whatever its code.
const JSONValue* JSONRPCItem::Typed(UINT dwType) const { return m_dwType == dwType ? m_pValue : nullptr; }

BOOL JSONRPCItem::QueryInterface(UINT dwId, void** ppObject) {
  return Answer(static_cast<IRPCItem*>(this), RPC_INTERFACE_ITEM, dwId, ppObject);
}

BOOL JSONRPCItem::GetType(UINT* pdwType) {
  if (pdwType == nullptr)
    return FALSE;
  *pdwType = m_dwType;
  return TRUE;
}

// Changes only the code that the getters compare with; the value is neither converted nor
// replaced.
BOOL JSONRPCItem::SetType(UINT dwType) {
  m_dwType = dwType;
  return TRUE;
}

BOOL JSONRPCItem::IsNull() { return m_dwType == RPC_ITEM_NULL; }

BOOL JSONRPCItem::GetBoolean(UINT* pbValue) {
  const JSONValue* v = Typed(RPC_ITEM_BOOLEAN);
  return v != nullptr && rpcvalue::ReadBoolean(*v, pbValue);
}

BOOL JSONRPCItem::SetBoolean(BOOL bValue) { return Adopt(rpcvalue::MakeBoolean(bValue), RPC_ITEM_BOOLEAN); }

BOOL JSONRPCItem::GetInteger(UINT* pnValue) {
  const JSONValue* v = Typed(RPC_ITEM_NUMBER);
  return v != nullptr && rpcvalue::ReadInteger(*v, pnValue);
}

BOOL JSONRPCItem::SetInteger(INT nValue) { return Adopt(rpcvalue::MakeInteger(nValue), RPC_ITEM_NUMBER); }

BOOL JSONRPCItem::GetUInt64(ULONGLONG* pqwValue) {
  const JSONValue* v = Typed(RPC_ITEM_NUMBER);
  return v != nullptr && rpcvalue::ReadUInt64(*v, pqwValue);
}

BOOL JSONRPCItem::SetUInt64(ULONGLONG qwValue) { return Adopt(rpcvalue::MakeUInt64(qwValue), RPC_ITEM_NUMBER); }

BOOL JSONRPCItem::GetString(DWORD dwMaxLength, char** ppszText, UINT dwCodePage) {
  const JSONValue* v = Typed(RPC_ITEM_STRING);
  return v != nullptr && rpcvalue::ReadString(*v, dwMaxLength, ppszText, dwCodePage);
}

BOOL JSONRPCItem::GetStringBuffer(DWORD dwMaxLength, char* pszBuffer, UINT dwCodePage) {
  const JSONValue* v = Typed(RPC_ITEM_STRING);
  return v != nullptr && rpcvalue::ReadStringBuffer(*v, dwMaxLength, pszBuffer, dwCodePage);
}

BOOL JSONRPCItem::SetString(const char* pszText, UINT dwCodePage) {
  return Adopt(rpcvalue::MakeString(pszText, dwCodePage), RPC_ITEM_STRING);
}

BOOL JSONRPCItem::GetArray(IRPCArray** ppArray) {
  const JSONValue* v = Typed(RPC_ITEM_ARRAY);
  return v != nullptr && rpcvalue::ReadArray(*v, ppArray);
}

BOOL JSONRPCItem::SetArray(IRPCArray* pArray) { return Adopt(rpcvalue::MakeArray(pArray), RPC_ITEM_ARRAY); }

BOOL JSONRPCItem::GetObject(IRPCObject** ppObject) {
  const JSONValue* v = Typed(RPC_ITEM_OBJECT);
  return v != nullptr && rpcvalue::ReadObject(*v, ppObject);
}

BOOL JSONRPCItem::SetObject(IRPCObject* pObject) { return Adopt(rpcvalue::MakeObject(pObject), RPC_ITEM_OBJECT); }

BOOL JSONRPCItem::GetBinary(BYTE** ppbData, DWORD* pcbData) {
  const JSONValue* v = Typed(RPC_ITEM_STRING);
  return v != nullptr && rpcvalue::ReadBinary(*v, ppbData, pcbData);
}

// Bytes are kept as Base64 text, so GetType reports RPC_ITEM_STRING afterwards and GetString gives
// the encoded form.
BOOL JSONRPCItem::SetBinary(const BYTE* pbData, DWORD cbData) {
  return Adopt(rpcvalue::MakeBinary(pbData, cbData), RPC_ITEM_STRING);
}

// ---- JSONRPCObject --------------------------------------------------------

namespace {

// Member names are Windows-1251 texts of at most 256 characters.
constexpr DWORD kMaxMemberName = 256;

// Turns a name into the form the object is searched by; false means the name is null, too long or
// not convertible.
bool MemberName(const char* pszName, JSONString& name) {
  if (pszName == nullptr)
    return false;
  // The usual ASCII names need no conversion.
  size_t n = 0;
  // The scan may go one past the limit, which tells a name of exactly 256 characters from a longer
  // one: with 257 ASCII characters n ends at 257 and the name is refused below.
  while (n <= kMaxMemberName && static_cast<unsigned char>(pszName[n]) - 1u < 127u)
    n++;
  if (pszName[n] == 0) {
    name = JSONString::FromASCII(std::string(pszName, n));
    return n <= kMaxMemberName;
  }
  // Reached by names with a non-ASCII byte or with more than 257 characters; the extra element is
  // for the closing NUL.
  wchar_t buffer[kMaxMemberName + 1];
  if (!MultiByteToWideBuffer(pszName, kMaxMemberName, buffer, 1251))
    return false;
  name = JSONString(std::wstring(buffer));
  return true;
}

}  // namespace

JSONRPCObject::JSONRPCObject() : m_pObject(new JSONObject) {}

JSONRPCObject::JSONRPCObject(JSONObject* pObject) : m_pObject(pObject) {
  if (m_pObject != nullptr)
    m_pObject->AddRef();
}

JSONRPCObject::~JSONRPCObject() {
  if (m_pObject != nullptr)
    m_pObject->Release();
}

// The value is borrowed from the object, so a caller that keeps it beyond a change of the member
// must take its own reference.
BOOL JSONRPCObject::GetMember(const char* pszName, JSONValue** ppValue) {
  try {
    JSONString name;
    if (m_pObject == nullptr || ppValue == nullptr || !MemberName(pszName, name))
      return FALSE;
    JSONValue* v = m_pObject->Find(name);
    if (v == nullptr)
      return FALSE;
    *ppValue = v;
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

BOOL JSONRPCObject::SetMember(const char* pszName, JSONValue* pValue) {
  try {
    JSONString name;
    if (m_pObject == nullptr || pValue == nullptr || !MemberName(pszName, name))
      return FALSE;
    // Set takes over one reference, so one is added for it and the caller keeps its own. This
    // comes after the name check, so that a refused name leaves no extra reference behind.
    pValue->AddRef();
    m_pObject->Set(std::move(name), pValue);
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

BOOL JSONRPCObject::QueryInterface(UINT dwId, void** ppObject) {
  return Answer(static_cast<IRPCObject*>(this), RPC_INTERFACE_OBJECT, dwId, ppObject);
}

BOOL JSONRPCObject::IsNull() { return m_pObject == nullptr; }

// The item shares the member's value, but its setters swap in a new value inside the item and
// leave the member alone; SetItem is needed to write it back. An array or object reached through
// the item is still the one in the tree.
BOOL JSONRPCObject::GetItem(const char* pszName, IRPCItem** ppItem) {
  JSONValue* v = nullptr;
  if (ppItem == nullptr || !GetMember(pszName, &v))
    return FALSE;
  JSONRPCItem* pItem = new (std::nothrow) JSONRPCItem;
  if (pItem == nullptr)
    return FALSE;
  if (!pItem->SetValue(v, RPC_ITEM_DETECT)) {
    pItem->Release();
    return FALSE;
  }
  *ppItem = pItem;
  return TRUE;
}

// Stores a copy, so that the item and the member do not share one value afterwards. Store drops
// the reference that came with the copy.
BOOL JSONRPCObject::SetItem(const char* pszName, IRPCItem* pItem) {
  JSONRPCItem* pOwn = AsJSONRPCItem(pItem);
  JSONValue* v = nullptr;
  if (pOwn == nullptr || !pOwn->GetValue(&v))
    return FALSE;
  return Store(pszName, v->Copy());
}

// A missing member gives FALSE, which keeps it apart from a member that is present and null.
BOOL JSONRPCObject::IsMemberNull(const char* pszName, UINT* pbNull) {
  JSONValue* v = nullptr;
  if (pbNull == nullptr || !GetMember(pszName, &v))
    return FALSE;
  *pbNull = v->IsNull() ? 1 : 0;
  return TRUE;
}

BOOL JSONRPCObject::SetNull(const char* pszName) { return Store(pszName, new (std::nothrow) JSONValue()); }

// ---- JSONRPCArray ---------------------------------------------------------

JSONRPCArray::JSONRPCArray() : m_pArray(nullptr) {}

JSONRPCArray::JSONRPCArray(size_t nCount) : m_pArray(new JSONArray(nCount)) {}

JSONRPCArray::JSONRPCArray(JSONArray* pArray) : m_pArray(pArray) {
  if (m_pArray != nullptr)
    m_pArray->AddRef();
}

JSONRPCArray::~JSONRPCArray() {
  if (m_pArray != nullptr)
    m_pArray->Release();
}

BOOL JSONRPCArray::GetAt(DWORD dwIndex, JSONValue** ppValue) {
  if (m_pArray == nullptr || ppValue == nullptr)
    return FALSE;
  JSONValue* v = m_pArray->GetAt(dwIndex);
  if (v == nullptr)
    return FALSE;
  *ppValue = v;
  return TRUE;
}

// The index is checked before the reference is taken, since a refused call must not leave an extra
// reference on pValue.
BOOL JSONRPCArray::SetAt(DWORD dwIndex, JSONValue* pValue) {
  if (m_pArray == nullptr || pValue == nullptr || dwIndex >= m_pArray->GetCount())
    return FALSE;
  pValue->AddRef();
  return m_pArray->SetAt(dwIndex, pValue) ? TRUE : FALSE;
}

BOOL JSONRPCArray::QueryInterface(UINT dwId, void** ppObject) {
  return Answer(static_cast<IRPCArray*>(this), RPC_INTERFACE_ARRAY, dwId, ppObject);
}

// An empty slot counts as null here, although GetAt fails for it; an index outside the array gives
// FALSE.
BOOL JSONRPCArray::IsNull(DWORD dwIndex, UINT* pbNull) {
  if (m_pArray == nullptr || pbNull == nullptr || dwIndex >= m_pArray->GetCount())
    return FALSE;
  const JSONValue* v = m_pArray->GetAt(dwIndex);
  *pbNull = v == nullptr || v->IsNull() ? 1 : 0;
  return TRUE;
}

// An accessor without an array counts as empty, so a loop up to the count needs no separate test.
DWORD JSONRPCArray::GetCount() { return m_pArray != nullptr ? m_pArray->GetCount() : 0; }
