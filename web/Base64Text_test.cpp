/*
 * Checks the codec against fixed texts, then against the base64 program in both directions. The
 * Encode and Decode helpers turn a refusal into the text "FAIL" and free the codec's arrays, so
 * that a test compares plain strings. The fixed rows also pin down where the lenient decoder and
 * the strict check differ.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Base64Text.h"
#include "TempFolder.h"

namespace {

std::string Encode(const std::vector<uint8_t>& data) {
  char* psz = nullptr;
  if (!EncodeBase64Text(data.data(), data.size(), &psz))
    return "FAIL";
  std::string out(psz);
  delete[] psz;
  return out;
}

// The bytes as text, or "FAIL".
std::string Decode(const std::string& text) {
  BYTE* pb = nullptr;
  DWORD cb = 0;
  if (!DecodeBase64Text(text.c_str(), &pb, &cb))
    return "FAIL";
  // Built with the count, since decoded bytes may hold zeros and carry no NUL.
  std::string out(reinterpret_cast<char*>(pb), cb);
  delete[] pb;
  return out;
}

TEST(Base64Text, EncodingGroupsAndPadding) {
  EXPECT_EQ(Encode({'a', 'b', 'c'}), "YWJj");
  EXPECT_EQ(Encode({'a', 'b'}), "YWI=");
  EXPECT_EQ(Encode({'a'}), "YQ==");
  // These bytes split into the sextets 62, 63, 62, 63, the alphabet's last two characters.
  EXPECT_EQ(Encode({0xFB, 0xFF, 0xBF}), "+/+/");
  // 57 / 3 * 4 = 76 characters, with no line break after them.
  EXPECT_EQ(Encode(std::vector<uint8_t>(57, 0)), std::string(76, 'A'));
  EXPECT_EQ(Encode({}), "FAIL");
}

TEST(Base64Text, DecodingFollowsTheLengthAndPaddingRules) {
  struct {
    const char* text;
    std::string bytes;
    bool valid;  // IsValidBase64Text
  } rows[] = {
      {"YQ==", "a", true},
      {"YWI=", "ab", true},
      {"YWJj", "abc", true},
      {"YWJjZA==", "abcd", true},
      {"", "FAIL", false},
      {"YWJ", "FAIL", false},
      {"Y===", "FAIL", false},
      {"====", "FAIL", false},
      {"YQ=A", "FAIL", false},
      {"YW=j", "FAIL", false},
      // Characters outside the alphabet count as 0 in a text of the right
      // length; only the check refuses them.
      {"Y$==", "`", false},
      {"YWJ\nYWJj", Decode("YWJAYWJj"), false},
      {"YWJj\nYWJj", "FAIL", false},
      {"YWJj\r\nYWI=", "FAIL", false},
      {"YW Jj", "FAIL", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Decode(row.text), row.bytes) << row.text;
    EXPECT_EQ(IsValidBase64Text(row.text) != 0, row.valid) << row.text;
  }
  EXPECT_FALSE(IsValidBase64Text("YWJ$"));
  EXPECT_FALSE(IsValidBase64Text(nullptr));
}

// Each length is encoded by its own base64 process; ours are decoded by one,
// which takes the padded texts one after another.
TEST(Base64Text, AgreesWithCoreutilsBase64) {
  // The fixed seed gives the same lengths and bytes on every run.
  std::mt19937 rng(4099);
  std::vector<size_t> lengths = {0, 1, 2, 3, 4, 57, 4098, 4099};
  while (lengths.size() < 16)
    lengths.push_back(rng() % 4100);
  ovtest::TempFolder dir;
  std::vector<std::vector<uint8_t>> data;
  std::string names, ours, all;
  for (size_t i = 0; i < lengths.size(); i++) {
    std::vector<uint8_t> bytes(lengths[i]);
    for (uint8_t& b : bytes)
      b = static_cast<uint8_t>(rng());
    dir.Write("d" + std::to_string(i), bytes);
    names += " " + std::to_string(i);
    // Encode answers "FAIL" for no bytes, which would spoil the joined text, so the empty array
    // adds no line.
    if (!bytes.empty())
      ours += Encode(bytes) + "\n";
    all.append(bytes.begin(), bytes.end());
    data.push_back(bytes);
  }
  dir.Write("ours", std::vector<uint8_t>(ours.begin(), ours.end()));
  // -w0 turns off the line wrapping that the codec never does. The "|| exit 1" reports a failure
  // in any round, where the loop alone would return only the last one's status.
  ASSERT_TRUE(dir.Run("for i in" + names + "; do base64 -w0 d$i > e$i || exit 1; done && base64 -d ours > decoded"));
  for (size_t i = 0; i < data.size(); i++) {
    const std::vector<uint8_t> theirs = dir.Read("e" + std::to_string(i));
    const std::string text(theirs.begin(), theirs.end());
    EXPECT_EQ(data[i].empty() ? "" : Encode(data[i]), text) << "length " << lengths[i];
    if (!data[i].empty()) {
      EXPECT_EQ(Decode(text), std::string(data[i].begin(), data[i].end())) << "length " << lengths[i];
      EXPECT_TRUE(IsValidBase64Text(text.c_str()));
    }
  }
  // Both sides follow the order of the lengths, so the decoded lines join up to exactly these
  // bytes.
  EXPECT_EQ(dir.Read("decoded"), std::vector<uint8_t>(all.begin(), all.end()));
}

}  // namespace
