// The key-medium dialogs over a started library's own key-media settings:
// a dialog starts from what they hold, and what an accepted dialog keeps
// is what they read afterwards.

#include <gtest/gtest.h>

#include <string>

#include "ScriptedDialogs.h"
#include "TempFolder.h"
#include "frame/GUIDialogsKeyMedia.h"
#include "frame/GUILibrary.h"
#include "ovsign.h"
#include "settings/CASettings.h"
#include "settings/SettingsStartup.h"
#include "settings/testing/SettingsTestSupport.h"

namespace {

// Exactly one entry must have been logged since the last reading, so two dialogs in a row give
// false. The length test guards the subtraction: for an entry shorter than the 7 characters of "
// preset", size() - 7 would wrap round.
bool EndsWithPreset(const std::vector<std::string>& log) {
  return log.size() == 1 && log[0].size() >= 7 && log[0].compare(log[0].size() - 7, 7, " preset") == 0;
}

TEST(KeyMediaDialogSettings, DialogsStartFromAndKeepTheKeyMediaSettings) {
  settingstest::TempSettingsFile settingsFile("gui_services");
  settingstest::PretendingLibrary library;
  ASSERT_EQ(OVInitialize(), 0u);
  ICASettings* pSettings = TheSettingsCaches().pCASettings;
  ASSERT_NE(pSettings, nullptr);
  ovtest::TempFolder folder("guiservices_");
  ovtest::ScriptedDialogs dialogs(folder);
  ASSERT_EQ(LoadGUI(), 0u);
  // The result is dropped on purpose. Each later check wants exactly one entry, so anything logged
  // up to here has to be taken out first.
  dialogs.Log();
  // The first answer serves both ShowKeyMediaDialog calls below: type 3 and device 4 are kept by
  // the first call and are the preset of the second.
  ovtest::ScriptedDialogs::Answer(
      "ShowKeyMediaDialog = 1 type=3 device=4 password=medium-pw;ShowKeyMediaDialogEx = 1 type=5 device=6");

  DWORD dwType = 0, dwDevice = 0;
  char szPassword[65] = "";
  const KeyMediaChoice choice = {&dwType, &dwDevice, szPassword};
  EXPECT_EQ(ShowKeyMediaDialog(nullptr, 0, 0, nullptr, choice, nullptr), 0u);
  EXPECT_FALSE(EndsWithPreset(dialogs.Log())) << "nothing kept yet";
  OrvelKeyMedia media = {};
  ASSERT_TRUE(pSettings->GetKeyMediaSettings(&media));
  EXPECT_EQ(media.dwTypeIndex, 3u);
  EXPECT_EQ(media.dwDevIndex, 4u);
  EXPECT_EQ(ShowKeyMediaDialog(nullptr, 0, 0, nullptr, choice, nullptr), 0u);
  EXPECT_TRUE(EndsWithPreset(dialogs.Log())) << "the kept medium is the preset";

  KeyMediaRecord record = {};
  record.dwMask = 0x3;
  EXPECT_EQ(ShowKeyMediaDialogEx(&record, nullptr, 0, 0, nullptr, nullptr, nullptr), 0u);
  EXPECT_TRUE(EndsWithPreset(dialogs.Log())) << "the full settings are the preset";
  OrvelKeyMediaFull full = {};
  full.dwMask = 0x3;
  ASSERT_TRUE(pSettings->GetKeyMediaFullSettings(&full));
  EXPECT_EQ(full.dwTypeIndex, 5u);
  EXPECT_EQ(full.dwDevIndex, 6u);
  // The full record is given back through the settings that filled it, while the library is still
  // there.
  pSettings->FreeKeyMediaFullSettings(&full);
  // Unloading comes before the end of the scope, where the scripted dialogs and their folder are
  // destroyed.
  UnloadGUI();
}

}  // namespace
