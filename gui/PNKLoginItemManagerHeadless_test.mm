// Login items as XDG autostart entries, checked by desktop-file-validate.
#import "PNKLoginItemManager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "CIRules.h"
#include "TempFolder.h"

namespace {

class LoginItems : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_config.Dir().empty());
    setenv("XDG_CONFIG_HOME", m_config.Dir().c_str(), 1);
  }

  static PNKLoginItem* ItemOf(const std::string& program) {
    return [PNKLoginItem itemWithURL:[NSURL fileURLWithPath:[NSString stringWithUTF8String:program.c_str()]]];
  }
  std::string Entry() const { return m_config.Path("autostart/OVSAManager.desktop"); }
  bool EntryExists() const { return access(Entry().c_str(), F_OK) == 0; }

  ovtest::TempFolder m_config{"pnkautostart_"};
};

// The program path rides in Exec= through two layers of escaping.
TEST_F(LoginItems, AddedEntryIsValidNamesTheProgramAndGoesAgain) {
  if (ovtest::RunQuiet("command -v desktop-file-validate") != 0) {
    OV_SKIP_UNLESS_CI("desktop-file-validate is not installed");
  }
  const char* programs[] = {
      "/usr/local/bin/OVSAManager",
      "/opt/Velmor Works/bin/OVSAManager",
      "/opt/a\"b`c$d\\e%f'g;h/OVSAManager",
      "/opt/Вельмор/OVSAManager",
      "/usr/bin/ovsa-manager",
  };
  PNKLoginItemManager* manager = [PNKLoginItemManager sharedManager];
  for (const char* program : programs) {
    SCOPED_TRACE(program);
    PNKLoginItem* item = ItemOf(program);
    EXPECT_FALSE([manager containsItem:item]);
    ASSERT_TRUE([manager addItem:item]);
    ASSERT_TRUE(EntryExists());
    ovtest::ShellResult check = ovtest::RunShell("desktop-file-validate '" + Entry() + "' 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_TRUE(check.output.empty()) << check.output;
    EXPECT_TRUE([manager containsItem:item]);
    NSString* ref = [manager getItemRef:item];
    EXPECT_STREQ([ref UTF8String], Entry().c_str());
    [ref release];
    EXPECT_FALSE([manager containsItem:ItemOf("/usr/bin/OVSAManager")]);

    [manager removeItem:item];
    EXPECT_FALSE(EntryExists());
    EXPECT_FALSE([manager containsItem:item]);
    [manager removeItem:item];  // nothing there: nothing happens
  }
}

TEST_F(LoginItems, AnEntryNamingAnotherProgramIsNotTheItemsAndStays) {
  ASSERT_TRUE(m_config.Run("mkdir autostart && printf '[Desktop Entry]\\nType=Application\\nName=OVSAManager\\n"
                           "Exec=/usr/bin/other-program\\n' >autostart/OVSAManager.desktop"));
  PNKLoginItem* item = ItemOf("/usr/local/bin/OVSAManager");
  PNKLoginItemManager* manager = [PNKLoginItemManager sharedManager];
  EXPECT_FALSE([manager containsItem:item]);
  EXPECT_EQ([manager getItemRef:item], nil);
  [manager removeItem:item];
  EXPECT_TRUE(EntryExists());
}

// A line break would let the path write keys of its own into the entry.
TEST_F(LoginItems, RefusesAProgramPathAnEntryCannotHold) {
  PNKLoginItem* item = ItemOf("/tmp/x\nExec=/bin/sh -c evil\n/OVSAManager");
  EXPECT_FALSE([[PNKLoginItemManager sharedManager] addItem:item]);
  EXPECT_FALSE(EntryExists());
  EXPECT_FALSE([[PNKLoginItemManager sharedManager] addItem:[PNKLoginItem itemWithURL:nil]]);
}

TEST_F(LoginItems, WithoutAnAbsoluteConfigHomeTheEntryGoesUnderHome) {
  const char* home = getenv("HOME");
  std::string savedHome = home != nullptr ? home : "";
  setenv("HOME", m_config.Dir().c_str(), 1);
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  PNKLoginItem* item = ItemOf("/usr/local/bin/OVSAManager");
  EXPECT_TRUE([[PNKLoginItemManager sharedManager] addItem:item]);
  EXPECT_EQ(access(m_config.Path(".config/autostart/OVSAManager.desktop").c_str(), F_OK), 0);
  [[PNKLoginItemManager sharedManager] removeItem:item];
  EXPECT_NE(access(m_config.Path(".config/autostart/OVSAManager.desktop").c_str(), F_OK), 0);
  setenv("HOME", savedHome.c_str(), 1);
}

TEST_F(LoginItems, TheApplicationItemIsTheRunningProgram) {
  NSURL* url = [[PNKLoginItem applicationItem] url];
  ASSERT_NE(url, nil);
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  EXPECT_STREQ([[[url path] stringByResolvingSymlinksInPath] fileSystemRepresentation], self);
  EXPECT_EQ([PNKLoginItem applicationItem], [PNKLoginItem applicationItem]);
}

}  // namespace
