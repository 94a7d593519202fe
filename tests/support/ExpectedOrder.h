// The expected orders of the fixed-order lists (tests/lists/expected), kept
// apart from the lists so that a test can hold a list, or a table made from
// it, against an order nobody edits by accident.
#ifndef OV_TESTS_SUPPORT_EXPECTEDORDER_H
#define OV_TESTS_SUPPORT_EXPECTEDORDER_H

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ovtest {

struct ExpectedEntry {
  long position;
  std::string name;
};

// The file of the list called `list` ("CSP", "ISPKIFormats", ...).
inline std::string ExpectedOrderPath(const std::string& list) {
  return std::string(OV_SOURCE_DIR) + "/tests/lists/expected/" + list + ".txt";
}

// The "position name" lines of an expected-order file, blank lines and lines
// starting with '#' skipped; a missing file or a malformed line fails the
// test that reads it.
inline std::vector<ExpectedEntry> ReadExpectedOrder(const std::string& path) {
  std::vector<ExpectedEntry> entries;
  std::ifstream in(path);
  EXPECT_TRUE(in.is_open()) << "cannot read " << path;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    ExpectedEntry e{-1, ""};
    std::string rest;
    if (!(fields >> e.position >> e.name) || (fields >> rest) || e.position < 0) {
      ADD_FAILURE() << path << ":" << number << ": not \"position name\": " << line;
      continue;
    }
    entries.push_back(e);
  }
  return entries;
}

}  // namespace ovtest

#endif
