// The library and settings methods through the service over the real core
// library beside this program, its settings in a registry file of the
// test's folder: every settings group read, changed and read back while
// the policy allows it, and refused with nothing changed while its bit is
// set; stored passwords that never reach a page and survive its ""; storage
// values that belong to one Origin; the run-time parameters and the
// library's start and end as the service's own groups.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "OVSignRPC.h"
#include "RPCRecordingService.h"
#include "RPCTestObjects.h"
#include "TempFolder.h"

namespace settingsservice {

const char kOrigin[] = "https://a.example";
const char kOtherOrigin[] = "https://b.example";

using rpctest::After;
using rpctest::MethodCode;
using rpctest::MethodResult;

// A text as the service writes it in JSON.
std::string Escaped(std::string text) {
  for (size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 2))
    text.insert(at, "\\");
  return text;
}

using Fields = std::vector<std::pair<std::string, std::string>>;  // member, JSON value
std::string ClassObject(const std::string& name, const Fields& fields) {
  std::string text = "{\"className\":\"" + name + "\",\"classVersion\":1,\"classFields\":{";
  for (size_t i = 0; i < fields.size(); ++i)
    text += (i != 0 ? "," : "") + ("\"" + fields[i].first + "\":") + fields[i].second;
  return text + "}}";
}

// One settings group: its getter with its parameters, its setter, the
// class, the changed values and a text the registry file must hold after.
struct Group {
  DWORD dwBit;
  const char* pszGetter;
  const char* pszGetterParams;
  const char* pszSetter;
  const char* pszClass;
  Fields changed;
  const char* pszStored;
};

const char kKeyMedia[] =
    "{\"className\":\"OrvelKeyMedia\",\"classVersion\":1,\"classFields\":{\"typeIndex\":1,\"devIndex\":2,"
    "\"password\":\"s3cret\"}}";

// The file store is the test's own folder, filled in by the test.
std::vector<Group> Groups(const std::string& store) {
  return {
      {0x1,
       "GetFileStoreSettings",
       "[]",
       "SetFileStoreSettings",
       "OrvelFileStoreSettings",
       {{"path", "\"" + store + "\""},
        {"checkCRLs", "true"},
        {"autoRefresh", "false"},
        {"ownCRLsOnly", "true"},
        {"fullAndDeltaCRLs", "true"},
        {"autoDownloadCRLs", "false"},
        {"saveLoadedCerts", "true"},
        {"expireTime", "1800"}},
       "store2"},
      {0x2,
       "GetProxySettings",
       "[]",
       "SetProxySettings",
       "OrvelProxySettings",
       {{"useProxy", "true"},
        {"anonymous", "false"},
        {"address", "\"proxy.example.test\""},
        {"port", "\"3128\""},
        {"user", "\"proxyuser\""},
        {"password", "\"s3cret\""},
        {"savePassword", "true"}},
       "proxy.example.test"},
      {0x4,
       "GetTSPSettings",
       "[]",
       "SetTSPSettings",
       "OrvelTSPSettings",
       {{"getStamps", "true"}, {"address", "\"tsp.example.test\""}, {"port", "\"3180\""}},
       "tsp.example.test"},
      {0x8,
       "GetOCSPSettings",
       "[]",
       "SetOCSPSettings",
       "OrvelOCSPSettings",
       {{"useOCSP", "true"}, {"beforeStore", "true"}, {"address", "\"ocsp.example.test\""}, {"port", "\"3181\""}},
       "ocsp.example.test"},
      {0x10,
       "GetLDAPSettings",
       "[]",
       "SetLDAPSettings",
       "OrvelLDAPSettings",
       {{"useLDAP", "true"},
        {"anonymous", "false"},
        {"address", "\"ldap.example.test\""},
        {"port", "\"389\""},
        {"user", "\"ldapuser\""},
        {"password", "\"s3cret\""}},
       "ldap.example.test"},
      {0x20, "GetModeSettings", "[]", "SetModeSettings", "OrvelModeSettings", {{"offlineMode", "true"}}, ""},
      {0x40,
       "GetCMPSettings",
       "[]",
       "SetCMPSettings",
       "OrvelCMPSettings",
       {{"useCMP", "true"}, {"address", "\"cmp.example.test\""}, {"port", "\"3182\""}, {"commonName", "\"Test CA\""}},
       "cmp.example.test"},
      {0x80,
       "GetKeyMediaSettings",
       "[]",
       "SetKeyMediaSettings",
       "OrvelKeyMediaSettings",
       {{"sourceType", "1"}, {"showErrors", "true"}, {"keyMedia", kKeyMedia}},
       ""},
      {0x100,
       "GetOCSPAccessInfoModeSettings",
       "[]",
       "SetOCSPAccessInfoModeSettings",
       "OrvelOCSPAccessInfoModeSettings",
       {{"enabled", "true"}},
       ""},
      {0x200,
       "GetOCSPAccessInfoSettings",
       "[\"Test CA\"]",
       "SetOCSPAccessInfoSettings",
       "OrvelOCSPAccessInfoSettings",
       {{"issuerCN", "\"Test CA\""}, {"address", "\"ocsp2.example.test\""}, {"port", "\"3183\""}},
       "ocsp2.example.test"},
      {0x400,
       "GetTSLSettings",
       "[]",
       "SetTSLSettings",
       "OrvelTSLSettings",
       {{"useTSL", "true"}, {"autoDownloadTSL", "false"}, {"tslAddress", "\"https://tsl.example.test/tl.xml\""}},
       "tsl.example.test"},
  };
}

class SettingsService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "what pages may change comes from a policy file owned by root";
    ASSERT_TRUE(m_dir.Run("mkdir store store2"));
    ASSERT_EQ(RegSetRegFilePath(m_dir.Path("settings.reg").c_str()), ERROR_SUCCESS);
    // The test starts the library, as the manager does, so that the
    // service can be started again over it under another policy.
    ASSERT_TRUE(OVLoad());
    m_pLibrary = OVGetInterface();
    ASSERT_EQ(m_pLibrary->OVInitialize(), 0u);
    ASSERT_EQ(
        m_pLibrary->OVSetFileStoreSettings(m_dir.Path("store").c_str(), FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, 3600),
        0u);
    ASSERT_EQ(m_pLibrary->OVSetProxySettings(FALSE, TRUE, "", "", "", "", FALSE), 0u);
    ASSERT_EQ(m_pLibrary->OVSetTSPSettings(FALSE, "", ""), 0u);
    ASSERT_EQ(m_pLibrary->OVSetOCSPSettings(FALSE, FALSE, "", ""), 0u);
    ASSERT_EQ(m_pLibrary->OVSetLDAPSettings(FALSE, "", "", TRUE, "", ""), 0u);
    WPSetMessageBoxHandler(&rpctest::Boxes::Answer, &m_Boxes);
  }
  void TearDown() override {
    WPSetMessageBoxHandler(nullptr, nullptr);
    m_Service.Finalize();
    if (m_pLibrary != nullptr)
      m_pLibrary->OVFinalize();
    OVUnload();
    RegSetRegFilePath(nullptr);
  }

  // Start: the service under a policy forbidding the bits, with a new page.
  void Start(DWORD dwForbidden) {
    m_Service.Finalize();
    const std::string policy = m_dir.Path("signweb.policy");
    ASSERT_TRUE(rpctest::WritePolicyFile(policy, "ForbiddenSettings=" + std::to_string(dwForbidden) + "\n"));
    m_Service.SetPolicyFile(policy.c_str());
    ASSERT_TRUE(m_Service.InitializeOver(m_pLibrary));
    ASSERT_EQ(m_Service.GetForbiddenSettings(), dwForbidden);
    m_session = NewSession(kOrigin);
  }
  std::string NewSession(const char* pszOrigin) {
    const std::string session = After(Send("GetVersion", "[]", "null", pszOrigin), "\"session_id\":\"", "\"");
    EXPECT_EQ(session.size(), 32u);
    return session;
  }
  std::string Send(const std::string& method, const std::string& params, const std::string& session,
                   const char* pszOrigin = kOrigin) {
    // No session: the default one.
    const std::string member = session.empty() ? "" : ",\"session_id\":" + session;
    return rpctest::Exchange(
        &m_Service, pszOrigin,
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"" + method + "\",\"params\":" + params + member + "}");
  }
  std::string InSession(const std::string& method, const std::string& params) {
    return Send(method, params, "\"" + m_session + "\"");
  }
  std::string Registry() const {
    const std::vector<uint8_t> bytes = m_dir.Read("settings.reg");
    return std::string(bytes.begin(), bytes.end());
  }
  // The registry's lines that hold the text.
  std::string RegistryLines(const std::string& text) const {
    const std::string all = Registry();
    std::string lines;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) {
      const size_t begin = all.rfind('\n', at);
      lines += all.substr(begin + 1, all.find('\n', at) - begin);
    }
    return lines;
  }

  ovtest::TempFolder m_dir{"ovrpcsettings_"};
  const OV_INTERFACE* m_pLibrary = nullptr;
  OVSignRPC m_Service;
  std::string m_session;
  rpctest::Boxes m_Boxes;
};

TEST_F(SettingsService, EveryGroupReadsBackWhatAPageChangedAndTheRegistryHoldsIt) {
  Start(0);
  for (Group& group : Groups(m_dir.Path("store2"))) {
    SCOPED_TRACE(group.pszSetter);
    const std::string before = Registry();
    // Not the whole file system, the store's folder.
    m_Boxes.answers = {IDNO, IDYES};
    const std::string set = InSession(group.pszSetter, "[" + ClassObject(group.pszClass, group.changed) + "]");
    ASSERT_EQ(MethodCode(set), "0") << set;
    const std::string registry = Registry();
    EXPECT_NE(registry, before);
    EXPECT_NE(registry.find(group.pszStored), std::string::npos) << registry;
    const std::string got = InSession(group.pszGetter, group.pszGetterParams);
    ASSERT_EQ(MethodCode(got), "0") << got;
    const std::string result = MethodResult(got);
    EXPECT_NE(result.find("\"className\":\"" + std::string(group.pszClass) + "\""), std::string::npos) << result;
    for (const auto& field : group.changed) {
      // A password comes back as "", a nested class as its members.
      std::string value = field.second == "\"s3cret\"" ? "\"\"" : field.second;
      if (field.first == "keyMedia") {
        for (const char* pszMember : {"\"typeIndex\":1", "\"devIndex\":2", "\"password\":\"\""})
          EXPECT_NE(result.find(pszMember), std::string::npos) << pszMember << " in " << result;
      } else {
        EXPECT_NE(result.find("\"" + field.first + "\":" + Escaped(value)), std::string::npos)
            << field.first << " in " << result;
      }
    }
  }
  // Only the file store asked, for its folder.
  ASSERT_EQ(m_Boxes.texts.size(), 2u);
  EXPECT_NE(m_Boxes.texts[1].find(L"папки"), std::wstring::npos);
  EXPECT_NE(m_Boxes.texts[1].find(L"store2"), std::wstring::npos);
}

TEST_F(SettingsService, EachForbiddenBitRefusesItsSetterAndChangesNothing) {
  for (Group& group : Groups(m_dir.Path("store2"))) {
    SCOPED_TRACE(group.pszSetter);
    Start(group.dwBit);
    const std::string before = Registry();
    const std::string got = InSession(group.pszGetter, group.pszGetterParams);
    m_Boxes.answers = {IDYES};
    EXPECT_EQ(MethodCode(InSession(group.pszSetter, "[" + ClassObject(group.pszClass, group.changed) + "]")), "11");
    // Refused before the parameters are read.
    EXPECT_EQ(MethodCode(InSession(group.pszSetter, "[1]")), "11");
    EXPECT_EQ(Registry(), before);
    EXPECT_EQ(InSession(group.pszGetter, group.pszGetterParams), got);
  }
  EXPECT_TRUE(m_Boxes.texts.empty());
  Start(0x200);
  EXPECT_EQ(MethodCode(InSession("DeleteOCSPAccessInfoSettings", "[\"Test CA\"]")), "11");

  // The run-time parameters but "StringEncoding": "SaveSettings" 0 would
  // stop the TSP settings reaching the file.
  Start(0x800);
  EXPECT_EQ(MethodCode(InSession("SetRuntimeParameter", "[\"SaveSettings\",0]")), "11");
  // "StringEncoding" reaches the library, which passes it on to the XML
  // library beside it.
  EXPECT_EQ(MethodCode(InSession("SetRuntimeParameter", "[\"StringEncoding\",1251]")), "0");
  EXPECT_EQ(MethodCode(InSession("SetTSPSettings", "[" + ClassObject("OrvelTSPSettings", Groups("")[2].changed) + "]")),
            "0");
  EXPECT_NE(Registry().find("tsp.example.test"), std::string::npos);

  Start(0x1000);
  EXPECT_EQ(MethodCode(InSession("Finalize", "[]")), "11");
  EXPECT_EQ(MethodCode(InSession("Initialize", "[]")), "11");
  const std::string initialized = InSession("IsInitialized", "[]");
  EXPECT_EQ(MethodResult(initialized), "true") << initialized;
}

TEST_F(SettingsService, OwnGroupsClearLetPagesSaveAndLeaveTheManagersLibraryUp) {
  Start(0);
  // Nothing saved: the TSP settings stay for the process only.
  EXPECT_EQ(MethodCode(InSession("SetRuntimeParameter", "[\"SaveSettings\",0]")), "0");
  EXPECT_EQ(MethodCode(InSession("SetTSPSettings", "[" + ClassObject("OrvelTSPSettings", Groups("")[2].changed) + "]")),
            "0");
  EXPECT_EQ(Registry().find("tsp.example.test"), std::string::npos);
  // With the trusted lists' bit a page's trusted lists outlive its session.
  const std::string tsl = "[" + ClassObject("OrvelTSLSettings", Groups("")[10].changed) + "]";
  EXPECT_EQ(MethodCode(InSession("SetTSLSettings", tsl)), "0");
  NewSession(kOtherOrigin);
  EXPECT_EQ(MethodResult(InSession("GetTSLSettings", "[]")).find("tsl.example.test"), std::string::npos);
  EXPECT_EQ(MethodCode(InSession("SetRuntimeParameter", "[\"SaveSettings\",1024]")), "0");
  EXPECT_EQ(MethodCode(InSession("SetTSLSettings", tsl)), "0");
  NewSession(kOtherOrigin);
  EXPECT_NE(MethodResult(InSession("GetTSLSettings", "[]")).find("tsl.example.test"), std::string::npos);
  // A code page the library refuses leaves the service's as it was.
  EXPECT_EQ(MethodCode(InSession("SetRuntimeParameter", "[\"StringEncoding\",866]")), "2");
  EXPECT_EQ(OVSignRPC::GetStringEncoding(), 1251u);
  // The library was up before the service: a page's Finalize leaves it.
  EXPECT_EQ(MethodCode(InSession("Finalize", "[]")), "0");
  EXPECT_TRUE(m_pLibrary->OVIsInitialized());
  EXPECT_EQ(MethodCode(InSession("Initialize", "[]")), "0");
  // Once the manager ended it, the library a page starts is the service's
  // to end.
  m_pLibrary->OVFinalize();
  EXPECT_EQ(MethodCode(InSession("Initialize", "[]")), "0");
  EXPECT_EQ(MethodCode(InSession("Finalize", "[]")), "0");
  EXPECT_FALSE(m_pLibrary->OVIsInitialized());
  EXPECT_EQ(MethodCode(InSession("IsInitialized", "[]")), "0");
  EXPECT_EQ(MethodCode(InSession("GetTSPSettings", "[]")), "1");
}

TEST_F(SettingsService, AStoredProxyPasswordNeverReachesThePageAndItsEmptyTextKeepsIt) {
  ASSERT_EQ(m_pLibrary->OVSetProxySettings(TRUE, FALSE, "proxy.example.test", "3128", "proxyuser", "stored-pass", TRUE),
            0u);
  const std::string stored = RegistryLines("assword");
  ASSERT_FALSE(stored.empty()) << Registry();
  Start(0);
  const std::string got = InSession("GetProxySettings", "[]");
  ASSERT_EQ(MethodCode(got), "0") << got;
  EXPECT_NE(got.find("\"password\":\"\""), std::string::npos) << got;
  EXPECT_EQ(got.find("stored-pass"), std::string::npos) << got;
  const std::string result = MethodResult(got);
  // The page writes back what it read, with another port.
  std::string changed = result;
  ASSERT_NE(changed.find("\"3128\""), std::string::npos) << result;
  changed.replace(changed.find("\"3128\""), 6, "\"3129\"");
  EXPECT_EQ(MethodCode(InSession("SetProxySettings", "[" + changed + "]")), "0");
  EXPECT_NE(Registry().find("3129"), std::string::npos);
  EXPECT_EQ(RegistryLines("assword"), stored);
}

TEST_F(SettingsService, StorageValuesBelongToTheOriginThatStoredThem) {
  ASSERT_EQ(m_pLibrary->OVSetStorageParameter(TRUE, "KeyContainerPassPhrase", "library secret"), 0u);
  Start(0);
  const std::string other = NewSession(kOtherOrigin);
  EXPECT_EQ(MethodCode(InSession("SetStorageParameter", "[false,\"k\",\"value of a\"]")), "0");
  EXPECT_EQ(MethodResult(InSession("GetStorageParameter", "[false,\"k\"]")), "\"value of a\"");
  const std::string fromB = Send("GetStorageParameter", "[false,\"k\"]", "\"" + other + "\"", kOtherOrigin);
  EXPECT_EQ(fromB.find("value of a"), std::string::npos) << fromB;
  EXPECT_NE(MethodCode(fromB), "0") << fromB;
  // The library's own protected value is out of every page's reach.
  const std::string secret = InSession("GetStorageParameter", "[true,\"KeyContainerPassPhrase\"]");
  EXPECT_EQ(secret.find("library secret"), std::string::npos) << secret;
  EXPECT_EQ(MethodCode(InSession("SetStorageParameter", "[true,\"KeyContainerPassPhrase\",\"page's\"]")), "0");
  char szValue[32768] = {};
  ASSERT_EQ(m_pLibrary->OVGetStorageParameter(TRUE, "KeyContainerPassPhrase", szValue), 0u);
  EXPECT_STREQ(szValue, "library secret");
  // Values of 32766 bytes are passed on, of 32767 refused.
  EXPECT_EQ(MethodCode(InSession("SetStorageParameter", "[false,\"long\",\"" + std::string(32767, 'v') + "\"]")), "2");
  EXPECT_EQ(MethodCode(InSession("SetStorageParameter", "[false,\"long\",\"" + std::string(32766, 'v') + "\"]")), "0");
}

TEST_F(SettingsService, TheFileStoreMovesOnlyToAFolderThePageWasGranted) {
  Start(0);
  const std::string settings =
      "[" + ClassObject("OrvelFileStoreSettings", Groups(m_dir.Path("store2"))[0].changed) + "]";
  const std::string before = Registry();
  m_Boxes.answers = {IDNO, IDNO};
  EXPECT_EQ(MethodCode(InSession("SetFileStoreSettings", settings)), "2");
  // Without a session there is no one to grant it.
  EXPECT_EQ(MethodCode(Send("SetFileStoreSettings", settings, "")), "2");
  ASSERT_EQ(m_Boxes.texts.size(), 2u);
  EXPECT_NE(m_Boxes.texts[1].find(L"store2"), std::wstring::npos);
  EXPECT_EQ(Registry(), before);
  EXPECT_EQ(MethodResult(InSession("GetFileStoreSettings", "[]")).find("store2"), std::string::npos);
}

TEST_F(SettingsService, TheLibraryMethodsAnswerAsTheirRowsSay) {
  ASSERT_EQ(m_pLibrary->OVSetOCSPAccessInfoSettings("Test CA", "ocsp2.example.test", "3183"), 0u);
  Start(kSignWebForbidAll);
  struct Row {
    const char* pszMethod;
    const char* pszParams;
    const char* pszCode;
    const char* pszResult;  // null: not looked at
  };
  const Row rows[] = {
      {"IsInitialized", "[]", "0", "true"},
      {"IsInitialized", "[null]", "2", "null"},
      {"DoesNeedSetSettings", "[]", "0", "false"},
      {"ResetOperation", "[]", "0", "null"},
      {"SetSettings", "[]", "0", "null"},
      {"SetUIMode", "[false]", "0", "null"},
      {"SetLanguage", "[3]", "0", "null"},
      {"SetLanguage", "[4]", "2", "null"},
      {"RefreshFileStore", "[false]", "0", "null"},
      {"RefreshFileStore", "[true]", "0", "null"},
      {"SetOCSPResponseExpireTime", "[2400]", "0", "null"},
      {"SetOCSPResponseExpireTime", "[2401]", "2", "null"},
      {"EnumOCSPAccessInfoSettings", "[1]", "7", "null"},
      {"GetOCSPAccessInfoSettings",
       "[\""
       "0123456789012345678901234567890123456789012345678901234567890123"
       "4\"]",
       "2", "null"},
      {"GetSystemProxySettings", "[]", "0", nullptr},
      // Every group forbidden: the own ones too, whatever the parameters.
      {"SetRuntimeParameter", "[\"UseUTCTime\",1]", "11", "null"},
      {"SetProxySettings", "[1]", "11", "null"},
      {"Finalize", "[]", "11", "null"},
  };
  for (const Row& row : rows) {
    const std::string response = InSession(row.pszMethod, row.pszParams);
    EXPECT_EQ(MethodCode(response), row.pszCode) << row.pszMethod << row.pszParams << " " << response;
    if (row.pszResult != nullptr) {
      EXPECT_EQ(MethodResult(response), row.pszResult) << row.pszMethod << row.pszParams;
    }
  }
  const std::string first = MethodResult(InSession("EnumOCSPAccessInfoSettings", "[0]"));
  EXPECT_NE(first.find("\"issuerCN\":\"Test CA\""), std::string::npos) << first;
  EXPECT_NE(first.find("\"address\":\"ocsp2.example.test\""), std::string::npos) << first;
  const std::string proxy = MethodResult(InSession("GetSystemProxySettings", "[]"));
  for (const char* pszMember : {"\"useProxy\":false", "\"anonymous\":true", "\"address\":\"\"", "\"password\":\"\""})
    EXPECT_NE(proxy.find(pszMember), std::string::npos) << pszMember << " in " << proxy;
  // The language is the session's: its error texts are English now.
  EXPECT_NE(InSession("SetLanguage", "[9]").find("arameter"), std::string::npos);
}

}  // namespace settingsservice
