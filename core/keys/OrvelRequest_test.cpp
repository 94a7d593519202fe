// The extended-key-usage list of a generation's ";"-separated text.

#include "keys/OrvelRequest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ExtKeyUsageList, PiecesBecomeItemsAndAnEmptyPieceEndsTheListOnlyWhenAsked) {
  using namespace std::string_literals;
  // 8191 digits and ";2" make 8193 characters; the limit of 8192 keeps the ";" and drops the "2",
  // so one item is expected.
  const std::string longText = std::string(kMaxExtKeyUsageText - 1, '1') + ";2";
  struct Row {
    const char* text;
    size_t cch;
    bool endAtEmpty;
    // A std::string with s literals keeps the inner NULs in the comparison. The literals are split
    // before "1.3" because "\01" would read as one octal escape.
    std::string list;
  } const rows[] = {
      {nullptr, kMaxExtKeyUsageText, true, ""},
      {"", kMaxExtKeyUsageText, true, ""},
      {";", kMaxExtKeyUsageText, false, ""},
      {"1.2;1.3", kMaxExtKeyUsageText, true, "1.2\0" "1.3\0\0"s},
      {"1.2;1.3;", kMaxExtKeyUsageText, true, "1.2\0" "1.3\0\0"s},
      {"1.2;;1.3", kMaxExtKeyUsageText, true, "1.2\0\0"s},
      {"1.2;;1.3", kMaxExtKeyUsageText, false, "1.2\0" "1.3\0\0"s},
      {";1.3", kMaxExtKeyUsageText, true, ""},
      // Only the characters given are read.
      {longText.c_str(), kMaxExtKeyUsageText, false, std::string(kMaxExtKeyUsageText - 1, '1') + "\0\0"s},
  };
  for (const Row& row : rows) {
    // A std::string must not be built from a null pointer, so the null row gets its own name.
    SCOPED_TRACE(row.text != nullptr ? std::string(row.text).substr(0, 20) : "null");
    EXPECT_EQ(ExtKeyUsageList(row.text, row.cch, row.endAtEmpty), row.list);
  }
}

}  // namespace
