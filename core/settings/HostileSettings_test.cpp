// The settings exports against hostile callers: names, paths and values that
// must be refused, each leaving every bit of state as it was, and texts that
// end nowhere.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "frame/testing/FrameDoubles.h"
#include "frame/testing/FrameTestSupport.h"
#include "settings/SettingsStartup.h"
#include "settings/testing/SettingsTestSupport.h"

namespace {

using settingstest::TempSettingsFile;

// Runs the library over a temporary file with values stored in several groups, so that a refused
// call has something to damage. The members are constructed before SetUp and destroyed after
// TearDown, so the file and the doubles are in place for the whole time between OVInitialize and
// OVFinalize.
class HostileSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(OVInitialize(), 0u);
    ASSERT_EQ(OVSetFileStoreSettings("store", FALSE, TRUE, TRUE, FALSE, FALSE, TRUE, 3600), 0u);
    ASSERT_EQ(OVSetProxySettings(TRUE, FALSE, "proxy.example", "3128", "user", "pw", TRUE), 0u);
    ASSERT_EQ(OVSetTSPSettings(TRUE, "tsp.example", "80"), 0u);
    ASSERT_EQ(OVSetOCSPSettings(TRUE, TRUE, "ocsp.example", "80"), 0u);
    ASSERT_EQ(OVSetLDAPSettings(FALSE, "", "", TRUE, "", ""), 0u);
    ASSERT_EQ(OVSetOCSPAccessInfoModeSettings(TRUE), 0u);
    // The refusals below try to reach into this responder, as "resp\Address" and "resp\".
    ASSERT_EQ(OVSetOCSPAccessInfoSettings("resp", "r.example", "81"), 0u);
  }
  // The settings path and registry root belong to the process, so they are emptied here, after
  // finalisation, lest the next test start on this one's store.
  void TearDown() override {
    OVFinalize();
    TheLibraryState().SetSettingsFilePath("");
    TheLibraryState().SetSettingsRegistry(nullptr, "");
  }
  TempSettingsFile m_file{"hostile"};
  frametest::DoubleBinding m_doubles;
  frametest::BoxCapture m_boxes;
  settingstest::PretendingLibrary m_library;
};

// Everything a refused call could have touched.
struct State {
  std::string file;
  std::string settingsPath;
  std::string regPath;
  HKEY hRoot;
  DWORD dwLoaded, dwUnsaved, dwSave;
  std::vector<std::string> responders;
  // The raw bytes of the cache records joined into one string, so a change is noticed even behind
  // a text's NUL.
  std::string caches;

  // Compares field by field: a field added to State goes unnoticed until it is added here as well.
  bool operator==(const State& o) const {
    return file == o.file && settingsPath == o.settingsPath && regPath == o.regPath && hRoot == o.hRoot &&
           dwLoaded == o.dwLoaded && dwUnsaved == o.dwUnsaved && dwSave == o.dwSave &&
           responders == o.responders && caches == o.caches;
  }
};

// Takes the object's bytes as they lie in memory, padding included. T must hold its data in place,
// since of a pointer only the address would be compared.
template <class T>
void AppendBytes(std::string* pOut, const T& value) {
  pOut->append(reinterpret_cast<const char*>(&value), sizeof(value));
}

State Snapshot(const TempSettingsFile& file) {
  const SettingsMasks& masks = TheSettingsMasks();
  const LibraryState& library = TheLibraryState();
  // Filled by position, so this order has to follow the declaration order in State; responders and
  // caches start empty and are filled below.
  State s{file.Contents(), library.SettingsFilePath(), library.SettingsRegPath(), library.SettingsRootKey(),
          masks.Loaded(),  masks.Unsaved(),            masks.ToSave(),            {},
          {}};
  // Room for 64, 256 and 5 characters plus the NUL, limits that the refusals overstep by one.
  char name[65], address[257], port[6];
  for (DWORD i = 0; OVEnumOCSPAccessInfoSettings(i, name, address, port) == 0; i++)
    s.responders.push_back(std::string(name) + "=" + address + ":" + port);
  AppendBytes(&s.caches, TheSettingsCaches().FileStore);
  AppendBytes(&s.caches, TheSettingsCaches().Proxy);
  AppendBytes(&s.caches, TheSettingsCaches().TSP);
  AppendBytes(&s.caches, TheSettingsCaches().OCSP);
  AppendBytes(&s.caches, TheSettingsCaches().LDAP);
  AppendBytes(&s.caches, TheSettingsCaches().CMP);
  AppendBytes(&s.caches, TheSettingsCaches().Log);
  AppendBytes(&s.caches, TheSettingsCaches().TSL);
  AppendBytes(&s.caches, TheKeyMediaSettingsCache().Record);
  AppendBytes(&s.caches, TheSettingsCaches().bOCSPAccessInfoMode);
  return s;
}

struct Refusal {
  const char* name;
  // Held as a callable so that the call runs between the two snapshots, not while the table is
  // built.
  std::function<DWORD()> call;
  DWORD dwResult;
};

const std::string kHugePath(1 << 20, 'p');
// One character past the 1040 that PathsThatFitAreTaken expects to be accepted.
const std::string kPathTooLong(1041, 'p');

DWORD GetResponder(const char* pszName) {
  char szAddress[257], szPort[6];
  return OVGetOCSPAccessInfoSettings(pszName, szAddress, szPort);
}

// Many rows overstep a limit by one: 1041 for a path of at most 1040, 65 for a 64-character name,
// 0x80000000 where 0x7FFFFFFF is still taken. Other arguments carry new values such as "other" or
// "x.example", so a setter that stored some fields before refusing would show in the snapshot.
// Setters and deletes answer 2, the two lookups 4. Temporary strings live until the end of the
// call expression, so their c_str() stays valid throughout the call.
std::vector<Refusal> Refusals() {
  return {
      {"settings path of 1 MB", [] { return OVSetSettingsFilePath(kHugePath.c_str()); }, 2},
      {"settings path of 1041", [] { return OVSetSettingsFilePath(kPathTooLong.c_str()); }, 2},
      {"Ex path of 1 MB", [] { return OVSetSettingsFilePathEx(kHugePath.c_str(), 0, nullptr); }, 2},
      {"Ex registry path of 1 MB", [] { return OVSetSettingsFilePathEx("x.reg", 1, kHugePath.c_str()); }, 2},
      {"Ex root kind 4", [] { return OVSetSettingsFilePathEx("elsewhere.reg", 4, nullptr); }, 2},
      {"Ex root kind 4 with a path", [] { return OVSetSettingsFilePathEx("elsewhere.reg", 4, "SOFTWARE\\X"); }, 2},
      {"registry path of 1 MB", [] { return OVSetSettingsRegPath(2, kHugePath.c_str()); }, 2},
      {"registry path of 1041", [] { return OVSetSettingsRegPath(2, kPathTooLong.c_str()); }, 2},
      {"registry root kind 0xFFFFFFFF", [] { return OVSetSettingsRegPath(0xFFFFFFFF, "SOFTWARE\\X"); }, 2},
      {"expiry 0xFFFFFFFF",
       [] { return OVSetFileStoreSettings("other", TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, 0xFFFFFFFF); }, 2},
      {"expiry 0x80000000",
       [] { return OVSetFileStoreSettings("other", TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, 0x80000000); }, 2},
      {"store path of 1041",
       [] { return OVSetFileStoreSettings(kPathTooLong.c_str(), TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, 60); }, 2},
      {"responder name with a separator", [] { return OVSetOCSPAccessInfoSettings("a\\b", "x.example", "1"); }, 2},
      {"responder name of a separator", [] { return OVSetOCSPAccessInfoSettings("\\", "x.example", "1"); }, 2},
      {"responder name ending in a separator",
       [] { return OVSetOCSPAccessInfoSettings("resp\\", "x.example", "1"); }, 2},
      {"empty responder name", [] { return OVSetOCSPAccessInfoSettings("", "x.example", "1"); }, 2},
      {"null responder name", [] { return OVSetOCSPAccessInfoSettings(nullptr, "x.example", "1"); }, 2},
      {"responder name of 65", [] { return OVSetOCSPAccessInfoSettings(std::string(65, 'n').c_str(), "x", "1"); }, 2},
      {"responder address of 257",
       [] { return OVSetOCSPAccessInfoSettings("new", std::string(257, 'a').c_str(), "1"); }, 2},
      {"delete the separator", [] { return OVDeleteOCSPAccessInfoSettings("\\"); }, 2},
      {"delete below a responder", [] { return OVDeleteOCSPAccessInfoSettings("resp\\Address"); }, 2},
      {"delete an empty name", [] { return OVDeleteOCSPAccessInfoSettings(""); }, 2},
      {"get the separator", [] { return GetResponder("\\"); }, 4},
      {"get below a responder", [] { return GetResponder("resp\\"); }, 4},
      {"TSP address of 257", [] { return OVSetTSPSettings(TRUE, std::string(257, 'a').c_str(), "1"); }, 2},
      {"TSP port of 6", [] { return OVSetTSPSettings(TRUE, "a", "123456"); }, 2},
      {"proxy password of 65",
       [] { return OVSetProxySettings(TRUE, FALSE, "a", "1", "u", std::string(65, 'w').c_str(), FALSE); }, 2},
      {"proxy user of 65",
       [] { return OVSetProxySettings(TRUE, FALSE, "a", "1", std::string(65, 'u').c_str(), "pw", TRUE); }, 2},
      {"LDAP user of 65",
       [] { return OVSetLDAPSettings(TRUE, "a", "1", FALSE, std::string(65, 'u').c_str(), "pw"); }, 2},
      {"CMP name of 65", [] { return OVSetCMPSettings(TRUE, "a", "1", std::string(65, 'c').c_str()); }, 2},
      {"TSL address of 2561", [] { return OVSetTSLSettings(TRUE, TRUE, std::string(2561, 't').c_str()); }, 2},
      {"log without address", [] { return OVSetLogSettings(TRUE, TRUE, nullptr, "1", FALSE); }, 2},
      {"storage name of 1042", [] { return OVSetStorageParameter(FALSE, std::string(1042, 'n').c_str(), "v"); }, 2},
      {"storage value of 32768",
       [] { return OVSetStorageParameter(FALSE, "n", std::string(32768, 'v').c_str()); }, 2},
      {"key medium password of 65",
       [] { return OVSetPrivateKeyMediaSettings(2, FALSE, 1, 1, std::string(65, 'k').c_str()); }, 2},
  };
}

TEST_F(HostileSettings, RefusedCallsChangeNothing) {
  for (const Refusal& refusal : Refusals()) {
    SCOPED_TRACE(refusal.name);
    // Taken anew for each row, so a row that does change something is the only one blamed.
    State before = Snapshot(m_file);
    EXPECT_EQ(refusal.call(), refusal.dwResult);
    EXPECT_TRUE(Snapshot(m_file) == before);
  }
  // The next start still uses the store it had.
  OVFinalize();
  // The restart drops what was in memory; the address then has to come from the store, which the
  // refused path changes must not have replaced.
  ASSERT_EQ(OVInitialize(), 0u);
  char address[257];
  ASSERT_EQ(OVGetTSPSettings(nullptr, address, nullptr), 0u);
  EXPECT_STREQ(address, "tsp.example");
  EXPECT_FALSE(OVDoesNeedSetSettings());
}

TEST_F(HostileSettings, LargestExpiryIsReadBack) {
  // The largest expiry that is taken, one below the refused 0x80000000. Restarting before the read
  // shows that it survives in the store and is not merely cached.
  ASSERT_EQ(OVSetFileStoreSettings("store", FALSE, TRUE, TRUE, FALSE, FALSE, TRUE, 0x7FFFFFFF), 0u);
  OVFinalize();
  ASSERT_EQ(OVInitialize(), 0u);
  DWORD dwExpire = 0;
  ASSERT_EQ(OVGetFileStoreSettings(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &dwExpire), 0u);
  EXPECT_EQ(dwExpire, 0x7FFFFFFFu);
}

TEST_F(HostileSettings, PathsThatFitAreTaken) {
  const std::string regPath(1040, 'r');
  ASSERT_EQ(OVSetSettingsRegPath(2, regPath.c_str()), 0u);
  // Compares the whole text, so a path cut to a smaller buffer would fail.
  EXPECT_EQ(std::string(TheLibraryState().SettingsRegPath()), regPath);
}

// A proxy password not to be saved is used by this process and never written.
TEST_F(HostileSettings, UnsavedProxyPasswordStaysInMemory) {
  const char kSecret[] = "not-to-be-saved";
  ASSERT_EQ(OVSetProxySettings(TRUE, FALSE, "proxy.example", "3128", "user", kSecret, FALSE), 0u);
  EXPECT_STREQ(TheSettingsCaches().Proxy.szPassword, kSecret);
  // Neither in the clear nor protected: the earlier saved one is gone too.
  std::vector<char> protectedText(256);
  // One buffer serves both forms: the protected secret from 0 and the protected "pw", which SetUp
  // had saved, from 128. The first has to end before byte 128, or the second would overwrite it.
  ASSERT_EQ(settingstest::FakeProtect(kSecret, protectedText.data(), 256, nullptr), 0u);
  ASSERT_EQ(settingstest::FakeProtect("pw", protectedText.data() + 128, 128, nullptr), 0u);
  EXPECT_EQ(m_file.Contents().find(kSecret), std::string::npos);
  EXPECT_EQ(m_file.Contents().find(protectedText.data()), std::string::npos);
  EXPECT_EQ(m_file.Contents().find(protectedText.data() + 128), std::string::npos);
  // Starts as TRUE, so the FALSE expected below must have been written by the call.
  BOOL bSave = TRUE;
  char szUser[65];
  ASSERT_EQ(OVGetProxySettings(nullptr, nullptr, nullptr, nullptr, szUser, nullptr, &bSave), 0u);
  EXPECT_EQ(bSave, FALSE);
  EXPECT_STREQ(szUser, "user");
  OVFinalize();
  ASSERT_EQ(OVInitialize(), 0u);
  // After a restart the password could come only from the store, which never received it.
  EXPECT_STREQ(TheSettingsCaches().Proxy.szPassword, "");
}

// A settings file chosen while the library runs is where the settings live
// from then on, as it is when chosen before OVInitialize.
TEST_F(HostileSettings, SettingsFileChosenWhileInitialisedIsUsed) {
  // A local is destroyed before TearDown runs, which is why this test finalises the library itself
  // at the end.
  TempSettingsFile other("hostile_other");
  // Points the registry layer at the first file, so the write below reaches the second only if
  // OVSetSettingsFilePath redirects it.
  RegSetRegFilePath(m_file.Path().c_str());
  ASSERT_EQ(OVSetSettingsFilePath(other.Path().c_str()), 0u);
  // The other file holds no settings yet.
  EXPECT_TRUE(OVDoesNeedSetSettings());
  ASSERT_EQ(OVSetTSPSettings(TRUE, "moved.example", "80"), 0u);
  EXPECT_NE(other.Contents().find("moved.example"), std::string::npos);
  EXPECT_EQ(m_file.Contents().find("moved.example"), std::string::npos);
  OVFinalize();
  // The chosen path outlives finalisation, so the restart reads the second file.
  ASSERT_EQ(OVInitialize(), 0u);
  char address[257];
  ASSERT_EQ(OVGetTSPSettings(nullptr, address, nullptr), 0u);
  EXPECT_STREQ(address, "moved.example");
  // Before the other file goes.
  OVFinalize();
}

// ---- texts that end nowhere -------------------------------------------------

// A text of n bytes without a NUL that ends where the readable memory ends.
class UnterminatedText {
 public:
  // The size is rounded up to whole pages and one guard page is added. With 4096-byte pages, n =
  // 1041 maps 8192 bytes, puts the guard at 4096 and starts the text at 3055, so its last byte is
  // at 4095 and reading one more faults.
  explicit UnterminatedText(size_t n) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    m_cbMap = (n + page - 1) / page * page + page;
    void* p = mmap(nullptr, m_cbMap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    m_pMap = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    if (m_pMap == nullptr)
      return;
    char* pGuard = m_pMap + m_cbMap - page;
    mprotect(pGuard, page, PROT_NONE);
    m_pText = pGuard - n;
    memset(m_pText, 'x', n);
  }
  // One call releases the text and the guard page, since both belong to the same mapping.
  ~UnterminatedText() {
    if (m_pMap != nullptr)
      munmap(m_pMap, m_cbMap);
  }
  const char* Text() const { return m_pText; }

 private:
  char* m_pMap = nullptr;
  char* m_pText = nullptr;
  size_t m_cbMap = 0;
};

struct TextField {
  const char* name;
  // How many bytes of the argument the call may read; the text is made exactly that long.
  size_t cbField;
  DWORD (*call)(const char* pszText);
};

void PrintTo(const TextField& field, std::ostream* pOut) {
  *pOut << field.name;
}

// WithParamInterface adds only the parameter; TestWithParam would bring a second ::testing::Test
// base beside the one in HostileSettings.
class UnterminatedTexts : public HostileSettings, public ::testing::WithParamInterface<TextField> {};

// A scan for the NUL that is not bounded by the field runs into the guard page and kills the
// process, so such an error shows as a crash and not as a failed check.
TEST_P(UnterminatedTexts, AreRefusedWithoutReadingPastTheField) {
  UnterminatedText text(GetParam().cbField);
  ASSERT_NE(text.Text(), nullptr);
  State before = Snapshot(m_file);
  EXPECT_EQ(GetParam().call(text.Text()), 2u);
  EXPECT_TRUE(Snapshot(m_file) == before);
}

// Each cbField counts the NUL: a port field of 6 bytes holds five characters, so six without a NUL
// cannot fit. The other arguments are short and ordinary, so the text is what gets refused.
const TextField kTextFields[] = {
    {"SettingsPath", 1041, [](const char* p) { return OVSetSettingsFilePath(p); }},
    {"RegPath", 1041, [](const char* p) { return OVSetSettingsRegPath(1, p); }},
    {"FileStorePath", 1041, [](const char* p) { return OVSetFileStoreSettings(p, 0, 1, 1, 0, 0, 1, 60); }},
    {"TSPAddress", 257, [](const char* p) { return OVSetTSPSettings(TRUE, p, "1"); }},
    {"TSPPort", 6, [](const char* p) { return OVSetTSPSettings(TRUE, "a", p); }},
    {"ProxyUser", 65, [](const char* p) { return OVSetProxySettings(TRUE, FALSE, "a", "1", p, "w", TRUE); }},
    {"ProxyPassword", 65, [](const char* p) { return OVSetProxySettings(TRUE, FALSE, "a", "1", "u", p, TRUE); }},
    {"LDAPAddress", 257, [](const char* p) { return OVSetLDAPSettings(TRUE, p, "1", TRUE, "", ""); }},
    {"CMPName", 65, [](const char* p) { return OVSetCMPSettings(TRUE, "a", "1", p); }},
    {"LogAddress", 257, [](const char* p) { return OVSetLogSettings(TRUE, TRUE, p, "1", FALSE); }},
    {"TSLAddress", 2561, [](const char* p) { return OVSetTSLSettings(TRUE, TRUE, p); }},
    {"ResponderName", 65, [](const char* p) { return OVSetOCSPAccessInfoSettings(p, "a", "1"); }},
    {"DeletedResponder", 65, [](const char* p) { return OVDeleteOCSPAccessInfoSettings(p); }},
    {"StorageName", 1042, [](const char* p) { return OVSetStorageParameter(FALSE, p, "v"); }},
    {"StorageValue", 32768, [](const char* p) { return OVSetStorageParameter(FALSE, "n", p); }},
    {"KeyMediaPassword", 65, [](const char* p) { return OVSetPrivateKeyMediaSettings(2, FALSE, 1, 1, p); }},
};

INSTANTIATE_TEST_SUITE_P(Fields, UnterminatedTexts, ::testing::ValuesIn(kTextFields),
                         [](const ::testing::TestParamInfo<TextField>& info) { return info.param.name; });

} // namespace
