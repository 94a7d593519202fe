/*
 * Runs the Win32-style file calls against real files, links, FIFOs and folders, and checks the
 * last error along with the returned values. Each test works in its own temporary folder, partly
 * filled through POSIX calls or helpers rather than the calls being tested. Steps inside a test
 * build on one another, so moving one changes the positions, sizes or names that later ones
 * expect. A last-error check has to follow its call directly, because the next call may overwrite
 * the value. The working folder is shared by the whole process, and the test that changes it puts
 * it back. The last two tests cover change notifications.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SpecialFiles.h"
#include "WPTestSupport.h"
#include "winport.h"

namespace {

// Turns "/tmp/x" into "\tmp\x", so a test that uses it also shows that backslash paths reach the
// right native file. Other tests pass native paths as they are.
std::string Windows(const std::string& path) {
  std::string out = path;
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// Follows one file through writing, seeking, growing past 4 GiB, reopening, truncation and
// deletion. The expected offsets rest on the ten bytes written first.
TEST(WPFiles, ReadWriteSeekAndSize) {
  wptest::TempDir dir;
  const std::string path = Windows(dir.File("data.bin"));
  // The creation value is the POSIX create-and-truncate of the system's platform.
  HANDLE h = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, WP_O_CREAT | WP_O_TRUNC,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
  // Zeroed so that the 6 bytes read below end in a terminator and can be compared as a string.
  char buf[16] = {};
  // From position 4 of 10 bytes only 6 remain, so asking for 16 succeeds with a short count.
  ASSERT_TRUE(ReadFile(h, buf, 16, &n, nullptr));
  EXPECT_EQ(n, 6u);
  EXPECT_STREQ(buf, "456789");
  ASSERT_TRUE(ReadFile(h, buf, 16, &n, nullptr));
  EXPECT_EQ(n, 0u);  // end of file is no error
  EXPECT_EQ(SetFilePointer(h, -3, nullptr, FILE_END), 7u);
  // With the high half the low one is unsigned, as in Win32.
  LONG high = 0;
  // High 0 and low -1 make position 4294967295, not one before the start. It lies far past the
  // end, but the file keeps its 10 bytes since nothing is written there.
  EXPECT_EQ(SetFilePointer(h, -1, &high, FILE_BEGIN), 0xFFFFFFFFUL);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(high, 0);
  high = -1;
  // Both halves at -1 make the 64-bit distance -1, which is before the start of the file.
  EXPECT_EQ(SetFilePointer(h, -1, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  // 10 - 20 is -10, so a seek from the end can fail in the same way.
  EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  // A position past 4 GiB through the high half.
  high = 1;
  // The position is 4294967296 + 5. Writing one byte there makes the size 4294967302, which splits
  // into high 1 and low 6.
  EXPECT_EQ(SetFilePointer(h, 5, &high, FILE_BEGIN), 5u);
  EXPECT_EQ(high, 1);
  ASSERT_TRUE(WriteFile(h, "x", 1, &n, nullptr));
  DWORD sizeHigh = 0;
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 6u);
  EXPECT_EQ(sizeHigh, 1u);
  // Holds only where DWORD is wider than 32 bits; a masked size would come back as 6.
  EXPECT_EQ(GetFileSize(h, nullptr), (1ULL << 32) + 6);
  EXPECT_TRUE(CloseHandle(h));
  // The closed handle is no longer found, so the read fails before it touches a descriptor.
  EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // 0 opens an existing file only.
  h = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, 0, FILE_ATTRIBUTE_NORMAL,
                 nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // Here the folder exists and only the file is missing; in the next call the folder "no" is
  // missing as well, and the two must give different errors.
  EXPECT_EQ(CreateFile(Windows(dir.File("none")).c_str(), GENERIC_READ, 0, nullptr, 0, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(CreateFile(Windows(dir.File("no/none")).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  h = CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // A successful opening with a last error other than zero: CREATE_ALWAYS reports the file it
  // replaced this way.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(GetFileSize(h, nullptr), 0u);
  CloseHandle(h);
  // The value is neither a disposition nor made up of known flags, so it must be refused before
  // the file is touched.
  EXPECT_EQ(CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, 0x10000, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(DeleteFile(path.c_str()));
  // The file is gone but its folder is not, hence file not found rather than path not found.
  EXPECT_FALSE(DeleteFile(path.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// Opening never waits for a FIFO's peer, and the type of what was opened
// tells a regular file from a FIFO or a device.
TEST(WPFiles, NoFollowRefusesALinkAsTheLastComponentOnly) {
  wptest::TempDir dir;
  ASSERT_EQ(mkdir(dir.File("real").c_str(), 0700), 0);
  const std::string file = dir.File("real/f");
  // Creates the target with the flag set, which shows that WP_O_NOFOLLOW does not get in the way
  // of an ordinary new file.
  HANDLE h = CreateFile(file.c_str(), GENERIC_WRITE, 0, nullptr, WP_O_CREAT | WP_O_NOFOLLOW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  ASSERT_EQ(symlink(file.c_str(), dir.File("link").c_str()), 0);
  ASSERT_EQ(symlink(dir.File("real").c_str(), dir.File("folder").c_str()), 0);
  // The first row shows that the link itself works, so the refusals after it come from the flag.
  // The third adds create and truncate, which must not get round it. In the last, "folder" is a
  // link but "f" is a regular file, so the opening succeeds.
  const struct Row {
    std::string path;
    DWORD creation;
    bool opens;
  } rows[] = {
      {dir.File("link"), 0, true},
      {dir.File("link"), WP_O_NOFOLLOW, false},
      {dir.File("link"), WP_O_CREAT | WP_O_TRUNC | WP_O_NOFOLLOW, false},
      {dir.File("folder/f"), WP_O_NOFOLLOW, true},
  };
  for (const Row& row : rows) {
    h = CreateFile(row.path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, row.creation, 0, nullptr);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, row.opens) << row.path << " " << row.creation;
    if (h != INVALID_HANDLE_VALUE)
      CloseHandle(h);
  }
}

TEST(WPFiles, OpeningAFifoNeverWaitsAndTheFileTypeTellsWhatWasOpened) {
  wptest::TempDir dir;
  const std::string fifo = dir.File("fifo"), regular = dir.File("regular"), device = dir.File("zero");
  ASSERT_TRUE(ovtest::MakeFifo(fifo));
  wptest::WriteText(regular, "x");
  // Making a device node may not be permitted. The path then stays empty, and the device row
  // expects the opening to fail instead of the test being skipped.
  const bool bDevice = ovtest::MakeCharacterDevice(device, ovtest::DeviceKind::Zero);
  // The type is compared only for rows that open, so the value in the write row is never used.
  const struct {
    const std::string* path;
    DWORD access;
    bool bOpens;
    DWORD type;
  } cases[] = {
      {&regular, GENERIC_READ, true, FILE_TYPE_DISK},
      {&fifo, GENERIC_READ, true, FILE_TYPE_PIPE},
      // For writing, a FIFO without a reader cannot be opened at all.
      {&fifo, GENERIC_WRITE, false, FILE_TYPE_UNKNOWN},
      {&device, GENERIC_READ, bDevice, FILE_TYPE_CHAR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(*c.path + (c.access == GENERIC_READ ? " read" : " write"));
    // The opening runs under a time limit, so a call that blocks on the FIFO shows up as an empty
    // result rather than hanging the test.
    const std::optional<HANDLE> h = ovtest::RunBounded(
        [&] { return CreateFile(c.path->c_str(), c.access, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr); },
        fifo);
    ASSERT_TRUE(h.has_value()) << "the opening waited";
    EXPECT_EQ(*h != INVALID_HANDLE_VALUE, c.bOpens);
    if (*h == INVALID_HANDLE_VALUE)
      continue;
    EXPECT_EQ(GetFileType(*h), c.type);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
    // Once opened, a FIFO without a writer reads as at its end.
    char b = 0;
    // Starts at a value no one-byte read can give, so a count left unset would be noticed.
    DWORD n = 7;
    EXPECT_TRUE(ReadFile(*h, &b, 1, &n, nullptr));
    // The regular file holds one byte and the zero device supplies one. The FIFO has no writer, so
    // even a blocking read ends at once with nothing.
    EXPECT_EQ(n, c.type == FILE_TYPE_DISK || c.type == FILE_TYPE_CHAR ? 1u : 0u);
    CloseHandle(*h);
  }
  // An invalid handle yields the same type as an unrecognised kind of file; the last error is what
  // separates them.
  EXPECT_EQ(GetFileType(INVALID_HANDLE_VALUE), static_cast<DWORD>(FILE_TYPE_UNKNOWN));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(WPFiles, FoldersAndSearch) {
  wptest::TempDir dir;
  const std::string root = Windows(dir.Path());
  ASSERT_TRUE(CreateDirectory((root + "\\store").c_str(), nullptr));
  EXPECT_FALSE(CreateDirectory((root + "\\store").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // The names probe the matching of "*.cer": one fits, one fits only when case is ignored, and two
  // must stay out, "d.cerx" because the pattern has to cover the whole name.
  for (const char* name : {"a.cer", "B.CER", "c.crt", "d.cerx"}) wptest::WriteText(dir.File(std::string("store/") + name), "12345");
  // A folder whose name fits the pattern: the search returns it too, and only its attribute tells
  // it from a file.
  ASSERT_TRUE(CreateDirectory((root + "\\store\\sub.cer").c_str(), nullptr));

  WIN32_FIND_DATA data;
  HANDLE find = FindFirstFile((root + "\\store\\*.cer").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  std::vector<std::string> names;
  // FindFirstFile has already filled in the first hit, so it is handled before FindNextFile is
  // asked for more.
  do {
    names.push_back(data.cFileName);
    if (names.back() == "sub.cer") {
      EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    } else {
      EXPECT_FALSE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
      EXPECT_EQ(data.nFileSizeLow, 5u);
      EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
    }
  } while (FindNextFile(find, &data));
  // Shows that the loop ended because the entries ran out; it must be read before FindClose.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(FindClose(find));
  // Folder order is not defined, so the names are sorted first. Sorting is by byte value, which
  // puts "B.CER" before "a.cer".
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"B.CER", "a.cer", "sub.cer"}));

  find = FindFirstFile((root + "\\store\\*.*").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  // Starts at 1 for the hit that FindFirstFile returned.
  int count = 1;
  while (FindNextFile(find, &data)) ++count;
  FindClose(find);
  EXPECT_EQ(count, 7);  // five entries and "." and ".."
  // No match in an existing folder and a missing folder are different errors.
  EXPECT_EQ(FindFirstFile((root + "\\store\\*.p7b").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FindFirstFile((root + "\\nowhere\\*").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  EXPECT_EQ(GetFileAttributes((root + "\\store").c_str()) & FILE_ATTRIBUTE_DIRECTORY,
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  // Compared for equality, not by bit: a writable file without a leading dot has no other
  // attribute.
  EXPECT_EQ(GetFileAttributes((root + "\\store\\a.cer").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributes((root + "\\store\\zz").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(RemoveDirectory((root + "\\store").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  // Each call handles its own kind only: DeleteFile refuses the folder that RemoveDirectory then
  // deletes.
  EXPECT_FALSE(DeleteFile((root + "\\store\\sub.cer").c_str()));
  EXPECT_TRUE(RemoveDirectory((root + "\\store\\sub.cer").c_str()));
}

TEST(WPFiles, CurrentAndTemporaryFolders) {
  wptest::TempDir dir;
  // Kept so the process can return to it; otherwise later tests would start in a temporary folder
  // of this one.
  char old[1040];
  ASSERT_GT(GetCurrentDirectory(sizeof old, old), 0u);
  ASSERT_TRUE(SetCurrentDirectory(Windows(dir.Path()).c_str()));
  char now[1040];
  const DWORD n = GetCurrentDirectory(sizeof now, now);
  char resolved[4096];
  // The current folder is reported with links resolved, while the temporary path may run through
  // one, so the expected value is resolved first.
  ASSERT_NE(realpath(dir.Path().c_str(), resolved), nullptr);
  EXPECT_EQ(std::string(now, n), resolved);
  char tiny[2];
  // Too small a buffer returns the size needed, terminator included, hence one more than the
  // length above.
  EXPECT_EQ(GetCurrentDirectory(sizeof tiny, tiny), n + 1);
  ASSERT_TRUE(SetCurrentDirectory(old));
  EXPECT_FALSE(SetCurrentDirectory(dir.File("missing").c_str()));

  char temp[1041];
  const DWORD t = GetTempPath(sizeof temp, temp);
  ASSERT_GT(t, 0u);
  // The length leaves out the terminator, so this is the last real character: the path must be
  // ready for a file name to be appended.
  EXPECT_EQ(temp[t - 1], '/');
  EXPECT_EQ(GetTempPath(1, temp), t + 1);
}

// Checks the life of one watch: silent at first, signalled by a new file, still signalled until
// re-armed, then signalled again by a deletion.
TEST(WPFiles, ChangeNotificationFiresOnANewFile) {
  wptest::TempDir dir;
  HANDLE watch = FindFirstChangeNotification(Windows(dir.Path()).c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
  ASSERT_NE(watch, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WaitForSingleObject(watch, 0), WAIT_TIMEOUT);
  // That something does not happen can only be checked for a limited time, so the quiet cases use
  // a short wait and the expected events an unlimited one.
  EXPECT_EQ(WaitForSingleObject(watch, 20), WAIT_TIMEOUT);
  wptest::WriteText(dir.File("new.cer"), "x");
  EXPECT_EQ(WaitForSingleObject(watch, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(watch, 0), WAIT_OBJECT_0);  // stays signalled until re-armed
  // Re-arming clears the signal, so the wait below times out until something new happens.
  ASSERT_TRUE(FindNextChangeNotification(watch));
  EXPECT_EQ(WaitForSingleObject(watch, 0), WAIT_TIMEOUT);
  // A folder is no file name change; a rewrite of the file is not either.
  ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0700), 0);
  wptest::WriteText(dir.File("new.cer"), "yy");
  EXPECT_EQ(WaitForSingleObject(watch, 20), WAIT_TIMEOUT);
  // Deleting a file changes the set of file names just as creating one does.
  ASSERT_EQ(unlink(dir.File("new.cer").c_str()), 0);
  EXPECT_EQ(WaitForSingleObject(watch, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(FindCloseChangeNotification(watch));
  // The closed watch can no longer be re-armed.
  EXPECT_FALSE(FindNextChangeNotification(watch));
}

// Watches the tree below the folder, both for a subfolder that was there at the start and for one
// made while the watch is running.
TEST(WPFiles, ChangeNotificationOfASubtree) {
  wptest::TempDir dir;
  ASSERT_EQ(mkdir(dir.File("old").c_str(), 0700), 0);
  HANDLE watch = FindFirstChangeNotification(dir.Path().c_str(), TRUE,
                                             FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
  ASSERT_NE(watch, INVALID_HANDLE_VALUE);
  wptest::WriteText(dir.File("old/inner.crl"), "x");
  EXPECT_EQ(WaitForSingleObject(watch, INFINITE), WAIT_OBJECT_0);
  // Let the writes settle, then re-arm; a folder made now is watched too.
  while (WaitForSingleObject(watch, 0) == WAIT_OBJECT_0) {
    FindNextChangeNotification(watch);
    if (WaitForSingleObject(watch, 20) == WAIT_TIMEOUT) break;
  }
  ASSERT_EQ(mkdir(dir.File("made").c_str(), 0700), 0);
  // The new folder itself must not signal, so the event awaited below can only come from the file
  // inside it.
  EXPECT_EQ(WaitForSingleObject(watch, 20), WAIT_TIMEOUT);
  wptest::WriteText(dir.File("made/later.crl"), "x");
  EXPECT_EQ(WaitForSingleObject(watch, INFINITE), WAIT_OBJECT_0);
  CloseHandle(watch);
  EXPECT_EQ(FindFirstChangeNotification(dir.File("none").c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME),
            INVALID_HANDLE_VALUE);
  // A filter of zero asks for no kind of change and is refused, although the folder exists.
  EXPECT_EQ(FindFirstChangeNotification(dir.Path().c_str(), FALSE, 0), INVALID_HANDLE_VALUE);
}

}  // namespace
