/*
 * Parses vector files into records and tables, and tracks which record fields a test consumes.
 * ReadRecords and ReadTables both open their file through OpenVectorFile and split trimmed lines
 * at the first equals sign. Hex, Number and Words fetch their value through Text, which notes the
 * name in the state that copies of a record share. CheckAllUsed later compares that state with the
 * fields, normally from the destructor. Problems raise non-fatal gtest failures, so the calling
 * test carries on with an empty or zero result.
 */
#include "VectorFile.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace ovtest {

namespace {

// Names CheckAllUsed excuses even when unread; the match is exact and case-sensitive.
const std::set<std::string>& DescriptiveFields() {
  static const std::set<std::string> names = {
      "COUNT", "SOURCE", "XCHECK", "NOTE", "EXAMPLE", "NAME", "DIRECTION",
      "EMPTY_MESSAGE_CONVENTION"};
  return names;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Opens a vector file; on failure says whether the folder or the file is
// missing, and how to point the tests at another folder.
bool OpenVectorFile(const std::string& fileName, std::ifstream& in) {
  const std::string dir = VectorsDir();
  in.open(dir + "/" + fileName);
  if (in) return true;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    ADD_FAILURE() << "the vector folder " << dir << " does not exist; set OV_VECTORS_DIR (in the environment, "
                  << "or cmake -DOV_VECTORS_DIR=<folder>) to the folder of the vector files";
  else
    ADD_FAILURE() << "cannot open vector file " << dir << "/" << fileName;
  return false;
}

}  // namespace

// Whitespace is dropped first, so grouped digits work: "A5 0F" gives {0xA5, 0x0F}, the first byte
// as 10 << 4 | 5. An odd digit count or a bad digit fails the test and returns no bytes, not even
// those already decoded.
Bytes FromHex(const std::string& hexIn) {
  std::string hex;
  for (char c : hexIn)
    if (!std::isspace(static_cast<unsigned char>(c))) hex += c;
  Bytes out;
  if (hex.size() % 2 != 0) {
    ADD_FAILURE() << "odd-length hex: " << hexIn;
    return out;
  }
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      ADD_FAILURE() << "bad hex: " << hexIn;
      return {};
    }
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::string ToHex(const uint8_t* data, size_t len) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    s += digits[data[i] >> 4];
    s += digits[data[i] & 15];
  }
  return s;
}

std::string ToLowerHex(const uint8_t* data, size_t len) {
  std::string s = ToHex(data, len);
  for (char& c : s) c = (char)std::tolower(static_cast<unsigned char>(c));
  return s;
}

// Asking does not mark the field as read, so a test that only probes for it still has to read or
// skip it.
bool VectorRecord::Has(const std::string& name) const {
  for (auto& f : fields)
    if (f.first == name) return true;
  return false;
}

VectorRecord::~VectorRecord() {
  // A moved-from record owns nothing; a test that stopped on a fatal failure
  // has read only part of its record.
  if (m_use && m_use.use_count() == 1 && !m_use->checked && !::testing::Test::HasFatalFailure()) CheckAllUsed();
}

// If a name occurs twice, the first value wins. The method can be const because it changes only
// the object m_use points to, which is also how copies see the read.
std::string VectorRecord::Text(const std::string& name) const {
  for (auto& f : fields) {
    if (f.first == name) {
      m_use->fields.insert(name);
      return f.second;
    }
  }
  ADD_FAILURE() << Where() << ": no field " << name;
  return "";
}

Bytes VectorRecord::Hex(const std::string& name) const { return FromHex(Text(name)); }

uint64_t VectorRecord::Number(const std::string& name) const {
  std::string t = Text(name);
  try {
    // "0x1F" gives 31, while "010" is decimal 10, not octal. Values too large for 64 bits make
    // stoull throw and end in the handler below.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) return std::stoull(t.substr(2), nullptr, 16);
    return std::stoull(t, nullptr, 10);
  } catch (...) {
    ADD_FAILURE() << Where() << ": field " << name << " is not a number: " << t;
    return 0;
  }
}

std::vector<uint64_t> VectorRecord::Words(const std::string& name) const {
  std::vector<uint64_t> out;
  std::istringstream in(Text(name));
  std::string w;
  while (in >> w) out.push_back(std::stoull(w, nullptr, 16));
  return out;
}

void VectorRecord::Skip(const std::string& name) const { m_use->fields.insert(name); }

void VectorRecord::SkipAll() const {
  for (auto& f : fields) Skip(f.first);
}

void VectorRecord::CheckAllUsed() const {
  // Set before the loop so that the destructor of the last copy does not report the same fields
  // again.
  m_use->checked = true;
  for (auto& f : fields) {
    if (m_use->fields.count(f.first) || DescriptiveFields().count(f.first)) continue;
    ADD_FAILURE() << Where() << ": field " << f.first << " was not used";
  }
}

std::string VectorRecord::Where() const {
  std::ostringstream s;
  s << file << ":" << line;
  return s.str();
}

std::vector<VectorRecord> ReadRecords(const std::string& fileName) {
  std::vector<VectorRecord> records;
  std::ifstream in;
  // The failure is already reported, so returning here avoids a second one about missing records.
  if (!OpenVectorFile(fileName, in)) return records;
  std::string line;
  int lineNo = 0;
  VectorRecord cur;
  auto flush = [&] {
    if (!cur.fields.empty()) records.push_back(cur);
    // A fresh record brings its own m_use. This also drops cur's share in the stored record's
    // state, which would otherwise keep the use count above 1.
    cur = VectorRecord();
  };
  while (std::getline(in, line)) {
    ++lineNo;
    std::string t = Trim(line);
    // Comment lines are skipped without ending the record; only a blank line does that.
    if (!t.empty() && t[0] == '#') continue;
    if (t.empty()) {
      flush();
      continue;
    }
    size_t eq = t.find('=');
    if (eq == std::string::npos) {
      ADD_FAILURE() << fileName << ":" << lineNo << ": not a NAME = VALUE line";
      continue;
    }
    // The position is that of the first field, not of a comment above it.
    if (cur.fields.empty()) {
      cur.line = lineNo;
      cur.file = fileName;
    }
    cur.fields.emplace_back(Trim(t.substr(0, eq)), Trim(t.substr(eq + 1)));
  }
  // The last record may end at the end of the file with no blank line after it.
  flush();
  if (records.empty()) ADD_FAILURE() << "no records in " << fileName;
  return records;
}

std::map<std::string, TableSection> ReadTables(const std::string& fileName) {
  std::map<std::string, TableSection> tables;
  std::ifstream in;
  if (!OpenVectorFile(fileName, in)) return tables;
  std::string line, section;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    if (t.front() == '[' && t.back() == ']') {
      section = t.substr(1, t.size() - 2);
      // Creates the entry at once, so a section with no lines under it still appears in the
      // result.
      tables[section];
      continue;
    }
    // A line with an equals sign becomes a named value, where a later duplicate replaces the
    // earlier one; other lines become rows of tokens.
    size_t eq = t.find('=');
    if (eq != std::string::npos) {
      tables[section].values[Trim(t.substr(0, eq))] = Trim(t.substr(eq + 1));
      continue;
    }
    std::istringstream row(t);
    std::vector<std::string> tokens;
    std::string tok;
    while (row >> tok) tokens.push_back(tok);
    tables[section].rows.push_back(tokens);
  }
  if (tables.empty()) ADD_FAILURE() << "no tables in " << fileName;
  return tables;
}

}  // namespace ovtest
