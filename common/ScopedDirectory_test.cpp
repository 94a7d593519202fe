/*
 * Checks, on real directories under /tmp, that a scope puts the working directory back and how it
 * behaves when it cannot. The fixture makes a fresh directory for each test and records where the
 * process started; the tests then compare getcwd's answer with those two paths. The working
 * directory belongs to the whole process, so the teardown goes back to the start before it removes
 * the directory.
 */
#include "ScopedDirectory.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace {

std::string Cwd() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

class ScopedDirectoryTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ov_scoped_dir_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    char resolved[4096];
    // getcwd reports a path free of symbolic links, so the expected path is resolved too; with
    // /tmp a link, the comparisons would fail otherwise.
    ASSERT_NE(realpath(m_dir.c_str(), resolved), nullptr);
    m_dir = resolved;
    m_start = Cwd();
  }
  void TearDown() override {
    if (Cwd() != m_start && chdir(m_start.c_str()) != 0) ADD_FAILURE();
    rmdir(m_dir.c_str());
  }
  std::string m_dir;
  std::string m_start;
};

TEST_F(ScopedDirectoryTest, RestoresWhenTheScopeIsLeftByAnException) {
  try {
    ov::ScopedDirectory directory(m_dir.c_str());
    EXPECT_TRUE(directory.Switched());
    EXPECT_EQ(Cwd(), m_dir);
    throw std::runtime_error("step failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(Cwd(), m_start);
}

TEST_F(ScopedDirectoryTest, RestoreComesBackEarlyAndOnlyOnce) {
  ov::ScopedDirectory directory(m_dir.c_str());
  EXPECT_TRUE(directory.Restore());
  EXPECT_EQ(Cwd(), m_start);
  EXPECT_FALSE(directory.Switched());
  // Somewhere else now; the end of the scope must not move us back again.
  ASSERT_EQ(chdir(m_dir.c_str()), 0);
  EXPECT_TRUE(directory.Restore());
  EXPECT_EQ(Cwd(), m_dir);
}

TEST_F(ScopedDirectoryTest, RestoreTellsWhenTheSavedDirectoryIsGone) {
  const std::string gone = m_dir + "/gone";
  ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
  ASSERT_EQ(chdir(gone.c_str()), 0);
  ov::ScopedDirectory directory(m_dir.c_str());
  ASSERT_TRUE(directory.Switched());
  // With the saved directory removed, the way back fails, yet the switched flag is dropped, so the
  // destructor does not try again.
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  EXPECT_FALSE(directory.Restore());
  EXPECT_FALSE(directory.Switched());
  EXPECT_EQ(Cwd(), m_dir);
}

TEST_F(ScopedDirectoryTest, StaysWhereItIsForNoPathOrAMissingOne) {
  const std::string missing = m_dir + "/missing";
  for (const char* path : {static_cast<const char*>(nullptr), "", missing.c_str()}) {
    ov::ScopedDirectory directory;
    EXPECT_FALSE(directory.Switch(path));
    EXPECT_FALSE(directory.Switched());
    EXPECT_EQ(Cwd(), m_start);
  }
}

}  // namespace
