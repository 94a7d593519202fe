/*
 * Runs RPCFileSystem and MakeWorkFolder on real files and checks both what they return and what
 * they leave on disk. The first test is one long sequence in which later steps use the files that
 * earlier ones left, so its lines cannot be reordered freely. The WorkFolder tests point TMPDIR at
 * a folder of their own, because GetTempFolder takes its answer from there, and then put different
 * things where the work folder should be.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "RPCFileSystem.h"
#include "TempFolder.h"

namespace {

// The index times 7 alone repeats every 256 bytes; adding i >> 11 shifts the values by one every
// 2048. With seed 1, bytes 0 and 256 are both 1, but byte 2048 is 2.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; i++)
    out[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 11));
  return out;
}

// lstat looks at the name itself, so a link whose target is gone still counts as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(RPCFileSystem, FileOperationsMoveExactlyWhatTheyAreAsked) {
  ovtest::TempFolder dir;
  RPCFileSystem fs;
  const std::string data = dir.Path("data"), empty = dir.Path("empty"), out = dir.Path("out");
  // Five bytes over 3 MiB, so that a copy of nearly the whole file ends in a block shorter than 1
  // MiB.
  const std::vector<uint8_t> content = Bytes(3 * 1048576 + 5, 1);
  dir.Write("data", content);
  dir.Write("empty", {});

  BYTE* pb = nullptr;
  DWORD cb = 0;
  // An empty file is a failure here, not a success without an array.
  EXPECT_FALSE(fs.ReadFile(empty.c_str(), &pb, &cb));
  ASSERT_TRUE(fs.ReadFile(data.c_str(), &pb, &cb));
  EXPECT_EQ(std::vector<uint8_t>(pb, pb + cb), content);
  // The array belongs to the caller once ReadFile has succeeded.
  delete[] pb;
  ASSERT_TRUE(fs.GetFileSize(data.c_str(), &cb));
  EXPECT_EQ(cb, content.size());

  std::vector<uint8_t> range(10);
  ASSERT_TRUE(fs.ReadFileWithOffset(data.c_str(), 100, range.data(), range.size()));
  EXPECT_EQ(range, std::vector<uint8_t>(content.begin() + 100, content.begin() + 110));
  // Ten bytes are asked for where five remain: a failure, not a short read.
  EXPECT_FALSE(fs.ReadFileWithOffset(data.c_str(), content.size() - 5, range.data(), range.size()));

  ASSERT_TRUE(fs.WriteFile(out.c_str(), content.data(), 20));
  // Offset 0 replaces the file: the 20 bytes become 4, with no old tail.
  ASSERT_TRUE(fs.WriteFileWithOffset(out.c_str(), 0, content.data() + 1, 4));
  EXPECT_EQ(dir.Read("out"), std::vector<uint8_t>(content.begin() + 1, content.begin() + 5));
  // Offset 2 keeps the first two bytes, overwrites the other two and adds one, so 4 bytes become
  // 5.
  ASSERT_TRUE(fs.WriteFileWithOffset(out.c_str(), 2, content.data(), 3));
  EXPECT_EQ(dir.Read("out"), (std::vector<uint8_t>{content[1], content[2], content[0], content[1], content[2]}));
  // An offset other than 0 needs an existing file and must not create one.
  EXPECT_FALSE(fs.WriteFileWithOffset(dir.Path("missing").c_str(), 3, content.data(), 3));
  EXPECT_FALSE(Exists(dir.Path("missing")));

  // One whole block and an empty remainder; then a copy that runs past the
  // source's end leaves no destination.
  ASSERT_TRUE(fs.CopyFileWithOffset(data.c_str(), 5, 1048576, out.c_str()));
  EXPECT_EQ(dir.Read("out"), std::vector<uint8_t>(content.begin() + 5, content.begin() + 5 + 1048576));
  // Three whole blocks and a remainder of 4 bytes.
  ASSERT_TRUE(fs.CopyFileWithOffset(data.c_str(), 1, content.size() - 1, out.c_str()));
  EXPECT_EQ(dir.Read("out"), std::vector<uint8_t>(content.begin() + 1, content.end()));
  // One byte more than the source holds after offset 1. The destination existed from the copy
  // before, and is deleted all the same.
  EXPECT_FALSE(fs.CopyFileWithOffset(data.c_str(), 1, content.size(), out.c_str()));
  EXPECT_FALSE(Exists(out));

  dir.Write("target", {9, 8});
  ASSERT_TRUE(fs.AppendFile(dir.Path("target").c_str(), empty.c_str()));
  ASSERT_TRUE(fs.AppendFile(empty.c_str(), dir.Path("target").c_str()));
  // Source and target are one file: its 2 bytes must become 4, without the copy going on to read
  // what it has just appended.
  ASSERT_TRUE(fs.AppendFile(dir.Path("target").c_str(), dir.Path("target").c_str()));
  EXPECT_EQ(dir.Read("target"), (std::vector<uint8_t>{9, 8, 9, 8}));
  EXPECT_EQ(dir.Read("empty"), (std::vector<uint8_t>{9, 8}));
  EXPECT_FALSE(fs.AppendFile(dir.Path("target").c_str(), dir.Path("missing").c_str()));
  EXPECT_FALSE(fs.AppendFile(dir.Path("missing").c_str(), dir.Path("target").c_str()));
  EXPECT_EQ(dir.Read("target"), (std::vector<uint8_t>{9, 8, 9, 8}));
  EXPECT_FALSE(Exists(dir.Path("missing")));

  ASSERT_TRUE(fs.DeleteFile(dir.Path("target").c_str()));
  EXPECT_FALSE(Exists(dir.Path("target")));
  EXPECT_TRUE(fs.CreateFolder(dir.Path("made/here").c_str()));
  // A folder that is already there counts as success.
  EXPECT_TRUE(fs.CreateFolder(dir.Path("made/here").c_str()));
}

TEST(RPCFileSystem, EveryOperationRefusesAPathOver1040Bytes) {
  ovtest::TempFolder dir;
  // The slash makes this one byte longer than the limit, the shortest path that must be refused.
  const std::string tooLong = "/" + std::string(kRPCMaxPath, 'x');
  RPCFileSystem fs;
  BYTE b[1] = {1};
  BYTE* pb = nullptr;
  DWORD cb = 0;
  EXPECT_FALSE(fs.WriteFile(tooLong.c_str(), b, 1));
  EXPECT_FALSE(fs.WriteFileWithOffset(tooLong.c_str(), 0, b, 1));
  EXPECT_FALSE(fs.ReadFile(tooLong.c_str(), &pb, &cb));
  EXPECT_FALSE(fs.GetFileSize(tooLong.c_str(), &cb));
  EXPECT_FALSE(fs.ReadFileWithOffset(tooLong.c_str(), 0, b, 1));
  EXPECT_FALSE(fs.DeleteFile(tooLong.c_str()));
  EXPECT_FALSE(fs.CreateFolder(tooLong.c_str()));
  dir.Write("s", {1});
  // The other path is a real file, so the long one is what fails the call.
  EXPECT_FALSE(fs.AppendFile(tooLong.c_str(), dir.Path("s").c_str()));
  EXPECT_FALSE(fs.CopyFileWithOffset(dir.Path("s").c_str(), 0, 1, tooLong.c_str()));
  char path[kRPCMaxPath + 1] = "/tmp/x";
  // No panels on this platform.
  EXPECT_FALSE(fs.SelectFile(TRUE, path, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(fs.SelectFolder(path, nullptr, nullptr));
}

// The temporary folder comes from TMPDIR, set here for one test.
class WorkFolder : public ::testing::Test {
 protected:
  // Whether TMPDIR was set is kept apart from its value, so TearDown can tell unset from empty.
  // The value is copied before setenv, which may invalidate the pointer from getenv.
  void SetUp() override {
    const char* old = getenv("TMPDIR");
    m_hadOld = old != nullptr;
    if (m_hadOld)
      m_old = old;
    setenv("TMPDIR", m_dir.Dir().c_str(), 1);
  }
  void TearDown() override {
    if (m_hadOld)
      setenv("TMPDIR", m_old.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  std::string Expected() const { return m_dir.Path(OVSIGNRPC_NAME "-" OVSIGNRPC_VERSION); }
  // A missing path gives 0, which fails the comparisons with 0700.
  mode_t ModeOf(const std::string& path) const {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  // Made anew for each test, so no work folder is carried over from another.
  ovtest::TempFolder m_dir;
  bool m_hadOld = false;
  std::string m_old;
};

TEST_F(WorkFolder, IsMadeForThisUserAlone) {
  RPCFileSystem fs;
  char folder[kRPCMaxPath + 1] = {};
  ASSERT_TRUE(fs.GetTempFolder(folder));
  EXPECT_EQ(std::string(folder), m_dir.Dir() + "/");
  ASSERT_TRUE(MakeWorkFolder(&fs, folder));
  EXPECT_EQ(std::string(folder), Expected());
  EXPECT_EQ(ModeOf(Expected()), 0700u);
  // Made before with a wider mode: taken, and closed again.
  ASSERT_EQ(chmod(Expected().c_str(), 0777), 0);
  ASSERT_TRUE(MakeWorkFolder(&fs, folder));
  EXPECT_EQ(ModeOf(Expected()), 0700u);
}

TEST_F(WorkFolder, SomethingElseInItsPlaceIsRefused) {
  RPCFileSystem fs;
  char folder[kRPCMaxPath + 1] = {};
  // The link leads to a real folder of this user, so being a link is the reason for the refusal.
  ASSERT_TRUE(m_dir.Run("mkdir elsewhere && ln -s elsewhere " OVSIGNRPC_NAME "-" OVSIGNRPC_VERSION));
  EXPECT_FALSE(MakeWorkFolder(&fs, folder));
  EXPECT_EQ(ModeOf(m_dir.Path("elsewhere")) & 0700, 0700u);
  ASSERT_TRUE(m_dir.Run("rm " OVSIGNRPC_NAME "-" OVSIGNRPC_VERSION " && touch " OVSIGNRPC_NAME "-" OVSIGNRPC_VERSION));
  EXPECT_FALSE(MakeWorkFolder(&fs, folder));
  // Giving a folder to another user takes root; otherwise this case is skipped.
  if (geteuid() == 0) {
    // A folder another user made there first.
    ASSERT_TRUE(m_dir.Run("rm " OVSIGNRPC_NAME "-" OVSIGNRPC_VERSION " && mkdir -m 0700 " OVSIGNRPC_NAME "-" OVSIGNRPC_VERSION
                          " && chown 65534 " OVSIGNRPC_NAME "-" OVSIGNRPC_VERSION));
    // The mode is already 0700, which leaves the owner as the reason to refuse.
    EXPECT_FALSE(MakeWorkFolder(&fs, folder));
  }
  // The buffer started zeroed, and the refused calls must leave it an empty string.
  EXPECT_EQ(folder[0], 0);
}

}  // namespace
