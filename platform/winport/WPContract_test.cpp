// What the web service, the agent and the manager pass to the layer and
// rely on, call by call: one row per call, with the values those callers
// use (backslash paths as they build them, the POSIX creation flags, the
// buffer sizes of 1040 and 1041).
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "TestTimes.h"
#include "WPTestSupport.h"
#include "winport.h"

// Its own names: the file shares a unity unit with the other winport tests.
namespace {
namespace contract {

// Gives paths the form the callers build, so a check that uses it also covers the layer's
// conversion back to slashes.
std::string Backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// The folder part of a module path, cut where those callers cut it: at the
// last "/" or "\\".
std::string FolderOf(const std::string& path) {
  // The separator itself is dropped: "/a/b.so" gives "/a". A name without a separator gives an
  // empty string.
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// The creation values those callers give CreateFile.
const DWORD kOpenExisting = 0;
// CreationValues pins down both effects: a missing file is created and an existing one is emptied.
const DWORD kCreateOrTruncate = 0x600;
const DWORD kRead = 0x80000000UL;
const DWORD kReadWrite = 0xC0000000UL;
const DWORD kNormal = 0x80;

// Share mode 0, no security attributes and no template, so the checks differ in path, access and
// creation value alone.
HANDLE Open(const std::string& path, DWORD access, DWORD creation) {
  return CreateFile(Backslashed(path).c_str(), access, 0, nullptr, creation, kNormal, nullptr);
}

// The library is asked for by a .dylib name without a folder, as the callers do; ModuleFileName
// below shows that the file found is libwptestlib.so. A missing file or export must give a null
// pointer.
void LibrariesByName(const wptest::TempDir&) {
  EXPECT_EQ(LoadLibrary("/no/such/folder/ovnothing.dylib"), nullptr);
  HMODULE h = LoadLibrary("wptestlib.dylib");
  ASSERT_NE(h, nullptr);
  EXPECT_NE(GetProcAddress(h, "WPTestLibIdentity"), nullptr);
  EXPECT_EQ(GetProcAddress(h, "WPTestLibNoSuchName"), nullptr);
  EXPECT_TRUE(FreeLibrary(h));
}

// The result must equal getcwd exactly, so it has forward slashes and no slash added at the end.
void CurrentDirectory(const wptest::TempDir&) {
  char sz[1040];
  const DWORD n = GetCurrentDirectory(sizeof(sz), sz);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, sizeof(sz));
  char expected[PATH_MAX];
  ASSERT_NE(getcwd(expected, sizeof(expected)), nullptr);
  EXPECT_STREQ(sz, expected);
}

void ModuleFileName(const wptest::TempDir&) {
  HMODULE h = LoadLibrary("wptestlib.dylib");
  ASSERT_NE(h, nullptr);
  // A null module asks for the running program. The cast gives both list entries one type, which
  // the braced list needs.
  for (HMODULE module : {h, static_cast<HMODULE>(nullptr)}) {
    char sz[1040];
    const DWORD n = GetModuleFileName(module, sz, sizeof(sz));
    ASSERT_GT(n, 0u);
    ASSERT_LT(n, sizeof(sz));
    // Built from the returned length, so a count that included the NUL would spoil the path for
    // the checks below.
    const std::string path(sz, n);
    EXPECT_EQ(path[0], '/') << path;
    EXPECT_EQ(path.find('\\'), std::string::npos) << path;
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    const std::string folder = FolderOf(path);
    EXPECT_TRUE(stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << folder;
  }
  char sz[1040];
  const DWORD n = GetModuleFileName(h, sz, sizeof(sz));
  // Cutting the folder off leaves the slash and the file name: "/a/libwptestlib.so" loses "/a".
  EXPECT_EQ(std::string(sz, n).substr(FolderOf(std::string(sz, n)).size()), "/libwptestlib.so");
  FreeLibrary(h);
}

// However TMPDIR is set, the result must be absolute and end in a slash, because callers append
// file names to it directly. Unset, empty and relative values therefore need a usable fallback.
void TempPath(const wptest::TempDir& dir) {
  const char* pszOld = getenv("TMPDIR");
  // Copied because setenv and unsetenv may invalidate what getenv returned. Afterwards pszOld only
  // tells whether the variable was set.
  const std::string old = pszOld != nullptr ? pszOld : "";
  for (const char* pszValue : {static_cast<const char*>(nullptr), "", "relative/tmp", "/tmp", "/tmp/", "/tmp//"}) {
    if (pszValue == nullptr)
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", pszValue, 1);
    char sz[1041];
    const DWORD n = GetTempPath(sizeof(sz), sz);
    // A count of 0 or one beyond the buffer becomes an empty string, which fails the check without
    // reading unfilled memory.
    const std::string path = n > 0 && n < sizeof(sz) ? std::string(sz, n) : std::string();
    EXPECT_TRUE(path.size() > 0 && path.front() == '/' && path.back() == '/')
        << (pszValue ? pszValue : "(unset)") << ": " << path;
  }
  setenv("TMPDIR", dir.Path().c_str(), 1);
  char sz[1041];
  // GetTempPath fills sz while the arguments are evaluated, before the string constructor reads
  // it.
  EXPECT_EQ(std::string(sz, GetTempPath(sizeof(sz), sz)), dir.Path() + "/");
  // The environment belongs to the whole process, so later tests need the old state back,
  // including the unset one.
  if (pszOld != nullptr)
    setenv("TMPDIR", old.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

// The order carries the meaning: opening a missing file fails, creating it works, reopening finds
// the 8 bytes, and the creating value then cuts the file to 0.
void CreationValues(const wptest::TempDir& dir) {
  const std::string path = dir.File("file.bin");
  EXPECT_EQ(Open(path, kRead, kOpenExisting), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  HANDLE h = Open(path, kReadWrite, kCreateOrTruncate);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "contents", 8, &n, nullptr));
  CloseHandle(h);
  h = Open(path, kRead, kOpenExisting);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(h, nullptr), 8u);
  CloseHandle(h);
  h = Open(path, kReadWrite, kCreateOrTruncate);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(h, nullptr), 0u);
  CloseHandle(h);
}

// Callers do not loop over partial transfers, so one call has to move the full 3 MiB in either
// direction.
void WholeTransfers(const wptest::TempDir& dir) {
  std::vector<unsigned char> data(3 << 20);
  // i * 7 alone repeats every 256 bytes. Adding i >> 12 makes neighbouring blocks of 4096 bytes
  // differ, so a block read from the wrong place next to it is noticed.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + (i >> 12));
  HANDLE h = Open(dir.File("big.bin"), kReadWrite, kCreateOrTruncate);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, data.data(), data.size(), &n, nullptr));
  EXPECT_EQ(n, data.size());
  // The write left the position at the end of the file, so the read needs it moved back.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
  std::vector<unsigned char> back(data.size());
  EXPECT_TRUE(ReadFile(h, back.data(), back.size(), &n, nullptr));
  EXPECT_EQ(n, back.size());
  EXPECT_TRUE(back == data);
  CloseHandle(h);
}

// Offsets at and above 4 GiB, in a sparse file.
void LargeOffsets(const wptest::TempDir& dir) {
  HANDLE h = Open(dir.File("sparse.bin"), kReadWrite, kCreateOrTruncate);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // 5368709123, too large for 32 bits: DWORD and LONG are 64 bits wide in this layer, and one
  // argument can carry the full offset.
  const DWORD qwFar = (5ULL << 30) + 3;
  // Set to an error beforehand, so the check after the call proves that success clears it.
  SetLastError(ERROR_GEN_FAILURE);
  EXPECT_EQ(SetFilePointer(h, static_cast<LONG>(qwFar), nullptr, FILE_BEGIN), qwFar);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "z", 1, &n, nullptr));
  EXPECT_EQ(GetFileSize(h, nullptr), qwFar + 1);
  // The two halves, as Win32 callers give them.
  LONG high = 1;
  // With a high half given, the position is (1 << 32) + 16 and the return value is the low half,
  // 16.
  EXPECT_EQ(SetFilePointer(h, 16, &high, FILE_BEGIN), 16u);
  EXPECT_EQ(high, 1);
  ASSERT_TRUE(WriteFile(h, "y", 1, &n, nullptr));
  // The same position given as one number, and returned whole because there is no high pointer.
  // Reading back 'y' proves that both forms reach the same byte.
  EXPECT_EQ(SetFilePointer(h, static_cast<LONG>((1ULL << 32) + 16), nullptr, FILE_BEGIN), (1ULL << 32) + 16);
  char c = 0;
  ASSERT_TRUE(ReadFile(h, &c, 1, &n, nullptr));
  EXPECT_EQ(c, 'y');
  // 0xFFFFFFFF is a position, not a failure, while the last error is clear.
  EXPECT_EQ(SetFilePointer(h, 0xFFFFFFFFL, nullptr, FILE_BEGIN), 0xFFFFFFFFUL);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
  // A position before the start of the file is a real failure, which callers recognize by the last
  // error being set.
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_NE(GetLastError(), static_cast<DWORD>(NO_ERROR));
  CloseHandle(h);
}

void DeletingFiles(const wptest::TempDir& dir) {
  wptest::WriteText(dir.File("gone.txt"), "x");
  EXPECT_TRUE(DeleteFile(Backslashed(dir.File("gone.txt")).c_str()));
  // The second attempt finds nothing, and the error has to say so, which lets callers treat an
  // absent file as already deleted.
  EXPECT_FALSE(DeleteFile(Backslashed(dir.File("gone.txt")).c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

void Folders(const wptest::TempDir& dir) {
  const std::string folder = Backslashed(dir.File("work"));
  EXPECT_TRUE(CreateDirectory(folder.c_str(), nullptr));
  // Repeating the call must fail with its own code, by which callers tell an existing folder from
  // one that could not be made.
  EXPECT_FALSE(CreateDirectory(folder.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), 183u);
}

// Points the registry at a file in the temporary folder, so the keys written here stay out of the
// real one, and puts the old path back at the end.
void RegistryWideValues(const wptest::TempDir& dir) {
  char szOld[1041];
  DWORD cch = sizeof(szOld);
  ASSERT_EQ(RegGetRegFilePath(szOld, &cch), ERROR_SUCCESS);
  ASSERT_EQ(RegSetRegFilePath(dir.File("registry.ini").c_str()), ERROR_SUCCESS);
  // The same key is made under three roots, so each root has to work for both writing and reading.
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_USERS}) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(root, "SOFTWARE\\Velmorworks\\Brightwall-1.3\\Orvel\\Libraries\\Sign Agent\\Common", 0,
                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Needs 33 bits: a store that kept 32 would give back 0x23456789. REG_DWORD data is thus 8
    // bytes here, as the size check confirms.
    const DWORD dwWide = 0x123456789ULL;
    EXPECT_EQ(RegSetValueEx(key, "Port", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwWide), sizeof(dwWide)),
              ERROR_SUCCESS);
    DWORD dwBack = 0, dwType = 0, cb = sizeof(dwBack);
    EXPECT_EQ(RegQueryValueEx(key, "Port", nullptr, &dwType, reinterpret_cast<BYTE*>(&dwBack), &cb), ERROR_SUCCESS);
    EXPECT_EQ(dwType, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(cb, 8u);
    EXPECT_EQ(dwBack, dwWide);
    RegCloseKey(key);
  }
  RegSetRegFilePath(szOld);
}

// Runs until a stop is requested; its return value of 0 must lose to the exit code given to
// TerminateThread.
DWORD SleepUntilStopped(LPVOID) {
  while (!WPThreadStopRequested()) Sleep(10000);
  return 0;
}

void ThreadWaitAndStop(const wptest::TempDir&) {
  HANDLE h = CreateThread(nullptr, 0, SleepUntilStopped, nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(WaitForSingleObject(h, 50), WAIT_TIMEOUT);
  EXPECT_TRUE(TerminateThread(h, 3));
  // The limit of 5000 ms is shorter than the thread's sleep of 10000 ms, so the stop has to take
  // effect during a sleep and not after it.
  EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, 3u);
  CloseHandle(h);
}

// Two enters need two leaves: after the first leave the section is still held, and after the
// second another thread can take it.
void ReentrantSections(const wptest::TempDir&) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  auto otherEnters = [&] {
    bool entered = false;
    // The attempt needs a thread of its own, since the owner would simply enter again. join makes
    // it safe to read entered afterwards, and the section is left by the thread that took it.
    std::thread([&] {
      entered = TryEnterCriticalSection(&section) != FALSE;
      if (entered) LeaveCriticalSection(&section);
    }).join();
    return entered;
  };
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);
  EXPECT_FALSE(otherEnters());
  LeaveCriticalSection(&section);
  EXPECT_FALSE(otherEnters());
  LeaveCriticalSection(&section);
  EXPECT_TRUE(otherEnters());
  DeleteCriticalSection(&section);
}

// The clock is read before and after, so the result is checked without a guessed tolerance. The
// weekday is compared with the one gmtime_r derives from the same moment; both count from Sunday
// as 0.
void SystemTime(const wptest::TempDir&) {
  const time_t before = time(nullptr);
  SYSTEMTIME st;
  GetSystemTime(&st);
  const time_t at = ovtest::UnixTime(st);
  EXPECT_GE(at, before);
  EXPECT_LE(at, time(nullptr));
  struct tm utc;
  gmtime_r(&at, &utc);
  EXPECT_EQ(st.wDayOfWeek, utc.tm_wday);
}

void CodePages(const wptest::TempDir&) {
  // "Підпис" in each page.
  const std::wstring wide = L"\x041F\x0456\x0434\x043F\x0438\x0441";
  // Six letters: 6 bytes in page 1251 and 12 in UTF-8, so with the NUL the byte counts below are 7
  // and 13, against 7 wide characters for both.
  const struct {
    UINT page;
    std::string bytes;
  } texts[] = {{1251, "\xCF\xB3\xE4\xEF\xE8\xF1"}, {65001, "\xD0\x9F\xD1\x96\xD0\xB4\xD0\xBF\xD0\xB8\xD1\x81"}};
  for (const auto& t : texts) {
    // Asks for the length first, as callers do to size a buffer; the conversion after it must
    // return the same number.
    EXPECT_EQ(MultiByteToWideChar(t.page, 0, t.bytes.c_str(), -1, nullptr, 0), static_cast<int>(wide.size() + 1));
    WCHAR out[16] = {};
    ASSERT_EQ(MultiByteToWideChar(t.page, 0, t.bytes.c_str(), -1, out, 16), static_cast<int>(wide.size() + 1));
    EXPECT_EQ(std::wstring(out), wide);
    EXPECT_EQ(WideCharToMultiByte(t.page, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr),
              static_cast<int>(t.bytes.size() + 1));
    char back[32] = {};
    ASSERT_EQ(WideCharToMultiByte(t.page, 0, wide.c_str(), -1, back, sizeof(back), nullptr, nullptr),
              static_cast<int>(t.bytes.size() + 1));
    EXPECT_EQ(std::string(back), t.bytes);
    // Nothing to convert is a failure with its reason, never an empty success.
    SetLastError(NO_ERROR);
    EXPECT_EQ(MultiByteToWideChar(t.page, 0, t.bytes.c_str(), 0, out, 16), 0);
    EXPECT_NE(GetLastError(), static_cast<DWORD>(NO_ERROR));
    SetLastError(NO_ERROR);
    EXPECT_EQ(WideCharToMultiByte(t.page, 0, wide.c_str(), 0, back, sizeof(back), nullptr, nullptr), 0);
    EXPECT_NE(GetLastError(), static_cast<DWORD>(NO_ERROR));
  }
  // Wide characters have 32 bits: one for a character beyond the 16-bit plane.
  WCHAR out[4] = {};
  // One wide character and the NUL; a 16-bit layout would need a surrogate pair and return 3.
  EXPECT_EQ(MultiByteToWideChar(65001, 0, "\xF0\x9F\x98\x80", -1, out, 4), 2);
  EXPECT_EQ(static_cast<uint32_t>(out[0]), 0x1F600u);
}

struct BoxSeen {
  UINT uType = 0;
  std::wstring text;
};

// Records what the layer passed on and copies the text, so the check does not depend on how long
// the pointer lives.
int AnswerNo(LPCWSTR lpText, LPCWSTR, UINT uType, void* context) {
  auto* seen = static_cast<BoxSeen*>(context);
  seen->uType = uType;
  seen->text = lpText;
  return IDNO;
}

void MessageBoxes(const wptest::TempDir&) {
  BoxSeen seen;
  WPSetMessageBoxHandler(AnswerNo, &seen);
  for (UINT uType : {0x270044u, 0x70044u, 0x270030u}) {
    // AnswerNo returns IDNO, which must reach the caller unchanged and must equal the plain 7 that
    // callers compare with. The type bits, too, must arrive as they were given.
    EXPECT_EQ(MessageBoxW(nullptr, L"Дозволити?", L"Повідомлення оператору", uType), 7);
    EXPECT_EQ(seen.uType, uType);
    EXPECT_EQ(seen.text, L"Дозволити?");
  }
  // The handler holds a pointer to the local variable seen, so it must be removed before this
  // function returns.
  WPSetMessageBoxHandler(nullptr, nullptr);
}

// The call name doubles as the test name, so it must be unique and consist of letters and digits,
// as in "ReadFileWriteFile".
struct ContractCase {
  const char* call;
  void (*check)(const wptest::TempDir&);
};

void PrintTo(const ContractCase& c, std::ostream* os) { *os << c.call; }

class WPContract : public ::testing::TestWithParam<ContractCase> {};

TEST_P(WPContract, CallBehavesAsItsCallersRelyOn) {
  // A new folder for each case, so no check finds files left by another.
  wptest::TempDir dir;
  GetParam().check(dir);
}

// A check function runs only when it has a row here, so a new one must be added to this list.
INSTANTIATE_TEST_SUITE_P(
    Calls, WPContract,
    ::testing::Values(ContractCase{"LoadLibrary", LibrariesByName}, ContractCase{"GetCurrentDirectory", CurrentDirectory},
                      ContractCase{"GetModuleFileName", ModuleFileName}, ContractCase{"GetTempPath", TempPath},
                      ContractCase{"CreateFile", CreationValues}, ContractCase{"ReadFileWriteFile", WholeTransfers},
                      ContractCase{"SetFilePointer", LargeOffsets}, ContractCase{"DeleteFile", DeletingFiles},
                      ContractCase{"CreateDirectory", Folders}, ContractCase{"Registry", RegistryWideValues},
                      ContractCase{"WaitForSingleObject", ThreadWaitAndStop},
                      ContractCase{"CriticalSection", ReentrantSections}, ContractCase{"GetSystemTime", SystemTime},
                      ContractCase{"CodePages", CodePages}, ContractCase{"MessageBoxW", MessageBoxes}),
    [](const ::testing::TestParamInfo<ContractCase>& info) { return std::string(info.param.call); });

}  // namespace contract
}  // namespace
