// The CBOR codec over JSON values: the encodings of the edge cases as
// bytes, their decoding back, and the items and inputs it refuses.

#include "documents/CBOR.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RefHolder.h"
#include "VectorFile.h"

namespace {

using ov::RefHolder;
using Bytes = std::vector<BYTE>;

// The CBOR of a JSON text, as hex; "fails" when it does not encode.
std::string EncodeJSON(const std::string& json) {
  RefHolder<IJSONValue> v;
  if (!JSONParse(json.data(), json.size(), v.out())) return "no json";
  RefHolder<IJSONMemoryBuffer> out;
  if (!CBOREncode(v.get(), out.out())) return "fails";
  return ovtest::ToLowerHex(out->GetData(), (size_t)out->GetSize());
}

// The JSON text of decoded CBOR and the bytes the item took; "fails" when
// it does not decode.
std::string DecodeHex(const std::string& hex, size_t* pLength = nullptr) {
  const Bytes b = ovtest::FromHex(hex);
  RefHolder<IJSONValue> v;
  size_t n = 0;
  if (!CBORDecodeValue(b.data(), b.size(), v.out(), &n)) return "fails";
  RefHolder<IJSONMemoryBuffer> text;
  if (!JSONWrite(v.get(), text.out(), FALSE)) return "no text";
  if (pLength) *pLength = n;
  return std::string(reinterpret_cast<const char*>(text->GetData()), (size_t)text->GetSize());
}

std::string Nested(int depth, const char* open, const char* close, const char* inner) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

struct EncodingRow {
  std::string json;
  std::string cbor;  // hex, or "fails"
};

TEST(CBOR, EncodingsOfTheEdgeCases) {
  const EncodingRow rows[] = {
      {"0", "00"},
      {"23", "17"},
      {"24", "1818"},
      {"255", "18ff"},
      {"256", "190100"},
      {"65535", "19ffff"},
      {"65536", "1a00010000"},
      {"4294967295", "1affffffff"},
      {"4294967296", "1b0000000100000000"},
      {"-1", "20"},
      {"-7", "26"},
      {"-24", "37"},
      {"-25", "3818"},
      {"-35", "3822"},
      // Beyond the signed 64-bit range the CBOR integers still hold them.
      {"1e19", "1b8ac7230489e80000"},
      {"-1e19", "3b8ac7230489e7ffff"},
      {"-18446744073709551616", "3bffffffffffffffff"},
      {"null", "f6"},
      {"true", "f5"},
      {"false", "f4"},
      {"\"123\"", "63313233"},
      {"\"\"", "60"},
      {"[null,1]", "82f601"},
      {"[]", "80"},
      {"{}", "a0"},
      {"{\"1\":-7}", "a10126"},
      {"{\"4\":\"abc\"}", "a10463616263"},
      {"{\"x1\":1}", "a1627831" "01"},
      {"{\"-7\":0}", "a12600"},
      {"{\"1\":\"issuer\",\"4\":86}", "a2016669737375657204" "1856"},
      {"{\"b\":1,\"a\":2}", "a2616201616102"},
      {"{\"18446744073709551615\":0}", "a11bffffffffffffffff00"},
      {"{\"-18446744073709551616\":0}", "a13bffffffffffffffff00"},
      // Names that are not an integer's plain decimal stay texts, so they
      // come back as they were and meet no other name in one key.
      {"{\"18446744073709551616\":0}", "a1743138343436373434303733373039353531363136" "00"},
      {"{\"-\":1}", "a1612d01"},
      {"{\"-0\":1}", "a1622d3001"},
      {"{\"007\":1}", "a16330303701"},
      {"{\"+1\":1}", "a1622b3101"},
      {"{\"0\":1,\"-0\":2}", "a20001" "622d3002"},
      // Numbers that would change on the way, and names the rule refuses.
      {"1.5", "fails"},
      {"-0.25", "fails"},
      {"1e400", "fails"},
      {"2e19", "fails"},
      {"-2e19", "fails"},
      {"{\"\":1}", "fails"},
      {"[{\"a\":1.5}]", "fails"},
  };
  for (const EncodingRow& row : rows) {
    EXPECT_EQ(EncodeJSON(row.json), row.cbor) << row.json;
  }
}

TEST(CBOR, NestingIsBoundedWritingAsReading) {
  const int limit = kCBORMaxDepth;
  EXPECT_NE(EncodeJSON(Nested(limit, "[", "]", "1")), "fails");
  EXPECT_EQ(EncodeJSON(Nested(limit + 1, "[", "]", "1")), "fails");
  EXPECT_NE(EncodeJSON(Nested(limit, "{\"a\":", "}", "1")), "fails");
  EXPECT_EQ(EncodeJSON(Nested(limit + 1, "{\"a\":", "}", "1")), "fails");
  const std::string deepest = Nested(limit, "81", "", "01");
  EXPECT_EQ(DecodeHex(deepest), Nested(limit, "[", "]", "1"));
  EXPECT_EQ(DecodeHex(Nested(limit + 1, "81", "", "01")), "fails");
  EXPECT_EQ(DecodeHex(Nested(limit + 1, "a10a", "", "01")), "fails");
  // A long run of array heads ends at the limit, not at the stack's end.
  EXPECT_EQ(DecodeHex(Nested(100000, "81", "", "01")), "fails");
}

struct DecodingRow {
  std::string cbor;
  std::string json;  // "fails" when refused
  size_t length;     // the bytes the item takes
};

TEST(CBOR, DecodingsAndRefusals) {
  const DecodingRow rows[] = {
      {"a10126", "{\"1\":-7}", 3},
      {"a10401", "{\"4\":1}", 3},
      {"a301617802617901617a", "{\"2\":\"y\",\"1\":\"z\"}", 10},  // a later equal key replaces
      {"82f601", "[null,1]", 3},
      {"82f601ff", "[null,1]", 3},
      {"1818", "24", 2},
      {"3822", "-35", 2},
      {"1b0020000000000001", "9007199254740992", 9},  // 2^53 + 1: the nearest double
      {"3b0020000000000001", "-9007199254740994", 9},  // -(2^53 + 2), held exactly
      {"1bffffffffffffffff", "1.844674407370955e+19", 9},
      {"a11bffffffffffffffff00", "{\"18446744073709551615\":0}", 11},
      {"a13bffffffffffffffff00", "{\"-18446744073709551616\":0}", 11},
      {"1800", "0", 2},  // not the shortest head, still an integer
      {"f5", "true", 1},
      {"60", "\"\"", 1},
      {"18", "fails", 0},          // the argument byte is missing
      {"1a000000", "fails", 0},    // so are argument bytes
      {"1c", "fails", 0},          // additional information 28
      {"5f", "fails", 0},          // an indefinite byte string
      {"9f01ff", "fails", 0},      // an indefinite array
      {"4101", "fails", 0},        // byte strings are the frame's
      {"c001", "fails", 0},        // tags
      {"f7", "fails", 0},          // undefined
      {"f93c00", "fails", 0},      // a half float
      {"a14101f6", "fails", 0},    // a byte-string key
      {"a1f6f6", "fails", 0},      // a null key
      {"a101", "fails", 0},        // a key without its value
      {"826101", "fails", 0},      // a text that runs past the end
      {"7a80000000", "fails", 0},  // a long text announced, none there
      {"63610062", "fails", 0},    // a text holding a NUL
      {"9bffffffffffffffff", "fails", 0},
      {"bbffffffffffffffff", "fails", 0},
      {"9a7fffffff01", "fails", 0},
      {"", "fails", 0},
  };
  for (const DecodingRow& row : rows) {
    size_t n = 0;
    EXPECT_EQ(DecodeHex(row.cbor, &n), row.json) << row.cbor;
    if (row.json != "fails") {
      EXPECT_EQ(n, row.length) << row.cbor;
    }
  }
}

TEST(CBOR, TypedReadersAndWriters) {
  Bytes b = ovtest::FromHex("3bffffffffffffffff");
  LONGLONG n = 0;
  RefHolder<IJSONString> text;
  size_t cb = 0;
  // The text of an integer beyond the signed range, but no signed value.
  EXPECT_FALSE(CBORReadInteger(b.data(), b.size(), &n, nullptr, &cb));
  ASSERT_TRUE(CBORReadInteger(b.data(), b.size(), nullptr, text.out(), &cb));
  EXPECT_STREQ(text->GetText(), "-18446744073709551616");
  b = ovtest::FromHex("3b7fffffffffffffff");
  ASSERT_TRUE(CBORReadInteger(b.data(), b.size(), &n, nullptr, &cb));
  EXPECT_EQ(n, (LONGLONG)(-9223372036854775807LL - 1));
  EXPECT_EQ(cb, 9u);

  b = ovtest::FromHex("43010203ff");
  BYTE* p = nullptr;
  size_t bytes = 0;
  ASSERT_TRUE(CBORReadByteString(b.data(), b.size(), &p, &bytes, &cb));
  EXPECT_EQ(ovtest::ToLowerHex(p, bytes), "010203");
  EXPECT_EQ(cb, 4u);
  JSONFreeMemory(p);
  b = ovtest::FromHex("5affffffff00");
  EXPECT_FALSE(CBORReadByteString(b.data(), b.size(), &p, &bytes, &cb));
  b = ovtest::FromHex("1b0000000100000000");
  DWORD small = 0;
  EXPECT_FALSE(CBORReadHead32(b.data(), b.size(), &small, &cb));

  RefHolder<IJSONMemoryBuffer> out;
  ASSERT_TRUE(JSONMemoryBuffer::Create(out.out()));
  ASSERT_TRUE(CBORWriteInteger(-9223372036854775807LL - 1, out.get()));
  ASSERT_TRUE(CBORWriteText(nullptr, FALSE, out.get()));
  ASSERT_TRUE(CBORWriteText("-35", TRUE, out.get()));
  ASSERT_TRUE(CBORWriteText("-35", FALSE, out.get()));
  EXPECT_FALSE(CBORWriteText("", TRUE, out.get()));
  ASSERT_TRUE(CBOREncodeArray(nullptr, out.get()));
  ASSERT_TRUE(CBOREncodeObject(nullptr, out.get()));
  EXPECT_EQ(ovtest::ToLowerHex(out->GetData(), (size_t)out->GetSize()), "3b7fffffffffffffff" "60" "3822" "632d3335" "80" "a0");

  char sz[21];
  EXPECT_STREQ(CBORFormatInteger(-9223372036854775807LL - 1, sz, 10), "-9223372036854775808");
  EXPECT_EQ(CBORFormatInteger(5, sz, 16), nullptr);
}

}  // namespace
