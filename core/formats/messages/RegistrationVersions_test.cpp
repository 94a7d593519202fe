// ov: own unit (file-local names shared with other files)
// The version rules of the parameters record and of the registration data
// record: the smallest version a parameters record needs, its leave-out
// mask and newer fields, and the readers and the raising of a registration
// data record, with records too short or with a header past their end.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/testing/RecordTestSupport.h"
#include "formats/messages/RegistrationRecords.h"
#include "formats/SPKIFormats.h"

namespace {

using Bytes = std::vector<uint8_t>;

using recordtest::AsBlob;
using recordtest::SetU32;
using recordtest::U32;

// Exercises the version rules through the SPKIFormats methods, on records built byte by byte in
// memory. Parameters records are zeroed 2827-byte buffers with single fields filled in.
// Registration data records come from a builder that writes a header, appends parts behind it and
// points the header's pairs at them. Tests then damage single words or cut the bytes to reach one
// refusal at a time, or raise a record and compare its words and parts with the source.
constexpr size_t kParamsSize = 2827, kParamsVersion = 1830, kMask = 2823;
constexpr size_t kCommonName = 4, kNBU = 1166, kSPFM = 1173, kLocality = 69;

// A registration data record: the header of `version` (or `header` bytes)
// and parts appended behind it.
struct Record {
  Bytes bytes;
  // The header size is taken as given and not matched to the version, so a test can also build a
  // header that the readers refuse.
  Record(uint32_t version, uint32_t header) : bytes(header, 0) {
    SetU32(bytes, 0, version);
    SetU32(bytes, 4, header);
  }
  // Appends `part` and points the pair at `place` to it.
  Record& Part(size_t place, const Bytes& part) {
    // The offset is the size before the insert, so this pair must be written first. In a 208-byte
    // header the first part gets offset 208, and after 1830 bytes the next gets 2038.
    SetU32(bytes, place, (uint32_t)bytes.size());
    SetU32(bytes, place + 4, (uint32_t)part.size());
    bytes.insert(bytes.end(), part.begin(), part.end());
    return *this;
  }
  Record& Word(size_t at, uint32_t v) {
    SetU32(bytes, at, v);
    return *this;
  }
  // Follows the pair without bounds checks, so it suits only records whose pair is known to lie
  // inside the bytes.
  Bytes PartAt(size_t place) const {
    return Bytes(bytes.begin() + U32(bytes, place), bytes.begin() + U32(bytes, place) + U32(bytes, place + 4));
  }
};

// Keeps the ending zero as part of the length, because the readers refuse a text whose last
// counted byte is not zero.
Bytes Text(const char* t) { return Bytes(t, t + strlen(t) + 1); }

class RegistrationVersions : public ::testing::Test {
 protected:
  SPKIFormats f{nullptr, nullptr, nullptr};
  Bytes Params() { return Bytes(kParamsSize, 0); }
  DWORD MinimumVersion(const Bytes& p) {
    DWORD v = 0;
    EXPECT_TRUE(f.GetOrvelParamsMinimumVersion(p.data(), &v));
    return v;
  }
  // An empty result means refusal; it cannot be confused with a raised record, which has at least
  // its header. The bytes are copied out before the blob is freed.
  Bytes Raise(DWORD minimum, const Bytes& record) {
    Blob in = AsBlob(record), out = {0, nullptr};
    if (!f.RaiseRegistrationDataVersion(minimum, &in, &out)) return Bytes();
    Bytes b(out.data, out.data + out.length);
    f.FreeBlob(&out);
    return b;
  }
};

// The newest filled field decides, as the rule looks from version 7 downwards. The record's own
// version word only counts as zero or not: a 3 there with nothing newer still gives 2.
TEST_F(RegistrationVersions, SmallestParamsVersionByContent) {
  struct Row {
    const char* what;
    size_t at;
    bool word;  // a u32 set to 3, else a text's first character
    DWORD version;
  } rows[] = {
      {"only the common name", kCommonName, false, 1},
      {"Version 3 and nothing newer", kParamsVersion, true, 2},
      {"a version-2 text", 1867, false, 2},
      {"the version-2 flag", 1933, true, 2},
      {"the version-3 text", 1937, false, 3},
      {"the version-4 text", 2194, false, 4},
      {"the version-5 text", 2197, false, 5},
      {"the last version-6 text", 2438, false, 6},
      {"the leave-out mask", kMask, true, 7},
  };
  for (const Row& row : rows) {
    Bytes p = Params();
    p[kCommonName] = 'C';
    if (row.word)
      SetU32(p, row.at, 3);
    else
      p[row.at] = 'x';
    EXPECT_EQ(MinimumVersion(p), row.version) << row.what;
  }
  EXPECT_FALSE(f.GetOrvelParamsMinimumVersion(Params().data(), nullptr));
}

TEST_F(RegistrationVersions, LeaveOutMaskEmptiesOnlyItsFields) {
  Bytes p = Params();
  for (size_t at : {kLocality, kNBU, kSPFM, kCommonName}) p[at] = 'v';
  // Bit 13 alone is set. The field at 1166 lies just 7 bytes before the one at 1173, so its
  // survival shows that the clearing does not reach backwards.
  SetU32(p, kMask, 1u << 13);
  SetU32(p, kParamsVersion, 6);
  Bytes before = p;
  EXPECT_TRUE(f.ApplyOrvelParamsLeaveOutMask(p.data()));
  EXPECT_EQ(p, before) << "a version-6 record has no mask";
  SetU32(p, kParamsVersion, 7);
  EXPECT_TRUE(f.ApplyOrvelParamsLeaveOutMask(p.data()));
  EXPECT_EQ(p[kSPFM], 0) << "bit 13 is SPFMCode";
  EXPECT_EQ(p[kNBU], 'v');
  EXPECT_EQ(p[kLocality], 'v');
  EXPECT_EQ(p[kCommonName], 'v');
}

TEST_F(RegistrationVersions, NewFieldsTravelFromVersion6On) {
  Bytes source = Params(), target = Params();
  memcpy(&source[2212], "six-a", 6);
  memcpy(&source[2438], "six-c", 6);
  // The mask is filled from the start, so its absence from the target after the version-6 copy is
  // due to the version word and not to an empty source.
  SetU32(source, kMask, 0x5);
  SetU32(target, kParamsVersion, 2);
  SetU32(source, kParamsVersion, 5);
  EXPECT_TRUE(f.CopyOrvelParamsNewFields(target.data(), source.data()));
  EXPECT_EQ(target[2212], 0) << "a version-5 source carries nothing";
  SetU32(source, kParamsVersion, 6);
  EXPECT_TRUE(f.CopyOrvelParamsNewFields(target.data(), source.data()));
  EXPECT_STREQ((const char*)&target[2212], "six-a");
  EXPECT_STREQ((const char*)&target[2438], "six-c");
  // The copy lifts the target's version word from 2 to 6, since otherwise its readers would not
  // look for the new texts.
  EXPECT_EQ(U32(target, kParamsVersion), 6u);
  EXPECT_EQ(U32(target, kMask), 0u);
  SetU32(source, kParamsVersion, 7);
  EXPECT_TRUE(f.CopyOrvelParamsNewFields(target.data(), source.data()));
  EXPECT_EQ(U32(target, kMask), 0x5u);
  EXPECT_EQ(U32(target, kParamsVersion), 7u);
}

TEST_F(RegistrationVersions, HeaderSizesOfTheSevenVersions) {
  const DWORD sizes[] = {180, 184, 208, 216, 224, 248, 280};
  for (DWORD v = 1; v <= 7; ++v) {
    DWORD size = 0;
    EXPECT_TRUE(f.GetRegistrationDataHeaderSize(v, &size));
    EXPECT_EQ(size, sizes[v - 1]) << v;
  }
  DWORD size = 0;
  EXPECT_FALSE(f.GetRegistrationDataHeaderSize(0, &size));
  EXPECT_FALSE(f.GetRegistrationDataHeaderSize(8, &size));
  // Has 7 in its low 32 bits: where DWORD is wider than that, it must not be cut down to a valid
  // version.
  EXPECT_FALSE(f.GetRegistrationDataHeaderSize((DWORD)0x100000007ULL, &size));
}

TEST_F(RegistrationVersions, RaisingVersion3To5MovesEveryPart) {
  Record r(3, 208);
  r.Part(8, Bytes(1830, 'p')).Part(96, Text("crl")).Part(160, Bytes{0x30, 0x01}).Part(200, Bytes{0x30, 0x02});
  // The currency at 176 is filled while the limit word at 168 stays 0, which sets up the case
  // where the currency is dropped.
  r.Word(16, 0x11111111).Word(80, 4).Word(172, 99).Word(176, 0xCC).Word(180, 1);
  Bytes raised = Raise(5, r.bytes);
  // The header grows from 208 to 224 bytes, so the record and each part's offset grow by 16.
  ASSERT_EQ(raised.size(), r.bytes.size() + 16);
  EXPECT_EQ(U32(raised, 0), 5u);
  EXPECT_EQ(U32(raised, 4), 224u);
  // Built only to reuse PartAt; its bytes are replaced by the raised record.
  Record back(5, 224);
  back.bytes = raised;
  for (size_t place : {8, 96, 160, 200}) {
    EXPECT_EQ(U32(raised, place), U32(r.bytes, place) + 16) << place;
    EXPECT_EQ(back.PartAt(place), r.PartAt(place)) << place;
  }
  EXPECT_EQ(U32(raised, 16), 0x11111111u);
  EXPECT_EQ(U32(raised, 80), 4u);
  EXPECT_EQ(U32(raised, 172), 99u);
  EXPECT_EQ(U32(raised, 176), 0u) << "the currency goes only with the limit";
  EXPECT_EQ(U32(raised, 180), 1u);
  EXPECT_EQ(U32(raised, 216), 17u) << "the tenth pair is present";
  EXPECT_EQ(U32(raised, 220), 17u) << "the third version-3 pair is present";
  Blob in = AsBlob(raised);
  EXPECT_TRUE(f.IsValidRegistrationData(&in));

  // Without those requests the codes stay 0; a lower minimum keeps the version.
  Record plain(3, 208);
  plain.Part(8, Bytes(1937, 'p')).Word(168, 1).Word(176, 0xCC);
  raised = Raise(5, plain.bytes);
  EXPECT_EQ(U32(raised, 216), 0u);
  EXPECT_EQ(U32(raised, 220), 0u);
  EXPECT_EQ(U32(raised, 176), 0xCCu);
  // The target is the higher of 3 and 1, so the header size stays 208, no part moves and the
  // result equals the input byte for byte.
  EXPECT_EQ(Raise(1, plain.bytes), plain.bytes);
}

TEST_F(RegistrationVersions, RaisingVersion1MarksTheAgreementWord) {
  Record r(1, 180);
  r.Part(144, Bytes{0x30, 0x00});
  Bytes raised = Raise(2, r.bytes);
  ASSERT_EQ(raised.size(), r.bytes.size() + 4);
  // Version 1 ends at 180 and has no such word; the raise sets it to 1 itself. The part that began
  // at 180 now begins at 184.
  EXPECT_EQ(U32(raised, 180), 1u);
  EXPECT_EQ(U32(raised, 144), 184u);
  EXPECT_TRUE(Raise(8, r.bytes).empty());
}

// Each bad record breaks one header rule: 179 bytes is below the minimum of 180, a 240-byte header
// is short of version 6's 248, a 280-byte header passes the end of 200 bytes, and version 8 is
// unknown.
TEST_F(RegistrationVersions, EveryReaderRefusesABadHeader) {
  Record good(7, 280);
  good.Part(8, Bytes(2827, 'p')).Part(208, Text("four")).Part(240, Text("qc"));
  good.Word(224, 1).Word(228, 2).Word(232, 3).Word(236, 4);
  Bytes cut = good.bytes;
  cut.resize(179);
  Bytes header240 = good.bytes;
  SetU32(header240, 0, 6);
  SetU32(header240, 4, 240);
  // A header that ends past the record: the readers would read past it.
  Bytes headerPastEnd = good.bytes;
  headerPastEnd.resize(200);
  Bytes version8 = good.bytes;
  SetU32(version8, 0, 8);
  for (const Bytes* bad : {&cut, &header240, &headerPastEnd, &version8}) {
    Blob in = AsBlob(*bad), out = {0, nullptr};
    LPCSTR text = nullptr;
    BOOL flag = FALSE;
    EXPECT_FALSE(f.GetRegistrationDataText4(&in, &text));
    EXPECT_FALSE(f.GetRegistrationDataVersion6Values(&in, &flag, nullptr, &text));
    EXPECT_FALSE(f.IsValidRegistrationData(&in));
    EXPECT_FALSE(f.RaiseRegistrationDataVersion(7, &in, &out));
    // A refused raise must leave the output blob as it was, so the caller has nothing to free.
    EXPECT_EQ(out.data, nullptr);
  }

  Blob in = AsBlob(good.bytes);
  LPCSTR text = nullptr;
  ASSERT_TRUE(f.GetRegistrationDataText4(&in, &text));
  EXPECT_STREQ(text, "four");
  BOOL flag = FALSE;
  DWORD values[3] = {0, 0, 0};
  ASSERT_TRUE(f.GetRegistrationDataVersion6Values(&in, &flag, values, &text));
  EXPECT_TRUE(flag);
  EXPECT_EQ(values[0], 2u);
  EXPECT_EQ(values[2], 4u);
  EXPECT_STREQ(text, "qc");
  EXPECT_FALSE(f.GetRegistrationDataVersion6Values(&in, nullptr, values, &text)) << "the flag is required";
  EXPECT_TRUE(f.IsValidRegistrationData(&in));
}

TEST_F(RegistrationVersions, TextsAndValuesByVersion) {
  Record v3(3, 208);
  v3.Part(8, Bytes(1830, 'p'));
  Blob in = AsBlob(v3.bytes);
  LPCSTR text = nullptr;
  // Starts as TRUE so that the test sees the call write FALSE, not merely leave the variable
  // alone.
  BOOL flag = TRUE;
  EXPECT_FALSE(f.GetRegistrationDataText4(&in, &text)) << "no version-4 text before version 4";
  ASSERT_TRUE(f.GetRegistrationDataVersion6Values(&in, &flag, nullptr, nullptr));
  EXPECT_FALSE(flag);

  Record v4(4, 216);
  v4.Part(208, Bytes{'a', 'b'});
  in = AsBlob(v4.bytes);
  EXPECT_FALSE(f.GetRegistrationDataText4(&in, &text)) << "a text without its zero";

  // A version-6 text that runs past the record comes back as null.
  Record v6(6, 248);
  v6.Word(224, 1).Part(240, Text("x"));
  // The text starts at 248 in a 250-byte record, so a length of 3 ends one byte too far. The call
  // still succeeds, and only the text is lost.
  SetU32(v6.bytes, 244, 3);
  in = AsBlob(v6.bytes);
  // A non-null start value proves that null is really written.
  text = "stale";
  ASSERT_TRUE(f.GetRegistrationDataVersion6Values(&in, &flag, nullptr, &text));
  EXPECT_TRUE(flag);
  EXPECT_EQ(text, nullptr);
}

TEST_F(RegistrationVersions, ValidityNeedsAParamsRecordOfAKnownSize) {
  struct Row {
    const char* what;
    size_t length;
    bool valid;
  } rows[] = {{"version 1", 1830, true}, {"version 7", 2827, true}, {"between versions", 1831, false},
              {"absent", 0, false}};
  for (const Row& row : rows) {
    Record r(2, 184);
    // For length 0 the pair stays zero, which is how a record says that the part is absent.
    if (row.length) r.Part(8, Bytes(row.length, 'p'));
    Blob in = AsBlob(r.bytes);
    EXPECT_EQ(f.IsValidRegistrationData(&in), row.valid ? TRUE : FALSE) << row.what;
  }
  Record outside(2, 184);
  outside.Part(8, Bytes(1830, 'p'));
  // The part needs bytes 184 to 2013, and dropping the last one leaves a known length that no
  // longer fits.
  outside.bytes.pop_back();
  Blob in = AsBlob(outside.bytes);
  EXPECT_FALSE(f.IsValidRegistrationData(&in));
}

TEST_F(RegistrationVersions, RaisingRefusesPartsInsideTheHeader) {
  // Moved with the header, such a part would overwrite the new header's fields.
  Record r(2, 184);
  r.Part(8, Bytes(1830, 'p'));
  // This pair claims bytes 100 to 107, inside the 184-byte header. The size function returns 0 for
  // it, so nothing is allocated or written.
  SetU32(r.bytes, 96, 100);
  SetU32(r.bytes, 100, 8);
  Blob in = AsBlob(r.bytes), out = {0, nullptr};
  EXPECT_FALSE(f.RaiseRegistrationDataVersion(7, &in, &out));
  EXPECT_EQ(out.data, nullptr);
}

}  // namespace
