/*
 * Checks UnpackParams and FreeParams by feeding them lists parsed from JSON text and comparing
 * what the descriptors end up holding. The first test walks a table with one element per row:
 * Params builds a one-element list, UnpackParams fills a descriptor, Describe turns its value into
 * text, and FreeParams then runs twice. The second test keeps the same two descriptors across its
 * calls, so what one call leaves in them is where the next one starts, and the order of its steps
 * matters.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "JSONRPCAccessors.h"
#include "JSONRPCMessage.h"
#include "RPCParams.h"
#include "RefHolder.h"

namespace {

using ov::RefHolder;

// A bad text is recorded as a failure but does not end the function, since gtest's ASSERT macros
// cannot be used where a value is returned. The null case therefore still has to be handled on the
// way out.
RefHolder<IRPCArray> Params(const std::wstring& text) {
  RefHolder<JSONValue> v(JSONValue::Parse(text.c_str()));
  EXPECT_TRUE(v && v->IsArray()) << std::string(text.begin(), text.end());
  return RefHolder<IRPCArray>(new JSONRPCArray(v ? v->GetArray() : nullptr));
}

// With cb at 0 the loop never touches pb, so a null pointer of length 0 simply gives "".
std::string Hex(const BYTE* pb, ULONGLONG cb) {
  std::string out;
  // Two hex digits and the NUL that snprintf writes.
  char two[3];
  for (ULONGLONG i = 0; i < cb; i++) {
    snprintf(two, sizeof two, "%02x", pb[i]);
    out += two;
  }
  return out;
}

// What a descriptor holds, as text.
std::string Describe(const RPCParam& p) {
  // The kind decides which union member is read, so call this only after UnpackParams succeeded
  // and the value is not null: the string kinds build a std::string straight from the pointer.
  switch (p.dwKind) {
    case RPC_PARAM_BOOLEAN:
    case RPC_PARAM_INTEGER: return std::to_string(p.value.dwValue);
    case RPC_PARAM_UINT64: return std::to_string(p.value.qwValue);
    case RPC_PARAM_BYTE_ARRAY:
    // The prefix tells an empty value from a missing pointer. The bytes 00 ff read "=00ff", while
    // an empty array must still come with a pointer and read "=", not "null ".
    case RPC_PARAM_BINARY: return (p.value.pbData ? "=" : "null ") + Hex(p.value.pbData, p.cbLength);
    case RPC_PARAM_STRING: return p.value.pszText;
    case RPC_PARAM_STRING_BUFFER: return p.value.pszBuffer;
    case RPC_PARAM_BOOLEAN_ARRAY: {
      // An empty array is expected to hold no pointer and reads "0:null"; [true,false] reads
      // "2:10".
      std::string out = std::to_string(p.value.flags.dwCount) + (p.value.flags.pdwFlags ? ":" : ":null");
      for (DWORD i = 0; i < p.value.flags.dwCount; i++)
        out += std::to_string(p.value.flags.pdwFlags[i]);
      return out;
    }
    case RPC_PARAM_MULTI_STRING: {
      std::string out;
      const char* s = p.value.pszMultiString;
      // The body runs before the end is tested, so an empty list reads as one empty text and its
      // closing NUL, "||", while "a" and "bc" read "a|bc||".
      do {
        out += std::string(s) + "|";
        s += strlen(s) + 1;
      } while (*s != 0);
      return out + (s[0] == 0 ? "|" : "?");
    }
    case RPC_PARAM_BYTE_ARRAY_LIST: {
      std::string out = std::to_string(p.value.blocks.dwCount) + (p.value.blocks.ppbData ? ":" : ":null");
      // The comma after each block keeps an empty one visible: 00 ff followed by an empty block
      // gives "2:00ff,,".
      for (DWORD i = 0; i < p.value.blocks.dwCount; i++)
        out += Hex(p.value.blocks.ppbData[i], p.value.blocks.pcbData[i]) + ",";
      return out;
    }
    case RPC_PARAM_TIME: {
      const SYSTEMTIME& t = p.value.time;
      char text[64];
      // Plain %u pads nothing, so "05.03.2024" and "5.3.2024" both come out as 2024-3-5.
      snprintf(text, sizeof text, "%u-%u-%u %u:%u:%u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
      return text;
    }
    case RPC_PARAM_OBJECT: {
      // The object is only a reference here, so it goes through an item to become a JSON value
      // that can be printed. The table expects "a" before "b" although the page's text has them
      // the other way round.
      RefHolder<JSONRPCItem> item(new JSONRPCItem);
      JSONValue* v = nullptr;
      item->SetObject(p.value.pObject);
      item->GetValue(&v);
      const std::wstring w = JSONValue::ToText(v);
      return std::string(w.begin(), w.end());
    }
    default: return "?";
  }
}

// The data is Base64 for the bytes 00 ff. Versions 1 and 0 are accepted in these two texts, and a
// row below has version 2 refused.
const wchar_t kByteArray[] = L"{\"className\":\"OrvelByteArray\",\"classVersion\":1,\"classFields\":{\"data\":\"AP8=\"}}";
const wchar_t kEmptyByteArray[] = L"{\"className\":\"OrvelByteArray\",\"classVersion\":0,\"classFields\":{\"data\":\"\"}}";

struct ParamRow {
  ULONGLONG kind;
  std::wstring element;
  ULONGLONG maxLength;
  UINT codePage;
  const char* held;  // null when the element is refused
};

TEST(RPCParams, EveryKindReadsItsElementAndRefusesOthers) {
  // One text exactly at the limit of 32 used below and one just over it.
  const std::wstring s32 = L"\"" + std::wstring(32, L'x') + L"\"";
  const std::wstring s33 = L"\"" + std::wstring(33, L'x') + L"\"";
  const ParamRow rows[] = {
      {RPC_PARAM_BOOLEAN, L"true", 0, 0, "1"},
      {RPC_PARAM_BOOLEAN, L"1", 0, 0, nullptr},
      {RPC_PARAM_BOOLEAN, L"null", 0, 0, nullptr},
      {RPC_PARAM_INTEGER, L"-1", 0, 0, "4294967295"},
      {RPC_PARAM_INTEGER, L"\"1\"", 0, 0, nullptr},
      {RPC_PARAM_UINT64, L"5.7", 0, 0, "5"},
      {RPC_PARAM_UINT64, L"true", 0, 0, nullptr},
      {RPC_PARAM_BYTE_ARRAY, kByteArray, 0, 0, "=00ff"},
      {RPC_PARAM_BYTE_ARRAY, kEmptyByteArray, 0, 0, "="},
      {RPC_PARAM_BYTE_ARRAY, L"{\"className\":\"OrvelByteArray\",\"classVersion\":2,\"classFields\":{\"data\":\"\"}}", 0,
       0, nullptr},
      {RPC_PARAM_BYTE_ARRAY, L"{\"className\":\"OrvelByteArrayX\",\"classVersion\":1,\"classFields\":{\"data\":\"\"}}",
       0, 0, nullptr},
      {RPC_PARAM_BYTE_ARRAY, L"\"AP8=\"", 0, 0, nullptr},
      {RPC_PARAM_BINARY, L"\"AP8=\"", 0, 0, "=00ff"},
      {RPC_PARAM_BINARY, L"\"\"", 0, 0, "="},
      {RPC_PARAM_BINARY, L"\"AP8\"", 0, 0, nullptr},
      {RPC_PARAM_BINARY, L"5", 0, 0, nullptr},
      {RPC_PARAM_STRING, L"\"\\u0457\\u0436\"", 0, 1251, "\xBF\xE6"},
      {RPC_PARAM_STRING, L"\"abcd\"", 3, 1251, nullptr},
      {RPC_PARAM_STRING, L"\"abc\"", 3, 1251, "abc"},
      {RPC_PARAM_STRING, L"\"a\\u0000b\"", 0, 1251, nullptr},
      {RPC_PARAM_STRING, L"[]", 0, 1251, nullptr},
      {RPC_PARAM_STRING_BUFFER, s32, 32, 1251, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
      {RPC_PARAM_STRING_BUFFER, s33, 32, 1251, nullptr},
      {RPC_PARAM_STRING_BUFFER, L"\"a\\u0000\"", 32, 1251, nullptr},
      {RPC_PARAM_BOOLEAN_ARRAY, L"[true,false]", 0, 0, "2:10"},
      {RPC_PARAM_BOOLEAN_ARRAY, L"[]", 0, 0, "0:null"},
      {RPC_PARAM_BOOLEAN_ARRAY, L"[true,1]", 0, 0, nullptr},
      {RPC_PARAM_MULTI_STRING, L"[\"a\",\"bc\"]", 0, 1251, "a|bc||"},
      {RPC_PARAM_MULTI_STRING, L"[]", 0, 1251, "||"},
      // A NUL inside an entry would start entries of the page's making.
      {RPC_PARAM_MULTI_STRING, L"[\"a\\u0000/etc/passwd\"]", 0, 1251, nullptr},
      // An empty entry would end the list early.
      {RPC_PARAM_MULTI_STRING, L"[\"a\",\"\",\"b\"]", 0, 1251, nullptr},
      {RPC_PARAM_MULTI_STRING, L"[\"a\",1]", 0, 1251, nullptr},
      {RPC_PARAM_BYTE_ARRAY_LIST, std::wstring(L"[") + kByteArray + L"," + kEmptyByteArray + L"]", 0, 0, "2:00ff,,"},
      {RPC_PARAM_BYTE_ARRAY_LIST, L"[]", 0, 0, "0:null"},
      {RPC_PARAM_BYTE_ARRAY_LIST, std::wstring(L"[") + kByteArray + L",1]", 0, 0, nullptr},
      {RPC_PARAM_TIME, L"\"05.03.2024 09:07:01\"", 0, 0, "2024-3-5 9:7:1"},
      {RPC_PARAM_TIME, L"\"05/03/2024 09:07:01\"", 0, 0, "2024-3-5 9:7:1"},
      {RPC_PARAM_TIME, L"\"5.3.2024 9:7:1\"", 0, 0, "2024-3-5 9:7:1"},
      {RPC_PARAM_TIME, L"\"05.03.2024\"", 0, 0, nullptr},
      {RPC_PARAM_TIME, L"\"05.03.2024 09:07:01 \"", 0, 0, nullptr},
      {RPC_PARAM_TIME, L"\"05.03.2024\\u000009:07:01\"", 0, 0, nullptr},
      {RPC_PARAM_OBJECT, L"{\"b\":[1],\"a\":null}", 0, 0, "{\"a\":null,\"b\":[1]}"},
      {RPC_PARAM_OBJECT, L"[1]", 0, 0, nullptr},
      {12, L"1", 0, 0, nullptr},
  };
  JSONRPCMessage message(1, 1);
  for (const ParamRow& row : rows) {
    RefHolder<IRPCArray> params = Params(L"[" + row.element + L"]");
    // 32 characters and the NUL, matching the max length in the string buffer rows.
    char buffer[33] = {};
    // Zero-filling matters for refused rows too: FreeParams runs on them as well and must find
    // null pointers.
    RPCParam p = {};
    p.dwKind = row.kind;
    p.cchMaxLength = row.maxLength;
    p.dwCodePage = row.codePage;
    // The buffer pointer shares its storage with the other values, so it is set for this kind
    // alone.
    if (row.kind == RPC_PARAM_STRING_BUFFER)
      p.value.pszBuffer = buffer;
    RPCParam* list[] = {&p};
    const std::string what = std::to_string(row.kind) + " " + std::string(row.element.begin(), row.element.end());
    const BOOL ok = UnpackParams(&message, params.get(), list, 1);
    EXPECT_EQ(ok != 0, row.held != nullptr) << what;
    // After a refusal there is no value to describe.
    if (ok && row.held != nullptr) {
      EXPECT_EQ(Describe(p), row.held) << what;
    }
    FreeParams(&message, list, 1);
    FreeParams(&message, list, 1);  // a second call finds nothing to free
  }
}

TEST(RPCParams, CountsMustMatchAndNullNeedsLeave) {
  JSONRPCMessage message(1, 1);
  RPCParam a = {}, b = {};
  a.dwKind = RPC_PARAM_STRING;
  a.dwCodePage = 1251;
  b.dwKind = RPC_PARAM_INTEGER;
  RPCParam* list[] = {&a, &b};
  // A count of 0 matches an empty list, and no descriptor is read.
  EXPECT_TRUE(UnpackParams(&message, Params(L"[]").get(), list, 0));
  EXPECT_FALSE(UnpackParams(&message, Params(L"[\"x\"]").get(), list, 2));
  EXPECT_FALSE(UnpackParams(&message, Params(L"[\"x\",1,null]").get(), list, 2));
  EXPECT_FALSE(UnpackParams(&message, nullptr, list, 2));
  // A failing element frees what the ones before it stored.
  EXPECT_FALSE(UnpackParams(&message, Params(L"[\"x\",\"1\"]").get(), list, 2));
  // The pointer must be cleared as well as freed, or a later FreeParams would free it again.
  EXPECT_EQ(a.value.pszText, nullptr);
  // Null where it may be: flagged, and the value left as it was.
  b.bMayBeNull = 1;
  // A value no element here supplies, so an overwrite would show.
  b.value.dwValue = 77;
  ASSERT_TRUE(UnpackParams(&message, Params(L"[\"x\",null]").get(), list, 2));
  EXPECT_EQ(b.bIsNull, 1);
  EXPECT_EQ(b.value.dwValue, 77u);
  EXPECT_STREQ(a.value.pszText, "x");
  // Has to come before the next call: a null element leaves the value as it was, so the null
  // pointer expected below is the one set here.
  FreeParams(&message, list, 2);
  a.bMayBeNull = 1;
  // The second descriptor may still be null, yet a number in its place is read as usual.
  ASSERT_TRUE(UnpackParams(&message, Params(L"[null,3]").get(), list, 2));
  EXPECT_EQ(a.bIsNull, 1);
  EXPECT_EQ(a.value.pszText, nullptr);
  EXPECT_EQ(b.value.dwValue, 3u);
  FreeParams(&message, list, 2);
}

}  // namespace
