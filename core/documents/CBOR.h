#ifndef OVSIGN_DOCUMENTS_CBOR_H
#define OVSIGN_DOCUMENTS_CBOR_H

// A small CBOR codec over the library's JSON values, for COSE messages:
// unsigned and negative integers, byte and text strings, arrays, maps and
// the simple values false, true and null. No floating point, no tags, no
// indefinite lengths. A JSON member named by an integer in its plain
// decimal form (no leading zeros, no "-0") is written as an integer key,
// and integer keys are read back as that decimal text.
//
// Every operation answers 1 or 0. Writers append to the caller's buffer
// (what was appended before a failure stays there); readers take a byte
// pointer with the number of bytes available and, where asked, give the
// bytes the item occupies (head and content, a nested item whole). What an
// operation made before it failed is released.

#include <cstddef>

#include "JSON.h"
#include "winport.h"

// Arrays and maps nested deeper than this are refused, writing as reading,
// so that what is written here is also read here.
const int kCBORMaxDepth = 32;

// The major types as head bytes (type × 32).
enum : BYTE {
  CBOR_UNSIGNED = 0x00,
  CBOR_NEGATIVE = 0x20,
  CBOR_BYTES = 0x40,
  CBOR_TEXT = 0x60,
  CBOR_ARRAY = 0x80,
  CBOR_MAP = 0xA0,
  CBOR_TAG = 0xC0,
  CBOR_SIMPLE = 0xE0,
};
enum : BYTE { CBOR_FALSE = 0xF4, CBOR_TRUE = 0xF5, CBOR_NULL = 0xF6 };

// ---- writers ---------------------------------------------------------------

// CBORWriteHead: the shortest head of the major type for the argument.
BOOL CBORWriteHead(BYTE bMajorType, ULONGLONG qwValue, IJSONMemoryBuffer* pBuffer);
// CBORWriteInteger: major type 0 for a value >= 0, else 1.
BOOL CBORWriteInteger(LONGLONG nValue, IJSONMemoryBuffer* pBuffer);
BOOL CBORWriteByteString(const BYTE* pData, size_t cbData, IJSONMemoryBuffer* pBuffer);
// CBORWriteText: a text string (null: the empty text), or with bDigits an
// integer for a text in the plain decimal form of a CBOR integer; with
// bDigits a null or empty text fails.
BOOL CBORWriteText(const char* pszText, BOOL bDigits, IJSONMemoryBuffer* pBuffer);
// CBORWriteString: CBORWriteText of the string's text; 0 for a null string.
BOOL CBORWriteString(IJSONString* pString, BOOL bDigits, IJSONMemoryBuffer* pBuffer);
BOOL CBORWriteNull(IJSONMemoryBuffer* pBuffer);
BOOL CBORWriteBoolean(BOOL bValue, IJSONMemoryBuffer* pBuffer);
// CBOREncodeValue writes a JSON value. A number must be integral and within
// the range of CBOR integers (-2^64 to 2^64 - 1): a fraction, an infinity
// or a number beyond that range fails rather than change on the way.
BOOL CBOREncodeValue(IJSONValue* pValue, IJSONMemoryBuffer* pBuffer);
// CBOREncodeArray and CBOREncodeObject: null is the empty array or map;
// members in the object's name order, their names with the digits rule.
BOOL CBOREncodeArray(IJSONArray* pArray, IJSONMemoryBuffer* pBuffer);
BOOL CBOREncodeObject(IJSONObject* pObject, IJSONMemoryBuffer* pBuffer);
// CBOREncode: a new buffer holding the value's encoding; none on failure.
BOOL CBOREncode(IJSONValue* pValue, IJSONMemoryBuffer** ppBuffer);

// ---- readers ---------------------------------------------------------------

// CBORReadHead: the argument of the head (any major type) and the head's
// length; additional information 28 to 31 fails, and so does a head whose
// argument bytes are not all there.
BOOL CBORReadHead(const BYTE* pData, size_t cbData, ULONGLONG* pqwValue, size_t* pcbHead);
// CBORReadHead32: the same for an argument of at most 2^32 - 1.
BOOL CBORReadHead32(const BYTE* pData, size_t cbData, DWORD* pdwValue, size_t* pcbHead);
// CBORReadInteger: major types 0 and 1. The value (fails when asked for a
// value beyond the signed 64-bit range) and its decimal text.
BOOL CBORReadInteger(const BYTE* pData, size_t cbData, LONGLONG* pnValue, IJSONString** ppText, size_t* pcbItem);
// CBORReadByteString: major type 2, the bytes copied into memory from
// JSONAllocMemory (freed with JSONFreeMemory; none for an empty string).
BOOL CBORReadByteString(const BYTE* pData, size_t cbData, BYTE** ppBytes, size_t* pcbBytes, size_t* pcbItem);
// CBORReadByteStringBuffer: the same into a new memory buffer.
BOOL CBORReadByteStringBuffer(const BYTE* pData, size_t cbData, IJSONMemoryBuffer** ppBuffer, size_t* pcbItem);
// CBORReadText: major type 3 into a new string. A text holding a NUL byte
// fails: the JSON texts end at their first NUL, and would lose the rest.
BOOL CBORReadText(const BYTE* pData, size_t cbData, IJSONString** ppString, size_t* pcbItem);
BOOL CBORReadBoolean(const BYTE* pData, size_t cbData, BOOL* pbValue, size_t* pcbItem);
// CBORDecodeValue: any item but byte strings and tags, as a JSON value;
// integers as the nearest double.
BOOL CBORDecodeValue(const BYTE* pData, size_t cbData, IJSONValue** ppValue, size_t* pcbItem);
BOOL CBORDecodeArray(const BYTE* pData, size_t cbData, IJSONArray** ppArray, size_t* pcbItem);
// CBORDecodeMap: integer or text keys; a later equal key replaces the
// earlier member.
BOOL CBORDecodeMap(const BYTE* pData, size_t cbData, IJSONObject** ppObject, size_t* pcbItem);

// CBORFormatInteger writes the value in decimal into the destination (at
// least 21 bytes) and returns it; any radix but 10 gives null.
char* CBORFormatInteger(LONGLONG nValue, char* pszDestination, int nRadix);

#endif
