/*
 * Exercises library loading through the public C functions: load counts, name translation, search
 * order, error texts and the DllMain hook. Two libraries share the file name libwptestlib.so and
 * are told apart by the number they export, 1 for the suite's own and 666 for the decoy, so a test
 * can see which folder won. The tests free the modules they load, so that counts start again from
 * zero. OV_LIB_DIR and the current directory belong to the whole process, so tests that change
 * them put them back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ScopedDirectory.h"
#include "WPTestSupport.h"
#include "winport.h"

namespace {

typedef int (*IdentityProc)(void);

int Identity(HMODULE module) {
  auto proc = reinterpret_cast<IdentityProc>(GetProcAddress(module, "WPTestLibIdentity"));
  // -1 stands for a missing export, so it cannot be mistaken for either library's number.
  return proc ? proc() : -1;
}

// The environment wins over the folder compiled in, and an empty variable counts as unset.
std::string LibDir() {
  const char* dir = getenv("OV_LIB_DIR");
  return dir && *dir ? dir : OV_LIB_DIR;
}

// Runs with the current directory switched to dir and OV_LIB_DIR unset, so
// only the folder of winport and the system's search remain.
class InDirectoryWithoutOverride {
 public:
  explicit InDirectoryWithoutOverride(const std::string& dir) {
    const char* env = getenv("OV_LIB_DIR");
    m_hadEnv = env != nullptr;
    // Copied before unsetenv, since the pointer from getenv may not survive a change to the
    // environment.
    if (env) m_env = env;
    unsetenv("OV_LIB_DIR");
    EXPECT_TRUE(m_directory.Switch(dir.c_str()));
  }
  ~InDirectoryWithoutOverride() {
    if (!m_directory.Restore()) ADD_FAILURE();
    // Set again only if it existed before; otherwise it stays unset, which differs from being
    // empty.
    if (m_hadEnv) setenv("OV_LIB_DIR", m_env.c_str(), 1);
  }

 private:
  ov::ScopedDirectory m_directory;
  std::string m_env;
  bool m_hadEnv = false;
};

TEST(WPLibraries, LoadCountsBalance) {
  HMODULE a = LoadLibrary("wptestlib.dylib");
  ASSERT_NE(a, nullptr) << GetLastError();
  EXPECT_EQ(WPGetLoadCount(a), 1u);
  HMODULE b = LoadLibrary("libwptestlib.dylib");
  // Both spellings lead to libwptestlib.so, so the loader returns one handle and the count goes to
  // 2.
  ASSERT_EQ(b, a);
  EXPECT_EQ(WPGetLoadCount(a), 2u);
  EXPECT_EQ(Identity(a), 1);
  EXPECT_TRUE(FreeLibrary(b));
  EXPECT_EQ(WPGetLoadCount(a), 1u);
  // One load is still outstanding, so the code must still be callable after the first free.
  EXPECT_EQ(Identity(a), 1);
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_EQ(WPGetLoadCount(a), 0u);
  // A third free finds no entry and must fail without reaching dlclose.
  EXPECT_FALSE(FreeLibrary(a));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GetProcAddress(a, "WPTestLibIdentity"), nullptr);
}

TEST(WPLibraries, NamesAndPaths) {
  const std::string dir = LibDir();
  // A path as the system builds it: backslashes and the other platform's suffix.
  const std::string windowsStyle = dir + "\\wptestlib.dylib";
  const std::string plain = dir + "/libwptestlib.so";
  // A backslash path with a foreign suffix, a native path and a bare stem must all reach the same
  // library.
  for (const std::string& name : {windowsStyle, plain, std::string("wptestlib")}) {
    HMODULE m = LoadLibrary(name.c_str());
    ASSERT_NE(m, nullptr) << name;
    EXPECT_EQ(Identity(m), 1) << name;
    char path[1040];
    const DWORD n = GetModuleFileName(m, path, sizeof path);
    ASSERT_GT(n, 0u);
    // The expected ending, slash included, is 16 characters long.
    EXPECT_EQ(std::string(path, n).substr(n - 16), "/libwptestlib.so");
    char small[8];
    // A result equal to the buffer size signals truncation: 7 characters fit and the eighth byte
    // is the terminator.
    EXPECT_EQ(GetModuleFileName(m, small, sizeof small), sizeof small);
    EXPECT_EQ(small[7], '\0');
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(GetProcAddress(m, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    FreeLibrary(m);
  }
  EXPECT_EQ(LoadLibrary("wpnosuchlib.dylib"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadLibrary((dir + "/wpnosuchlib.dylib").c_str()), nullptr);
  char self[1040];
  ASSERT_GT(GetModuleFileName(nullptr, self, sizeof self), 0u);
  EXPECT_NE(std::string(self).find("winport_test"), std::string::npos);
}

// A failed load tells its caller which file and why; a good one clears it.
TEST(WPLibraries, LastLoadErrorNamesTheFileAndTheReason) {
  wptest::TempDir folder;
  // A plain text file passes the regular-file check, so the failure has to come from dlopen
  // itself.
  ASSERT_EQ(system(("echo 'not a library' > '" + folder.File("libwpbroken.so") + "'").c_str()), 0);
  struct Case {
    std::string name;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"wpnosuchlib.dylib", {"libwpnosuchlib.so", "not found in " + LibDir()}},
      {folder.File("wpnosuchlib.dylib"), {"libwpnosuchlib.so", "not found in " + folder.Path()}},
      // The file is there but is no library: the loader's own reason.
      {folder.File("wpbroken.dylib"), {folder.File("libwpbroken.so") + ":"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoadLibrary(c.name.c_str()), nullptr) << c.name;
    const std::string why = WPGetLastLoadError();
    for (const std::string& part : c.said) EXPECT_NE(why.find(part), std::string::npos) << c.name << ": " << why;
  }
  HMODULE m = LoadLibrary("wptestlib.dylib");
  ASSERT_NE(m, nullptr);
  // LoadLibrary clears the text before it searches, so the failures above leave nothing behind.
  EXPECT_STREQ(WPGetLastLoadError(), "");
  FreeLibrary(m);
}

TEST(WPLibraries, BareNameIsNeverTakenFromTheCurrentDirectory) {
  // The decoy folder holds a libwptestlib.so of its own, and a library that
  // exists only there.
  wptest::TempDir planted;
  const std::string decoy = std::string(WP_DECOY_DIR) + "/libwptestlib.so";
  ASSERT_EQ(system(("cp '" + decoy + "' '" + planted.File("libwptestlib.so") + "' && cp '" + decoy + "' '" +
                    planted.File("libwpplanted.so") + "'")
                       .c_str()),
            0);
  // Declared after planted and so destroyed first: the process leaves the folder before planted
  // goes out of scope.
  InDirectoryWithoutOverride inPlanted(planted.Path());
  HMODULE m = LoadLibrary("wptestlib.dylib");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(Identity(m), 1);  // the suite's own, next to winport
  FreeLibrary(m);
  // This library exists only in the current directory, so a successful load would mean that
  // directory had been searched.
  EXPECT_EQ(LoadLibrary("wpplanted.dylib"), nullptr);
  EXPECT_EQ(LoadLibrary("libwpplanted.so"), nullptr);
  // The "./" makes it a path with a folder, which is tried under the search directories and not
  // handed to the system's search.
  EXPECT_EQ(LoadLibrary("./libwpplanted.so"), nullptr);
  // Named by its absolute path it is the caller's explicit choice.
  HMODULE explicitly = LoadLibrary(planted.File("libwpplanted.so").c_str());
  ASSERT_NE(explicitly, nullptr);
  EXPECT_EQ(Identity(explicitly), 666);
  FreeLibrary(explicitly);
}

TEST(WPLibraries, OverrideDirectoryComesFirst) {
  const char* old = getenv("OV_LIB_DIR");
  const std::string saved = old ? old : "";
  setenv("OV_LIB_DIR", WP_DECOY_DIR, 1);
  // The variable is restored before the assertions below, because a failing ASSERT returns at once
  // and would leave the override set for later tests.
  HMODULE m = LoadLibrary("wptestlib.dylib");
  if (old)
    setenv("OV_LIB_DIR", saved.c_str(), 1);
  else
    unsetenv("OV_LIB_DIR");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(Identity(m), 666);
  FreeLibrary(m);
}

typedef DWORD (*CountProc)(void);
typedef HINSTANCE (*InstanceProc)(void);
typedef void (*CountDetachesProc)(DWORD*);

TEST(WPLibraries, DllMainRunsAtLoadAndUnload) {
  HMODULE m = LoadLibrary("wpdllmain.dylib");
  ASSERT_NE(m, nullptr);
  auto attaches = reinterpret_cast<CountProc>(GetProcAddress(m, "WPDllMainAttaches"));
  auto instance = reinterpret_cast<InstanceProc>(GetProcAddress(m, "WPDllMainInstance"));
  auto countDetaches = reinterpret_cast<CountDetachesProc>(GetProcAddress(m, "WPDllMainCountDetaches"));
  ASSERT_TRUE(attaches && instance && countDetaches);
  EXPECT_EQ(attaches(), 1u);
  // DllMain got the module's own handle, usable like the loader's.
  EXPECT_EQ(instance(), m);
  char path[1040];
  ASSERT_GT(GetModuleFileName(instance(), path, sizeof path), 0u);
  EXPECT_NE(std::string(path).find("libwpdllmain.so"), std::string::npos);
  // A second load attaches nothing more.
  HMODULE again = LoadLibrary("wpdllmain.dylib");
  EXPECT_EQ(attaches(), 1u);
  DWORD detaches = 0;
  // The counter lives in the test and the library gets its address, so it can still be read once
  // the library is unloaded.
  countDetaches(&detaches);
  // The count falls from 2 to 1, so the library stays loaded and no detach runs yet.
  FreeLibrary(again);
  EXPECT_EQ(detaches, 0u);
  // The last free unloads the library. Its function pointers are dead from here on, and only the
  // local counter is read.
  FreeLibrary(m);
  EXPECT_EQ(detaches, 1u);
}

}  // namespace
