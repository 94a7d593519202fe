#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "RPCQuestions.h"
#include "SignWebSettings.h"
#include "TempFolder.h"

namespace {

const char kTestKey[] = "SOFTWARE\\SignWebSettingsTest";

const DWORD kGroups[] = {kSignWebFileStore, kSignWebProxy,    kSignWebTSP,
                         kSignWebOCSP,      kSignWebLDAP,     kSignWebMode,
                         kSignWebCMP,       kSignWebKeyMedia, kSignWebOCSPAccessInfoMode,
                         kSignWebOCSPAccessInfo, kSignWebTSL};

// The groups a page may change under the settings.
std::vector<DWORD> Changeable(SignWebSettings& settings) {
  DWORD dwForbidden = 0;
  EXPECT_EQ(settings.GetForbiddenSettings(&dwForbidden), 1);
  std::vector<DWORD> groups;
  for (DWORD group : kGroups) {
    const DWORD r = CheckSettingsChange(dwForbidden, group);
    EXPECT_TRUE(r == 0 || r == OV_ERROR_WRITE_SETTINGS) << r;
    if (r == 0)
      groups.push_back(group);
  }
  return groups;
}

class SignWebSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegSetRegFilePath(m_dir.Path("registry.ini").c_str()), ERROR_SUCCESS);
    ASSERT_TRUE(SignWebSettingsInitialize(HKEY_CURRENT_USER, kTestKey, &m_pSettings));
    m_pSettings->SetPolicyFile(Policy().c_str());
  }
  void TearDown() override {
    delete m_pSettings;
    RegSetRegFilePath(nullptr);
  }
  std::string Policy() const { return m_dir.Path("signweb.policy"); }
  void WritePolicy(const std::string& text, mode_t mode) {
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    unlink(Policy().c_str());
    ovtest::WriteFile(Policy(), bytes);
    ASSERT_EQ(chmod(Policy().c_str(), mode), 0);
  }

  ovtest::TempFolder m_dir;
  SignWebSettings* m_pSettings = nullptr;
};

TEST_F(SignWebSettingsTest, WithoutAPolicyOnlyRootWroteEveryGroupIsForbidden) {
  const std::vector<DWORD> none;
  EXPECT_EQ(Changeable(*m_pSettings), none) << "no policy file";
  // The user's own registry cannot open anything.
  ASSERT_TRUE(m_pSettings->SetDWORD("Common", "ForbiddenSettings", 0));
  EXPECT_EQ(Changeable(*m_pSettings), none) << "registry 0";
  // Files the user could have written. As root the file is given away to
  // another user to be one.
  WritePolicy("ForbiddenSettings=0\n", 0644);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(Policy().c_str(), 65534, 65534), 0);
  }
  EXPECT_EQ(Changeable(*m_pSettings), none) << "policy owned by a user";
  if (geteuid() == 0) {
    for (mode_t mode : {mode_t(0664), mode_t(0646)}) {
      WritePolicy("ForbiddenSettings=0\n", mode);
      EXPECT_EQ(Changeable(*m_pSettings), none) << "root's policy with mode " << std::oct << mode;
    }
  }
  // A link is not followed, even to a policy root wrote.
  const std::string real = m_dir.Path("real.policy");
  ovtest::WriteFile(real, {'F', 'o', 'r', 'b', 'i', 'd', 'd', 'e', 'n', 'S', 'e', 't', 't', 'i', 'n', 'g', 's', '=', '0'});
  ASSERT_EQ(chmod(real.c_str(), 0644), 0);
  unlink(Policy().c_str());
  ASSERT_EQ(symlink(real.c_str(), Policy().c_str()), 0);
  EXPECT_EQ(Changeable(*m_pSettings), none) << "link";
}

TEST_F(SignWebSettingsTest, ARootOwnedPolicyClearsTheGroupsItNames) {
  if (geteuid() != 0)
    GTEST_SKIP() << "a policy file owned by root can only be made as root";
  const std::vector<DWORD> all(std::begin(kGroups), std::end(kGroups));
  const std::vector<DWORD> none;
  std::vector<DWORD> allButTSL(all.begin(), all.end() - 1);
  struct Row {
    const char* text;
    std::vector<DWORD> changeable;
  } rows[] = {
      {"ForbiddenSettings=0\n", all},
      {"# policy\n  forbiddensettings = 0x400  \n", allButTSL},
      {"ForbiddenSettings=1024", allButTSL},
      {"Other=0\n", none},
      {"ForbiddenSettings=zero\n", none},
      {"ForbiddenSettings=-1\n", none},
      {"ForbiddenSettings=0\nForbiddenSettings=0\n", none},
      {"", none},
  };
  for (const Row& row : rows) {
    WritePolicy(row.text, 0644);
    EXPECT_EQ(Changeable(*m_pSettings), row.changeable) << row.text;
  }
  // The registry can forbid more.
  WritePolicy("ForbiddenSettings=0\n", 0644);
  ASSERT_TRUE(m_pSettings->SetDWORD("Common", "ForbiddenSettings", kSignWebProxy));
  std::vector<DWORD> allButProxy = all;
  allButProxy.erase(allButProxy.begin() + 1);
  EXPECT_EQ(Changeable(*m_pSettings), allButProxy);
}

TEST_F(SignWebSettingsTest, KeyPreExpirationRoundTripsWithItsDate) {
  KeyPreExpirationSettings written = {};
  written.bShowWarning = 1;
  written.dwBeforeDays = 30;
  written.dwCheckInterval = 12;
  written.stLastCheckDate = SYSTEMTIME{2026, 3, 0, 5, 7, 8, 9, 0};
  strcpy(written.szLastKeyID, "A1B2C3");
  strcpy(written.szMessage, "Left: %d days");
  ASSERT_EQ(m_pSettings->SetKeyPreExpiration(&written), 1);
  char szDate[32] = "";
  ASSERT_TRUE(m_pSettings->GetString("KeyPreExpiration", "LastCheckDate", szDate, 20));
  EXPECT_STREQ(szDate, "05.03.2026 07:08:09");
  KeyPreExpirationSettings read;
  memset(&read, 0xAB, sizeof read);
  ASSERT_EQ(m_pSettings->GetKeyPreExpiration(&read), 1);
  EXPECT_EQ(memcmp(&read, &written, sizeof read), 0);

  // Dates that are no moment, or not whole, are not read.
  for (const char* text : {"31.02.2026 07:08:09", "05.03.2026 07:08", "05.03.2026 25:00:00", "05.03.2026 07:08:09x"}) {
    ASSERT_TRUE(m_pSettings->SetString("KeyPreExpiration", "LastCheckDate", text));
    SYSTEMTIME st = {};
    EXPECT_EQ(m_pSettings->ReadDate("KeyPreExpiration", "LastCheckDate", &st), 0) << text;
    ASSERT_EQ(m_pSettings->GetKeyPreExpiration(&read), 1);
    // Without its date the key id goes too.
    EXPECT_STREQ(read.szLastKeyID, "") << text;
  }
}

TEST_F(SignWebSettingsTest, KeyPreExpirationDefaultsAndMessageRule) {
  KeyPreExpirationSettings read;
  EXPECT_EQ(m_pSettings->GetKeyPreExpiration(&read), 0);
  EXPECT_EQ(BOOL(read.bShowWarning), 0);
  EXPECT_EQ(DWORD(read.dwBeforeDays), 15u);
  EXPECT_EQ(DWORD(read.dwCheckInterval), 24u);
  struct Row {
    const char* message;
    const char* kept;
  } rows[] = {{"%d left", "%d left"}, {"%d left at %s", ""}, {"no number", ""}, {"%s", ""}, {"100% %d", ""}};
  for (const Row& row : rows) {
    ASSERT_TRUE(m_pSettings->SetString("KeyPreExpiration", "Message", row.message));
    m_pSettings->GetKeyPreExpiration(&read);
    EXPECT_STREQ(read.szMessage, row.kept) << row.message;
  }
}

// A key's first own certificate as the core library's table hands it out.
struct FakeKey {
  static OrvelCertificateInfoEx s_info;
  static int s_nFreed;
  static void* s_hContextSeen;
  static OVErrorCode Enum(DWORD dwIndex, OrvelCertificateInfoEx** ppInfo) {
    if (dwIndex != 0)
      return OV_ERROR_END_OF_ENUM;
    *ppInfo = &s_info;
    return 0;
  }
  static OVErrorCode CtxEnum(void* hContext, DWORD dwIndex, OrvelCertificateInfoEx** ppInfo, BYTE**, DWORD*) {
    s_hContextSeen = hContext;
    return Enum(dwIndex, ppInfo);
  }
  static void Free(OrvelCertificateInfoEx*) { s_nFreed++; }
  static void CtxFree(void*, OrvelCertificateInfoEx*) { s_nFreed++; }
};
OrvelCertificateInfoEx FakeKey::s_info;
int FakeKey::s_nFreed = 0;
void* FakeKey::s_hContextSeen = nullptr;

struct Warnings {
  std::vector<std::wstring> texts;
  static int Record(LPCWSTR text, LPCWSTR, UINT type, void* context) {
    EXPECT_EQ(type, 0x270030u);
    static_cast<Warnings*>(context)->texts.emplace_back(text);
    return IDOK;
  }
};

SYSTEMTIME InDays(double days) {
  SYSTEMTIME now;
  GetSystemTime(&now);
  FILETIME ft;
  SystemTimeToFileTime(&now, &ft);
  ULONGLONG t = (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  t = static_cast<ULONGLONG>(static_cast<double>(t) + days * 864000000000.0);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  ft.dwLowDateTime = static_cast<DWORD>(t & 0xFFFFFFFF);
  SYSTEMTIME st;
  FileTimeToSystemTime(&ft, &st);
  return st;
}

TEST_F(SignWebSettingsTest, TheWarningComesOncePerIntervalForTheSameKey) {
  OV_INTERFACE table = {};
  table.OVEnumOwnCertificates = &FakeKey::Enum;
  table.OVFreeCertificateInfoEx = &FakeKey::Free;
  table.OVCtxEnumOwnCertificates = &FakeKey::CtxEnum;
  table.OVCtxFreeCertificateInfoEx = &FakeKey::CtxFree;
  char szKeyID[] = "0F1E2D3C";
  char szIssuer[] = "Test CA";
  FakeKey::s_info = {};
  FakeKey::s_info.isFilled = 1;
  FakeKey::s_info.publicKeyID = szKeyID;
  FakeKey::s_info.issuerCN = szIssuer;
  FakeKey::s_info.certEndTime = InDays(10.5);
  FakeKey::s_nFreed = 0;
  Warnings warnings;
  WPSetMessageBoxHandler(&Warnings::Record, &warnings);

  KeyPreExpirationSettings record = {};
  EXPECT_EQ(CheckKeyPreExpiration(&table, m_pSettings, &record, nullptr), 1);
  EXPECT_TRUE(warnings.texts.empty()) << "the warning is off";
  ASSERT_TRUE(m_pSettings->SetBOOL("KeyPreExpiration", "ShowWarning", 1));
  ASSERT_EQ(m_pSettings->GetKeyPreExpiration(&record), 1);

  EXPECT_EQ(CheckKeyPreExpiration(&table, m_pSettings, &record, nullptr), 1);
  ASSERT_EQ(warnings.texts.size(), 1u);
  EXPECT_EQ(warnings.texts[0],
            L"Строк дії кваліфікованого сертифікату відкритого ключа 10 діб. Для продовження дії кваліфікованого "
            L"сертифікату відкритого ключа зверніться до Test CA");
  KeyPreExpirationSettings stored;
  ASSERT_EQ(m_pSettings->GetKeyPreExpiration(&stored), 1);
  EXPECT_STREQ(stored.szLastKeyID, szKeyID);
  const SYSTEMTIME& a = stored.stLastCheckDate;
  const SYSTEMTIME& b = record.stLastCheckDate;
  EXPECT_EQ(std::vector<WORD>({a.wYear, a.wMonth, a.wDay, a.wHour, a.wMinute, a.wSecond}),
            std::vector<WORD>({b.wYear, b.wMonth, b.wDay, b.wHour, b.wMinute, b.wSecond}));

  // Within the interval nothing; after it, again; on a context, through
  // the context's own table entries.
  EXPECT_EQ(CheckKeyPreExpiration(&table, m_pSettings, &record, nullptr), 1);
  EXPECT_EQ(warnings.texts.size(), 1u);
  record.stLastCheckDate = InDays(-25.0 / 24);
  int nContext = 0;
  EXPECT_EQ(CheckKeyPreExpiration(&table, m_pSettings, &record, &nContext), 1);
  EXPECT_EQ(FakeKey::s_hContextSeen, &nContext);
  EXPECT_EQ(warnings.texts.size(), 2u);
  // Another key is looked at at once.
  char szOtherID[] = "99";
  FakeKey::s_info.publicKeyID = szOtherID;
  strcpy(record.szMessage, "%d");
  // A caller under a lock takes the text and shows it afterwards.
  char szWarning[kRPCMaxBoxText + 1];
  EXPECT_EQ(CheckKeyPreExpiration(&table, m_pSettings, &record, nullptr, szWarning), 1);
  EXPECT_STREQ(szWarning, "10");
  EXPECT_EQ(warnings.texts.size(), 2u);
  ShowKeyPreExpirationWarning(szWarning);
  ASSERT_EQ(warnings.texts.size(), 3u);
  EXPECT_EQ(warnings.texts[2], L"10");
  // Far from its end: no warning, but the bookkeeping is written.
  FakeKey::s_info.publicKeyID = szKeyID;
  FakeKey::s_info.certEndTime = InDays(16.5);
  EXPECT_EQ(CheckKeyPreExpiration(&table, m_pSettings, &record, nullptr), 1);
  EXPECT_EQ(warnings.texts.size(), 3u);
  ASSERT_EQ(m_pSettings->GetKeyPreExpiration(&stored), 1);
  EXPECT_STREQ(stored.szLastKeyID, szKeyID);
  EXPECT_EQ(FakeKey::s_nFreed, 5);
  WPSetMessageBoxHandler(nullptr, nullptr);
}

}  // namespace

TEST(RemsigAllowList, AServerIsReachedOnlyWithTheSchemeHostAndPortOfAnEntry) {
  const std::string list = "https://sign.example:8443, http://127.0.0.1:5000\tSIGN2.example sign2:";
  const struct {
    const char* address;
    const char* port;
    BOOL allowed;
  } rows[] = {
      {"https://sign.example:8443/remsig", "", TRUE},
      {"HTTPS://Sign.Example:08443", "", TRUE},
      {"https://sign.example", "8443", TRUE},
      {"https://sign.example:8443", "8443", TRUE},
      {"https://sign.example:9999", "8443", FALSE},
      {"https://sign.example:8443", "8444", FALSE},
      {"https://sign.example", "", FALSE},
      {"http://sign.example:8443", "", FALSE},
      {"sign.example:8443", "", FALSE},
      {"http://127.0.0.1:5000", "", TRUE},
      {"http://127.0.0.1", "5000", TRUE},
      {"http://127.0.0.1:5001", "", FALSE},
      {"http://127.0.0.1:5000@evil.example", "", FALSE},
      {"http://evil.example/http://127.0.0.1:5000", "", FALSE},
      {"http://127.0.0.1.evil.example:5000", "", FALSE},
      {"sign2.example", "", TRUE},
      {"sign2.example:80", "", FALSE},
      {"sign2.example", "80x", FALSE},
      {"sign2.example", "70000", FALSE},
      {"sign2.example:", "", FALSE},
      {"sign2:443", "", FALSE},
      {"", "", FALSE},
  };
  for (const auto& row : rows)
    EXPECT_EQ(IsServerInList(list, row.address, row.port), row.allowed) << row.address << " " << row.port;
  EXPECT_FALSE(IsServerInList("", "https://sign.example:8443", ""));
  EXPECT_FALSE(IsServerInList(list, nullptr, ""));
}

TEST_F(SignWebSettingsTest, TheServerListsComeOnlyFromARootOwnedPolicy) {
  const struct {
    const char* name;
    int (SignWebSettings::*get)(std::string*);
  } lists[] = {
      {"RemsigServers", &SignWebSettings::GetRemsigServers},
      {"AllowedServers", &SignWebSettings::GetAllowedServers},
  };
  for (const auto& l : lists) {
    SCOPED_TRACE(l.name);
    const std::string name = l.name;
    std::string list = "x";
    EXPECT_EQ((m_pSettings->*l.get)(&list), 1);
    EXPECT_EQ(list, "") << "no policy file";
    if (geteuid() != 0)
      GTEST_SKIP() << "a policy file owned by root can only be made as root";
    WritePolicy("ForbiddenSettings=0\n" + name + " = https://sign.example:8443 http://127.0.0.1:5000 \n" +
                    (name == "RemsigServers" ? "AllowedServers" : "RemsigServers") + "=other.example\n",
                0644);
    EXPECT_EQ((m_pSettings->*l.get)(&list), 1);
    EXPECT_EQ(list, "https://sign.example:8443 http://127.0.0.1:5000");
    WritePolicy(name + "=https://sign.example:8443\n", 0666);
    EXPECT_EQ((m_pSettings->*l.get)(&list), 1);
    EXPECT_EQ(list, "") << "a policy others could write";
    WritePolicy(name + "=https://a.example\n" + name + "=https://b.example\n", 0644);
    EXPECT_EQ((m_pSettings->*l.get)(&list), 1);
    EXPECT_EQ(list, "") << "two lists";
  }
}

TEST(SignWebServers, TheConfiguredServerIsTheSameAddressAndPort) {
  const struct {
    const char *configured, *configuredPort, *address, *port;
    BOOL same;
  } rows[] = {
      {"http://tsa.example/tsp", "80", "HTTP://TSA.example/other", "0080", TRUE},
      {"tsa.example", "3080", "tsa.example", "3080", TRUE},
      {"tsa.example", "3080", "tsa.example", "3081", FALSE},
      {"tsa.example", "3080", "tsa.example:3080", "3080", FALSE},
      {"tsa.example", "3080", "http://tsa.example", "3080", FALSE},
      {"tsa.example", "3080", "tsa.example.evil", "3080", FALSE},
      {"tsa.example", "3080", "tsa.example@evil", "3080", FALSE},
      {"", "", "", "", FALSE},
      {"tsa.example", "x", "tsa.example", "x", FALSE},
      // A scheme the matcher does not know is no host of its own.
      {"ldap://good.example", "389", "ldap://evil.example", "389", FALSE},
      {"tsa.example:80x", "", "tsa.example:80y", "", FALSE},
  };
  for (const auto& row : rows)
    EXPECT_EQ(IsSameServer(row.configured, row.configuredPort, row.address, row.port), row.same)
        << row.configured << " " << row.address << " " << row.port;
  EXPECT_FALSE(IsSameServer(nullptr, nullptr, "tsa.example", "3080"));
}
