/*
 * Checks reading and writing of DER and BER from both directions. One table runs whole encodings
 * through ValidateSingle under each rule set, while the other tests build bytes with the Encode
 * functions and then validate them, read them back or compare them with expected hex. Expected
 * bytes are written as hex text and turned into buffers by FromHex. A Reader works over a buffer
 * that the test keeps alive, and the tests share nothing but the constant table, so they can run
 * in any order.
 */
#include "der/Der.h"

#include <gtest/gtest.h>

#include "VectorFile.h"

using namespace asn::der;
using ovtest::FromHex;

namespace {

// One encoding with its verdict in each mode. A row accepted under DER is also accepted under BER,
// and a false/true pair marks a form that BER alone permits, such as 30 81 03 for a length that
// fits in one octet. The name appears only in failure messages.
struct Row {
  const char* name;
  const char* hex;
  bool derOk;
  bool berOk;
};

// Whole encodings checked with ValidateSingle in both modes.
const Row kRows[] = {
    {"empty sequence", "3000", true, true},
    {"nested sequence", "30053003020101", true, true},
    {"truncated content", "300502010102", false, false},
    {"truncated header", "30", false, false},
    {"length beyond input", "3081ff0000", false, false},
    {"long form for short length", "30810302010a", false, true},
    {"length with leading zero", "3082000302010a", false, true},
    {"five length octets", "30850000000003020101", false, false},
    {"length 0xff", "30ff", false, false},
    {"trailing byte", "300000", false, false},
    {"trailing element", "30000500", false, false},
    {"indefinite sequence", "30800201010000", false, true},
    {"indefinite without end", "308002010100", false, false},
    {"indefinite primitive", "04800000", false, false},
    {"nested indefinite", "3080308002010100000000", false, true},
    {"constructed octet string", "2406040161040162", false, true},
    {"end-of-contents as element", "0000", false, false},
    {"high tag padded", "bf80010100", false, false},
    {"high tag for small number", "9f0100", false, false},
    {"high tag", "9f1f0100", true, true},
    {"boolean true", "0101ff", true, true},
    {"boolean not canonical", "010101", false, true},
    {"boolean two bytes", "0102ffff", false, false},
    {"integer zero", "020100", true, true},
    {"integer empty", "0200", false, false},
    {"integer padded zero", "02020001", false, false},
    {"integer padded ff", "0202ff80", false, false},
    {"integer needed zero", "02020080", true, true},
    {"null with content", "050100", false, false},
    {"oid", "06032a0304", true, true},
    {"oid padded arc", "06032a8001", false, false},
    {"oid unfinished", "06022a83", false, false},
    {"oid empty", "0600", false, false},
    {"bit string", "03020780", true, true},
    {"bit string unused 8", "03020800", false, false},
    {"bit string unused bits set", "030207ff", false, true},
    {"bit string empty with unused", "030101", false, false},
    {"utc time", "170d3234303133313132303030305a", true, true},
    {"utc time without Z", "170d323430313331313230303030", false, false},
    {"utc time bad month", "170d3234313333313132303030305a", false, false},
    {"utc time 30 February", "170d3234303233303132303030305a", false, false},
    {"generalized time fraction", "181132303234303133313132303030302e355a", true, true},
    {"generalized time fraction trailing zero", "181232303234303133313132303030302e35305a", false, false},
    {"constructed utc time", "3700", false, false},
    {"primitive sequence", "1000", false, false},
};

TEST(Der, ValidateTable) {
  for (const Row& r : kRows) {
    auto b = FromHex(r.hex);
    // EXPECT rather than ASSERT lets the loop go on, so one wrong verdict does not hide the rows
    // after it.
    EXPECT_EQ(ValidateSingle(b.data(), b.size(), Rules::DER), r.derOk) << r.name << " (DER)";
    EXPECT_EQ(ValidateSingle(b.data(), b.size(), Rules::BER), r.berOk) << r.name << " (BER)";
  }
}

TEST(Der, DeepNestingRefused) {
  for (bool indefinite : {false, true}) {
    // The depths lie on both sides of kMaxDepth, and 5000 shows that far deeper input is refused
    // as well instead of exhausting the stack.
    for (int depth : {kMaxDepth - 1, kMaxDepth + 1, 5000}) {
      Bytes b;
      if (indefinite) {
        // All openings come before all closings, so depth 2 gives 30 80 30 80 00 00 00 00.
        for (int i = 0; i < depth; ++i) b.insert(b.end(), {0x30, 0x80});
        for (int i = 0; i < depth; ++i) b.insert(b.end(), {0x00, 0x00});
      } else {
        // The empty sequence is already level one, which is why the wrapping loop starts at 1:
        // depth 3 grows from 30 00 to 30 02 30 00 to 30 04 30 02 30 00.
        b = Encode(SequenceTag(), nullptr, 0);
        for (int i = 1; i < depth; ++i) b = Encode(SequenceTag(), b);
      }
      // Indefinite lengths exist only in BER. Under DER they would be refused for their form, and
      // the depth limit would go untested.
      bool ok = ValidateSingle(b.data(), b.size(), indefinite ? Rules::BER : Rules::DER);
      EXPECT_EQ(ok, depth < kMaxDepth) << "depth " << depth << (indefinite ? " indefinite" : "");
    }
  }
}

TEST(Der, OidRoundTrip) {
  // The first two arcs share one value, 40 times the first plus the second, and only root 2 may
  // have a second arc above 39. So 2.999 becomes 1079, written in base 128 as 88 37. The last
  // entry carries the largest signed 64-bit value as an arc.
  const char* oids[] = {"1.2.804.2.1.1.1.1.3.1.1", "2.5.4.3", "1.2.840.113549.1.1.11", "2.999.1", "0.39",
                        "1.3.6.1.4.1.19398.1.1.8.1", "2.25.9223372036854775807"};
  for (const char* o : oids) {
    Bytes c;
    ASSERT_TRUE(EncodeOid(o, c)) << o;
    std::string back;
    ASSERT_TRUE(DecodeOid(c.data(), c.size(), back)) << o;
    EXPECT_EQ(back, o);
  }
  // In order: no arcs, a single arc, a root above 2, a second arc above 39 under root 1, an empty
  // arc inside and at the end, a leading zero, and a character that is no digit.
  const char* bad[] = {"", "1", "3.1", "1.40", "1..2", "1.2.", "01.2", "1.a"};
  for (const char* o : bad) {
    Bytes c;
    EXPECT_FALSE(EncodeOid(o, c)) << o;
  }
}

TEST(Der, IntegerEncodings) {
  // Each value takes the fewest two's complement octets that keep its sign. 128 needs a zero octet
  // in front because 80 alone reads as -128, and -129 needs ff 7f because 7f alone reads as 127.
  struct {
    int64_t v;
    const char* hex;
  } rows[] = {{0, "020100"}, {127, "02017f"}, {128, "02020080"}, {-1, "0201ff"}, {-128, "020180"},
              {-129, "0202ff7f"}, {256, "02020100"}, {INT64_MAX, "02087fffffffffffffff"}};
  for (auto& r : rows) {
    EXPECT_EQ(EncodeInteger(r.v), FromHex(r.hex)) << r.v;
    auto b = FromHex(r.hex);
    Reader rd(b.data(), b.size());
    int64_t v = 0;
    ASSERT_TRUE(rd.ReadSmallInteger(v));
    EXPECT_EQ(v, r.v);
  }
  // Leading zeros of the magnitude are dropped, then one is put back because the top bit of 80
  // would make the number negative: 00 00 80 01 is written with content 00 80 01.
  uint8_t mag[] = {0x00, 0x00, 0x80, 0x01};
  EXPECT_EQ(EncodeUnsignedInteger(mag, sizeof mag), FromHex("0203008001"));
}

TEST(Der, LengthForms) {
  // The sizes sit at the points where the length field grows: 127 is 7f, 128 is 81 80, 256 is 82
  // 01 00 and 65536 is 83 01 00 00.
  for (size_t n : {0u, 127u, 128u, 255u, 256u, 65535u, 65536u}) {
    Bytes content(n, 0x41);
    Bytes e = Encode(Universal(kOctetString), content);
    // Validating under DER proves that the length has its shortest form, which equal content after
    // a round trip would not show.
    ASSERT_TRUE(ValidateSingle(e.data(), e.size(), Rules::DER)) << n;
    Reader r(e.data(), e.size());
    Bytes back;
    ASSERT_TRUE(r.ReadOctetString(back));
    EXPECT_EQ(back, content);
    EXPECT_TRUE(r.AtEnd());
  }
}

TEST(Der, TimesRoundTrip) {
  // The first three rows straddle the UTCTime range: two-digit year 49 means 2049, 50 means 1950,
  // and 2050 needs GeneralizedTime. Fractions scale by position, so .5 is 500 milliseconds and .05
  // is 50.
  struct {
    const char* hex;
    int y, mo, d, h, mi, s, ms;
  } rows[] = {
      {"170d3439313233313233353935395a", 2049, 12, 31, 23, 59, 59, 0},
      {"170d3530303130313030303030305a", 1950, 1, 1, 0, 0, 0, 0},
      {"180f32303530303130313030303030305a", 2050, 1, 1, 0, 0, 0, 0},
      {"181132303234303232393132303030302e355a", 2024, 2, 29, 12, 0, 0, 500},
      {"181232303234303232393132303030302e30355a", 2024, 2, 29, 12, 0, 0, 50},
      {"181332303234303232393132303030302e3132335a", 2024, 2, 29, 12, 0, 0, 123},
  };
  for (auto& r : rows) {
    auto b = FromHex(r.hex);
    Reader rd(b.data(), b.size());
    Time t;
    ASSERT_TRUE(ReadTime(rd, t)) << r.hex;
    EXPECT_EQ(t.year, r.y);
    EXPECT_EQ(t.month, r.mo);
    EXPECT_EQ(t.day, r.d);
    EXPECT_EQ(t.hour, r.h);
    EXPECT_EQ(t.minute, r.mi);
    EXPECT_EQ(t.second, r.s);
    EXPECT_EQ(t.millisecond, r.ms);
    // Equality with the input means the writer must arrive at the same tag and drop trailing zeros
    // of the fraction, writing 500 milliseconds as .5.
    EXPECT_EQ(EncodeTime(t), b);
  }
}

TEST(Der, BerOctetStringJoined) {
  // An indefinite constructed string with the segments 04 02 "ab" and 04 01 "c", closed by 00 00.
  auto b = FromHex("2480040261620401630000");
  Reader strict(b.data(), b.size(), Rules::DER);
  Bytes v;
  EXPECT_FALSE(strict.ReadOctetString(v));
  Reader ber(b.data(), b.size(), Rules::BER);
  ASSERT_TRUE(ber.ReadOctetString(v));
  EXPECT_EQ(std::string(v.begin(), v.end()), "abc");
  // Being at the end shows that the closing 00 00 was consumed too, not just the segments.
  EXPECT_TRUE(ber.AtEnd());
}

TEST(Der, SetOfSorted) {
  Bytes a = EncodeInteger(2), b = EncodeInteger(1), c = EncodeOctetString(Bytes{1});
  // Elements are ordered by their encoded bytes, not by the order given: 02 01 01, 02 01 02, then
  // 04 01 01, nine content octets in all.
  EXPECT_EQ(EncodeSet({a, c, b}, true), FromHex("3109020101020102040101"));
}

}  // namespace
