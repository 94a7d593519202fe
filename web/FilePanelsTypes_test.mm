// The Windows-style filter as the panels' list of file types.
#include "FilePanels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// nil stands as the one entry "<any>".
std::vector<std::string> TypesOf(const char* pszFilter) {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  NSArray* types = ParseFileTypes(pszFilter);
  std::vector<std::string> out;
  if (types == nil)
    out.push_back("<any>");
  for (NSUInteger i = 0; i < [types count]; ++i)
    out.push_back([[types objectAtIndex:i] UTF8String]);
  [pool release];
  return out;
}

TEST(FilePanelTypes, PatternListsBecomeTypes) {
  struct Row {
    const char* filter;
    std::vector<std::string> types;
  } rows[] = {
      {"Text files|*.txt;*.log", {"txt", "log"}},
      {"Text files|*.txt|All files|*.*", {"<any>"}},
      {"Data|data.bin", {"data.bin"}},
      {"no bars", {}},
      {"", {}},
      {nullptr, {"<any>"}},
      // Windows-1251 descriptions and names: "Підписи|*.p7s;звіт.*"
      {"\xCF\xB3\xE4\xEF\xE8\xF1\xE8|*.p7s;\xE7\xE2\xB3\xF2.*", {"p7s", "звіт.*"}},
      {"A|*.a|B|*.b;*.c", {"a", "b", "c"}},
  };
  for (const Row& row : rows)
    EXPECT_EQ(TypesOf(row.filter), row.types) << (row.filter != nullptr ? row.filter : "null");
}

}  // namespace
