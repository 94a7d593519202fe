#pragma once
// Readers for the algorithm vector files: record files (blank-line separated
// "NAME = VALUE" records) and table files ("[SECTION]" followed by rows).
// A record remembers which fields a test read; a field left unread fails the
// test when the record's last copy goes (or at CheckAllUsed()), so a renamed
// or half-read field cannot pass silently.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ovtest {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string& hex);
std::string ToHex(const uint8_t* data, size_t len);
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }
// Lower-case hex, the way peer tools and format tables write it.
std::string ToLowerHex(const uint8_t* data, size_t len);
inline std::string ToLowerHex(const Bytes& b) { return ToLowerHex(b.data(), b.size()); }

class VectorRecord {
 public:
  int line = 0;  // first line of the record in its file, for messages
  std::vector<std::pair<std::string, std::string>> fields;

  // Copies share what was read; the last one to go checks the fields once,
  // unless the test already did or stopped on a fatal failure.
  VectorRecord() = default;
  VectorRecord(const VectorRecord&) = default;
  VectorRecord(VectorRecord&&) = default;
  VectorRecord& operator=(const VectorRecord&) = default;
  VectorRecord& operator=(VectorRecord&&) = default;
  ~VectorRecord();

  bool Has(const std::string& name) const;
  // The text of a field; a missing field fails the test and gives "".
  std::string Text(const std::string& name) const;
  Bytes Hex(const std::string& name) const;
  // A decimal number (or hex when prefixed 0x).
  uint64_t Number(const std::string& name) const;
  // Space-separated 64-bit hex words (*_WORDS fields).
  std::vector<uint64_t> Words(const std::string& name) const;
  // Marks a field as deliberately not used by this test.
  void Skip(const std::string& name) const;
  // Marks every field as deliberately not used: a record the test passes over.
  void SkipAll() const;
  // Fails the current test for every field that was neither read nor skipped.
  // Descriptive fields (SOURCE, XCHECK, NOTE, ...) never need reading. Runs
  // by itself when the last copy goes; a record kept past its test (in a
  // static) must be checked here by the test that reads it.
  void CheckAllUsed() const;
  std::string Where() const;

  std::string file;

 private:
  struct Use {
    std::set<std::string> fields;
    bool checked = false;
  };
  std::shared_ptr<Use> m_use = std::make_shared<Use>();
};

// Reads a record file from the vector directory. A missing folder or file,
// or one without records, fails the test with a message naming the folder
// and gives an empty list: callers assert a record is there before they
// take one.
std::vector<VectorRecord> ReadRecords(const std::string& fileName);

// A table file: section name -> its rows (each row the line's tokens), and the
// "NAME = VALUE" lines of a section in `values`.
struct TableSection {
  std::vector<std::vector<std::string>> rows;
  std::map<std::string, std::string> values;
};
std::map<std::string, TableSection> ReadTables(const std::string& fileName);

// Directory of the vector files, of the built libraries, of test fixtures.
std::string VectorsDir();
std::string LibDir();
std::string TestDataDir();

}  // namespace ovtest
