#include "FixedList.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace lists {

Entries ReadExpected(const std::string& path) {
  Entries entries;
  std::ifstream in(path);
  EXPECT_TRUE(in.is_open()) << "cannot read " << path;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Entry e{-1, ""};
    std::string rest;
    if (!(fields >> e.position >> e.name) || (fields >> rest) || e.position < 0) {
      ADD_FAILURE() << path << ":" << number << ": not \"position name\": " << line;
      continue;
    }
    entries.push_back(e);
  }
  return entries;
}

std::string CompareWithExpected(const Entries& list, const Entries& expected) {
  std::ostringstream why;
  size_t next = 0;
  long previous = -1;
  for (const Entry& e : list) {
    if (e.position != previous + 1) {
      why << "position " << e.position << " (" << e.name << ") follows " << previous;
      return why.str();
    }
    previous = e.position;
    if (e.name.empty()) continue;
    if (next == expected.size()) {
      why << "position " << e.position << " " << e.name << " is not expected";
      return why.str();
    }
    const Entry& x = expected[next++];
    if (x.position != e.position || x.name != e.name) {
      why << "position " << e.position << " holds " << e.name << ", expected " << x.position << " " << x.name;
      return why.str();
    }
  }
  if (next != expected.size())
    why << "expected " << expected[next].position << " " << expected[next].name << " is missing";
  return why.str();
}

}  // namespace lists
