// The dialogs' own state, where no panel can be shown.
#include "FileDialogs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FileDialogs, SettersRefuseTextsOverTheirLimitsAndKeepTheOldValue) {
  OpenFileDialog open;
  EXPECT_EQ(open.GetFileName(), nullptr);
  ASSERT_TRUE(open.SetFileName("/tmp/a.txt"));
  EXPECT_STREQ(open.GetFileName(), "/tmp/a.txt");
  // One byte over the limit; the longest name that fits is set further down.
  EXPECT_FALSE(open.SetFileName(std::string(kRPCMaxPath + 1, 'a').c_str()));
  EXPECT_FALSE(open.SetFileName(nullptr));
  EXPECT_STREQ(open.GetFileName(), "/tmp/a.txt");
  // Also replaces a list already held, so SetPaths has an old path to free.
  ASSERT_TRUE(open.SetFileName(std::string(kRPCMaxPath, 'b').c_str()));
  EXPECT_EQ(std::string(open.GetFileName()), std::string(kRPCMaxPath, 'b'));

  SaveFileDialog save;
  ASSERT_NE(save.GetFileName(), nullptr);
  EXPECT_STREQ(save.GetFileName(), "");
  // Through the base class, so that one loop covers the setters of both dialogs.
  FileDialog* dialogs[] = {&open, &save};
  for (FileDialog* dialog : dialogs) {
    EXPECT_TRUE(dialog->SetFilter(std::string(kRPCMaxFilter, 'f').c_str()));
    EXPECT_TRUE(dialog->SetFilter("Text|*.txt"));
    // kRPCMaxFilter is kRPCMaxPath - 1, so this length is one too many for a filter, while the
    // folder below may have it.
    EXPECT_FALSE(dialog->SetFilter(std::string(kRPCMaxPath, 'f').c_str()));
    EXPECT_TRUE(dialog->SetDefaultFolder(std::string(kRPCMaxPath, 'd').c_str()));
    EXPECT_FALSE(dialog->SetDefaultFolder(std::string(kRPCMaxPath + 1, 'd').c_str()));
  }
  FolderDialog folder;
  EXPECT_STREQ(folder.GetPath(), "");
  ASSERT_TRUE(folder.SetPath("/tmp"));
  EXPECT_FALSE(folder.SetPath(std::string(kRPCMaxPath + 1, 'p').c_str()));
  EXPECT_STREQ(folder.GetPath(), "/tmp");
}

// No panel can be shown here: Show fails and the held texts stay.
TEST(FileDialogs, ShowFailsWithoutAPanelAndKeepsTheProposedName) {
  SaveFileDialog save;
  ASSERT_TRUE(save.SetFileName("a.txt"));
  // The name survives because Show copies the panel's buffer over it only after success.
  EXPECT_FALSE(save.Show(nullptr, nullptr, nullptr));
  EXPECT_STREQ(save.GetFileName(), "a.txt");
  OpenFileDialog open;
  // No name was set here, so only the failure itself is checked.
  EXPECT_FALSE(open.Show(nullptr, nullptr, nullptr));
  FolderDialog folder;
  ASSERT_TRUE(folder.SetPath("/tmp"));
  EXPECT_FALSE(folder.Show(nullptr, nullptr, nullptr));
  // Show gave the panel a copy of the path, and a failure returns before anything is copied back.
  EXPECT_STREQ(folder.GetPath(), "/tmp");
}

}  // namespace
