/*
 * Checks the settings service on a temporary settings file, with doubles standing in for the
 * platform. The first tests go through the exported calls: a setter updates the group's cache and
 * then the store, a getter answers from the cache, and a restart forces the values to come back
 * from the file. A table of groups, each with a set step and a check step, lets the restart test
 * and a second process run the same checks. The later tests drive a CASettings object directly,
 * without the service, to pin down its reading rules, text limits and list handling. The caches
 * are process-wide, so a test that looks at them must initialise the library first.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "frame/testing/FrameDoubles.h"
#include "frame/testing/FrameTestSupport.h"
#include "library/Library.h"
#include "settings/RuntimeParameters.h"
#include "settings/SettingsStartup.h"
#include "settings/testing/SettingsTestSupport.h"


using settingstest::TempSettingsFile;

namespace {

// Each password is a distinct text that appears nowhere else in the stored values, so finding one
// in the settings file can only mean that it was written unprotected.
const char kProxyPassword[] = "proxy-secret-1";
const char kLDAPPassword[] = "ldap-secret-2";
const char kKeyPassword[] = "key-secret-3";

// Fixture for the tests that go through the library's exports. It does not initialise the library
// itself: each test calls OVInitialize, so that it can first look at the state before the start or
// prepare the store that the start will read.
class Settings : public ::testing::Test {
 protected:
  // Drops the caches and loads them again from the file, so that what a test reads afterwards was
  // really stored. A failing ASSERT here leaves only this helper; the calling test goes on.
  void Restart() {
    OVFinalize();
    ASSERT_EQ(OVInitialize(), 0u);
  }
  // Declared first, so it is built before the other members and destroyed after them; the file
  // outlasts whatever in the fixture still refers to it.
  TempSettingsFile m_file{"group"};
  frametest::DoubleBinding m_doubles;
  frametest::BoxCapture m_boxes;
  settingstest::PretendingLibrary m_library;
};

// Every group: what the set export stores and what the get export must give
// back. Passwords are withheld by the get exports.
struct Group {
  const char* name;
  // Returns the export's own result code, so the caller can assert on 0.
  std::function<DWORD()> set;
  // Returns nothing because the ASSERT macros may only be used in a function returning void. It
  // must depend on nothing but the stored values, since it also runs after a restart and in
  // another process.
  std::function<void()> check;
};

// The order matters: the first five entries are the basic groups, and
// BasicGroupsCompleteTheSettings takes them by index. A new group belongs after LDAP unless it is
// a basic one, in which case that loop's bound must change too.
std::vector<Group> Groups() {
  return {
      {"FileStore", [] { return OVSetFileStoreSettings("C:\\store", TRUE, FALSE, TRUE, TRUE, FALSE, FALSE, 7200); },
       [] {
         char path[1041];
         BOOL b[6];
         DWORD expire = 0;
         ASSERT_EQ(OVGetFileStoreSettings(path, &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &expire), 0u);
         EXPECT_STREQ(path, "C:\\store");
         // The six flags come back in the order in which the setter took them, so this list
         // mirrors TRUE, FALSE, TRUE, TRUE, FALSE, FALSE from the set step. The mixed pattern
         // would reveal most swaps of neighbouring flags.
         EXPECT_EQ(std::vector<BOOL>(b, b + 6), (std::vector<BOOL>{1, 0, 1, 1, 0, 0}));
         EXPECT_EQ(expire, 7200u);
       }},
      {"Proxy", [] { return OVSetProxySettings(TRUE, FALSE, "proxy.example", "3128", "user", kProxyPassword, TRUE); },
       [] {
         BOOL use, anonymous, save;
         // The password starts as "x" so that the empty text expected below proves that the getter
         // wrote to the buffer, and did not just leave it alone.
         char address[257], port[6], user[65], password[65] = "x";
         ASSERT_EQ(OVGetProxySettings(&use, &anonymous, address, port, user, password, &save), 0u);
         EXPECT_EQ(use, 1);
         EXPECT_EQ(anonymous, 0);
         EXPECT_STREQ(address, "proxy.example");
         EXPECT_STREQ(port, "3128");
         EXPECT_STREQ(user, "user");
         EXPECT_STREQ(password, "");
         // The getter withholds the password, so the cache is read directly to show that the real
         // one is still in force there.
         EXPECT_STREQ(TheSettingsCaches().Proxy.szPassword, kProxyPassword);
         EXPECT_EQ(save, 1);
       }},
      {"TSP", [] { return OVSetTSPSettings(TRUE, "tsp.a;tsp.b;tsp.c", "80"); },
       [] {
         BOOL get;
         char address[257], port[6];
         ASSERT_EQ(OVGetTSPSettings(&get, address, port), 0u);
         EXPECT_EQ(get, 1);
         EXPECT_STREQ(address, "tsp.a;tsp.b;tsp.c");
         EXPECT_STREQ(port, "80");
       }},
      {"OCSP", [] { return OVSetOCSPSettings(TRUE, FALSE, "ocsp.example", "8080"); },
       [] {
         BOOL use, before;
         char address[257], port[6];
         ASSERT_EQ(OVGetOCSPSettings(&use, &before, address, port), 0u);
         EXPECT_EQ(use, 1);
         EXPECT_EQ(before, 0);
         EXPECT_STREQ(address, "ocsp.example");
         EXPECT_STREQ(port, "8080");
       }},
      {"LDAP", [] { return OVSetLDAPSettings(TRUE, "ldap.example", "389", FALSE, "cn=reader", kLDAPPassword); },
       [] {
         BOOL use, anonymous;
         char address[257], port[6], user[65], password[65] = "x";
         ASSERT_EQ(OVGetLDAPSettings(&use, address, port, &anonymous, user, password), 0u);
         EXPECT_EQ(use, 1);
         EXPECT_STREQ(address, "ldap.example");
         EXPECT_STREQ(port, "389");
         EXPECT_EQ(anonymous, 0);
         EXPECT_STREQ(user, "cn=reader");
         EXPECT_STREQ(password, "");
         EXPECT_STREQ(TheSettingsCaches().LDAP.szPassword, kLDAPPassword);
         // The setter has no argument for this flag, yet it ends up set. The unary plus hands
         // EXPECT_EQ a plain value, where the bare member would be bound by reference.
         EXPECT_EQ(+TheSettingsCaches().LDAP.bLookupCert, 1u);
       }},
      {"Mode", [] { return OVSetModeSettings(TRUE); },
       [] {
         BOOL offline = FALSE;
         ASSERT_EQ(OVGetModeSettings(&offline), 0u);
         EXPECT_EQ(offline, 1);
       }},
      {"CMP", [] { return OVSetCMPSettings(TRUE, "cmp.example", "80", "Authority"); },
       [] {
         BOOL use;
         char address[257], port[6], name[65];
         ASSERT_EQ(OVGetCMPSettings(&use, address, port, name), 0u);
         EXPECT_EQ(use, 1);
         EXPECT_STREQ(address, "cmp.example");
         EXPECT_STREQ(name, "Authority");
       }},
      {"OCSPAccessInfoMode", [] { return OVSetOCSPAccessInfoModeSettings(TRUE); },
       [] {
         BOOL enabled = FALSE;
         ASSERT_EQ(OVGetOCSPAccessInfoModeSettings(&enabled), 0u);
         EXPECT_EQ(enabled, 1);
       }},
      {"OCSPAccessInfo",
       [] { return OVSetOCSPAccessInfoSettings("first", "one.example", "81") |
                   OVSetOCSPAccessInfoSettings("second", "two.example;three.example", "82"); },
       [] {
         // The set step joins two result codes with |, which evaluates both sides, so both
         // responders are stored and 0 means that both calls succeeded.
         char name[65], address[257], port[6];
         ASSERT_EQ(OVEnumOCSPAccessInfoSettings(0, name, address, port), 0u);
         EXPECT_STREQ(name, "first");
         EXPECT_STREQ(address, "one.example");
         ASSERT_EQ(OVEnumOCSPAccessInfoSettings(1, name, address, port), 0u);
         EXPECT_STREQ(name, "second");
         EXPECT_STREQ(address, "two.example;three.example");
         EXPECT_STREQ(port, "82");
         // Only two responders were stored, so index 2 is past the end; 7 is the code that ends an
         // enumeration.
         EXPECT_EQ(OVEnumOCSPAccessInfoSettings(2, name, address, port), 7u);
         ASSERT_EQ(OVGetOCSPAccessInfoSettings("second", address, port), 0u);
         EXPECT_STREQ(port, "82");
       }},
      {"TSL", [] { return OVSetTSLSettings(TRUE, TRUE, "https://tsl.example/list.xml"); },
       [] {
         BOOL use, download;
         char address[2561];
         ASSERT_EQ(OVGetTSLSettings(&use, &download, address), 0u);
         // Both flags are TRUE, so the sum is 2 only when each came back as 1.
         EXPECT_EQ(use + download, 2);
         EXPECT_STREQ(address, "https://tsl.example/list.xml");
       }},
      {"Log", [] { return OVSetLogSettings(FALSE, TRUE, "127.0.0.1", "5140", TRUE); },
       [] {
         BOOL system, agent, only;
         char address[257], port[6];
         ASSERT_EQ(OVGetLogSettings(&system, &agent, address, port, &only), 0u);
         EXPECT_EQ(system, 0);
         EXPECT_EQ(agent, 1);
         EXPECT_STREQ(address, "127.0.0.1");
         EXPECT_STREQ(port, "5140");
         EXPECT_EQ(only, 1);
       }},
      {"KeyMedia", [] { return OVSetPrivateKeyMediaSettings(2, FALSE, 5, 6, kKeyPassword); },
       [] {
         DWORD source, type, device;
         BOOL show;
         char password[65] = "x";
         ASSERT_EQ(OVGetPrivateKeyMediaSettings(&source, &show, &type, &device, password), 0u);
         EXPECT_EQ(source, 2u);
         EXPECT_EQ(show, 0);
         EXPECT_EQ(type, 5u);
         EXPECT_EQ(device, 6u);
         EXPECT_STREQ(password, "");
         // The key medium has its own cache outside SettingsCaches, hence the different accessor.
         EXPECT_STREQ(TheKeyMediaSettingsCache().Record.szPassword, kKeyPassword);
       }},
  };
}

// Searches the raw file text for each test password. It uses EXPECT and prints the text looked
// for, so one run reports each password that leaked rather than stopping at the first.
void ExpectNoClearPasswords(const std::string& contents) {
  for (const char* psz : {kProxyPassword, kLDAPPassword, kKeyPassword})
    EXPECT_EQ(contents.find(psz), std::string::npos) << psz;
}

// On an empty store OVInitialize still succeeds and the caches hold defaults, while the missing
// basic groups are reported by other means: the completeness flag, code 4 from a direct start of
// the service, and code 4 from a basic group's getter.
TEST_F(Settings, EmptyStoreGivesDefaultsAndNeedsSettings) {
  EXPECT_EQ(OVDoesNeedSetSettings(), TRUE);  // not initialised
  ASSERT_EQ(OVInitialize(), 0u);
  EXPECT_EQ(+TheSettingsCaches().Log.bSystem, 1u);
  EXPECT_EQ(+TheSettingsCaches().CMP.bUse, 0u);
  EXPECT_FALSE(IsBasicSettingsComplete());
  EXPECT_TRUE(OVDoesNeedSetSettings());
  // The object already exists, so this takes a further reference and reloads. The result is 4
  // because no basic group is stored, but the reference still has to be given back, which the next
  // line does.
  EXPECT_EQ(CASettingsInitialize(nullptr, nullptr, FALSE, "", 0, FALSE), 4u);
  CASettingsFinalize();
  // The key medium got its defaults stored, with the UI mode of the start.
  KeyMediaSettings km = {};
  ASSERT_TRUE(ReadKeyMediaSettings(&km));
  EXPECT_EQ(+km.dwSourceType, 1u);
  EXPECT_EQ(+km.bShowErrors, 0u);
  BOOL use = TRUE;
  // CMP is not a basic group, so its getter gives 0 and the default even though nothing was
  // stored. FileStore, a basic group, gives 4 in the same state. Null output pointers are accepted
  // by both getters.
  EXPECT_EQ(OVGetCMPSettings(&use, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(use, FALSE);
  EXPECT_EQ(OVGetFileStoreSettings(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 4u);
  ASSERT_EQ(m_boxes.boxes.size(), 0u);  // UI mode off
}

TEST_F(Settings, BasicGroupsCompleteTheSettings) {
  ASSERT_EQ(OVInitialize(), 0u);
  std::vector<Group> groups = Groups();
  // The flag is checked before each set, so the test shows that four of the five groups are not
  // enough and that only the fifth completes the settings.
  for (size_t i = 0; i < 5; i++) {
    EXPECT_TRUE(OVDoesNeedSetSettings()) << groups[i].name;
    ASSERT_EQ(groups[i].set(), 0u) << groups[i].name;
  }
  EXPECT_FALSE(OVDoesNeedSetSettings());
  // The flag is worked out afresh at the start, so this shows that the five groups were stored and
  // not just marked as changed in memory.
  Restart();
  EXPECT_FALSE(OVDoesNeedSetSettings());
}

// The first loop checks each group straight after setting it, which tests the cache. The loop
// after the restart sets nothing, so it passes only if the values came from the file. The child
// process then repeats the checks with no memory shared with this one.
TEST_F(Settings, EveryGroupSurvivesARestartAndAnotherProcess) {
  ASSERT_EQ(OVInitialize(), 0u);
  for (const Group& g : Groups()) {
    SCOPED_TRACE(g.name);
    ASSERT_EQ(g.set(), 0u);
    g.check();
  }
  Restart();
  for (const Group& g : Groups()) {
    SCOPED_TRACE(g.name);
    g.check();
  }
  ExpectNoClearPasswords(m_file.Contents());

  // A second process reads the same file.
  OVFinalize();
  // The library is finalised before the fork, and the child replaces itself with a fresh run of
  // the test binary, so none of this process's caches can help it pass.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("OV_SETTINGS_CHILD_FILE", m_file.Path().c_str(), 1);
    // /proc/self/exe starts the same binary again, and the filter limits it to the one test that
    // reads the file named in the environment.
    execl("/proc/self/exe", "core_frame_test", "--gtest_filter=SettingsChild.ReadsWhatTheParentStored", nullptr);
    // Reached only if execl fails. _exit skips exit handlers and the flushing of streams copied
    // from the parent, and 127 makes the status check below fail.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // A Google Test program ordinarily exits with 0 when no test failed, so the exit code carries
  // the child's verdict.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The child's half of the test above. In an ordinary run the variable is not set and the test
// skips itself, as it has no file to read.
TEST(SettingsChild, ReadsWhatTheParentStored) {
  const char* pszFile = getenv("OV_SETTINGS_CHILD_FILE");
  if (pszFile == nullptr)
    GTEST_SKIP() << "run by EveryGroupSurvivesARestartAndAnotherProcess";
  frametest::DoubleBinding doubles;
  settingstest::PretendOnSettingsFile(pszFile);
  ASSERT_EQ(OVInitialize(), 0u);
  EXPECT_FALSE(OVDoesNeedSetSettings());
  for (const Group& g : Groups()) {
    SCOPED_TRACE(g.name);
    g.check();
  }
  OVFinalize();
  // This test has no fixture to undo PretendOnSettingsFile, so the default components are put back
  // by hand.
  TheComponents() = TheDefaultComponents();
}

// The "SaveSettings" mask decides which groups a setter writes to the store. A group outside the
// mask still changes in the cache, is marked as unsaved, and is lost at the next restart.
TEST_F(Settings, SaveSettingsMaskKeepsChangesInTheProcess) {
  ASSERT_EQ(OVInitialize(), 0u);
  ASSERT_EQ(OVSetProxySettings(FALSE, TRUE, "old.example", "1", "", "", FALSE), 0u);
  // With an empty mask no group is saved: "old.example" stays in the store while "new.example"
  // goes to the cache only.
  UINT mask = 0;
  ASSERT_EQ(OVSetRuntimeParameter("SaveSettings", &mask, 4), 0u);
  ASSERT_EQ(OVSetProxySettings(TRUE, TRUE, "new.example", "2", "", "", FALSE), 0u);
  char address[257];
  ASSERT_EQ(OVGetProxySettings(nullptr, nullptr, address, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_STREQ(address, "new.example");
  EXPECT_NE(TheSettingsMasks().Unsaved() & OV_SETTINGS_PROXY, 0u);
  ProxySettings stored;
  // Reads through the settings object, past the cache, and so still finds the first call's bUse of
  // 0.
  ASSERT_TRUE(TheSettingsCaches().pCASettings->GetProxySettings(&stored));
  EXPECT_EQ(+stored.bUse, 0u);

  // Only the named groups are written; OVFinalize restores the full mask.
  mask = OV_SETTINGS_MODE;
  ASSERT_EQ(OVSetRuntimeParameter("SaveSettings", &mask, 4), 0u);
  ASSERT_EQ(OVSetModeSettings(TRUE), 0u);
  ASSERT_EQ(OVSetTSPSettings(TRUE, "tsp.example", "80"), 0u);
  Restart();
  BOOL offline = FALSE, stamps = TRUE;
  OVGetModeSettings(&offline);
  EXPECT_EQ(offline, 1);
  // TSP was outside the mask, so its value never reached the file. After the restart the group
  // counts as unread and its getter gives 4.
  EXPECT_EQ(OVGetTSPSettings(&stamps, nullptr, nullptr), 4u);
  // 4095 is 0xFFF, the twelve low bits set: the narrowed mask did not outlive OVFinalize.
  EXPECT_EQ(TheSettingsMasks().ToSave(), 4095u);
  ModeSettings mode;
  ASSERT_TRUE(TheSettingsCaches().pCASettings->GetModeSettings(&mode));
  EXPECT_EQ(+mode.bResetPKey, 0u);
}

// A failed write is reported as 11 but does not undo the change: the cache keeps the new values,
// so the running process works with settings that a restart would not bring back. A caller that
// gets 11 must not assume that the old values are still in force.
TEST_F(Settings, UnwritableStoreGives11AndKeepsTheCache) {
  ASSERT_EQ(OVInitialize(), 0u);
  m_file.MakeUnwritable();
  EXPECT_EQ(OVSetOCSPSettings(TRUE, TRUE, "ocsp.example", "80"), 11u);
  BOOL use = FALSE;
  char address[257];
  ASSERT_EQ(OVGetOCSPSettings(&use, nullptr, address, nullptr), 0u);
  EXPECT_EQ(use, 1);
  EXPECT_STREQ(address, "ocsp.example");
  EXPECT_EQ(OVSetPrivateKeyMediaSettings(2, FALSE, 1, 1, ""), 11u);
  EXPECT_EQ(+TheKeyMediaSettingsCache().Record.dwSourceType, 2u);
  EXPECT_TRUE(m_boxes.boxes.empty());
  m_file.MakeWritable();
}

TEST_F(Settings, PasswordsAreNeverStoredInTheClear) {
  ASSERT_EQ(OVInitialize(), 0u);
  ASSERT_EQ(OVSetProxySettings(TRUE, FALSE, "p", "1", "u", kProxyPassword, TRUE), 0u);
  ASSERT_EQ(OVSetPrivateKeyMediaSettings(2, FALSE, 1, 1, kKeyPassword), 0u);
  // "P:" is the prefix of a protected text in the store. Finding it shows that the passwords were
  // written in protected form, and not simply left out.
  EXPECT_NE(m_file.Contents().find("P:"), std::string::npos);
  ExpectNoClearPasswords(m_file.Contents());
  EXPECT_EQ(+TheKeyMediaSettingsCache().Record.bProtectPassword, 1u);

  // A null password keeps the one in force; an empty one clears it.
  ASSERT_EQ(OVSetProxySettings(TRUE, FALSE, "p", "1", "u", nullptr, TRUE), 0u);
  EXPECT_STREQ(TheSettingsCaches().Proxy.szPassword, kProxyPassword);
  Restart();
  EXPECT_STREQ(TheSettingsCaches().Proxy.szPassword, kProxyPassword);

  // Without data protection nothing is written and the caller learns it.
  SetTextProtection(nullptr, nullptr);
  EXPECT_EQ(OVSetLDAPSettings(TRUE, "l", "389", FALSE, "u", kLDAPPassword), 11u);
  ExpectNoClearPasswords(m_file.Contents());
  EXPECT_EQ(OVSetPrivateKeyMediaSettings(2, FALSE, 1, 1, ""), 0u);
  KeyMediaSettings km;
  ASSERT_TRUE(ReadKeyMediaSettings(&km));
  EXPECT_EQ(+km.bProtectPassword, 0u);
  EXPECT_STREQ(km.szPassword, "");
}

// The last argument TRUE keeps the key medium out of the store: the getter sees type 3 from the
// cache, while the stored record still has type 0.
TEST_F(Settings, CacheOnlyKeyMediaAndStorageValues) {
  ASSERT_EQ(OVInitialize(), 0u);
  ASSERT_EQ(OVSetPrivateKeyMediaSettingsProtected(2, TRUE, 3, 4, "pw", TRUE), 0u);
  DWORD type = 0;
  ASSERT_EQ(OVGetPrivateKeyMediaSettings(nullptr, nullptr, &type, nullptr, nullptr), 0u);
  EXPECT_EQ(type, 3u);
  KeyMediaSettings stored;
  ASSERT_TRUE(ReadKeyMediaSettings(&stored));
  EXPECT_EQ(+stored.dwType, 0u);

  ASSERT_EQ(OVSetStorageParameter(TRUE, "Secret", "value"), 0u);
  ASSERT_EQ(OVSetStorageParameter(FALSE, "Plain", "text"), 0u);
  std::vector<char> value(32768);
  ASSERT_EQ(OVGetStorageParameter(TRUE, "Secret", value.data()), 0u);
  EXPECT_STREQ(value.data(), "value");
  // Reading a protected value without the protection flag gives the stored text as it is, prefix
  // included. The rfind from position 0 is a test for a leading "P:".
  ASSERT_EQ(OVGetStorageParameter(FALSE, "Secret", value.data()), 0u);
  EXPECT_EQ(std::string(value.data()).rfind("P:", 0), 0u);
  ASSERT_EQ(OVGetStorageParameter(FALSE, "Plain", value.data()), 0u);
  EXPECT_STREQ(value.data(), "text");
  EXPECT_EQ(OVGetStorageParameter(FALSE, "Missing", value.data()), 4u);
  std::string longName(1042, 'n');
  EXPECT_EQ(OVSetStorageParameter(FALSE, longName.c_str(), "v"), 2u);
}

TEST_F(Settings, TextLimitsAndLocation) {
  ASSERT_EQ(OVInitialize(), 0u);
  // Each text is one character over its limit. A port takes 5, as its buffer of 6 includes the
  // terminator; the list address takes 2560 and the CMP name 64. Too long a text gives 2 rather
  // than being cut, and so does a null address.
  EXPECT_EQ(OVSetLogSettings(TRUE, FALSE, "a", "123456", FALSE), 2u);
  EXPECT_EQ(OVSetLogSettings(TRUE, FALSE, nullptr, "1", FALSE), 2u);
  EXPECT_EQ(OVSetTSLSettings(TRUE, FALSE, std::string(2561, 'a').c_str()), 2u);
  EXPECT_EQ(OVSetCMPSettings(TRUE, "a", "1", std::string(65, 'c').c_str()), 2u);
  EXPECT_EQ(OVSetSettingsRegPath(4, nullptr), 2u);

  // Moving the settings while initialised reloads every cache from there.
  ASSERT_EQ(OVSetModeSettings(TRUE), 0u);
  // Nothing is stored at the new place, so the offline flag falls back to 0 and the key medium to
  // its default source 1. Going back below finds the flag that was stored before the move, which
  // shows that moving does not carry settings along.
  ASSERT_EQ(OVSetSettingsRegPath(2, "SOFTWARE\\Elsewhere\\"), 0u);
  BOOL offline = TRUE;
  OVGetModeSettings(&offline);
  EXPECT_EQ(offline, 0);
  EXPECT_EQ(+TheKeyMediaSettingsCache().Record.dwSourceType, 1u);
  ASSERT_EQ(OVSetSettingsRegPath(0, nullptr), 0u);
  OVGetModeSettings(&offline);
  EXPECT_EQ(offline, 1);
}

TEST_F(Settings, AdoptsTheFirstCandidateThatLoads) {
  // Complete settings under the current user only.
  {
    // The object lives in its own block, so it is gone before the library starts. All five basic
    // groups are set because a candidate root loads only when each of them can be read; records of
    // zeros are enough for that.
    CASettings other(HKEY_CURRENT_USER, nullptr, FALSE, "", FALSE);
    FileStoreSettings fileStore = {"adopted", 0, 1, 1, 0, 0, 1, 3600};
    ProxySettings proxy = {};
    TSPSettings tsp = {};
    OCSPSettings ocsp = {};
    LDAPSettings ldap = {};
    ASSERT_TRUE(other.SetFileStoreSettings(&fileStore) && other.SetProxySettings(&proxy) &&
                other.SetTSPSettings(&tsp) && other.SetOCSPSettings(&ocsp) && other.SetLDAPSettings(&ldap));
    OCSPAccessInfo info = {OV_OCSP_ACCESS_NAME, "resp", {"r.example", "80"}};
    UINT bEnabled = 1;
    ASSERT_TRUE(other.SetOCSPAccessInfo(&info) && other.SetOCSPAccessInfoMode(&bEnabled));
  }
  ASSERT_EQ(OVInitialize(), 0u);
  HKEY roots[] = {HKEY_USERS, HKEY_CURRENT_USER};
  BOOL skip[] = {FALSE, TRUE};
  // The skip flag rules out the current user, the only root with complete settings, and HKEY_USERS
  // does not load, so no candidate is left and the result is 4. With no skip list, the next call
  // fails on the first root, goes on to the second and adopts it.
  EXPECT_EQ(AdoptSettings(roots, skip, 2), 4u);
  EXPECT_EQ(AdoptSettings(roots, nullptr, 2), 0u);
  FileStoreSettings fs;
  ASSERT_TRUE(TheSettingsCaches().pCASettings->GetFileStoreSettings(&fs));
  EXPECT_STREQ(fs.szPath, "adopted");
  // The record is both key and result: the flag and the name choose the responder, and the empty
  // server fields are filled from the store. Reading through pCASettings shows that the adopted
  // values were written under the service's own root.
  OCSPAccessInfo info = {OV_OCSP_ACCESS_NAME, "resp", {"", ""}};
  ASSERT_TRUE(TheSettingsCaches().pCASettings->GetOCSPAccessInfo(&info));
  EXPECT_STREQ(info.Server.szAddress, "r.example");
}

// ---- the settings object itself ---------------------------------------------

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() : m_settings(nullptr, nullptr, FALSE, "", FALSE) {}
  // The protection functions are set for the process, not for the object, so TearDown has to clear
  // them or they would stay in place for later tests.
  void SetUp() override { SetTextProtection(settingstest::FakeProtect, settingstest::FakeUnprotect); }
  void TearDown() override { SetTextProtection(nullptr, nullptr); }
  BaseSettings& Store() { return m_settings.Store(); }
  // Must stay above m_settings: members are built in the order of declaration, and the temporary
  // file has to be in place before the settings object is made.
  TempSettingsFile m_file{"store"};
  CASettings m_settings;
};

TEST_F(StoreTest, GroupReadingRules) {
  FileStoreSettings fs;
  ASSERT_TRUE(Store().SetString("FileStore", "Path", "dir"));
  // The comparison stores 1 for CheckCRLs and 0 for the other two names, whose first letters are
  // not C.
  for (const char* name : {"CheckCRLs", "AutoRefresh", "SaveLoadedCerts"})
    ASSERT_TRUE(Store().SetBOOL("FileStore", name, name[0] == 'C'));
  ASSERT_TRUE(Store().SetString("FileStore", "ExpireTime", "60"));
  EXPECT_FALSE(m_settings.GetFileStoreSettings(&fs));  // CheckCRLs needs OnlyOwnCRLs
  Store().SetBOOL("FileStore", "OnlyOwnCRLs", 0);
  Store().SetBOOL("FileStore", "FullAndDeltaCRLs", 1);
  ASSERT_TRUE(m_settings.GetFileStoreSettings(&fs));
  // This flag was never stored, yet the group reads and the flag comes back as 1: a missing value
  // here takes a default instead of failing the group.
  EXPECT_EQ(+fs.bAutoDownloadCRLs, 1u);
  EXPECT_EQ(+fs.bFullAndDeltaCRLs, 1u);
  // A negative expiry time makes the whole group unreadable; it is not clamped or replaced by a
  // default.
  Store().SetString("FileStore", "ExpireTime", "-5");
  EXPECT_FALSE(m_settings.GetFileStoreSettings(&fs));

  ProxySettings proxy;
  // With Use at 0 the group reads although no address, port or user is stored. Those are stored
  // further down, once Use is 1.
  Store().SetBOOL("Proxy", "Use", 0);
  EXPECT_TRUE(m_settings.GetProxySettings(&proxy));

  ModeDTSettings dt;
  Store().SetBOOL("Mode", "T", 1);
  m_settings.GetModeDT(&dt);
  EXPECT_EQ(+dt.bD, 1u);

  // A password stored before protection is taken as it stands.
  Store().SetBOOL("Proxy", "Use", 1);
  Store().SetString("Proxy", "Address", "a");
  Store().SetString("Proxy", "Port", "1");
  Store().SetString("Proxy", "User", "u");
  Store().SetString("Proxy", "Password", "legacy");
  Store().SetBOOL("Proxy", "SavePassword", 1);
  ASSERT_TRUE(m_settings.GetProxySettings(&proxy));
  EXPECT_STREQ(proxy.szPassword, "legacy");
}

// The national trusted-list base: the default until one is stored, the
// stored one after; one too long for the buffer is never cut short.
TEST_F(StoreTest, TrustedListNationalBase) {
  char base[257] = "x";
  ASSERT_TRUE(m_settings.GetTSLNationalURIBase(base, sizeof base));
  EXPECT_STREQ(base, kTSLNationalURIBaseDefault);
  // An empty stored text counts as none stored, so the default is still given.
  ASSERT_TRUE(Store().SetString("FileStore", "TSLNationalURIBase", ""));
  ASSERT_TRUE(m_settings.GetTSLNationalURIBase(base, sizeof base));
  EXPECT_STREQ(base, kTSLNationalURIBaseDefault);
  ASSERT_TRUE(Store().SetString("FileStore", "TSLNationalURIBase", "https://tsl.national.test"));
  ASSERT_TRUE(m_settings.GetTSLNationalURIBase(base, sizeof base));
  EXPECT_STREQ(base, "https://tsl.national.test");
  // The stored base has 25 characters and needs 26 bytes, so it does not fit in 20 and the default
  // is given whole instead. In the 8 bytes below not even the default fits, and the call fails.
  char small[20] = "";
  ASSERT_TRUE(m_settings.GetTSLNationalURIBase(small, sizeof small));
  EXPECT_STREQ(small, kTSLNationalURIBaseDefault);
  char tiny[8];
  EXPECT_FALSE(m_settings.GetTSLNationalURIBase(tiny, sizeof tiny));
}

// A record holds its servers as one text joined by semicolons, but the store keeps the first in
// "Address" and the rest in "OtherAddresses". Here "A;B;C" is split into "A" and "B;C", and
// reading joins them again.
TEST_F(StoreTest, AddressListsSplitAcrossValues) {
  TSPSettings tsp = {1, {"A;B;C", "80"}};
  ASSERT_TRUE(m_settings.SetTSPSettings(&tsp));
  char value[257];
  ASSERT_TRUE(Store().GetString("TSP", "Address", value, 256));
  EXPECT_STREQ(value, "A");
  ASSERT_TRUE(Store().GetString("TSP", "OtherAddresses", value, 256));
  EXPECT_STREQ(value, "B;C");
  TSPSettings read;
  ASSERT_TRUE(m_settings.GetTSPSettings(&read));
  EXPECT_STREQ(read.Server.szAddress, "A;B;C");
  // Other addresses that do not fit behind the address are dropped.
  Store().SetString("TSP", "Address", std::string(250, 'a').c_str());
  Store().SetString("TSP", "OtherAddresses", std::string(10, 'b').c_str());
  ASSERT_TRUE(m_settings.GetTSPSettings(&read));
  EXPECT_EQ(std::string(read.Server.szAddress), std::string(250, 'a'));
}

TEST_F(StoreTest, PrimitivesKeepOutputsOnFailure) {
  ASSERT_TRUE(Store().SetString("S", "Text", "0123456789"));
  DWORD dw = 77;
  EXPECT_FALSE(Store().GetDWORD("S", "Text", &dw));
  EXPECT_EQ(dw, 77u);
  char buffer[12] = "keep";
  // The size argument counts characters without the terminator: ten characters pass with a limit
  // of 10, and the eleven stored next do not. The buffer must therefore have at least one byte
  // more than the limit.
  EXPECT_TRUE(Store().GetString("S", "Text", buffer, 10));
  Store().SetString("S", "Text", "01234567890");
  strcpy(buffer, "keep");
  EXPECT_FALSE(Store().GetString("S", "Text", buffer, 10));
  EXPECT_STREQ(buffer, "keep");
  ASSERT_TRUE(Store().SetProtectedString("S", "Empty", ""));
  EXPECT_TRUE(Store().GetProtectedString("S", "Empty", buffer, 10));
  EXPECT_STREQ(buffer, "");

  StringList* pList = nullptr;
  ASSERT_TRUE(Store().CreateSubKey("S\\Leaf"));
  StringList names;
  // A key without subkeys is a success with an empty list, not a failure.
  ASSERT_TRUE(Store().EnumSubKeys("S\\Leaf", &names));
  EXPECT_EQ(names.GetCount(), 0);
  // This call allocates the list and the caller must delete it. It counts the values "Text" and
  // "Empty"; the subkey "Leaf" is not among them.
  ASSERT_TRUE(Store().EnumValues("S", &pList));
  EXPECT_EQ(pList->GetCount(), 2);
  delete pList;
}

TEST_F(StoreTest, CopyTreeThreeLevelsDeep) {
  BaseSettings& s = Store();
  ASSERT_TRUE(s.SetDWORD("One", "D", 1));
  ASSERT_TRUE(s.SetString("One\\Two", "S", "two"));
  ASSERT_TRUE(s.SetDWORD("One\\Two\\Three", "D", 3));
  // The free function works on the service's object, which does not exist in this test, so it
  // gives 1. The same copy made through the object itself succeeds.
  ASSERT_EQ(CopySettingsTo(HKEY_CURRENT_USER, "Copy\\"), 1u);  // no service yet
  ASSERT_TRUE(m_settings.CopyTo(HKEY_CURRENT_USER, "Copy\\"));
  // The copy keeps the default settings path below the target prefix, so it is opened at the two
  // joined together.
  CASettings copy(HKEY_CURRENT_USER, "Copy\\" OV_DEFAULT_SETTINGS_PATH, FALSE, "", FALSE);
  DWORD dw = 0;
  char text[8];
  ASSERT_TRUE(copy.Store().GetDWORD("One\\Two\\Three", "D", &dw));
  EXPECT_EQ(dw, 3u);
  ASSERT_TRUE(copy.Store().GetString("One\\Two", "S", text, 7));
  EXPECT_STREQ(text, "two");
  EXPECT_TRUE(DeleteRegistryTree(HKEY_CURRENT_USER, "Copy"));
  EXPECT_FALSE(copy.Store().IsSubKeyExist("One"));
}

TEST_F(StoreTest, RespondersEnumerateToTheEnd) {
  for (const char* name : {"r1", "r2"}) {
    OCSPAccessInfo info = {OV_OCSP_ACCESS_NAME, "", {"addr", "80"}};
    strcpy(info.szName, name);
    ASSERT_TRUE(m_settings.SetOCSPAccessInfo(&info));
  }
  OCSPAccessInfo info;
  ASSERT_EQ(m_settings.EnumOCSPAccessInfo(0, &info), 0u);
  EXPECT_STREQ(info.szName, "r1");
  // The record was stored with the name flag alone; on reading, the flags come back as 7, with the
  // three low bits set.
  EXPECT_EQ(+info.dwFlags, 7u);
  ASSERT_EQ(m_settings.EnumOCSPAccessInfo(1, &info), 0u);
  EXPECT_STREQ(info.szName, "r2");
  EXPECT_EQ(m_settings.EnumOCSPAccessInfo(2, &info), 7u);

  OCSPAccessInfoList list;
  OCSPAccessInfo empty = {OV_OCSP_ACCESS_NAME, "", {"", ""}};
  EXPECT_FALSE(list.Add(&empty));
  // info still holds "r2" here, as the failed enumeration at index 2 left it unchanged. SetByName
  // adds the record when its name is new and replaces it when the name is there, so the count
  // stays 1 after the second call.
  ASSERT_TRUE(list.SetByName(&info));
  strcpy(info.Server.szPort, "81");
  ASSERT_TRUE(list.SetByName(&info));
  EXPECT_EQ(list.GetCount(), 1);
  OCSPAccessInfo probe = {};
  // The flags say which fields to compare. With none set the search finds nothing, rather than
  // matching the first record; with the port flag, "81" finds "r2" and the rest of the probe is
  // filled in.
  EXPECT_FALSE(list.Find(&probe));
  probe.dwFlags = OV_OCSP_ACCESS_PORT;
  strcpy(probe.Server.szPort, "81");
  ASSERT_TRUE(list.Find(&probe));
  EXPECT_STREQ(probe.szName, "r2");
  EXPECT_TRUE(list.DeleteByName("r2"));
  EXPECT_EQ(list.Get(0, &probe), 7u);
}

TEST_F(StoreTest, KeyMediumOfFiles) {
  char* pList = SplitFileList("a.dat;b.dat");
  ASSERT_NE(pList, nullptr);
  // The names are laid end to end, each with its terminator, and one more zero ends the list: 5 +
  // 1 + 5 + 1 + 1 = 13 bytes.
  EXPECT_EQ(std::string(pList, 13), std::string("a.dat\0b.dat\0\0", 13));
  OrvelKeyMedia km = {};
  // The record carries the very pointer it is given, not a copy of the list.
  // FreeKeyMediaFilesSettings releases it below, so pList must not be deleted here or used after
  // that call.
  CarryFileList(&km, pList);
  EXPECT_NE(km.dwTypeIndex & OV_KEY_MEDIA_FILES_TYPE, 0u);
  EXPECT_EQ(GetCarriedFileList(&km), pList);
  ASSERT_TRUE(m_settings.SetKeyMediaFilesSettings(&km));
  m_settings.FreeKeyMediaFilesSettings(&km);
  char szFiles[16];
  ASSERT_TRUE(Store().GetString("KeyMedia", "Files", szFiles, 15));
  EXPECT_STREQ(szFiles, "a.dat;b.dat");
  ASSERT_TRUE(m_settings.GetKeyMediaFilesSettings(&km));
  char* pRead = GetCarriedFileList(&km);
  ASSERT_NE(pRead, nullptr);
  // Skips the five characters of "a.dat" and its terminator to reach the second name.
  EXPECT_STREQ(pRead + 6, "b.dat");
  m_settings.FreeKeyMediaFilesSettings(&km);
  EXPECT_EQ(SplitFileList(""), nullptr);

  // Joining stops before the text would pass 1040 characters.
  std::string name(600, 'n');
  std::string text = name + ";" + name;
  char* pLong = SplitFileList(text.c_str());
  char szJoined[1041];
  JoinFileList(pLong, szJoined);
  EXPECT_EQ(std::string(szJoined), name);
  // No record carries this list, so the test frees it itself.
  delete[] pLong;

  // A medium of files without its names.
  Store().SetString("KeyMedia", "Files", "");
  Store().SetDWORD("KeyMedia", "Type", OV_KEY_MEDIA_FILES_TYPE);
  ASSERT_TRUE(m_settings.GetKeyMediaFilesSettings(&km));
  // An empty file list is not an error: the type is kept, the device index is 0 and the record is
  // read successfully.
  EXPECT_EQ(+km.dwTypeIndex, OV_KEY_MEDIA_FILES_TYPE);
  EXPECT_EQ(+km.dwDevIndex, 0u);
}

// Covers a full URL with a port and a bare host name, for which the port falls back to 80. Both
// variables are set so that the result does not depend on which of them is consulted.
TEST(SystemProxy, AddressAndPortFromTheEnvironment) {
  struct Case {
    const char* proxy;
    const char* address;
    const char* port;
  } cases[] = {
      {"http://10.0.0.1:3128/", "10.0.0.1:3128", "3128"},
      {"proxy.example", "proxy.example", "80"},
  };
  for (const Case& c : cases) {
    setenv("http_proxy", c.proxy, 1);
    setenv("https_proxy", c.proxy, 1);
    ProxySettings p;
    BuildSystemProxySettings(&p);
    EXPECT_EQ(+p.bUse, 1u) << c.proxy;
    EXPECT_EQ(+p.bAnonymous, 1u);
    EXPECT_STREQ(p.szPort, c.port) << c.proxy;
    // Looks for the expected text within the address instead of comparing the whole, so the
    // address may hold more than the host and port.
    EXPECT_NE(std::string(p.szAddress).find(c.address), std::string::npos) << p.szAddress;
  }
  // The environment belongs to the whole process, so the variables are removed to keep them from
  // tests that run later.
  unsetenv("http_proxy");
  unsetenv("https_proxy");
}

} // namespace
