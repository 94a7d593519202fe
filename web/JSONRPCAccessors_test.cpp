/*
 * Tests the accessors through which RPC code reads and changes JSON values as items, objects and
 * arrays. A value is parsed by ItemOf or set through an accessor, then read back by a getter or
 * written out by TextOf and compared as text. Accessors share the value they were taken from, so a
 * change made through one shows in the text of its root, and the array and sharing tests rest on
 * that. RefHolder releases the accessors, while the arrays handed out by GetString and GetBinary
 * are freed with delete[].
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "JSONRPCAccessors.h"
#include "JSONRPCMessage.h"
#include "RefHolder.h"
#include "VirtualSlot.h"

namespace {

using ov::RefHolder;
using ovtest::VirtualSlot;

// Every operation of the list sits at the slot its line names.
TEST(RPCAccessors, OperationsSitAtTheirSlots) {
  struct Slot {
    const char* name;
    long actual;
    long expected;
  };
  // The list is read here as data: RPC_OP becomes a row holding the slot VirtualSlot finds and the
  // position the list gives, and the other macros expand to nothing. An operation added to the
  // list is checked with no change here.
  const Slot slots[] = {
#define RPC_IFACE_BEGIN(Name, id)
#define RPC_BASE(Name, position, name)
#define RPC_OP(Name, position, Ret, Method, Params) {#Name "::" #Method, VirtualSlot(&Name::Method), position},
#define RPC_IFACE_END(Name)
#include "IRPCAccessors.def"
#undef RPC_IFACE_BEGIN
#undef RPC_BASE
#undef RPC_OP
#undef RPC_IFACE_END
  };
  for (const Slot& s : slots)
    EXPECT_EQ(s.actual, s.expected) << s.name;
  // These slots are plain numbers kept apart from the list, so moving an operation in the list and
  // in its interface together still fails here.
  EXPECT_EQ(VirtualSlot(&RPCBaseObject::AddRef), 2);
  EXPECT_EQ(VirtualSlot(&IRPCAccessor::QueryInterface), 4);
  EXPECT_EQ(VirtualSlot(&RPCBaseObject::Release), 3);
  EXPECT_EQ(VirtualSlot(&IRPCItem::SetBinary), 22);
  EXPECT_EQ(VirtualSlot(&IRPCObject::SetNull), 24);
  EXPECT_EQ(VirtualSlot(&IRPCArray::SetBinary), 21);
}

// An item over the value of a text.
RefHolder<JSONRPCItem> ItemOf(const wchar_t* pszText) {
  RefHolder<JSONRPCItem> item(new JSONRPCItem);
  JSONValue* v = JSONValue::Parse(pszText);
  // A failed parse is recorded and the helper goes on, because the ASSERT macros cannot be used in
  // a function that returns a value.
  EXPECT_NE(v, nullptr) << pszText;
  EXPECT_TRUE(item->SetValue(v, RPC_ITEM_DETECT));
  // The item goes on using the value after this release, so it depends on SetValue holding a
  // reference of its own.
  if (v != nullptr)
    v->Release();
  return item;
}

// The item must really be a JSONRPCItem, since the cast checks nothing. "EMPTY" marks an item with
// no value at all, as opposed to the empty text ToText gives for a value that cannot be written.
std::wstring TextOf(IRPCItem* pItem) {
  JSONValue* v = nullptr;
  return static_cast<JSONRPCItem*>(pItem)->GetValue(&v) ? JSONValue::ToText(v) : L"EMPTY";
}

TEST(RPCAccessors, NumbersTruncateAndWrapAsTheRulesSay) {
  // In each row integer is the low 32 bits of uint64. The fraction is dropped toward zero and a
  // negative wraps: -3.9 becomes -3, which is 2^64 - 3, and its low half is 2^32 - 3 = 4294967293.
  // The largest double below 2^64 is 2^64 - 2048, so its low half is 2^32 - 2048 = 4294965248.
  // Above the range the result is all ones, below it 2^63, and NaN gives 0.
  struct {
    double number;
    UINT integer;
    ULONGLONG uint64;
  } rows[] = {
      {3.9, 3, 3},
      {-3.9, 4294967293u, 18446744073709551613ull},
      {-1, 4294967295u, ~0ull},
      {std::nextafter(18446744073709551616.0, 0.0), 4294965248u, 18446744073709549568ull},
      {9223372036854775808.0, 0, 9223372036854775808ull},
      {1e300, 4294967295u, ~0ull},
      {-1e300, 0, 1ull << 63},
      {NAN, 0, 0},
  };
  for (const auto& row : rows) {
    RefHolder<JSONRPCItem> item(new JSONRPCItem);
    // The value is made from the double directly because JSON text has no way to write NaN.
    RefHolder<JSONValue> v(new JSONValue(row.number));
    ASSERT_TRUE(item->SetValue(v.get(), RPC_ITEM_DETECT));
    UINT n = 0;
    ULONGLONG q = 0;
    ASSERT_TRUE(item->GetInteger(&n));
    ASSERT_TRUE(item->GetUInt64(&q));
    EXPECT_EQ(n, row.integer) << row.number;
    EXPECT_EQ(q, row.uint64) << row.number;
  }
  RefHolder<JSONRPCItem> item(new JSONRPCItem);
  ASSERT_TRUE(item->SetUInt64(~0ull));
  JSONValue* v = nullptr;
  ASSERT_TRUE(item->GetValue(&v));
  // 2^64 - 1 has no exact double, so the stored number is the nearest one, 2^64.
  EXPECT_EQ(v->GetNumber(), 18446744073709551616.0);
  // The setter keeps the sign, though GetInteger would read the same number back as a wrapped
  // UINT.
  ASSERT_TRUE(item->SetInteger(-7));
  EXPECT_EQ(TextOf(item.get()), L"-7");
}

TEST(RPCAccessors, GettersNeverConvertBetweenTypes) {
  UINT n = 0;
  char* psz = nullptr;
  EXPECT_FALSE(ItemOf(L"1")->GetBoolean(&n));
  EXPECT_FALSE(ItemOf(L"true")->GetInteger(&n));
  EXPECT_FALSE(ItemOf(L"5")->GetString(0, &psz, 1251));
  EXPECT_FALSE(ItemOf(L"\"5\"")->GetInteger(&n));
  EXPECT_TRUE(ItemOf(L"true")->GetBoolean(&n));
  EXPECT_EQ(n, 1u);
  // An item's getters go by its type code, not by the value's kind.
  RefHolder<JSONRPCItem> item = ItemOf(L"true");
  ASSERT_TRUE(item->SetType(RPC_ITEM_NUMBER));
  EXPECT_FALSE(item->GetBoolean(&n));
  EXPECT_TRUE(item->GetInteger(&n));
  EXPECT_TRUE(ItemOf(L"null")->IsNull());
  UINT type = 9;
  EXPECT_TRUE(ItemOf(L"\"x\"")->GetType(&type));
  EXPECT_EQ(type, static_cast<UINT>(RPC_ITEM_STRING));
}

TEST(RPCAccessors, StringLimitsCodePagesAndNul) {
  // A max of 0 sets no limit for GetString. Otherwise max counts bytes in the target code page,
  // not characters: the two Cyrillic letters take 2 bytes in Windows-1251 but 4 in UTF-8, so a max
  // of 3 fails. A character the page lacks, or a NUL inside the text, fails the whole read.
  struct {
    const wchar_t* text;
    DWORD max;
    UINT codePage;
    const char* result;  // null when the getter fails
  } rows[] = {
      {L"\"abcdef\"", 5, 1251, nullptr},
      {L"\"abcdef\"", 6, 1251, "abcdef"},
      {L"\"abcdef\"", 0, 1251, "abcdef"},
      {L"\"\\u0457\\u0404\"", 0, 1251, "\xBF\xAA"},
      {L"\"\\u0457\\u0404\"", 0, CP_UTF8, "\xD1\x97\xD0\x84"},
      {L"\"\\u0457\\u0404\"", 3, CP_UTF8, nullptr},
      {L"\"\\u65e5\"", 0, 1251, nullptr},
      {L"\"a\\u0000b\"", 0, 1251, nullptr},
      {L"\"\\u0000\"", 0, CP_UTF8, nullptr},
  };
  for (const auto& row : rows) {
    RefHolder<JSONRPCItem> item = ItemOf(row.text);
    char* psz = nullptr;
    const BOOL ok = item->GetString(row.max, &psz, row.codePage);
    EXPECT_EQ(ok != 0, row.result != nullptr) << row.text;
    if (ok && row.result != nullptr) {
      EXPECT_STREQ(psz, row.result);
    }
    // psz starts as null and deleting null does nothing, so rows whose getter fails need no
    // branch.
    delete[] psz;
    char buffer[16] = "untouched";
    // GetStringBuffer takes 0 as a real limit, so an unlimited row passes 15 instead: the 16 bytes
    // of the buffer less the NUL.
    const DWORD max = row.max != 0 ? row.max : 15;
    EXPECT_EQ(item->GetStringBuffer(max, buffer, row.codePage) != 0, row.result != nullptr) << row.text;
    if (row.result == nullptr) {
      EXPECT_STREQ(buffer, "untouched");
    }
  }
  // The limit leaves out the NUL, so an empty text fits a max of 0 and still needs this one byte.
  char empty[1] = {'x'};
  EXPECT_TRUE(ItemOf(L"\"\"")->GetStringBuffer(0, empty, 1251));
  EXPECT_FALSE(ItemOf(L"\"a\"")->GetStringBuffer(0, empty, 1251));
  // A Windows-1251 text set and read back in UTF-8.
  RefHolder<JSONRPCItem> item(new JSONRPCItem);
  ASSERT_TRUE(item->SetString("\xCF\xF0\xE8\xE2\xB3\xF2", 1251));
  char* psz = nullptr;
  ASSERT_TRUE(item->GetString(0, &psz, CP_UTF8));
  EXPECT_STREQ(psz, "Привіт");
  delete[] psz;
  // A null text is stored as an empty string, not as a JSON null.
  ASSERT_TRUE(item->SetString(nullptr, 1251));
  EXPECT_EQ(TextOf(item.get()), L"\"\"");
}

TEST(RPCAccessors, BinaryTravelsAsBase64) {
  RefHolder<JSONRPCItem> item(new JSONRPCItem);
  // The bytes 00 FF 7A split into the six-bit groups 0, 15, 61 and 58, which Base64 writes as A,
  // P, 9 and 6.
  ASSERT_TRUE(item->SetBinary(reinterpret_cast<const BYTE*>("\x00\xFFz"), 3));
  EXPECT_EQ(TextOf(item.get()), L"\"AP96\"");
  BYTE* pb = nullptr;
  DWORD cb = 0;
  ASSERT_TRUE(item->GetBinary(&pb, &cb));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pb), cb), std::string("\x00\xFFz", 3));
  delete[] pb;
  ASSERT_TRUE(item->SetBinary(nullptr, 0));
  EXPECT_EQ(TextOf(item.get()), L"\"\"");
  // The old array is already freed. Clearing the pointer lets the next check prove that even zero
  // bytes come back as a new array, which the caller must delete.
  pb = nullptr;
  ASSERT_TRUE(item->GetBinary(&pb, &cb));
  EXPECT_NE(pb, nullptr);
  EXPECT_EQ(cb, 0u);
  delete[] pb;
  // Three texts that are not whole Base64: a group of three characters, a group whose single digit
  // carries 6 bits and so no full byte, and a group with a NUL where its second pad belongs.
  EXPECT_FALSE(ItemOf(L"\"YWJ\"")->GetBinary(&pb, &cb));
  EXPECT_FALSE(ItemOf(L"\"Y===\"")->GetBinary(&pb, &cb));
  EXPECT_FALSE(ItemOf(L"\"YQ=\\u0000\"")->GetBinary(&pb, &cb));
}

TEST(RPCAccessors, ObjectMembers) {
  RefHolder<JSONRPCObject> object(new JSONRPCObject);
  EXPECT_FALSE(object->IsNull());
  ASSERT_TRUE(object->SetString("s", "x", 1251));
  // Any nonzero flag is stored as true, so the 2 set here is written as true below.
  ASSERT_TRUE(object->SetBoolean("b", 2));
  ASSERT_TRUE(object->SetNull("n"));
  ASSERT_TRUE(object->SetString("\xBF", "cyrillic name", 1251));
  RefHolder<IRPCItem> item;
  ASSERT_TRUE(object->GetItem("s", item.out()));
  UINT type = 0;
  ASSERT_TRUE(item->GetType(&type));
  EXPECT_EQ(type, static_cast<UINT>(RPC_ITEM_STRING));
  // The 7 shows that asking about an absent member fails without touching the flag.
  UINT flag = 7;
  EXPECT_FALSE(object->IsMemberNull("absent", &flag));
  EXPECT_EQ(flag, 7u);
  ASSERT_TRUE(object->IsMemberNull("n", &flag));
  EXPECT_EQ(flag, 1u);
  ASSERT_TRUE(object->IsMemberNull("s", &flag));
  EXPECT_EQ(flag, 0u);
  // Names of up to 256 characters only, for every member operation.
  const std::string longest(256, 'k'), tooLong(257, 'k');
  EXPECT_TRUE(object->SetInteger(longest.c_str(), 1));
  EXPECT_FALSE(object->SetInteger(tooLong.c_str(), 1));
  UINT n = 0;
  EXPECT_TRUE(object->GetInteger(longest.c_str(), &n));
  EXPECT_FALSE(object->GetInteger(tooLong.c_str(), &n));
  EXPECT_FALSE(object->IsMemberNull(tooLong.c_str(), &flag));
  EXPECT_FALSE(object->SetNull(tooLong.c_str()));
  RefHolder<JSONRPCItem> whole(new JSONRPCItem);
  ASSERT_TRUE(whole->SetObject(object.get()));
  // Members come out in the order of their names, not the order they were set, and the name given
  // as the byte BF is written as the escape of U+0457.
  EXPECT_EQ(TextOf(whole.get()), L"{\"b\":true,\"" + std::wstring(256, L'k') + L"\":1,\"n\":null,\"s\":\"x\",\"\\u0457\":\"cyrillic name\"}");
}

TEST(RPCAccessors, ArraysAreFilledByIndexAndNeverGrow) {
  RefHolder<JSONRPCArray> array(new JSONRPCArray(size_t(3)));
  EXPECT_EQ(array->GetCount(), 3u);
  UINT flag = 0;
  // A slot never set reads as null and stays within the count, while index 3 is past the end and
  // fails.
  ASSERT_TRUE(array->IsNull(1, &flag));
  EXPECT_EQ(flag, 1u);
  EXPECT_FALSE(array->IsNull(3, &flag));
  EXPECT_TRUE(array->SetString(0, "a", 1251));
  EXPECT_FALSE(array->SetString(3, "a", 1251));
  char* psz = nullptr;
  EXPECT_FALSE(array->GetString(1, 0, &psz, 1251));  // never set
  RefHolder<JSONRPCItem> whole(new JSONRPCItem);
  // The item shares the array, so the slots filled after this call appear in the second text
  // without setting it again.
  ASSERT_TRUE(whole->SetArray(array.get()));
  // A slot left empty cannot be written.
  EXPECT_EQ(TextOf(whole.get()), L"");
  ASSERT_TRUE(array->SetUInt64(1, 5));
  ASSERT_TRUE(array->SetBoolean(2, 0));
  EXPECT_EQ(TextOf(whole.get()), L"[\"a\",5,false]");
  // An array made without a size has no slots to fill, and SetArray refuses it.
  RefHolder<JSONRPCArray> none(new JSONRPCArray);
  EXPECT_EQ(none->GetCount(), 0u);
  EXPECT_FALSE(none->SetInteger(0, 1));
  EXPECT_FALSE(whole->SetArray(none.get()));
}

TEST(RPCAccessors, AccessorsShareAndSetItemCopies) {
  RefHolder<JSONRPCItem> root = ItemOf(L"{\"list\":[1,{\"k\":\"v\"}],\"o\":{}}");
  RefHolder<IRPCObject> object;
  ASSERT_TRUE(root->GetObject(object.out()));
  RefHolder<IRPCArray> list;
  ASSERT_TRUE(object->GetArray("list", list.out()));
  ASSERT_TRUE(list->SetString(0, "changed", 1251));
  RefHolder<IRPCObject> inner;
  ASSERT_TRUE(list->GetObject(1, inner.out()));
  RefHolder<IRPCItem> copied;
  ASSERT_TRUE(object->GetItem("list", copied.out()));
  // The copy is taken between two changes: it holds "changed", set before, but keeps "v" when
  // inner later sets k to 2 in the original list.
  ASSERT_TRUE(object->SetItem("copy", copied.get()));
  ASSERT_TRUE(inner->SetInteger("k", 2));
  EXPECT_EQ(TextOf(root.get()), L"{\"copy\":[\"changed\",{\"k\":\"v\"}],\"list\":[\"changed\",{\"k\":2}],\"o\":{}}");
  // The setters that take an accessor ask it for their interface first.
  RefHolder<JSONRPCItem> item(new JSONRPCItem);
  // Each cast hands over an object under the wrong interface. The question still reaches it
  // because QueryInterface belongs to the common base and sits at slot 4 for all of them.
  EXPECT_FALSE(item->SetArray(reinterpret_cast<IRPCArray*>(inner.get())));
  EXPECT_FALSE(item->SetObject(reinterpret_cast<IRPCObject*>(list.get())));
  EXPECT_FALSE(object->SetItem("x", reinterpret_cast<IRPCItem*>(list.get())));
  void* p = nullptr;
  EXPECT_TRUE(list->QueryInterface(RPC_INTERFACE_ARRAY, &p));
  EXPECT_EQ(p, static_cast<void*>(list.get()));
  EXPECT_FALSE(list->QueryInterface(RPC_INTERFACE_OBJECT, &p));
  // An empty item cannot be set as a member.
  RefHolder<JSONRPCItem> empty(new JSONRPCItem);
  // Setting a null pointer leaves the item with a type but no value. A new item differs: it holds
  // a JSON null, which can be set as a member.
  ASSERT_TRUE(empty->SetValue(nullptr, RPC_ITEM_STRING));
  EXPECT_TRUE(empty->IsNull());
  EXPECT_FALSE(object->SetItem("x", empty.get()));
}

}  // namespace
