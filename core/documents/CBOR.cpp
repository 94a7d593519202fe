/*
 * Converts between JSON values and CBOR bytes, in both directions, for integers, text, booleans,
 * null, arrays and maps. Everything rests on one head codec, CBORWriteHead and CBORReadHead, which
 * handles the leading byte and its argument; the recursive encoder and decoder add the content and
 * pass a depth along to bound nesting. Integers travel as an IntegerItem, because CBOR's range is
 * wider than either 64-bit type. Readers take the bytes left, refuse what does not fit in them and
 * report the size of the item, which is how the array and map loops find the next one. Writers
 * append straight to the buffer, so a failed write can leave part of an item there.
 */
#include "documents/CBOR.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "RefHolder.h"

namespace {

using ov::RefHolder;

// A power of two is exact as a double, so comparing against it involves no rounding. The largest
// double below it is 2^64 - 2048, which still fits ULONGLONG.
const double kTwoTo64 = 18446744073709551616.0;
// -1 - (2^64 - 1), the one CBOR integer whose magnitude has no 64-bit form.
const char kLowestInteger[] = "-18446744073709551616";

// An integer item as CBOR holds it: the value is the argument, or -1 minus
// the argument for a negative one.
struct IntegerItem {
  bool bNegative = false;
  // -500 is held as bNegative with 499 here, and -1 as bNegative with 0.
  ULONGLONG qwArgument = 0;
};

// The upper three bits stay in place, unshifted, so the result compares directly with the CBOR_
// constants: 0x65, a text of five bytes, gives 0x60.
BYTE MajorOf(BYTE b) { return b & 0xE0; }

BOOL WriteInteger(const IntegerItem& item, IJSONMemoryBuffer* pBuffer) {
  return CBORWriteHead(item.bNegative ? CBOR_NEGATIVE : CBOR_UNSIGNED, item.qwArgument, pBuffer);
}

// IntegerName: the integer a member name stands for, when it is the plain
// decimal form of a CBOR integer. Only that form, so that every such name
// comes back as the same text and no two names meet in one key.
bool IntegerName(const char* psz, IntegerItem* pItem) {
  const bool bNegative = *psz == '-';
  const char* p = psz + (bNegative ? 1 : 0);
  // Refuses the empty name, a lone "-", leading zeros as in "007", and "-0". Plain "0" passes. A
  // negative name therefore has a magnitude of at least 1, which the m - 1 at the end relies on.
  if (*p < '0' || *p > '9' || (*p == '0' && (p[1] != 0 || bNegative)))
    return false;
  ULONGLONG m = 0;
  bool bOver = false;
  for (; *p != 0; ++p) {
    if (*p < '0' || *p > '9')
      return false;
    const unsigned d = unsigned(*p - '0');
    // Tests for overflow before multiplying. With m = 1844674407370955161 a final digit 5 still
    // fits and gives 2^64 - 1, while 6 does not. The loop goes on after an overflow so that a
    // later character that is no digit still refuses the name.
    if (m > (~0ULL - d) / 10)
      bOver = true;
    else
      m = m * 10 + d;
  }
  // Of the magnitudes too large for m only 2^64 is a CBOR integer, and only as a negative one, so
  // comparing the text settles it.
  if (bOver) {
    if (!bNegative || strcmp(psz, kLowestInteger) != 0)
      return false;
    *pItem = {true, ~0ULL};
    return true;
  }
  *pItem = bNegative ? IntegerItem{true, m - 1} : IntegerItem{false, m};
  return true;
}

// NumberItem: the integer a JSON number stands for; false for a fraction,
// an infinity, NaN or a number beyond the CBOR integers.
bool NumberItem(double d, IntegerItem* pItem) {
  // For an infinity or NaN, d - d is NaN and so differs from 0, which turns both away before the
  // casts.
  if (d - d != 0 || std::trunc(d) != d)
    return false;
  // Negative zero takes this branch as well and becomes plain 0.
  if (d >= 0) {
    if (d >= kTwoTo64)
      return false;
    *pItem = {false, static_cast<ULONGLONG>(d)};
    return true;
  }
  // The magnitude 2^64 cannot be cast, so it gets its argument directly. For the rest, 1 is
  // subtracted after the cast: in doubles 2^63 - 1 would round back to 2^63.
  const double m = -d;
  if (m > kTwoTo64)
    return false;
  *pItem = {true, m == kTwoTo64 ? ~0ULL : static_cast<ULONGLONG>(m) - 1};
  return true;
}

// The longest result is 21 characters and a terminator, so the 32-byte buffers of the callers
// suffice. The lowest integer has its own branch because its argument plus 1 would wrap to 0.
void FormatItem(const IntegerItem& item, char* psz, size_t cb) {
  if (item.bNegative && item.qwArgument == ~0ULL)
    snprintf(psz, cb, "%s", kLowestInteger);
  else if (item.bNegative)
    snprintf(psz, cb, "-%llu", static_cast<unsigned long long>(item.qwArgument + 1));
  else
    snprintf(psz, cb, "%llu", static_cast<unsigned long long>(item.qwArgument));
}

// The nearest double, rounded once.
double ItemToDouble(const IntegerItem& item) {
  if (!item.bNegative)
    return static_cast<double>(item.qwArgument);
  // Again the argument plus 1 would wrap here. In the other cases the addition is done on
  // integers, leaving the conversion as the only rounding step. Above 2^53 neighbouring integers
  // can share a double.
  if (item.qwArgument == ~0ULL)
    return -kTwoTo64;
  return -static_cast<double>(item.qwArgument + 1);
}

// The major type is checked before the head is parsed, since CBORReadHead accepts a head of
// whatever type.
bool ReadIntegerItem(const BYTE* pData, size_t cbData, IntegerItem* pItem, size_t* pcbItem) {
  if (pData == nullptr || cbData == 0)
    return false;
  const BYTE major = MajorOf(pData[0]);
  ULONGLONG v = 0;
  size_t cb = 0;
  if ((major != CBOR_UNSIGNED && major != CBOR_NEGATIVE) || !CBORReadHead(pData, cbData, &v, &cb))
    return false;
  *pItem = {major == CBOR_NEGATIVE, v};
  *pcbItem = cb;
  return true;
}

// A byte or text string: where its content starts, its length and the
// item's; the content lies wholly inside the bytes available.
bool ReadStringItem(const BYTE* pData, size_t cbData, BYTE major, const BYTE** ppContent, size_t* pcbContent,
                    size_t* pcbItem) {
  DWORD dwLength = 0;
  size_t cbHead = 0;
  // A successful head read guarantees cbHead <= cbData, so the subtraction cannot wrap. Comparing
  // the length with what is left also avoids a sum that could overflow.
  if (pData == nullptr || cbData == 0 || MajorOf(pData[0]) != major ||
      !CBORReadHead32(pData, cbData, &dwLength, &cbHead) || dwLength > cbData - cbHead)
    return false;
  *ppContent = pData + cbHead;
  *pcbContent = static_cast<size_t>(dwLength);
  *pcbItem = cbHead + static_cast<size_t>(dwLength);
  return true;
}

// Lets callers pass null when they do not need the size of the item.
void SetLength(size_t* pcb, size_t cb) {
  if (pcb != nullptr)
    *pcb = cb;
}

// ---- encoding, with the depth of the enclosing arrays and maps ----

BOOL EncodeValue(IJSONValue* pValue, IJSONMemoryBuffer* pBuffer, int depth);

BOOL EncodeArray(IJSONArray* pArray, IJSONMemoryBuffer* pBuffer, int depth) {
  if (pBuffer == nullptr)
    return FALSE;
  // A null array is written as an empty one, and EncodeObject does likewise for a null object,
  // whereas EncodeValue refuses a null value.
  if (pArray == nullptr)
    return CBORWriteHead(CBOR_ARRAY, 0, pBuffer);
  // The outermost container has depth 0, so at most kCBORMaxDepth containers can be nested.
  // Scalars are not checked and may sit in the innermost one.
  if (depth >= kCBORMaxDepth)
    return FALSE;
  const DWORD count = pArray->GetCount();
  // The count comes before the items, so exactly that many must follow. A failure in the loop
  // leaves the head and the earlier items in the buffer.
  if (!CBORWriteHead(CBOR_ARRAY, count, pBuffer))
    return FALSE;
  for (DWORD i = 0; i < count; ++i) {
    RefHolder<IJSONValue> item;
    if (!pArray->GetValue(i, item.out()) || !EncodeValue(item.get(), pBuffer, depth + 1))
      return FALSE;
  }
  return TRUE;
}

// The state WriteMember needs, handed through ForEachMember as its context pointer; it lives on
// the stack of EncodeObject for that one call.
struct MemberWriter {
  IJSONMemoryBuffer* pBuffer;
  int depth;
  DWORD dwWritten;
};

int WriteMember(void* pContext, IJSONString* pName, IJSONValue* pValue) {
  auto* w = static_cast<MemberWriter*>(pContext);
  // Names go through the digit rule: "1" becomes the integer key 01, "-7" becomes 26, and "01"
  // stays text as 62 30 31. An empty name fails, and with it the whole object.
  if (!CBORWriteString(pName, TRUE, w->pBuffer) || !EncodeValue(pValue, w->pBuffer, w->depth + 1))
    return 0;
  // Counted only once both name and value are written, so the total can be held against the count
  // in the head.
  ++w->dwWritten;
  return 1;
}

BOOL EncodeObject(IJSONObject* pObject, IJSONMemoryBuffer* pBuffer, int depth) {
  if (pBuffer == nullptr)
    return FALSE;
  if (pObject == nullptr)
    return CBORWriteHead(CBOR_MAP, 0, pBuffer);
  if (depth >= kCBORMaxDepth)
    return FALSE;
  const DWORD count = pObject->GetCount();
  if (!CBORWriteHead(CBOR_MAP, count, pBuffer))
    return FALSE;
  MemberWriter w = {pBuffer, depth, 0};
  // Success of the walk is not enough: the head has already promised count pairs, and a different
  // number would make the bytes after the map be read as part of it.
  return pObject->ForEachMember(WriteMember, &w) && w.dwWritten == count;
}

// Containers are passed on with the same depth; it grows only where EncodeArray and WriteMember
// descend to a child.
BOOL EncodeValue(IJSONValue* pValue, IJSONMemoryBuffer* pBuffer, int depth) {
  DWORD dwKind = 0;
  if (pValue == nullptr || pBuffer == nullptr || !pValue->GetType(&dwKind))
    return FALSE;
  switch (dwKind) {
    case JSON_NULL: return CBORWriteNull(pBuffer);
    case JSON_BOOLEAN: {
      BOOL b = FALSE;
      return pValue->GetBoolean(&b) && CBORWriteBoolean(b, pBuffer);
    }
    // Only integers have a form here, so a single 1.5 anywhere in the value makes the whole
    // encoding fail.
    case JSON_NUMBER: {
      double d = 0;
      IntegerItem item;
      return pValue->GetNumber(&d) && NumberItem(d, &item) && WriteInteger(item, pBuffer);
    }
    // String values stay text even when they look like numbers; only member names use the digit
    // rule.
    case JSON_STRING: {
      RefHolder<IJSONString> s;
      return pValue->GetString(s.out()) && CBORWriteString(s.get(), FALSE, pBuffer);
    }
    case JSON_OBJECT: {
      RefHolder<IJSONObject> o;
      return pValue->GetObject(o.out()) && EncodeObject(o.get(), pBuffer, depth);
    }
    case JSON_ARRAY: {
      RefHolder<IJSONArray> a;
      return pValue->GetArray(a.out()) && EncodeArray(a.get(), pBuffer, depth);
    }
    default: return FALSE;
  }
}

// ---- decoding ----

BOOL DecodeValue(const BYTE* pData, size_t cbData, IJSONValue** ppValue, size_t* pcbItem, int depth);

// The item count of an array or map head, each of whose items takes at
// least one byte (a map's pairs two): a count the remaining bytes cannot
// hold is refused before anything is made for it.
bool ReadCount(const BYTE* pData, size_t cbData, BYTE major, size_t bytesPerItem, ULONGLONG* pqwCount,
               size_t* pcbHead) {
  if (pData == nullptr || cbData == 0 || MajorOf(pData[0]) != major ||
      !CBORReadHead(pData, cbData, pqwCount, pcbHead))
    return false;
  // Dividing the bytes left, rather than multiplying the count, keeps a count near 2^64 from
  // overflowing. With 5 bytes left a map may claim at most 2 pairs.
  return *pqwCount <= (cbData - *pcbHead) / bytesPerItem;
}

BOOL DecodeArray(const BYTE* pData, size_t cbData, IJSONArray** ppArray, size_t* pcbItem, int depth) {
  ULONGLONG count = 0;
  size_t at = 0;
  // The depth is tested before the count is read, so deeply nested input ends here instead of
  // exhausting the stack.
  if (ppArray == nullptr || depth >= kCBORMaxDepth || !ReadCount(pData, cbData, CBOR_ARRAY, 1, &count, &at))
    return FALSE;
  RefHolder<IJSONArray> array;
  if (!JSONArray::Create(array.out()))
    return FALSE;
  for (ULONGLONG i = 0; i < count; ++i) {
    RefHolder<IJSONValue> item;
    size_t cb = 0;
    // Each item sees only the bytes not yet used. When they run out early, DecodeValue gets a size
    // of 0 and refuses, which fails the array.
    if (!DecodeValue(pData + at, cbData - at, item.out(), &cb, depth + 1) || !array->AddValue(item.get()))
      return FALSE;
    at += cb;
  }
  *ppArray = array.Detach();
  SetLength(pcbItem, at);
  return TRUE;
}

// A map key: an integer as its decimal text, or a text string.
bool ReadKey(const BYTE* pData, size_t cbData, IJSONString** ppName, size_t* pcbItem) {
  if (cbData == 0)
    return false;
  const BYTE major = MajorOf(pData[0]);
  // Text keys are taken as they are; the other types go on to ReadIntegerItem, which refuses all
  // but integers.
  if (major == CBOR_TEXT)
    return CBORReadText(pData, cbData, ppName, pcbItem) != FALSE;
  IntegerItem item;
  char sz[32];
  if (!ReadIntegerItem(pData, cbData, &item, pcbItem))
    return false;
  FormatItem(item, sz, sizeof sz);
  return JSONString::Create(sz, ppName) != FALSE;
}

// Works like DecodeArray, but reads a key and a value for each count. Pairs reach SetValue in the
// order of the input, repeated names included.
BOOL DecodeMap(const BYTE* pData, size_t cbData, IJSONObject** ppObject, size_t* pcbItem, int depth) {
  ULONGLONG count = 0;
  size_t at = 0;
  if (ppObject == nullptr || depth >= kCBORMaxDepth || !ReadCount(pData, cbData, CBOR_MAP, 2, &count, &at))
    return FALSE;
  RefHolder<IJSONObject> object;
  if (!JSONObject::Create(object.out()))
    return FALSE;
  for (ULONGLONG i = 0; i < count; ++i) {
    RefHolder<IJSONString> name;
    RefHolder<IJSONValue> value;
    size_t cbKey = 0, cbValue = 0;
    if (!ReadKey(pData + at, cbData - at, name.out(), &cbKey))
      return FALSE;
    // The value begins right after its key, so the position must move before DecodeValue is
    // called.
    at += cbKey;
    if (!DecodeValue(pData + at, cbData - at, value.out(), &cbValue, depth + 1) ||
        !object->SetValue(name->GetText(), value.get()))
      return FALSE;
    at += cbValue;
  }
  *ppObject = object.Detach();
  SetLength(pcbItem, at);
  return TRUE;
}

// Chooses the reader by major type and wraps its result in a JSON value. The caller's pointer is
// set only at the end, and until then the holders release whatever was built.
BOOL DecodeValue(const BYTE* pData, size_t cbData, IJSONValue** ppValue, size_t* pcbItem, int depth) {
  if (pData == nullptr || cbData == 0 || ppValue == nullptr)
    return FALSE;
  RefHolder<IJSONValue> value;
  size_t cb = 0;
  switch (MajorOf(pData[0])) {
    case CBOR_UNSIGNED:
    case CBOR_NEGATIVE: {
      IntegerItem item;
      // The number becomes a double, so a large integer may lose its low digits here.
      // CBORReadInteger keeps them.
      if (!ReadIntegerItem(pData, cbData, &item, &cb) || !JSONValue::CreateNumber(ItemToDouble(item), value.out()))
        return FALSE;
      break;
    }
    case CBOR_TEXT: {
      RefHolder<IJSONString> s;
      if (!CBORReadText(pData, cbData, s.out(), &cb) || !JSONValue::CreateString(s.get(), value.out()))
        return FALSE;
      break;
    }
    case CBOR_ARRAY: {
      RefHolder<IJSONArray> a;
      if (!DecodeArray(pData, cbData, a.out(), &cb, depth) || !JSONValue::CreateArray(a.get(), value.out()))
        return FALSE;
      break;
    }
    case CBOR_MAP: {
      RefHolder<IJSONObject> o;
      if (!DecodeMap(pData, cbData, o.out(), &cb, depth) || !JSONValue::CreateObject(o.get(), value.out()))
        return FALSE;
      break;
    }
    // Only null, false and true are accepted, each a single byte. Floating-point numbers and the
    // other simple values share this major type and leave ok at FALSE.
    case CBOR_SIMPLE: {
      cb = 1;
      BOOL ok = FALSE;
      if (pData[0] == CBOR_NULL)
        ok = JSONValue::Create(value.out());
      else if (pData[0] == CBOR_FALSE || pData[0] == CBOR_TRUE)
        ok = JSONValue::CreateBoolean(pData[0] == CBOR_TRUE, value.out());
      if (!ok)
        return FALSE;
      break;
    }
    default:
      // Byte strings are read by the message frame alone; tags are not taken.
      return FALSE;
  }
  *ppValue = value.Detach();
  SetLength(pcbItem, cb);
  return TRUE;
}

}  // namespace

// ---- writers ---------------------------------------------------------------

BOOL CBORWriteHead(BYTE bMajorType, ULONGLONG qwValue, IJSONMemoryBuffer* pBuffer) {
  if (pBuffer == nullptr)
    return FALSE;
  // One leading byte and at most eight bytes of argument.
  BYTE head[9];
  size_t cbArgument = 0;
  BYTE info = 0;
  // Picks the shortest form that holds the value, so equal values give equal heads. As unsigned
  // integers, 23 is the single byte 17, 24 is 18 18, and 500 is 19 01 F4.
  if (qwValue < 24) {
    info = static_cast<BYTE>(qwValue);
  } else if (qwValue < 0x100) {
    info = 24, cbArgument = 1;
  } else if (qwValue < 0x10000) {
    info = 25, cbArgument = 2;
  } else if (qwValue <= 0xFFFFFFFFULL) {
    info = 26, cbArgument = 4;
  } else {
    info = 27, cbArgument = 8;
  }
  // Masking the type keeps stray low bits in it from mixing with the length information.
  head[0] = static_cast<BYTE>(MajorOf(bMajorType) | info);
  // The most significant byte goes first: for 500 the shifts are 8 and then 0, giving 01 and F4.
  for (size_t i = 0; i < cbArgument; ++i)
    head[1 + i] = static_cast<BYTE>(qwValue >> (8 * (cbArgument - 1 - i)));
  return pBuffer->Append(head, 1 + cbArgument);
}

// For -500 the complement is 499, written as 39 01 F3. Nothing is negated, so the lowest LONGLONG
// works too and gives 2^63 - 1.
BOOL CBORWriteInteger(LONGLONG nValue, IJSONMemoryBuffer* pBuffer) {
  // -1 - n is the complement of n.
  return nValue >= 0 ? CBORWriteHead(CBOR_UNSIGNED, static_cast<ULONGLONG>(nValue), pBuffer)
                     : CBORWriteHead(CBOR_NEGATIVE, ~static_cast<ULONGLONG>(nValue), pBuffer);
}

BOOL CBORWriteByteString(const BYTE* pData, size_t cbData, IJSONMemoryBuffer* pBuffer) {
  if (pData == nullptr && cbData != 0)
    return FALSE;
  // A null buffer is caught by CBORWriteHead, and the && then keeps Append from being reached.
  return CBORWriteHead(CBOR_BYTES, cbData, pBuffer) && (cbData == 0 || pBuffer->Append(pData, cbData));
}

BOOL CBORWriteText(const char* pszText, BOOL bDigits, IJSONMemoryBuffer* pBuffer) {
  if (pBuffer == nullptr)
    return FALSE;
  // With bDigits the text is a map key and must not be empty. Without it, null and empty text are
  // both written as the single byte 60.
  if (bDigits) {
    if (pszText == nullptr || *pszText == 0)
      return FALSE;
    IntegerItem item;
    // A name that is not in plain integer form falls through and is written as text.
    if (IntegerName(pszText, &item))
      return WriteInteger(item, pBuffer);
  }
  // The length counts bytes, not characters, as CBOR requires for text.
  const size_t cch = pszText != nullptr ? strlen(pszText) : 0;
  return CBORWriteHead(CBOR_TEXT, cch, pBuffer) && (cch == 0 || pBuffer->Append(pszText, cch));
}

// A null string object is an error here, unlike a null pszText in CBORWriteText.
BOOL CBORWriteString(IJSONString* pString, BOOL bDigits, IJSONMemoryBuffer* pBuffer) {
  return pString != nullptr && CBORWriteText(pString->GetText(), bDigits, pBuffer);
}

BOOL CBORWriteNull(IJSONMemoryBuffer* pBuffer) {
  const BYTE b = CBOR_NULL;
  return pBuffer != nullptr && pBuffer->Append(&b, 1);
}

BOOL CBORWriteBoolean(BOOL bValue, IJSONMemoryBuffer* pBuffer) {
  const BYTE b = bValue ? CBOR_TRUE : CBOR_FALSE;
  return pBuffer != nullptr && pBuffer->Append(&b, 1);
}

// The public encoders start at depth 0, so each call has the full nesting allowance to itself.
BOOL CBOREncodeValue(IJSONValue* pValue, IJSONMemoryBuffer* pBuffer) { return EncodeValue(pValue, pBuffer, 0); }

BOOL CBOREncodeArray(IJSONArray* pArray, IJSONMemoryBuffer* pBuffer) { return EncodeArray(pArray, pBuffer, 0); }

BOOL CBOREncodeObject(IJSONObject* pObject, IJSONMemoryBuffer* pBuffer) {
  return EncodeObject(pObject, pBuffer, 0);
}

// The caller receives the buffer, with its reference, only when the whole value was encoded. On
// failure the holder drops the partial bytes and *ppBuffer is left alone.
BOOL CBOREncode(IJSONValue* pValue, IJSONMemoryBuffer** ppBuffer) {
  if (ppBuffer == nullptr)
    return FALSE;
  RefHolder<IJSONMemoryBuffer> buffer;
  if (!JSONMemoryBuffer::Create(buffer.out()) || !CBOREncodeValue(pValue, buffer.get()))
    return FALSE;
  *ppBuffer = buffer.Detach();
  return TRUE;
}

// ---- readers ---------------------------------------------------------------

BOOL CBORReadHead(const BYTE* pData, size_t cbData, ULONGLONG* pqwValue, size_t* pcbHead) {
  if (pData == nullptr || cbData == 0)
    return FALSE;
  // The low five bits either hold the value itself or say how many argument bytes follow.
  const BYTE info = pData[0] & 0x1F;
  ULONGLONG v = 0;
  size_t cbHead = 1;
  if (info < 24) {
    v = info;
  } else if (info <= 27) {
    // 24 to 27 stand for 1, 2, 4 and 8 bytes. The leading byte needs room as well, so cbData must
    // exceed the argument size.
    const size_t cbArgument = size_t(1) << (info - 24);
    if (cbData <= cbArgument)
      return FALSE;
    // Longer forms than necessary are accepted: 18 05 reads as 5, though CBORWriteHead would write
    // 05.
    for (size_t i = 0; i < cbArgument; ++i)
      v = (v << 8) | pData[1 + i];
    cbHead += cbArgument;
  } else {
    // The remaining codes, 28 to 31, include the indefinite-length form, so strings, arrays and
    // maps must state their length.
    return FALSE;
  }
  if (pqwValue != nullptr)
    *pqwValue = v;
  SetLength(pcbHead, cbHead);
  return TRUE;
}

BOOL CBORReadHead32(const BYTE* pData, size_t cbData, DWORD* pdwValue, size_t* pcbHead) {
  ULONGLONG v = 0;
  size_t cb = 0;
  // The limit applies to the value and not to its form, so an eight-byte argument holding a small
  // number passes.
  if (!CBORReadHead(pData, cbData, &v, &cb) || v > 0xFFFFFFFFULL)
    return FALSE;
  if (pdwValue != nullptr)
    *pdwValue = static_cast<DWORD>(v);
  SetLength(pcbHead, cb);
  return TRUE;
}

BOOL CBORReadInteger(const BYTE* pData, size_t cbData, LONGLONG* pnValue, IJSONString** ppText, size_t* pcbItem) {
  IntegerItem item;
  size_t cb = 0;
  if (!ReadIntegerItem(pData, cbData, &item, &cb))
    return FALSE;
  const ULONGLONG kMaxSigned = 0x7FFFFFFFFFFFFFFFULL;
  // One bound serves both signs, because -1 - (2^63 - 1) is exactly the lowest LONGLONG. A caller
  // that passes null for pnValue gets the full CBOR range as text.
  if (pnValue != nullptr && item.qwArgument > kMaxSigned)
    return FALSE;
  if (ppText != nullptr) {
    char sz[32];
    FormatItem(item, sz, sizeof sz);
    if (!JSONString::Create(sz, ppText))
      return FALSE;
  }
  if (pnValue != nullptr) {
    const LONGLONG n = static_cast<LONGLONG>(item.qwArgument);
    *pnValue = item.bNegative ? -1 - n : n;
  }
  SetLength(pcbItem, cb);
  return TRUE;
}

BOOL CBORReadByteString(const BYTE* pData, size_t cbData, BYTE** ppBytes, size_t* pcbBytes, size_t* pcbItem) {
  const BYTE* pContent = nullptr;
  size_t cbContent = 0, cb = 0;
  // The length output is required. With ppBytes null the call only measures the string.
  if (pcbBytes == nullptr || !ReadStringItem(pData, cbData, CBOR_BYTES, &pContent, &cbContent, &cb))
    return FALSE;
  if (ppBytes != nullptr) {
    BYTE* p = nullptr;
    // An empty string succeeds with a null pointer, so callers must go by the return value.
    // Otherwise the copy comes from JSONAllocMemory and belongs to the caller.
    if (cbContent != 0) {
      p = static_cast<BYTE*>(JSONAllocMemory(cbContent));
      if (p == nullptr)
        return FALSE;
      memcpy(p, pContent, cbContent);
    }
    *ppBytes = p;
  }
  *pcbBytes = cbContent;
  SetLength(pcbItem, cb);
  return TRUE;
}

BOOL CBORReadByteStringBuffer(const BYTE* pData, size_t cbData, IJSONMemoryBuffer** ppBuffer, size_t* pcbItem) {
  const BYTE* pContent = nullptr;
  size_t cbContent = 0, cb = 0;
  if (!ReadStringItem(pData, cbData, CBOR_BYTES, &pContent, &cbContent, &cb))
    return FALSE;
  if (ppBuffer != nullptr) {
    RefHolder<IJSONMemoryBuffer> buffer;
    // Here an empty string yields an empty buffer object rather than null.
    if (!JSONMemoryBuffer::Create(buffer.out()) || (cbContent != 0 && !buffer->Append(pContent, cbContent)))
      return FALSE;
    *ppBuffer = buffer.Detach();
  }
  SetLength(pcbItem, cb);
  return TRUE;
}

BOOL CBORReadText(const BYTE* pData, size_t cbData, IJSONString** ppString, size_t* pcbItem) {
  const BYTE* pContent = nullptr;
  size_t cbContent = 0, cb = 0;
  // JSONString::Create takes a zero-terminated text, so a zero byte inside the content would cut
  // it short; such text is refused instead.
  if (!ReadStringItem(pData, cbData, CBOR_TEXT, &pContent, &cbContent, &cb) ||
      memchr(pContent, 0, cbContent) != nullptr)
    return FALSE;
  if (ppString != nullptr) {
    // The input has no terminator after the content, so the copy supplies one.
    const std::string text(reinterpret_cast<const char*>(pContent), cbContent);
    if (!JSONString::Create(text.c_str(), ppString))
      return FALSE;
  }
  SetLength(pcbItem, cb);
  return TRUE;
}

BOOL CBORReadBoolean(const BYTE* pData, size_t cbData, BOOL* pbValue, size_t* pcbItem) {
  // The value output is mandatory here, while the item size stays optional.
  if (pData == nullptr || cbData == 0 || (pData[0] != CBOR_FALSE && pData[0] != CBOR_TRUE) || pbValue == nullptr)
    return FALSE;
  *pbValue = pData[0] == CBOR_TRUE;
  SetLength(pcbItem, 1);
  return TRUE;
}

// Reads one item from the front and does not object to bytes after it. A caller expecting nothing
// more must compare *pcbItem with cbData; the same holds for the array and map versions.
BOOL CBORDecodeValue(const BYTE* pData, size_t cbData, IJSONValue** ppValue, size_t* pcbItem) {
  return DecodeValue(pData, cbData, ppValue, pcbItem, 0);
}

BOOL CBORDecodeArray(const BYTE* pData, size_t cbData, IJSONArray** ppArray, size_t* pcbItem) {
  return DecodeArray(pData, cbData, ppArray, pcbItem, 0);
}

BOOL CBORDecodeMap(const BYTE* pData, size_t cbData, IJSONObject** ppObject, size_t* pcbItem) {
  return DecodeMap(pData, cbData, ppObject, pcbItem, 0);
}

char* CBORFormatInteger(LONGLONG nValue, char* pszDestination, int nRadix) {
  if (pszDestination == nullptr || nRadix != 10)
    return nullptr;
  // The lowest LONGLONG takes 20 characters and a terminator, so the caller must provide 21 bytes.
  snprintf(pszDestination, 21, "%lld", static_cast<long long>(nValue));
  return pszDestination;
}
