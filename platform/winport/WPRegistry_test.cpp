/*
 * Tests a registry API that keeps its keys and values in a text file, checking both the returned
 * codes and the file. The base fixture points the process at a settings file in a temporary
 * directory; tests write through handles, then read back after Reopen or from a forked child. The
 * file path and the write hook are process-wide, so the fixtures reset them in TearDown, while an
 * open transaction belongs to one thread and is inherited across fork. Crash tests kill a writing
 * child and require whole old or whole new content. A derived fixture adds transactions and counts
 * the rewrites reported by the hook.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "WPTestHooks.h"
#include "WPTestSupport.h"
#include "winport.h"

namespace {

using Bytes = std::vector<BYTE>;

// The closing zero is optional so that a test can store a string without one and check that the
// store does not add it.
Bytes Text(const std::string& s, bool withNul = true) {
  Bytes b(s.begin(), s.end());
  if (withNul) b.push_back(0);
  return b;
}

// Takes the low n bytes of v, least significant first, whatever the byte order of the host:
// Le(0x1122, 2) gives 22 11. With n above 8 the shift would reach the width of the type, so n must
// stay within 1 to 8.
Bytes Le(uint64_t v, size_t n) {
  Bytes b;
  for (size_t i = 0; i < n; ++i) b.push_back(static_cast<BYTE>(v >> (8 * i)));
  return b;
}

// One value to write and the bytes expected back. The two differ where the store changes the
// width: a REG_DWORD written as four bytes comes back as eight.
struct ValueCase {
  const char* name;
  DWORD type;
  Bytes written;
  Bytes stored;  // what a query gives back
};

// Covers each type with its awkward contents: quotes, control characters, bytes above 0x7F, empty
// data, an empty name and a type number without a name. "Narrow" must be widened with zeros, not
// with its sign, so FF FF FF FF returns followed by four zero bytes. "List" is 12 counted bytes,
// three items with their zeros, and Text adds the thirteenth that ends the list.
std::vector<ValueCase> AllKinds() {
  return {
      {"Count", REG_DWORD, Le(0x1122334455667788ULL, 8), Le(0x1122334455667788ULL, 8)},
      {"Narrow", REG_DWORD, Le(0xFFFFFFFFULL, 4), Le(0xFFFFFFFFULL, 8)},
      {"Big", REG_QWORD, Le(1ULL << 63, 8), Le(1ULL << 63, 8)},
      {"Path", REG_SZ, Text("C:\\dir \"quoted\"\n\ttab\x01"), Text("C:\\dir \"quoted\"\n\ttab\x01")},
      // Windows-1251 bytes stay as they are.
      {"\xcd\xe0\xe7\xe2\xe0", REG_SZ, Text("\xd2\xe5\xea\xf1\xf2"), Text("\xd2\xe5\xea\xf1\xf2")},
      {"Empty", REG_SZ, Text(""), Text("")},
      {"NoNul", REG_SZ, Text("abc", false), Text("abc", false)},
      {"Expand", REG_EXPAND_SZ, Text("%HOME%/x"), Text("%HOME%/x")},
      {"Blob", REG_BINARY, Bytes{0, 1, 0xFF, 0x80, 0}, Bytes{0, 1, 0xFF, 0x80, 0}},
      {"NoBytes", REG_BINARY, Bytes{}, Bytes{}},
      {"List", REG_MULTI_SZ, Text(std::string("one\0two\0\"3\"\0", 12)), Text(std::string("one\0two\0\"3\"\0", 12))},
      {"NoItems", REG_MULTI_SZ, Bytes{0}, Bytes{0}},
      {"", REG_SZ, Text("default value"), Text("default value")},
      {"Odd", 0x1234, Bytes{9, 8, 7}, Bytes{9, 8, 7}},
  };
}

// Gives each test its own settings file and keeps the calls short. The helpers that use ASSERT
// return early from themselves only, so after a failure inside one the calling test still runs on.
class WPRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    m_file = m_dir.File("settings.ini");
    ASSERT_EQ(RegSetRegFilePath(m_file.c_str()), ERROR_SUCCESS);
  }
  // Runs before the members are destroyed, so the process stops using the file while its directory
  // object still exists.
  void TearDown() override { RegSetRegFilePath(nullptr); }

  // Forgets what the process knows of the file, as a new process would.
  void Reopen() {
    // Handles opened earlier remain usable after this, and several tests rely on it: they call
    // Reopen and go on querying the same HKEY, which must then answer from the file.
    ASSERT_EQ(RegSetRegFilePath(nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetRegFilePath(m_file.c_str()), ERROR_SUCCESS);
  }

  // Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value. A test
  // that cannot go on without the key has to check the handle itself.
  static HKEY Create(const char* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, path, 0, nullptr, 0, access, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    return key;
  }

  static void SetDword(HKEY key, const char* name, DWORD value) {
    ASSERT_EQ(RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
  }

  // Hands the status back unchecked, so that callers can also expect failures such as
  // ERROR_FILE_NOT_FOUND or ERROR_KEY_DELETED. The stored type is fetched but not compared.
  static LSTATUS GetDword(HKEY key, const char* name, DWORD* value) {
    DWORD type = 0, size = sizeof *value;
    return RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  }

  wptest::TempDir m_dir;
  std::string m_file;
};

// Queries twice, as callers of this API do: first without a buffer to learn the size, then with
// one. Failures carry the value name, as the loop covers the whole table.
void ExpectAllKinds(HKEY key) {
  for (const ValueCase& c : AllKinds()) {
    DWORD type = 0, size = 0;
    ASSERT_EQ(RegQueryValueEx(key, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    ASSERT_EQ(size, c.stored.size()) << c.name;
    // One byte more than needed, for two reasons: an empty value still gets a non-null buffer, so
    // the call is not taken for a size query, and the returned size must shrink to the real
    // length. For "NoNul" the buffer has four bytes and three must be reported.
    Bytes data(size + 1, 0xAA);
    size = static_cast<DWORD>(data.size());
    ASSERT_EQ(RegQueryValueEx(key, c.name, nullptr, &type, data.data(), &size), ERROR_SUCCESS) << c.name;
    data.resize(size);
    EXPECT_EQ(data, c.stored) << c.name;
  }
}

TEST_F(WPRegistry, EveryKindSurvivesAReopen) {
  HKEY key = Create("SOFTWARE\\Velmorworks\\Test");
  ASSERT_NE(key, nullptr);
  for (const ValueCase& c : AllKinds())
    ASSERT_EQ(RegSetValueEx(key, c.name, 0, c.type, c.written.data(), static_cast<DWORD>(c.written.size())),
              ERROR_SUCCESS)
        << c.name;
  // The first pass reads through the handle that wrote, before the file is loaded again, so a
  // failure here lies in setting or querying and not in parsing the file.
  ExpectAllKinds(key);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  Reopen();
  // Another spelling of the same path has to find the key, since lookups ignore case.
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "software\\VELMORWORKS\\test", 0, KEY_READ, &key), ERROR_SUCCESS);
  ExpectAllKinds(key);
  RegCloseKey(key);

  // A process that never saw the values reads the same.
  EXPECT_EQ(wptest::InChild([&] {
              HKEY k = nullptr;
              RegSetRegFilePath(m_file.c_str());
              if (RegOpenKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\Velmorworks\\Test", 0, KEY_READ, &k) != ERROR_SUCCESS)
                return 1;
              ExpectAllKinds(k);
              // A failure recorded in a forked child does not reach the parent's test result, so
              // it travels as the exit status: 1 for a key that did not open, 2 for a wrong value.
              return ::testing::Test::HasFailure() ? 2 : 0;
            }),
            0);

  // The file is text a person can read.
  const std::string text = wptest::ReadText(m_file);
  // The header keeps the spelling used at creation, although the key was last opened in this
  // process under a different one.
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\SOFTWARE\\Velmorworks\\Test]"), std::string::npos) << text;
  // Decimal and unsigned: the four FF bytes must not show up as -1.
  EXPECT_NE(text.find("\"Narrow\"=dword:4294967295"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Blob\"=hex:00,01,ff,80,00"), std::string::npos) << text;
  // In the file each item is quoted on its own with inner quotes escaped, and the zeros between
  // the items are not written out.
  EXPECT_NE(text.find("\"List\"=multi_sz:\"one\",\"two\",\"\\\"3\\\"\""), std::string::npos) << text;
}

TEST_F(WPRegistry, DwordIsSixtyFourBitsAndAWin32BufferGetsTheLowHalf) {
  HKEY key = Create("Width");
  // Both halves are non-zero so that a mix-up shows: the low half is 7 and the high half 5.
  const uint64_t value = 0x0000000500000007ULL;
  ASSERT_EQ(RegSetValueEx(key, "V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 8), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueEx(key, "V", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);
  uint32_t low = 0;
  // A four-byte buffer is the one case where a buffer smaller than the stored eight bytes
  // succeeds. It receives 7, and the size reports the four bytes filled, not the eight stored.
  size = 4;
  ASSERT_EQ(RegQueryValueEx(key, "V", nullptr, &type, reinterpret_cast<BYTE*>(&low), &size), ERROR_SUCCESS);
  EXPECT_EQ(low, 7u);
  EXPECT_EQ(size, 4u);
  uint16_t tiny = 0;
  size = 2;
  // Two bytes fit neither width, so the call fails and reports the full eight bytes rather than
  // four.
  EXPECT_EQ(RegQueryValueEx(key, "V", nullptr, &type, reinterpret_cast<BYTE*>(&tiny), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  // Only DWORD widths are DWORDs.
  EXPECT_EQ(RegSetValueEx(key, "W", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 2),
            ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
}

TEST_F(WPRegistry, SizeRulesOfQueries) {
  HKEY key = Create("Sizes");
  // Twelve characters and the closing zero make 13 bytes, which is the size the failed query below
  // must report for its four-byte buffer.
  const Bytes text = Text("twelve chars");
  ASSERT_EQ(RegSetValueEx(key, "S", 0, REG_SZ, text.data(), static_cast<DWORD>(text.size())), ERROR_SUCCESS);
  char small[4];
  DWORD size = sizeof small;
  EXPECT_EQ(RegQueryValueEx(key, "S", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, text.size());
  // A buffer without a size cannot be filled, as the call has no way to know its length.
  EXPECT_EQ(RegQueryValueEx(key, "S", nullptr, nullptr, reinterpret_cast<BYTE*>(small), nullptr),
            ERROR_INVALID_PARAMETER);
  // A missing value is an error even when only the size is asked for, so a caller can tell it from
  // an empty value.
  EXPECT_EQ(RegQueryValueEx(key, "Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(WPRegistry, EnumerationAndDeletion) {
  HKEY parent = Create("Tree");
  for (const char* name : {"beta", "Alpha", "gamma"}) {
    HKEY child = nullptr;
    ASSERT_EQ(RegCreateKeyEx(parent, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr), ERROR_SUCCESS);
    RegCloseKey(child);
  }
  // Gives "gamma" a child of its own. The enumeration below must list direct children only, and
  // the first attempt to delete "gamma" must fail because of it.
  HKEY deep = Create("Tree\\gamma\\deeper");
  RegCloseKey(deep);
  SetDword(parent, "second", 2);
  SetDword(parent, "first", 1);
  SetDword(parent, "SECOND", 3);  // same value, another spelling

  std::vector<std::string> keys;
  char name[64];
  for (DWORD i = 0;; ++i) {
    // Counts up until the call says there is nothing left. Another error would otherwise keep the
    // loop going, hence the ASSERT after the check for the end.
    LSTATUS rc = RegEnumKey(parent, i, name, sizeof name);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    keys.push_back(name);
  }
  // Keys come back sorted by name and not in order of creation, which was beta, Alpha, gamma.
  EXPECT_EQ(keys, (std::vector<std::string>{"Alpha", "beta", "gamma"}));
  // "Alpha" has five characters and cannot fit in three, and a name that does not fit is an error,
  // not a shortened name.
  DWORD cch = 3;
  EXPECT_EQ(RegEnumKeyEx(parent, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

  std::vector<std::pair<std::string, DWORD>> values;
  for (DWORD i = 0;; ++i) {
    // All sizes are set again in each round because the call overwrites them. The name size goes
    // in as the room in the buffer and comes out as the length without the closing zero.
    DWORD nameSize = sizeof name, value = 0, size = sizeof value, type = 0;
    LSTATUS rc = RegEnumValue(parent, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    EXPECT_EQ(nameSize, strlen(name));
    values.emplace_back(name, value);
  }
  // Values, unlike keys, keep the order in which they were first set. Writing "SECOND" changed the
  // number to 3 but left the place and the spelling of "second".
  EXPECT_EQ(values, (std::vector<std::pair<std::string, DWORD>>{{"second", 3}, {"first", 1}}));

  // A key with subkeys stays; a leaf goes.
  EXPECT_EQ(RegDeleteKey(parent, "gamma"), ERROR_ACCESS_DENIED);
  // A path of several parts is accepted relative to the open key. With this leaf gone, "gamma" has
  // no subkeys and the next call can delete it.
  EXPECT_EQ(RegDeleteKey(parent, "gamma\\deeper"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKey(parent, "GAMMA"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKey(parent, "gamma"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValue(parent, "First"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValue(parent, "first"), ERROR_FILE_NOT_FOUND);
  Reopen();
  DWORD value = 0;
  EXPECT_EQ(GetDword(parent, "first", &value), ERROR_FILE_NOT_FOUND);
  // Two children remain, at indexes 0 and 1, so index 2 is the first one past the end. The handle
  // was opened before Reopen and still works.
  EXPECT_EQ(RegEnumKey(parent, 2, name, sizeof name), ERROR_NO_MORE_ITEMS);
  RegCloseKey(parent);
}

TEST_F(WPRegistry, HandlesAndAccess) {
  HKEY key = Create("Handles");
  SetDword(key, "v", 1);
  HKEY reader = nullptr;
  // Opened without the right to set values. Access is kept per handle, so the write through this
  // one is refused although the key itself was created with full access.
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Handles", 0, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, &reader),
            ERROR_SUCCESS);
  DWORD value = 7;
  EXPECT_EQ(RegSetValueEx(reader, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
            ERROR_ACCESS_DENIED);
  // The variable was not null before this call, so the null checked next must have been written by
  // the failed open.
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Nowhere", 0, KEY_READ, &reader), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reader, nullptr);
  // The same path under another root is another key.
  HKEY other = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Handles", 0, KEY_READ, &other), ERROR_FILE_NOT_FOUND);
  // A key deleted under an open handle.
  HKEY sub = nullptr;
  ASSERT_EQ(RegCreateKeyEx(key, "gone", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKey(key, "gone"), ERROR_SUCCESS);
  // The handle outlives its key: a query reports the deletion instead of a missing value, and
  // closing the handle still succeeds.
  EXPECT_EQ(GetDword(sub, "v", &value), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(sub), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // Closing a predefined root succeeds and has no effect on it, as the create call just below uses
  // the same root again.
  EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Handles", 0, nullptr, 0, KEY_READ, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  RegCloseKey(key);
  char path[1024];
  DWORD cch = sizeof path;
  ASSERT_EQ(RegGetRegFilePath(path, &cch), ERROR_SUCCESS);
  EXPECT_EQ(std::string(path), m_file);
}

TEST_F(WPRegistry, CorruptFileIsAnErrorAndIsNotOverwritten) {
  const char* corrupt[] = {
      "\"v\"=dword:1\n",                              // a value outside any key
      "[HKEY_CURRENT_USER\\a]\n\"v\"=dword:x1\n",     // not a number
      "[HKEY_CURRENT_USER\\a]\n\"v\"=sz:\"open\n",     // unterminated text
      "[NOT_A_ROOT\\a]\n",
      "[HKEY_CURRENT_USER\\a\n",
      "[HKEY_CURRENT_USER\\a]\ngarbage\n",
      "[HKEY_CURRENT_USER\\a]\n\"v\"=hex:0g\n",
      "[HKEY_CURRENT_USER\\a]\n\"v\"=dword:99999999999999999999999\n",
  };
  // The bad text must be on disk before Reopen, so that the next access loads it. Even where a
  // proper header for "a" precedes the bad line, the file is refused as a whole, and a create call
  // must fail too rather than start over with an empty store.
  for (const char* text : corrupt) {
    wptest::WriteText(m_file, text);
    Reopen();
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "a", 0, KEY_READ, &key), ERROR_BADDB) << text;
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_BADDB)
        << text;
    EXPECT_EQ(wptest::ReadText(m_file), text);
  }
  // Comments, blank lines and CRLF are fine.
  wptest::WriteText(m_file, "; note\r\n\r\n# other\r\n[HKEY_CURRENT_USER\\a]\r\n  \"v\"=dword:0x\r\n");
  Reopen();
  HKEY key = nullptr;
  // A prefix with no digit after it is not a number. The next text differs only in having 12
  // there, which shows that the comments, the indentation and the line endings were not the cause.
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "a", 0, KEY_READ, &key), ERROR_BADDB);
  wptest::WriteText(m_file, "; note\r\n\r\n# other\r\n[HKEY_CURRENT_USER\\a]\r\n  \"v\"=dword:12\r\n");
  Reopen();
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "a", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD value = 0;
  EXPECT_EQ(GetDword(key, "v", &value), ERROR_SUCCESS);
  EXPECT_EQ(value, 12u);
  RegCloseKey(key);
}

// The hook is called during a write, before the new content takes the place of the old. Killing
// the process there shows whether the settings file is touched too early.
TEST_F(WPRegistry, DyingMidWriteLeavesTheOldFile) {
  HKEY key = Create("Crash");
  SetDword(key, "kept", 1);
  RegCloseKey(key);
  const std::string before = wptest::ReadText(m_file);

  const int status = wptest::InChild([&] {
    WPRegSetWriteHook([](const char*) { raise(SIGKILL); });
    HKEY k = nullptr;
    RegOpenKeyEx(HKEY_CURRENT_USER, "Crash", 0, KEY_ALL_ACCESS, &k);
    DWORD v = 2;
    RegSetValueEx(k, "kept", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    return 0;  // not reached
  });
  // InChild reports death by a signal as 128 plus its number. A plain 0 would mean that the hook
  // never ran and the test proved nothing.
  EXPECT_EQ(status, 128 + SIGKILL);
  EXPECT_EQ(wptest::ReadText(m_file), before);
  Reopen();
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Crash", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  DWORD value = 0;
  EXPECT_EQ(GetDword(key, "kept", &value), ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
  // The store still takes writes after the dead writer.
  SetDword(key, "kept", 3);
  Reopen();
  EXPECT_EQ(GetDword(key, "kept", &value), ERROR_SUCCESS);
  EXPECT_EQ(value, 3u);
  RegCloseKey(key);
}

TEST_F(WPRegistry, KilledWhileWritingNeverLeavesAHalfFile) {
  HKEY key = Create("Loop");
  SetDword(key, "n", 0);
  RegCloseKey(key);
  // Each round kills the writer a millisecond later than the one before, from 0 to 4 ms after its
  // signal, to hit different points of its loop.
  for (int round = 0; round < 5; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      HKEY k = nullptr;
      RegOpenKeyEx(HKEY_CURRENT_USER, "Loop", 0, KEY_ALL_ACCESS, &k);
      // A long value makes each rewrite of the file take longer, which raises the chance that the
      // kill lands in the middle of one.
      const std::string big(20000, 'x');
      for (DWORD n = 1;; ++n) {
        RegSetValueEx(k, "big", 0, REG_SZ, reinterpret_cast<const BYTE*>(big.c_str()),
                      static_cast<DWORD>(big.size() + 1));
        RegSetValueEx(k, "n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n);
        // Reports only after 3 has been stored. From then on the number can only rise within the
        // round, so the parent may demand at least 3 whenever the kill comes.
        if (n == 3 && write(ready[1], "r", 1) != 1) _exit(1);
      }
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    usleep(static_cast<useconds_t>(1000 * round));
    kill(pid, SIGKILL);
    // Waits until the writer is really gone, so that the file cannot change any more while it is
    // read below.
    waitpid(pid, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    Reopen();
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Loop", 0, KEY_READ, &key), ERROR_SUCCESS) << round;
    DWORD n = 0;
    EXPECT_EQ(GetDword(key, "n", &n), ERROR_SUCCESS);
    EXPECT_GE(n, 3u);
    RegCloseKey(key);
  }
}

// Each writer must build on what the file holds at that moment. If one wrote out only its own
// picture of the key, values the other had added since would disappear.
TEST_F(WPRegistry, TwoProcessesWritingAtOnceKeepBothSets) {
  HKEY key = Create("Shared");
  RegCloseKey(key);
  constexpr int kPerWriter = 40;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = fork();
    if (writers[w] == 0) {
      char c;
      // Start gate: both children block here until the parent writes two bytes, one for each, so
      // that their loops overlap instead of running one after the other.
      if (read(go[0], &c, 1) != 1) _exit(3);
      HKEY k = nullptr;
      if (RegOpenKeyEx(HKEY_CURRENT_USER, "Shared", 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) _exit(1);
      for (int i = 0; i < kPerWriter; ++i) {
        const std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
        // The number tells the writer and the step, for example 1005 for step 5 of writer 1. With
        // 40 steps the ranges cannot meet.
        DWORD v = static_cast<DWORD>(w * 1000 + i);
        if (RegSetValueEx(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v) !=
            ERROR_SUCCESS)
          _exit(2);
      }
      _exit(0);
    }
  }
  ASSERT_EQ(write(go[1], "gg", 2), 2);
  for (pid_t pid : writers) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  close(go[0]);
  close(go[1]);
  Reopen();
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Shared", 0, KEY_READ, &key), ERROR_SUCCESS);
  for (int w = 0; w < 2; ++w) {
    for (int i = 0; i < kPerWriter; ++i) {
      const std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
      DWORD v = 0;
      ASSERT_EQ(GetDword(key, name.c_str(), &v), ERROR_SUCCESS) << name;
      EXPECT_EQ(v, static_cast<DWORD>(w * 1000 + i));
    }
  }
  RegCloseKey(key);
}

TEST_F(WPRegistry, EmptyKeysSurviveAndALinkedFileStaysALink) {
  const std::string target = m_dir.File("real.ini");
  // The link is made before anything is written, so its target does not exist yet and the first
  // write has to create it through the link.
  ASSERT_EQ(symlink(target.c_str(), m_file.c_str()), 0);
  HKEY key = Create("Parent\\EmptyLeaf");
  RegCloseKey(key);
  struct stat st;
  // lstat looks at the link itself, whereas stat would follow it and could not show that a rewrite
  // had replaced it with a plain file.
  ASSERT_EQ(lstat(m_file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  const std::string text = wptest::ReadText(target);
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Parent\\EmptyLeaf]"), std::string::npos) << text;
  // A parent without values gets no header, as the path of its child already implies it. The
  // closing bracket in the search text keeps the child's line from matching.
  EXPECT_EQ(text.find("[HKEY_CURRENT_USER\\Parent]"), std::string::npos) << text;
  Reopen();
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Parent\\EmptyLeaf", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(WPRegistry, DefaultFileIsPerUser) {
  wptest::TempDir config;
  // Runs in a child because it changes the environment and leaves the fixture's file for the
  // default one, neither of which may carry over to later tests. The distinct exit codes tell
  // which step failed.
  EXPECT_EQ(wptest::InChild([&] {
              setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
              RegSetRegFilePath(nullptr);
              HKEY k = nullptr;
              if (RegCreateKeyEx(HKEY_CURRENT_USER, "X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
                  ERROR_SUCCESS)
                return 1;
              char path[1024];
              DWORD cch = sizeof path;
              if (RegGetRegFilePath(path, &cch) != ERROR_SUCCESS) return 2;
              return std::string(path) == config.Path() + "/orvel/registry.ini" ? 0 : 3;
            }),
            0);
  EXPECT_NE(wptest::ReadText(config.Path() + "/orvel/registry.ini").find("[HKEY_CURRENT_USER\\X]"),
            std::string::npos);
}

// ---- Transactions ------------------------------------------------------------

int s_rewrites = 0;
// Installed as the write hook, so the counter goes up once per rewrite of the file in this
// process. A forked child counts in its own copy and does not disturb the parent's number.
void CountRewrite(const char*) { ++s_rewrites; }

// Starts from a stored group a = b = 1, so a value of 2 can only come from the calls under test.
class WPRegistryTransaction : public WPRegistry {
 protected:
  void SetUp() override {
    WPRegistry::SetUp();
    m_key = Create("Group");
    SetDword(m_key, "a", 1);
    SetDword(m_key, "b", 1);
    s_rewrites = 0;
    // Installed after the group has been written, so that the setup does not count as a rewrite.
    WPRegSetWriteHook(CountRewrite);
  }
  void TearDown() override {
    // The hook goes first, so nothing done during cleanup is counted. The loop then ends each
    // nested level until the call reports that no transaction is active, as a test that stopped
    // early may have left some open.
    WPRegSetWriteHook(nullptr);
    while (RegRollbackTransaction() == ERROR_SUCCESS) {
    }
    RegCloseKey(m_key);
    WPRegistry::TearDown();
  }
  // The group as another process reads it from the file.
  std::pair<DWORD, DWORD> Stored() {
    // The child sends both numbers through its exit status as a * 10 + b, so 21 stands for a = 2,
    // b = 1. Each must be a single digit. The error codes 98 and 97 decode to pairs starting with
    // 9, which no test expects.
    std::pair<DWORD, DWORD> group{0, 0};
    const int status = wptest::InChild([&] {
      // A child inherits the transaction of the thread that forked it.
      while (RegRollbackTransaction() == ERROR_SUCCESS) {
      }
      RegSetRegFilePath(nullptr);
      RegSetRegFilePath(m_file.c_str());
      DWORD a = 0, b = 0;
      HKEY k = nullptr;
      if (RegOpenKeyEx(HKEY_CURRENT_USER, "Group", 0, KEY_READ, &k) != ERROR_SUCCESS) return 98;
      if (GetDword(k, "a", &a) != ERROR_SUCCESS || GetDword(k, "b", &b) != ERROR_SUCCESS) return 97;
      return static_cast<int>(a * 10 + b);
    });
    group.first = static_cast<DWORD>(status / 10);
    group.second = static_cast<DWORD>(status % 10);
    return group;
  }
  HKEY m_key = nullptr;
};

// One sequence of calls with its expected outcome. The result and the effect on the file are
// separate fields because a rollback succeeds and yet must write nothing.
struct TransactionCase {
  const char* name;
  // Runs the calls on the key; returns the result of the last one.
  std::function<LSTATUS(HKEY key, const std::string& file)> run;
  LSTATUS result;
  bool written;  // the file holds a = b = 2 after one rewrite
};

LSTATUS SetTo2(HKEY key, const char* name) {
  DWORD v = 2;
  return RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

std::vector<TransactionCase> TransactionCases() {
  return {
      {"commit",
       [](HKEY k, const std::string&) {
         RegBeginTransaction();
         SetTo2(k, "a");
         SetTo2(k, "b");
         return RegCommitTransaction();
       },
       ERROR_SUCCESS, true},
      {"nested begins fold into the outer one",
       [](HKEY k, const std::string&) {
         RegBeginTransaction();
         RegBeginTransaction();
         SetTo2(k, "a");
         // Ending the inner level must succeed without touching the file. The error returned here
         // differs from the expected result, so a rewrite that came too early fails the case.
         if (RegCommitTransaction() != ERROR_SUCCESS || s_rewrites != 0) return ERROR_GEN_FAILURE;
         SetTo2(k, "b");
         return RegCommitTransaction();
       },
       ERROR_SUCCESS, true},
      {"rollback",
       [](HKEY k, const std::string&) {
         RegBeginTransaction();
         SetTo2(k, "a");
         SetTo2(k, "b");
         return RegRollbackTransaction();
       },
       ERROR_SUCCESS, false},
      {"an inner rollback dooms the outer commit",
       [](HKEY k, const std::string&) {
         RegBeginTransaction();
         SetTo2(k, "a");
         RegBeginTransaction();
         SetTo2(k, "b");
         // Ends the inner level only. The outer one stays open but can no longer be committed, so
         // the change to "a" made before the inner begin is lost as well.
         RegRollbackTransaction();
         return RegCommitTransaction();
       },
       ERROR_TRANSACTION_ALREADY_ABORTED, false},
      {"a file that cannot be written at commit",
       [](HKEY k, const std::string& file) {
         RegBeginTransaction();
         SetTo2(k, "a");
         SetTo2(k, "b");
         // The lock cannot be opened.
         unlink((file + ".lock").c_str());
         // A directory in place of the lock file makes opening it fail. The file has to be
         // unlinked first, since mkdir fails on an existing name, and the directory is removed
         // afterwards so that later cases can lock again.
         mkdir((file + ".lock").c_str(), 0700);
         const LSTATUS rc = RegCommitTransaction();
         rmdir((file + ".lock").c_str());
         return rc;
       },
       ERROR_CANTWRITE, false},
      {"a change that no longer applies at commit",
       [](HKEY k, const std::string& file) {
         RegBeginTransaction();
         SetTo2(k, "a");
         SetTo2(k, "b");
         // Another process removes the key meanwhile.
         wptest::InChild([&] {
           // The child inherits the open transaction and has to leave it, or its deletions would
           // be held back instead of reaching the file.
           while (RegRollbackTransaction() == ERROR_SUCCESS) {
           }
           RegSetRegFilePath(file.c_str());
           HKEY g = nullptr;
           RegOpenKeyEx(HKEY_CURRENT_USER, "Group", 0, KEY_ALL_ACCESS, &g);
           RegDeleteValue(g, "a");
           RegDeleteValue(g, "b");
           return RegDeleteKey(HKEY_CURRENT_USER, "Group") == ERROR_SUCCESS ? 0 : 1;
         });
         return RegCommitTransaction();
       },
       ERROR_KEY_DELETED, false},
      {"the settings file changed inside the transaction",
       [](HKEY k, const std::string& file) {
         RegBeginTransaction();
         SetTo2(k, "a");
         // Switching away and back ends at the same path, but the transaction began before the
         // switch, so its commit has to be refused.
         RegSetRegFilePath((file + ".other").c_str());
         RegSetRegFilePath(file.c_str());
         SetTo2(k, "b");
         return RegCommitTransaction();
       },
       ERROR_TRANSACTIONAL_CONFLICT, false},
      {"commit outside a transaction", [](HKEY, const std::string&) { return RegCommitTransaction(); },
       ERROR_TRANSACTION_NOT_ACTIVE, false},
      {"rollback outside a transaction", [](HKEY, const std::string&) { return RegRollbackTransaction(); },
       ERROR_TRANSACTION_NOT_ACTIVE, false},
  };
}

TEST_F(WPRegistryTransaction, WritesOnceOnCommitAndNothingOtherwise) {
  const std::string before = wptest::ReadText(m_file);
  for (const TransactionCase& c : TransactionCases()) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same bytes, and Reopen makes the process load them. The counter is
    // cleared last, because putting the key back at the end of the previous round may itself
    // rewrite the file.
    wptest::WriteText(m_file, before);
    Reopen();
    s_rewrites = 0;
    EXPECT_EQ(c.run(m_key, m_file), c.result);
    EXPECT_EQ(RegCommitTransaction(), ERROR_TRANSACTION_NOT_ACTIVE);  // every level ended
    EXPECT_EQ(s_rewrites, c.written ? 1 : 0);
    if (c.written) {
      EXPECT_EQ(Stored(), std::make_pair(DWORD(2), DWORD(2)));
    } else if (wptest::ReadText(m_file).find("[HKEY_CURRENT_USER\\Group]") != std::string::npos) {
      // Compared only while the group is still in the file: in the case where another process
      // deletes the key, the file rightly differs although this process wrote nothing.
      EXPECT_EQ(wptest::ReadText(m_file), before);
    }
    // This process reads what the file holds.
    DWORD a = 0;
    const LSTATUS rc = GetDword(m_key, "a", &a);
    // Fails only where the case removed the key. Otherwise memory must agree with the file, so
    // changes that were dropped may not linger in what this process reads.
    if (rc == ERROR_SUCCESS) {
      EXPECT_EQ(a, c.written ? 2u : 1u);
    }
    // The key may have been removed by the case; put it back.
    RegCloseKey(m_key);
    m_key = Create("Group");
  }
}

TEST_F(WPRegistryTransaction, OnlyTheOwnThreadSeesTheChangesBeforeCommit) {
  ASSERT_EQ(RegBeginTransaction(), ERROR_SUCCESS);
  HKEY sub = nullptr;
  ASSERT_EQ(RegCreateKeyEx(m_key, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_SUCCESS);
  SetDword(sub, "v", 5);
  ASSERT_EQ(SetTo2(m_key, "a"), ERROR_SUCCESS);
  DWORD v = 0;
  EXPECT_EQ(GetDword(sub, "v", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 5u);
  std::thread other([&] {
    DWORD a = 0;
    EXPECT_EQ(GetDword(m_key, "a", &a), ERROR_SUCCESS);
    EXPECT_EQ(a, 1u);
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyEx(m_key, "New", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  });
  // Joined before the commit, so that the thread's reads happen while the transaction is still
  // open.
  other.join();
  EXPECT_EQ(Stored(), std::make_pair(DWORD(1), DWORD(1)));
  EXPECT_EQ(s_rewrites, 0);
  ASSERT_EQ(RegCommitTransaction(), ERROR_SUCCESS);
  // One new key and two values reach the file in a single rewrite.
  EXPECT_EQ(s_rewrites, 1);
  EXPECT_EQ(Stored(), std::make_pair(DWORD(2), DWORD(1)));
  Reopen();
  // The handle was created inside the transaction and must still lead to the key after the commit
  // and a fresh load.
  EXPECT_EQ(GetDword(sub, "v", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 5u);
  RegCloseKey(sub);
}

// The crash test of a group: a writer killed at random moments leaves every
// group it wrote in one transaction whole old or whole new.
TEST_F(WPRegistryTransaction, KilledAtRandomMomentsLeavesWholeGroups) {
  WPRegSetWriteHook(nullptr);
  const unsigned seed = static_cast<unsigned>(time(nullptr));
  // The seed is shown with a failure so that the same series of delays can be used again, though
  // the exact moment of the kill also depends on scheduling.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (int round = 0; round < 12; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      HKEY k = nullptr;
      RegOpenKeyEx(HKEY_CURRENT_USER, "Group", 0, KEY_ALL_ACCESS, &k);
      const std::string padding(20000, 'x');
      for (DWORD n = 1;; ++n) {
        RegBeginTransaction();
        for (const char* name : {"a", "b", "c"})
          RegSetValueEx(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n);
        RegSetValueEx(k, "padding", 0, REG_SZ, reinterpret_cast<const BYTE*>(padding.c_str()),
                      static_cast<DWORD>(padding.size() + 1));
        RegCommitTransaction();
        // Sent after the second commit has returned, so the parent can demand at least 2 in every
        // round.
        if (n == 2 && write(ready[1], "r", 1) != 1) _exit(1);
      }
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    // Waits between 0 and 19,999 microseconds, which spreads the kills over the phases of
    // building, writing and committing.
    usleep(static_cast<useconds_t>(random() % 20000));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    Reopen();
    DWORD a = 0, b = 0, cc = 0;
    ASSERT_EQ(GetDword(m_key, "a", &a), ERROR_SUCCESS) << round;
    ASSERT_EQ(GetDword(m_key, "b", &b), ERROR_SUCCESS) << round;
    ASSERT_EQ(GetDword(m_key, "c", &cc), ERROR_SUCCESS) << round;
    EXPECT_GE(a, 2u);
    // The writer gives all three the same number in one transaction, so two different numbers
    // would mean that part of a group had reached the file.
    EXPECT_EQ(b, a) << round;
    EXPECT_EQ(cc, a) << round;
  }
}

// ---- Temporary files of dead writers --------------------------------------------

std::vector<std::string> FilesIn(const std::string& dir) {
  // Leaves out names that start with a dot, which covers the entries "." and "..". The result is
  // sorted because readdir promises no order, and a directory that cannot be opened gives an empty
  // list.
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (const struct dirent* e = d ? readdir(d) : nullptr)
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  if (d) closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(WPRegistry, NextWriterRemovesTheTemporaryFileOfADeadOne) {
  HKEY key = Create("Temp");
  SetDword(key, "v", 1);
  ASSERT_EQ(wptest::InChild([&] {
              WPRegSetWriteHook([](const char*) { raise(SIGKILL); });
              DWORD v = 2;
              RegSetValueEx(key, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
              return 0;
            }),
            128 + SIGKILL);
  std::vector<std::string> left = FilesIn(m_dir.Path());
  ASSERT_EQ(left.size(), 3u);  // the file, its lock and the dead writer's copy
  // Sorted, the three names are settings.ini, settings.ini.lock and the temporary copy, which puts
  // the copy at index 2. Searching backwards from position 0 makes this a test for the prefix.
  EXPECT_EQ(left[2].rfind("settings.ini.tmp.", 0), 0u) << left[2];
  // Names that only look alike stay.
  const std::vector<std::string> others = {"settings.ini.backup", "settings.ini.tmp.abcde", "settings.ini.tmp.abcdefg",
                                           "settings.ini.tmp.abc-ef", "other.ini.tmp.abcdef"};
  // The near misses are a suffix of five characters, one of seven, one of six with a hyphen, and a
  // proper suffix on another file's name. Cleanup has to match the whole pattern, or it would
  // delete files that are not its own.
  for (const std::string& name : others) wptest::WriteText(m_dir.File(name), "keep");

  // This ordinary write is what triggers the cleanup; no separate call is needed.
  SetDword(key, "v", 3);
  std::vector<std::string> expected = others;
  expected.push_back("settings.ini");
  expected.push_back("settings.ini.lock");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FilesIn(m_dir.Path()), expected);
  RegCloseKey(key);
}

TEST_F(WPRegistry, ALiveWritersTemporaryFileIsLeftAlone) {
  HKEY key = Create("Temp");
  SetDword(key, "v", 1);
  int paused[2], resume[2];
  ASSERT_EQ(pipe(paused), 0);
  ASSERT_EQ(pipe(resume), 0);
  // A lambda without captures can be passed as the hook and can still reach static variables, so
  // the pipe ends are handed over this way. They are set before fork so that the child has them
  // too.
  static int s_paused, s_resume;
  s_paused = paused[1];
  s_resume = resume[0];
  const pid_t pid = fork();
  if (pid == 0) {
    // Holds the lock with its copy written until told to go on.
    WPRegSetWriteHook([](const char*) {
      char c;
      if (write(s_paused, "p", 1) != 1 || read(s_resume, &c, 1) != 1) _exit(1);
    });
    DWORD v = 2;
    // Leaves with _exit so that the child does not run the rest of this test or the remaining
    // suite.
    _exit(RegSetValueEx(key, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v) == ERROR_SUCCESS ? 0
                                                                                                             : 2);
  }
  char c;
  // Returns once the child is inside the hook, when its temporary copy exists next to the file and
  // its lock.
  ASSERT_EQ(read(paused[0], &c, 1), 1);
  ASSERT_EQ(FilesIn(m_dir.Path()).size(), 3u);
  // A second writer waits for the lock and leaves the copy alone.
  std::thread writer([&] { SetDword(key, "w", 4); });
  // Gives the second writer time to arrive at the lock. If the thread is slow, the check below
  // proves less but does not fail by mistake.
  usleep(100000);
  EXPECT_EQ(FilesIn(m_dir.Path()).size(), 3u);
  ASSERT_EQ(write(resume[1], "r", 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  writer.join();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(FilesIn(m_dir.Path()), (std::vector<std::string>{"settings.ini", "settings.ini.lock"}));
  Reopen();
  // Both writes must be there: "w" was requested while the first writer still held the lock, so
  // the second had to take in the new "v" before writing its own change.
  DWORD v = 0;
  EXPECT_EQ(GetDword(key, "v", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 2u);
  EXPECT_EQ(GetDword(key, "w", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 4u);
  for (int fd : {paused[0], paused[1], resume[0], resume[1]}) close(fd);
  RegCloseKey(key);
}

// ---- Many values in one key ---------------------------------------------------

TEST_F(WPRegistry, ManyValuesKeepTheirOrderAndTheFileItsBytes) {
  // The file as written so far, with a name given twice in another case.
  std::string text = "; Settings of the suite (winport registry). Values: dword:, qword:, sz:, expand_sz:, multi_sz:, "
                     "hex:, hex(type):\n\n[HKEY_CURRENT_USER\\Many]\n";
  // As 7919 and 3000 share no factor, each name from V0 to V2999 occurs once, in a scattered
  // order: V0, V1919, V838 and so on. Each value is the index of its line, which lets the loop
  // below restore one from its position.
  for (int i = 0; i < 3000; ++i) text += "\"V" + std::to_string((i * 7919) % 3000) + "\"=dword:" + std::to_string(i) + "\n";
  // Kept without the repeated line, because the store is expected to write such a value only once.
  const std::string written = text;
  text += "\"V5\"=dword:77\n";
  wptest::WriteText(m_file, text);
  Reopen();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Many", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  DWORD v = 0;
  // Of two lines for the same name the later one wins, so 77 replaces the earlier number.
  ASSERT_EQ(GetDword(key, "V5", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 77u);
  // The value given twice keeps its first place; a change and its reversal
  // give the file back byte for byte.
  DWORD old5 = 0;
  for (DWORD i = 0;; ++i) {
    char name[16];
    DWORD cch = sizeof name, value = 0, size = sizeof value;
    if (RegEnumValue(key, i, name, &cch, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
      break;
    EXPECT_EQ(std::string(name), "V" + std::to_string((i * 7919) % 3000)) << i;
    if (std::string(name) == "V5") {
      EXPECT_EQ(value, 77u);
      // The index is also the number this line had at first: V5 stands at 2395, since 2395 * 7919
      // leaves 5 when divided by 3000.
      old5 = i;
    }
  }
  SetDword(key, "v5", 1);
  SetDword(key, "v5", old5);
  // Equal bytes require that the leading comment, the blank line, the order and the spelling "V5"
  // all survive a rewrite, though the change was made as "v5". The header text above must
  // therefore match what the store itself writes.
  EXPECT_EQ(wptest::ReadText(m_file), written);
  // Deleting keeps the others' order and their lookups.
  ASSERT_EQ(RegDeleteValue(key, "V0"), ERROR_SUCCESS);
  char name[16];
  DWORD cch = sizeof name;
  ASSERT_EQ(RegEnumValue(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  // With V0 gone the second name moves up to index 0. V2999, further down at old index 1321, must
  // still be found by name after the shift.
  EXPECT_STREQ(name, "V1919");
  ASSERT_EQ(GetDword(key, "V2999", &v), ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace
