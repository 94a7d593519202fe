// The adapter's own records: their exact layout, names at the length limit,
// the strict and the lenient readers, ranges that pass the record's end by
// one byte or wrap a 32-bit sum, and the sign of the named record's values.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "formats/messages/OwnRecords.h"
#include "formats/testing/RecordTestSupport.h"
#include "formats/messages/RegistrationRecords.h"
#include "formats/SPKIFormats.h"

namespace {

using Bytes = std::vector<uint8_t>;

using recordtest::AsBlob;
using recordtest::SetU32;
using recordtest::U32;

// Records are written through the adapter, compared with their expected bytes, and read back or
// damaged in one place and read again. The fixture's short writers each return the record as a
// vector and free the adapter's blob at once, so a test can change the bytes freely and wrap them
// in a borrowed blob for the readers. One shared helper picks the reader by kind and also checks
// that a refused record leaves no blob behind. Offsets in the expectations are byte positions in
// the record, and the expected sizes are the fixed header plus the parts.
class OwnRecords : public ::testing::Test {
 protected:
  SPKIFormats f{nullptr, nullptr, nullptr};

  // The blob comes by reference, so the write call in the first argument fills it before this body
  // runs. A failed write is reported but does not stop the test: an empty blob then gives an empty
  // vector.
  Bytes Take(BOOL ok, Blob& b) {
    EXPECT_TRUE(ok);
    Bytes out(b.data, b.data + b.length);
    f.FreeBlob(&b);
    return out;
  }
  Bytes Tagged(uint32_t type, const BYTE* id, const char* name, uint32_t value, const Bytes* data) {
    // A null data pointer reaches the writer as a null blob, which keeps the absent block apart
    // from a block of length 0.
    Blob d = data ? AsBlob(*data) : Blob{0, nullptr};
    Blob out = {0, nullptr};
    return Take(f.WriteTaggedDataRecord(type, id, name, value, data ? &d : nullptr, &out), out);
  }
  Bytes Named(int32_t first, int32_t second, const char* name, const Bytes* data) {
    Blob d = data ? AsBlob(*data) : Blob{0, nullptr};
    Blob out = {0, nullptr};
    return Take(f.WriteNamedDataRecord(first, second, name, data ? &d : nullptr, &out), out);
  }
  Bytes Identified(uint32_t value, const char* name, const Bytes& first, const Bytes& second) {
    Blob a = AsBlob(first), b = AsBlob(second);
    Blob out = {0, nullptr};
    return Take(f.WriteIdentifiedDataRecord(value, name, nullptr, &a, &b, &out), out);
  }
  Bytes Small(uint32_t value, const Bytes& data) {
    Blob d = AsBlob(data);
    Blob out = {0, nullptr};
    return Take(f.WriteSmallHeaderRecordU32(value, &d, &out), out);
  }
  // Whether the reader of `kind` accepts the record; every blob it gives is freed.
  bool Reads(ovrec::RecordKind kind, const Bytes& record) {
    Blob in = AsBlob(record), a = {0, nullptr}, b = {0, nullptr};
    // The readers get no buffer size, so this holds the longest name, 1024 characters, and its
    // zero.
    std::string name(1025, '\0');
    char text[14];
    BOOL ok = FALSE;
    switch (kind) {
      case ovrec::RecordKind::Tagged: ok = f.ReadTaggedDataRecord(&in, nullptr, nullptr, &name[0], nullptr, &a); break;
      case ovrec::RecordKind::Named: ok = f.ReadNamedDataRecord(&in, nullptr, nullptr, &name[0], &a); break;
      case ovrec::RecordKind::Identified:
        ok = f.ReadIdentifiedDataRecord(&in, nullptr, &name[0], nullptr, &a, &b);
        break;
      case ovrec::RecordKind::SmallHeader: ok = f.ReadSmallHeaderRecordU32(&in, nullptr, &a); break;
      case ovrec::RecordKind::ShortText: ok = f.ReadShortTextRecord(&in, text); break;
      case ovrec::RecordKind::Value: ok = f.ReadValueRecord(&in, nullptr); break;
    }
    if (!ok) {
      // A single data pointer left set is enough to fail here, including a first block whose
      // partner could not be read.
      EXPECT_TRUE(!a.data && !b.data) << "a failed read left a blob";
    }
    f.FreeBlob(&a);
    f.FreeBlob(&b);
    return ok;
  }
};

TEST_F(OwnRecords, TaggedRecordLayoutAndReadBack) {
  Bytes empty = Tagged(7, nullptr, nullptr, 9, nullptr);
  ASSERT_EQ(empty.size(), 48u);
  EXPECT_EQ(U32(empty, 0), 1u);
  EXPECT_EQ(U32(empty, 4), 48u);
  // The length and offset words of the absent name and data must be zero, since the reader takes a
  // zero length as absent.
  for (size_t at : {28, 32, 40, 44}) EXPECT_EQ(U32(empty, at), 0u) << at;
  // The output starts with a stale blob to show that an absent block overwrites it with an empty
  // one. It points at a literal, so nothing is lost when it is replaced.
  Blob in = AsBlob(empty), data = {1, (BYTE*)"x"};
  char name[1025] = "stale";
  DWORD type = 0, value = 0;
  BYTE id[16];
  // The fill differs from the expected zeros, so they can only have come from the record.
  memset(id, 0xEE, sizeof id);
  ASSERT_TRUE(f.ReadTaggedDataRecord(&in, &type, id, name, &value, &data));
  EXPECT_EQ(type, 7u);
  EXPECT_EQ(value, 9u);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(Bytes(id, id + 16), Bytes(16, 0));
  EXPECT_EQ(data.length, 0u);
  EXPECT_EQ(data.data, nullptr);

  // Name, then data, each pair stored length first.
  const BYTE ident[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  Bytes payment = {0xDE, 0xAD, 0xBE, 0xEF};
  Bytes full = Tagged(3, ident, "abc", 0xFFFFFFFF, &payment);
  // The 48-byte header, 3 characters without a zero, and 4 bytes of data make 55.
  ASSERT_EQ(full.size(), 48u + 3 + 4);
  EXPECT_EQ(U32(full, 28), 3u);
  EXPECT_EQ(U32(full, 32), 48u);
  EXPECT_EQ(U32(full, 40), 4u);
  // The data starts where the name ends: 48 + 3 = 51.
  EXPECT_EQ(U32(full, 44), 51u);
  EXPECT_EQ(Bytes(full.begin() + 12, full.begin() + 28), Bytes(ident, ident + 16));
  in = AsBlob(full);
  ASSERT_TRUE(f.ReadTaggedDataRecord(&in, &type, id, name, &value, &data));
  EXPECT_EQ(value, 0xFFFFFFFFu);
  EXPECT_STREQ(name, "abc");
  EXPECT_EQ(Bytes(id, id + 16), Bytes(ident, ident + 16));
  EXPECT_EQ(Take(TRUE, data), payment);

  // Data without a name follows the header directly.
  Bytes unnamed = Tagged(3, nullptr, nullptr, 0, &payment);
  EXPECT_EQ(U32(unnamed, 32), 0u);
  // With no name to step over, the data offset is the header size itself.
  EXPECT_EQ(U32(unnamed, 44), 48u);
}

TEST_F(OwnRecords, NamedRecordStoresOffsetsFirstAndSignedValues) {
  Bytes data = {5, 6};
  // The lowest 32-bit value is written as a subtraction because 2147483648 does not fit an int
  // literal.
  Bytes r = Named(-1, -2147483647 - 1, "n", &data);
  ASSERT_EQ(r.size(), 32u + 1 + 2);
  EXPECT_EQ(U32(r, 16), 32u);
  EXPECT_EQ(U32(r, 20), 1u);
  // The name takes one byte after the 32-byte header, which puts the data at 33.
  EXPECT_EQ(U32(r, 24), 33u);
  EXPECT_EQ(U32(r, 28), 2u);
  Blob in = AsBlob(r), out = {0, nullptr};
  LONGLONG first = 0, second = 0;
  char name[1025];
  ASSERT_TRUE(f.ReadNamedDataRecord(&in, &first, &second, name, &out));
  // Read into 64 bits, the stored 0xFFFFFFFF must come back as -1 and not as 4294967295.
  EXPECT_EQ(first, -1);
  EXPECT_EQ(second, -2147483647LL - 1);
  EXPECT_EQ(Take(TRUE, out), data);
}

TEST_F(OwnRecords, IdentifiedAndSmallHeaderRecordsRoundTrip) {
  Bytes one = {1}, two = {2, 2};
  Bytes r = Identified(42, "id", one, two);
  // Header 52, name 2, then blocks of 1 and 2 bytes make 57; the parts therefore start at 52, 54
  // and 55.
  ASSERT_EQ(r.size(), 52u + 2 + 1 + 2);
  EXPECT_EQ(U32(r, 12), 52u);
  EXPECT_EQ(U32(r, 36), 54u);
  EXPECT_EQ(U32(r, 44), 55u);
  Blob in = AsBlob(r), a = {0, nullptr}, b = {0, nullptr};
  uint32_t value = 0;
  char name[1025];
  ASSERT_TRUE(f.ReadIdentifiedDataRecord(&in, &value, name, nullptr, &a, &b));
  EXPECT_EQ(value, 42u);
  EXPECT_STREQ(name, "id");
  EXPECT_EQ(Take(TRUE, a), one);
  EXPECT_EQ(Take(TRUE, b), two);

  Bytes token = {9, 8, 7};
  Bytes s = Small(0x80000001u, token);
  ASSERT_EQ(s.size(), 23u);
  EXPECT_EQ(U32(s, 12), 20u);
  in = AsBlob(s);
  DWORD wide = 0;
  ASSERT_TRUE(f.ReadSmallHeaderRecord(&in, &wide, &a));
  // The top bit is set to show that this value is unsigned: it must not be sign-extended in a
  // wider DWORD.
  EXPECT_EQ(wide, 0x80000001u);
  EXPECT_EQ(Take(TRUE, a), token);
  // The record keeps 32 bits: a wider value is refused, not cut.
  Blob out = {0, nullptr};
  EXPECT_FALSE(f.WriteSmallHeaderRecord((DWORD)0x100000000ULL, nullptr, &out));
  EXPECT_EQ(out.data, nullptr);

  // Both names of the writer must give the same eight bytes, and both names of the reader must
  // accept them.
  for (auto write : {&SPKIFormats::WriteValueRecord, &SPKIFormats::WriteValueRecord2}) {
    Bytes v = Take((f.*write)(0xA5A5, &out), out);
    EXPECT_EQ(v, (Bytes{1, 0, 0, 0, 0xA5, 0xA5, 0, 0}));
    in = AsBlob(v);
    uint32_t got = 0, got2 = 0;
    EXPECT_TRUE(f.ReadValueRecord(&in, &got));
    EXPECT_TRUE(f.ReadValueRecord2(&in, &got2));
    EXPECT_EQ(got, 0xA5A5u);
    EXPECT_EQ(got2, 0xA5A5u);
  }
}

TEST_F(OwnRecords, NamesUpTo1024Characters) {
  std::string longest(1024, 'n'), tooLong(1025, 'n');
  Blob out = {0, nullptr};
  Bytes data = {1};
  Blob d = AsBlob(data);
  struct Writer {
    const char* what;
    ovrec::RecordKind kind;
    std::function<BOOL(const char*, Blob*)> write;
  } writers[] = {
      {"tagged", ovrec::RecordKind::Tagged,
       [&](const char* n, Blob* o) { return f.WriteTaggedDataRecord(1, nullptr, n, 2, &d, o); }},
      {"named", ovrec::RecordKind::Named, [&](const char* n, Blob* o) { return f.WriteNamedDataRecord(1, 2, n, &d, o); }},
      {"identified", ovrec::RecordKind::Identified,
       [&](const char* n, Blob* o) { return f.WriteIdentifiedDataRecord(1, n, nullptr, &d, &d, o); }},
  };
  for (const auto& w : writers) {
    Bytes r = Take(w.write(longest.c_str(), &out), out);
    EXPECT_TRUE(Reads(w.kind, r)) << w.what;
    EXPECT_FALSE(w.write(tooLong.c_str(), &out)) << w.what;
    // The blob was emptied by Take after the good write, so a null pointer here shows that the
    // refused write stored nothing.
    EXPECT_EQ(out.data, nullptr) << w.what;
  }
}

// Records that differ from a good one in one field, for each reader.
TEST_F(OwnRecords, ReadersRefuseAndAcceptByTheirRules) {
  using K = ovrec::RecordKind;
  Bytes data = {1, 2, 3};
  // With a two-character name and three data bytes this record is 53 bytes long: name at 48, data
  // at 50. A data length of 4 would end at 54.
  const Bytes tagged = Tagged(1, nullptr, "ab", 2, &data);
  // This one is 37 bytes, name at 32 and data at 34, so a name length of 6 ends at 38, one byte
  // too far.
  const Bytes named = Named(1, 2, "ab", &data);
  // This one is 60 bytes, the blocks at 54 and 57, so a header size of 60 still lies within the
  // record.
  const Bytes identified = Identified(1, "ab", data, data);
  // This one is 23 bytes with its data at 20; cutting 4 leaves 19, one less than the header.
  const Bytes small = Small(1, data);
  Blob out = {0, nullptr};
  const Bytes text = Take(f.WriteShortTextRecord("text", &out), out);
  const Bytes value = Take(f.WriteValueRecord(5, &out), out);
  struct Row {
    const char* what;
    K kind;
    Bytes base;
    size_t at;  // the word to change, or SIZE_MAX for none
    uint32_t word;
    // The row with a name of 1025 adds 1025 bytes so that the name lies inside the record and only
    // the length limit can refuse it.
    long cut;  // bytes taken off the end (negative: added)
    bool reads;
  } rows[] = {
      {"tagged as written", K::Tagged, tagged, SIZE_MAX, 0, 0, true},
      {"tagged version 2", K::Tagged, tagged, 0, 2, 0, false},
      {"tagged header 52", K::Tagged, tagged, 4, 52, 0, false},
      {"tagged data one past the end", K::Tagged, tagged, 40, 4, 0, false},
      {"tagged data offset wraps", K::Tagged, tagged, 44, 0xFFFFFFFF, 0, false},
      {"tagged name of 1025", K::Tagged, tagged, 28, 1025, -1025, false},
      {"tagged shorter than its header", K::Tagged, tagged, SIZE_MAX, 0, (long)tagged.size() - 47, false},
      {"named version 2", K::Named, named, 0, 2, 0, false},
      {"named header 52", K::Named, named, 4, 52, 0, false},
      {"named data one past the end", K::Named, named, 28, 4, 0, false},
      {"named name one past the end", K::Named, named, 20, 6, 0, false},
      {"identified version 2, header 60", K::Identified, identified, 0, 2, 0, true},
      {"identified header 60", K::Identified, identified, 4, 60, 0, true},
      {"identified version 0", K::Identified, identified, 0, 0, 0, false},
      {"identified header 51", K::Identified, identified, 4, 51, 0, false},
      {"identified second data one past the end", K::Identified, identified, 48, 4, 0, false},
      {"identified first data wraps", K::Identified, identified, 36, 0xFFFFFFFE, 0, false},
      {"small header version 9", K::SmallHeader, small, 0, 9, 0, true},
      {"small header data one past the end", K::SmallHeader, small, 16, 4, 0, false},
      {"small header of 19 bytes", K::SmallHeader, small, 16, 0, 4, false},
      {"short text as written", K::ShortText, text, SIZE_MAX, 0, 0, true},
      {"short text of 17 bytes", K::ShortText, text, SIZE_MAX, 0, 1, false},
      {"value version 0", K::Value, value, 0, 0, 0, false},
      {"value of 7 bytes", K::Value, value, SIZE_MAX, 0, 1, false},
  };
  for (const Row& row : rows) {
    Bytes r = row.base;
    // The word is changed before the resize, while its offset is still certain to lie inside the
    // record.
    if (row.at != SIZE_MAX) SetU32(r, row.at, row.word);
    if (row.cut >= 0)
      r.resize(r.size() - (size_t)row.cut);
    else
      r.resize(r.size() + (size_t)-row.cut, 'x');
    EXPECT_EQ(Reads(row.kind, r), row.reads) << row.what;
  }
}

TEST_F(OwnRecords, ShortTextOfThirteenCharactersAndItsZero) {
  Blob out = {0, nullptr};
  Bytes r = Take(f.WriteShortTextRecord("1234567890123", &out), out);
  ASSERT_EQ(r.size(), 18u);
  // The text field runs from byte 4 to byte 17, so thirteen characters leave exactly the last byte
  // for the zero.
  EXPECT_EQ(r[17], 0);
  char text[14];
  Blob in = AsBlob(r);
  ASSERT_TRUE(f.ReadShortTextRecord(&in, text));
  EXPECT_STREQ(text, "1234567890123");
  EXPECT_FALSE(f.WriteShortTextRecord("12345678901234", &out));
  EXPECT_EQ(out.data, nullptr);
  // A text field without its zero.
  memset(&r[4], 'z', 14);
  in = AsBlob(r);
  // All 14 bytes are now filled, and the reader must refuse the record instead of searching past
  // the field for a zero.
  EXPECT_FALSE(f.ReadShortTextRecord(&in, text));
}

}  // namespace
