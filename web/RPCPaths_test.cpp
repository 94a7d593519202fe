/*
 * Tests the path helpers with tables of inputs and expected results, mostly on texts alone. The
 * last two tests work on real files and links in a temporary folder, because creating and
 * resolving depend on what the file system holds. PathOfLength supplies paths that sit exactly at
 * or just beside the length limit.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "RPCPaths.h"
#include "TempFolder.h"

namespace {

// A path of n bytes: "/" and then "a/" pieces.
std::string PathOfLength(size_t n) {
  // Letters land on odd sizes and separators on even ones, so an odd n would end in "/"; the last
  // byte then becomes "b". The result has no trailing "/" and no empty component, which leaves the
  // length as the one thing under test.
  std::string p = "/";
  while (p.size() < n)
    p += (p.size() % 2 == 1) ? 'a' : '/';
  if (p.back() == '/')
    p.back() = 'b';
  return p;
}

TEST(RPCPaths, OnlyCleanAbsolutePathsAreValid) {
  // Names such as ".hidden" and "name." pass because they are not dots alone. Bytes from 0x80 up
  // pass whether or not they form valid UTF-8, as the check looks only for the forbidden ones.
  struct {
    std::string path;
    bool valid;
  } rows[] = {
      {"/", true},
      {"/a/b", true},
      {"/a/b/", true},
      {"/.hidden/name./x.y", true},
      {"/a:b/c\xCF\xF0\xE8", true},
      // A backslash is a separator to the file layer, so it is one here.
      {"\\etc\\passwd", true},
      {PathOfLength(kRPCMaxPath), true},
      {PathOfLength(kRPCMaxPath + 1), false},
      {"", false},
      {"a/b", false},
      {"./a", false},
      {"/a/./b", false},
      {"/a/../b", false},
      {"/a/..", false},
      {"/..", false},
      {"/a/...", false},
      {"/a/ /b", false},
      {"/a/. ", false},
      {"/a//b", false},
      {"//a", false},
      {"/a//", false},
      {"/a/b\\..\\..\\", false},
      {"/docs/..\\etc", false},
      {"/a\\.\\b", false},
      {"/a\\\\b", false},
      {"/a?", false},
      {"/a*", false},
      {"/a|b", false},
      {"/a<b", false},
      {"/a>b", false},
      {"/a\"b", false},
      {"/a\tb", false},
      {"/a\x7f", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(IsValidAbsolutePath(row.path.c_str()) != 0, row.valid) << row.path;
  EXPECT_FALSE(IsValidAbsolutePath(nullptr));
}

TEST(RPCPaths, NormalisedPathsUseSlashesAndFoldersEndInOne) {
  // The long rows sit around the limit: 1039 bytes have room for the "/", 1040 bytes succeed
  // without it, and 1041 bytes are refused.
  struct {
    std::string path;
    DWORD mode;
    std::string normal;  // "FAIL" when refused
  } rows[] = {
      {"/a/b", RPC_PATH_FILE, "/a/b"},
      {"/a/b", RPC_PATH_FOLDER, "/a/b/"},
      {"/a/b/", RPC_PATH_FOLDER, "/a/b/"},
      {"\\a\\b\\c", RPC_PATH_FILE, "/a/b/c"},
      {"/a\\b", RPC_PATH_FOLDER, "/a/b/"},
      {PathOfLength(kRPCMaxPath - 1), RPC_PATH_FOLDER, PathOfLength(kRPCMaxPath - 1) + "/"},
      {PathOfLength(kRPCMaxPath), RPC_PATH_FOLDER, PathOfLength(kRPCMaxPath)},
      {PathOfLength(kRPCMaxPath + 1), RPC_PATH_FILE, "FAIL"},
  };
  for (const auto& row : rows) {
    char out[kRPCMaxPath + 1];
    const BOOL ok = NormalizePath(row.path.c_str(), out, row.mode);
    // The output is read only on success, because a refused call leaves it unset.
    EXPECT_EQ(ok ? std::string(out) : "FAIL", row.normal) << row.path;
  }
  char out[kRPCMaxPath + 1];
  EXPECT_FALSE(NormalizePath(nullptr, out, RPC_PATH_FILE));
  EXPECT_FALSE(NormalizePath("/a", nullptr, RPC_PATH_FILE));
}

TEST(RPCPaths, FolderOfAPathKeepsItsSeparator) {
  // Several trailing separators count as one, and a relative path still has a folder ("a/b" gives
  // "a/"). "a", "" and "/" have none.
  struct {
    std::string path;
    std::string folder;
  } rows[] = {
      {"/a/b/c", "/a/b/"}, {"/a/b/c/", "/a/b/"}, {"/a/b/c//", "/a/b/"}, {"/a", "/"}, {"/a/", "/"},
      {"\\a\\b", "/a/"},   {"a/b", "a/"},        {"a", "FAIL"},         {"", "FAIL"}, {"/", "FAIL"},
  };
  for (const auto& row : rows) {
    char out[kRPCMaxPath + 1];
    EXPECT_EQ(GetFolderOfPath(row.path.c_str(), out) ? std::string(out) : "FAIL", row.folder) << row.path;
  }
}

TEST(RPCPaths, JoinPathNeverOverrunsItsBuffer) {
  // Leading separators of the name are dropped first, so the name "/" becomes empty and the join
  // succeeds with the path unchanged. An empty path gets no separator.
  struct {
    std::string path, name, joined;
  } rows[] = {
      {"/tmp/", "x", "/tmp/x"}, {"/tmp", "x", "/tmp/x"}, {"/tmp", "//x", "/tmp/x"},
      {"", "x", "x"},           {"/tmp", "", "/tmp"},    {"/tmp", "/", "/tmp"},
  };
  for (const auto& row : rows) {
    char buffer[kRPCMaxPath + 1];
    strcpy(buffer, row.path.c_str());
    ASSERT_TRUE(JoinPath(buffer, sizeof buffer, row.name.c_str()));
    EXPECT_EQ(std::string(buffer), row.joined);
  }
  char small[10] = "/tmp";
  // "/tmp", the separator, "abcd" and the NUL fill the 10 bytes exactly; "abcde" needs 11, and the
  // path must then stay as it was.
  EXPECT_TRUE(JoinPath(small, sizeof small, "abcd"));
  EXPECT_STREQ(small, "/tmp/abcd");
  strcpy(small, "/tmp");
  EXPECT_FALSE(JoinPath(small, sizeof small, "abcde"));
  EXPECT_STREQ(small, "/tmp");
}

TEST(RPCPaths, CreateFolderTreeMakesEveryMissingFolder) {
  ovtest::TempFolder dir;
  EXPECT_TRUE(CreateFolderTree(dir.Path("a/b/c").c_str()));
  // The tree is already there, which counts as success, with or without the trailing "/".
  EXPECT_TRUE(CreateFolderTree(dir.Path("a/b/c/").c_str()));
  EXPECT_TRUE(CreateFolderTree((dir.Path("x") + "\\y\\z").c_str()));
  struct stat st;
  EXPECT_EQ(stat(dir.Path("a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Finding the folder by "/" shows that the backslashes above made three levels and not one odd
  // name.
  EXPECT_EQ(stat(dir.Path("x/y/z").c_str(), &st), 0);
  // A file by the folder's name, or on its way, is no folder.
  dir.Write("file", {'x'});
  EXPECT_FALSE(CreateFolderTree(dir.Path("file").c_str()));
  // This one fails at the level of "file", before "sub" is tried.
  EXPECT_FALSE(CreateFolderTree(dir.Path("file/sub").c_str()));
  EXPECT_FALSE(CreateFolderTree(PathOfLength(kRPCMaxPath + 1).c_str()));
  EXPECT_FALSE(CreateFolderTree(""));
}

TEST(RPCPaths, ResolvedPathsAreWhatTheFileSystemReaches) {
  ovtest::TempFolder dir;
  char real[4096];
  // The temporary folder may itself lie behind a link, so the expected paths are built on its
  // resolved form.
  ASSERT_NE(realpath(dir.Dir().c_str(), real), nullptr);
  const std::string root = real;
  ASSERT_EQ(mkdir(dir.Path("a").c_str(), 0700), 0);
  dir.Write("a/f.txt", {'x'});
  ASSERT_EQ(symlink(dir.Path("a").c_str(), dir.Path("link").c_str()), 0);
  // The link exists but its target does not, so writing through it would create a file elsewhere;
  // it must not pass for a new name.
  ASSERT_EQ(symlink(dir.Path("a/none.txt").c_str(), dir.Path("dangling").c_str()), 0);
  // New names under "link" resolve through their folder and come out under "/a". A missing folder,
  // or a file used as one, is refused, and the path with ".." is turned down by the validity check
  // before realpath sees it.
  struct {
    std::string path;
    DWORD mode;
    const char* resolved;  // below the folder; null: refused
  } rows[] = {
      {dir.Path("a/f.txt"), RPC_PATH_FILE, "/a/f.txt"},
      {dir.Path("a"), RPC_PATH_FOLDER, "/a/"},
      {dir.Path("a/"), RPC_PATH_FOLDER, "/a/"},
      {dir.Path("link/f.txt"), RPC_PATH_FILE, "/a/f.txt"},
      {dir.Path("link"), RPC_PATH_FOLDER, "/a/"},
      {dir.Path("link/new.txt"), RPC_PATH_FILE, "/a/new.txt"},
      {dir.Path("link/newfolder"), RPC_PATH_FOLDER, "/a/newfolder/"},
      {dir.Path("dangling"), RPC_PATH_FILE, nullptr},
      {dir.Path("missing/new.txt"), RPC_PATH_FILE, nullptr},
      {dir.Path("a/f.txt/x"), RPC_PATH_FILE, nullptr},
      {dir.Path("a/../a/f.txt"), RPC_PATH_FILE, nullptr},
      {"a/f.txt", RPC_PATH_FILE, nullptr},
      {"", RPC_PATH_FILE, nullptr},
  };
  for (const auto& row : rows) {
    char out[kRPCMaxPath + 1] = "";
    const BOOL ok = ResolvePath(row.path.c_str(), out, row.mode);
    EXPECT_EQ(ok, row.resolved != nullptr ? TRUE : FALSE) << row.path;
    if (ok && row.resolved != nullptr) {
      EXPECT_EQ(std::string(out), root + row.resolved) << row.path;
    }
  }
  char out[kRPCMaxPath + 1];
  // The root already ends with "/", so folder mode must not add a second one.
  EXPECT_TRUE(ResolvePath("/", out, RPC_PATH_FOLDER));
  EXPECT_STREQ(out, "/");
  EXPECT_FALSE(ResolvePath(nullptr, out, RPC_PATH_FILE));
}

}  // namespace
