// The export list against the built library: every symbol the library
// exports is listed, every export listed as built is there, and the source
// the list names defines it.

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "VectorFile.h"

namespace {

struct Listed {
  std::string name;
  std::string source;  // empty: not built yet
};

// The macros drop the slot column and turn each name token into text, so the list file is the one
// source of these entries. The static vector is filled on the first call and shared by the tests
// after that.
const std::vector<Listed>& ListedExports() {
  static const std::vector<Listed> exports = {
#define EXPORT_OP(slot, name, source) {#name, source},
#define EXPORT_PENDING(slot, name) {#name, ""},
#define EXPORT_UNSLOTTED(name, source) {#name, source},
#include "Exports.def"
#undef EXPORT_OP
#undef EXPORT_PENDING
#undef EXPORT_UNSLOTTED
  };
  return exports;
}

// The standard library's template instances keep default visibility; they
// are the compiler's, not exports of the library.
bool FromTheStandardLibrary(const std::string& symbol) {
  // These are the starts of mangled names: _ZSt and _ZNSt for functions and members in std, the K
  // forms for const members, _ZZ for entities local to a function, and _ZTI, _ZTS and _ZTV for
  // type information, type names and vtables.
  static const char* const s_prefixes[] = {"_ZSt", "_ZNSt", "_ZNKSt", "_ZZSt", "_ZZNSt", "_ZZNKSt",
                                           "_ZTISt", "_ZTSSt", "_ZTVSt", "_ZTINSt", "_ZTSNSt", "_ZTVNSt"};
  for (const char* prefix : s_prefixes)
    if (symbol.compare(0, strlen(prefix), prefix) == 0) return true;
  return false;
}

// The dynamic symbols the library defines, as nm lists them.
std::vector<std::string> DefinedDynamicSymbols(const std::string& library) {
  // A failed popen or an nm that prints nothing both end as an empty vector, so callers have to
  // check for empty before trusting a comparison.
  std::vector<std::string> symbols;
  // The -D option reads the dynamic table and --defined-only leaves out imports. The quotes keep a
  // path with spaces as one shell argument.
  std::string command = "nm -D --defined-only '" + library + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return symbols;
  char line[4096];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    // An nm line such as "0000000000001139 T OVFoo" splits into three words, and the last one is
    // the symbol. A blank or one-word line is skipped.
    std::vector<std::string> words{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
    if (words.size() >= 2) symbols.push_back(words.back());
  }
  pclose(pipe);
  return symbols;
}

std::string LibraryPath() { return ovtest::LibDir() + "/libovsign.so"; }

std::string ReadSource(const std::string& source) {
  // A file that cannot be opened reads as an empty string, which the calling test reports
  // separately from a missing definition.
  std::ifstream in(std::string(OV_SOURCE_DIR) + "/core/" + source);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True when `text` has a definition of the function `name`: the name, its
// parameter list and then the body, as opposed to a call or a declaration.
bool DefinesFunction(const std::string& text, const std::string& name) {
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    // The character before the match must not belong to an identifier, which rejects XOVFoo. The
    // end needs no such test: in OVFooEx the next character is E, not the parenthesis required
    // below. The casts matter because isalnum and isspace are undefined for negative char values.
    bool starts = at == 0 || !(isalnum((unsigned char)text[at - 1]) || text[at - 1] == '_');
    size_t p = at + name.size();
    while (p < text.size() && isspace((unsigned char)text[p])) ++p;
    if (!starts || p >= text.size() || text[p] != '(') continue;
    // Counting depth finds the parenthesis that closes the whole parameter list. For "(DWORD
    // (*f)(int), int b)" the depth runs 1, 2, 1, 2, 1, 0 and the loop stops at the last one.
    int depth = 0;
    for (; p < text.size(); ++p) {
      if (text[p] == '(') ++depth;
      if (text[p] == ')' && --depth == 0) break;
    }
    // Only white space may stand between the list and the brace. In "if (OVFoo(1)) {" the next
    // character is the closing parenthesis of the if, so the call is rejected. Unbalanced text
    // leaves p past the end and fails the bounds check.
    for (++p; p < text.size() && isspace((unsigned char)text[p]); ++p) {}
    if (p < text.size() && text[p] == '{') return true;
  }
  return false;
}

TEST(ExportSymbols, EveryExportedSymbolIsListed) {
  std::set<std::string> listed;
  // Pending exports stay out of the set, so one that already appears in the library fails here
  // until it is listed with a source.
  for (const Listed& e : ListedExports())
    if (!e.source.empty()) listed.insert(e.name);
  std::vector<std::string> symbols = DefinedDynamicSymbols(LibraryPath());
  // Without this stop, an unreadable library would give no symbols and the loop would pass having
  // checked nothing.
  ASSERT_FALSE(symbols.empty()) << "no symbols read from " << LibraryPath();
  for (const std::string& s : symbols)
    EXPECT_TRUE(listed.count(s) || FromTheStandardLibrary(s)) << s << " is exported but not listed as built";
}

// The web service's library hands out its object through one export and
// nothing else: the agent binds that name alone.
TEST(ExportSymbols, ServiceLibraryExportsOnlyItsInterface) {
  const std::string library = ovtest::LibDir() + "/libovsignweb.so";
  std::vector<std::string> symbols = DefinedDynamicSymbols(library);
  ASSERT_FALSE(symbols.empty()) << "no symbols read from " << library;
  std::vector<std::string> own;
  for (const std::string& s : symbols)
    if (!FromTheStandardLibrary(s)) own.push_back(s);
  // Comparing whole vectors catches a missing export as well as an extra one.
  EXPECT_EQ(own, std::vector<std::string>{"OVSignRPCGetInterface"});
}

TEST(ExportSymbols, EveryBuiltExportIsInTheLibrary) {
  std::vector<std::string> v = DefinedDynamicSymbols(LibraryPath());
  std::set<std::string> symbols(v.begin(), v.end());
  ASSERT_FALSE(symbols.empty()) << "no symbols read from " << LibraryPath();
  for (const Listed& e : ListedExports()) {
    if (!e.source.empty()) {
      EXPECT_TRUE(symbols.count(e.name)) << e.name << " is listed as built but not exported";
    }
  }
}

TEST(ExportSymbols, TheNamedSourceDefinesEachBuiltExport) {
  // The count guards against a list with nothing but pending entries, for which the loop would
  // pass without opening a source.
  size_t built = 0;
  for (const Listed& e : ListedExports()) {
    if (e.source.empty()) continue;
    ++built;
    std::string text = ReadSource(e.source);
    EXPECT_FALSE(text.empty()) << e.name << ": cannot read core/" << e.source;
    EXPECT_TRUE(DefinesFunction(text, e.name)) << "core/" << e.source << " does not define " << e.name;
  }
  EXPECT_GT(built, 0u);
}

TEST(ExportSymbols, EachExportIsListedOnce) {
  // Pending names take part too, so a name listed both as pending and as built is caught: the
  // second insert returns false.
  std::set<std::string> seen;
  for (const Listed& e : ListedExports()) EXPECT_TRUE(seen.insert(e.name).second) << e.name;
}

struct DefinitionCase {
  const char* text;
  bool defines;
};

class SourceScan : public ::testing::TestWithParam<DefinitionCase> {};

TEST_P(SourceScan, TellsDefinitionsFromCallsAndDeclarations) {
  EXPECT_EQ(DefinesFunction(GetParam().text, "OVFoo"), GetParam().defines) << GetParam().text;
}

// The last case has the name followed by a closing parenthesis, so it never reaches the parameter
// scan; the declaration does, but ends in a semicolon instead of a brace.
INSTANTIATE_TEST_SUITE_P(
    Cases, SourceScan,
    ::testing::Values(DefinitionCase{"OV_EXPORT DWORD OVFoo(DWORD a) {\n  return a;\n}", true},
                      DefinitionCase{"OV_EXPORT DWORD OVFoo(DWORD (*f)(int),\n    int b)\n{ return 0; }", true},
                      DefinitionCase{"DWORD OVFoo(DWORD a);", false},
                      DefinitionCase{"  if (OVFoo(1)) {\n  }", false},
                      DefinitionCase{"  r = OVFoo(1);", false},
                      DefinitionCase{"DWORD OVFooEx(DWORD a) { return a; }", false},
                      DefinitionCase{"DWORD XOVFoo(DWORD a) { return a; }", false},
                      DefinitionCase{"WP_DLLMAIN(OVFoo)", false}));

}  // namespace
