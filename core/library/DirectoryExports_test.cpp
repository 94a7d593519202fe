// The EDRPOU search export in a started library against a slapd on
// 127.0.0.1: the bundle comes from the settings' server or from the
// caller's server lists (tried in turn, the last port serving the rest), and
// failures give the last server's code.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LocalDirectory.h"
#include "TempFolder.h"
#include "certificates/stores/FileStoreStartup.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"

namespace {

using ovtest::LocalDirectory;

// Texts joined as the export's lists: each NUL-terminated, then an empty one.
std::string List(const std::vector<std::string>& texts) {
  std::string list;
  for (const std::string& text : texts)
    list += text + '\0';
  return list + '\0';
}

class DirectoryExports : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!filestoretest::UseRealFileStore())
      GTEST_SKIP() << "no real algobase";
    ASSERT_NE(m_directory.Port(), 0) << "slapd did not start";
    ASSERT_TRUE(m_files.Run(
        "for n in a b; do openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout $n.key"
        " -subj /CN=$n -days 2 -outform DER -out $n.der 2>/dev/null || exit 1; done"));
    std::string ldif = std::string("dn: ") + LocalDirectory::kSuffix + "\nobjectClass: organization\no: Test CA\n\n";
    for (const char* cn : {"a", "b"})
      ldif += std::string("dn: cn=") + cn + "," + LocalDirectory::kSuffix +
              "\nobjectClass: inetOrgPerson\nobjectClass: extensibleObject\ncn: " + cn + "\nsn: " + cn +
              "\nuid: 12345678\nuserCertificate;binary:< file://" + m_files.Path(std::string(cn) + ".der") + "\n\n";
    ASSERT_TRUE(m_directory.Add(ldif));

    LDAPSettings ldap = {1, "127.0.0.1", "", 1, "", "", 0};
    snprintf(ldap.szPort, sizeof(ldap.szPort), "%d", m_directory.Port());
    ASSERT_TRUE(filestoretest::WriteBasicSettings(m_files.Path("store"), 0, ldap));
  }
  void TearDown() override { filestoretest::StopLibrary(); }
  // The export's code, and with 0 the number of certificates openssl reads
  // from the bundle (1000 + the code, or 2000 when openssl cannot read it).
  DWORD Search(const char* pszCode, const std::string* pAddresses, const std::string* pPorts) {
    BYTE* pData = nullptr;
    DWORD dwLength = 0;
    const DWORD r = OVGetCertificatesFromLDAPByEDRPOUCode(pszCode, 0, 0, pAddresses ? pAddresses->data() : nullptr,
                                                          pPorts ? pPorts->data() : nullptr, &pData, &dwLength);
    if (r != 0)
      return 1000 + r;
    m_files.Write("bundle.p7b", std::vector<uint8_t>(pData, pData + dwLength));
    OVFreeMemory(pData);
    if (!m_files.Run("openssl pkcs7 -inform DER -in bundle.p7b -print_certs | grep -c '^subject=' > count"))
      return 2000;
    const std::vector<uint8_t> text = m_files.Read("count");
    return DWORD(atoi(std::string(text.begin(), text.end()).c_str()));
  }

  settingstest::TempSettingsFile m_settings{"directoryexports"};
  ovtest::TempFolder m_files{"ovldapexport_"};
  LocalDirectory m_directory;
};

TEST_F(DirectoryExports, BundlesComeFromTheSettingsOrTheListedServers) {
  ASSERT_EQ(OVInitialize(), 0u);
  const std::string live = std::to_string(m_directory.Port());
  // A user and password that would be refused: the search binds to no one.
  ASSERT_EQ(OVSetLDAPSettings(TRUE, "127.0.0.1", live.c_str(), FALSE, "cn=nobody,o=Test CA,c=UA", "wrong"), 0u);
  const std::string dead = std::to_string(LocalDirectory::FreePort());
  const std::string one = List({"127.0.0.1"});
  const std::string twice = List({"127.0.0.1", "127.0.0.1"});
  const std::string badThenGood = List({"bad host!", "127.0.0.1"});
  const std::string deadThenLive = List({dead, live});
  const std::string liveOnly = List({live});
  const std::string deadOnly = List({dead});
  struct Case {
    const char* what;
    const char* code;
    const std::string* addresses;
    const std::string* ports;
    DWORD expected;
  } const cases[] = {
      {"the settings' server", "12345678", nullptr, nullptr, 2},
      {"the second port after a dead one", "12345678", &twice, &deadThenLive, 2},
      {"the last port serves the next address", "12345678", &badThenGood, &liveOnly, 2},
      {"addresses without ports: the standard port", "12345678", &one, nullptr, 1097},
      {"every server down: the last one's code", "12345678", &twice, &deadOnly, 1097},
      {"nothing under the code", "87654321", &one, &liveOnly, 1051},
      {"empty code", "", nullptr, nullptr, 1002},
      {"no code", nullptr, nullptr, nullptr, 1002},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Search(c.code, c.addresses, c.ports), c.expected) << c.what;

  BYTE* pData = nullptr;
  EXPECT_EQ(OVGetCertificatesFromLDAPByEDRPOUCode("12345678", 0, 0, nullptr, nullptr, &pData, nullptr), 2u);
  // The bundle is handed out, not kept.
  DWORD count = 0;
  ASSERT_EQ(GetStoreCertificatesCount(FALSE, 0, 0, &count), 0u);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(OVSetLDAPSettings(FALSE, "127.0.0.1", live.c_str(), TRUE, "", ""), 0u);
  EXPECT_EQ(Search("12345678", nullptr, nullptr), 1097u) << "Use off";
  ASSERT_EQ(OVSetModeSettings(TRUE), 0u);
  EXPECT_EQ(Search("12345678", &one, &liveOnly), 1013u) << "offline";
  OVFinalize();
  EXPECT_EQ(Search("12345678", nullptr, nullptr), 1001u) << "finalised";
}

}  // namespace
