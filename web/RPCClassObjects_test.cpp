/*
 * Checks the wire forms of RPCClassObjects.h in both directions: the readers against tables of
 * accepted and refused input, the writers against exact text. JSON results are compared as whole
 * serialized strings, so member order and character escapes are part of what is expected. Objects
 * and arrays live in RefHolder, while the texts and byte blocks that the calls hand back as new
 * arrays are freed by hand with delete[].
 */
#include "RPCClassObjects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "JSONRPCAccessors.h"
#include "RPCTestObjects.h"
#include "RefHolder.h"
#include "TestTimes.h"

namespace {

using ov::RefHolder;
using rpctest::ItemText;
using rpctest::ParseObject;


// ItemText serializes an item, not an array, so the array is first set into a fresh item.
std::string ArrayText(JSONRPCMessage& message, IRPCArray* pArray) {
  RefHolder<IRPCItem> item;
  EXPECT_TRUE(message.CreateItem(item.out()));
  EXPECT_TRUE(item->SetArray(pArray));
  return ItemText(item.get());
}


// Prints without leading zeros, and puts the weekday and the milliseconds last so a test can see
// whether they were cleared. At most eight 5-digit numbers and seven separators make 47
// characters, which fits the 64 bytes.
std::string TimeFields(const SYSTEMTIME& t) {
  char sz[64];
  snprintf(sz, sizeof sz, "%hu-%hu-%hu %hu:%hu:%hu %hu %hu", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
           t.wDayOfWeek, t.wMilliseconds);
  return sz;
}

// The accepted rows include one-digit fields and both separators. 29.02.2024 reads because 2024 is
// a leap year, while 29.02.2023 is refused. Day and month 0 pass when the year and the time are 0
// too, so "00.00.2024 00:00:00" is refused.
TEST(RPCClassObjects, TimeTextsReadWithinTheCalendarOnly) {
  struct Row {
    const char* text;
    const char* fields;  // null: refused
  } rows[] = {
      {"05.03.2024 09:07:01", "2024-3-5 9:7:1 0 0"},
      {"05/03/2024 09:07:01", "2024-3-5 9:7:1 0 0"},
      {"5.3.2024 9:7:1", "2024-3-5 9:7:1 0 0"},
      {"29.02.2024 23:59:59", "2024-2-29 23:59:59 0 0"},
      {"31.12.1999 00:00:00", "1999-12-31 0:0:0 0 0"},
      {"00.00.0000 00:00:00", "0-0-0 0:0:0 0 0"},
      {"00.00.2024 00:00:00", nullptr},
      {"05.03.2024", nullptr},
      {"31.02.2024 10:00:00", nullptr},
      {"29.02.2023 10:00:00", nullptr},
      {"31.04.2024 10:00:00", nullptr},
      {"00.03.2024 10:00:00", nullptr},
      {"05.13.2024 10:00:00", nullptr},
      {"05.00.2024 10:00:00", nullptr},
      {"05.03.2024 24:00:00", nullptr},
      {"05.03.2024 10:60:00", nullptr},
      {"05.03.2024 10:00:60", nullptr},
      {"05-03-2024 10:00:00", nullptr},
  };
  for (const Row& row : rows) {
    SYSTEMTIME t;
    // Dirty bytes make a field the reader forgot visible: an untouched WORD would print as 43947
    // (0xABAB) instead of 0.
    memset(&t, 0xAB, sizeof t);
    const BOOL ok = TextToTime(row.text, &t);
    EXPECT_EQ(ok != 0, row.fields != nullptr) << row.text;
    if (row.fields != nullptr) {
      EXPECT_EQ(TimeFields(t), row.fields) << row.text;
    }
  }
}

TEST(RPCClassObjects, TimeMemberRoundTrip) {
  JSONRPCMessage message(1, 1);
  RefHolder<IRPCObject> object;
  ASSERT_TRUE(message.CreateObject(object.out()));
  SYSTEMTIME t = ovtest::CalendarTime(2024, 3, 5, 9, 7, 1);
  // The text has no place for a weekday or milliseconds, so these two are set here to show that
  // they come back as 0.
  t.wDayOfWeek = 2;
  t.wMilliseconds = 500;
  ASSERT_TRUE(WriteTimeMember(&message, &t, "time", object.get()));
  char* psz = nullptr;
  ASSERT_TRUE(object->GetString("time", 0, &psz, 1251));
  EXPECT_STREQ(psz, "05.03.2024 09:07:01");
  // GetString gave a new array that belongs to the caller.
  delete[] psz;
  SYSTEMTIME back;
  ASSERT_TRUE(ReadTimeMember("time", object.get(), &back));
  EXPECT_EQ(TimeFields(back), "2024-3-5 9:7:1 0 0");
  // A member of another type, and one that is too long, fail.
  ASSERT_TRUE(object->SetUInt64("n", 5));
  // The trailing blank makes 20 characters, one above kRPCMaxTimeText, although the date in front
  // of it is valid.
  ASSERT_TRUE(object->SetString("long", "05.03.2024 09:07:01 ", 1251));
  EXPECT_FALSE(ReadTimeMember("n", object.get(), &back));
  EXPECT_FALSE(ReadTimeMember("long", object.get(), &back));
  EXPECT_FALSE(ReadTimeMember("absent", object.get(), &back));
}

TEST(RPCClassObjects, HandleTexts) {
  char sz[kRPCHandleTextLength + 1];
  HandleToText(0x0000000100000002ull, sz);
  EXPECT_STREQ(sz, "0000000100000002");
  // Letters in both halves show the digits come out in lowercase and the high 32 bits first.
  HandleToText(0xDEADBEEF0A0B0C0Dull, sz);
  EXPECT_STREQ(sz, "deadbeef0a0b0c0d");
  // Besides 15 and 17 digits, the refused rows hold a leading blank, "0x" and a minus sign, which
  // the C number parsers would take. Each of those three is padded to exactly 16 characters, so
  // the length alone cannot be what refuses it.
  struct Row {
    const char* text;
    bool ok;
    ULONGLONG handle;
  } rows[] = {
      {"0000000100000002", true, 0x0000000100000002ull},
      {"DEADBEEF0a0b0c0d", true, 0xDEADBEEF0A0B0C0Dull},
      {"ffffffffffffffff", true, ~0ull},
      {"000000010000002", false, 0},
      {"00000001000000020", false, 0},
      {"0000000g00000002", false, 0},
      {"000000010000000z", false, 0},
      {" 000000100000002", false, 0},
      {"0x00000100000002", false, 0},
      {"-000000100000002", false, 0},
      {"", false, 0},
  };
  for (const Row& row : rows) {
    // 77 is a marker: after a refusal it must still be there.
    ULONGLONG h = 77;
    EXPECT_EQ(TextToHandle(row.text, &h) != 0, row.ok) << row.text;
    EXPECT_EQ(h, row.ok ? row.handle : 77) << row.text;
  }
}

TEST(RPCClassObjects, HeaderNameVersionAndFields) {
  JSONRPCMessage message(1, 1);
  RefHolder<IRPCObject> fields;
  RefHolder<IRPCItem> item;
  ASSERT_TRUE(message.CreateObject(fields.out()));
  ASSERT_TRUE(fields->SetUInt64("z", 3));
  ASSERT_TRUE(message.CreateItem(item.out()));
  ASSERT_TRUE(WriteObjectHeader(&message, "OrvelThing", 7, fields.get(), item.get()));
  EXPECT_EQ(ItemText(item.get()), "{\"classFields\":{\"z\":3},\"className\":\"OrvelThing\",\"classVersion\":7}");

  // 64 characters is the limit itself. The 65-character name is tried twice: against the
  // 64-character one, so a name cut to the limit would be caught, and against itself, so the limit
  // must hold even when the names are equal.
  const std::string name64(64, 'N');
  struct Row {
    std::string text;
    std::string expected;
    bool ok;
  } rows[] = {
      {"{\"className\":\"" + name64 + "\",\"classVersion\":12,\"classFields\":{}}", name64, true},
      {"{\"className\":\"" + name64 + "N\",\"classVersion\":0,\"classFields\":{}}", name64, false},
      {"{\"className\":\"" + name64 + "N\",\"classVersion\":0,\"classFields\":{}}", name64 + "N", false},
      {"{\"className\":\"OrvelThin\",\"classVersion\":0,\"classFields\":{}}", "OrvelThing", false},
      {"{\"className\":\"OrvelThing\",\"classVersion\":\"1\",\"classFields\":{}}", "OrvelThing", false},
      {"{\"className\":\"OrvelThing\",\"classVersion\":1,\"classFields\":[]}", "OrvelThing", false},
      {"{\"className\":\"OrvelThing\",\"classVersion\":1}", "OrvelThing", false},
  };
  for (const Row& row : rows) {
    RefHolder<IRPCObject> object = ParseObject(row.text);
    ULONGLONG v = 0;
    RefHolder<IRPCObject> got;
    EXPECT_EQ(ReadObjectHeader(&message, row.expected.c_str(), object.get(), &v, got.out()) != 0, row.ok) << row.text;
    if (row.ok) {
      // Version 12 passes through unchanged, since judging the version is left to the reader of
      // each class.
      EXPECT_EQ(v, 12u);
    }
  }
}

TEST(RPCClassObjects, ByteBlocksAndTextLists) {
  JSONRPCMessage message(1, 1);
  const BYTE a[] = {1, 2, 3};
  const BYTE b[] = {0xFF};
  // The middle block is a null pointer of length 0 and must still give an object, with "data" as
  // "".
  const BYTE* blocks[] = {a, nullptr, b};
  const DWORD sizes[] = {3, 0, 1};
  RefHolder<IRPCArray> array;
  ASSERT_TRUE(WriteByteArrayList(&message, 3, blocks, sizes, array.out()));
  // Bytes 1, 2, 3 encode to "AQID" and 0xFF to "/w==", whose slash the JSON text writes as "\/".
  EXPECT_EQ(ArrayText(message, array.get()),
            "[{\"classFields\":{\"data\":\"AQID\"},\"className\":\"OrvelByteArray\",\"classVersion\":1},"
            "{\"classFields\":{\"data\":\"\"},\"className\":\"OrvelByteArray\",\"classVersion\":1},"
            "{\"classFields\":{\"data\":\"\\/w==\"},\"className\":\"OrvelByteArray\",\"classVersion\":1}]");
  DWORD n = 0;
  BYTE** ppb = nullptr;
  DWORD* pcb = nullptr;
  ASSERT_TRUE(ReadByteArrayList(&message, array.get(), &n, &ppb, &pcb));
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(std::vector<BYTE>(ppb[0], ppb[0] + pcb[0]), std::vector<BYTE>(a, a + 3));
  // Just the length of the empty block is checked; its pointer may be null, which delete[]
  // accepts.
  EXPECT_EQ(pcb[1], 0u);
  EXPECT_EQ(std::vector<BYTE>(ppb[2], ppb[2] + pcb[2]), std::vector<BYTE>(b, b + 1));
  for (DWORD i = 0; i < n; i++)
    delete[] ppb[i];
  delete[] ppb;
  delete[] pcb;

  RefHolder<IRPCArray> none, noEntries, entries;
  ASSERT_TRUE(WriteByteArrayList(&message, 0, nullptr, nullptr, none.out()));
  EXPECT_EQ(ArrayText(message, none.get()), "[]");
  ASSERT_TRUE(WriteMultiString(&message, "\0\0", noEntries.out()));
  EXPECT_EQ(ArrayText(message, noEntries.get()), "[]");
  // Byte 0xC0 is U+0410 in Windows-1251. The empty entry after it ends the list.
  ASSERT_TRUE(WriteMultiString(&message, "one\0\xC0\0\0", entries.out()));
  EXPECT_EQ(ArrayText(message, entries.get()), "[\"one\",\"\\u0410\"]");

  StringList list;
  ASSERT_TRUE(list.AddItem("x"));
  // The same letter U+0410 as two UTF-8 bytes: with code page 65001 they must become one
  // character, not two.
  ASSERT_TRUE(list.AddItem("\xD0\x90"));
  RefHolder<IRPCItem> utf8, empty;
  ASSERT_TRUE(message.CreateItem(utf8.out()));
  ASSERT_TRUE(WriteStringList(&message, &list, utf8.get(), 65001));
  EXPECT_EQ(ItemText(utf8.get()), "[\"x\",\"\\u0410\"]");
  ASSERT_TRUE(message.CreateItem(empty.out()));
  ASSERT_TRUE(WriteStringList(&message, nullptr, empty.get(), 1251));
  EXPECT_EQ(ItemText(empty.get()), "[]");
}

}  // namespace
